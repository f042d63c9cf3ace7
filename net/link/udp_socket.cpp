#include "net/link/udp_socket.h"

#include <fcntl.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/log.h"

namespace net::link {

namespace {
constexpr const char* kUtilsTag = "net::link::utils";
}

Result<std::shared_ptr<UdpSocket>, int> UdpSocket::create_link_socket(const SocketAddress& bind_address) {
    const bool v6 = bind_address.is_v6();
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return err(errno);
    }
    auto fail = [fd]() {
        const int error = errno;
        ::close(fd);
        return err(error);
    };
    if (v6) {
        const int off = 0;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0) {
            return fail();
        }
    } else {
        // Type-of-service byte 1, as peers of this protocol have always used.
        const int tos = 1;
        if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
            return fail();
        }
    }
    const int size = kBufferBytes;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
        return fail();
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail();
    }
    if (::bind(fd, bind_address.raw(), bind_address.raw_length()) != 0) {
        return fail();
    }
    return std::make_shared<UdpSocket>(fd, v6);
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<SocketAddress> UdpSocket::local_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return std::nullopt;
    }
    return SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
}

int UdpSocket::duplicate() const {
    return fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

void send_to(const UdpSocket& socket, const std::uint8_t* data, std::size_t length,
             const SocketAddress& destination) {
    const SocketAddress target = socket.is_ipv6() ? destination.to_v6_mapped() : destination;
    const ssize_t sent = ::sendto(socket.fd(), data, length, MSG_NOSIGNAL, target.raw(), target.raw_length());
    if (sent >= 0) {
        return;
    }
    const int error = errno;
    const auto local = socket.local_address();
    const std::string local_text = local ? local->to_string() : std::string("(unknown)");
    if (error == EAGAIN || error == EWOULDBLOCK) {
        KAVO_TAG_LOG(0, kUtilsTag, "Would block sending from: %s to %s: %s", local_text.c_str(),
                     target.to_string().c_str(), std::strerror(error));
    } else {
        KAVO_TAG_LOG(0, kUtilsTag, "Failed to send packet with link: %s. %s", local_text.c_str(),
                     std::strerror(error));
    }
}

} // namespace net::link
