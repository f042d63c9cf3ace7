#pragma once
// The UDP socket of a link (and of a peer-to-peer path): created with the
// link's socket steps, shared by the tunnel, the receive thread (through a
// duplicate) and the keep-alive. send_to is the one routine that puts a
// plain datagram on the wire.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "net/link/socket_address.h"
#include "net/tunnel/result.h"

namespace net::link {

class UdpSocket {
public:
    // Socket and receive/send buffers of every link socket (10 MiB each).
    static constexpr int kBufferBytes = 10'485'760;

    // In this order: a UDP socket of the bind address's family (close-on-exec);
    // IPv6: IPV6_V6ONLY off (dual stack), IPv4: IP_TOS 1; SO_RCVBUF and
    // SO_SNDBUF 10 MiB; non-blocking; bind. The error is the errno of the
    // first failing step; the socket is closed then.
    static Result<std::shared_ptr<UdpSocket>, int> create_link_socket(const SocketAddress& bind_address);
    // Takes over an open socket descriptor.
    UdpSocket(int fd, bool is_ipv6) : fd_(fd), is_ipv6_(is_ipv6) {}
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }
    bool is_ipv6() const { return is_ipv6_; }
    std::optional<SocketAddress> local_address() const;
    // A second descriptor of the same socket (close-on-exec); -1 and errno on failure.
    int duplicate() const;

private:
    int fd_;
    bool is_ipv6_;
};

// Sends one datagram; an IPv4 destination on an IPv6 socket goes to its
// IPv4-mapped form. Failures are logged at trace level under "net::link::utils"
// and the datagram is lost; nothing is reported to the caller.
void send_to(const UdpSocket& socket, const std::uint8_t* data, std::size_t length,
             const SocketAddress& destination);

} // namespace net::link
