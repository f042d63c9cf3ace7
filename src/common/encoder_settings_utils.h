#pragma once
// Helpers of the video encoder settings shared by the encoder back-end, the
// realtime streamer and the panels: encode-size rules, the frame rate as a
// fraction, the target bitrate, the maximum packet size per quality mode, and
// the clamping of every value that reaches the encoder.

#include <string>

#include "config/stream_settings.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

constexpr i64 kMaxEncoderBitrate = 200000000;   // bit/s
constexpr i32 kMinEncoderSize = 16;             // pixels, either side
// The size an output is encoded at for a wanted size (a scaled one too):
// each side within kMinEncoderSize .. the encoder's largest (rounded down to
// even, never below the smallest), then rounded down to even. A side that
// is not a number, 0 or negative becomes the smallest.
Vec2i fit_encode_size(r64 wantedWidth, r64 wantedHeight, Vec2i largest);
// The size a configurator client's view is served at for the size it asked
// for (any two integers): fit_encode_size, then, beyond the pixels a player
// of the output takes (declared_picture_pixels of the output's own size,
// utils/picture_limits.h), both sides scaled down by one factor. The
// streamer renders its scene and GUI at this size and encodes it for the
// client and the player alike: a larger view would cost the player its
// picture (refused) and its frame rate. What the window, the GUI, the
// camera and the encoder read while the client is connected: the one rule
// of a client's size.
Vec2i configurator_view_size(Vec2i requested, Vec2i largest, Vec2i outputSize);

// Rounds down to a multiple of 32 and clamps to 160..8192; stores and returns it.
i32 sanitize_encoder_size(i32* dimension);
// The width by sanitize_encoder_size, the height from the aspect (height / width), even, >= 160.
void fit_encoder_resolution_to_aspect(i32* width, i32* height, r64 aspect);
// height / 32; 0 for a negative height.
u32 auto_intra_refresh_count(i32 height);

struct FrameRateFraction {
    i32 num = 30;
    i32 den = 1;
};
// A custom rate above 0 (and below 1000) as fps * 10^6 / 10^6, else the
// preset's exact fraction (24000 / 1001 for 23.976 ...).
FrameRateFraction frame_rate_to_rational(Config::FrameRate rate, r32 fps);
// Frames per second and text of a preset (23.976 ... 120, "23.976" ...); a
// value outside the list aborts with "Invalid enum value". Call the text as
// Kavo::frame_rate_name: the settings' own frame_rate_name gives value names.
r32 frame_rate_value(Config::FrameRate rate);
const char* frame_rate_name(Config::FrameRate rate);
// A custom rate above 0 as "%.02f", else the preset's text.
std::string frame_rate_text(Config::FrameRate rate, r32 fps);
// The rate (custom above 0, else the preset's) divided by n + 1: every
// (n + 1)-th frame.
r32 frame_rate_divided(Config::FrameRate rate, r32 fps, i32 n);
// Bits per second for the given output size: bitrate, or from
// bitrate_per_pixel (Mbit/s per megapixel at 30 fps) scaled to the frame rate
// (frame_rate_divided), eased below 30 fps, at least 100000, at most the cap.
i64 target_bitrate(const Config::VideoEncoderSettings& settings, Vec2i size);
// The max_packets_size of the mode's tuning (0 high, 1 medium, 2 low) with
// bandwidth control on; packet_size with it off or for any other mode.
i32 effective_max_packet_size(const Config::RealtimeZirodavaSettings& settings,
                              const Config::ZirodavaBandwidthControlSettings& bandwidth, i32 mode);

// Clamps every value that reaches the encoder's integer conversions: size to
// kMinEncoderSize..maxSize and even, bitrates to 0..kMaxEncoderBitrate, const_q
// to 0..51, intra refresh period and count and the GOP length to 1..65535.
// Logs one warning per changed field and returns whether any changed.
bool clamp_encoder_settings(Config::VideoEncoderSettings* settings, Vec2i maxSize);

} // namespace Kavo
