#pragma once
// Panel pieces of the encoder settings shared by the streamer's panels: the
// bitrate section (fixed target bitrate, or bitrate per megapixel with its
// cap). Render thread, inside a Dear ImGui frame; drawn with the program's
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

} // namespace Kavo
