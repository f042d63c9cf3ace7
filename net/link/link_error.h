#pragma once
// LinkError: why a link could not be created, reconfigured or run. Each kind
// has one fixed text; some carry a value (a parser's or the system's text, or
// a TunnelError) which only some texts show.

#include <string>

#include "net/tunnel/tunnel_error.h"

namespace net::link {

struct LinkError {
    enum class Kind {
        Creating,         // "Creating link..."
        NotFound,         // "Link not found"
        ResolveFailed,    // "Failed to resolve destination address" (carries the resolver's text)
        NothingResolved,  // "No destination addresses resolved"
        InvalidBindIp,    // "Invalid bind IP: {}"
        SocketCreation,   // "Failed to create socket"
        EmptyDestination, // "Empty destination address"
        SocketClone,      // "Failed to clone socket"
        ThreadSpawn,      // "Failed to spawn thread" (carries the system's text)
        Io,               // "io error: {}"
        Stun,             // "Stun error: {}"
        StunCandidate,    // "Failed to get P2P candidate address from STUN server"
        Negotiation,      // "Failed to negotiate P2P candidate"
        HolePunch,        // "Failed to hole punch connection to P2P candidate"
        Verification,     // "Failed to verify P2P connection"
        P2pFailed,        // "Failed to establish P2P connection: {}"
        Subnet,           // "Failed to parse subnet: {}"
        Tunnel,           // the TunnelError's own text
        Settings,         // "Invalid link settings: {}" (a value outside what a link can carry)
        TooManyLinks,     // "Too many links: ..." (every link index in use)
    };

    Kind kind = Kind::Creating;
    std::string detail;
    tunnel::TunnelError tunnel_error{tunnel::TunnelError::Kind::Io, {}};
    int os_error = 0; // the system's error number of an Io error made by io_errno (0: none)

    static LinkError of(Kind kind, std::string detail = {}) { return LinkError{kind, std::move(detail), {}}; }
    static LinkError io(const std::string& text) { return of(Kind::Io, text); }
    static LinkError io_errno(int error_number);
    // "<system text> (os error N) <context>", e.g. the address being bound.
    static LinkError io_errno(int error_number, const std::string& context);
    static LinkError tunnel(tunnel::TunnelError error) {
        return LinkError{Kind::Tunnel, {}, std::move(error)};
    }

    std::string text() const;
    // The link's address is held by another socket (its bind refused).
    bool address_in_use() const;
};

} // namespace net::link
