#pragma once
// Helpers of the link tests: link configurations on loopback and a bare UDP
// socket to watch what a link puts on the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/link/link_config.h"
#include "net/link/socket_address.h"

namespace net::link::test {

inline LinkUuid uuid_of(std::uint8_t n) {
    LinkUuid uuid{};
    uuid[0] = n;
    uuid[15] = 0xA5;
    return uuid;
}

// Waits for a condition that another thread makes true; the deadline is only
// a safety net.
template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline IpAddress loopback(bool v6) {
    return v6 ? *IpAddress::parse_v6("::1") : *IpAddress::parse_v4("127.0.0.1");
}

inline std::string host_text(bool v6) {
    return v6 ? "[::1]" : "127.0.0.1";
}

// A receiver link bound to loopback on the given port (0: system's choice).
inline LinkConfig receiver_config(std::uint8_t id, bool v6, std::uint16_t port = 0) {
    LinkConfig config;
    config.uuid = uuid_of(id);
    config.bind_address = SocketAddress(loopback(v6), port);
    return config;
}

// A sender link from loopback to host:port.
inline LinkConfig sender_config(std::uint8_t id, bool v6, std::uint16_t port) {
    LinkConfig config;
    config.uuid = uuid_of(id);
    config.bind_address = SocketAddress(loopback(v6), 0);
    config.destination = host_text(v6) + ":" + std::to_string(port);
    return config;
}

// A plain blocking UDP socket on loopback.
class BareSocket {
public:
    explicit BareSocket(bool v6 = false) : v6_(v6) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        const SocketAddress bind(loopback(v6), 0);
        ::bind(fd_, bind.raw(), bind.raw_length());
        sockaddr_storage storage{};
        socklen_t length = sizeof(storage);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
        address_ = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
    }
    ~BareSocket() { ::close(fd_); }
    BareSocket(const BareSocket&) = delete;
    BareSocket& operator=(const BareSocket&) = delete;

    std::uint16_t port() const { return address_.port(); }
    const SocketAddress& address() const { return address_; }
    // A receive buffer of `bytes` for whole frames that wait to be read
    // (beyond the system's cap where the process may, else up to the cap).
    // Returns the buffer the system granted.
    int make_room(int bytes) const {
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
            (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
        }
        int granted = 0;
        socklen_t length = sizeof(granted);
        (void)::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &length);
        return granted;
    }

    void send_to(const std::vector<std::uint8_t>& bytes, const SocketAddress& to) const {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, to.raw(), to.raw_length());
    }
    // The next datagram, or nothing after timeout_ms.
    std::optional<std::vector<std::uint8_t>> receive(int timeout_ms = 5000) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> buffer(70000);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }
    // The next datagram that is not a keep-alive.
    std::optional<std::vector<std::uint8_t>> receive_data(int timeout_ms = 5000) const {
        for (;;) {
            auto datagram = receive(timeout_ms);
            if (!datagram || !(datagram->size() == 2 && (*datagram)[1] == 0x05)) {
                return datagram;
            }
        }
    }

private:
    bool v6_;
    int fd_ = -1;
    SocketAddress address_;
};

} // namespace net::link::test
