#pragma once
// The program "video_cube_rgb" of the stitched panorama: its define lines and
// the values of its per-stream and stitch-adjustment uniforms, computed from
// the settings without GL so that they can be checked on their own.
// Pure functions; any thread.

#include <string>
#include <vector>

#include "config/panorama_video_settings.h"
#include "math/vec.h"
#include "renderer/video_color.h"

namespace Kavo {

// What the three programs of one renderer are compiled with.
struct VideoCubeProgramConfig {
    ColorSwitches color;
    bool gammaCorrection = true;
    bool spaceSharing = false;
    i32 spaceSharingCount = 0; // other stitched panoramas collected
    i32 stitchAdjustments = 0;
};

// The twelve define lines, in program order. streamCount 0 builds for one.
std::vector<std::string> video_cube_defines(i32 streamCount, const VideoCubeProgramConfig& config);

// `blend_distance` and `blend_curve` as the program gets them: clamped to
// 0..1, NaN as 0.
r32 clamp_unit_interval(r32 v);

// The uniform arrays of the stitch adjustments for one stream list.
struct StitchAdjustmentUniforms {
    std::vector<i32> camId1;    // position in the list of cam_id_1 (last match), -1 when absent
    std::vector<i32> camId2;
    std::vector<r32> amount;
    std::vector<Vec3> asymmetric;
    std::vector<Vec4> plane;    // (-10000, ...) for amount adjustments
    std::vector<i32> highlight; // 1 for the hovered camera pair
};
// eye: 2 for the right eye. hovered: the camera pair whose controls the mouse is over ((-1, -1) for none).
StitchAdjustmentUniforms stitch_adjustment_uniforms(const std::vector<Config::StitchAdjustment>& adjustments,
                                                    const std::vector<i32>& streamIds, i32 eye, Vec2i hovered);

// The normal of a plane adjustment: R_y(y degrees) R_x(x degrees) (0, 1, 0).
Vec3 stitch_plane_normal(Vec3 planeAdjustment);

// The plane preview's model matrix: R_y(y degrees) R_x(x degrees - 90); the
// preview is a 100 x 100 rectangle at (0, 0, z) under it.
Mat4 stitch_plane_preview_transform(Vec3 planeAdjustment);

// The camera-id labels drawn around the viewer: T(viewer) R, R the world
// matrix's rotation with each row normalised (a degenerate row stays zero).
Mat4 camera_label_transform(const Mat4& world, Vec3 viewer);
struct CameraLabel {
    std::string text; // the id in decimal
    Vec3 position;    // R_rig R_view (0, 0, -0.05); faces -position
    Vec4 colour;      // the stream's colour, `fallback` without a stream
};
std::vector<CameraLabel> camera_labels(Config::PanoramaVideoSettings& settings, const std::vector<i32>& streamIds,
                                       Vec4 fallback);

// The view every stream without one gets: `no` = id, k (1, 0, 0, 0, 0), max theta 3.
Config::CameraRigSettingsView default_camera_view(i32 streamId);

// The per-stream camera uniforms of one stream list (one entry per id; a
// stream without a view uses the default view, so arrays never misalign).
struct CameraUniforms {
    std::vector<Mat4> worldToCamera;
    std::vector<Vec2> offsets;
    std::vector<r32> maxTheta;
    std::vector<r32> k; // five per stream, missing coefficients 0
    std::vector<Vec3> colorGain;
};
CameraUniforms camera_uniforms(Config::PanoramaVideoSettings& settings, const std::vector<i32>& streamIds);

// Width / height of a stream picture; 1.7777778 without a picture.
r32 stream_aspect(Vec2i size);

} // namespace Kavo
