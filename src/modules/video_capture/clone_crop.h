#pragma once
// The arithmetic of clone captures: the pixel crop of a hard crop, the
// automatic crop that follows one packed video of a remote streamer's frame
// (its packed viewport entries), the reference crop a calibration was made
// for, and the tests on camera views that the calibration sync uses.
// Pure functions; any thread.

#include "config/camera_rig_settings.h"
#include "config/panorama_video_settings_helpers.h"
#include "math/vec.h"
#include "types/frame_metadata.h"

namespace Kavo {

// Pixels cut from each side of a w x h picture by fractions (top, bottom,
// left, right), rounded half away from zero. Fractions outside 0..1 (a
// hand-edited file) are clamped so that at least one pixel stays in each
// direction.
CropMarginsPx clone_pixel_crop(Vec4 hardCrop, Vec2i size);

// A rectangle as x0, y0, x1, y1 (x1, y1 exclusive).
struct CloneRect {
    i32 x0 = 0;
    i32 y0 = 0;
    i32 x1 = 0;
    i32 y1 = 0;
};

struct CloneAutoCrop {
    bool matched = false;
    Vec4 hardCrop;        // top, bottom, left, right fractions of the packed frame
    CloneRect extent;     // the followed entry's extent, pulled into the frame when needed
    CropMarginsPx margins; // region minus extent on each side (may be negative)
};

// The crop that shows the packed video `streamIndex` of a W x H frame: the
// last entry with that stream index decides. Not matched without viewport
// data, without such an entry, or for an empty frame.
CloneAutoCrop clone_auto_crop(const FrameMetadata& metadata, Vec2i frameSize, i32 streamIndex);

struct CloneReference {
    Vec2i size;
    CropMarginsPx crop;
};

// The crop in pixels of the whole video (the extent) that the frame shows,
// and the whole video's size.
CloneReference clone_reference_crop(const CloneRect& extent, const CropMarginsPx& margins, Vec2i frameSize);

// Any of offset, position or lens coefficients 1..4 differs from zero.
bool camera_view_is_calibrated(const Config::CameraRigSettingsView& view);
// Offset, position, rotation (as quaternions), max_theta and coefficients
// 0..4 exactly equal; NaN never equals.
bool camera_views_equal(const Config::CameraRigSettingsView& a, const Config::CameraRigSettingsView& b);

} // namespace Kavo
