#pragma once
// Kavo::LltpFrameRun: the run of frame numbers of the stream an LLTP capture
// hands to its decoder, and what a frame off it is.
//
// The depayloader hands on every whole frame of the link's peer, and on a
// plain link anyone can send from the peer's address: a forger's frames
// carry numbers off the stream's run. A frame that continues the run (a
// little ahead of the last, no more than the stream could have sent since,
// or a little behind it) is the stream's: handed on, a gap counted where
// numbers were skipped (it follows a frame the decoder never saw). A frame
// off the run is held: the next frame says what it was. One that continues
// the held frame makes its run the stream's (a sender that started over: both
// handed on, no gap counted, a new run is no loss); one that continues the
// stream's run (or another frame off it) makes the held frame a stray,
// dropped without ever reaching the decoder and counted apart, never as the
// stream's gap or decode error. So forged frames neither count on the
// player's losses line nor damage the pictures after them; a restarted
// stream's first frame waits for its second.
//
// One thread (the depayloader's frame callback). Times in nanoseconds of any
// monotonic clock.

#include <optional>
#include <vector>

#include "utils/types.h"

namespace Kavo {

class LltpFrameRun {
public:
    // Frames the stream can skip in any case, and the rate (frames a
    // second, at least) its numbers can run ahead at beside it: twice its
    // own, measured, and this much while unmeasured.
    static constexpr u32 kSlackFrames = 2;
    static constexpr r64 kUnmeasuredFramesPerSecond = 240.0;
    // Behind the last frame by at most this many: a late frame of the
    // stream (the depayloader's list holds no older ones).
    static constexpr u32 kLateFrames = 16;
    // Never a jump of the stream, whatever the time: beyond, a new run.
    static constexpr u32 kLargestJump = 300;
    // Quiet this long, the run ends: the next frame begins a new one.
    static constexpr i64 kQuietNs = 500'000'000;

    // What to do with a frame handed in.
    struct Step {
        bool handOnHeld = false;   // first hand on the held frame (its run became the stream's)
        bool handOn = false;       // hand on this frame
        bool gap = false;          // frames of the stream went missing before the first frame handed on
        bool strayDropped = false; // the frame held before was a stray, dropped
        // The frames handed on begin a new run: no loss, but the decoder's
        // references are gone.
        bool newRun = false;
    };

    // A frame `frameNo` at `nowNs`. When the step holds the frame (neither
    // hand-on), the caller keeps its bytes for a later handOnHeld.
    Step next(u16 frameNo, i64 nowNs);
    bool holding() const { return held_.has_value(); }

private:
    // Whether frameNo continues the run ending at last_ at nowNs; *skipped:
    // the numbers skipped ahead of it (0 for a late frame).
    bool continues(u16 frameNo, i64 nowNs, u32* skipped) const;
    void advance(u16 frameNo, i64 nowNs);

    std::optional<u16> last_;
    i64 lastNs_ = 0;
    r64 interval_ = 0.0; // between the stream's frames (ns), 0 unmeasured
    std::optional<u16> held_;
    i64 heldNs_ = 0;
};

} // namespace Kavo
