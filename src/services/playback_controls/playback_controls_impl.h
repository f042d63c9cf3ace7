/*
 * Keeps one playback position in two forms. While playing it is the clock minus clockStart and
 * moves by itself; while paused it is pausedPosition and stands still. Play, pause, seek and step
 * convert between the forms or shift the one in use. Readers widen the range through
 * registerSource(), and updateLocked(), run with the lock held, applies the loop and walks
 * extraction through its steps.
 */
#pragma once
// Inside of Kavo::PlaybackControls: the state behind its lock and the
// operations on it, shared by the controls and their panel.

#include <algorithm>
#include <cmath>
#include <functional>

#include "gui/gui_open_file.h"
#include "services/playback_controls/playback_controls.h"
#include "utils/kavo_assert.h"

namespace Kavo {


// An empty range has its start above its end. The first min and max against a real range then give
// that range with no special case, and hasRange() is false until then. The same two values serve
// as the saturation limits of seconds_to_nanos().
inline constexpr i64 no_range_start = INT64_MAX;
inline constexpr i64 no_range_end = INT64_MIN;

enum class PlayState : i32 { playing = 0, paused = 1 };
// After waiting come extract and advance, then waiting again until no frames are left.
// updateLocked() makes at most one transition per call, so the steps fall in separate frames.
enum class ExtractionStep : i32 { idle = 0, waiting = 1, extract = 2, advance = 3 };

// Seconds to nanoseconds, saturating: steps and seeks come from the user and
// from plug-ins, and every result is clamped to the recorded range anyway.
inline i64 seconds_to_nanos(r64 seconds) {
    // Converting NaN to an integer is undefined, so it counts as no time at all.
    if (std::isnan(seconds)) {
        return 0;
    }
    const r64 ns = seconds * 1e9;
    // The limit lies just under 2^63, about 9.223e18, so the cast below stays in range.
    if (ns >= 9.2e18) {
        return no_range_start;
    }
    if (ns <= -9.2e18) {
        return no_range_end;
    }
    return static_cast<i64>(ns);
}

inline r64 nanos_to_seconds(i64 ns) { return static_cast<r64>(ns) * 1e-9; }


// Guarded by Impl::data. clockStart gives the position only while playing and pausedPosition only
// while paused; the other one may be stale.
struct PlaybackState {
    r64 clockStart = 0.0; // monotonic seconds at which recorder time 0 plays
    PlayState state = PlayState::playing;
    r64 extractionTimerStart = 0.0;
    ExtractionStep extraction = ExtractionStep::idle;
    i32 framesLeft = 0;
    bool loop = true;
    i64 pausedPosition = 0;
    // Counts started handles, separately from the registered ranges.
    i32 activeSources = 0;
    std::vector<PlaybackRange> ranges;
    // Counts up and is not set back by reset(), so kept ranges do not share an id with new ones.
    i32 nextId = 0;
    i64 start = no_range_start;
    i64 end = no_range_end;

    bool hasRange() const { return start <= end; }
    i64 clampToRange(i64 ns) const { return hasRange() ? std::min(std::max(ns, start), end) : ns; }
};

class PlaybackControls::Impl final : public PlaybackControlsThreadedApi, public PlaybackControlsInternalApi {
public:
    explicit Impl(Clock clock) : clock_(std::move(clock)) {
        auto s = data.lock();
        s->clockStart = clock_();
        s->extractionTimerStart = s->clockStart;
    }

    // --- Readers (any thread) ---
    PlaybackSourceHandle registerSource(i64 startNs, i64 endNs) override {
        i32 id = 0;
        {
            auto s = data.lock();
            id = s->nextId++;
            s->ranges.push_back(PlaybackRange{id, startNs, endNs});
            s->start = std::min(s->start, startNs);
            s->end = std::max(s->end, endNs);
        }
        // The lock's scope has ended above because sourceStarted() takes the lock again.
        return PlaybackSourceHandle(this, id); // calls sourceStarted
    }
    r64 getPlaybackStart() override {
        auto s = data.lock();
        return startOf(*s);
    }
    r64 now() override { return clock_(); }

    // --- Source handles ---
    void sourceStarted() override {
        auto s = data.lock();
        // Puts the position at the earliest registered time: with the clock at 100 and a start of
        // 2 s, clockStart becomes 98 and the position 2 s.
        s->clockStart = clock_() - nanos_to_seconds(s->start);
        s->activeSources++;
    }
    void sourceStopped() override {
        auto s = data.lock();
        s->activeSources--;
        KAVO_ASSERT(s->activeSources >= 0);
    }
    void unregisterSource(i32 id) override {
        auto s = data.lock();
        auto it = std::find_if(s->ranges.begin(), s->ranges.end(), [id](const PlaybackRange& r) { return r.id == id; });
        if (it != s->ranges.end()) {
            s->ranges.erase(it);
        }
        // The removed range may have set either bound, so both are rebuilt from the ranges that
        // remain. With none left they stay at the empty markers.
        s->start = no_range_start;
        s->end = no_range_end;
        for (const PlaybackRange& r : s->ranges) {
            s->start = std::min(s->start, r.startNs);
            s->end = std::max(s->end, r.endNs);
        }
    }

