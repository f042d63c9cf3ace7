#pragma once
// LLTP packet parser: judges one received LLTP datagram (the link layer has
// already removed the trailing packet-type byte) and gives its fields and a
// view of its payload, or the reason it was rejected.
//
// Header, big-endian (written by net::link::write_lltp_header):
//   0  u8   magic 'O' (0x4F, 8-byte header) or 'Z' (0x5A, 18-byte header, FEC)
//   1  u8   link index
//   2  u16  frame number
//   4  u16  buffer count   (1..10000)
//   6  u16  buffer index   (< count)
//   'Z' only:
//   8  u32  transfer length (bytes of the frame before encoding)
//   12 u16  symbol size     (multiple of 8, <= 56403)
//   14 u32  CRC-32 (ISO-HDLC) of bytes 0..13

#include "net/link/datagram.h"
#include "net/link/receive_channels.h"
#include "net/link/socket_address.h"
#include "utils/types.h"

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace net::lltp {

inline constexpr std::size_t kMinPacketLen = 5;
// Every LLTP packet a link datagram can hold (its type byte removed).
inline constexpr std::size_t kMaxPacketLen = link::kMaxDatagramSize - 1;
inline constexpr std::size_t kPlainHeaderLen = 8;
inline constexpr std::size_t kFecHeaderLen = 18;
inline constexpr std::size_t kMinPlainPacketLen = 9;
inline constexpr std::size_t kMinFecPacketLen = 23;
inline constexpr u32 kMaxBufferCount = 10000;
inline constexpr u32 kMaxSymbolSize = 56403;
inline constexpr u32 kMaxSourceSymbols = 56403;
inline constexpr u8 kMagicPlain = 0x4F;
inline constexpr u8 kMagicFec = 0x5A;

struct FecHeader {
    u32 transfer_length = 0;
    u16 symbol_size = 0;
};

struct LltpPacket {
    link::ReceivedBytes storage; // the received datagram (held, not copied); `payload()` views into it
    std::size_t payload_offset = 0;
    SocketAddress source;
    u32 link_index = 0;
    u32 frame_no = 0;
    u32 buffer_count = 0;
    u32 buffer_index = 0;
    std::optional<FecHeader> fec;
    u8 marker = 0;

    std::span<const u8> payload() const {
        return {storage.data() + payload_offset, storage.size() - payload_offset};
    }
};

enum class LltpParseErrorKind : u8 { PacketLen, Magic, Crc, BufferIndexOrCount, FecParams };
inline constexpr int kParseErrorKindCount = 5;

struct LltpParseError {
    LltpParseErrorKind kind;
    u64 len = 0;   // PacketLen
    u32 magic = 0; // Magic
    u32 index = 0; // BufferIndexOrCount
    u32 count = 0; // BufferIndexOrCount
};

// Debug form: the kind followed by its fields, e.g. "PacketLen { len: 4 }".
std::string to_string(const LltpParseError& error);

using ParseResult = std::variant<LltpPacket, LltpParseError>;

// Takes the datagram over (no copy); the payload of the result views into it.
ParseResult parse_packet(link::ReceivedPacket packet);

// The CRC-32 the 'Z' header carries (over its first 14 bytes).
u32 header_crc(const u8* header14);

} // namespace net::lltp
