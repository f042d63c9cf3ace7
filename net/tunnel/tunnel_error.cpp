#include "net/tunnel/tunnel_error.h"

namespace net::tunnel {

std::string TunnelError::text() const {
    switch (kind) {
    case Kind::PublicKey:
        return "Invalid public key: " + detail;
    case Kind::PrivateKey:
        return "Invalid private key: " + detail;
    case Kind::ReadKeyPair:
        return "Failed to read key pair from path";
    case Kind::WriteKeyPair:
        return "Failed to write key pair to path";
    case Kind::KeyPairPath:
        return "Invalid key pair path";
    case Kind::EmptyKeyPairPath:
        return "Empty key pair path";
    case Kind::MissingAllowedPublicKeys:
        return "Missing allowed public keys";
    case Kind::DeserializeKeyPair:
        return "Failed to serialize or deserialize key pair";
    case Kind::CreateTunnel:
        return "Failed to create tunnel: " + detail;
    case Kind::ParseInternalSourceAddress:
        return "Failed to parse internal source address as IP";
    case Kind::ParseInternalDestinationAddress:
        return "Failed to parse internal destination address as IP";
    case Kind::Io:
        return detail;
    }
    return detail;
}

} // namespace net::tunnel
