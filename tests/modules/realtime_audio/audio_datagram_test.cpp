// Audio datagrams as the receiver judges them, and the receive order: the
// late check and the reorder buffer over sequences of arriving datagrams.
#include "modules/realtime_audio/audio_datagram.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Kavo {
namespace {

// A datagram is a header of four bytes and the payload. The default of three payload bytes gives
// the smallest frame the parser accepts, 7 bytes in all.
std::vector<u8> frame(u16 seq, i32 payload = 3) {
    std::vector<u8> d(static_cast<size_t>(4 + payload), 0x55);
    write_audio_frame_header(d.data(), seq);
    return d;
}

TEST(AudioDatagramTest, ParsesAnnouncementsAndFramesAndRefusesEverythingElse) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        AudioDatagramKind kind;
    };
    // 1404 bytes are the header and 1400 bytes of payload, the longest frame accepted. One byte
    // more must be refused, not shortened.
    std::vector<u8> big(1404, 0);
    write_audio_frame_header(big.data(), 7);
    std::vector<u8> tooBig(1405, 0);
    write_audio_frame_header(tooBig.data(), 7);
    // All numbers are little-endian on the wire: 0xE0 0x01 is 0x01E0 = 480, 0x00 0x04 is 1024, and
    // 0xE1 0x01 is 481, which is no known period. An announcement is exactly four bytes long,
    // while a frame may vary in length.
    const Case cases[] = {
        {"announcement 480", {0x00, 0xA1, 0xE0, 0x01}, AudioDatagramKind::announcement},
        {"announcement 1024", {0x00, 0xA1, 0x00, 0x04}, AudioDatagramKind::announcement},
        {"announcement of an unknown period", {0x00, 0xA1, 0xE1, 0x01}, AudioDatagramKind::invalid},
        {"announcement of period 0", {0x00, 0xA1, 0x00, 0x00}, AudioDatagramKind::invalid},
        {"announcement with trailing bytes", {0x00, 0xA1, 0xE0, 0x01, 0x00}, AudioDatagramKind::invalid},
        {"smallest frame", frame(1), AudioDatagramKind::frame},
        {"frame of 1404 bytes", big, AudioDatagramKind::frame},
        {"frame of 1405 bytes", tooBig, AudioDatagramKind::invalid},
        {"frame with a 2-byte payload", frame(1, 2), AudioDatagramKind::invalid},
        {"header only", {0x00, 0xA2, 0x01, 0x00}, AudioDatagramKind::invalid},
        {"three bytes", {0x00, 0xA2, 0x01}, AudioDatagramKind::invalid},
        {"empty", {}, AudioDatagramKind::invalid},
        {"foreign marker", {0x00, 0xA3, 0x01, 0x00, 1, 2, 3}, AudioDatagramKind::invalid},
        {"byte-swapped marker", {0xA2, 0x00, 0x01, 0x00, 1, 2, 3}, AudioDatagramKind::invalid},
    };
    for (const Case& c : cases) {
        const AudioDatagram d = parse_audio_datagram(c.bytes.data(), static_cast<i32>(c.bytes.size()));
        EXPECT_EQ(d.kind, c.kind) << c.name;
    }
    const AudioDatagram a = parse_audio_datagram(cases[0].bytes.data(), 4);
    EXPECT_EQ(a.period, 480);
    // 0xFC17 is 64535, above the range of a signed 16-bit number, so a sequence read as signed
    // would show up here.
    const auto f = frame(0xFC17, 10);
    const AudioDatagram d = parse_audio_datagram(f.data(), static_cast<i32>(f.size()));
    EXPECT_EQ(d.sequence, 64535);
    EXPECT_EQ(d.payloadBytes, 10);
    // The payload is a pointer into the received bytes, not a copy, so those bytes must outlive
    // the parsed datagram.
    EXPECT_EQ(d.payload, f.data() + 4);
    // A null pointer with a positive length and a valid pointer with a negative one are both
    // judged invalid without reading anything.
    EXPECT_EQ(parse_audio_datagram(nullptr, 8).kind, AudioDatagramKind::invalid);
    EXPECT_EQ(parse_audio_datagram(f.data(), -3).kind, AudioDatagramKind::invalid);
}

