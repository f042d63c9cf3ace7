// The run of frame numbers an LLTP capture hands to its decoder: what is the
// stream's (a gap counted where it skipped), what waits for the next frame,
// and what is a stray (a forger's frame on the peer's address).
#include "modules/video_capture/lltp_frame_run.h"

#include <gtest/gtest.h>

namespace Kavo {
namespace {

constexpr i64 kFrameNs = 33'000'000; // 30 frames a second

struct RunStep {
    const char* what;
    u16 frame;
    i64 at; // ns
    bool handOnHeld;
    bool handOn;
    bool gap;
    bool strayDropped;
    bool newRun = false;
};

void play(const std::vector<RunStep>& steps) {
    LltpFrameRun run;
    for (const RunStep& s : steps) {
        SCOPED_TRACE(s.what);
        const LltpFrameRun::Step step = run.next(s.frame, s.at);
        EXPECT_EQ(step.handOnHeld, s.handOnHeld);
        EXPECT_EQ(step.handOn, s.handOn);
        EXPECT_EQ(step.gap, s.gap);
        EXPECT_EQ(step.strayDropped, s.strayDropped);
        EXPECT_EQ(step.newRun, s.newRun);
    }
}

TEST(LltpFrameRun, TheStreamsFramesGoOnAndGapsAreCounted) {
    std::vector<RunStep> steps;
    for (u16 n = 100; n < 110; ++n) {
        steps.push_back({"the stream", n, (n - 100) * kFrameNs, false, true, false, false});
    }
    steps.push_back({"two frames lost", 112, 12 * kFrameNs, false, true, true, false});
    steps.push_back({"a late frame", 111, 12 * kFrameNs + 1, false, true, true, false});
    steps.push_back({"the stream again", 113, 13 * kFrameNs, false, true, false, false});
    // After a drop-out of 3 s the stream is 90 frames on: as far as it could go.
    steps.push_back({"after a drop-out", 203, 103 * kFrameNs, false, true, true, false});
    steps.push_back({"and on", 204, 104 * kFrameNs, false, true, false, false});
    // Across the wrap of the 16-bit numbers.
    play(steps);
    play({{"near the top", 65534, 0, false, true, false, false},
          {"the top", 65535, kFrameNs, false, true, false, false},
          {"over the wrap", 0, 2 * kFrameNs, false, true, false, false}});
}

// A forger on the peer's address sends frames of random numbers between the
// stream's: each waits, and is dropped as a stray when the next frame is
// not its successor; the stream goes on without a gap.
TEST(LltpFrameRun, FramesOffTheRunAreStraysAndNeverTheStreamsGaps) {
    play({{"the stream", 100, 0, false, true, false, false},
          {"the stream", 101, kFrameNs, false, true, false, false},
          {"a forged frame far ahead", 40000, kFrameNs + 1, false, false, false, false},
          {"another", 7, kFrameNs + 2, false, false, false, true},
          {"one just behind what the stream could reach", 120, kFrameNs + 3, false, false, false, true},
          {"the stream goes on", 102, 2 * kFrameNs, false, true, false, true},
          {"a forged frame far behind", 50, 2 * kFrameNs + 1, false, false, false, false},
          {"the stream goes on", 103, 3 * kFrameNs, false, true, false, true}});
}

// A sender that started over (its numbers from elsewhere) while the stream
// still sends: its first frame waits for its second, then both go on as a
// new run, no gap counted. After the run has been quiet half a second (a
// restarted streamer, or another sender in the stream's silence), a frame
// off it begins a new run at once.
TEST(LltpFrameRun, ANewRunIsTakenAtItsSecondFrameOrAfterAQuietRunAtOnce) {
    play({{"the stream", 500, 0, false, true, false, false},
          {"the stream", 501, kFrameNs, false, true, false, false},
          {"another run's first frame", 64535, kFrameNs + 10, false, false, false, false},
          {"its second", 64536, 2 * kFrameNs, true, true, false, false, true},
          {"its third", 64537, 3 * kFrameNs, false, true, false, false},
          {"the old run again, after a moment", 502, 4 * kFrameNs, false, false, false, false},
          {"the new run goes on", 64538, 4 * kFrameNs + 1, false, true, false, true},
          {"a quiet second, then another run", 1000, 4 * kFrameNs + 1'000'000'000, false, true, false, false,
           true},
          {"and on", 1001, 5 * kFrameNs + 1'000'000'000, false, true, false, false}});
}

} // namespace
} // namespace Kavo
