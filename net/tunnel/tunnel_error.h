#pragma once
// TunnelError: what goes wrong with key pairs, the encryption settings of a
// link and the encrypted tunnel. Only the display texts are fixed; the carried
// operating-system, JSON or address errors are kept for logs and tests.

#include <string>

namespace net::tunnel {

struct TunnelError {
    enum class Kind {
        PublicKey,                       // "Invalid public key: {reason}"
        PrivateKey,                      // "Invalid private key: {reason}"
        ReadKeyPair,                     // "Failed to read key pair from path"
        WriteKeyPair,                    // "Failed to write key pair to path"
        KeyPairPath,                     // "Invalid key pair path"
        EmptyKeyPairPath,                // "Empty key pair path"
        MissingAllowedPublicKeys,        // "Missing allowed public keys"
        DeserializeKeyPair,              // "Failed to serialize or deserialize key pair"
        CreateTunnel,                    // "Failed to create tunnel: {reason}"
        ParseInternalSourceAddress,      // "Failed to parse internal source address as IP"
        ParseInternalDestinationAddress, // "Failed to parse internal destination address as IP"
        Io,                              // the I/O error's own text
    };

    Kind kind;
    std::string detail; // the reason shown, or the carried error kept for diagnosis

    std::string text() const;
    friend bool operator==(const TunnelError&, const TunnelError&) = default;
};

} // namespace net::tunnel
