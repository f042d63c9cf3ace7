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

namespace {
constexpr std::uint8_t kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
bool v4_mapped(const std::uint8_t* v6) {
    return std::memcmp(v6, kV4MappedPrefix, sizeof(kV4MappedPrefix)) == 0;
}
} // namespace

IpAddress IpAddress::normal() const {
    if (!is_v6 || !v4_mapped(bytes.data())) {
        return *this;
    }
    return IpAddress::v4(bytes.data() + 12);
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

const std::uint8_t* SocketAddress::v4_bytes() const {
    if (storage_.any.sa_family == AF_INET) {
        return reinterpret_cast<const std::uint8_t*>(&storage_.v4.sin_addr);
    }
    if (storage_.any.sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const std::uint8_t*>(&storage_.v6.sin6_addr);
        return v4_mapped(v6) ? v6 + 12 : nullptr;
    }
    return nullptr;
}

SocketAddress SocketAddress::normal() const {
    if (!is_v6()) {
        return *this;
    }
    const std::uint8_t* v4 = v4_bytes();
    return v4 == nullptr ? *this : SocketAddress(IpAddress::v4(v4), port());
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
    // In the normal form, as == compares.
    const std::uint8_t* v4 = v4_bytes();
    const std::uint8_t* bytes = v4 != nullptr ? v4 : reinterpret_cast<const std::uint8_t*>(&storage_.v6.sin6_addr);
    const std::size_t n = v4 != nullptr ? 4 : is_v6() ? 16 : 0;
    std::size_t h = std::hash<std::uint16_t>{}(port()) ^ (v4 == nullptr && is_v6() ? 0x9e3779b97f4a7c15ull : 0);
    for (std::size_t i = 0; i < n; ++i) {
        h = h * 1099511628211ull ^ bytes[i];
    }
    return h;
}

bool operator==(const SocketAddress& a, const SocketAddress& b) {
    if (!a.is_set() || !b.is_set()) {
        return a.storage_.any.sa_family == b.storage_.any.sa_family;
    }
    if (a.port() != b.port()) {
        return false;
    }
    // In the normal form: an IPv4 address and its IPv4-mapped IPv6 form are one sender.
    const std::uint8_t* x4 = a.v4_bytes();
    const std::uint8_t* y4 = b.v4_bytes();
    if (x4 != nullptr || y4 != nullptr) {
        return x4 != nullptr && y4 != nullptr && std::memcmp(x4, y4, 4) == 0;
    }
    const sockaddr_in6* x = &a.storage_.v6;
    const sockaddr_in6* y = &b.storage_.v6;
    return std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0 && x->sin6_scope_id == y->sin6_scope_id;
}

} // namespace net
