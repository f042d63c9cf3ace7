#pragma once
// Wire layout of every link datagram and of the LLTP packet header. All
// numbers that travel on the wire are named here once.
//
// Link datagram (the whole UDP payload, or the whole decrypted tunnel packet):
//
//   offset 0      n - 1 bytes   payload, opaque to the link layer
//   offset n - 1  1 byte        NetworkPacketType
//
// The type byte is the last byte, never the first; the datagram boundary gives
// the length, there is no length field, magic or checksum at this layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace net::link {

enum class NetworkPacketType : std::uint8_t {
    Lltp = 0,
    Audio = 1,
    ComChannel = 2,
    Feedback = 3,
    ZirodavaStats = 4,
    KeepAlive = 5,
    Configurator = 6,
    P2P = 7,
};

// Every NetworkPacketType, in value order: the registry that the receive
// rules and their tests walk (a type added above belongs here too).
constexpr NetworkPacketType kPacketTypes[] = {
    NetworkPacketType::Lltp,         NetworkPacketType::Audio,         NetworkPacketType::ComChannel,
    NetworkPacketType::Feedback,     NetworkPacketType::ZirodavaStats, NetworkPacketType::KeepAlive,
    NetworkPacketType::Configurator, NetworkPacketType::P2P,
};
constexpr int kPacketTypeCount = static_cast<int>(sizeof(kPacketTypes) / sizeof(kPacketTypes[0]));

// Names used in log lines ("Lltp", "Audio", ...); null for values outside the enum.
const char* packet_type_name(std::uint8_t value);
// The type of a raw byte, or nothing ("No matching NetworkPacketType for value").
std::optional<NetworkPacketType> packet_type_from_byte(std::uint8_t value);

// The six types with a receive queue in the network manager and a counter row
// in the link statistics, in row order: Lltp, Audio, ComChannel, Feedback,
// ZirodavaStats, Configurator. KeepAlive and P2P are consumed by the receiver.
constexpr int kQueuedTypeCount = 6;
// Row of a queued type (0..5), or -1 for KeepAlive, P2P and unknown values.
constexpr int queued_type_row(std::uint8_t value) {
    if (value <= 4) {
        return value;
    }
    return value == 6 ? 5 : -1;
}
constexpr NetworkPacketType kQueuedTypes[kQueuedTypeCount] = {
    NetworkPacketType::Lltp,     NetworkPacketType::Audio,         NetworkPacketType::ComChannel,
    NetworkPacketType::Feedback, NetworkPacketType::ZirodavaStats, NetworkPacketType::Configurator,
};

// A datagram needs a payload of at least one byte besides its type byte.
constexpr std::size_t kMinDatagramSize = 2;
// Receive buffer of every link socket: the largest UDP payload. Encrypted or
// large LLTP packets exceed the 2048 bytes older peers assumed.
constexpr std::size_t kMaxDatagramSize = 65535;

// The largest UDP payload over IPv4 (65535 less the IPv4 and UDP headers):
// the largest datagram a link can send to any peer, of either family.
constexpr std::size_t kMaxSendableDatagramSize = 65507;
// The largest LLTP packet (header and data) that one link datagram carries.
constexpr std::size_t kMaxLltpPacketSize = kMaxSendableDatagramSize - 1;

// Receive queue capacities of the network manager (elements).
constexpr std::size_t kLltpQueueCapacity = 256;
constexpr std::size_t kOtherQueueCapacity = 1024;
constexpr std::size_t kRelayQueueCapacity = 1024;

// Keep-alive datagram: one zero payload byte and the KeepAlive type.
constexpr std::uint8_t kKeepAliveDatagram[2] = {0x00, 0x05};
// Default keep-alive period of a connection with a fixed destination (ns).
constexpr std::int64_t kKeepAlivePeriodNs = 333'000'000;

// Number of link indices (0..16) and thus the most links one manager can run.
constexpr int kLinkIndexCount = 17;

// ---- LLTP packet header (big-endian) ----
//
//   0  u8   magic: 'O' (0x4F) short form, 'Z' (0x5A) long form with FEC fields
//   1  u8   link index (0..16)
//   2  u16  frame_no
//   4  u16  buffer_count (1..65535)
//   6  u16  buffer_index (0..buffer_count-1)
//   long form only:
//   8  u32  transfer_length
//  12  u16  symbol_size
//  14  u32  CRC-32 (IEEE 802.3, as zlib) over bytes 0..13
constexpr std::uint8_t kLltpMagicShort = 0x4F;
constexpr std::uint8_t kLltpMagicLong = 0x5A;
constexpr std::size_t kLltpShortHeaderSize = 8;
constexpr std::size_t kLltpLongHeaderSize = 18;
constexpr std::size_t kLltpMaxPacketCount = 65535;

struct LltpPacketHeader {
    std::uint8_t magic = kLltpMagicShort;
    std::uint8_t link_index = 0;
    std::uint16_t frame_no = 0;
    std::uint16_t buffer_count = 0;
    std::uint16_t buffer_index = 0;
    // Long form only.
    std::uint32_t transfer_length = 0;
    std::uint16_t symbol_size = 0;
    std::uint32_t crc = 0;

    bool is_long() const { return magic == kLltpMagicLong; }
    std::size_t size() const { return is_long() ? kLltpLongHeaderSize : kLltpShortHeaderSize; }
};

// Writes the header into out (at least header.size() bytes); the long form's
// CRC is computed here over the 14 bytes before it. Returns the bytes written.
std::size_t write_lltp_header(const LltpPacketHeader& header, std::uint8_t* out);
// Reads the header fields of an LLTP packet without judging them (no CRC or
// range check; that is the depayloader's job). Nothing when too short or the
// magic is neither 'O' nor 'Z'.
std::optional<LltpPacketHeader> read_lltp_header(std::span<const std::uint8_t> packet);
// Whether an LLTP packet (without its type byte) could come from a sender of
// the stream: a known magic, data after the header, a link index below
// kLinkIndexCount, a buffer index below a non-zero count, and for the long
// form a non-zero symbol size and a matching CRC. What decides whom a
// receiver link takes as its peer; the depayloader checks the rest.
bool lltp_header_is_sound(std::span<const std::uint8_t> packet);
// The packets of a frame a receiver needs to rebuild it, as its header
// tells: all of them in the short form; in the long form the source
// symbols of its transfer length (repair packets stand in for lost ones),
// no more than its packet count. At least 1.
std::uint32_t lltp_packets_needed(const LltpPacketHeader& header);

// The frame a stream feedback message (the payload of a Feedback datagram,
// Protocol Buffers wire format, written by net/lltp/feedback_and_stats.h)
// answers: the low 16 bits of its field 4, the LLTP frame number the
// frame's packets carried (0 when the field is not written, its default).
// Nothing when the payload is no well-formed message, as the feedback
// decoder reads it (wire::Reader, protobuf_wire.h): a key of an unknown wire
// type or of field number 0 or beyond 2^29 - 1, a varint beyond 64 bits, a
// field running past the end, a group left open or closed by another end, or
// the frame's number not a varint. Fields of other numbers (groups too) are
// skipped.
std::optional<std::uint16_t> feedback_frame_no(std::span<const std::uint8_t> payload);

// A new buffer holding the bytes followed by the type byte.
std::vector<std::uint8_t> make_datagram(std::span<const std::uint8_t> bytes, NetworkPacketType type);

inline std::uint16_t load_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline void store_be16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

} // namespace net::link
