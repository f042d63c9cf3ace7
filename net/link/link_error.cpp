/*
 * Builds Io errors from system error numbers and renders a LinkError of any kind as text. The
 * number is kept beside the formatted message, so a caller can test for a cause without parsing
 * words. Rendering reads only the kind, the detail and the tunnel error.
 */
#include "net/link/link_error.h"

#include <cerrno>

#include <cstring>

namespace net::link {

LinkError LinkError::io_errno(int error_number) {
    LinkError error = io(std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")");
    error.os_error = error_number;
    return error;
}

bool LinkError::address_in_use() const {
    // An Io error made from text alone has os_error 0 and gives false.
    return kind == Kind::Io && os_error == EADDRINUSE;
}

// Goes through the one-argument form, so os_error stays set for address_in_use; on Linux, 98 with
// the context "on eth0" gives "Address already in use (os error 98) on eth0".
LinkError LinkError::io_errno(int error_number, const std::string& context) {
    LinkError error = io_errno(error_number);
    error.detail += " " + context;
    return error;
}

std::string LinkError::text() const {
    switch (kind) {
    case Kind::Creating:
        return "Creating link...";
    case Kind::NotFound:
        return "Link not found";
    case Kind::ResolveFailed:
        return "Failed to resolve destination address";
    case Kind::NothingResolved:
        return "No destination addresses resolved";
    case Kind::InvalidBindIp:
        return "Invalid bind IP: " + detail;
    case Kind::SocketCreation:
        return "Failed to create socket";
    case Kind::EmptyDestination:
        return "Empty destination address";
    case Kind::SocketClone:
        return "Failed to clone socket";
    case Kind::ThreadSpawn:
        return "Failed to spawn thread";
    case Kind::Io:
        return "io error: " + detail;
    case Kind::Stun:
        return "Stun error: " + detail;
    case Kind::StunCandidate:
        return "Failed to get P2P candidate address from STUN server";
    case Kind::Negotiation:
        // An empty detail drops the colon as well.
        return "Failed to negotiate P2P candidate" + (detail.empty() ? "" : ": " + detail);
    case Kind::HolePunch:
        return "Failed to hole punch connection to P2P candidate" + (detail.empty() ? "" : ": " + detail);
    case Kind::Verification:
        return "Failed to verify P2P connection" + (detail.empty() ? "" : ": " + detail);
    case Kind::P2pFailed:
        return "Failed to establish P2P connection: " + detail;
    case Kind::Subnet:
        return "Failed to parse subnet: " + detail;
    case Kind::Tunnel:
        return tunnel_error.text();
    case Kind::Settings:
        return "Invalid link settings: " + detail;
    case Kind::TooManyLinks:
        return "Too many links: all 17 link indices are in use";
    }
    // Reached only when kind holds a value outside the enum, as every enumerator returns above.
    return detail;
}

} // namespace net::link
