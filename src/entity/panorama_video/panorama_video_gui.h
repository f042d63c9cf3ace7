#pragma once
// The input panel of a panorama video: the renderer's panel (or its greyed
// placeholder), then the inputs: one for a 2D or equirectangular video, a
// list with "Add" and "Delete" for a stitched video. Each input offers its
// kind from a fixed list, the capture's own panel, its name and colour, its
// texture, crop and delay. Dear ImGui, render thread, inside an open window.
//
// The text helpers below are pure so that tests can check them directly.

#include <string>
#include <vector>

#include "config/panorama_video_settings.h"
#include "sync/image_transfer_api.h"

namespace Kavo {

class PanoramaVideo;
struct GuiParameters;

// One choice of the input kind combo.
struct InputTypeEntry {
    Config::PanoramaVideoStreamCaptureVideoType kind = Config::PanoramaVideoStreamCaptureVideoType::unspecified;
    i32 subKind = 0;
    std::string label;
    std::string typeId; // plug-in kinds: the registered type id
};

// The stream's sub kind (GStreamer GUI kind, FFmpeg input format, else 0).
i32 stream_input_sub_kind(const Config::PanoramaVideoStream& stream);
// The built-in entries plus, when the stream's kind matches none, its
// fallback entry ("GZirodava", "FFmpeg", "QRAW", "Custom"); *current is the
// stream's entry.
std::vector<InputTypeEntry> build_input_type_list(const Config::PanoramaVideoStream& stream, i32* current);

// Frame intervals (seconds per frame, 0 when stalled) of the inputs that
// have a transfer, and the capture count: "Inputs (3/3, ~28.1 fps)###_input_header".
std::string inputs_header_label(const std::vector<r32>& frameIntervals, i32 captureCount);
// "RTSP, 1920x1080, 30.0 fps" once a picture was uploaded, else the label.
std::string input_summary_text(const std::string& label, bool uploaded, Vec2i size, r32 frameInterval);

// Replaces the stream's input by a default record of the entry's kind with the
// kind's starting values (sizes, GZirodava GUI kind, FFmpeg format ...).
void apply_input_type(Config::PanoramaVideoStream* stream, const InputTypeEntry& entry);

// The whole property panel of the entity.
void draw_panorama_video_gui(PanoramaVideo& video, GuiParameters* gui);

} // namespace Kavo
