#pragma once
// Kavo::Statistics: where the render thread spends each frame. The frame loop
// marks the phases of every frame (begin, end of pacing, update, draw, encode,
// GUI, end); the service keeps the last N frames (N = floor(340 x UI scale),
// one graph column each) with the GPU time of the draw phase from two
// alternating GL_TIME_ELAPSED queries, a smoothed frame time, a rolling main
// thread load, plug-in update timings by name, and an optional frame time
// monitor that logs every frame slower than a threshold. It draws the
// "Statistics" panel content: frame rates of the video streams, the
// performance metrics with a stacked bar graph of phase times, and the
// monitor controls.
//
// Thread: render thread only, with its GL context current (construction,
// marks, drawGui and destruction all touch GL).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/kavo_settings.h"
#include "graphics/texture/bitmap.h"
#include "graphics/texture/texture.h"
#include "utils/application_type.h"
#include "utils/pod_ringbuf.h"
#include "utils/types.h"

namespace Kavo {

// The timings of one frame, in seconds.
struct FrameTimes {
    r64 frame = 0.0;  // begin to end of frame
    r64 pacing = 0.0; // begin to end of pacing
    r64 update = 0.0;
    r64 draw = 0.0;
    r64 encode = 0.0; // always 0 unless the application is the streamer
    r64 gui = 0.0;
    r64 gpuDraw = 0.0; // GPU time of the previous frame's draw phase
};

// A plug-in's update durations, oldest first (at most N).
struct NamedTiming {
    std::string name;
    r64 lastUpdateTime = 0.0; // clock seconds of the last report
    std::vector<r64> values;
};

// One video stream's line of the panel, gathered by the caller from the
// entity register and the stream's image transfer.
struct StatisticsStream {
    std::string name;
    i32 width = 0;
    i32 height = 0;
    bool framesTransferred = false;
    std::vector<r64> arrivals;    // seconds, oldest first (copied under the history's mutex)
    std::string playbackPosition; // "position / duration (remaining)" of a file source; empty when unknown
};

// A time position: "%.02f" below a minute, "%d:%05.02f" below an hour,
// "%dh:%02d:%05.02f" beyond. False for a null or empty buffer and for a
// value no clock shows (not finite, or hours beyond 32 bits): a file's
// clock is outside input, so it is refused, never cast.
bool format_time_position(char* buffer, i32 size, r64 seconds);

// "position / duration (remaining)" of a file playing, each a time position
// ("12.50", "1:05.25", "1h:02:05.50"); empty when one of them is no time
// position.
std::string playback_position_label(r64 position, r64 duration);

// Seconds on a monotonic clock.
using StatisticsClock = r64 (*)();

class Statistics {
public:
    struct New {
        // Null clock: Kavo::time_now_seconds. Needs a current GL context.
        static std::unique_ptr<Statistics> create(ApplicationType type, StatisticsClock clock = nullptr);
    };
    ~Statistics();
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;

    // --- Marks, in frame order ---
    void signalBeginOfFrame(); // also begins the GPU timer query
    void signalEndOfPacing();
    void signalEndOfUpdate();
    void signalEndOfDraw(); // ends the query, reads the previous frame's one
    void signalEndOfEncode();
    void signalEndOfGui();
    // Closes the frame (the first call after construction records nothing).
    void signalEndOfFrame(const Config::StatisticsSettings& settings);

    // A plug-in's update took `seconds`.
    void addNamedTiming(std::string_view name, r64 seconds);

    // The panel content, into the current GUI window. Edits the monitor
    // settings in place.
    void drawGui(Config::StatisticsSettings* settings, const std::vector<StatisticsStream>& streams);

    // 1000 / smoothed frame time in ms; 0 before the first recorded frame.
    r32 getSmoothedFps() const;
    // The newest record; all zeros while none is recorded.
    FrameTimes getLastFrameTimes() const;

    // --- Inspection ---
    i32 getCapacity() const;
    const PodRingbuf<FrameTimes>& getFrames() const;
    r32 getSmoothedFrameTimeMs() const; // -1 before the first recorded frame
    r64 getMainThreadLoad() const;      // percent
    i32 getOverrunCount() const;
    const std::vector<NamedTiming>& getNamedTimings() const;
    const Bitmap& getGraphBitmap() const; // invalid until the graph is first drawn
    Texture getGraphTexture() const;

    struct Impl;

private:
    explicit Statistics(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// --- The stacked bar graph ---
// Draws the ring (oldest record at column 0) into the bitmap: grey background,
// dark phase segments from the bottom row up (bitmap row 0 is the bottom),
// bright caps, a fading red frame marker, the mean frame time line and, with
// the monitor active, the threshold line. Nothing but the background when the
// ring is empty.
void draw_frame_time_graph(Bitmap* bitmap, const PodRingbuf<FrameTimes>& frames, ApplicationType type,
                           const Config::StatisticsSettings& settings);

} // namespace Kavo
