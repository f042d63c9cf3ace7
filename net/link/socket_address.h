#pragma once
// IPv4 or IPv6 socket address as the link layer passes it around: comparable,
// hashable, with the usual text forms (192.0.2.1:5000, [2001:db8::1]:5000).

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace net {

// IPv4 or IPv6 address without port.
struct IpAddress {
    bool is_v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 uses the first 4

    static IpAddress v4(std::uint32_t host_order);
    static IpAddress v4(const std::uint8_t b[4]);
    static IpAddress v6(const std::uint8_t b[16]);
    static IpAddress v6_unspecified() { return IpAddress{true, {}}; }

    bool is_unspecified() const;
    // The form in which the link layer keeps an address: an IPv4-mapped IPv6
    // address (::ffff:a.b.c.d) becomes the IPv4 address, any other stays.
    IpAddress normal() const;
    std::string to_string() const;
    // Dotted decimal IPv4 only.
    static std::optional<IpAddress> parse_v4(const std::string& text);
    static std::optional<IpAddress> parse_v6(const std::string& text);

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(const IpAddress& ip, std::uint16_t port);
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length);

    bool is_v6() const { return storage_.any.sa_family == AF_INET6; }
    bool is_set() const { return storage_.any.sa_family == AF_INET || storage_.any.sa_family == AF_INET6; }
    IpAddress ip() const;
    std::uint16_t port() const;

    const sockaddr* raw() const { return &storage_.any; }
    socklen_t raw_length() const { return is_v6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

    // The one form in which the link layer compares and keeps a peer's
    // address: an IPv4-mapped IPv6 address (what a dual-stack socket reports
    // for an IPv4 sender) becomes the IPv4 address with the same port; any
    // other address is returned unchanged. A link bound to "::", to an IPv4
    // or to an IPv6 address so names the same sender alike. The receive path
    // hands every source on in this form; == and hash() compare in it, so a
    // mapped address equals its IPv4 form wherever it came from.
    SocketAddress normal() const;

    // The IPv4-mapped IPv6 form of an IPv4 address (same port, flow 0, scope 0),
    // for sending from an IPv6 socket only; an IPv6 address is returned unchanged.
    SocketAddress to_v6_mapped() const;

    std::string to_string() const;
    std::size_t hash() const;

    friend bool operator==(const SocketAddress& a, const SocketAddress& b);

private:
    // The four address bytes of an IPv4 or IPv4-mapped IPv6 address, else null.
    const std::uint8_t* v4_bytes() const;

    // Only the two families a link speaks: 28 bytes rather than the 128 of a
    // sockaddr_storage, since every received packet carries its source.
    // The IPv6 form comes first so that {} zeroes all of it.
    union Storage {
        sockaddr_in6 v6;
        sockaddr_in v4;
        sockaddr any;
    };
    Storage storage_{};
};

struct SocketAddressHash {
    std::size_t operator()(const SocketAddress& address) const { return address.hash(); }
};

} // namespace net
