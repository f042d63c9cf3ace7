#pragma once
// Which of its host's addresses a socket bound to a wildcard ("::",
// "0.0.0.0") answers a remote end from. Such a socket sends with no source of
// its own: the system picks one of the outgoing interface's addresses, and a
// host often holds several on one interface (an IPv6 link-local address
// beside global, stable and temporary ones; secondary IPv4 addresses). A peer
// that sent to one of them and hears back from another takes the answer for
// a stranger's. So every datagram of such a socket to a remote end leaves
// from the local address that end's datagrams arrived at, as the peer rule of
// the receive path proved them (IP_PKTINFO / IPV6_PKTINFO on receive, the
// same control message with the source on send, and for an IPv6 link-local
// address the interface it came in by, its scope).
//
// The receive side asks the system for the local end of every datagram
// (enable_local_ends) and reads it from the datagram's control messages
// (read_local_end). What proves a remote end (the link's peer rule on a
// plain link, an authenticated tunnel message on an encrypted one) notes it
// with its local end in the socket's AnswerSources; every send to that end
// (send_answering, and the batched sends' control messages) takes its local
// end from there. A local address that can no longer be used (removed from
// the interface) is forgotten at the first send it fails, and that datagram
// and the later ones leave from the system's choice again.
//
// Compiled into the lowest network library (kavo_net_tunnel), beside the
// address type, so that the tunnel's own datagrams follow the same rule.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "net/link/socket_address.h"
#include "utils/log_rate_limit.h"

namespace net {

// The local end a datagram arrived at: the address it was sent to (normal
// form: an IPv4 address on a dual-stack socket is the IPv4 address) and the
// interface it came in by (kept for an IPv6 link-local address only, the
// one kind bound to its interface).
struct LocalEnd {
    IpAddress ip;
    std::uint32_t interface = 0;

    // An IPv6 link-local address: sent from on its interface only.
    bool scoped() const;
    // "198.18.0.2", "2001:db8::2", "fe80::b%2".
    std::string to_string() const;
    friend bool operator==(const LocalEnd&, const LocalEnd&) = default;
};

// Room for the one control message that sets a datagram's source, of either family.
inline constexpr std::size_t kSourceControlBytes = CMSG_SPACE(sizeof(in6_pktinfo));

// Asks the system to report each received datagram's local end (socket of
// the given family); false with errno when it refused.
bool enable_local_ends(int fd, bool is_ipv6);
// The local end in a received datagram's control messages, when there is one
// and it is a unicast address (a multicast destination gives nothing).
std::optional<LocalEnd> read_local_end(const cmsghdr& control);
// Writes the control message that makes a datagram to `destination` leave
// from `from` at `control` (kSourceControlBytes of room, aligned for a
// cmsghdr) and returns its length (CMSG_SPACE), or 0 when `from` cannot be
// the source of such a datagram (another family). `destination` is as the
// socket sends to it (IPv4-mapped on a dual-stack socket).
std::size_t write_source_control(void* control, const SocketAddress& destination, const LocalEnd& from);
// Errors with which the system refuses a source that it no longer holds.
bool source_refused(int error);

// remote end -> local end, for one socket. Bounded: noted ends beyond its
// capacity push out the one noted longest ago (a link answers its peer, a
// tunnel its peers: a few ends at most).
class AnswerSources {
public:
    static constexpr std::size_t kCapacity = 8;

    // `remote` (any form) proved itself with a datagram that arrived at
    // `local`; true when that is a new local end for it ("Answering
    // 198.18.0.1:47001 from 198.18.0.10", at most once a second). Called
    // once a train of datagrams.
    bool note(const SocketAddress& remote, const LocalEnd& local);
    std::optional<LocalEnd> find(const SocketAddress& remote) const;
    // "198.18.0.1:47001 from 198.18.0.10, ..." for every noted end, the
    // most recently noted first; "" when none (the links panel shows it).
    std::string text() const;
    // The local end of `remote` was refused by the system: answered from its choice.
    void forget(const SocketAddress& remote);
    // How many times a noted end was moved to another local address, or
    // forgotten (diagnostics and tests).
    std::uint64_t changes() const { return changes_.load(std::memory_order_relaxed); }

private:
    void log_answering(const SocketAddress& remote, const LocalEnd& local);
    struct Entry {
        SocketAddress remote; // normal form; unset: free
        LocalEnd local;
        std::uint64_t noted = 0; // order of the last change, for the eviction
    };
    mutable std::mutex mutex_; // guards entries_ and order_
    std::array<Entry, kCapacity> entries_{};
    std::uint64_t order_ = 0;
    // Nothing noted: sends skip the lock (sockets bound to an address never note).
    std::atomic<bool> any_{false};
    std::atomic<std::uint64_t> changes_{0};
    Kavo::LogRateLimit line_;
};

// One datagram from fd to `destination` (as the socket sends to it), leaving
// from the local end `sources` holds for it (the system's choice without
// one, or with no `sources`). A refused local end is forgotten and the
// datagram sent once more from the system's choice. 0 or the errno of the
// failed send.
int send_answering(int fd, std::span<const std::uint8_t> datagram, const SocketAddress& destination,
                   AnswerSources* sources);
// The same from a given local end (none: the system's choice), noting nothing:
// a reply to one datagram whose sender proved nothing yet leaves from where
// that datagram arrived.
int send_from(int fd, std::span<const std::uint8_t> datagram, const SocketAddress& destination,
              const std::optional<LocalEnd>& from);

} // namespace net
