/*
 * Turns the stitch settings and a list of stream ids into define lines, uniform arrays and label
 * data. The arrays of one result run in parallel: an entry of the camera arrays belongs to the
 * stream at that place in the id list, an entry of the adjustment arrays to the adjustment at that
 * place, so a loop that adds to one array has to add to its neighbours too. Adjustments name
 * cameras by id while the program gets positions, so both uniform builders need the same id list
 * in the same order.
 */
#include "entity/video_cube/video_cube_program.h"

#include <algorithm>
#include <cmath>

#include "config/lens_coefficients.h"
#include "config/panorama_video_settings_helpers.h"
#include "utils/checked_cast.h"
#include "math/rotation.h"
#include "math/matrix.h"

namespace Kavo {

namespace {

std::string define_value(const char* prefix, i32 value) {
    return std::string(prefix) + std::to_string(value);
}

// With ids 7, 9, 7 a search for 7 gives 2, because the loop runs on after a match.
i32 last_position_of(const std::vector<i32>& ids, i32 id) {
    i32 found = -1;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == id) {
            found = KAVO_CAST(i32, i);
        }
    }
    return found;
}

} // namespace

// Counts of 0 or less become 1 for streams and for space sharing, while stitch adjustments may
// stay at 0; a negative number never reaches a define line.
std::vector<std::string> video_cube_defines(i32 streamCount, const VideoCubeProgramConfig& c) {
    return {
        define_value("#define VIDEO_NO ", std::max(streamCount, 1)),
        "#define DEPTH_DEBUG 0",
        define_value("#define STITCH_ZONE_ADJUSTMENTS ", std::max(c.stitchAdjustments, 0)),
        define_line("#define USE_LUT ", c.color.lut),
        define_line("#define USE_BASIC_COLOR_ADJUSTMETS ", c.color.basic),
        define_line("#define USE_GAMMA_CORRECTION ", c.gammaCorrection),
        define_line("#define USE_CHROMA_KEY ", c.color.chromaKey),
        define_line("#define USE_CURVE ", c.color.curve),
        define_line("#define USE_MATTE ", c.color.matte),
        define_line("#define GRAYSCALE ", c.color.grayscale),
        define_line("#define USE_SPACE_SHARING ", c.spaceSharing),
        define_value("#define SPACE_SHARING_COUNT ", std::max(c.spaceSharingCount, 1)),
    };
}

