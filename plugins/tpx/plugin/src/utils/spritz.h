#pragma once
// The acknowledgement MAC: the Spritz sponge (N = 256) in its MAC mode with a
// 4-byte output, read little-endian. Keys are 4 bytes: the fixed key both
// roles share (plug-in parameter "tpx_ack_mac_key", 8 hex digits) and the
// vehicle's per-connection key.
//
//   ack_time_mac          = ack_mac(ack_time as u64 LE, per-connection key)
//   ack_time_returned_mac = ack_mac(ack_time u64 LE ++ ack_time_mac u32 LE, fixed key)

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tpx {

// The fixed key used when the parameter is absent.
inline constexpr std::array<std::uint8_t, 4> DEFAULT_ACK_MAC_KEY = {0x5A, 0x1C, 0xE7, 0x93};

std::uint32_t ack_mac(std::span<const std::uint8_t> message, std::span<const std::uint8_t> key);

// The Spritz hash of `message` with an output of `length` bytes (the
// primitive's published test vectors check it).
std::string spritz_hash(std::span<const std::uint8_t> message, std::size_t length);

// A 4-byte key from exactly 8 hex digits (either case); none otherwise.
std::optional<std::array<std::uint8_t, 4>> parse_ack_mac_key(const std::string& text);

// The bytes the callers pass.
std::array<std::uint8_t, 4> key_bytes(std::uint32_t key); // most significant first
std::array<std::uint8_t, 8> u64_le(std::uint64_t v);
std::array<std::uint8_t, 12> ack_with_mac(std::uint64_t ack_time, std::uint32_t mac);

} // namespace tpx
