/*
 * Lets a queue reader take datagrams off the link sockets on its own thread, either in one pass
 * over the joined drains or by sleeping on an epoll set that holds the sockets and an eventfd. A
 * push writes to the eventfd while sleeping_ is set, so the sleeper also hears of what other
 * threads queue. One mutex covers both the drain list and the running of drains, so remove() waits
 * for a drain in progress.
 */
#include "net/link/socket_drains.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace net::link {

SocketDrains::SocketDrains() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr; // the waker
    if (epoll_fd_ < 0 || wake_fd_ < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) {
        if (epoll_fd_ >= 0) {
            ::close(epoll_fd_);
            // add(), remove() and stand_by() take -1 to mean there is no poller. wake_fd_ may stay
            // open until the destructor.
            epoll_fd_ = -1;
        }
    }
}

SocketDrains::~SocketDrains() {
    if (epoll_fd_ >= 0) {
        ::close(epoll_fd_);
    }
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
    }
}

void SocketDrains::add(SocketDrain* drain, int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    drains_.push_back(drain);
    if (epoll_fd_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.ptr = drain;
        // Refused (no exclusive polling): the standing reader hears of this
        // socket's datagrams through the queues, from its receive thread.
        (void)epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    }
}

void SocketDrains::remove(SocketDrain* drain, int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    drains_.erase(std::remove(drains_.begin(), drains_.end(), drain), drains_.end());
    if (epoll_fd_ >= 0) {
        (void)epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    }
}

void SocketDrains::take_waiting() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock) {
        return;
    }
    std::size_t taken = 0;
    for (SocketDrain* drain : drains_) {
        taken += drain->take_waiting(false);
    }
    taken_by_readers_.fetch_add(taken, std::memory_order_relaxed);
}

void SocketDrains::on_push() {
    if (sleeping_.load()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof(one));
    }
}

bool SocketDrains::wait_once(std::chrono::steady_clock::time_point deadline) {
    // A deadline already past gives a zero timeout: the sockets are still polled once, without
    // sleeping.
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0));
    const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{};
    // With 2.5 s left, left_ns is 2,500,000,000: tv_sec 2, tv_nsec 500,000,000.
    timeout.tv_sec = static_cast<std::time_t>(left_ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left_ns % 1'000'000'000);
    epoll_event events[16];
    const int ready = epoll_pwait2(epoll_fd_, events, 16, &timeout, nullptr);
    // Pushes from here on find the reader awake: they need not wake it.
    sleeping_.store(false);
    if (ready < 0) {
        // A signal counts as a wake-up, so stand_by() tries its queue and the deadline again;
        // another error ends the standing.
        return errno == EINTR;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < ready; ++i) {
        auto* drain = static_cast<SocketDrain*>(events[i].data.ptr);
        if (drain == nullptr) {
            std::uint64_t count = 0;
            // Polling is level-triggered: left unread, the eventfd would end the next poll at
            // once. One read clears the count of several pushes.
            [[maybe_unused]] const ssize_t read = ::read(wake_fd_, &count, sizeof(count));
            continue;
        }
        // A socket removed since the poll returned is gone: never touched.
        if (std::find(drains_.begin(), drains_.end(), drain) != drains_.end()) {
            taken_by_readers_.fetch_add(drain->take_waiting(true), std::memory_order_relaxed);
        }
    }
    return true;
}

} // namespace net::link
