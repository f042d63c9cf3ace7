/*
 * Carries the local address of a received datagram over to the datagrams that answer it.
 * read_local_end turns a packet-info control message into a LocalEnd, note() stores it under the
 * remote end, and send_answering looks it up and has send_from put it back into a control message
 * through write_source_control. The table is a small fixed array guarded by mutex_, while any_ and
 * changes_ are atomics that can be read without it. An end the system refuses is dropped and the
 * datagram retried without a source.
 */
#include "net/link/answer_sources.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "utils/log.h"

namespace net {

// send_from uses one buffer for both families, sized from in6_pktinfo, so the IPv4 message has to
// fit in it too.
static_assert(CMSG_SPACE(sizeof(in_pktinfo)) <= kSourceControlBytes);

namespace {
constexpr const char* kTag = "net::link::utils";
} // namespace

bool LocalEnd::scoped() const {
    // The mask keeps the top two bits of the second byte, which tests the prefix fe80::/10: febf::
    // passes (0xbf & 0xc0 is 0x80), fec0:: does not.
    return ip.is_v6 && ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80;
}

std::string LocalEnd::to_string() const {
    std::string text = ip.to_string();
    if (interface != 0) {
        text += "%" + std::to_string(interface);
    }
    return text;
}

bool enable_local_ends(int fd, bool is_ipv6) {
    const int on = 1;
    // On a dual-stack socket IPV6_RECVPKTINFO reports IPv4 datagrams too, as
    // IPv4-mapped addresses.
    return is_ipv6 ? setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof(on)) == 0
                   : setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) == 0;
}

std::optional<LocalEnd> read_local_end(const cmsghdr& control) {
    // cmsg_len counts the control header as well, hence CMSG_LEN. A message shorter than the
    // structure is passed over, so the copy below stays within it.
    if (control.cmsg_level == IPPROTO_IPV6 && control.cmsg_type == IPV6_PKTINFO &&
        control.cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
        in6_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(&control), sizeof(info));
        // A group address cannot be the source of an answer.
        if (IN6_IS_ADDR_MULTICAST(&info.ipi6_addr)) {
            return std::nullopt;
        }
        LocalEnd end{IpAddress::v6(info.ipi6_addr.s6_addr).normal(), 0};
        // Equality of LocalEnd includes the interface. Leaving it 0 for other addresses keeps
        // note() from seeing a change when the same address is reached through another interface.
        if (end.scoped()) {
            end.interface = static_cast<std::uint32_t>(info.ipi6_ifindex);
        }
        return end;
    }
    if (control.cmsg_level == IPPROTO_IP && control.cmsg_type == IP_PKTINFO &&
        control.cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(&control), sizeof(info));
        // ipi_spec_dst: the local address the datagram is for (the
        // interface's own one for a broadcast), the one to answer from.
        return LocalEnd{IpAddress::v4(reinterpret_cast<const std::uint8_t*>(&info.ipi_spec_dst.s_addr)), 0};
    }
    return std::nullopt;
}

std::size_t write_source_control(void* control, const SocketAddress& destination, const LocalEnd& from) {
    auto* header = static_cast<cmsghdr*>(control);
    if (destination.is_v6()) {
        // A dual-stack socket sends to an IPv4 peer at its mapped address
        // and takes an IPv4 source in the same mapped form.
        const bool v4_peer = !destination.normal().is_v6();
        // The families differ exactly when these two are equal: an IPv4 peer with an IPv6 source,
        // or an IPv6 peer with an IPv4 one.
        if (v4_peer == from.ip.is_v6) {
            return 0;
        }
        in6_pktinfo info{};
        if (v4_peer) {
            info.ipi6_addr.s6_addr[10] = 0xff;
            info.ipi6_addr.s6_addr[11] = 0xff;
            std::memcpy(info.ipi6_addr.s6_addr + 12, from.ip.bytes.data(), 4);
        } else {
            std::memcpy(info.ipi6_addr.s6_addr, from.ip.bytes.data(), 16);
            // The interface only where the address needs it: otherwise the
            // route to the peer picks it as before.
            info.ipi6_ifindex = from.scoped() ? static_cast<int>(from.interface) : 0;
        }
        header->cmsg_level = IPPROTO_IPV6;
        header->cmsg_type = IPV6_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(info));
        std::memcpy(CMSG_DATA(header), &info, sizeof(info));
        return CMSG_SPACE(sizeof(info));
    }
    if (from.ip.is_v6) {
        return 0;
    }
    // ipi_ifindex stays 0, which leaves the interface to the routing.
    in_pktinfo info{};
    std::memcpy(&info.ipi_spec_dst.s_addr, from.ip.bytes.data(), 4);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(info));
    std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    return CMSG_SPACE(sizeof(info));
}

