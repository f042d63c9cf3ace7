#include "net/link/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace net {

IpAddress IpAddress::v4(std::uint32_t host_order) {
    IpAddress ip;
    ip.bytes[0] = static_cast<std::uint8_t>(host_order >> 24);
    ip.bytes[1] = static_cast<std::uint8_t>(host_order >> 16);
    ip.bytes[2] = static_cast<std::uint8_t>(host_order >> 8);
    ip.bytes[3] = static_cast<std::uint8_t>(host_order);
    return ip;
}

IpAddress IpAddress::v4(const std::uint8_t b[4]) {
    IpAddress ip;
    std::memcpy(ip.bytes.data(), b, 4);
    return ip;
}

IpAddress IpAddress::v6(const std::uint8_t b[16]) {
    IpAddress ip;
    ip.is_v6 = true;
    std::memcpy(ip.bytes.data(), b, 16);
    return ip;
}

bool IpAddress::is_unspecified() const {
    const std::size_t n = is_v6 ? 16 : 4;
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

std::string IpAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(is_v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof(text));
    return text;
}

std::optional<IpAddress> IpAddress::parse_v4(const std::string& text) {
    // inet_pton accepts exactly the four-part dotted decimal form.
    IpAddress ip;
    if (inet_pton(AF_INET, text.c_str(), ip.bytes.data()) != 1) {
        return std::nullopt;
    }
    return ip;
}

std::optional<IpAddress> IpAddress::parse_v6(const std::string& text) {
    IpAddress ip;
    ip.is_v6 = true;
    if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) != 1) {
        return std::nullopt;
    }
    return ip;
}

SocketAddress::SocketAddress(const IpAddress& ip, std::uint16_t port) {
    if (ip.is_v6) {
        auto* a = &storage_.v6;
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, ip.bytes.data(), 16);
    } else {
        auto* a = &storage_.v4;
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        std::memcpy(&a->sin_addr, ip.bytes.data(), 4);
    }
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address, socklen_t length) {
    SocketAddress result;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&result.storage_.v4, address, sizeof(sockaddr_in));
        return result;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&result.storage_.v6, address, sizeof(sockaddr_in6));
        return result;
    }
    return std::nullopt;
}

IpAddress SocketAddress::ip() const {
    if (is_v6()) {
        const auto* a = &storage_.v6;
        return IpAddress::v6(reinterpret_cast<const std::uint8_t*>(&a->sin6_addr));
    }
    const auto* a = &storage_.v4;
    return IpAddress::v4(reinterpret_cast<const std::uint8_t*>(&a->sin_addr));
}

std::uint16_t SocketAddress::port() const {
    if (is_v6()) {
        return ntohs(storage_.v6.sin6_port);
    }
    return ntohs(storage_.v4.sin_port);
}

SocketAddress SocketAddress::to_v6_mapped() const {
    if (is_v6() || !is_set()) {
        return *this;
    }
    IpAddress mapped;
    mapped.is_v6 = true;
    mapped.bytes[10] = 0xff;
    mapped.bytes[11] = 0xff;
    const IpAddress v4 = ip();
    std::memcpy(mapped.bytes.data() + 12, v4.bytes.data(), 4);
    return SocketAddress(mapped, port());
}

std::string SocketAddress::to_string() const {
    if (!is_set()) {
        return "(unset)";
    }
    if (is_v6()) {
        const auto* a = &storage_.v6;
        std::string text = "[" + ip().to_string();
        if (a->sin6_scope_id != 0) {
            text += "%" + std::to_string(a->sin6_scope_id);
        }
        return text + "]:" + std::to_string(port());
    }
    return ip().to_string() + ":" + std::to_string(port());
}

std::size_t SocketAddress::hash() const {
    const IpAddress address = ip();
    std::size_t h = std::hash<std::uint16_t>{}(port()) ^ (is_v6() ? 0x9e3779b97f4a7c15ull : 0);
    for (std::size_t i = 0; i < (address.is_v6 ? 16u : 4u); ++i) {
        h = h * 1099511628211ull ^ address.bytes[i];
    }
    return h;
}

bool operator==(const SocketAddress& a, const SocketAddress& b) {
    if (a.storage_.any.sa_family != b.storage_.any.sa_family) {
        return false;
    }
    if (!a.is_set()) {
        return true;
    }
    if (a.is_v6()) {
        const sockaddr_in6* x = &a.storage_.v6;
        const sockaddr_in6* y = &b.storage_.v6;
        return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0 &&
               x->sin6_scope_id == y->sin6_scope_id;
    }
    const sockaddr_in* x = &a.storage_.v4;
    const sockaddr_in* y = &b.storage_.v4;
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
}

} // namespace net
