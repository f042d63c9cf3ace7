#pragma once
// Widgets shared by the vendor camera panels (FLIR, Lucid): a pixel format
// combo over a panel's own table, and an identity row (a label in the text
// colour, its value at the label column).

#include <string>

#include "config/panorama_video_settings_inputs.h"
#include "utils/types.h"

namespace Kavo {

struct CameraPixelFormatEntry {
    VideoCaptureFormat format;
    const char* label;
};

// Combo over `entries`; its index is the entry equal to *format, the first
// when none is. True when the user chose an entry (then stored in *format).
bool camera_pixel_format_combo(const char* label, VideoCaptureFormat* format,
                               const CameraPixelFormatEntry* entries, i32 count);
// "<label>" then, at the label column (140 scaled), the value; spacing after.
void camera_info_row(const char* label, const std::string& value);

} // namespace Kavo
