#include "fleet_client/fleet_client_error.h"

#include "cbor/cbor_error.h"

namespace fleet_client {

std::string FleetClientError::text() const {
    switch (kind_) {
    case Kind::IoError: return "Io Error: `" + text_ + "`";
    case Kind::SendError: return "SendError: `channel closed`";
    case Kind::TlsError: return "TlsError " + text_;
    case Kind::AddressError: return "AddressError " + cbor::quoted(text_);
    case Kind::AuthenticationError: break;
    }
    return "Fleet Client is not authenticated";
}

std::string FleetClientError::debug_text() const {
    switch (kind_) {
    case Kind::IoError: return "IoError(" + cbor::quoted(text_) + ")";
    case Kind::SendError: return "SendError(SendError { .. })";
    case Kind::TlsError: return "TlsError(" + cbor::quoted(text_) + ")";
    case Kind::AddressError: return "AddressError(" + cbor::quoted(text_) + ")";
    case Kind::AuthenticationError: break;
    }
    return "AuthenticationError";
}

} // namespace fleet_client
