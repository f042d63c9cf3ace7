#pragma once
// Kavo::PlaybackControls: the one clock that every reader of a recording
// plays on (camera streams, plug-in recordings, the remote streamer's
// statistics, audio and extended statistics), and the user's play, pause,
// loop, seek, step and frame extraction over it.
//
// Readers register the range of recorder times of their file through
// PlaybackControlsThreadedApi (any thread) and play each record when
// now() - getPlaybackStart() reaches its recorder time. Every reader that
// starts rewinds all playback to the earliest registered time.
//
// The engine owns one instance, calls reset() when it loads or makes a
// project and update() once per frame on the render thread. All state sits
// behind one lock ("PlaybackControls::data").

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "processing/raw_recording/playback_clock.h"
#include "utils/mutex.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

// One registered reader's range of recorder times.
struct PlaybackRange {
    i32 id = 0;
    i64 startNs = 0;
    i64 endNs = 0;
};

struct PlaybackTimes {
    r64 startSeconds = 0.0;
    r64 endSeconds = 0.0;
    r64 positionSeconds = 0.0;
};

class PlaybackControls {
public:
    using Clock = std::function<r64()>;
    // clock: monotonic seconds (time_now_seconds unless a test passes its own).
    static std::unique_ptr<PlaybackControls> create(Clock clock = nullptr);
    // Every reader must have dropped its handle first (a handle would
    // otherwise call into freed controls): a broken invariant aborts.
    ~PlaybackControls();
    PlaybackControls(const PlaybackControls&) = delete;
    PlaybackControls& operator=(const PlaybackControls&) = delete;

    PlaybackControlsThreadedApi* getThreadedApi();

    // Playing, loop on, paused position 0, no range bounds, position 0.
    // Registered ranges and started readers are kept.
    void reset();
    // Once per frame: loop times, the end of playback, frame extraction.
    // postExtractEvent is called once per extracted frame (the engine raises
    // the scene's playback step event).
    void update(const Config::RawRecordingLoopSettings& loop, const Config::RawRecExtractionSettings& extraction,
                const std::function<void()>& postExtractEvent);
    // The panel, shown while a reader plays. Edits the project's loop and
    // extraction options. drawEntitySelector draws the "Entity" choice of the
    // extracting entity (the engine lists entities with video captures).
    void drawGui(Config::ProjectSettings& project, const std::string& projectFolder,
                 const std::function<void(Uuid*)>& drawEntitySelector);

    bool isActive();  // a reader has started and not stopped
    bool isPlaying(); // active and not paused
    bool isLooping();
    void play();
    void pause();
    void setLoop(bool loop);
    // Position to the seconds, kept within the registered range.
    void seek(r64 seconds);
    // Position moved by the seconds (negative: back), kept within the range.
    void step(r64 seconds);
    PlaybackTimes getTimes();
    // "position / end" in seconds, two decimals.
    std::string getTimeText();

    // Frame extraction: frames taken every `extraction_interval` seconds of
    // recording after `extraction_wait_time` seconds of playback each.
    void startExtraction(i32 frames);
    void stopExtraction();
    bool isExtracting();

    class Impl;

private:
    explicit PlaybackControls(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