TEST(AudioDatagramTest, PeriodValuesAndRecords) {
    // The position in this table is the enum value that audio_period_frames translates, so
    // reordering the entries would change the meaning of stored values.
    const i32 frames[] = {120, 240, 256, 480, 512, 960, 1024};
    for (i32 v = 0; v < 7; ++v) {
        EXPECT_EQ(audio_period_frames(v), frames[v]);
        EXPECT_TRUE(audio_period_is_valid(frames[v]));
    }
    for (i32 f : frames) {
        // Being valid and being decodable differ: 256, 512 and 1024 may be announced but cannot be
        // decoded.
        EXPECT_EQ(audio_period_is_decodable(f), f == 120 || f == 240 || f == 480 || f == 960) << f;
    }
    EXPECT_FALSE(audio_period_is_valid(0));
    EXPECT_FALSE(audio_period_is_valid(481));

    std::vector<u8> big(2000, 0x11);
    write_audio_frame_header(big.data(), 0x1234);
    // Unlike the parser, which refuses an overlong datagram, the record cuts it to 1404 bytes. The
    // rest of a short record is zero, as byte 7 of the second one shows, although the source holds
    // 0x11 there.
    const AudioQueueRecord r = make_audio_queue_record(big.data(), 2000);
    EXPECT_EQ(r.length, 1404);
    EXPECT_EQ(r.sequence(), 0x1234);
    const AudioQueueRecord small = make_audio_queue_record(big.data(), 7);
    EXPECT_EQ(small.length, 7);
    EXPECT_EQ(small.data[7], 0);
}

TEST(AudioDatagramDeathTest, BrokenInvariantsEndTheProcess) {
    // The table ends at 6, so 7 is the first value beyond it. EXPECT_DEATH runs each call in a
    // child process, and the test process survives.
    EXPECT_DEATH(audio_period_frames(7), "Invalid enum value");
    EXPECT_DEATH(audio_period_frames(-1), "Invalid enum value");
    u8 byte = 0;
    // One byte is all there is, so the negative size has to end the process before anything is
    // copied.
    EXPECT_DEATH(make_audio_queue_record(&byte, -1), "Unable to cast");
}

// Feeds arriving sequence numbers and writes what plays: "1 | 2 3 | ."
// ("." a datagram that plays nothing, "x" one dropped as late).
std::string run(const std::vector<u16>& arrivals, bool reorder, i32 packets, i32 maxInvalid,
                u16 lastPlayed = 0) {
    AudioReceiveOrder order(packets);
    // For this value played is not called and the order stays in its starting state. Any other
    // value acts as a sequence number that has already played; with the default of 0, number 1 is
    // the next in line.
    if (lastPlayed != audio_sequence_before_first) {
        order.played(lastPlayed);
    }
    std::string out;
    for (u16 seq : arrivals) {
        AudioQueueRecord record;
        write_audio_frame_header(record.data, seq);
        // Four header bytes and three of payload. The payload does not influence the order.
        record.length = 7;
        switch (order.push(record, reorder, packets, maxInvalid)) {
        case AudioReceiveOrder::Result::dropped_late:
            out += "x|";
            break;
        case AudioReceiveOrder::Result::waiting:
            out += ".|";
            break;
        case AudioReceiveOrder::Result::play:
            for (const auto& r : order.pending()) {
                out += std::to_string(r.sequence()) + " ";
                order.played(r.sequence());
            }
            // Called after the loop, because the loop still walks over the pending records. Each
            // of them has been reported through played by then, so the late check knows the newest
            // one.
            order.finishPlaying();
            // Turns the space behind the last number into the separator, so "2 3 " becomes "2 3|".
            out.back() = '|';
            break;
        }
    }
    return out;
}

