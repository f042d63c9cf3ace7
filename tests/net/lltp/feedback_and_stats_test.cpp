#include "net/lltp/feedback_and_stats.h"
#include "net/link/datagram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

std::vector<std::uint8_t> encode_stats(const ZirodavaStatistics& s) {
    std::vector<std::uint8_t> buf(2048);
    const std::int32_t n = encode_zirodava_statistics(&s, buf.data(), 2048);
    EXPECT_GE(n, 0);
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::vector<std::uint8_t> encode_feedback(const FfiZirodavaFeedbackMessage& m,
                                          const std::vector<ZirodavaLinkFeedback>& links) {
    std::vector<std::uint8_t> buf(64 * 1024);
    const std::int32_t n = encode_zirodava_feedback(&m, links.empty() ? nullptr : links.data(),
                                                    static_cast<std::int32_t>(links.size()), buf.data(),
                                                    static_cast<std::int32_t>(buf.size()));
    EXPECT_GE(n, 0);
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

TEST(ZirodavaStatisticsMessage, DefaultsAreNotWrittenAndBoolIsOneByte) {
    ZirodavaStatistics s{};
    EXPECT_TRUE(encode_stats(s).empty());
    s.from_gateway = true;
    EXPECT_EQ(encode_stats(s), (std::vector<std::uint8_t>{0x28, 0x01}));
}

TEST(ZirodavaStatisticsMessage, RoundTripsAndKeepsTheLastOfARepeatedField) {
    ZirodavaStatistics s{1.5f, 20.0f, 33.0f, 123456789ull, true, 0.75f};
    ZirodavaStatistics out{};
    auto bytes = encode_stats(s);
    ASSERT_TRUE(decode_zirodava_statistics(bytes.data(), static_cast<std::int32_t>(bytes.size()), &out));
    EXPECT_EQ(out.kilo_bytes_in_flight, 1.5f);
    EXPECT_EQ(out.emit_time, 123456789ull);
    EXPECT_TRUE(out.from_gateway);
    EXPECT_EQ(out.zirodava_to_gateway_channel_usage, 0.75f);
    const std::uint8_t twice[] = {0x20, 0x05, 0x20, 0x07};
    ASSERT_TRUE(decode_zirodava_statistics(twice, 4, &out));
    EXPECT_EQ(out.emit_time, 7u);
}

TEST(ZirodavaFeedbackMessage, NegativeInt32TakesTenBytesAndNegativeZeroIsSkippedButNaNIsWritten) {
    FfiZirodavaFeedbackMessage m{};
    m.lost_packets = -1;
    m.target_usage = -0.0f;
    auto bytes = encode_feedback(m, {});
    EXPECT_EQ(bytes,
              (std::vector<std::uint8_t>{0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
    FfiZirodavaFeedbackMessage out{};
    std::int32_t count = 0;
    ASSERT_TRUE(decode_zirodava_feedback(bytes.data(), static_cast<std::int32_t>(bytes.size()), &out, nullptr,
                                         &count));
    EXPECT_EQ(out.lost_packets, -1);
    m = {};
    m.target_usage = std::numeric_limits<float>::quiet_NaN();
    bytes = encode_feedback(m, {});
    ASSERT_EQ(bytes.size(), 5u);
    EXPECT_EQ(bytes[0], 0x0D);
    std::uint32_t bits;
    std::memcpy(&bits, &m.target_usage, 4);
    EXPECT_EQ(bytes[1] | (bytes[2] << 8) | (bytes[3] << 16) | (std::uint32_t(bytes[4]) << 24), bits);
}

// The player's request for a start point travels as field 15 (uint32, 1 +
// the frame number; not written while none is wanted), after the link
// entries; a value that names no 16-bit frame reads as none.
TEST(ZirodavaFeedbackMessage, StartPointWantedTravelsAsFieldFifteen) {
    FfiZirodavaFeedbackMessage m{};
    m.frame_no = 5;
    EXPECT_EQ(encode_feedback(m, {}), (std::vector<std::uint8_t>{0x20, 0x05}));
    m.start_point_wanted = 0x10000; // frame 65535
    const auto bytes = encode_feedback(m, {{0.5f, 1.0f, 0.0f, 0u, 1}});
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()),
              (std::vector<std::uint8_t>{0x78, 0x80, 0x80, 0x04}));
    FfiZirodavaFeedbackMessage out{};
    std::int32_t count = 0;
    ASSERT_TRUE(decode_zirodava_feedback(bytes.data(), static_cast<std::int32_t>(bytes.size()), &out, nullptr,
                                         &count));
    EXPECT_EQ(out.start_point_wanted, 0x10000u);
    const std::uint8_t beyond[] = {0x78, 0x81, 0x80, 0x04};
    ASSERT_TRUE(decode_zirodava_feedback(beyond, 4, &out, nullptr, &count));
    EXPECT_EQ(out.start_point_wanted, 0u);
}

// The stream's packets that reached the player travel as field 14 (uint64,
// not written while not counted), after the link entries; a message
// without it (a player that does not count) reads as not counted.
TEST(ZirodavaFeedbackMessage, ArrivedPacketsTravelAsFieldFourteen) {
    FfiZirodavaFeedbackMessage m{};
    m.frame_no = 5;
    m.packets_arrived = 300;
    const auto bytes = encode_feedback(m, {{0.5f, 1.0f, 0.0f, 0u, 1}});
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 3, bytes.end()), (std::vector<std::uint8_t>{0x70, 0xAC, 0x02}));
    FfiZirodavaFeedbackMessage out{};
    std::int32_t count = 0;
    ASSERT_TRUE(decode_zirodava_feedback(bytes.data(), static_cast<std::int32_t>(bytes.size()), &out, nullptr,
                                         &count));
    EXPECT_EQ(out.packets_arrived, 300u);
    EXPECT_EQ(out.frame_no, 5);
    m.packets_arrived = 0;
    const auto without = encode_feedback(m, {});
    EXPECT_EQ(without, (std::vector<std::uint8_t>{0x20, 0x05}));
    out.packets_arrived = 7;
    ASSERT_TRUE(decode_zirodava_feedback(without.data(), static_cast<std::int32_t>(without.size()), &out, nullptr,
                                         &count));
    EXPECT_EQ(out.packets_arrived, 0u);
}

// A link's counted packets and the frame they run through travel as its
// entry's fields 6 and 7; an entry without them (a player that does not
// count) reads as not counted, and a frame beyond 1 + 65535 as none.
TEST(ZirodavaFeedbackMessage, LinkCountsTravelAsFieldsSixAndSeven) {
    FfiZirodavaFeedbackMessage m{};
    ZirodavaLinkFeedback link{0.5f, 1.0f, 0.0f, 0u, 1};
    link.received_packets = 300;
    link.counted_through = 0x10000;
    const auto bytes = encode_feedback(m, {link});
    const std::vector<std::uint8_t> entry{0x0D, 0x00, 0x00, 0x00, 0x3F, 0x15, 0x00, 0x00, 0x80, 0x3F, 0x28, 0x01,
                                          0x30, 0xAC, 0x02, 0x38, 0x80, 0x80, 0x04};
    std::vector<std::uint8_t> expected{0x3A, static_cast<std::uint8_t>(entry.size())};
    expected.insert(expected.end(), entry.begin(), entry.end());
    EXPECT_EQ(bytes, expected);
    const auto decode = [](const std::vector<std::uint8_t>& b) {
        FfiZirodavaFeedbackMessage out{};
        ZirodavaLinkFeedback got{};
        std::int32_t count = 1;
        EXPECT_TRUE(decode_zirodava_feedback(b.data(), static_cast<std::int32_t>(b.size()), &out, &got, &count));
        EXPECT_EQ(count, 1);
        return got;
    };
    ZirodavaLinkFeedback got = decode(bytes);
    EXPECT_EQ(got.received_packets, 300u);
    EXPECT_EQ(got.counted_through, 0x10000u);
    EXPECT_EQ(got.index, 1);
    std::vector<std::uint8_t> beyond = bytes;
    beyond[beyond.size() - 3] = 0x81; // 1 + 65536
    EXPECT_EQ(decode(beyond).counted_through, 0u);
    got = decode(encode_feedback(m, {{0.5f, 1.0f, 0.0f, 0u, 1}}));
    EXPECT_EQ(got.received_packets, 0u);
    EXPECT_EQ(got.counted_through, 0u);
}

TEST(ZirodavaFeedbackMessage, LinkEntriesBeyondTheRoomAreDropped) {
    FfiZirodavaFeedbackMessage m{};
    m.frame_no = 42;
    std::vector<ZirodavaLinkFeedback> links(300);
    for (int i = 0; i < 300; ++i) {
        links[i] = {0.5f, 10.0f + i, 1.0f, 1000u + i, i};
    }
    auto bytes = encode_feedback(m, links);
    std::vector<ZirodavaLinkFeedback> got(256);
    std::int32_t count = 256;
    FfiZirodavaFeedbackMessage out{};
    ASSERT_TRUE(decode_zirodava_feedback(bytes.data(), static_cast<std::int32_t>(bytes.size()), &out,
                                         got.data(), &count));
    EXPECT_EQ(count, 256);
    EXPECT_EQ(out.frame_no, 42);
    EXPECT_EQ(got[255].index, 255);
    EXPECT_EQ(got[255].age_ns, 1255u);
    count = 0;
    ASSERT_TRUE(decode_zirodava_feedback(bytes.data(), static_cast<std::int32_t>(bytes.size()), &out,
                                         got.data(), &count));
    EXPECT_EQ(count, 0);
}

TEST(ZirodavaFeedbackMessage, MalformedInputFailsAndLeavesTheOutputUntouched) {
    const std::vector<std::vector<std::uint8_t>> bad = {
        {0x3A, 0x10, 0x0D},       // entry length past the end
        {0x0D, 0x00, 0x00},       // truncated float
        {0x18, 0xFF},             // truncated varint
        {0x00, 0x01},             // field number 0
        {0x0F},                   // wire type 7
        {0x10, 0x01},             // field 2 as varint
        {0x3A, 0x02, 0x0D, 0x00}, // entry with a truncated float
        // A varint of ten bytes beyond 64 bits (protoc drops the bits beyond).
        {0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
    };
    for (const auto& b : bad) {
        FfiZirodavaFeedbackMessage out{};
        out.frame_no = 77;
        ZirodavaLinkFeedback link{};
        link.index = 99;
        std::int32_t count = 1;
        EXPECT_FALSE(
            decode_zirodava_feedback(b.data(), static_cast<std::int32_t>(b.size()), &out, &link, &count));
        EXPECT_EQ(out.frame_no, 77);
        EXPECT_EQ(link.index, 99);
        EXPECT_EQ(count, 1);
    }
    // An empty buffer is an all-default message.
    FfiZirodavaFeedbackMessage out{};
    out.frame_no = 5;
    std::int32_t count = 3;
    EXPECT_TRUE(decode_zirodava_feedback(nullptr, 0, &out, nullptr, &count));
    EXPECT_EQ(out.frame_no, 0);
    EXPECT_EQ(count, 0);
    // Unknown fields are skipped.
    const std::uint8_t unknown[] = {0x48, 0x01, 0x20, 0x03};
    EXPECT_TRUE(decode_zirodava_feedback(unknown, 4, &out, nullptr, &count));
    EXPECT_EQ(out.frame_no, 3);
}

// The link reads which frame a feedback answers from the bytes the player
// writes (whatever else the message holds), as the LLTP frame number its
// packets carried: the low 16 bits. What the decoder refuses for its
// structure names no frame.
TEST(ZirodavaFeedbackMessage, TheLinkReadsTheFrameItAnswers) {
    const std::vector<ZirodavaLinkFeedback> links = {{0.5f, 12.0f, 3.0f, 1000, 0}, {0.25f, 2.0f, -1.0f, 7, 1}};
    const std::int32_t frames[] = {0, 1, 7, 300, 65535, 65541, -1, std::numeric_limits<std::int32_t>::min()};
    for (std::int32_t frame : frames) {
        for (bool full : {false, true}) {
            SCOPED_TRACE("frame " + std::to_string(frame) + (full ? ", every field" : ", the frame alone"));
            FfiZirodavaFeedbackMessage m{};
            m.frame_no = frame;
            m.remote_frame_emit_time = 5;
            if (full) {
                m = {0.8f, 0.6f, 3, frame, 123456789ull, 4000000ull, 17};
            }
            const std::vector<std::uint8_t> bytes = encode_feedback(m, full ? links : std::vector<ZirodavaLinkFeedback>{});
            EXPECT_EQ(net::link::feedback_frame_no(bytes), static_cast<std::uint16_t>(frame));
        }
    }
    const std::vector<std::vector<std::uint8_t>> bad = {
        {0x3A, 0x10, 0x0D},       // entry length past the end
        {0x0D, 0x00, 0x00},       // truncated float
        {0x18, 0xFF},             // truncated varint
        {0x00, 0x01},             // field number 0
        {0x0F},                   // wire type 7
        {0x21, 0, 0, 0, 0, 0, 0, 0, 0}, // the frame's number as a 64-bit field
        {0x20},                   // the frame's number missing
        {0x4B, 0x20, 0x05},       // a group never closed
        {0x4C, 0x20, 0x05},       // a group's end without its start
        // Varints of ten bytes beyond 64 bits: the frame's number, another field's.
        {0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
        {0x48, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F, 0x20, 0x05},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(net::link::feedback_frame_no(b).has_value()) << b.size() << " bytes";
        FfiZirodavaFeedbackMessage out{};
        std::int32_t count = 0;
        EXPECT_FALSE(decode_zirodava_feedback(b.data(), static_cast<std::int32_t>(b.size()), &out, nullptr, &count))
            << b.size() << " bytes: the decoder refuses it too";
    }
    // A message with a group of a field the link does not know names its frame.
    const std::vector<std::uint8_t> grouped = {0x4B, 0x08, 0x01, 0x4C, 0x20, 0x09};
    EXPECT_EQ(net::link::feedback_frame_no(grouped), std::optional<std::uint16_t>(9));
}

TEST(ZirodavaFeedbackMessageDeathTest, BufferSmallerThanTheMessageStops) {
    ZirodavaStatistics s{};
    s.emit_time = 5;
    std::uint8_t buf[1];
    EXPECT_DEATH(encode_zirodava_statistics(&s, buf, 1), "");
    std::uint8_t in[1] = {0};
    ZirodavaStatistics out{};
    EXPECT_DEATH(decode_zirodava_statistics(in, -1, &out), "");
}

} // namespace
