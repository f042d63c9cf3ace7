#include "net/link/receive_buffer.h"

namespace net::link {

// What the pool's buffers share with it: the free list, and whether the pool
// is gone (buffers released after it free themselves).
struct ReceiveBuffer::Shared {
    std::mutex mutex; // guards free, created and closed
    std::vector<ReceiveBuffer*> free; // last in, first out: the warmest buffer next
    std::size_t created = 0;
    bool closed = false;
};

void ReceiveBuffer::release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    // The last reference: every reader of the bytes is done with them.
    Shared& shared = *pool_;
    {
        std::lock_guard lock(shared.mutex);
        if (!shared.closed) {
            shared.free.push_back(this);
            return;
        }
    }
    delete this;
}

ReceiveBufferPool::ReceiveBufferPool(std::size_t buffer_bytes, std::size_t capacity)
    : buffer_bytes_(buffer_bytes), capacity_(capacity), shared_(std::make_shared<ReceiveBuffer::Shared>()) {
    shared_->free.reserve(capacity);
}

ReceiveBufferPool::~ReceiveBufferPool() {
    std::vector<ReceiveBuffer*> free;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        free.swap(shared_->free);
    }
    for (ReceiveBuffer* buffer : free) {
        delete buffer;
    }
}

ReceiveBuffer* ReceiveBufferPool::take() {
    ReceiveBuffer* buffer = nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->free.empty()) {
            buffer = shared_->free.back();
            shared_->free.pop_back();
        } else if (shared_->created < capacity_) {
            ++shared_->created;
        } else {
            return nullptr;
        }
    }
    if (buffer == nullptr) {
        buffer = new ReceiveBuffer(buffer_bytes_, shared_);
    }
    buffer->refs_.store(1, std::memory_order_relaxed);
    return buffer;
}

std::size_t ReceiveBufferPool::created() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->created;
}

std::size_t ReceiveBufferPool::available() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->free.size();
}

} // namespace net::link
