#pragma once
// Wire constants of the WireGuard messages carried by encrypted links.
// Every message starts with a 4-byte little-endian type (1..4, upper three
// bytes zero); indices and counters are little-endian.

#include <cstddef>
#include <cstdint>

namespace net::tunnel::wire {

constexpr std::uint32_t kHandshakeInitiation = 1;
constexpr std::uint32_t kHandshakeResponse = 2;
constexpr std::uint32_t kCookieReply = 3;
constexpr std::uint32_t kTransportData = 4;

// Handshake initiation: type, sender, ephemeral, encrypted static, encrypted timestamp, mac1, mac2.
constexpr std::size_t kInitiationSize = 148;
constexpr std::size_t kInitSender = 4;
constexpr std::size_t kInitEphemeral = 8;
constexpr std::size_t kInitStatic = 40;       // 32 + tag
constexpr std::size_t kInitTimestamp = 88;    // 12 + tag
constexpr std::size_t kInitMac1 = 116;
constexpr std::size_t kInitMac2 = 132;

// Handshake response: type, sender, receiver, ephemeral, encrypted empty, mac1, mac2.
constexpr std::size_t kResponseSize = 92;
constexpr std::size_t kRespSender = 4;
constexpr std::size_t kRespReceiver = 8;
constexpr std::size_t kRespEphemeral = 12;
constexpr std::size_t kRespEmpty = 44;
constexpr std::size_t kRespMac1 = 60;
constexpr std::size_t kRespMac2 = 76;

// Cookie reply: type, receiver, 24-byte nonce, encrypted 16-byte cookie.
constexpr std::size_t kCookieReplySize = 64;
constexpr std::size_t kCookieReceiver = 4;
constexpr std::size_t kCookieNonce = 8;
constexpr std::size_t kCookieEncrypted = 32;

// Transport data: type, receiver, counter, encrypted packet (padded to 16).
constexpr std::size_t kDataHeaderSize = 16;
constexpr std::size_t kDataMinSize = 32; // header and tag: a keepalive
constexpr std::size_t kDataReceiver = 4;
constexpr std::size_t kDataCounter = 8;
constexpr std::size_t kPaddingMultiple = 16;

constexpr char kConstruction[] = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr char kIdentifier[] = "WireGuard v1 zx2c4 Jason@zx2c4.com";
constexpr char kLabelMac1[] = "mac1----";
constexpr char kLabelCookie[] = "cookie--";

// Protocol timers and limits (seconds and message counts).
constexpr std::uint64_t kRekeyAfterMessages = 1ull << 60;
constexpr std::uint64_t kRejectAfterMessages = ~0ull - (1ull << 13);
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kRekeyAfterTime = 120 * kSecond;
constexpr std::int64_t kRejectAfterTime = 180 * kSecond;
constexpr std::int64_t kRekeyAttemptTime = 90 * kSecond;
constexpr std::int64_t kRekeyTimeout = 5 * kSecond;
constexpr std::int64_t kKeepaliveTimeout = 10 * kSecond;
constexpr std::int64_t kCookieSecretLifetime = 120 * kSecond;
constexpr std::int64_t kCookieLifetime = 120 * kSecond - 5 * kSecond;
// No handshake for this long: the peer has expired.
constexpr std::int64_t kExpireAfterTime = 3 * kRejectAfterTime;

constexpr std::size_t kReplayWindowBits = 2048;
constexpr std::size_t kMaxQueuedPackets = 256;

inline std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void write_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t read_u64(const std::uint8_t* p) {
    return std::uint64_t(read_u32(p)) | std::uint64_t(read_u32(p + 4)) << 32;
}
inline void write_u64(std::uint8_t* p, std::uint64_t v) {
    write_u32(p, static_cast<std::uint32_t>(v));
    write_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

} // namespace net::tunnel::wire
