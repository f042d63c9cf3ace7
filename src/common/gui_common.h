#pragma once
// Panel pieces of the encoder settings shared by the streamer's panels: the
// bitrate section (fixed target bitrate, or bitrate per megapixel with its
// cap), the frame rate, forward error correction and the sync to a video
// source. Render thread, inside a Dear ImGui frame; drawn with the program's
// widget set.

#include "config/stream_settings.h"
#include "math/vec.h"

namespace Kavo {

// The bitrate section for an output of the given size; hideHints leaves out
// the advisory lines. True when a value changed.
bool draw_bitrate_gui(Config::VideoEncoderSettings* settings, Vec2i outputSize, bool hideHints);

// Megabits per second per megapixel of a bitrate at the given size (0 for an
// empty size); what the bitrate section's hint shows.
double bitrate_mbps_per_megapixel(i64 bitrate, Vec2i size);

// "Frame Rate": the preset combo, or with a custom rate above 0 a drag on it
// (1..1000 fps); "Custom Frame Rate" switches between them (ticking takes
// the preset's rate, unticking sets -1). True when a value changed.
bool draw_frame_rate_gui(Config::FrameRate* preset, r32* customFps);

// "Use FEC" and, while it is on, the repair amount (shown in percent, stored
// as a fraction, 0..10), the minimum of extra packets (0..65535) and the
// bad-link fade (0..1). Values from a file outside the ranges are clamped.
void draw_fec_gui(Config::ZirodavaBandwidthControlSettings* settings);

// "Sync to Video": on, a "Sync" node with the source (stream selector text),
// "Max Fps" (min fps..10000), "Min Fps" (0.1..9999) and "Delay" (us, >= 0);
// off, a "Frame Rate" node with draw_frame_rate_gui on the encoder's rate.
// True when the encoder's frame rate changed.
bool draw_sync_gui(Config::RealtimeZirodavaSettings* settings);

} // namespace Kavo
