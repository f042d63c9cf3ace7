/*
 * Runs the handshake's key schedule without keeping session state. A chaining key and a running
 * hash move forward together: initial_state seeds both, the chaining key absorbs secrets through
 * crypto::kdf, and mix_hash adds message pieces to the hash. Both ends must take the same steps in
 * the same order, or the derived keys differ and decryption fails. The parser walks an initiation
 * this way and hands back both values, from which the response part can continue.
 */
#include "net/tunnel/noise.h"

#include <chrono>
#include <cstring>

#include "net/tunnel/wire.h"

namespace net::tunnel {

using namespace wire;
using crypto::Bytes;
using crypto::Key;

// The switch has no default, so a compiler can point out an enumerator added without a name. The
// fallback serves only values outside the enum. The result is a string literal: callers may keep
// the pointer and must not free it.
const char* wg_error_name(WgError error) {
    switch (error) {
    case WgError::DestinationBufferTooSmall: return "DestinationBufferTooSmall";
    case WgError::IncorrectPacketLength: return "IncorrectPacketLength";
    case WgError::UnexpectedPacket: return "UnexpectedPacket";
    case WgError::WrongPacketType: return "WrongPacketType";
    case WgError::WrongIndex: return "WrongIndex";
    case WgError::WrongKey: return "WrongKey";
    case WgError::InvalidTai64nTimestamp: return "InvalidTai64nTimestamp";
    case WgError::WrongTai64nTimestamp: return "WrongTai64nTimestamp";
    case WgError::InvalidMac: return "InvalidMac";
    case WgError::InvalidAeadTag: return "InvalidAeadTag";
    case WgError::InvalidCounter: return "InvalidCounter";
    case WgError::DuplicateCounter: return "DuplicateCounter";
    case WgError::InvalidPacket: return "InvalidPacket";
    case WgError::NoCurrentSession: return "NoCurrentSession";
    case WgError::ConnectionExpired: return "ConnectionExpired";
    case WgError::UnderLoad: return "UnderLoad";
    }
    return "Unknown";
}

using crypto::text;

// Chaining key and hash at the start of every handshake towards responder_public.
void initial_state(const Key& responder_public, Key& chaining, Key& hash) {
    // Neither value depends on the responder, so they are computed once, on first use, and shared
    // by later handshakes.
    static const Key construction = crypto::hash({text(kConstruction)});
    static const Key identifier_hash = crypto::hash({construction, text(kIdentifier)});
    chaining = construction;
    hash = crypto::hash({identifier_hash, responder_public});
}

// The old hash goes in first, so the result depends on all earlier pieces and their order.
void mix_hash(Key& hash, Bytes data) {
    hash = crypto::hash({hash, data});
}

// The part of the response both ends compute alike: the responder's
// ephemeral key, two Diffie-Hellman results and the (zero) pre-shared key.
// Gives the key of the empty payload; false when a shared secret is zero.
bool response_schedule(Key& c, Key& h, const Key& responder_ephemeral, const Key& private1, const Key& public1,
                       const Key& private2, const Key& public2, Key& key) {
    // Each end passes its own private keys with the other's public keys, paired so that both
    // products agree. On false, c, h and key have still been changed, so the caller must drop all
    // three.
    crypto::kdf(c, responder_ephemeral, &c, nullptr, nullptr);
    mix_hash(h, responder_ephemeral);
    Key shared{};
    bool ok = crypto::x25519(private1, public1, shared);
    crypto::kdf(c, shared, &c, nullptr, nullptr);
    // The call stands left of && so that it runs even after the first one failed.
    ok = crypto::x25519(private2, public2, shared) && ok;
    crypto::kdf(c, shared, &c, nullptr, nullptr);
    const Key psk{};
    Key tau{};
    crypto::kdf(c, psk, &c, &tau, &key);
    mix_hash(h, tau);
    crypto::wipe(shared);
    crypto::wipe(tau);
    return ok;
}

// One clock reading feeds both parts, so seconds and nanoseconds can't straddle a tick. For 1.5 s
// after the Unix epoch the label is 2^62 + 11, bytes 40 00 00 00 00 00 00 0B, followed by
// 500000000 as 1D CD 65 00. Times before the epoch have their negative parts clamped to zero.
Tai64n tai64n_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
    const std::uint64_t label = (1ull << 62) + 10 + static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds);
    Tai64n out{};
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(label >> (56 - 8 * i));
    const auto n = static_cast<std::uint32_t>(nanos < 0 ? 0 : nanos);
    for (int i = 0; i < 4; ++i)
        out[8 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    return out;
}

Result<ParsedInitiation, WgError> parse_handshake_initiation(const Key& own_private, const Key& own_public,
                                                            std::span<const std::uint8_t> packet) {
    // The fixed offsets below rely on this exact length.
    if (packet.size() != kInitiationSize) {
        return err(WgError::IncorrectPacketLength);
    }
    if (read_u32(packet.data()) != kHandshakeInitiation) {
        return err(WgError::WrongPacketType);
    }
    ParsedInitiation parsed;
    parsed.sender = read_u32(packet.data() + kInitSender);
    std::memcpy(parsed.peer_ephemeral.data(), packet.data() + kInitEphemeral, 32);
    Key& c = parsed.chaining;
    Key& h = parsed.hash;
    initial_state(own_public, c, h);
    crypto::kdf(c, parsed.peer_ephemeral, &c, nullptr, nullptr);
    mix_hash(h, parsed.peer_ephemeral);
    Key shared{};
    Key key{};
    if (!crypto::x25519(own_private, parsed.peer_ephemeral, shared)) {
        return err(WgError::WrongKey);
    }
    crypto::kdf(c, shared, &c, &key, nullptr);
    // 48 bytes are the 32-byte static key and its 16-byte tag. The hash so far is the associated
    // data, so a change to the ephemeral key makes the tag fail too.
    const Bytes encrypted_static = packet.subspan(kInitStatic, 48);
    const bool static_ok = crypto::open(key, 0, encrypted_static, h, parsed.peer_static.data());
    if (!static_ok) {
        crypto::wipe(shared);
        crypto::wipe(key);
        return err(WgError::InvalidAeadTag);
    }
    // The ciphertext is mixed in, and only after it was opened: the sender sealed it under the
    // hash as it stood before.
    mix_hash(h, encrypted_static);
    if (!crypto::x25519(own_private, parsed.peer_static, shared)) {
        crypto::wipe(key);
        return err(WgError::WrongKey);
    }
    // This replaces the first key, so each key opens one message and the counter can be 0 both
    // times.
    crypto::kdf(c, shared, &c, &key, nullptr);
    // 12 bytes of label and a 16-byte tag. The label is only decrypted here; comparing it with
    // earlier ones is left to the caller.
    const Bytes encrypted_timestamp = packet.subspan(kInitTimestamp, 28);
    const bool timestamp_ok = crypto::open(key, 0, encrypted_timestamp, h, parsed.timestamp.data());
    crypto::wipe(shared);
    crypto::wipe(key);
    if (!timestamp_ok) {
        return err(WgError::InvalidAeadTag);
    }
    mix_hash(h, encrypted_timestamp);
    return parsed;
}

} // namespace net::tunnel