r32 clamp_unit_interval(r32 v) {
    // NaN fails v == v and becomes 0 here; std::clamp alone would hand it back, as comparisons
    // with NaN are false.
    return v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

Vec3 stitch_plane_normal(Vec3 p) {
    // The turn about the vertical axis is applied last, so at x = 0 the normal stays (0, 1, 0)
    // whatever y is.
    const Mat4 r = mat4_rotation(p.y * kPi / 180.0f, Vec3{0, 1, 0}) * mat4_rotation(p.x * kPi / 180.0f, Vec3{1, 0, 0});
    return transform_direction(r, Vec3{0, 1, 0});
}

Mat4 stitch_plane_preview_transform(Vec3 p) {
    // The 90 degrees bring the rectangle's z axis onto the normal from stitch_plane_normal: at x =
    // 0, R_x(-90) turns (0, 0, 1) into (0, 1, 0). The z of the rectangle is thus its distance
    // along that normal.
    return mat4_rotation(p.y * kPi / 180.0f, Vec3{0, 1, 0}) * mat4_rotation((p.x - 90.0f) * kPi / 180.0f, Vec3{1, 0, 0});
}

Mat4 camera_label_transform(const Mat4& world, Vec3 viewer) {
    Mat4 m = Mat4::identity();
    for (i32 row = 0; row < 3; ++row) {
        // Storage is column-major, so a row is read in steps of 4. Under a uniform scale of 2 the
        // rows have length 2 and the plain rotation comes out; the translation is left behind.
        const Vec3 r{world.m[row], world.m[4 + row], world.m[8 + row]};
        const r32 len = length(r);
        const Vec3 n = len > 0.0f ? r / len : Vec3{0, 0, 0};
        m.m[row] = n.x;
        m.m[4 + row] = n.y;
        m.m[8 + row] = n.z;
    }
    return Mat4::translation(viewer) * m;
}

std::vector<CameraLabel> camera_labels(Config::PanoramaVideoSettings& settings, const std::vector<i32>& ids,
                                       Vec4 fallback) {
    const Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    const Mat4 rigRotation = quat_to_mat4(rig.global_rotation.toQuat(RotationOrder::z_y_x));
    std::vector<CameraLabel> labels;
    for (i32 id : ids) {
        CameraLabel label;
        label.text = std::to_string(id);
        label.position = Vec3{0, 0, -0.05f};
        if (const Config::CameraRigSettingsView* view = find_camera_rig_view(settings, id)) {
            // Rotations keep the length, so the label stays 0.05 from the viewer; the view's own
            // position plays no part.
            label.position = transform_direction(
                rigRotation * quat_to_mat4(view->rotation.toQuat(RotationOrder::z_y_x)), label.position);
        }
        const Config::PanoramaVideoStream* stream = find_stream_by_id(
            Slice<Config::PanoramaVideoStream>{settings.streams.data(), static_cast<i32>(settings.streams.size())}, id);
        label.colour = stream != nullptr ? stream->color : fallback;
        labels.push_back(std::move(label));
    }
    return labels;
}

StitchAdjustmentUniforms stitch_adjustment_uniforms(const std::vector<Config::StitchAdjustment>& adjustments,
                                                    const std::vector<i32>& ids, i32 eye, Vec2i hovered) {
    StitchAdjustmentUniforms u;
    for (const Config::StitchAdjustment& a : adjustments) {
        const bool rightEye = a.use_stereo_adjustment && eye == 2;
        const r32 amount = rightEye ? a.right_eye_adjustment : a.adjustment;
        u.camId1.push_back(last_position_of(ids, a.cam_id_1));
        u.camId2.push_back(last_position_of(ids, a.cam_id_2));
        u.amount.push_back(amount);
        if (a.use_plane_adjustment) {
            u.asymmetric.push_back(Vec3{0, 0, 0});
            const Vec3 n = stitch_plane_normal(a.plane_adjustment);
            u.plane.push_back(Vec4{n.x, n.y, n.z, a.plane_adjustment.z});
        } else {
            // The asymmetric values take the place of the amount here, so a separate right-eye
            // amount does not change them.
            if (a.use_asymmetric_adjustment) {
                u.asymmetric.push_back(Vec3{a.asymmetric_adjustment, a.asymmetric_adjustment_up_down.x,
                                            a.asymmetric_adjustment_up_down.y});
            } else {
                u.asymmetric.push_back(Vec3{amount, amount, amount});
            }
            // The parts of a unit normal lie in -1 to 1, so -10000 cannot be mistaken for a real
            // plane.
            u.plane.push_back(Vec4{-10000, -10000, -10000, -10000});
        }
        // The match is ordered: a hovered (1, 3) marks an adjustment stored as 1, 3 but not one
        // stored as 3, 1.
        u.highlight.push_back(a.cam_id_1 == hovered.x && a.cam_id_2 == hovered.y ? 1 : 0);
    }
    return u;
}

Config::CameraRigSettingsView default_camera_view(i32 streamId) {
    Config::CameraRigSettingsView view;
    view.no = streamId;
    view.k = {1, 0, 0, 0, 0};
    view.offset = Vec2{0, 0};
    view.position = Vec3{0, 0, 0};
    view.rotation = Rotation::identity();
    view.max_theta = 3.0f;
    view.color_gain = Vec3{1, 1, 1};
    view.color_gain_drag_lock = false;
    return view;
}

CameraUniforms camera_uniforms(Config::PanoramaVideoSettings& settings, const std::vector<i32>& ids) {
    CameraUniforms u;
    for (i32 id : ids) {
        const Config::CameraRigSettingsView* found = find_camera_rig_view(settings, id);
        const Config::CameraRigSettingsView fallback = default_camera_view(id);
        // Binds to the found view or to the local default without a copy, so the default has to
        // live to the end of this loop pass.
        const Config::CameraRigSettingsView& view = found != nullptr ? *found : fallback;
        Mat4 m;
        camera_view_world_transform(&m, &settings, &view);
        u.worldToCamera.push_back(m);
        u.offsets.push_back(view.offset);
        u.maxTheta.push_back(view.max_theta);
        const std::array<r32, Config::kLensCoefficientCount> k = Config::lens_coefficients(view.k);
        // One flat array for the streams: at five coefficients each, the third stream's start at
        // index 10.
        u.k.insert(u.k.end(), k.begin(), k.end());
        u.colorGain.push_back(view.color_gain);
    }
    return u;
}

r32 stream_aspect(Vec2i size) {
    if (size.x <= 0 || size.y <= 0) {
        return 1.7777778f;
    }
    return static_cast<r32>(size.x) / static_cast<r32>(size.y);
}

} // namespace Kavo
