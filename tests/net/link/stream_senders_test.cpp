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
    // A frame of `s` offered at `at`; delivered and judged as `gave` (none: in decoding).
    void frame(TestSender& s, std::int64_t at,
               std::optional<StreamSenders::Outcome> gave = StreamSenders::Outcome::Picture,
               bool delivered = true) {
        senders.note_offered(s.address, s.next_frame++, at);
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
// once it has 4 pictures in the window holds it firmly (the socket's filter
// keeps the others out unseen) until 2 s after its 4th newest picture.
TEST_F(StreamSendersFixture, TheStreamHoldsAgainstATenthOfItsFramesAndFirmlyWithFourPictures) {
    const std::int64_t since = kT0;
    for (int i = 0; i < 3; ++i) {
        frame(stream, since + i * kFrameGap);
    }
    EXPECT_FALSE(senders.holds_firmly(stream.address, since + 3 * kFrameGap));
    EXPECT_FALSE(senders.firm_until(stream.address, since + 3 * kFrameGap).has_value());
    frame(junk, since + 3 * kFrameGap, std::nullopt, false);
    EXPECT_EQ(contest(stream, since, junk, since + 3 * kFrameGap), StreamSenders::Verdict::PeerDelivers);
    frame(stream, since + 3 * kFrameGap);
    EXPECT_TRUE(senders.holds_firmly(stream.address, since + 4 * kFrameGap));
    EXPECT_EQ(senders.firm_until(stream.address, since + 4 * kFrameGap),
              std::optional<std::int64_t>(since + 2 * kOneMs + StreamSenders::kWindowNs + 1));
    for (int i = 4; i < 120; ++i) {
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
        fresh.note_offered(b, n, since + n * kOneMs);
    }
    const StreamSenders::Contest held = fresh.contest(a, since, b, since + 3 * kFrameGap);
    EXPECT_EQ(held.verdict, StreamSenders::Verdict::PeerDelivers) << "forty frames count as the peer's two";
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
