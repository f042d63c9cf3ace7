#pragma once
// link::SocketDrains: the sockets of a manager's running link connections as
// the readers of its receive queues see them.
//
// A link's receive thread takes datagrams off its socket and hands them to
// the reader through a queue: two wake-ups per batch, the receive thread's
// by the socket and the reader's by the queue. A reader that would sleep on
// an empty queue does better on its own thread: it first takes what already
// waits on the sockets (SocketDrain::take_waiting), and then one reader at a
// time stands by on the sockets themselves (stand_by). The sockets are
// polled exclusively, the standing reader's poller first: a datagram that
// arrives while the reader stands by wakes the reader alone, and the receive
// thread only when no reader stands by. What the reader takes goes into the
// queues as the receive thread would have put it there, so the other queues'
// readers get theirs as before.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace net::link {

// The receive steps of one link socket, as a reader may run them on its own
// thread (the link's receive thread runs them otherwise).
class SocketDrain {
public:
    virtual ~SocketDrain() = default;
    // Takes what waits on the socket into the receive queues without waiting
    // for datagrams. Without `wait_for_turn` it does nothing while the
    // socket's receive thread is at it; with it, it waits for that thread's
    // batch to end first (the socket woke this reader in the receive
    // thread's place, so what woke it must be taken). Returns the receive
    // slots (datagrams or GRO trains) it took.
    virtual std::size_t take_waiting(bool wait_for_turn) = 0;
};

class SocketDrains {
public:
    // Makes the standing reader's poller and waker; without them (the
    // system refused) readers wait on their queues alone.
    SocketDrains();
    ~SocketDrains();
    SocketDrains(const SocketDrains&) = delete;
    SocketDrains& operator=(const SocketDrains&) = delete;

    // Joins a link socket (`fd`, the receive thread's descriptor). Comes
    // before the receive thread polls the socket, exclusively: the kernel
    // wakes the first exclusive poller that sleeps, the standing reader's.
    void add(SocketDrain* drain, int fd);
    // After it returns no reader runs or will run `drain`.
    void remove(SocketDrain* drain, int fd);

    // Runs every socket's receive steps on the calling thread, unless
    // another reader is at it (which delivers to this reader's queue too).
    void take_waiting();

    // Waits until `take()` (which tries the reader's queue) is true or the
    // deadline passes, taking what arrives on the sockets on the calling
    // thread. False at once when another reader stands by, or when polling
    // fails: the caller then waits on its queue as before.
    template <typename Take> bool stand_by(std::chrono::steady_clock::time_point deadline, Take&& take);

    // Every push to a receive queue: wakes the standing reader, which may
    // wait for that queue.
    void on_push();

    // Whether a reader stands by now, and the receive slots (datagrams or
    // GRO trains) readers took off the sockets so far (tests, diagnostics).
    bool standing() const { return standing_.load(); }
    std::uint64_t taken_by_readers() const { return taken_by_readers_.load(std::memory_order_relaxed); }

private:
    // One poll until the deadline (false: it failed), then what woke the
    // reader taken off the sockets.
    bool wait_once(std::chrono::steady_clock::time_point deadline);

    std::mutex mutex_; // guards drains_; held while a reader runs a drain
    std::vector<SocketDrain*> drains_;
    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> standing_{false}; // a reader stands by
    std::atomic<bool> sleeping_{false}; // and polls, or is about to
    std::atomic<std::uint64_t> taken_by_readers_{0};
};

template <typename Take> bool SocketDrains::stand_by(std::chrono::steady_clock::time_point deadline, Take&& take) {
    if (epoll_fd_ < 0 || standing_.exchange(true)) {
        return false;
    }
    bool stood = true;
    for (;;) {
        // Announced before the queue is tried again: a push after the try
        // sees the announcement and wakes the poll.
        sleeping_.store(true);
        if (take()) {
            break;
        }
        if (!wait_once(deadline)) {
            stood = false;
            break;
        }
        if (take() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    sleeping_.store(false);
    standing_.store(false);
    return stood;
}

} // namespace net::link
