#pragma once
// H.264 test clips made at test time by the ffmpeg tool, split into access
// units (an access unit delimiter opens each), and ffmpeg's own decode of a
// clip to RGB for comparison.

#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo::test {

struct NalUnit {
    i32 type = 0;
    std::vector<u8> bytes; // without the start code, NAL header included
};

// Runs ffmpeg with the argument text; false when it failed.
bool run_ffmpeg(const std::string& arguments);
std::vector<u8> read_bytes(const std::string& path);
std::vector<NalUnit> split_nal_units(const std::vector<u8>& stream);
// Access units, each starting at an access unit delimiter (start codes kept).
std::vector<std::vector<u8>> split_access_units(const std::vector<u8>& stream);
// Encodes frames of a lavfi source; extra: further ffmpeg output options.
std::string make_h264_clip(const std::string& folder, const std::string& name, const std::string& source,
                           i32 frames, const std::string& extra);
// The same in HEVC (access unit delimiters inserted) and Motion JPEG.
std::string make_hevc_clip(const std::string& folder, const std::string& name, const std::string& source,
                           i32 frames, const std::string& extra);
std::string make_mjpeg_clip(const std::string& folder, const std::string& name, const std::string& source,
                            i32 frames, const std::string& extra);
// HEVC access units, each opened by an access unit delimiter (NAL type 35).
std::vector<std::vector<u8>> split_hevc_access_units(const std::vector<u8>& stream);
// JPEG pictures of a Motion JPEG stream (SOI to EOI).
std::vector<std::vector<u8>> split_jpeg_pictures(const std::vector<u8>& stream);

} // namespace Kavo::test
