#pragma once
// Pacing to one video source: the render loop waits for the source's next
// frame instead of a fixed period. Counts late frames (already there when
// the loop looked) and dropped ones (more than one arrived in between).

#include <condition_variable>
#include <mutex>

#include "sync/image_transfer_api.h"
#include "utils/timer.h"
#include "utils/types.h"

namespace Kavo {

// What the wait needs of the chosen source's image transfer.
class SyncSource {
public:
    virtual ~SyncSource() = default;
    // Frames received since the last call (never negative).
    virtual i32 takeFramesReceived() = 0;
    virtual NewFrameSignal* getNewFrameSignal() = 0;
};

struct SyncCounters {
    i32 lateFrames = 0;
    i32 droppedFrames = 0;
};

// One frame's wait. framesToSkip: frames the bandwidth control skips;
// minFps bounds the wait to (framesToSkip + 1) / minFps from the frame
// timer's last lap (a rate below 0.1 is taken as 0.1); syncDelayUs is waited
// after a successful wait, with the signal's mutex released so the capture
// side is never held up by it. True when a source frame was waited for (the
// fixed-rate pacing is then skipped).
bool sync_to_video_source(SyncSource& source, i32 framesToSkip, r32 minFps, i64 syncDelayUs,
                          const Timer& frameTimer, SyncCounters* counters);

// Waits d microseconds precisely: sleeps all but the last 2 ms, then yields.
void precise_delay_us(i64 microseconds);

} // namespace Kavo
