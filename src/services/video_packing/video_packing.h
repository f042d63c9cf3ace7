#pragma once
// The search behind the automatic video packer: run_packer finds one common
// factor by which every video's ideal scale is multiplied so that all videos
// (and the focus regions shown by clone videos) fit side by side into a
// target rectangle, placing them with stb_rect_pack's skyline heuristic.
// Pure computation (no GL, no engine): render thread or tests.
//
// Bounds: the player's screen is clamped to 16384 x 16384 before it is used,
// areas are computed in 64 bits, rectangle sizes are clamped to 0..65535 and
// the requested output to 160..8192 per side.

#include <unordered_map>
#include <vector>

#include "math/vec.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

inline constexpr i32 kPackerMaxViewport = 16384;
inline constexpr i32 kPackerMinOutput = 160;
inline constexpr i32 kPackerMaxOutput = 8192;

struct PackerFocusRegion {
    Vec2i size{0, 0};
    Uuid uuid;
};

// One flat video of the streamer's output, as the player reported it.
struct PackerVideoEntry {
    Vec2i resolution{0, 0};
    r32 occupation = 0.0f; // share of the player's screen the video covers
    r32 cropLeft = 0.0f;
    r32 cropRight = 0.0f;
    r32 cropUp = 0.0f;
    r32 cropDown = 0.0f;
    i32 id = 0; // alignment id 0..255
    bool disabled = false;
    std::vector<PackerFocusRegion> focusRegions;
    r32 focusScale = 1.0f;
    r32 downscale = 1.0f;
    Uuid uuid;
};

struct PackedRect {
    i32 id = 0; // the alignment id; (video id + 1) * 256 + j for focus region j
    i32 width = 0;
    i32 height = 0;
    i32 x = 0;
    i32 y = 0;
};

struct PackResult {
    std::unordered_map<i32, r32> scales; // by rectangle id
    std::vector<PackedRect> rects;
    r32 factor = 0.0f;
    i32 iterations = 0;
    i32 attempts = 0;
};

// Each side clamped to 0..16384 (a player may report anything).
Vec2i clamp_packer_viewport(Vec2i viewport);

// k = round(size * scale); when k > step, (k - k mod step) / size, else scale.
r32 align_scale_to_multiple(r32 scale, i32 size, i32 step);

// The size snapped to the picture's reduced aspect: below it in either
// direction gives the reduced aspect itself, else the largest multiple that fits.
Vec2i snap_resolution_to_aspect(Vec2i size, Vec2i picture);

// False (error "Failed to pack videos (%d iterations)") when no factor fits.
bool run_packer(const std::vector<PackerVideoEntry>& table, Vec2i target, Vec2i screen, PackResult* out);

// The output to request after packing: the used size (even sides) in
// current-output mode, else the target; at least 160 per side, fitted to
// the encoder's aspect rules and clamped to 160..8192.
Vec2i packer_output_size(Vec2i used, Vec2i target, bool useCurrentOutput);

} // namespace Kavo
