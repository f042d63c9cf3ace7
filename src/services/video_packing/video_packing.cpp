/*
 * Bisects one factor between 0 and 1. Each attempt in run_packer has build_rects turn the table
 * into rectangles and scales at the trial factor, then lets stb_rect_pack place them in the
 * target. The largest factor that fits supplies the result. Scales are aligned and snapped on the
 * way, so sizes move in steps, not smoothly with the factor. packer_output_size stands apart and
 * turns a used area into the size to request.
 */
#include "services/video_packing/video_packing.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/encoder_settings_utils.h"
#include "utils/checked_cast.h"
#include "utils/log.h"

#define STBRP_STATIC
#define STB_RECT_PACK_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_rect_pack.h>
#pragma GCC diagnostic pop

namespace Kavo {

namespace {

constexpr i32 kNodes = 8192;
// The largest float below 2^31, so a value clamped to it converts to i32 without overflow.
constexpr r32 kI32SafeFloat = 2147483520.0f;

// Nearest integer, halves away from zero; NaN 0, clamped into 32 bits.
i32 round_i32(r64 v) {
    if (!(v == v)) {
        return 0;
    }
    return KAVO_CAST(i32, std::clamp(std::round(v), -static_cast<r64>(kI32SafeFloat), static_cast<r64>(kI32SafeFloat)));
}

i32 trunc_i32(r64 v) {
    if (!(v == v)) {
        return 0;
    }
    return KAVO_CAST(i32, std::clamp(std::trunc(v), -static_cast<r64>(kI32SafeFloat), static_cast<r64>(kI32SafeFloat)));
}

i32 clamp_rect_side(i32 v) {
    return std::clamp(v, 0, 65535);
}

r32 clamp01(r32 v) {
    return v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// One attempt at `factor`: rectangles and scales.
void build_rects(const std::vector<PackerVideoEntry>& table, Vec2i screen, r32 factor, std::vector<stbrp_rect>* rects,
                 std::unordered_map<i32, r32>* scales) {
    rects->clear();
    scales->clear();
    const i64 screenArea = static_cast<i64>(screen.x) * static_cast<i64>(screen.y);
    for (const PackerVideoEntry& e : table) {
        const i32 w = e.resolution.x;
        const i32 h = e.resolution.y;
        const bool focus = !e.focusRegions.empty();
        // A heavy crop still counts as 32 pixels per side, which keeps the divisor below above
        // zero. Focus regions switch to the uncropped size, so only those entries can be skipped
        // for an empty side.
        i32 W = std::max(round_i32((1.0 - e.cropLeft - e.cropRight) * w), 32);
        i32 H = std::max(round_i32((1.0 - e.cropUp - e.cropDown) * h), 32);
        if (focus) {
            W = w;
            H = h;
        }
        if (W <= 0 || H <= 0) {
            continue;
        }
        // F is the square of the ideal scale: pixels covered on screen over pixels in the video.
        // 3840 x 2160 covering a quarter of a 1920 x 1080 screen gives 518400 / 8294400 = 0.0625,
        // so at factor 1 the scale is 0.25.
        const r64 F = static_cast<r64>(clamp01(e.downscale)) * e.occupation * static_cast<r64>(screenArea) /
                      (static_cast<r64>(W) * static_cast<r64>(H));
        r64 G = std::ceil(std::sqrt(std::max(F, 0.0)) * 1000.0) / 1000.0;
        G = std::clamp(G * factor, 0.0, 1.0);
        const r32 g = static_cast<r32>(G);
        r32 s = g;
        if (!(std::fabs(g - 1.0f) < 0.0001f)) {
            s = align_scale_to_multiple(g, W, 32);
        }
        // Brings the longer side to 32 pixels, so a disabled or tiny video keeps a small rectangle
        // instead of vanishing.
        const r32 thumbnail = 32.0f / static_cast<r32>(std::max(W, H));
        if (e.disabled) {
            s = thumbnail;
        } else if (std::fabs(s) < 0.00011920929f || (round_i32(W * s) < 32 && round_i32(H * s) < 32)) {
            s = thumbnail;
        }
        if (focus) {
            s *= e.focusScale;
        }
        i32 dw = round_i32(static_cast<r64>(w) * s);
        i32 dh = round_i32(static_cast<r64>(h) * s);
        // The snapped width sets the final scale, so both agree. Few common factors limit the
        // shrinking: 1366 x 768 never gets below 683 x 384 here.
        if (w > 0 && h > 0) {
            const Vec2i snapped = snap_resolution_to_aspect({dw, dh}, {w, h});
            dw = snapped.x;
            dh = snapped.y;
            s = static_cast<r32>(dw) / static_cast<r32>(w);
        }
        if (!focus) {
            // The scale covers the whole picture, so the crop comes off afterwards: 1920 wide at
            // 0.5 with a quarter cropped leaves 960 - 240 = 720.
            dw -= trunc_i32((e.cropLeft + e.cropRight) * static_cast<r64>(w) * s);
            dh -= trunc_i32((e.cropUp + e.cropDown) * static_cast<r64>(h) * s);
        }
        stbrp_rect r{};
        r.id = e.id;
        r.w = clamp_rect_side(dw);
        r.h = clamp_rect_side(dh);
        rects->push_back(r);
        (*scales)[e.id] = s;
        // Regions use the common scale g, without focusScale or the thumbnail size; one that
        // rounds to zero is left out.
        for (size_t j = 0; j < e.focusRegions.size(); ++j) {
            const Vec2i region = e.focusRegions[j].size;
            r32 sj = g;
            if (!(std::fabs(g - 1.0f) < 0.0001f)) {
                sj = align_scale_to_multiple(g, region.x, 32);
            }
            const i32 fw = round_i32(static_cast<r64>(region.x) * sj);
            const i32 fh = round_i32(static_cast<r64>(region.y) * sj);
            if (fw > 0 && fh > 0) {
                stbrp_rect f{};
                // Region ids start at 256, clear of the video ids: region 1 of video 2 is 769.
                f.id = (e.id + 1) * 256 + static_cast<i32>(j);
                f.w = clamp_rect_side(fw);
                f.h = clamp_rect_side(fh);
                rects->push_back(f);
                (*scales)[f.id] = sj;
            }
        }
    }
}

} // namespace

Vec2i clamp_packer_viewport(Vec2i v) {
    return {std::clamp(v.x, 0, kPackerMaxViewport), std::clamp(v.y, 0, kPackerMaxViewport)};
}

r32 align_scale_to_multiple(r32 scale, i32 size, i32 step) {
    if (size <= 0 || step <= 0) {
        return scale;
    }
    // 1920 at 0.33 gives k = 634, cut to 608 for step 32, so the scale becomes 608 / 1920.
    const i32 k = round_i32(static_cast<r64>(size) * scale);
    if (k > step) {
        return static_cast<r32>(k - k % step) / static_cast<r32>(size);
    }
    return scale;
}

Vec2i snap_resolution_to_aspect(Vec2i size, Vec2i picture) {
    if (picture.x <= 0 || picture.y <= 0) {
        return size;
    }
    const i32 g = std::gcd(picture.x, picture.y);
    const Vec2i reduced{picture.x / g, picture.y / g};
    if (size.x < reduced.x || size.y < reduced.y) {
        return reduced;
    }
    // 1000 x 500 for a 16 x 9 aspect: min(62, 55) = 55, so 880 x 495.
    const i32 k = std::min(size.x / reduced.x, size.y / reduced.y);
    return {k * reduced.x, k * reduced.y};
}

bool run_packer(const std::vector<PackerVideoEntry>& table, Vec2i target, Vec2i screen, PackResult* out) {
    *out = PackResult{};
    screen = clamp_packer_viewport(screen);
    target = clamp_packer_viewport(target);
    // The full factor goes first; if it fits, low meets high and one attempt is enough. Otherwise
    // the interval halves until half of it is under 0.001, after ten attempts and nine iterations.
    r32 factor = 1.0f;
    r32 low = 0.0f;
    r32 high = 1.0f;
    r32 best = 0.0f;
    bool found = false;
    i32 iterations = 0;
    std::vector<stbrp_rect> rects;
    std::unordered_map<i32, r32> scales;
    // With fewer nodes than the target is wide, stb_rect_pack would round widths up and waste
    // space.
    const i32 nodeCount = std::max(kNodes, target.x);
    std::vector<stbrp_node> nodes(static_cast<size_t>(nodeCount));
    while (true) {
        build_rects(table, screen, factor, &rects, &scales);
        ++out->attempts;
        stbrp_context context;
        stbrp_init_target(&context, target.x, target.y, nodes.data(), nodeCount);
        // No rectangles count as a fit, so an empty table succeeds with factor 1.
        const bool all = rects.empty() ||
                         stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size())) == 1;
        if (all) {
            found = true;
            if (factor > best) {
                // Copied now, because the next attempt overwrites rects and scales and may fail.
                best = factor;
                out->scales = scales;
                out->rects.clear();
                for (const stbrp_rect& r : rects) {
                    out->rects.push_back(PackedRect{r.id, r.w, r.h, r.x, r.y});
                }
                out->factor = factor;
            }
            low = factor;
        } else {
            high = factor;
        }
        const r32 next = (high + low) * 0.5f;
        if (std::fabs(high - low) < 0.001f || std::fabs(next - low) < 0.001f || std::fabs(next - high) < 0.001f) {
            break;
        }
        if (++iterations >= 50) {
            break;
        }
        factor = next;
    }
    out->iterations = iterations;
    if (!found) {
        KAVO_LOG_ERROR("Failed to pack videos (%d iterations)", iterations);
        return false;
    }
    return true;
}

