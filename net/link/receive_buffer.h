#pragma once
// Receive buffers of a link's receive thread, reused, and the bytes of one
// received datagram as they are handed on.
//
// The receive thread takes datagrams off its socket into large buffers (one
// GRO train, up to 64 KiB, each) from a ReceiveBufferPool. Each datagram of a
// train goes on as a ReceivedBytes view into its buffer, holding a reference:
// the buffer returns to the pool when the last view of it is released, on
// whatever thread that happens. No copy and no allocation per datagram.
//
// A consumer that keeps bytes beyond its hand-over either keeps the
// ReceivedBytes (holding its buffer out of the pool) or copies them
// (to_vector). The pool is bounded: when consumers hold every buffer, the
// receive thread falls back to copying into bytes of their own (counted,
// ReceiveBufferPool::shortfalls), so nothing is lost and no held view is
// ever written over.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace net::link {

class ReceiveBufferPool;

// One pooled buffer with its reference count. Made and recycled by the pool
// only; views hold it through ReceivedBytes.
class ReceiveBuffer {
public:
    std::uint8_t* bytes() { return bytes_.get(); }
    const std::uint8_t* bytes() const { return bytes_.get(); }
    // Whether `span` lies within this buffer.
    bool holds(std::span<const std::uint8_t> span) const {
        return span.data() >= bytes_.get() && span.data() + span.size() <= bytes_.get() + size_;
    }

    void acquire() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // The last release gives the buffer back to its pool (or frees it once
    // the pool is gone).
    void release();

private:
    friend class ReceiveBufferPool;
    struct Shared;
    ReceiveBuffer(std::size_t size, std::shared_ptr<Shared> pool)
        : bytes_(new std::uint8_t[size]), size_(size), pool_(std::move(pool)) {}

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
    std::atomic<std::uint32_t> refs_{0};
    std::shared_ptr<Shared> pool_;
};

// Buffers of `buffer_bytes` each, at most `capacity` of them made (on demand,
// then reused). take() and the releases of views are thread-safe; the pool
// may go before the views of its buffers (their buffers are freed then).
class ReceiveBufferPool {
public:
    ReceiveBufferPool(std::size_t buffer_bytes, std::size_t capacity);
    ~ReceiveBufferPool();
    ReceiveBufferPool(const ReceiveBufferPool&) = delete;
    ReceiveBufferPool& operator=(const ReceiveBufferPool&) = delete;

    // A free buffer with one reference (the caller's), or null when every
    // buffer the pool may make is held.
    ReceiveBuffer* take();

    std::size_t buffer_bytes() const { return buffer_bytes_; }
    std::size_t capacity() const { return capacity_; }
    // Buffers made so far, and those in the pool now (neither armed nor viewed).
    std::size_t created() const;
    std::size_t available() const;
    // Datagrams the receive thread had to copy because the pool was dry.
    std::uint64_t shortfalls() const { return shortfalls_.load(std::memory_order_relaxed); }
    void note_shortfall(std::uint64_t datagrams = 1) {
        shortfalls_.fetch_add(datagrams, std::memory_order_relaxed);
    }

private:
    const std::size_t buffer_bytes_;
    const std::size_t capacity_;
    std::shared_ptr<ReceiveBuffer::Shared> shared_;
    std::atomic<std::uint64_t> shortfalls_{0};
};

// The bytes of one received datagram: a view into a pooled receive buffer
// with a reference to it, or bytes of its own (built from a vector: tests,
// decrypted datagrams, copies). Reads like a const byte vector.
class ReceivedBytes {
public:
    ReceivedBytes() = default;
    // Takes the bytes over (no copy).
    ReceivedBytes(std::vector<std::uint8_t> owned) // NOLINT(google-explicit-constructor): reads as the vector did
        : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}
    // A view of `bytes`, which lie in `buffer`; holds a reference to it.
    static ReceivedBytes view(ReceiveBuffer& buffer, std::span<const std::uint8_t> bytes) {
        buffer.acquire();
        ReceivedBytes out;
        out.buffer_ = &buffer;
        out.data_ = bytes.data();
        out.size_ = bytes.size();
        return out;
    }
    ~ReceivedBytes() { drop(); }
    ReceivedBytes(const ReceivedBytes& other) { assign(other); }
    ReceivedBytes& operator=(const ReceivedBytes& other) {
        if (this != &other) {
            drop();
            assign(other);
        }
        return *this;
    }
    ReceivedBytes(ReceivedBytes&& other) noexcept { take(other); }
    ReceivedBytes& operator=(ReceivedBytes&& other) noexcept {
        if (this != &other) {
            drop();
            take(other);
        }
        return *this;
    }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    operator std::span<const std::uint8_t>() const { return span(); } // NOLINT(google-explicit-constructor)
    // Whether the bytes are a view into a pooled receive buffer.
    bool is_view() const { return buffer_ != nullptr; }
    // An explicit copy, for a consumer that keeps the bytes but not the buffer.
    std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

    friend bool operator==(const ReceivedBytes& a, std::span<const std::uint8_t> b) {
        return a.size_ == b.size() && (a.size_ == 0 || std::equal(a.begin(), a.end(), b.begin()));
    }
    friend bool operator==(const ReceivedBytes& a, const std::vector<std::uint8_t>& b) {
        return a == std::span<const std::uint8_t>(b);
    }
    friend bool operator==(const ReceivedBytes& a, const ReceivedBytes& b) { return a == b.span(); }

private:
    void drop() {
        if (buffer_ != nullptr) {
            buffer_->release();
            buffer_ = nullptr;
        }
        owned_.clear();
        data_ = nullptr;
        size_ = 0;
    }
    void assign(const ReceivedBytes& other) {
        if (other.buffer_ != nullptr) {
            other.buffer_->acquire();
            buffer_ = other.buffer_;
            data_ = other.data_;
        } else {
            owned_ = other.owned_;
            data_ = owned_.data();
        }
        size_ = other.size_;
    }
    void take(ReceivedBytes& other) {
        buffer_ = other.buffer_;
        owned_ = std::move(other.owned_); // the heap block moves with it: data_ stays valid
        data_ = other.data_;
        size_ = other.size_;
        other.buffer_ = nullptr;
        other.owned_.clear();
        other.data_ = nullptr;
        other.size_ = 0;
    }

    ReceiveBuffer* buffer_ = nullptr; // one reference held while set
    std::vector<std::uint8_t> owned_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace net::link
