/*
 * Runs a UDP socket on a thread of its own that turns datagrams into frames for a callback.
 * receiver_start sets up the socket and the wake descriptor, starts receive_loop and stores a
 * Running in the handle's slot; receiver_stop takes it out and ends the thread. The flag in
 * Running tells the loop to finish, and the eventfd gets it out of poll. The slot's mutex covers
 * the exchange and the queries, not the join.
 */
#include "net/video/rtp_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "net/link/thread_names.h"
#include "net/video/depacketizer.h"
#include "net/video/rtp_packet.h"
#include "utils/log_bridge.h"
#include "utils/log_rate_limit.h"

namespace {
constexpr const char* kTag = "video::rtp";
constexpr int kReceiveBufferBytes = 10'485'760;
// Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv does not cut a datagram
// short.
constexpr std::size_t kDatagramBytes = 65'536;
constexpr net::link::ThreadName kThreadReceiver{"RTP Receiver", "rtp-receiver"};

// Once its thread runs, a Running must go through stop_running before it is destroyed: destroying
// a joinable std::thread ends the process. wakeFd is closed there, while the socket belongs to
// receive_loop.
struct Running {
    std::shared_ptr<std::atomic<bool>> running;
    int wakeFd = -1;
    std::uint16_t port = 0;
    std::thread thread;
};

void stop_running(Running& r) {
    // The flag is cleared before the wake, so the woken loop reads false; wakeFd stays open until
    // the join because the loop polls it. The receive thread itself must not get here, as it
    // cannot join itself.
    r.running->store(false);
    const std::uint64_t one = 1;
    (void)!::write(r.wakeFd, &one, sizeof(one)); // a failed wake is dropped: the flag is read again anyway
    if (r.thread.joinable()) {
        r.thread.join();
    }
    ::close(r.wakeFd);
}

struct Slot {
    std::mutex mutex; // guards running: started and stopped from any caller thread
    std::optional<Running> running;
};

void receive_loop(std::shared_ptr<std::atomic<bool>> running, int socketFd, int wakeFd, bool h264,
                  RtpFrameCallback callback, void* user) {
    net::link::name_current_thread(kThreadReceiver);
    std::unique_ptr<video::rtp::Depacketizer> depay = video::rtp::make_depacketizer(h264 ? "h264" : "jpeg");
    video::rtp::InOrderParser parser;
    std::vector<std::uint8_t> buffer(kDatagramBytes, 0);
    pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    Kavo::LogRateLimit depayLog;
    std::uint64_t held = 0;
    while (running->load()) {
        if (::poll(fds, 2, -1) < 0) {
            KAVO_MODULE_LOG(trace, kTag, "Failed to poll network on link: %s", std::strerror(errno));
            continue;
        }
        // Empties the socket before polling again; rereading the flag per datagram lets a stop
        // through even when data keeps arriving.
        while (running->load()) {
            const ssize_t n = ::recv(socketFd, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                if (errno == ECONNREFUSED || errno == EINTR) {
                    continue;
                }
                KAVO_MODULE_LOG(error, kTag, "Socket error: %s", std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // The payload points into buffer, so it holds until the next recv. An empty datagram
            // (n of 0) goes through too and comes back as TooShort.
            const video::rtp::InOrderParser::Item item =
                parser.parse(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            if (item.outcome == video::rtp::InOrderParser::Outcome::Nothing) {
                continue;
            }
            if (item.outcome == video::rtp::InOrderParser::Outcome::Error) {
                KAVO_MODULE_LOG(debug, kTag, "Failed to parse packet as RTP: %s",
                                video::rtp::parse_error_text(item.error));
                // Lets the next valid packet start a new stream, whatever its SSRC and sequence
                // number; nothing is pinned in this loop.
                parser.reset();
                continue;
            }
            // One damaged or foreign packet costs one picture, not the stream:
            // a warning, at most one a second.
            if (const char* error = depay->push(item.packet); error && depayLog.allow(&held)) {
                KAVO_MODULE_LOG(warn, kTag, "Failed to push to depacketizer: %s%s", error,
                                Kavo::log_suppressed_note(held).c_str());
            }
            while (std::optional<std::span<const std::uint8_t>> frame = depay->pull()) {
                callback(user, frame->data(), static_cast<std::uint32_t>(frame->size()));
            }
        }
        std::uint64_t drained = 0;
        (void)!::read(wakeFd, &drained, sizeof(drained));
    }
    ::close(socketFd);
}

} // namespace

struct RtpReceiver {
    std::shared_ptr<Slot> slot = std::make_shared<Slot>();
};

namespace video::rtp {

RtpReceiver* receiver_new() { return new RtpReceiver(); }

bool receiver_start(RtpReceiver* receiver, RtpFrameCallback callback, void* user, std::uint16_t port, bool h264) {
    if (receiver == nullptr || callback == nullptr) {
        std::abort();
    }
    auto fail = [](const char* step, int fd) {
        // Saved first, because close may overwrite errno before it is logged.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        KAVO_MODULE_LOG(error, kTag, "Failed to init RTP receiver: %s: %s", step, std::strerror(error));
        return false;
    };
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail("socket", -1);
    }
    const int size = kReceiveBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
        return fail("receive buffer", fd);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // A receiver already running in the handle still holds its socket here, so starting again on
    // the same fixed port fails unless receiver_stop came first.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return fail("bind", fd);
    }
    // With port 0 the kernel picks one; reading the address back gives receiver_local_port the
    // real number.
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        return fail("waker", fd);
    }
    Running running;
    running.running = std::make_shared<std::atomic<bool>>(true);
    running.wakeFd = wakeFd;
    running.port = ntohs(address.sin_port);
    running.thread = std::thread(receive_loop, running.running, fd, wakeFd, h264, callback, user);

    // The new thread is already running when the old one leaves the slot, so both callbacks can
    // run until the join below ends.
    std::optional<Running> old;
    {
        std::lock_guard lock(receiver->slot->mutex);
        old = std::exchange(receiver->slot->running, std::move(running));
    }
    // Joined outside the lock, so is-running never waits on a receive thread.
    if (old) {
        stop_running(*old);
    }
    return true;
}

void receiver_stop(RtpReceiver* receiver) {
    if (receiver == nullptr) {
        std::abort();
    }
    std::optional<Running> old;
    {
        std::lock_guard lock(receiver->slot->mutex);
        // Of several callers at once, one gets the Running and joins it; the others find the slot
        // empty and return without waiting for that join.
        old = std::exchange(receiver->slot->running, std::nullopt);
    }
    if (old) {
        stop_running(*old);
    }
}

bool receiver_is_running(RtpReceiver* receiver) {
    if (receiver == nullptr) {
        std::abort();
    }
    // Tells whether a start has not yet been stopped; the thread itself is not asked.
    std::lock_guard lock(receiver->slot->mutex);
    return receiver->slot->running.has_value();
}

std::uint16_t receiver_local_port(RtpReceiver* receiver) {
    std::lock_guard lock(receiver->slot->mutex);
    return receiver->slot->running ? receiver->slot->running->port : 0;
}

void receiver_free(RtpReceiver* receiver) {
    if (receiver == nullptr) {
        std::abort();
    }
    receiver_stop(receiver);
    delete receiver;
}

} // namespace video::rtp
