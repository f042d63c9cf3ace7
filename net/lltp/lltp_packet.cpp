/*
 * Turns one received datagram into an LltpPacket, or into an error that names the first check that
 * failed. Length is tested first because the later checks read fixed offsets; magic byte, FEC
 * header checksum, buffer index and FEC parameters follow. The received storage is moved into the
 * result, which notes the offset where the payload starts.
 */
#include "net/lltp/lltp_packet.h"

#include "utils/crc32.h"

#include <cmath>

namespace net::lltp {
namespace {

u16 be16(const u8* p) {
    return static_cast<u16>((p[0] << 8) | p[1]);
}
u32 be32(const u8* p) {
    // The shifted bytes are widened to u32 first, since a byte of 0x80 or more shifted left by 24
    // would not fit a signed int.
    return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3];
}

// ceil(transfer / symbol) in f32, converted to u16 with saturation (NaN -> 0).
u32 source_symbol_estimate(u32 transfer_length, u16 symbol_size) {
    // 10000 bytes in symbols of 1200 give 8.33, so 9. A zero symbol size gives infinity, hence
    // 65535, or NaN when the length is zero too, hence 0.
    const float q = std::ceil(static_cast<float>(transfer_length) / static_cast<float>(symbol_size));
    if (std::isnan(q) || q <= 0.0f) {
        return 0;
    }
    if (q >= 65535.0f) {
        return 65535;
    }
    return static_cast<u32>(q);
}

} // namespace

u32 header_crc(const u8* header14) {
    return Kavo::crc32_update(0, header14, 14);
}

std::string to_string(const LltpParseError& e) {
    switch (e.kind) {
    case LltpParseErrorKind::PacketLen:
        return "PacketLen { len: " + std::to_string(e.len) + " }";
    case LltpParseErrorKind::Magic:
        return "Magic { magic: " + std::to_string(e.magic) + " }";
    case LltpParseErrorKind::Crc:
        return "Crc";
    case LltpParseErrorKind::BufferIndexOrCount:
        return "BufferIndexOrCount { index: " + std::to_string(e.index) +
               ", count: " + std::to_string(e.count) + " }";
    case LltpParseErrorKind::FecParams:
        return "FecParams";
    }
    return "Unknown";
}

ParseResult parse_packet(link::ReceivedPacket packet) {
    const link::ReceivedBytes& d = packet.data;
    const std::size_t len = d.size();
    if (len < kMinPacketLen || len > kMaxPacketLen) {
        return LltpParseError{LltpParseErrorKind::PacketLen, len};
    }
    std::size_t header_len = 0;
    const u8 magic = d[0];
    if (magic == kMagicPlain) {
        if (len < kMinPlainPacketLen) {
            return LltpParseError{LltpParseErrorKind::PacketLen, len};
        }
        header_len = kPlainHeaderLen;
    } else if (magic == kMagicFec) {
        if (len < kMinFecPacketLen) {
            return LltpParseError{LltpParseErrorKind::PacketLen, len};
        }
        // The stored checksum directly follows the 14 header bytes it covers; the payload is not
        // part of it.
        if (header_crc(d.data()) != be32(d.data() + 14)) {
            return LltpParseError{LltpParseErrorKind::Crc};
        }
        header_len = kFecHeaderLen;
    } else {
        LltpParseError e{LltpParseErrorKind::Magic};
        e.magic = magic;
        return e;
    }
    const u32 count = be16(d.data() + 4);
    const u32 index = be16(d.data() + 6);
    // The index test also turns away a count of 0; with a count of 4, indexes 0 to 3 pass.
    if (count > kMaxBufferCount || index >= count) {
        LltpParseError e{LltpParseErrorKind::BufferIndexOrCount};
        e.index = index;
        e.count = count;
        return e;
    }
    LltpPacket out;
    if (magic == kMagicFec) {
        FecHeader fec;
        fec.transfer_length = be32(d.data() + 8);
        fec.symbol_size = be16(d.data() + 12);
        const u32 n = source_symbol_estimate(fec.transfer_length, fec.symbol_size);
        // A zero symbol size can configure no decoder, whatever the length.
        if (fec.symbol_size > kMaxSymbolSize || fec.symbol_size % 8 != 0 || n > kMaxSourceSymbols ||
            fec.symbol_size == 0) {
            // The explicit zero test decides when length and symbol size are both 0: the estimate
            // is then 0 and 0 % 8 is 0, so the other tests would let the packet pass.
            return LltpParseError{LltpParseErrorKind::FecParams};
        }
        out.fec = fec;
    }
    out.link_index = d[1];
    out.frame_no = be16(d.data() + 2);
    out.buffer_count = count;
    out.buffer_index = index;
    out.payload_offset = header_len;
    out.source = packet.source;
    out.marker = packet.marker;
    // Moved only after the header fields are read, because d refers to packet.data.
    out.storage = std::move(packet.data);
    return out;
}

} // namespace net::lltp
