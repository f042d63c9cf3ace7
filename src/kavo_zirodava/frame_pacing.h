#pragma once
// Frame pacing of the render loop and the one-time conversion of older link
// settings. Pure functions over the settings records, apart from pace_frame.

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

// Frame starts one period apart on the process clock. Each deadline follows
// the previous one, not the moment the previous wait ended, so the time a
// wake-up comes late is not added to every later frame; a loop that fell
// more than a period behind starts counting again from now.
class FramePacer {
public:
    // Waits for the next frame start: sleeps in 1 ms steps while more than
    // 2 ms remain, then yields the processor.
    void wait(r64 periodSeconds);

private:
    r64 deadline_ = -1.0; // seconds on time_now_seconds' clock; < 0 before the first frame
};

// A link record as the render loop creates it.
Config::LinkSettings default_link_settings();

// Moves the older multiple-link interfaces and the single ip_address/port
// destination into net_settings.links (once, at start).
void convert_legacy_links(Config::StreamSettings& stream);

} // namespace Kavo
