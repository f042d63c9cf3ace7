#pragma once
// The Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s handshake of the WireGuard
// protocol, apart from any session state: the protocol's error names, TAI64N
// labels, the stateless read of a handshake initiation with this end's
// identity, and the steps of the key schedule both ends compute alike.

#include <array>
#include <cstdint>
#include <span>

#include "net/tunnel/crypto.h"
#include "net/tunnel/result.h"

namespace net::tunnel {

enum class WgError {
    DestinationBufferTooSmall,
    IncorrectPacketLength,
    UnexpectedPacket,
    WrongPacketType,
    WrongIndex,
    WrongKey,
    InvalidTai64nTimestamp,
    WrongTai64nTimestamp,
    InvalidMac,
    InvalidAeadTag,
    InvalidCounter,
    DuplicateCounter,
    InvalidPacket,
    NoCurrentSession,
    ConnectionExpired,
    UnderLoad,
};
const char* wg_error_name(WgError error);

struct Outcome {
    enum Kind { Done, WriteToNetwork, WriteToTunnelV4, WriteToTunnelV6, Error };
    Kind kind = Done;
    std::span<std::uint8_t> data;
    WgError error = WgError::InvalidPacket;
    // The received datagram proved its sender holds the peer's keys: a
    // handshake initiation or response that verified, or transport data that
    // decrypted (a keepalive too). Only such a datagram may move the peer.
    bool authenticated = false;

    static Outcome done() { return {}; }
    static Outcome fail(WgError e) { return {Error, {}, e}; }
    static Outcome write(Kind kind, std::span<std::uint8_t> data) { return {kind, data, WgError::InvalidPacket}; }
    Outcome& authentic() {
        authenticated = true;
        return *this;
    }
};

// TAI64N label: 8-byte big-endian seconds (2^62 + 10 + Unix seconds), 4-byte
// big-endian nanoseconds; later labels compare greater byte-wise.
using Tai64n = std::array<std::uint8_t, 12>;
Tai64n tai64n_now();

// A handshake initiation read with this end's identity: MAC-independent
// checks only (mac1 is the rate limiter's), but fully decrypted.
struct ParsedInitiation {
    crypto::Key peer_static{};
    std::uint32_t sender = 0;
    Tai64n timestamp{};
    crypto::Key chaining{};
    crypto::Key hash{};
    crypto::Key peer_ephemeral{};
};
Result<ParsedInitiation, WgError> parse_handshake_initiation(const crypto::Key& own_private,
                                                            const crypto::Key& own_public,
                                                            std::span<const std::uint8_t> packet);

// Chaining key and hash at the start of every handshake towards responder_public.
void initial_state(const crypto::Key& responder_public, crypto::Key& chaining, crypto::Key& hash);
void mix_hash(crypto::Key& hash, crypto::Bytes data);
// The part of the response both ends compute alike: the responder's
// ephemeral key, two Diffie-Hellman results and the (zero) pre-shared key.
// Gives the key of the empty payload; false when a shared secret is zero.
bool response_schedule(crypto::Key& c, crypto::Key& h, const crypto::Key& responder_ephemeral,
                       const crypto::Key& private1, const crypto::Key& public1, const crypto::Key& private2,
                       const crypto::Key& public2, crypto::Key& key);

} // namespace net::tunnel
