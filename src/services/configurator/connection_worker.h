#pragma once
// The worker thread of one configurator connection attempt and what its
// starter keeps of it: the thread, the caller's end of a bounded message queue
// and two shared flags (both set at start; the worker and the client each
// clear their own to tell the other side it is done).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "utils/kavo_assert.h"
#include "utils/thread.h"

namespace Kavo::configurator {

// Messages between the client and a connection worker are queued here.
constexpr std::size_t kConnectionQueueCapacity = 64;

// Bounded multi-producer, multi-consumer queue; push fails instead of growing.
template <typename T> class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : m_capacity(capacity) {}

    // False when the queue is full or closed; the value is then dropped.
    bool tryPush(T value) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || m_items.size() >= m_capacity) {
                return false;
            }
            m_items.push_back(std::move(value));
        }
        m_ready.notify_one();
        return true;
    }
    // Waits while the queue is full; false (value dropped) once it is closed.
    bool push(T value) {
        {
            std::unique_lock lock(m_mutex);
            m_space.wait(lock, [&] { return m_closed || m_items.size() < m_capacity; });
            if (m_closed) {
                return false;
            }
            m_items.push_back(std::move(value));
        }
        m_ready.notify_one();
        return true;
    }
    std::optional<T> tryPop() {
        std::lock_guard lock(m_mutex);
        return popLocked();
    }
    // Waits up to timeout for a value; empty on timeout or when closed and drained.
    std::optional<T> popFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, timeout, [&] { return m_closed || !m_items.empty(); });
        return popLocked();
    }
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
        m_space.notify_all();
    }
    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    std::size_t capacity() const { return m_capacity; }

private:
    std::optional<T> popLocked() {
        if (m_items.empty()) {
            return std::nullopt;
        }
        T value = std::move(m_items.front());
        m_items.pop_front();
        m_space.notify_one();
        return value;
    }

    const std::size_t m_capacity;
    mutable std::mutex m_mutex; // guards m_items and m_closed; m_ready and m_space wait on it
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<T> m_items;
    bool m_closed = false;
};

template <typename Message> struct ConnectionWorkerHandle {
    std::thread thread;
    std::shared_ptr<BoundedQueue<Message>> queue;
    std::shared_ptr<std::atomic<bool>> running;    // set at start
    std::shared_ptr<std::atomic<bool>> connecting; // set at start
};

// Starts an unnamed worker thread that owns `params`, a reference to the
// client's shared state, its end of the queue and its own references to the
// flags, and runs body(params, shared, queue, running, connecting).
// A refused thread ends the process ("failed to spawn thread").
template <typename Message, typename Params, typename Shared, typename Body>
ConnectionWorkerHandle<Message> start_connection_worker(Params params, std::shared_ptr<Shared> shared,
                                                        Body body) {
    ConnectionWorkerHandle<Message> handle;
    handle.queue = std::make_shared<BoundedQueue<Message>>(kConnectionQueueCapacity);
    handle.running = std::make_shared<std::atomic<bool>>(true);
    handle.connecting = std::make_shared<std::atomic<bool>>(true);
    try {
        handle.thread = std::thread([params = std::move(params), shared = std::move(shared),
                                     queue = handle.queue, running = handle.running,
                                     connecting = handle.connecting, body = std::move(body)]() mutable {
            set_thread_info("Configurator Connection", thread_role_other);
            body(std::move(params), shared, queue, running, connecting);
        });
    } catch (const std::system_error&) {
        dump_core_and_abort("failed to spawn thread");
    }
    return handle;
}

} // namespace Kavo::configurator
