#pragma once
// Typed objects shared between plug-in libraries by name, on top of the
// host's named data: the registry holds, under "<name>_<fingerprint>" (and
// "<name>_<fingerprint>_channel"), the 8-byte address of a record that lives
// for the rest of the process.
//
// Shared cells and channels hold data only: no virtual functions, no deleter
// pointers. Whoever drops the last reference frees the value with its own
// (inlined) code, so nothing ever calls into a library that may have been
// unloaded. Value and message types must be data only as well (no virtual
// functions), and every library sharing a type must agree on its layout,
// which the fingerprint (type name, size, compiler version) stands for.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kavo_plugin_sdk/kavo_plugin.h"
#include "kavo_plugin_sdk/params.h"

namespace kavo_sdk {

struct CompilerVersion {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;
};
CompilerVersion compiler_version();

// SipHash-1-3 with zero keys.
uint64_t siphash13(const uint8_t* data, size_t size);
// The bytes the fingerprint hashes: name, 0xFF, 8, size, version numbers
// (8 bytes little-endian each), pre-release text, 0xFF, build text, 0xFF.
std::vector<uint8_t> fingerprint_message(const std::string& canonicalName, uint64_t size,
                                         const CompilerVersion& version);
// The fingerprint of a shared type from its canonical name and size.
uint64_t type_fingerprint(const std::string& canonicalName, uint64_t size, const CompilerVersion& version);
inline uint64_t type_fingerprint(const std::string& canonicalName, uint64_t size) {
    return type_fingerprint(canonicalName, size, compiler_version());
}
std::string shared_data_key(const std::string& name, uint64_t fingerprint);
std::string channel_key(const std::string& name, uint64_t fingerprint);

// The registry address of key, or a fresh record published under it.
void* find_or_publish(const NamedDataAccess& access, const std::string& key, void* (*make)());

// A reference-counted cell: counts, then the value.
template <typename T> struct SharedCell {
    std::atomic<int64_t> strong{1};
    std::atomic<int64_t> weak{1}; // one for all strong references together
    T value{};
};

template <typename T> void release_weak(SharedCell<T>* cell) {
    if (cell != nullptr && cell->weak.fetch_sub(1) == 1) {
        ::operator delete(static_cast<void*>(cell));
    }
}

// Shared ownership of a value in a SharedCell.
template <typename T> class Shared {
public:
    Shared() = default;
    explicit Shared(SharedCell<T>* cell) : cell_(cell) {}
    Shared(const Shared& other) : cell_(other.cell_) {
        if (cell_ != nullptr) {
            cell_->strong.fetch_add(1);
        }
    }
    Shared& operator=(Shared other) {
        std::swap(cell_, other.cell_);
        return *this;
    }
    ~Shared() {
        if (cell_ != nullptr && cell_->strong.fetch_sub(1) == 1) {
            cell_->value.~T(); // this library's code
            release_weak(cell_);
        }
    }
    T* operator->() const { return &cell_->value; }
    T& operator*() const { return cell_->value; }
    explicit operator bool() const { return cell_ != nullptr; }

private:
    SharedCell<T>* cell_ = nullptr;
};

// One slot per key, never freed: a lock and a weak reference to the live value.
template <typename T> struct NamedSharedDataSlot {
    std::mutex mutex; // guards weak
    SharedCell<T>* weak = nullptr;
};

template <typename T> Shared<T> get_named_shared_data(const NamedDataAccess& access, const std::string& name,
                                                      const std::string& canonicalName) {
    static_assert(!std::is_polymorphic_v<T>, "shared values hold data only");
    const std::string key = shared_data_key(name, type_fingerprint(canonicalName, sizeof(T)));
    auto* slot = static_cast<NamedSharedDataSlot<T>*>(
        find_or_publish(access, key, [] { return static_cast<void*>(new NamedSharedDataSlot<T>); }));
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (SharedCell<T>* cell = slot->weak) {
        int64_t strong = cell->strong.load();
        while (strong > 0) {
            if (cell->strong.compare_exchange_weak(strong, strong + 1)) {
                return Shared<T>(cell);
            }
        }
    }
    auto* cell = new (::operator new(sizeof(SharedCell<T>))) SharedCell<T>;
    cell->weak.fetch_add(1); // the slot's weak reference
    release_weak(slot->weak);
    slot->weak = cell;
    return Shared<T>(cell);
}

// A bounded multi-producer multi-consumer channel; never closes.
template <typename T> struct NamedChannel {
    std::mutex mutex; // guards messages; `changed` waits on it
    std::condition_variable changed;
    std::deque<T> messages;
    size_t capacity = 0;

    // False when full.
    bool trySend(T message) {
        std::lock_guard<std::mutex> lock(mutex);
        if (messages.size() >= capacity) {
            return false;
        }
        messages.push_back(std::move(message));
        changed.notify_one();
        return true;
    }
    std::optional<T> tryReceive() {
        std::lock_guard<std::mutex> lock(mutex);
        if (messages.empty()) {
            return std::nullopt;
        }
        T message = std::move(messages.front());
        messages.pop_front();
        return message;
    }
    std::optional<T> receive(int64_t timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !messages.empty(); })) {
            return std::nullopt;
        }
        T message = std::move(messages.front());
        messages.pop_front();
        return message;
    }
};

// The channel of that name and type; the first caller's capacity holds.
template <typename T> NamedChannel<T>* get_named_channel(const NamedDataAccess& access, const std::string& name,
                                                         const std::string& canonicalName, size_t capacity) {
    static_assert(!std::is_polymorphic_v<T>, "channel messages hold data only");
    const std::string key = channel_key(name, type_fingerprint(canonicalName, sizeof(T)));
    static thread_local size_t t_capacity = 0;
    t_capacity = capacity;
    return static_cast<NamedChannel<T>*>(find_or_publish(access, key, [] {
        auto* channel = new NamedChannel<T>;
        channel->capacity = t_capacity;
        return static_cast<void*>(channel);
    }));
}

} // namespace kavo_sdk
