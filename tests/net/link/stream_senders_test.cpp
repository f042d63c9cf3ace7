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
// one picture in the window, at the stream's second frame.
TEST_F(StreamSendersFixture, APeerOfOnePictureAgainGivesWayAtTheStreamsSecondFrame) {
    frame(junk, kT0, StreamSenders::Outcome::Picture);
    frame(junk, kT0 + 500 * kOneMs, StreamSenders::Outcome::Blank);
    frame(junk, kT0 + 1000 * kOneMs, StreamSenders::Outcome::Blank);
    const std::int64_t t = kT0 + 1100 * kOneMs;
    frame(stream, t, std::nullopt, false);
    EXPECT_EQ(contest(junk, kT0, stream, t), StreamSenders::Verdict::PeerDelivers);
    frame(stream, t + kFrameGap, std::nullopt, false);
    EXPECT_EQ(contest(junk, kT0, stream, t + kFrameGap), StreamSenders::Verdict::GivesWay);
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

// Frames that never complete promise nothing, however many, and whole frames
// count in a stream's order only; frames of a sender never tried count a
// picture each, as many as the peer's frames or the firm hold's number at most.
TEST_F(StreamSendersFixture, FramesNeverWholePromiseNothingAndUntriedFramesCountAtMostTheFirmNumber) {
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
    EXPECT_EQ(c.competitor_frames, StreamSenders::kFirmPictures) << "40 whole frames never tried";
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
// passed; its frames delivered and not yet judged count as pictures.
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
    EXPECT_EQ(fresh.contest(a, since, b, since + 3 * kFrameGap + kOneMs).verdict,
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
    const std::int64_t at = since + 30 * kFrameGap;
    EXPECT_EQ(contest(stream, since, junk, at), StreamSenders::Verdict::PeerDelivers);
    EXPECT_EQ(contest(junk, since, stream, at), StreamSenders::Verdict::GivesWay);
    EXPECT_EQ(senders.figures(stream.address, at).blanks, 30);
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
    // frames count for nothing and the stranger's pictures take the link.
    for (int i = 0; i < 10; ++i) {
        frame(junk, kT0 - 2000 * kOneMs + i * 100 * kOneMs, StreamSenders::Outcome::Blank);
        frame(junk, since + i * 100 * kOneMs, StreamSenders::Outcome::Blank);
    }
    const StreamSenders::Contest junkPeer = senders.contest(junk.address, since, stranger.address, at);
    EXPECT_EQ(junkPeer.peer_score, 0);
    EXPECT_EQ(junkPeer.verdict, StreamSenders::Verdict::GivesWay);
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