bool source_refused(int error) {
    // A source the host does not hold gives EINVAL or EADDRNOTAVAIL, or
    // ENETUNREACH where no route leaves from it. (A route gone altogether
    // gives ENETUNREACH too: then the end is noted again with the peer's
    // next datagram.)
    return error == EINVAL || error == EADDRNOTAVAIL || error == ENETUNREACH;
}

// One pass looks for the remote end, the first free slot and the oldest entry. An unchanged local
// end returns early without renewing its age, so eviction goes by the last change, not by the last
// datagram.
bool AnswerSources::note(const SocketAddress& remote, const LocalEnd& local) {
    const SocketAddress key = remote.normal();
    std::unique_lock lock(mutex_);
    Entry* free = nullptr;
    // May point at a free slot, whose noted is 0 and which no later entry undercuts. That does no
    // harm, since a free slot is preferred to the oldest below.
    Entry* oldest = &entries_[0];
    for (Entry& entry : entries_) {
        if (entry.remote.is_set() && entry.remote == key) {
            if (entry.local == local) {
                return false;
            }
            entry.local = local;
            entry.noted = ++order_;
            changes_.fetch_add(1, std::memory_order_relaxed);
            // The text is formatted and logged outside the lock, so that senders in find() do not
            // wait for it.
            lock.unlock();
            log_answering(key, local);
            return true;
        }
        if (!entry.remote.is_set()) {
            free = free == nullptr ? &entry : free;
        } else if (entry.noted < oldest->noted) {
            oldest = &entry;
        }
    }
    Entry& slot = free != nullptr ? *free : *oldest;
    slot = Entry{key, local, ++order_};
    // Stays true from here on, even after forget() has emptied the table: find() then takes the
    // lock and finds nothing.
    any_.store(true, std::memory_order_release);
    lock.unlock();
    log_answering(key, local);
    return true;
}

void AnswerSources::log_answering(const SocketAddress& remote, const LocalEnd& local) {
    if (std::uint64_t held = 0; line_.allow(&held)) {
        KAVO_TAG_LOG(2, kTag, "Answering %s from %s%s", remote.to_string().c_str(), local.to_string().c_str(),
                     Kavo::log_suppressed_note(held).c_str());
    }
}

std::string AnswerSources::text() const {
    // Entries are copied under the lock and sorted and formatted after it. Each noted value comes
    // from its own increment of order_, so no two entries tie.
    std::vector<Entry> noted;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
            if (entry.remote.is_set()) {
                noted.push_back(entry);
            }
        }
    }
    std::sort(noted.begin(), noted.end(), [](const Entry& a, const Entry& b) { return a.noted > b.noted; });
    std::string out;
    for (const Entry& entry : noted) {
        out += (out.empty() ? "" : ", ") + entry.remote.to_string() + " from " + entry.local.to_string();
    }
    return out;
}

std::optional<LocalEnd> AnswerSources::find(const SocketAddress& remote) const {
    if (!any_.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
        // The is_set test keeps a free slot from matching an unset address.
        if (entry.remote.is_set() && entry.remote == remote) {
            return entry.local;
        }
    }
    return std::nullopt;
}

void AnswerSources::forget(const SocketAddress& remote) {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.remote.is_set() && entry.remote == remote) {
            // A default Entry has an unset remote, which marks the slot free for the next note().
            entry = Entry{};
            changes_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

int send_from(int fd, std::span<const std::uint8_t> datagram, const SocketAddress& destination,
              const std::optional<LocalEnd>& from) {
    msghdr message{};
    // iovec and msg_name take non-const pointers, but sendmsg only reads through them.
    iovec iov{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
    message.msg_name = const_cast<sockaddr*>(destination.raw());
    message.msg_namelen = destination.raw_length();
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    // The cmsghdr member gives the byte buffer the alignment that write_source_control needs.
    union {
        char bytes[kSourceControlBytes];
        cmsghdr align;
    } control{};
    if (from) {
        // A length of 0 means the source does not suit the destination's family; the datagram then
        // goes out with no control message.
        message.msg_controllen = write_source_control(control.bytes, destination, *from);
        message.msg_control = message.msg_controllen > 0 ? control.bytes : nullptr;
    }
    // MSG_NOSIGNAL turns a SIGPIPE into an ordinary error code for the caller.
    return ::sendmsg(fd, &message, MSG_NOSIGNAL) < 0 ? errno : 0;
}

int send_answering(int fd, std::span<const std::uint8_t> datagram, const SocketAddress& destination,
                   AnswerSources* sources) {
    const std::optional<LocalEnd> from = sources != nullptr ? sources->find(destination) : std::nullopt;
    const int error = send_from(fd, datagram, destination, from);
    // Without a noted source the same error codes concern the route or the destination, so they
    // are returned without a retry. The second send names no source, so there are two attempts at
    // most.
    if (error != 0 && from && source_refused(error)) {
        sources->forget(destination);
        return send_from(fd, datagram, destination, std::nullopt);
    }
    return error;
}

} // namespace net
