#pragma once
// Frame pacing of the render loop and the one-time conversion of older link
// settings. Pure functions over the settings records, apart from FramePacer.

#include <functional>

#include "common/encoder_settings_utils.h"
#include "config/stream_settings.h"
#include "utils/timer.h"
#include "utils/types.h"

namespace Kavo {

// frame_rate_value (the named frame rates) lives with the encoder settings helpers.

// The lowest rate limit the loop takes: a max or min fps below it (0 from a
// hand-edited project) is raised to it, so periods and budgets stay finite.
inline constexpr r32 kLowestRateLimit = 0.1f;
r64 sanitize_rate_limit(r32 fps);

// Seconds between frame starts: 1 / zirodava_max_fps while syncing to a video
// source was asked for (and did not succeed this frame), else
// (framesToSkip + 1) / r with r = encoder fps when positive, else the named
// frame rate.
r64 frame_period_seconds(const Config::RealtimeZirodavaSettings& rt, i32 framesToSkip);

// What pacing reads and spends: the clock (seconds, the frame timer's clock)
// and a sleep of the thread for a number of seconds on the high-resolution
// timer, which may end early (a signal) or late (the scheduler). Tests inject
// their own.
struct PacingClock {
    std::function<r64()> now;
    std::function<void(r64 seconds)> sleepFor;
    static PacingClock process();
};

// Fixed-rate pacing. The period is measured from the frame timer's last lap,
// taken right after the previous frame's pacing, so the whole frame, pacing
// included, lasts one period when its work fits; a frame that overran is
// followed at once, never by a further period.
class FramePacer {
public:
    FramePacer() : clock_(PacingClock::process()) {}
    explicit FramePacer(PacingClock clock) : clock_(std::move(clock)) {}

    // Waits until periodSeconds after lapStartSeconds, asleep on the timer
    // the whole time: the thread stays off the processor, so the threads
    // that produce the next frame (renderer, encoder, decoder) have it. A
    // sleep that ends early is resumed for what remains. The scheduler wakes
    // a sleeper late on a busy machine: when the lap is the one taken right
    // after this pacer's last wait, that wait's lateness (at most a period)
    // comes off this one, so frames keep the rate on average. Work that
    // overran is never made up for.
    void wait(r64 periodSeconds, r64 lapStartSeconds);

private:
    PacingClock clock_;
    // When the last wait returned and how far past its deadline (seconds, on
    // the clock); a return < 0 before the first wait.
    r64 lastReturn_ = -1.0;
    r64 lastLateness_ = 0.0;
};

// A link record as the render loop creates it.
Config::LinkSettings default_link_settings();

// Moves the older multiple-link interfaces and the single ip_address/port
// destination into net_settings.links (once, at start).
void convert_legacy_links(Config::StreamSettings& stream);

} // namespace Kavo
