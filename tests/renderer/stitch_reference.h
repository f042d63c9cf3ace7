#pragma once
// The stitching of a stitched panorama computed on the CPU: a synthetic rig
// of cameras whose pictures are made from a known scene through the lens
// model of config/lens_projection.h, and the fragment computation of the
// program "video_cube_rgb" (projection, crop, edge weights, stitch
// adjustments, blend distance and curve, linear-light blending, vignetting,
// stitch highlight, opacity) written out in C++, sampling the pictures
// bilinearly as GL does. Used by the renderer tests and the stitching
// benchmark.
#include <array>
#include <functional>
#include <vector>

#include "config/panorama_video_settings.h"
#include "entity/video_cube/video_cube_program.h"
#include "video_test_support.h"

namespace Kavo::test {

// One camera of the rig as the program sees it.
struct StitchCamera {
    Mat4 worldToCamera;
    std::array<r32, 5> k{};
    Vec2 offset{0, 0};
    r32 maxTheta = 3.0f;
    Config::CropData crop;
    const Picture* picture = nullptr;
};

struct StitchSettings {
    r32 blendDistance = 0.5f;
    r32 blendCurve = 0.5f;
    bool gamma = true;
    bool showStitch = false;
    r32 alpha = 1.0f;
    StitchAdjustmentUniforms adjustments;
};

// The cameras of the settings' stream list `ids`, with their pictures.
std::vector<StitchCamera> stitch_cameras(Config::PanoramaVideoSettings& settings, const std::vector<i32>& ids,
                                         const std::vector<const Picture*>& pictures);
StitchSettings stitch_settings(const Config::PanoramaVideoSettings& settings, const std::vector<i32>& ids);

// Premultiplied colour of the world point, or nothing (alpha 0 and
// `*discarded`) where no camera contributes.
Vec4 stitch_reference(const std::vector<StitchCamera>& cameras, const StitchSettings& settings, Vec3 point,
                      bool* discarded = nullptr);

// The picture of a view of the rig (rotation only, at the origin) of the
// scene: pixel centres mapped through the lens model's inverse.
Picture camera_picture(const Config::CameraRigSettingsView& view, i32 width, i32 height,
                       const std::function<Vec3(Vec3)>& scene);

// GL's bilinear lookup with clamp to edge, picture row 0 at t = 0; rgb 0..1.
Vec3 sample_bilinear(const Picture& picture, Vec2 st);

} // namespace Kavo::test
