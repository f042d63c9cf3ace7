#pragma once
// Kavo::InputSync: the player's frame pacing against one video source. The
// wait blocks the render thread until the chosen capture ("Video Sync") has
// delivered its next frame, at most 1 / player_min_fps seconds, then for a
// fixed extra delay; without a usable source (none chosen, gone, or silent
// for 0.5 s) an optional idle frame-rate cap limits the rate instead. With
// VSync on it does nothing. drawGui edits these project settings.
//
// The engine is reached through InputSyncHost (settings, VSync, the capture
// lookup), so the service builds and tests without it.
//
// Thread: render thread only. Capture threads only push frames: the new-frame
// event's mutex is held while waiting for a frame and released before the
// extra delay, so a capture thread is never held up by the delay.

#include <memory>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "math/vec.h"
#include "sync/image_transfer_api.h"
#include "utils/timer.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

// What the wait needs of the sync source's image transfer.
class InputSyncSource {
public:
    virtual ~InputSyncSource() = default;
    // Incremented under its mutex for every pushed frame, then notified.
    virtual NewFrameSignal* getNewFrameEvent() = 0;
    // Arrival times in seconds, oldest first, and whether any frame was transferred.
    virtual ImageTransferStatistics getFrameRateStatistics() = 0;
    // True when a frame arrived since the last call (and forgets it).
    virtual bool takeNewFramePending() = 0;
};

// An image transfer as sync source.
class ImageTransferSyncSource : public InputSyncSource {
public:
    explicit ImageTransferSyncSource(ImageTransferApi* transfer) : transfer_(transfer) {}
    NewFrameSignal* getNewFrameEvent() override { return transfer_->getNewFrameSignal(); }
    ImageTransferStatistics getFrameRateStatistics() override { return transfer_->getStatistics(); }
    bool takeNewFramePending() override { return transfer_->takeNewFrameCount() > 0; }

private:
    ImageTransferApi* transfer_;
};

// One entry of the "Video Sync" choice.
struct SyncSourceChoice {
    Uuid captureUuid;
    std::string name;
};

// Another capture in the "Sync Stats" view: its arrival times (a copy taken
// under its history's mutex) and its stream's colour, edited in place.
struct SyncStatsCapture {
    Uuid captureUuid;
    std::string name;
    std::vector<r64> arrivals; // seconds, oldest first
    Vec4* color = nullptr;     // the stream's colour
};

// What the service asks of the engine, on the render thread.
class InputSyncHost {
public:
    virtual ~InputSyncHost() = default;
    virtual bool isVsyncOn() = 0;
    virtual Config::ProjectSettings* getProjectSettings() = 0;
    // The capture's image transfer for its stream; null when the capture, its
    // owner, the stream or the transfer is missing. Valid until the frame ends.
    virtual InputSyncSource* findSyncSource(const Uuid& captureUuid) = 0;
    // Captures offered as sync sources, in the register's order (captures of
    // unspecified or virtual-camera streams left out).
    virtual std::vector<SyncSourceChoice> listSyncSources() = 0;
    virtual bool captureExists(const Uuid& captureUuid) = 0;
    // Every other capture with a stream, an image transfer and a history,
    // clones left out.
    virtual std::vector<SyncStatsCapture> listOtherCaptures(const Uuid& sourceUuid) = 0;
};

class InputSync {
public:
    struct New {
        static std::unique_ptr<InputSync> create();
    };
    ~InputSync();
    InputSync(const InputSync&) = delete;
    InputSync& operator=(const InputSync&) = delete;

    // Once, when the render thread starts.
    void setHost(InputSyncHost* host);

    // One frame's wait; the idle cap measures its interval on `timer`. True
    // when the frame follows a frame of the source (one was pending, or came
    // within the wait); false after the idle cap, a time-out or no wait.
    bool waitForSync(const Timer& timer);

    // The Video Sync and idle cap settings, into the current GUI window.
    void drawGui();

    struct Impl;

private:
    explicit InputSync(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// --- Steps of the wait (exposed for tests) ---
// Sleeps in 1 ms steps until 1 / cap seconds after the timer's start, less
// 1.05 ms; returns at once for a cap that is not a positive finite rate.
void wait_idle_cap(r32 cap, const Timer& timer);
// True when frames were transferred and the newest arrived less than 0.5 s before now.
bool sync_source_is_live(const ImageTransferStatistics& statistics, r64 now);
// Waits on the event until a frame is counted or timeoutMs pass (the count is
// then reset); true when a frame came. Holds the event's mutex only while waiting.
bool wait_for_new_frame(NewFrameSignal* event, i32 timeoutMs);
// Waits delayMs precisely: sleeps all but the last 2 ms, then yields.
void wait_extra_delay(r32 delayMs);

// --- Sync statistics (exposed for tests) ---
// The slice of time that belongs to one source frame.
struct SyncWindow {
    r64 start = 0.0;
    r64 mid = 0.0; // the source frame's arrival
    r64 end = 0.0;
};
// Windows around the source's arrivals t (oldest first): each reaches halfway
// to its neighbours, the first from 0, the last to now. Empty for no arrivals.
std::vector<SyncWindow> sync_windows(const std::vector<r64>& t, r64 now);
// Half the widest middle window, at least 0.5 ms: the strip shows +-this.
r64 sync_half_span(const std::vector<SyncWindow>& windows);

struct SyncOffsets {
    i32 matches = 0;        // arrivals that fell into a source window
    r64 intervalMean = 0.0; // seconds between the capture's frames
    r64 intervalDeviation = 0.0;
    r64 offsetMean = 0.0; // |distance| from the source frame of its window
    r64 offsetDeviation = 0.0;
};
// How a capture's arrivals a (oldest first, at least 5) sit against the source's windows.
SyncOffsets sync_offsets(const std::vector<SyncWindow>& windows, const std::vector<r64>& a);

} // namespace Kavo