    // --- Helpers, called with the lock held ---
    r64 startOf(const PlaybackState& s) {
        // While paused the start moves along with the clock, so that readers see a constant
        // difference. Paused at 3 s, it is 47 at clock 50 and 48 at clock 51.
        return s.state == PlayState::playing ? s.clockStart : clock_() - nanos_to_seconds(s.pausedPosition);
    }
    i64 positionOf(const PlaybackState& s) {
        return s.state == PlayState::playing ? seconds_to_nanos(clock_() - s.clockStart) : s.pausedPosition;
    }
    void playLocked(PlaybackState& s) {
        // Does nothing when already playing; otherwise an old pausedPosition would make playback
        // jump.
        if (s.state == PlayState::paused) {
            s.state = PlayState::playing;
            s.clockStart = clock_() - nanos_to_seconds(s.pausedPosition);
        }
    }
    void pauseLocked(PlaybackState& s) {
        // A second pause must not recompute the position from a clockStart that no longer applies.
        if (s.state == PlayState::playing) {
            s.pausedPosition = seconds_to_nanos(clock_() - s.clockStart);
            s.state = PlayState::paused;
        }
    }
    // Moves the position to target (already within the range).
    void moveToLocked(PlaybackState& s, i64 target) {
        if (s.state == PlayState::playing) {
            // Shifts the start by the distance still to go. Clock 100 and start 90 is position 10;
            // for target 4 the start becomes 90 - (4 - 10) = 96.
            s.clockStart -= nanos_to_seconds(target) - (clock_() - s.clockStart);
        } else {
            s.pausedPosition = std::max<i64>(target, 0);
        }
    }
    void stepLocked(PlaybackState& s, r64 seconds) {
        if (!s.hasRange()) {
            return;
        }
        const i64 delta = seconds_to_nanos(seconds);
        const i64 from = positionOf(s);
        i64 target = 0;
        // The sum overflows only when both parts have the same sign, so the sign of delta tells
        // which limit to take before clamping.
        if (__builtin_add_overflow(from, delta, &target)) {
            target = delta > 0 ? no_range_start : no_range_end;
        }
        target = s.clampToRange(target);
        if (s.state == PlayState::playing) {
            moveToLocked(s, target);
        } else {
            s.pausedPosition = target;
        }
    }
    void restartAt(PlaybackState& s, r64 recorderSeconds) { s.clockStart = clock_() - recorderSeconds; }

    void updateLocked(PlaybackState& s, const Config::RawRecordingLoopSettings& loop,
                      const Config::RawRecExtractionSettings& extraction,
                      const std::function<void()>& postExtractEvent) {
        if (s.state == PlayState::playing && s.activeSources > 0) {
            // Loop times of 0 count as not set. With a loop from 2 s to 8 s, a position of 1 s or
            // of 8.1 s restarts at 2 s.
            const r64 p = nanos_to_seconds(positionOf(s));
            const r64 loopStart = loop.start_time_s;
            const r64 loopStop = loop.stop_time_s;
            if (s.loop && loopStart != 0.0 && loopStart > p) {
                restartAt(s, loopStart);
            }
            if (s.loop && loopStop != 0.0 && p > loopStop) {
                restartAt(s, loopStart);
            }
            // The position is read again because a restart above may already have moved it back
            // into the range.
            if (s.hasRange() && positionOf(s) > s.end) {
                if (s.loop) {
                    restartAt(s, loopStart != 0.0 ? loopStart : nanos_to_seconds(s.start));
                } else {
                    // Without the loop, playback stops at the earliest time, so the next play
                    // starts over from there.
                    s.state = PlayState::paused;
                    s.pausedPosition = s.start;
                }
            }
        }

        switch (s.extraction) {
        case ExtractionStep::idle:
            break;
        case ExtractionStep::waiting:
            if (static_cast<r32>(clock_() - s.extractionTimerStart) > extraction.extraction_wait_time) {
                // Paused before the extract step, which comes in a later call, so that the
                // position holds still while the frame is taken.
                pauseLocked(s);
                s.extractionTimerStart = clock_();
                s.extraction = ExtractionStep::extract;
            }
            break;
        case ExtractionStep::extract:
            if (postExtractEvent) {
                // Runs with the playback lock held.
                postExtractEvent();
            }
            s.framesLeft--;
            s.extraction = ExtractionStep::advance;
            break;
        case ExtractionStep::advance:
            // Resumes first, so the step below moves a running position, and playback goes on
            // after the last frame.
            playLocked(s);
            if (s.framesLeft <= 0) {
                s.extraction = ExtractionStep::idle;
                break;
            }
            stepLocked(s, extraction.extraction_interval);
            s.extractionTimerStart = clock_();
            s.extraction = ExtractionStep::waiting;
            break;
        }
    }

    Clock clock_;
    Mutex<PlaybackState> data{"PlaybackControls::data"};
    GuiOpenFile folderPicker; // render thread only
};

} // namespace Kavo
