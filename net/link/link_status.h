#pragma once
// LinkStatus: the peer-to-peer state of a link and its display text.

#include <cstdint>
#include <string>

#include "net/link/socket_address.h"

namespace net::link {

struct LinkStatus {
    enum Kind : std::int32_t {
        Inactive = 0,
        Querying = 1, // stun_server
        Negotiating = 2,
        HolePunching = 3, // local, remote
        Verifying = 4,    // local, remote
        Established = 5,  // local, remote
        Unavailable = 6,  // no such link, or the status was being written
    };
    Kind kind = Inactive;
    std::string stun_server;
    SocketAddress local;
    SocketAddress remote;

    // "Inactive", "Querying <server> for WAN IP/port", "Hole punching:\n<local> <-> <remote>", ...
    // Empty for Unavailable.
    std::string text() const;
};

} // namespace net::link
