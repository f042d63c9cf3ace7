/*
 * Turns crop fractions and packed viewport entries into whole-pixel margins and compares camera
 * views. clone_auto_crop picks one stream's entry from the frame metadata and gives its extent,
 * its margins and the fractions of the frame to cut. An extent and margins of that form are what
 * clone_reference_crop takes to find the part of the whole video that lies in the frame. The
 * helpers work on one axis at a time, so width and height follow the same rules. Nothing here
 * keeps state between calls.
 */
#include "modules/video_capture/clone_crop.h"

#include <algorithm>
#include <cmath>

namespace Kavo {

namespace {

i32 round_away(r64 v) {
    return static_cast<i32>(std::lround(v));
}

// Pixel margins of one axis: each side clamped to the picture, the far side
// reduced so that one pixel stays.
void clamp_pair(r32 a, r32 b, i32 n, i32* outA, i32* outB) {
    // With n at 0 the upper bound n - 1 would lie below 0, which std::clamp does not allow; with n
    // at 1 there is nothing to cut.
    if (n <= 1) {
        *outA = 0;
        *outB = 0;
        return;
    }
    // std::clamp hands NaN through unchanged, so non-finite fractions are replaced first and cut
    // nothing.
    const r32 fa = std::isfinite(a) ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
    const r32 fb = std::isfinite(b) ? std::clamp(b, 0.0f, 1.0f) : 0.0f;
    i32 pa = std::clamp(round_away(static_cast<r64>(n) * fa), 0, n - 1);
    i32 pb = std::clamp(round_away(static_cast<r64>(n) * fb), 0, n - 1);
    // The near side has priority. With n = 100 and fractions 0.7 and 0.6, pa is 70 and pb 60;
    // their sum passes 99, so pb becomes 29 and one pixel stays.
    if (pa + pb > n - 1) {
        pb = n - 1 - pa;
    }
    *outA = pa;
    *outB = pb;
}

// A list shorter than the index reads as 0, so a missing coefficient and a zero one mean the same.
r32 coefficient(const Config::CameraRigSettingsView& v, size_t i) {
    return i < v.k.size() ? v.k[i] : 0.0f;
}

// One axis of the reference crop: overflow of the extent [e0, e1) beyond [0, n).
void overflow(i32 e0, i32 e1, i32 n, i32* low, i32* high) {
    // An extent wholly outside the frame counts its full length on the side where it lies. One
    // that sticks out at both ends counts on both: [-10, 50) with n = 40 gives low 10 and high 10.
    const i32 length = e1 - e0;
    if (length == 0) {
        *low = *high = 0;
    } else if (e1 < 0) {
        *low = length;
        *high = 0;
    } else if (e0 >= n) {
        *low = 0;
        *high = length;
    } else {
        *low = std::max(-e0, 0);
        *high = std::max(e1 - n, 0);
    }
}

// Pulls an empty or outside rectangle into [0, limit) along one axis.
void pull_axis(i32* a0, i32* a1, i32 n, i32 limit) {
    *a0 = std::min(*a0, n - 1);
    *a1 = std::max(*a1, 1);
    // An empty range grows to one pixel, forward while its start is below the limit, otherwise
    // backward: with limit 50, [30, 30) becomes [30, 31) and [50, 50) becomes [49, 50).
    if (*a0 >= *a1) {
        if (*a0 < limit) {
            *a1 = *a0 + 1;
        } else {
            *a0 = *a1 - 1;
        }
    }
}

} // namespace

CropMarginsPx clone_pixel_crop(Vec4 hardCrop, Vec2i size) {
    CropMarginsPx crop;
    clamp_pair(hardCrop.x, hardCrop.y, size.y, &crop.top, &crop.bottom);
    clamp_pair(hardCrop.z, hardCrop.w, size.x, &crop.left, &crop.right);
    return crop;
}

CloneAutoCrop clone_auto_crop(const FrameMetadata& metadata, Vec2i frameSize, i32 streamIndex) {
    CloneAutoCrop result;
    const i32 w = frameSize.x;
    const i32 h = frameSize.y;
    if (w < 1 || h < 1 || metadata.hasPackedViewports == 0) {
        return result;
    }
    for (const PackedViewport& entry : metadata.packedViewports) {
        if (entry.streamIndex != streamIndex) {
            continue;
        }
        CloneRect e{entry.extent[0], entry.extent[1], entry.extent[2], entry.extent[3]};
        CloneRect r{entry.region[0], entry.region[1], entry.region[2], entry.region[3]};
        if (r.x0 >= r.x1 || r.y0 >= r.y1 || r.x0 >= w || r.x1 <= 0 || r.y0 >= h || r.y1 <= 0) {
            // The extent is pulled first because its new ends are the limits for the region.
            pull_axis(&e.x0, &e.x1, w, w);
            pull_axis(&e.y0, &e.y1, h, h);
            pull_axis(&r.x0, &r.x1, w, e.x1);
            pull_axis(&r.y0, &r.y1, h, e.y1);
        }
        result.extent = e;
        // Margins are measured from the extent, hardCrop from the frame. With a frame 1000 wide,
        // extent [0, 200) and region [20, 180), the left and right margins are both 20, while the
        // fractions are 0.02 and 0.82.
        result.margins = CropMarginsPx{r.y0 - e.y0, e.y1 - r.y1, r.x0 - e.x0, e.x1 - r.x1};
        const r32 fw = static_cast<r32>(w);
        const r32 fh = static_cast<r32>(h);
        result.hardCrop = Vec4{static_cast<r32>(std::max(r.y0, 0)) / fh, static_cast<r32>(std::max(h - r.y1, 0)) / fh,
                               static_cast<r32>(std::max(r.x0, 0)) / fw, static_cast<r32>(std::max(w - r.x1, 0)) / fw};
        result.matched = true;
    }
    return result;
}

CloneReference clone_reference_crop(const CloneRect& extent, const CropMarginsPx& margins, Vec2i frameSize) {
    const i32 width = extent.x1 - extent.x0;
    const i32 height = extent.y1 - extent.y0;
    i32 left = 0;
    i32 right = 0;
    i32 top = 0;
    i32 bottom = 0;
    overflow(extent.x0, extent.x1, frameSize.x, &left, &right);
    overflow(extent.y0, extent.y1, frameSize.y, &top, &bottom);
    CloneReference ref;
    ref.size = Vec2i{width, height};
    // Margin and overflow both count from the extent's edge, so the larger one applies, not their
    // sum. Extent [-50, 150) in a frame 120 wide with margins 20 and 10 overflows by 50 and 30,
    // which leaves 120 of 200 pixels.
    ref.crop = CropMarginsPx{std::max(margins.top, top), std::max(margins.bottom, bottom),
                             std::max(margins.left, left), std::max(margins.right, right)};
    // When the cuts meet, the crop takes the whole width from one side, so that the two never add
    // up to more than the size.
    if (ref.crop.left + ref.crop.right > width) {
        ref.crop.left = 0;
        ref.crop.right = width;
    }
    if (ref.crop.top + ref.crop.bottom > height) {
        ref.crop.top = 0;
        ref.crop.bottom = height;
    }
    return ref;
}

// Rotation, max_theta and coefficient 0 do not count: a view that sets just these is reported as
// not calibrated.
bool camera_view_is_calibrated(const Config::CameraRigSettingsView& v) {
    if (v.offset.x != 0.0f || v.offset.y != 0.0f || v.position.x != 0.0f || v.position.y != 0.0f ||
        v.position.z != 0.0f) {
        return true;
    }
    for (size_t i = 1; i <= 4; ++i) {
        if (coefficient(v, i) != 0.0f) {
            return true;
        }
    }
    return false;
}

bool camera_views_equal(const Config::CameraRigSettingsView& a, const Config::CameraRigSettingsView& b) {
    const Quat qa = a.rotation.toQuat(RotationOrder::z_y_x);
    const Quat qb = b.rotation.toQuat(RotationOrder::z_y_x);
    bool equal = a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.position.x == b.position.x &&
                 a.position.y == b.position.y && a.position.z == b.position.z && qa.w == qb.w && qa.x == qb.x &&
                 qa.y == qb.y && qa.z == qb.z && a.max_theta == b.max_theta;
    // Lists of different length can be equal: three coefficients match five whose last two are
    // zero. Entries from index 5 on are not compared.
    for (size_t i = 0; equal && i <= 4; ++i) {
        equal = coefficient(a, i) == coefficient(b, i);
    }
    return equal;
}

} // namespace Kavo
