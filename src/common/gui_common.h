#pragma once
// Panel pieces shared by several property panels: the bitrate section (fixed
// target bitrate, or bitrate per megapixel with its cap), the frame-rate
// editor, forward error correction, the sync to a video source, the crop
// editors in pixels, and the uptime text. Render thread, inside a Dear ImGui
// frame; drawn with the program's widget set.

#include <memory>
#include <string>
#include <vector>

#include "common/video_encode_common.h"
#include "config/network_manager_settings.h"
#include "config/panorama_video_settings.h"
#include "config/stream_settings.h"
#include "math/vec.h"

namespace Kavo {

class Scene;

// The bitrate section for an output of the given size; hideHints leaves out
// the advisory lines. True when a value changed.
bool draw_bitrate_gui(Config::VideoEncoderSettings* settings, Vec2i outputSize, bool hideHints);

// Megabits per second per megapixel of a bitrate at the given size (0 for an
// empty size); what the bitrate section's hint shows.
double bitrate_mbps_per_megapixel(i64 bitrate, Vec2i size);

// "Frame Rate": the preset combo, or with a custom rate above 0 a drag of it
// (1..1000 fps), and "Custom Frame Rate", which switches between them
// (ticking copies the preset's value, unticking stores -1). True on a change.
bool draw_frame_rate_gui(Config::FrameRate* preset, r32* customFps);

// "Top", "Bottom", "Left", "Right" in whole pixels of an image of the given
// size; each stays within what the opposite side leaves. An edit stores all
// four fractions re-quantised to whole pixels; drawing alone changes nothing.
// Nothing without a size.
void draw_crop_gui(Config::CropData* crop, Vec2i imageSize);
// The crop, then "Circular" (percent), "Vignetting Comp" and "Vignetting
// Curve"; the result of the last.
bool draw_crop_and_vignetting_gui(Config::CropData* crop, Vec2i imageSize);

// "[N day(s), ]HH:MM:SS:mmm" of a non-negative duration in nanoseconds.
std::string uptime_text(i64 nanoseconds);

// "Use FEC" and, while it is on, the repair amount (shown in percent, stored
// as a fraction, 0..10), the minimum of extra packets (0..65535) and the
// bad-link fade (0..1). Values from a file outside the ranges are clamped.
void draw_fec_gui(Config::ZirodavaBandwidthControlSettings* settings);

// "Sync to Video": on, a "Sync" node with the source, "Max Fps" (min
// fps..10000), "Min Fps" (0.1..9999) and "Delay" (us, >= 0); off, a "Frame
// Rate" node with draw_frame_rate_gui on the encoder's rate. With the scene
// list the source is the stream selector over its captures (a pick stores
// the capture's uuid); without one it is the selector text as typed.
// True when the encoder's frame rate changed.
bool draw_sync_gui(Config::RealtimeZirodavaSettings* settings,
                   const std::vector<std::unique_ptr<Scene>>* scenes = nullptr);

// The streamer's two graphs, ranged from 0 to 1.2 x their largest value:
// "Framerate %.2f" and "Bitrate %.3f Mbps" ("%.1f" from 100 Mbit/s) with the
// newest value (0 for an empty history).
void draw_rate_graphs(const PodRingbuf<r32>& bitrate, const PodRingbuf<r32>& frameRate);

// "Link Stats" (only with bandwidth control on): per bonding group (by id)
// its bandwidth graph, the regulator's channel usage when it has a record of
// the group (", Regulator Input" in the title when the group is its input),
// "All Links are bad", and per link of the settings list that the group
// reports, its share range, state, bound address and four graphs. Links
// without a settings entry are not shown. `regulator` may be null.
void draw_link_stats_gui(const std::vector<Config::LinkSettings>& links,
                         const Config::ZirodavaBandwidthControlSettings& bandwidth, const RegulatorInputs* regulator,
                         const LinkStatsStore& store);

} // namespace Kavo
