#pragma once
// The shared clock of recording readers. Every reader of a recording (camera
// playback, plug-in playback, the remote streamer's players) registers the
// time range of its file and then plays each record when the clock reaches
// the record's recorder time, so all readers of a project stay in step.
//
// The engine's playback controls implement PlaybackControlsThreadedApi;
// FreeRunningPlaybackClock stands in where none is given (playback from the
// moment the reader registers, no pause or seek), and tests use fakes.

#include <cstdint>
#include <memory>

#include "utils/chrono.h"
#include "utils/types.h"

namespace Kavo {

// What a source handle calls back when it is made and dropped.
class PlaybackControlsInternalApi {
public:
    virtual ~PlaybackControlsInternalApi() = default;
    virtual void sourceStarted() = 0;
    virtual void sourceStopped() = 0;
    virtual void unregisterSource(i32 id) = 0;
};

// A reader's registration: made by registerSource (sourceStarted), dropped
// by the reader (sourceStopped, then unregisterSource with its id).
// Move-only; the controls outlive every handle.
class PlaybackSourceHandle {
public:
    PlaybackSourceHandle() = default;
    PlaybackSourceHandle(PlaybackControlsInternalApi* controls, i32 id) : controls_(controls), id_(id) {
        if (controls_ != nullptr) {
            controls_->sourceStarted();
        }
    }
    ~PlaybackSourceHandle() { reset(); }
    PlaybackSourceHandle(PlaybackSourceHandle&& other) noexcept : controls_(other.controls_), id_(other.id_) {
        other.controls_ = nullptr;
    }
    PlaybackSourceHandle& operator=(PlaybackSourceHandle&& other) noexcept {
        if (this != &other) {
            reset();
            controls_ = other.controls_;
            id_ = other.id_;
            other.controls_ = nullptr;
        }
        return *this;
    }
    PlaybackSourceHandle(const PlaybackSourceHandle&) = delete;
    PlaybackSourceHandle& operator=(const PlaybackSourceHandle&) = delete;

    bool isValid() const { return controls_ != nullptr; }
    i32 id() const { return id_; }
    void reset() {
        if (controls_ != nullptr) {
            PlaybackControlsInternalApi* controls = controls_;
            controls_ = nullptr;
            controls->sourceStopped();
            controls->unregisterSource(id_);
        }
    }

private:
    PlaybackControlsInternalApi* controls_ = nullptr;
    i32 id_ = -1;
};

// The clock as readers use it, from any thread.
class PlaybackControlsThreadedApi {
public:
    virtual ~PlaybackControlsThreadedApi() = default;
    // Registers a file's range of recorder times (ns).
    virtual PlaybackSourceHandle registerSource(i64 startNs, i64 endNs) = 0;
    // The instant (seconds on now()'s clock) at which recorder time 0 plays;
    // while paused it moves with now() so that the position stands still.
    virtual r64 getPlaybackStart() = 0;
    // The monotonic clock the start is on (time_now_seconds; fakes in tests).
    virtual r64 now() { return time_now_seconds(); }

    // The playback position in recorder time: now() - getPlaybackStart(), in ns.
    i64 positionNanos() {
        const r64 seconds = now() - getPlaybackStart();
        if (seconds >= 9.2e9) {
            return INT64_MAX;
        }
        return seconds <= -9.2e9 ? INT64_MIN : static_cast<i64>(seconds * 1e9);
    }
};

// Plays from the earliest registered time, starting when the first reader
// registers; never pauses. For readers without engine playback controls.
class FreeRunningPlaybackClock final : public PlaybackControlsThreadedApi, private PlaybackControlsInternalApi {
public:
    PlaybackSourceHandle registerSource(i64 startNs, i64 /*endNs*/) override {
        startNs_ = startNs;
        return PlaybackSourceHandle(this, nextId_++);
    }
    r64 getPlaybackStart() override { return start_; }

private:
    void sourceStarted() override { start_ = time_now_seconds() - static_cast<r64>(startNs_) * 1e-9; }
    void sourceStopped() override {}
    void unregisterSource(i32 /*id*/) override {}

    i64 startNs_ = 0;
    r64 start_ = time_now_seconds();
    i32 nextId_ = 0;
};

} // namespace Kavo