Vec2i packer_output_size(Vec2i used, Vec2i target, bool useCurrentOutput) {
    Vec2i size = target;
    if (useCurrentOutput) {
        size = {used.x + (used.x & 1), used.y + (used.y & 1)};
    }
    // Clamped before the division below, so the width cannot be zero.
    size.x = std::clamp(size.x, kPackerMinOutput, kPackerMaxOutput);
    size.y = std::clamp(size.y, kPackerMinOutput, kPackerMaxOutput);
    const r64 aspect = static_cast<r64>(size.y) / static_cast<r64>(size.x);
    i32 w = size.x;
    i32 h = size.y;
    fit_encoder_resolution_to_aspect(&w, &h, aspect);
    if (w != size.x) {
        // The fit rounded the width down: one step wider, so that nothing is cut.
        w = std::min(w + 32, kPackerMaxOutput);
        // The height follows the wider width: if 1000 x 500 was fitted to 992 wide, the request
        // becomes 1024 x 512.
        h = trunc_i32(static_cast<r64>(w) * aspect);
        h -= h & 1;
        h = std::clamp(h, kPackerMinOutput, kPackerMaxOutput);
    }
    return {std::clamp(w, kPackerMinOutput, kPackerMaxOutput), std::clamp(h, kPackerMinOutput, kPackerMaxOutput)};
}

} // namespace Kavo
