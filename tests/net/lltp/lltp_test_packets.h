#pragma once
// Builders of LLTP datagrams for the tests.

#include "net/lltp/lltp_packet.h"

#include <vector>

namespace net::lltp::test {

inline void put16(std::vector<u8>& v, std::size_t at, u32 x) {
    v[at] = static_cast<u8>(x >> 8);
    v[at + 1] = static_cast<u8>(x);
}
inline void put32(std::vector<u8>& v, std::size_t at, u32 x) {
    put16(v, at, x >> 16);
    put16(v, at + 2, x & 0xFFFF);
}

inline std::vector<u8> plain_packet(u32 frame_no, u32 count, u32 index, const std::vector<u8>& payload,
                                    u8 link_index = 0) {
    std::vector<u8> v(kPlainHeaderLen);
    v[0] = kMagicPlain;
    v[1] = link_index;
    put16(v, 2, frame_no);
    put16(v, 4, count);
    put16(v, 6, index);
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
}

inline std::vector<u8> fec_packet(u32 frame_no, u32 count, u32 index, u32 transfer_length, u32 symbol_size,
                                  const u8* payload, std::size_t payload_len, u8 link_index = 0,
                                  bool good_crc = true) {
    std::vector<u8> v(kFecHeaderLen);
    v[0] = kMagicFec;
    v[1] = link_index;
    put16(v, 2, frame_no);
    put16(v, 4, count);
    put16(v, 6, index);
    put32(v, 8, transfer_length);
    put16(v, 12, symbol_size);
    put32(v, 14, header_crc(v.data()) ^ (good_crc ? 0u : 1u));
    v.insert(v.end(), payload, payload + payload_len);
    return v;
}

// The bytes of a frame that may carry a picture: coded video in the byte
// stream format (a start code and a slice's NAL header), the payload a
// stream's frames carry, beside junk that carries none.
inline std::vector<u8> coded_bytes(u8 fill) {
    return {0, 0, 0, 1, 0x65, fill};
}

inline link::ReceivedPacket received(std::vector<u8> data, u16 port = 5000) {
    link::ReceivedPacket p;
    p.source = SocketAddress(*IpAddress::parse_v4("127.0.0.1"), port);
    p.data = std::move(data);
    return p;
}

} // namespace net::lltp::test
