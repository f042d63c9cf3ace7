#pragma once
// Pacing to one video source: the render loop waits for the source's next
// frame instead of a fixed period. Counts late frames (already there when
// the loop looked) and dropped ones (more than one arrived in between).

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kavo_zirodava/frame_pacing.h"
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

// One frame's pacing, in the loop's order: the output's video source when
// the settings sync to one and it delivers (source not null), then the
// player's sync wait (playerSync, when given: true when a source frame came),
// else the fixed rate from the frame timer's last lap. True when a source
// frame started the frame: it is drawn at once, with no further wait.
bool pace_frame(const Config::RealtimeZirodavaSettings& rt, i32 framesToSkip, SyncSource* source,
                const std::function<bool()>& playerSync, const Timer& frameTimer, FramePacer& pacer,
                SyncCounters* counters);

// One scene as the sync source's old name form is searched: its display
// name and the names (`id`) of its entities that own video captures, in the
// order of the tree walk.
struct SyncSourceScene {
    std::string displayName;
    std::vector<std::string> captureEntityNames;
};

// Older projects name the sync source by the entity's name alone. Such an id
// (no ":" and no uuid text) becomes "<scene>@<name>:0" of the first scene, in
// scene order, with an entity of that name. False when the id needs no
// conversion or no entity has the name (*id is then unchanged).
bool upgrade_legacy_sync_source_id(std::string* id, const std::vector<SyncSourceScene>& scenes);
// Whether the id has the old form (no ":" and no uuid text).
bool is_legacy_sync_source_id(const std::string& id);

// Waits d microseconds precisely: sleeps all but the last 2 ms, then yields.
void precise_delay_us(i64 microseconds);

} // namespace Kavo
