#include "net/link/link_status.h"

namespace net::link {

namespace {
std::string pair_text(const SocketAddress& local, const SocketAddress& remote) {
    // Two IPv4 addresses fit on one line; IPv6 ones get a line each.
    const bool any_v6 = local.is_v6() || remote.is_v6();
    return local.to_string() + (any_v6 ? " <->\n" : " <-> ") + remote.to_string();
}
} // namespace

std::string LinkStatus::text() const {
    switch (kind) {
    case Inactive:
        return "Inactive";
    case Querying:
        return "Querying " + stun_server + " for WAN IP/port";
    case Negotiating:
        return "Negotiating addresses with remote link";
    case HolePunching:
        return "Hole punching:\n" + pair_text(local, remote);
    case Verifying:
        return "Verifying connection:\n" + pair_text(local, remote);
    case Established:
        return "Established connection:\n" + pair_text(local, remote);
    case Unavailable:
        return {};
    }
    return {};
}

} // namespace net::link
