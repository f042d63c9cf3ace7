// The rule by which a receiver link keeps the peer that delivers the stream:
// what each sender offered and what its frames gave, with the time injected.
#include <gtest/gtest.h>

#include "link_test_support.h"
#include "net/link/stream_senders.h"

namespace net::link {
namespace {

constexpr std::int64_t kT0 = 100'000'000'000;
constexpr std::int64_t kOneMs = 1'000'000;
constexpr std::int64_t kFrameGap = 33 * kOneMs; // 30 frames a second

struct TestSender {
    SocketAddress address;
    std::uint16_t next_frame = 1;
};

struct StreamSendersFixture : ::testing::Test {
    // A whole frame of `s` (one packet) offered at `at`; delivered and
    // judged as `gave` (none: in decoding).
    void frame(TestSender& s, std::int64_t at,
               std::optional<StreamSenders::Outcome> gave = StreamSenders::Outcome::Picture,
               bool delivered = true) {
        senders.note_packet(s.address, s.next_frame++, 1, at);
        if (delivered) {
            senders.note_delivered(s.address, at + kOneMs);
        }
        if (gave) {
            senders.note_judged(s.address, *gave, at + 2 * kOneMs);
        }
    }
    StreamSenders::Verdict contest(const TestSender& peer, std::int64_t since, const TestSender& competitor,
                                   std::int64_t at) {
        return senders.contest(peer.address, since, competitor.address, at).verdict;
    }

