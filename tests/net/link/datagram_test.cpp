/*
 * Checks the bytes a link puts on the wire: the type byte that ends a datagram, and the LLTP
 * header in its 8-byte and 18-byte forms. Type bytes are looked up as names and as rows for the
 * queued types. Headers are written into a raw buffer and compared with fixed bytes or read back,
 * and the reader must refuse input that is too short or has an unknown magic.
 */
#include "net/link/datagram.h"

#include <zlib.h>

#include <gtest/gtest.h>

namespace net::link {
namespace {

TEST(Datagram, TypeByteIsAppendedLast) {
    const std::uint8_t payload[] = {0x41, 0x42};
    EXPECT_EQ(make_datagram(payload, NetworkPacketType::Feedback),
              (std::vector<std::uint8_t>{0x41, 0x42, 0x03}));
    EXPECT_EQ(make_datagram({}, NetworkPacketType::Feedback), (std::vector<std::uint8_t>{0x03}));
}

TEST(Datagram, TypeNamesAndRows) {
    EXPECT_STREQ(packet_type_name(0), "Lltp");
    EXPECT_STREQ(packet_type_name(6), "Configurator");
    EXPECT_EQ(packet_type_name(8), nullptr);
    EXPECT_FALSE(packet_type_from_byte(8).has_value());
    // Rows number the queued types without gaps: type 5 has none, so type 6 moves up to row 5. The
    // value -1 means no row, also for bytes that are no type at all.
    EXPECT_EQ(queued_type_row(4), 4);
    EXPECT_EQ(queued_type_row(5), -1);
    EXPECT_EQ(queued_type_row(6), 5);
    EXPECT_EQ(queued_type_row(7), -1);
    EXPECT_EQ(queued_type_row(200), -1);
}

// The registry of packet types is the whole of what the link parses as one:
// a type added to the enum and its parser but not to kPacketTypes (which the
// receive rules and their tests walk) fails here.
TEST(Datagram, TheRegistryHoldsEveryTypeTheLinkParses) {
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        // The bound comes first so that kPacketTypes is not indexed past its end. An entry must
        // also sit at the position equal to its own number.
        const bool listed = value < kPacketTypeCount && static_cast<int>(kPacketTypes[value]) == value;
        EXPECT_EQ(packet_type_from_byte(byte).has_value(), listed) << value;
        EXPECT_EQ(packet_type_name(byte) != nullptr, listed) << value;
    }
}

TEST(LltpHeader, ShortFormIsBigEndian) {
    LltpPacketHeader header;
    header.link_index = 3;
    header.frame_no = 0x1234;
    header.buffer_count = 7;
    header.buffer_index = 2;
    std::uint8_t out[18] = {};
    ASSERT_EQ(write_lltp_header(header, out), 8u);
    const std::uint8_t expected[] = {0x4F, 0x03, 0x12, 0x34, 0x00, 0x07, 0x00, 0x02};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), out));
}

TEST(LltpHeader, LongFormCarriesCrcOfFirst14Bytes) {
    LltpPacketHeader header;
    header.magic = kLltpMagicLong;
    header.link_index = 16;
    header.frame_no = 0xFFFE;
    header.buffer_count = 2;
    header.buffer_index = 1;
    header.transfer_length = 0x01020304;
    header.symbol_size = 1000;
    std::uint8_t out[18] = {};
    ASSERT_EQ(write_lltp_header(header, out), 18u);
    // Computed here from the written bytes 0 to 13; the header stores it big-endian in bytes 14 to
    // 17.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), out, 14));
    EXPECT_EQ(load_be32(out + 14), crc);
    EXPECT_EQ(load_be32(out + 8), 0x01020304u);

    const auto read = read_lltp_header(std::span<const std::uint8_t>(out, 18));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->crc, crc);
    EXPECT_EQ(read->symbol_size, 1000);
    EXPECT_EQ(read->frame_no, 0xFFFE);
}

TEST(LltpHeader, ReaderRefusesShortOrUnknownPackets) {
    const std::uint8_t short_packet[] = {0x4F, 0, 0, 0, 0, 1, 0};
    EXPECT_FALSE(read_lltp_header(short_packet).has_value());
    const std::uint8_t bad_magic[] = {0x50, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_FALSE(read_lltp_header(bad_magic).has_value());
    // Ten bytes would be enough for the short form, but the 0x5A magic calls for 18.
    const std::uint8_t cut_long[] = {0x5A, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(read_lltp_header(cut_long).has_value());
}

} // namespace
} // namespace net::link
