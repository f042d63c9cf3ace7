/*
 * Decides for each arriving frame number whether it is handed on, held back or begins a new run.
 * next() asks continues() first, then tries the held frame, then the quiet time, and holds what
 * fits none of these; advance() moves the run on and keeps its average interval. Differences are
 * taken in 16 bits, so 1 after 65535 is two ahead.
 */
#include "modules/video_capture/lltp_frame_run.h"

#include <algorithm>

namespace Kavo {

bool LltpFrameRun::continues(u16 frameNo, i64 nowNs, u32* skipped) const {
    *skipped = 0;
    const u32 ahead = static_cast<u16>(frameNo - *last_);
    // A repeated number has ahead 0 and behind 0, so it passes as a late frame.
    if (ahead == 0 || ahead > 32768) {
        const u32 behind = static_cast<u16>(*last_ - frameNo);
        return behind <= kLateFrames;
    }
    const r64 elapsed = static_cast<r64>(std::max<i64>(nowNs - lastNs_, 0));
    const r64 perNs = interval_ > 0.0 ? 2.0 / interval_ : kUnmeasuredFramesPerSecond / 1e9;
    const u32 gap = ahead - 1;
    // With a measured interval of 20 ms and 40 ms since the last frame, the limit is 2 + 40 * 2 /
    // 20 = 6 skipped numbers.
    if (gap > kLargestJump || static_cast<r64>(gap) > kSlackFrames + elapsed * perNs) {
        return false;
    }
    *skipped = gap;
    return true;
}

void LltpFrameRun::advance(u16 frameNo, i64 nowNs) {
    if (last_ && static_cast<u16>(frameNo - *last_) == 1) {
        const r64 delta = static_cast<r64>(std::max<i64>(nowNs - lastNs_, 0));
        // A moving average: at 20 ms, a delta of 30 ms gives 21 ms.
        interval_ = interval_ == 0.0 ? delta : interval_ + 0.1 * (delta - interval_);
    }
    last_ = frameNo;
    lastNs_ = nowNs;
}

LltpFrameRun::Step LltpFrameRun::next(u16 frameNo, i64 nowNs) {
    Step step;
    if (!last_) {
        advance(frameNo, nowNs);
        step.handOn = true;
        return step;
    }
    u32 skipped = 0;
    if (continues(frameNo, nowNs, &skipped)) {
        step.strayDropped = held_.has_value();
        held_.reset();
        step.handOn = true;
        step.gap = skipped > 0 || static_cast<u16>(frameNo - *last_) != 1;
        // A late or repeated frame must not move last_ back, or the next regular frame would look
        // like a jump.
        if (static_cast<u16>(frameNo - *last_) <= 32768 && frameNo != *last_) {
            advance(frameNo, nowNs);
        }
        return step;
    }
    if (held_ && static_cast<u16>(frameNo - *held_) == 1) {
        // The held frame began a run the stream goes on with: a sender that
        // started over, no loss of the stream.
        held_.reset();
        // Set directly, since advance() would measure against the old run's last frame.
        interval_ = static_cast<r64>(std::max<i64>(nowNs - heldNs_, 0));
        last_ = frameNo;
        lastNs_ = nowNs;
        step.handOnHeld = true;
        step.handOn = true;
        step.newRun = true;
        return step;
    }
    if (nowNs - lastNs_ >= kQuietNs) {
        // The run has been quiet: whoever sends now begins a new one.
        step.strayDropped = held_.has_value();
        held_.reset();
        interval_ = 0.0;
        last_ = frameNo;
        lastNs_ = nowNs;
        step.handOn = true;
        step.newRun = true;
        return step;
    }
    step.strayDropped = held_.has_value();
    held_ = frameNo;
    heldNs_ = nowNs;
    return step;
}

} // namespace Kavo
