/*
 * Builds LLTP packets byte by byte, runs them through the parser and checks either the kind of
 * error or the decoded fields. The reject test also pins the order of the checks, since several of
 * its packets break more than one rule and just the first may be reported. The accept test takes
 * packets at the limits, so the two together fix where each boundary lies.
 */
#include "lltp_test_packets.h"
#include "net/lltp/lltp_packet.h"

#include <gtest/gtest.h>

namespace net::lltp {
namespace {

using namespace test;

// Gives the parser's error, or nullopt when the packet was accepted.
std::optional<LltpParseError> error_of(std::vector<u8> bytes) {
    ParseResult r = parse_packet(received(std::move(bytes)));
    if (auto* e = std::get_if<LltpParseError>(&r)) {
        return *e;
    }
    return std::nullopt;
}

// The default payload of 5 bytes behind the 18-byte header gives 23 bytes, the shortest FEC packet
// taken: 22 is rejected below.
std::vector<u8> fec_with(u32 transfer, u32 symbol, std::size_t payload = 5, u32 count = 1, u32 index = 0) {
    std::vector<u8> body(payload, 0xAB);
    return fec_packet(1, count, index, transfer, symbol, body.data(), body.size());
}

struct RejectCase {
    const char* name;
    std::vector<u8> bytes;
    LltpParseErrorKind kind;
};

TEST(LltpPacketParser, RejectsWithTheFirstFailingCheck) {
    std::vector<u8> bad_crc = fec_with(100, 8);
    // Spoils the packet after it was built, so its checksum no longer matches.
    bad_crc[15] ^= 0xFF;
    std::vector<u8> bad_crc_count0 = fec_packet(1, 0, 0, 100, 8, bad_crc.data(), 5, 0, false);
    // Longer than any link datagram holds (its type byte removed).
    std::vector<u8> long_g(65535, 0x47);
    // A valid magic, so that the magic cannot be what rejects it.
    long_g[0] = kMagicPlain;
    // The FEC cases sit just past their limits: 56408 is a multiple of 8 but above 56400, and
    // 56404 symbols are one more than the accept test takes. Rounding 0xFFFFFFFF up to 8-byte
    // symbols in 32 bits would wrap to 0 symbols, which must not pass as a small frame.
    const RejectCase cases[] = {
        {"four bytes", std::vector<u8>(4, kMagicPlain), LltpParseErrorKind::PacketLen},
        {"65535 bytes", long_g, LltpParseErrorKind::PacketLen},
        {"3 bytes of G: length first", {0x47, 0, 0}, LltpParseErrorKind::PacketLen},
        {"plain header only", plain_packet(1, 1, 0, {}), LltpParseErrorKind::PacketLen},
        {"fec 22 bytes", fec_with(100, 8, 4), LltpParseErrorKind::PacketLen},
        {"magic G", std::vector<u8>(10, 0x47), LltpParseErrorKind::Magic},
        {"crc before count", bad_crc_count0, LltpParseErrorKind::Crc},
        {"crc", bad_crc, LltpParseErrorKind::Crc},
        {"count 0", plain_packet(1, 0, 0, {1}), LltpParseErrorKind::BufferIndexOrCount},
        {"count 10001", plain_packet(1, 10001, 0, {1}), LltpParseErrorKind::BufferIndexOrCount},
        {"index == count", plain_packet(1, 5, 5, {1}), LltpParseErrorKind::BufferIndexOrCount},
        {"symbol not multiple of 8", fec_with(1404 * 3, 1404), LltpParseErrorKind::FecParams},
        {"symbol too large", fec_with(56408, 56408), LltpParseErrorKind::FecParams},
        {"too many source symbols", fec_with(56404 * 8, 8), LltpParseErrorKind::FecParams},
        {"symbol size 0", fec_with(100, 0), LltpParseErrorKind::FecParams},
        {"symbol and length 0", fec_with(0, 0), LltpParseErrorKind::FecParams},
        {"4 GB frame of 8-byte symbols", fec_with(0xFFFFFFFF, 8), LltpParseErrorKind::FecParams},
    };
    for (const RejectCase& c : cases) {
        auto e = error_of(c.bytes);
        // Stops here if the packet was accepted, as the next line dereferences the error.
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->kind, c.kind) << c.name;
    }
    EXPECT_EQ(error_of(std::vector<u8>(4, 0))->len, 4u);
    EXPECT_EQ(error_of(std::vector<u8>(10, 0x47))->magic, 71u);
    auto idx = error_of(plain_packet(1, 5, 5, {1}));
    EXPECT_EQ(idx->index, 5u);
    EXPECT_EQ(idx->count, 5u);
    EXPECT_EQ(to_string(*idx), "BufferIndexOrCount { index: 5, count: 5 }");
}

TEST(LltpPacketParser, AcceptsBoundaryPacketsAndReadsFieldsBigEndian) {
    // Any packet a link datagram carries: far beyond the 2048 bytes of old.
    for (const std::size_t payload : {std::size_t{2041}, std::size_t{65000 - 8}, kMaxPacketLen - 8}) {
        // With the 8-byte header, 2041 makes 2049 bytes, and the last size exactly kMaxPacketLen.
        ParseResult r = parse_packet(received(plain_packet(1, 1, 0, std::vector<u8>(payload, 0x11))));
        ASSERT_TRUE(std::holds_alternative<LltpPacket>(r)) << payload;
        EXPECT_EQ(std::get<LltpPacket>(r).payload().size(), payload);
    }
    {
        // 258 is 0x0102 and would read as 513 with its bytes swapped; 9999 is the last index of
        // the largest count.
        ParseResult r = parse_packet(received(plain_packet(258, 10000, 9999, {0x77}, 3)));
        ASSERT_TRUE(std::holds_alternative<LltpPacket>(r));
        const LltpPacket& p = std::get<LltpPacket>(r);
        EXPECT_EQ(p.frame_no, 258u);
        EXPECT_EQ(p.buffer_count, 10000u);
        EXPECT_EQ(p.buffer_index, 9999u);
        EXPECT_EQ(p.link_index, 3u);
        ASSERT_EQ(p.payload().size(), 1u);
        EXPECT_EQ(p.payload()[0], 0x77);
        EXPECT_FALSE(p.fec);
    }
    {
        // The most source symbols accepted, 56403, with a payload shorter than its symbol.
        ParseResult r = parse_packet(received(fec_with(56403 * 8, 8)));
        ASSERT_TRUE(std::holds_alternative<LltpPacket>(r));
        const LltpPacket& p = std::get<LltpPacket>(r);
        ASSERT_TRUE(p.fec);
        EXPECT_EQ(p.fec->transfer_length, 56403u * 8);
        EXPECT_EQ(p.fec->symbol_size, 8);
        EXPECT_EQ(p.payload().size(), 5u);
    }
}

} // namespace
} // namespace net::lltp