TEST(AudioReceiveOrderTest, ReorderAndLateTables) {
    struct Case {
        const char* name;
        std::vector<u16> arrivals;
        bool reorder;
        i32 packets;
        i32 maxInvalid;
        u16 lastPlayed;
        std::string plays;
    };
    // Waiting datagrams play when the buffer is full or when all of it follows the last played
    // number without a gap. With 3, 3, 1, 2 after 0, the 1 still waits because 3 leaves a gap
    // behind it; the 2 closes it and all three play. With 1, 3, 4, 5, 6, 7 the fifth waiting
    // datagram fills the buffer, and the absent 2 is given up. With a maximum of 2, the third 3
    // after a 9 is accepted and becomes the last played, so 4 follows normally.
    const Case cases[] = {
        {"disabled: arrival order", {1, 3, 2}, false, 5, 1000, 0, "1|3|x|"},
        {"enabled, 0 packets: at once", {1, 3, 2}, true, 0, 1000, 0, "1|3|x|"},
        {"enabled, 1 packet: at once", {2, 1}, true, 1, 1000, 0, "2|x|"},
        {"1 3 2 plays 1, then 2 and 3", {1, 3, 2}, true, 5, 1000, 0, "1|.|2 3|"},
        {"a missing 2 waits for the buffer to fill", {1, 3, 4, 5, 6, 7}, true, 5, 1000, 0, "1|.|.|.|.|3 4 5 6 7|"},
        {"out of order burst sorts", {3, 2, 1}, true, 5, 1000, 0, ".|.|1 2 3|"},
        {"65535 then 0 are consecutive", {65535, 0, 1}, true, 5, 1000, 65534, "65535|0|1|"},
        {"wrap sorts across zero", {0, 65535}, true, 5, 1000, 65534, ".|65535 0|"},
        {"same as last played is late", {5, 5, 4, 6}, false, 5, 1000, 4, "5|x|x|6|"},
        {"after max drops in a row the next is accepted", {9, 3, 3, 3, 4}, false, 5, 2, 0, "9|x|x|3|4|"},
        {"a newer datagram resets the count", {9, 3, 10, 3, 3}, false, 5, 2, 0, "9|x|10|x|x|"},
        {"a duplicate is buffered once", {3, 3, 1, 2}, true, 5, 1000, 0, ".|.|.|1 2 3|"},
        {"first datagram of a sender after 64534", {64535, 64536}, true, 5, 1000, 64534, "64535|64536|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.arrivals, c.reorder, c.packets, c.maxInvalid, c.lastPlayed), c.plays) << c.name;
    }
}

TEST(AudioReceiveOrderTest, ANewAnnouncementRestartsTheLateCheckAndKeepsTheBuffer) {
    AudioReceiveOrder order(5);
    AudioQueueRecord r;
    write_audio_frame_header(r.data, 100);
    ASSERT_EQ(order.push(r, false, 5, 1000), AudioReceiveOrder::Result::play);
    order.played(100);
    order.finishPlaying();
    // In 16-bit arithmetic 64535 lies 1101 behind 100 and not far ahead of it, so it counts as
    // late.
    write_audio_frame_header(r.data, 64535);
    EXPECT_EQ(order.push(r, false, 5, 1000), AudioReceiveOrder::Result::dropped_late);
    // The last played number becomes 64534, which makes 64535 the direct successor. The very
    // record that was dropped a moment ago now plays.
    order.restartSequence();
    EXPECT_EQ(order.lastPlayed(), 64534);
    EXPECT_EQ(order.push(r, false, 5, 1000), AudioReceiveOrder::Result::play);
}

// Limits outside their ranges (a project written by hand, a plug-in's
// settings text) are brought into range instead of ending the receive thread.
TEST(AudioReceiveOrderTest, LimitsOutsideTheirRangesAreClamped) {
    EXPECT_EQ(audio_reorder_packets_in_range(-1), 0);
    EXPECT_EQ(audio_reorder_packets_in_range(std::numeric_limits<i32>::min()), 0);
    EXPECT_EQ(audio_reorder_packets_in_range(7), 7);
    EXPECT_EQ(audio_reorder_packets_in_range(std::numeric_limits<i32>::max()), audio_reorder_packets_max);
    // The lower bound is 1 and not 0, and there is no upper bound below the type's own. The packet
    // count differs in both respects: 0 is allowed and there is a maximum.
    EXPECT_EQ(audio_max_invalid_in_range(-1), 1);
    EXPECT_EQ(audio_max_invalid_in_range(0), 1);
    EXPECT_EQ(audio_max_invalid_in_range(std::numeric_limits<i32>::max()), std::numeric_limits<i32>::max());
    struct Case {
        const char* name;
        std::vector<u16> arrivals;
        bool reorder;
        i32 packets;
        i32 maxInvalid;
        std::string plays;
    };
    const i32 huge = std::numeric_limits<i32>::max();
    // These rows pass the raw limits to push, so the clamping must also happen there and not just
    // in the two functions above. In the second row -1 acts as 1: the first 3 is dropped, the next
    // is accepted, and the last one repeats the number just played and is late again.
    const Case cases[] = {
        {"negative packets: as 0, play at once", {1, 3, 2}, true, -1, 1000, "1|3|x|"},
        {"negative maximum: as 1, one late drop", {9, 3, 3, 3}, false, 5, -1, "9|x|3|x|"},
        {"zero maximum: as 1", {9, 3, 3}, false, 5, 0, "9|x|3|"},
        {"huge packets: capped, still waits for the gap", {1, 3, 4}, true, huge, 1000, "1|.|.|"},
        {"huge maximum: late ones stay dropped", {9, 3, 3, 3}, false, 5, huge, "9|x|x|x|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.arrivals, c.reorder, c.packets, c.maxInvalid), c.plays) << c.name;
    }
}

} // namespace
} // namespace Kavo
