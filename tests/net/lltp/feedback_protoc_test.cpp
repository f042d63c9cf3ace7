// The feedback and statistics decoders against protoc on the same bytes:
// messages of a later form, with fields of every wire type this reader does
// not know (nested groups among them), are encoded by protoc from text and
// must decode to their known fields; and raw buffers are accepted or refused
// by our decoders exactly when protoc accepts or refuses them, and the link
// names the frame a raw buffer answers exactly where the decoder accepts it.
#include "net/lltp/feedback_and_stats.h"
#include "net/link/datagram.h"
#include "support/requirement.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "utils/temp_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test works in a temporary folder where protoc's input, output and error text pass through
// files. The file names are fixed, so each protoc run overwrites the last one's files, and a
// result has to be read into memory before the next run. Both the encoding helper and the
// acceptance check go through the one runner and differ only in the mode they pass and in how they
// treat the exit status.
class FeedbackAgainstProtoc : public Kavo::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        if (std::string(KAVO_PROTOC).empty()) {
            KAVO_MISSING("protoc, not found when the build was configured (Debian protobuf-compiler)");
        }
    }

    // Runs protoc with `mode` (e.g. "--encode=kavo_test.X") on `input`;
    // returns its exit status and fills `output`.
    int protoc(const std::string& mode, const Bytes& input, Bytes* output) {
        const std::string in = path("in.bin");
        const std::string out = path("out.bin");
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before the shell opens it as protoc's input. A named stream
        // still open at the run could leave protoc reading a short file.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                                  static_cast<std::streamsize>(input.size()));
        // Standard error gets its own file so that protoc's messages don't mix with the decoded or
        // encoded output that is read back.
        const std::string command = std::string(KAVO_PROTOC) + " " + mode + " --proto_path=" +
                                    KAVO_TEST_PROTO_DIR + " zirodava_messages.proto < " + in + " > " + out +
                                    " 2> " + path("err.txt");
        const int status = std::system(command.c_str());
        std::ifstream result(out, std::ios::binary);
        output->assign(std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>());
        // std::system returns a wait status, not the exit code, so it has to be unpacked: on Linux
        // an exit code of 1 arrives as 256. A shell ended by a signal has no exit code and gives
        // -1, which callers see as not 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Bytes encode(const std::string& message, const std::string& text) {
        Bytes bytes;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // can't be used in a function that returns bytes. After a failure the caller goes on with
        // whatever protoc wrote.
        EXPECT_EQ(protoc("--encode=kavo_test." + message, Bytes(text.begin(), text.end()), &bytes), 0)
            << "protoc could not encode: " << text;
        return bytes;
    }

    // Only the exit status counts; the decoded text is thrown away. Any status but 0, the -1 of a
    // signal included, reads as a refusal.
    bool protoc_accepts(const std::string& message, const Bytes& bytes) {
        Bytes ignored;
        return protoc("--decode=kavo_test." + message, bytes, &ignored) == 0;
    }
};

TEST_F(FeedbackAgainstProtoc, LaterFeedbackWithUnknownFieldsOfEveryWireTypeDecodesToItsKnownFields) {
    // Unknown fields stand before, between and after the known ones, and inside the first link
    // entry too, so a reader that skips one by the wrong length loses the known fields behind it.
    // The float values that are checked are exact in binary, which lets the test compare them with
    // plain equality.
    const Bytes bytes = encode("FeedbackWithUnknowns",
                               "Header { version: 3 Nested { weight: 2.5 Deeper { flag: 7 blob: \"abc\" } } "
                               "values: -1 values: 5 }\n"
                               "target_usage: 80 channel_usage: 0.5 lost_packets: -3 frame_no: 1234\n"
                               "remote_frame_emit_time: 987654321 remote_time_since_packet_was_received: 4000000\n"
                               "link_feedback { link_channel_usage: 0.25 Probe { stamp: 99 path: \"x/y\" } "
                               "link_bitrate: 12.5 link_latency_diff: -4 age_ns: 5000000 index: 2 "
                               "jitter: -77 note: \"n\" }\n"
                               "link_feedback { index: 3 link_bitrate: 3 }\n"
                               "session: 123456789012345 offset: -9 comment: \"later field\"\n"
                               "Sample { at: 1 } Sample { at: 2 } tail: 42\n");
    ASSERT_FALSE(bytes.empty());
    // Checks the test data itself first: the bytes must also be valid under the schema that lacks
    // the extra fields.
    ASSERT_TRUE(protoc_accepts("ZirodavaFeedbackMessage", bytes));

    FfiZirodavaFeedbackMessage message{};
    ZirodavaLinkFeedback links[4]{};
    // Goes in as the room in the array and comes back as the number of entries filled in: 4
    // becomes 2 here.
    std::int32_t count = 4;
    ASSERT_TRUE(decode_zirodava_feedback(bytes.data(), static_cast<std::int32_t>(bytes.size()), &message, links,
                                         &count));
    EXPECT_EQ(message.target_usage, 80.0f);
    EXPECT_EQ(message.channel_usage, 0.5f);
    EXPECT_EQ(message.lost_packets, -3);
    EXPECT_EQ(message.frame_no, 1234);
    EXPECT_EQ(message.remote_frame_emit_time, 987654321u);
    EXPECT_EQ(message.remote_time_since_packet_was_received, 4000000u);
    // Entries keep their order on the wire. An entry's place in the array is separate from its
    // index field: place 0 holds index 2, place 1 holds index 3.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(links[0].link_channel_usage, 0.25f);
    EXPECT_EQ(links[0].link_bitrate, 12.5f);
    EXPECT_EQ(links[0].link_latency_diff, -4.0f);
    EXPECT_EQ(links[0].age_ns, 5000000u);
    EXPECT_EQ(links[0].index, 2);
    EXPECT_EQ(links[1].link_bitrate, 3.0f);
    EXPECT_EQ(links[1].index, 3);
}