    StreamSenders senders;
    TestSender stream{SocketAddress(test::loopback(false), 40000)};
    TestSender junk{SocketAddress(test::loopback(false), 40001)};
};

// Junk frames (start codes or not, they give no picture) from before the
// stream: the stream's first frame takes the link.
TEST_F(StreamSendersFixture, AJunkPeerGivesWayAtTheStreamsFirstFrame) {
    for (int i = 0; i < 10; ++i) {
        frame(junk, kT0 + i * 500 * kOneMs, StreamSenders::Outcome::Blank);
    }
    const std::int64_t t = kT0 + 5000 * kOneMs;
    frame(stream, t, std::nullopt, false);
    EXPECT_EQ(contest(junk, kT0, stream, t), StreamSenders::Verdict::GivesWay);
    // A peer that offered no frame at all (keep-alives only) likewise.
    TestSender quiet{SocketAddress(test::loopback(false), 40002)};
    EXPECT_EQ(contest(quiet, kT0, stream, t), StreamSenders::Verdict::GivesWay);
}

// One picture shown again and again (a replayed key frame: the same picture
// is judged blank): gives way once the stream's frames promise more than its
// one picture over the time they are compared in: at the stream's second
// frame while that picture is in it, at its first once it lies further back.
TEST_F(StreamSendersFixture, APeerOfOnePictureAgainGivesWayAtTheStreamsSecondFrame) {
    frame(junk, kT0, StreamSenders::Outcome::Picture);
    frame(junk, kT0 + 300 * kOneMs, StreamSenders::Outcome::Blank);
    frame(junk, kT0 + 600 * kOneMs, StreamSenders::Outcome::Blank);
    const std::int64_t t = kT0 + 700 * kOneMs;
    frame(stream, t, std::nullopt, false);
    EXPECT_EQ(contest(junk, kT0, stream, t), StreamSenders::Verdict::PeerDelivers);
    frame(stream, t + kFrameGap, std::nullopt, false);
    EXPECT_EQ(contest(junk, kT0, stream, t + kFrameGap), StreamSenders::Verdict::GivesWay);
    TestSender later{SocketAddress(test::loopback(false), 40003)};
    frame(later, kT0 + StreamSenders::kCompareNs + 100 * kOneMs, std::nullopt, false);
    EXPECT_EQ(contest(junk, kT0, later, kT0 + StreamSenders::kCompareNs + 100 * kOneMs),
              StreamSenders::Verdict::GivesWay);
}

// The stream holds the link against a sender of a tenth of its frames, and
// once it has 10 pictures in the window holds it firmly (the socket's filter
// keeps the others out unseen) until 2 s after its 10th newest picture.
TEST_F(StreamSendersFixture, TheStreamHoldsAgainstATenthOfItsFramesAndFirmlyWithTenPictures) {
    constexpr int kFirm = StreamSenders::kFirmPictures;
    const std::int64_t since = kT0;
    for (int i = 0; i < kFirm - 1; ++i) {
        frame(stream, since + i * kFrameGap);
    }
    EXPECT_FALSE(senders.holds_firmly(stream.address, since + (kFirm - 1) * kFrameGap));
    EXPECT_FALSE(senders.firm_until(stream.address, since + (kFirm - 1) * kFrameGap).has_value());
    frame(junk, since + (kFirm - 1) * kFrameGap, std::nullopt, false);
    EXPECT_EQ(contest(stream, since, junk, since + (kFirm - 1) * kFrameGap), StreamSenders::Verdict::PeerDelivers);
    frame(stream, since + (kFirm - 1) * kFrameGap);
    EXPECT_TRUE(senders.holds_firmly(stream.address, since + kFirm * kFrameGap));
    EXPECT_EQ(senders.firm_until(stream.address, since + kFirm * kFrameGap),
              std::optional<std::int64_t>(since + 2 * kOneMs + StreamSenders::kWindowNs + 1));
    for (int i = kFirm; i < 120; ++i) {
        frame(stream, since + i * kFrameGap);
        if (i % 10 == 0) {
            frame(junk, since + i * kFrameGap, std::nullopt, false);
            const std::int64_t at = since + i * kFrameGap + kOneMs;
            EXPECT_EQ(contest(stream, since, junk, at), StreamSenders::Verdict::PeerHoldsFirmly) << i;
        }
    }
    // Silent for 2 s: neither firm nor scoring against the junk.
    const std::int64_t later = since + 120 * kFrameGap + StreamSenders::kWindowNs + 3 * kOneMs;
    EXPECT_FALSE(senders.holds_firmly(stream.address, later));
    frame(junk, later, std::nullopt, false);
    EXPECT_EQ(contest(stream, since, junk, later), StreamSenders::Verdict::GivesWay);
}

// A stranger's own stream of distinct pictures, one to four a second, holds
// the link (taken in the stream's silence, or before the stream began): the
// stream's whole frames take it within a few of its frames, whether the
// stream's frames were judged before (a restart) or never (its first run),
// and at 30 frames a second the stranger never holds firmly. Then the
// stranger never takes it back.
TEST(StreamSenders, AStrangersTrickleOfPicturesGivesWayToTheStreamsWholeFrames) {
    struct Case {
        int stranger_per_second;
        bool stream_tried; // the stream's frames gave pictures 5 s before
    };
    for (const Case& c : {Case{1, false}, Case{3, false}, Case{4, false}, Case{1, true}, Case{3, true},
                          Case{4, true}}) {
        SCOPED_TRACE(::testing::Message() << c.stranger_per_second << " a second, stream tried " << c.stream_tried);
        StreamSenders senders;
        const SocketAddress stream(test::loopback(false), 42000);
        const SocketAddress stranger(test::loopback(false), 42001);
        std::uint16_t stream_no = 1;
        std::uint16_t stranger_no = 1;
        // A whole frame; delivered and a picture, or refused (never delivered).
        auto frame = [&](const SocketAddress& s, std::uint16_t& n, std::int64_t at, bool picture) {
            senders.note_packet(s, n++, 1, at);
            if (picture) {
                senders.note_delivered(s, at + kOneMs);
                senders.note_judged(s, StreamSenders::Outcome::Picture, at + 2 * kOneMs);
            }
        };
        if (c.stream_tried) {
            for (int i = 0; i < 30; ++i) {
                frame(stream, stream_no, kT0 - 5000 * kOneMs + i * kFrameGap, true);
            }
        }
        const std::int64_t gap = 1000 * kOneMs / c.stranger_per_second;
        const int every = 30 / c.stranger_per_second; // stream frames between the stranger's
        std::int64_t t = kT0;
        for (int i = 0; i < 6 * c.stranger_per_second; ++i, t += gap) {
            frame(stranger, stranger_no, t, true);
        }
        EXPECT_FALSE(senders.holds_firmly(stranger, t));
        int took = 0;
        for (int n = 1; n <= 60 && took == 0; ++n) {
            const std::int64_t at = t + n * kFrameGap;
            frame(stream, stream_no, at, false);
            if (n % every == 0) {
                frame(stranger, stranger_no, at, true);
            }
            if (senders.contest(stranger, kT0, stream, at + kOneMs).verdict == StreamSenders::Verdict::GivesWay) {
                took = n;
            }
        }
        // Within a frame or two more than the stranger's pictures in the window.
        EXPECT_GE(took, 1);
        EXPECT_LE(took, 2 * c.stranger_per_second + 3);
        // The stream now the peer: its pictures; the stranger's go on, refused.
        const std::int64_t since = t + took * kFrameGap + kOneMs;
        for (int n = 1; n <= 90; ++n) {
            const std::int64_t at = since + n * kFrameGap;
            frame(stream, stream_no, at, true);
            if (n % every == 0) {
                frame(stranger, stranger_no, at, false);
                EXPECT_NE(senders.contest(stream, since, stranger, at + kOneMs).verdict,
                          StreamSenders::Verdict::GivesWay)
                    << n;
            }
        }
    }
}

// A stranger's own distinct pictures at a fraction of the stream's rate (a
// fifth, a half) hold the link, taken before the stream began or in its
// silence (and holding it firmly where they are 5 a second or more): the
// stream's whole frames take it within a second of its first frame, whether
// they were judged before (a restart) or never (its first run), and the
// stranger never takes it back.
TEST(StreamSenders, AStrangersPicturesAtAFractionOfTheStreamsRateGiveWayWithinASecond) {
    struct Case {
        int stream_per_second;
        int stranger_per_second;
        bool stream_tried;
    };
    const Case cases[] = {{30, 6, false}, {30, 15, false}, {18, 4, false}, {18, 9, false},
                          {30, 6, true},  {30, 15, true},  {18, 4, true},  {18, 9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "stream " << c.stream_per_second << " a second, stranger "
                                          << c.stranger_per_second << ", stream tried " << c.stream_tried);
        StreamSenders senders;
        const SocketAddress stream(test::loopback(false), 42000);
        const SocketAddress stranger(test::loopback(false), 42001);
        std::uint16_t stream_no = 1;
        std::uint16_t stranger_no = 1;
        // A whole frame; delivered and a picture, or refused (never delivered).
        auto frame = [&](const SocketAddress& s, std::uint16_t& n, std::int64_t at, bool picture) {
            senders.note_packet(s, n++, 1, at);
            if (picture) {
                senders.note_delivered(s, at + kOneMs);
                senders.note_judged(s, StreamSenders::Outcome::Picture, at + 2 * kOneMs);
            }
        };
        const std::int64_t stream_gap = 1000 * kOneMs / c.stream_per_second;
        const std::int64_t stranger_gap = 1000 * kOneMs / c.stranger_per_second;
        if (c.stream_tried) {
            for (int i = 0; i < 30; ++i) {
                frame(stream, stream_no, kT0 - 5000 * kOneMs + i * stream_gap, true);
            }
        }
        // The stranger alone for 3 s, then the stream's frames, merged in time.
        std::int64_t next_stranger = kT0;
        const std::int64_t stream_from = kT0 + 3000 * kOneMs;
        while (next_stranger < stream_from) {
            frame(stranger, stranger_no, next_stranger, true);
            next_stranger += stranger_gap;
        }
        EXPECT_EQ(senders.holds_firmly(stranger, stream_from), 2 * c.stranger_per_second >= StreamSenders::kFirmPictures);
        int took = 0;
        for (int n = 0; n < 2 * c.stream_per_second && took == 0; ++n) {
            const std::int64_t at = stream_from + n * stream_gap;
            for (; next_stranger <= at; next_stranger += stranger_gap) {
                frame(stranger, stranger_no, next_stranger, true);
            }
            frame(stream, stream_no, at, false);
            if (senders.contest(stranger, kT0, stream, at + kOneMs).verdict == StreamSenders::Verdict::GivesWay) {
                took = n + 1;
            }
        }
        EXPECT_GE(took, 1) << "the stranger held the link for 2 s of the stream's frames";
        EXPECT_LE(took, c.stream_per_second) << "more than a second of the stream's frames";
        // The stream now the peer: its pictures; the stranger's go on, refused.
        const std::int64_t since = stream_from + took * stream_gap;
        for (int n = 1; n <= 3 * c.stream_per_second; ++n) {
            const std::int64_t at = since + n * stream_gap;
            frame(stream, stream_no, at, true);
            for (; next_stranger <= at; next_stranger += stranger_gap) {
                frame(stranger, stranger_no, next_stranger, false);
                EXPECT_NE(senders.contest(stream, since, stranger, next_stranger + kOneMs).verdict,
                          StreamSenders::Verdict::GivesWay)
                    << n;
            }
        }
    }
}

// A thousand senders of a picture a second each (one frame of one packet
// each, never tried), from 3 s before the stream: the stream's sender gets
// its record in the table within a few of its frames, takes the link from
// the stranger that holds it, and keeps its record while the thousand go on;
// they are counted together beyond the table and none takes the link.
TEST(StreamSenders, AThousandSendersAtAPictureASecondNeverKeepTheStreamOff) {
    StreamSenders senders;
    constexpr int kStrangers = 1000;
    std::vector<SocketAddress> strangers;
    for (int i = 0; i < kStrangers; ++i) {
        strangers.emplace_back(IpAddress::v4(0x7F010000u + static_cast<std::uint32_t>(i)), 50000);
    }
    std::vector<std::uint16_t> numbers(kStrangers, 1);
    const SocketAddress& holder = strangers[0]; // the link's peer: its frames taken and judged
    const SocketAddress stream(test::loopback(false), 42000);
    std::uint16_t stream_no = 1;
    std::int64_t holder_since = kT0;
    // Each stranger's frame at its own offset in every second; the stream's every 33 ms from 3 s on.
    auto strangers_until = [&, next = std::int64_t{0}](std::int64_t until, bool holder_is_peer) mutable {
        for (; kT0 + next * kOneMs <= until; ++next) {
            const std::int64_t at = kT0 + next * kOneMs;
            const int i = static_cast<int>(next % kStrangers);
            if (i == 0 && holder_is_peer) {
                senders.note_offered(holder, numbers[0]++, at);
                senders.note_delivered(holder, at + kOneMs);
                senders.note_judged(holder, StreamSenders::Outcome::Picture, at + 2 * kOneMs);
                continue;
            }
            senders.note_packet(strangers[static_cast<std::size_t>(i)], numbers[static_cast<std::size_t>(i)]++, 1, at);
        }
    };
    const std::int64_t stream_from = kT0 + 3000 * kOneMs;
    strangers_until(stream_from, true);
    int took = 0;
    for (int n = 0; n < 60 && took == 0; ++n) {
        const std::int64_t at = stream_from + n * kFrameGap;
        strangers_until(at, true);
        senders.note_packet(stream, stream_no++, 1, at);
        if (senders.contest(holder, holder_since, stream, at).verdict == StreamSenders::Verdict::GivesWay) {
            took = n + 1;
        }
    }
    EXPECT_GE(took, 1) << "the stream never took the link from a thousand strangers";
    EXPECT_LE(took, 30) << "more than a second of the stream's frames";
    // The stream the peer for 5 s: its record stays, no stranger takes the link.
    holder_since = stream_from + took * kFrameGap;
    int refused_beyond = 0;
    for (int n = 1; n <= 150; ++n) {
        const std::int64_t at = holder_since + n * kFrameGap;
        strangers_until(at, false);
        senders.note_offered(stream, stream_no, at);
        senders.note_delivered(stream, at + kOneMs);
        senders.note_judged(stream, StreamSenders::Outcome::Picture, at + 2 * kOneMs);
        ++stream_no;
        ASSERT_TRUE(senders.in_table(stream)) << n;
        for (int k = 0; k < 33; ++k) {
            const SocketAddress& s = strangers[static_cast<std::size_t>((n * 33 + k) % kStrangers)];
            const StreamSenders::Packet p = senders.note_packet(s, static_cast<std::uint16_t>(60000 + n), 1, at);
            refused_beyond += p.beyond_table ? 1 : 0;
            if (!p.beyond_table) {
                EXPECT_NE(senders.contest(stream, holder_since, s, at).verdict, StreamSenders::Verdict::GivesWay);
            }
        }
    }
    EXPECT_GT(refused_beyond, 0);
    EXPECT_GT(senders.beyond_table_frames(holder_since + 150 * kFrameGap), 0);
}

// Frames that never complete promise nothing, however many, and whole frames
// count in a stream's order only; frames of a sender never tried count a
// picture each, all of them once the peer has held the link for a second.
TEST_F(StreamSendersFixture, FramesNeverWholePromiseNothingAndUntriedFramesCountInOrderOnly) {
    const std::int64_t since = kT0;
    for (int i = 0; i < 6; ++i) {
        frame(stream, since + i * 333 * kOneMs); // a slow peer, judged
    }
    const std::int64_t t = since + 2000 * kOneMs;
    for (std::uint16_t n = 1; n <= 50; ++n) {
        const StreamSenders::Packet p = senders.note_packet(junk.address, n, 2, t + n * kOneMs); // 1 of 2 packets
        EXPECT_TRUE(p.new_frame);
        EXPECT_FALSE(p.whole);
    }
    StreamSenders::Contest c = senders.contest(stream.address, since, junk.address, t + 60 * kOneMs);
    EXPECT_EQ(c.competitor_frames, 0);
    EXPECT_EQ(c.verdict, StreamSenders::Verdict::PeerDelivers);
    // The second packet makes a frame whole (once).
    EXPECT_TRUE(senders.note_packet(junk.address, 50, 2, t + 61 * kOneMs).whole);
    EXPECT_FALSE(senders.note_packet(junk.address, 50, 2, t + 62 * kOneMs).whole);
    // Whole frames of random numbers count none (its first whole frame, 50, counted).
    std::uint16_t random_no = 1000;
    for (int i = 0; i < 20; ++i) {
        senders.note_packet(junk.address, random_no += 4001, 1, t + 62 * kOneMs);
    }
    EXPECT_EQ(senders.figures(junk.address, t + 62 * kOneMs).whole, 1);
    EXPECT_EQ(senders.contest(stream.address, since, junk.address, t + 63 * kOneMs).verdict,
              StreamSenders::Verdict::PeerDelivers);
    // Whole frames in order (with gaps, as frames lost on the way leave).
    for (std::uint16_t n = 51; n <= 90; ++n) {
        senders.note_packet(junk.address, static_cast<std::uint16_t>(random_no + 3 * n), 1, t + (20 + n) * kOneMs);
    }
    c = senders.contest(stream.address, since, junk.address, t + 120 * kOneMs);
    EXPECT_EQ(c.competitor_frames, 40) << "40 whole frames never tried";
    EXPECT_EQ(c.verdict, StreamSenders::Verdict::GivesWay);
    EXPECT_EQ(senders.figures(junk.address, t + 120 * kOneMs).whole, 1 + 39); // 51 came 153 numbers on
    // The long form's frame needs its source symbols, repair standing in for the rest.
    LltpPacketHeader h;
    h.magic = kLltpMagicLong;
    h.buffer_count = 12;
    h.transfer_length = 8 * 1000 + 1;
    h.symbol_size = 1000;
    EXPECT_EQ(lltp_packets_needed(h), 9u);
    h.buffer_count = 5;
    EXPECT_EQ(lltp_packets_needed(h), 5u);
    h.magic = kLltpMagicShort;
    EXPECT_EQ(lltp_packets_needed(h), 5u);
    h.buffer_count = 0;
    EXPECT_EQ(lltp_packets_needed(h), 1u);
}

// A new peer's first frames are on their way: it holds until its first frame
// is judged, the competitor has offered more than 3 frames since, or 2 s
// passed; its frames delivered and not yet judged count as pictures; frames
// judged blank at a stream's rate are a picture being rebuilt, awaited up to
// 2 s.
TEST_F(StreamSendersFixture, ANewPeerHoldsWhileItsFirstFramesAreOnTheirWay) {
    frame(junk, kT0 - 3000 * kOneMs, StreamSenders::Outcome::Blank); // the junk was judged before
    const std::int64_t since = kT0;
    frame(stream, since, std::nullopt, false); // not yet whole
    frame(junk, since + 10 * kOneMs, std::nullopt, false);
    EXPECT_EQ(contest(stream, since, junk, since + 10 * kOneMs), StreamSenders::Verdict::PeerStarting);
    frame(junk, since + 20 * kOneMs, std::nullopt, false);
    frame(junk, since + 30 * kOneMs, std::nullopt, false);
    EXPECT_EQ(contest(stream, since, junk, since + 30 * kOneMs), StreamSenders::Verdict::PeerStarting);
    // A fourth frame of the junk ends the wait; the junk's frames gave no
    // picture before, so it promises none, and the stream offered as many: it holds.
    frame(junk, since + 40 * kOneMs, std::nullopt, false);
    frame(stream, since + 40 * kOneMs, std::nullopt, false);
    frame(stream, since + 41 * kOneMs, std::nullopt, false);
    frame(stream, since + 42 * kOneMs, std::nullopt, false);
    frame(stream, since + 43 * kOneMs, std::nullopt, false);
    EXPECT_EQ(contest(stream, since, junk, since + 44 * kOneMs), StreamSenders::Verdict::PeerDelivers);

    // A new peer's frames delivered and not yet decoded count as pictures:
    // against a sender never tried (a picture a frame, as many frames as the
    // peer's at most) it holds, and gives way once they are judged blank.
    StreamSenders fresh;
    const SocketAddress a(test::loopback(false), 41000);
    const SocketAddress b(test::loopback(false), 41001);
    for (std::uint16_t n = 1; n <= 2; ++n) {
        fresh.note_offered(a, n, since + n * kFrameGap);
        fresh.note_delivered(a, since + n * kFrameGap + kOneMs);
    }
    for (std::uint16_t n = 1; n <= 40; ++n) {
        fresh.note_packet(b, n, 1, since + n * kOneMs);
    }
    const StreamSenders::Contest held = fresh.contest(a, since, b, since + 3 * kFrameGap);
    EXPECT_EQ(held.verdict, StreamSenders::Verdict::PeerDelivers) << "forty whole frames count as the peer's two";
    EXPECT_EQ(held.competitor_frames, 2);
    fresh.note_judged(a, StreamSenders::Outcome::Blank, since + 3 * kFrameGap);
    fresh.note_judged(a, StreamSenders::Outcome::Blank, since + 3 * kFrameGap);
    // Judged blank at a stream's rate: a picture being rebuilt, awaited for
    // 2 s; then it gives way.
    EXPECT_EQ(fresh.contest(a, since, b, since + 3 * kFrameGap + kOneMs).verdict,
              StreamSenders::Verdict::PeerStarting);
    EXPECT_EQ(fresh.contest(a, since, b, since + StreamSenders::kWindowNs + 1).verdict,
              StreamSenders::Verdict::GivesWay);
    // 2 s on without a judgement the wait is over whatever the competitor offered.
    StreamSenders slow;
    slow.note_offered(a, 1, since);
    slow.note_offered(b, 1, since + kOneMs);
    EXPECT_EQ(slow.contest(a, since, b, since + StreamSenders::kWindowNs).verdict,
              StreamSenders::Verdict::PeerStarting);
    EXPECT_EQ(slow.contest(a, since, b, since + StreamSenders::kWindowNs + 1).verdict,
              StreamSenders::Verdict::GivesWay);
}

// A stranger never tried took the link for its first frames (its own
// pictures at 15 a second) and gave way at once to the stream, before a
// frame of it was judged: its frames handed to the decoder are being judged,
// so it promises nothing until they are and does not take the link back
// from the stream that has just taken it, while the stream's first frames
// after it are in decoding or on their way (a stream at a third of its rate
// as it hears the station's answers again). Once its frames are judged
// pictures it is held to them (15 a second against the stream's 30); frames
// delivered a second ago and never judged leave it untried again.
TEST_F(StreamSendersFixture, ASenderThatGaveWayBeforeItsFramesWereJudgedPromisesNothingUntilTheyAre) {
    constexpr std::int64_t kStrangerGap = 66 * kOneMs; // 15 a second
    for (const bool judged_later : {false, true}) {
        SCOPED_TRACE(judged_later ? "its frames judged pictures later" : "its frames never judged");
        // Each case 20 s after the last (beyond what the senders remember), a stranger of its own.
        const std::int64_t t0 = kT0 + (judged_later ? 20'000 : 0) * kOneMs;
        TestSender stranger{SocketAddress(test::loopback(false), judged_later ? 40004 : 40003)};
        // The stream, tried: a second of its frames, 2 s before, nine in ten of them pictures.
        for (int i = 0; i < 30; ++i) {
            frame(stream, t0 + i * kFrameGap,
                  i % 10 == 9 ? StreamSenders::Outcome::Blank : StreamSenders::Outcome::Picture);
        }
        // The stranger held the link for 110 ms from t: two frames delivered, in decoding.
        const std::int64_t t = t0 + 3000 * kOneMs;
        frame(stranger, t, std::nullopt);
        frame(stranger, t + kStrangerGap, std::nullopt);
        // The stream took it back at t + 110 ms, at a third of its rate as
        // it hears the answers again: a picture, one in decoding, one on its way.
        const std::int64_t back = t + 110 * kOneMs;
        frame(stream, back);
        std::int64_t at = t + 2 * kStrangerGap;
        for (int n = 0; n < 4; ++n, at += kStrangerGap) {
            if (n == 0) {
                frame(stream, back + 3 * kFrameGap, std::nullopt);
            } else if (n == 2) {
                frame(stream, back + 6 * kFrameGap, std::nullopt, false);
            }
            frame(stranger, at, std::nullopt, false); // refused
            EXPECT_NE(contest(stream, back, stranger, at + kOneMs), StreamSenders::Verdict::GivesWay) << n;
        }
        if (judged_later) {
            senders.note_judged(stranger.address, StreamSenders::Outcome::Picture, at);
            senders.note_judged(stranger.address, StreamSenders::Outcome::Picture, at);
            // Held to its 15 a second against the stream's 30, once the stream has held the link a second.
            for (int n = 0; n < 30; ++n) {
                frame(stream, back + (4 + n) * kFrameGap);
            }
            for (; at < back + 33 * kFrameGap; at += kStrangerGap) {
                frame(stranger, at, std::nullopt, false);
            }
            EXPECT_NE(contest(stream, back, stranger, at), StreamSenders::Verdict::GivesWay);
        } else {
            // A second after its frames were delivered it is untried again:
            // against a peer that has just taken the link, a picture a frame
            // for no more frames than the peer's own.
            const std::int64_t later = t + kStrangerGap + StreamSenders::kSettledNs + 2 * kOneMs;
            const std::int64_t since = later - 500 * kOneMs;
            for (std::int64_t f = since; f < later; f += kFrameGap) {
                frame(stream, f, std::nullopt, false);
            }
            frame(stranger, later - kOneMs, std::nullopt, false);
            EXPECT_GT(senders.contest(stream.address, since, stranger.address, later).competitor_promise, 0);
        }
    }
}

// Neither gives pictures: the one that offers more frames holds (a stream
// whose decoder fails is still the stream), and a known blank sender
// promises nothing however much it offers.
TEST_F(StreamSendersFixture, WithoutPicturesTheSenderOfMoreFramesHolds) {
    const std::int64_t since = kT0;
    for (int i = 0; i < 30; ++i) {
        frame(stream, since + i * kFrameGap, StreamSenders::Outcome::Blank);
    }
    for (int i = 0; i < 4; ++i) {
        frame(junk, since + i * 250 * kOneMs, StreamSenders::Outcome::Blank);
    }
    // Within its first 2 s the stream may be rebuilding its picture; after
    // them it holds by its frames.
    std::int64_t at = since + 30 * kFrameGap;
    EXPECT_EQ(contest(stream, since, junk, at), StreamSenders::Verdict::PeerStarting);
    EXPECT_EQ(contest(junk, since, stream, at), StreamSenders::Verdict::GivesWay);
    EXPECT_EQ(senders.figures(stream.address, at).blanks, 30);
    for (int i = 30; i < 64; ++i) {
        frame(stream, since + i * kFrameGap, StreamSenders::Outcome::Blank);
    }
    at = since + StreamSenders::kWindowNs + 100 * kOneMs;
    EXPECT_EQ(contest(stream, since, junk, at), StreamSenders::Verdict::PeerDelivers);
    EXPECT_EQ(contest(junk, since, stream, at), StreamSenders::Verdict::GivesWay);
}

// The stream takes the link back after a restart on a busy station: in its
// first second ten frames are delivered, but only three decode while the
// picture rebuilds. Judged by what its frames have given lately (pictures,
// nearly all), it holds against a stranger's own pictures, five whole frames
// at 2.5 a second; a peer whose frames gave no picture lately gains nothing
// by that measure and gives way.
TEST_F(StreamSendersFixture, APeerRebuildingItsPictureIsJudgedByWhatItsFramesHaveGiven) {
    TestSender stranger{SocketAddress(test::loopback(false), 40002)};
    for (int i = 0; i < 60; ++i) {
        frame(stream, kT0 - 6000 * kOneMs + i * kFrameGap); // before the restart
    }
    for (int i = 0; i < 5; ++i) {
        frame(stranger, kT0 - 3000 * kOneMs + i * 400 * kOneMs); // it held the link meanwhile
    }
    const std::int64_t since = kT0;
    for (int i = 0; i < 10; ++i) {
        frame(stream, since + i * 100 * kOneMs,
              i % 3 == 2 ? StreamSenders::Outcome::Picture : StreamSenders::Outcome::Blank);
    }
    for (int i = 0; i < 5; ++i) {
        frame(stranger, since + 50 * kOneMs + i * 200 * kOneMs, std::nullopt, false); // refused, whole
    }
    const std::int64_t at = since + 1000 * kOneMs;
    StreamSenders::Contest held = senders.contest(stream.address, since, stranger.address, at);
    EXPECT_EQ(held.peer_pictures, 3);
    EXPECT_EQ(held.competitor_promise, 5);
    EXPECT_GE(held.peer_score, 8);
    EXPECT_EQ(held.verdict, StreamSenders::Verdict::PeerDelivers);

    // Junk that took the link: its frames gave no picture, so its delivered
    // frames count for nothing and the stranger's pictures take the link
    // (once the 2 s it may take to rebuild a picture are over: it sends
    // twice the stranger's frames).
    for (int i = 0; i < 10; ++i) {
        frame(junk, kT0 - 2000 * kOneMs + i * 100 * kOneMs, StreamSenders::Outcome::Blank);
        frame(junk, since + i * 100 * kOneMs, StreamSenders::Outcome::Blank);
    }
    EXPECT_EQ(senders.contest(junk.address, since, stranger.address, at).verdict, StreamSenders::Verdict::PeerStarting);
    const StreamSenders::Contest junkPeer =
        senders.contest(junk.address, since, stranger.address, since + StreamSenders::kWindowNs + 1);
    EXPECT_EQ(junkPeer.peer_score, 0);
    EXPECT_EQ(junkPeer.verdict, StreamSenders::Verdict::GivesWay);

    // A restart longer than the memory (nothing of the stream's judged in
    // the last 10 s), on a station starved of time: of the 60 frames that
    // came in 2 s, 10 were handed on, the first 6 while the picture
    // rebuilds (blank), then 4 pictures. Its frames once rebuilt give
    // pictures: it holds against the stranger's five whole frames.
    StreamSenders starved;
    TestSender restarted{SocketAddress(test::loopback(false), 40010)};
    TestSender other{SocketAddress(test::loopback(false), 40011)};
    for (int i = 0; i < 5; ++i) {
        starved.note_packet(other.address, other.next_frame++, 1, kT0 - 3000 * kOneMs + i * 400 * kOneMs);
        starved.note_delivered(other.address, kT0 - 3000 * kOneMs + i * 400 * kOneMs + kOneMs);
        starved.note_judged(other.address, StreamSenders::Outcome::Picture, kT0 - 3000 * kOneMs + i * 400 * kOneMs + 2 * kOneMs);
    }
    for (int i = 0; i < 60; ++i) {
        const std::int64_t t = since + i * kFrameGap;
        starved.note_offered(restarted.address, restarted.next_frame++, t);
        if (i % 6 == 0) {
            starved.note_delivered(restarted.address, t + kOneMs);
            starved.note_judged(restarted.address,
                                i < 36 ? StreamSenders::Outcome::Blank : StreamSenders::Outcome::Picture, t + 5 * kOneMs);
        }
    }
    for (int i = 0; i < 5; ++i) {
        starved.note_packet(other.address, other.next_frame++, 1, since + 50 * kOneMs + i * 400 * kOneMs);
    }
    const std::int64_t end = since + 60 * kFrameGap;
    const StreamSenders::Contest rebuilt = starved.contest(restarted.address, since, other.address, end);
    EXPECT_EQ(rebuilt.peer_pictures, 4);
    EXPECT_EQ(rebuilt.competitor_promise, 5);
    EXPECT_NE(rebuilt.verdict, StreamSenders::Verdict::GivesWay) << rebuilt.peer_score;
}

// The count of a sender's frames refused starts again when it takes the link.
TEST_F(StreamSendersFixture, RefusedFramesAreCountedUntilTheSenderTakesTheLink) {
    frame(junk, kT0, StreamSenders::Outcome::Blank);
    for (int i = 0; i < 3; ++i) {
        frame(stream, kT0 + i * kFrameGap, std::nullopt, false);
        senders.note_refused_frame(stream.address);
    }
    EXPECT_EQ(senders.contest(junk.address, kT0, stream.address, kT0 + 3 * kFrameGap).competitor_refused, 3);
    senders.note_took_link(stream.address);
    EXPECT_EQ(senders.contest(junk.address, kT0, stream.address, kT0 + 3 * kFrameGap).competitor_refused, 0);
    // A repeated frame number is one frame.
    EXPECT_FALSE(senders.note_offered(stream.address, static_cast<std::uint16_t>(stream.next_frame - 1),
                                      kT0 + 4 * kFrameGap));
}

} // namespace
} // namespace net::link
