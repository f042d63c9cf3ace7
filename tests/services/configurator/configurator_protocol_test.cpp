// Configurator messages: golden encodings, decode errors, the link sequence rule.
#include <gtest/gtest.h>

#include <vector>

#include "services/configurator/configurator_protocol.h"

using namespace Kavo;
using namespace Kavo::configurator;

namespace {

std::vector<u8> bytes(std::initializer_list<int> values) {
    std::vector<u8> out;
    for (int v : values) {
        out.push_back(static_cast<u8>(v));
    }
    return out;
}

template <typename M> std::vector<u8> encoded(const M& message) {
    std::vector<u8> out;
    encode(message, &out);
    return out;
}

// EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. After a
// failed decode the caller still gets a message, and its comparison runs on that.
template <typename M> M decoded(const std::vector<u8>& data) {
    M message;
    std::string error;
    EXPECT_TRUE(decode(data, &message, &error)) << error;
    return message;
}

} // namespace

TEST(ConfiguratorProtocol, WorkedEncodings) {
    // Disconnect is variant 1: its index alone (index 0 is Configure).
    EXPECT_EQ(encoded(PlayerToZirodavaMessage{Disconnect{}}), bytes({1, 0, 0, 0}));
    // All numbers are little-endian: a four-byte index 0, then 1920 = 0x0780 as 80 07 00 00, 1080
    // = 0x0438 as 38 04 00 00, and 10.0f = 0x41200000 as 00 00 20 41.
    EXPECT_EQ(encoded(PlayerToZirodavaMessage{Configure{1920, 1080, 10.0f}}),
              bytes({0, 0, 0, 0, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0, 0, 0x20, 0x41}));
    // The link form puts a two-byte sequence number before the index: 2 + 4 for the header, 4 + 4
    // for x and y, and one byte per button make 17 bytes.
    EXPECT_EQ(encoded(PlayerToZirodavaUdpMessage{5, Mouse{100, 200, true, false, false}}),
              bytes({0x05, 0, 0x02, 0, 0, 0, 0x64, 0, 0, 0, 0xc8, 0, 0, 0, 0x01, 0, 0}));
    // The server's link message carries no sequence number: a four-byte index, an eight-byte
    // length of 3, then the text without a terminator.
    EXPECT_EQ(encoded(ZirodavaToPlayerUdpMessage{"abc"}), bytes({0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62, 0x63}));
    // Empty event list: the index and a zero count.
    EXPECT_EQ(encoded(PlayerToZirodavaMessage{Events{}}), bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Mouse with every button up ends in three zero bytes.
    const auto up = encoded(PlayerToZirodavaMessage{Mouse{1, 2, false, false, false}});
    ASSERT_EQ(up.size(), 15u);
    EXPECT_EQ(std::vector<u8>(up.end() - 3, up.end()), bytes({0, 0, 0}));
    // A multi-byte character counts its bytes.
    const auto text = encoded(PlayerToZirodavaMessage{Clipboard{"\xc3\xa9"}});
    EXPECT_EQ(text, bytes({4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xc3, 0xa9}));
}

TEST(ConfiguratorProtocol, EventSizesAndRoundTrips) {
    const std::vector<GuiEvent> events = {GuiEventKey{65, 38, 1, 2}, GuiEventMouseButton{1, 0, 4},
                                          GuiEventScroll{0.5, -1.25}, GuiEventChar{0x1F600}};
    const auto data = encoded(PlayerToZirodavaMessage{Events{events}});
    // 12 is the four-byte index plus the eight-byte event count. Each event adds its own four-byte
    // index to its fields: key 4 + 16, button 4 + 12, scroll 4 + 16 (two doubles), character 4 +
    // 4.
    EXPECT_EQ(data.size(), 12u + 20 + 16 + 20 + 8);
    EXPECT_EQ(decoded<PlayerToZirodavaMessage>(data), PlayerToZirodavaMessage{Events{events}});

    const std::vector<u8> frame = {0, 0, 0, 1, 0x67, 0x42};
    const ZirodavaToPlayerMessage video = VideoFrame{VideoFrameCodec::Hevc, frame};
    const auto videoBytes = encoded(video);
    // 16 is the index (4), the codec (4) and the data length (8).
    EXPECT_EQ(videoBytes.size(), 16u + frame.size());
    EXPECT_EQ(decoded<ZirodavaToPlayerMessage>(videoBytes), video);
    std::vector<u8> direct;
    // This encoder takes the frame without a message object around it; its bytes must stay
    // identical to the general encoding, since the receiver decodes both the same way.
    encode_video_frame(VideoFrameCodec::Hevc, frame, &direct);
    EXPECT_EQ(direct, videoBytes);

    const ZirodavaToPlayerMessage clip = Clipboard{"text"};
    EXPECT_EQ(decoded<ZirodavaToPlayerMessage>(encoded(clip)), clip);
}

TEST(ConfiguratorProtocol, ExtraBytesAfterAMessageAreIgnored) {
    auto data = encoded(PlayerToZirodavaUdpMessage{7, Disconnect{}});
    data.push_back(0xEE);
    data.push_back(0xFF);
    EXPECT_EQ(decoded<PlayerToZirodavaUdpMessage>(data), (PlayerToZirodavaUdpMessage{7, Disconnect{}}));
}

TEST(ConfiguratorProtocol, UndecodableInputIsRefused) {
    struct Case {
        const char* what;
        std::vector<u8> data;
    };
    // Each entry breaks one rule. The event count is 2^64 - 1, so it has to be checked against the
    // bytes left before anything is sized by it. In the text cases, 0x28 is no continuation byte
    // after 0xc3, and ed a0 80 would spell the surrogate U+D800.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"short index", bytes({0, 0})},
        {"index out of range", bytes({5, 0, 0, 0})},
        {"configure cut short", bytes({0, 0, 0, 0, 1, 0, 0, 0})},
        {"bool of 2", bytes({2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0})},
        {"event count beyond the message", bytes({3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"event index out of range", bytes({3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0})},
        {"text length beyond the message", bytes({4, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 'a'})},
        {"invalid UTF-8", bytes({4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xc3, 0x28})},
        {"surrogate", bytes({4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0xed, 0xa0, 0x80})},
    };
    for (const Case& c : cases) {
        PlayerToZirodavaMessage message;
        std::string error;
        EXPECT_FALSE(decode(c.data, &message, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    ZirodavaToPlayerMessage server;
    EXPECT_FALSE(decode(bytes({0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), &server, nullptr)) << "codec 2";
    // Index 2 is a Mouse from the client but no message from the server, so each direction has its
    // own range. Passing nullptr also covers callers that want no error text.
    EXPECT_FALSE(decode(bytes({2, 0, 0, 0}), &server, nullptr));
    ZirodavaToPlayerUdpMessage udp;
    EXPECT_FALSE(decode(bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), &udp, nullptr));
    // The length is 2^63 - 1, the largest that is still positive as a signed number, so a check
    // for negative lengths alone would let it through.
    EXPECT_FALSE(decode(bytes({0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), &udp, nullptr));
}

// A number is accepted when its distance from the last one, modulo 65536, is 1 to 32768. From
// 65000 to 100 that is 636, accepted; from 100 to 99 it is 65535, refused.
TEST(ConfiguratorProtocol, LinkSequenceRule) {
    struct Case {
        u16 last;
        u16 next;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {0, 1, true},      {0, 0, false},         {0, 32768, true}, {0, 32769, false},
        {65535, 0, true},  {100, 99, false},      {100, 101, true}, {65000, 100, true},
    };
    for (const Case& c : cases) {
        LinkSequence rule;
        // A fresh rule takes any first number, which would hide what last decides.
        rule.fresh = false;
        rule.last = c.last;
        EXPECT_EQ(rule.accept(c.next), c.accepted) << c.last << " -> " << c.next;
    }
}

TEST(ConfiguratorProtocol, LinkSequenceTakesTheFirstMessageAndRecoversAfter26Refusals) {
    LinkSequence rule;
    // A client numbering from 64511 is taken at once.
    EXPECT_TRUE(rule.accept(64511));
    EXPECT_TRUE(rule.accept(64512));
    // A client that restarted its numbering: 26 refusals, then accepted.
    for (int i = 0; i < 26; ++i) {
        EXPECT_FALSE(rule.accept(64512)) << i;
    }
    // The same number that was just refused 26 times now passes, so only the run of refusals can
    // have changed the outcome. The count then returns to 0, and a later restart needs a full run
    // again.
    EXPECT_TRUE(rule.accept(64512));
    EXPECT_EQ(rule.rejectCount, 0);
}

TEST(ConfiguratorProtocol, Utf8Repair) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    // 0xff never occurs in UTF-8 and becomes U+FFFD, three bytes. The literals are split because b
    // is a hex digit and would otherwise join the escape before it.
    EXPECT_EQ(repair_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
}
