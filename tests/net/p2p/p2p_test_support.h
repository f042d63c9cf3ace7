/*
 * Gives the P2P tests a scripted STUN peer and a blocking bridge into coroutine code. The
 * responder binds a kernel-chosen port in its constructor and then answers from its own thread, so
 * a test can block on a lookup while replies are still produced. The test thread steers and
 * watches that thread only through atomics; everything else is set before the thread starts.
 */
#pragma once
// Helpers of the P2P tests: an in-test STUN responder on loopback and a way
// to run one coroutine to its end.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "net/p2p/runtime.h"
#include "net/p2p/stun.h"

namespace net::link::p2p::test {

// Answers Binding requests on a loopback address with the sender's address
// (XOR-MAPPED-ADDRESS), with nothing (silent) or with a success lacking it.
class StunResponder {
public:
    enum class Mode { Answer, Silent, NoMappedAddress, JunkFirst };

    explicit StunResponder(Mode mode = Mode::Answer, bool v6 = false, const char* ip = nullptr, int delay_ms = 0)
        : mode_(mode), delay_ms_(delay_ms) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A given ip must be a literal of the family v6 selects, because the parse result is
        // dereferenced without a check.
        const IpAddress bind_ip = v6 ? *IpAddress::parse_v6(ip ? ip : "::1") : *IpAddress::parse_v4(ip ? ip : "127.0.0.1");
        const SocketAddress bind(bind_ip, 0);
        ::bind(fd_, bind.raw(), bind.raw_length());
        sockaddr_storage storage{};
        socklen_t length = sizeof(storage);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
        // The bind asked for port 0, so the real port is known only after getsockname. It is
        // stored before the thread starts, so address() and text() need no lock.
        address_ = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread must be joined before the descriptor is closed, since serve() uses fd_ until it
    // returns. Setting stop_ also ends a hold that was never released.
    ~StunResponder() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    const SocketAddress& address() const { return address_; }
    std::string text() const { return address_.to_string(); }
    int requests() const { return requests_.load(); }
    // Answers wait until release(): a test that must see the lookup under
    // way holds them until it has (a fixed delay can pass unseen under load).
    void hold_answers() { held_ = true; }
    void release() { held_ = false; }

private:
    void serve() {
        std::vector<std::uint8_t> buffer(2048);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets an idle loop notice stop_; a blocking receive would leave the
            // destructor stuck in join().
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            sockaddr_storage storage{};
            socklen_t length = sizeof(storage);
            const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
            // A datagram shorter than the 20-byte STUN header, or of a type other than Binding
            // request (0x0001), is dropped without being counted.
            if (n < 20 || buffer[0] != 0x00 || buffer[1] != 0x01) {
                continue;
            }
            // Counted before the mode, delay and hold are looked at, so requests() also reports
            // queries that get no answer or are still waiting for one.
            ++requests_;
            if (mode_ == Mode::Silent) {
                continue;
            }
            if (delay_ms_ > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
            }
            while (held_ && !stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const SocketAddress from = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
            std::vector<std::uint8_t> reply(20);
            reply[0] = 0x01;
            reply[1] = 0x01;
            std::memcpy(&reply[4], &buffer[4], 16); // cookie and transaction id
            if (mode_ == Mode::JunkFirst) {
                // Five bytes cannot hold a STUN header, so the client has to discard this and keep
                // listening for the real reply that follows.
                const std::uint8_t junk[] = {0x01, 0x01, 0x00, 0x40, 0x21};
                ::sendto(fd_, junk, sizeof(junk), 0, reinterpret_cast<sockaddr*>(&storage), length);
            }
            if (mode_ == Mode::Answer || mode_ == Mode::JunkFirst) {
                const IpAddress ip = from.ip();
                const std::size_t n_addr = ip.is_v6 ? 16 : 4;
                // A zero byte, the family, then the port XORed with the cookie's upper half
                // 0x2112: port 4660 (0x1234) becomes 0x33 0x26.
                std::vector<std::uint8_t> value = {0, static_cast<std::uint8_t>(ip.is_v6 ? 2 : 1),
                                                   static_cast<std::uint8_t>((from.port() >> 8) ^ 0x21),
                                                   static_cast<std::uint8_t>((from.port() & 0xFF) ^ 0x12)};
                for (std::size_t i = 0; i < n_addr; ++i) {
                    // IPv4 uses only the four cookie bytes; IPv6 runs on through the 12
                    // transaction id bytes, up to buffer[19].
                    value.push_back(ip.bytes[i] ^ buffer[4 + i]); // cookie, then transaction id
                }
                // An unknown attribute first (with padding), then the address.
                const std::vector<std::uint8_t> software = {0x80, 0x22, 0x00, 0x03, 'k', 'z', 'd', 0};
                reply.insert(reply.end(), software.begin(), software.end());
                reply.push_back(0x00);
                reply.push_back(0x20);
                reply.push_back(0x00);
                reply.push_back(static_cast<std::uint8_t>(value.size()));
                reply.insert(reply.end(), value.begin(), value.end());
            }
            // The length field leaves out the header, so it is filled in last: 8 + 4 + 8 = 20 for
            // an IPv4 answer, 32 for IPv6, 0 without attributes.
            reply[2] = static_cast<std::uint8_t>((reply.size() - 20) >> 8);
            reply[3] = static_cast<std::uint8_t>(reply.size() - 20);
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&storage), length);
        }
    }

    Mode mode_;
    int delay_ms_ = 0;
    int fd_ = -1;
    SocketAddress address_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Runs a coroutine on a fresh single-threaded runtime until it ends.
template <typename T> T run_to_end(awaitable<T> task) {
    asio::io_context runtime(1);
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(
        runtime,
        [&result, t = std::move(task)]() mutable -> awaitable<void> { result.emplace(co_await std::move(t)); },
        [&failure](std::exception_ptr e) { failure = e; });
    // Returns once the runtime has no work left, so by then the coroutine has either filled result
    // or handed its exception to failure.
    runtime.run();
    // Checked before result is dereferenced, because a coroutine that threw leaves it empty.
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// Opening an IPv6 socket can succeed on a host that has no ::1 address, so only a successful bind
// counts as available.
inline bool ipv6_loopback_available() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    const SocketAddress bind(*IpAddress::parse_v6("::1"), 0);
    const bool ok = ::bind(fd, bind.raw(), bind.raw_length()) == 0;
    ::close(fd);
    return ok;
}

} // namespace net::link::p2p::test