// A player's request for a start point and its count of arrived packets are
// fields that a peer reading the message without them (protoc with the
// schema before them) skips: it decodes every other field as sent.
TEST_F(FeedbackAgainstProtoc, StartPointRequestIsSkippedByAPeerThatDoesNotKnowIt) {
    FfiZirodavaFeedbackMessage message{};
    message.frame_no = 77;
    message.lost_packets = 3;
    // The request is sent as 1 + the frame number, so 77 asks for frame 76, while the frame_no of
    // 77 above is the plain number.
    message.start_point_wanted = 77;
    message.packets_arrived = 12345;
    const ZirodavaLinkFeedback link{0.5f, 4.0f, 0.0f, 1000u, 2};
    Bytes bytes(2048);
    const std::int32_t n = encode_zirodava_feedback(&message, &link, 1, bytes.data(), 2048);
    // Stops here on a negative result, which the cast below would turn into a huge size.
    ASSERT_GT(n, 0);
    bytes.resize(static_cast<std::size_t>(n));
    Bytes text;
    ASSERT_EQ(protoc("--decode=kavo_test.ZirodavaFeedbackMessage", bytes, &text), 0);
    const std::string decoded(text.begin(), text.end());
    EXPECT_NE(decoded.find("lost_packets: 3"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("frame_no: 77"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("index: 2"), std::string::npos) << decoded;
    // protoc prints a field missing from its schema under its number instead of a name, so finding
    // "15: 77" shows that the value was carried past, not misread as another field.
    EXPECT_NE(decoded.find("15: 77"), std::string::npos) << "kept as an unknown field: " << decoded;
    EXPECT_NE(decoded.find("14: 12345"), std::string::npos) << "kept as an unknown field: " << decoded;
}

// The unknown group sits between the first and second known fields, so every value after it
// depends on the reader finding the group's matching end.
TEST_F(FeedbackAgainstProtoc, LaterStatisticsWithAGroupDecodesToItsKnownFields) {
    const Bytes bytes = encode("StatisticsWithUnknowns",
                               "kilo_bytes_in_flight: 1.5 Gateway { name: \"gw\" id: 7 } bandwidth_mbit: 20 "
                               "round_trip_time_ms: 33 emit_time: 123456789 from_gateway: true "
                               "zirodava_to_gateway_channel_usage: 0.75 precise_rate: 19.99\n");
    ASSERT_TRUE(protoc_accepts("ZirodavaStatistics", bytes));
    ZirodavaStatistics stats{};
    ASSERT_TRUE(decode_zirodava_statistics(bytes.data(), static_cast<std::int32_t>(bytes.size()), &stats));
    EXPECT_EQ(stats.kilo_bytes_in_flight, 1.5f);
    EXPECT_EQ(stats.bandwidth_mbit, 20.0f);
    EXPECT_EQ(stats.round_trip_time_ms, 33.0f);
    EXPECT_EQ(stats.emit_time, 123456789u);
    EXPECT_TRUE(stats.from_gateway);
    EXPECT_EQ(stats.zirodava_to_gateway_channel_usage, 0.75f);
}

struct RawCase {
    const char* what;
    Bytes bytes;
};

// Builds depth starts, as many ends, then a known field at the top level; depth 2 gives 4B 4B 4C
// 4C 20 05. A tag is the field number times 8 plus the wire type, so 9 * 8 + 3 is 0x4B and 9 * 8 +
// 4 is 0x4C. The trailing field shows whether reading resumes properly after the last end.
Bytes nested_groups(int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
        bytes.push_back(0x4B); // start group, field 9
    }
    for (int i = 0; i < depth; ++i) {
        bytes.push_back(0x4C); // end group, field 9
    }
    bytes.insert(bytes.end(), {0x20, 0x05}); // frame_no 5
    return bytes;
}

// Accepted or refused exactly as protoc decides, for both messages.
TEST_F(FeedbackAgainstProtoc, RawBuffersAreAcceptedExactlyWhenProtocAcceptsThem) {
    // The rows carry no expected result, since protoc's verdict is the expectation; a new row
    // needs only a name and bytes. The depths 20 and 1000 lie on either side of protobuf's default
    // nesting limit of 100. The largest field number is 536870911 (2^29 - 1), whose start tag is
    // 0xFFFFFFFB, and the row after it has a tag of 2^32, one past what 32 bits hold.
    const std::vector<RawCase> cases = {
        {"empty group", {0x4B, 0x4C, 0x20, 0x05}},
        {"group holding every other wire type",
         {0x4B, 0x08, 0x01, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0x1A, 0x02, 0x61, 0x62, 0x25, 1, 2, 3, 4, 0x4C, 0x20, 0x05}},
        {"group nested in a group of another field", {0x4B, 0x53, 0x54, 0x4C, 0x20, 0x05}},
        {"group inside a link entry", {0x3A, 0x04, 0x4B, 0x4C, 0x28, 0x02}},
        {"groups nested 20 deep", nested_groups(20)},
        {"groups nested 1000 deep", nested_groups(1000)},
        {"group never closed", {0x4B, 0x08, 0x01}},
        {"group closed by another field's end", {0x4B, 0x54}},
        {"end group without a start", {0x4C, 0x20, 0x05}},
        {"group holding a truncated value", {0x4B, 0x0D, 0x01, 0x4C}},
        {"group holding a field number 0", {0x4B, 0x00, 0x01, 0x4C}},
        {"group holding wire type 6", {0x4B, 0x0E, 0x4C}},
        {"unknown fixed64", {0x41, 1, 2, 3, 4, 5, 6, 7, 8, 0x20, 0x05}},
        {"unknown fixed64, truncated", {0x41, 1, 2, 3}},
        {"unknown length-delimited", {0x4A, 0x01, 0xFF, 0x20, 0x05}},
        {"unknown length past the end", {0x4A, 0x05, 0xFF}},
        {"largest field number as a group", {0xFB, 0xFF, 0xFF, 0xFF, 0x0F, 0xFC, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"field number beyond the largest", {0x80, 0x80, 0x80, 0x80, 0x10, 0x00, 0x20, 0x05}},
        {"frame number of ten bytes, the largest value",
         {0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"frame number of eleven bytes", {0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00}},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.what);
        FfiZirodavaFeedbackMessage message{};
        std::int32_t count = 0;
        // With no room for link entries, a row that holds one still has its bytes judged, though
        // the entry isn't stored.
        const bool ours_feedback = decode_zirodava_feedback(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()),
                                                            &message, nullptr, &count);
        EXPECT_EQ(ours_feedback, protoc_accepts("ZirodavaFeedbackMessage", c.bytes));
        // The link reads the frame a feedback answers from the same bytes
        // (its peer rule): it names one exactly where the decoder accepts
        // the message, and the same one.
        const std::optional<std::uint16_t> link_frame = net::link::feedback_frame_no(c.bytes);
        EXPECT_EQ(link_frame.has_value(), ours_feedback);
        // The EXPECT above doesn't stop the test when the two disagree, so both are checked again
        // before the optional is read; reading an empty one is undefined.
        if (link_frame && ours_feedback) {
            // The link names the low 16 bits only. The ten-byte row decodes to a frame_no of -1,
            // which compares as 65535.
            EXPECT_EQ(*link_frame, static_cast<std::uint16_t>(message.frame_no));
        }
        // The same bytes are judged a second time as statistics, where field 4 (tag 0x20) is the
        // emit time instead of the frame number.
        ZirodavaStatistics stats{};
        const bool ours_stats =
            decode_zirodava_statistics(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), &stats);
        EXPECT_EQ(ours_stats, protoc_accepts("ZirodavaStatistics", c.bytes));
    }
}

} // namespace
