#pragma once
// The encoder settings panel of the streamer's output window: latency
// warnings, the encode resolution (standard list or custom size, the codec's
// size rules, a height fix for intra refresh), the codec, the encoder
// settings and the bitrate. Each function draws with the program's widget
// set, writes into the live settings and returns whether a value changed.
// Render thread, inside a Dear ImGui frame.

#include <vector>

#include "config/stream_settings.h"
#include "math/vec.h"

namespace Kavo {

struct ResolutionItem {
    i32 width;
    i32 height;
};

// The 32 standard encode sizes, smallest first.
const std::vector<ResolutionItem>& standard_resolutions();
// Index of the stored size in the standard list, or -1.
i32 standard_resolution_index(const Config::VideoEncoderSettings& settings);

// A custom size as the encoder can take it: both sides even, for HEVC with
// the decoder rule the width a multiple of 32 within 160..8192, for H.264
// both sides at most 4096.
Vec2i constrain_custom_resolution(const Config::VideoEncoderSettings& settings, Vec2i size);
// The height rounded to the nearest multiple of 32 ("Fix Height").
i32 fixed_intra_refresh_height(i32 height);
// Whether the preset is one of the three low-latency presets.
bool is_low_latency_preset(Config::NvencPreset preset);

// Display names of the encoder enumerations; any other value ends the
// process ("Invalid enum value").
const char* codec_display_name(Config::VideoCodec codec);
const char* nvenc_tuning_display_name(Config::NvencTuningInfo tuning);
const char* nvenc_rate_control_display_name(Config::NvencRateControlMode mode);
const char* nvenc_frames_type_display_name(Config::NvencFramesType type);

bool nvenc_draw_latency_warnings(const Config::VideoEncoderSettings& settings);
bool nvenc_draw_resolution_gui(Config::VideoEncoderSettings* settings);
bool nvenc_draw_codec_gui(Config::VideoEncoderSettings* settings, bool configuratorConnected);
bool nvenc_draw_encoder_settings_gui(Config::VideoEncoderSettings* settings);
bool nvenc_draw_bitrate_gui(Config::VideoEncoderSettings* settings, Vec2i outputSize, bool configuratorConnected);

} // namespace Kavo
