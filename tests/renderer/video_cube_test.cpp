// The stitched panorama renderer: the program's define lines and uniform
// values, creation rules (views, duplicate ids, geometry fallback, eye
// lists), program rebuilds, geometry providers, and the stitch itself on
// llvmpipe against the CPU computation for a synthetic rig whose pictures are
// made from a known scene through the lens model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "config/lens_projection.h"
#include "entity/video_cube/video_cube.h"
#include "entity/video_cube/video_cube_program.h"
#include "math/matrix.h"
#include "math/rotation.h"
#include "stitch_reference.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

using CaptureKind = Config::PanoramaVideoStreamCaptureVideoType;

// --- Program helpers (no GL) ---

TEST(VideoCubeProgram, DefineLinesFollowTheSwitchesAndCounts) {
    // A count of 0 streams still gives VIDEO_NO 1, as the first expected line shows. Gamma
    // correction is the one switch that is on by default. The vectors are compared whole, so the
    // order of the lines counts as well.
    VideoCubeProgramConfig c;
    std::vector<std::string> d = video_cube_defines(0, c);
    const std::vector<std::string> plain = {
        "#define VIDEO_NO 1",         "#define DEPTH_DEBUG 0",        "#define STITCH_ZONE_ADJUSTMENTS 0",
        "#define USE_LUT 0",          "#define USE_BASIC_COLOR_ADJUSTMETS 0", "#define USE_GAMMA_CORRECTION 1",
        "#define USE_CHROMA_KEY 0",   "#define USE_CURVE 0",          "#define USE_MATTE 0",
        "#define GRAYSCALE 0",        "#define USE_SPACE_SHARING 0",  "#define SPACE_SHARING_COUNT 1"};
    EXPECT_EQ(d, plain);
    // Every switch is turned the other way from its default, gamma correction included, so a
    // define that ignored its setting would differ here. The counts 4, 2 and 3 are all different,
    // which would show up two of them being swapped.
    c.color.lut = c.color.basic = c.color.chromaKey = c.color.curve = c.color.matte = c.color.grayscale = true;
    c.gammaCorrection = false;
    c.spaceSharing = true;
    c.spaceSharingCount = 3;
    c.stitchAdjustments = 2;
    d = video_cube_defines(4, c);
    const std::vector<std::string> all = {
        "#define VIDEO_NO 4",         "#define DEPTH_DEBUG 0",        "#define STITCH_ZONE_ADJUSTMENTS 2",
        "#define USE_LUT 1",          "#define USE_BASIC_COLOR_ADJUSTMETS 1", "#define USE_GAMMA_CORRECTION 0",
        "#define USE_CHROMA_KEY 1",   "#define USE_CURVE 1",          "#define USE_MATTE 1",
        "#define GRAYSCALE 1",        "#define USE_SPACE_SHARING 1",  "#define SPACE_SHARING_COUNT 3"};
    EXPECT_EQ(d, all);
}

// Three kinds of adjustment go through one call and come out as parallel arrays, where entry i of
// each belongs to adjustment i. Camera ids become indices into the stream list: 9 gives 1, 4 gives
// 2 because the later of its two places wins, and 77 gives -1.
TEST(VideoCubeProgram, StitchAdjustmentUniformsPerKindAndEye) {
    Config::StitchAdjustment plane;
    plane.cam_id_1 = 4;
    plane.cam_id_2 = 9;
    plane.adjustment = 0.3f;
    plane.use_plane_adjustment = true;
    plane.plane_adjustment = Vec3{0, 0, 2.5f};
    Config::StitchAdjustment amount;
    amount.cam_id_1 = 9;
    amount.cam_id_2 = 77; // not in the list
    amount.adjustment = 0.2f;
    amount.right_eye_adjustment = 0.7f;
    amount.use_stereo_adjustment = true;
    Config::StitchAdjustment asym;
    asym.cam_id_1 = 4;
    asym.cam_id_2 = 9;
    asym.use_asymmetric_adjustment = true;
    asym.asymmetric_adjustment = 0.1f;
    asym.asymmetric_adjustment_up_down = Vec2{0.2f, 0.3f};
    const std::vector<i32> ids = {4, 9, 4}; // the last match counts
    const std::vector<Config::StitchAdjustment> list = {plane, amount, asym};

    const StitchAdjustmentUniforms left = stitch_adjustment_uniforms(list, ids, 1, Vec2i{9, 77});
    EXPECT_EQ(left.camId1, (std::vector<i32>{2, 1, 2}));
    EXPECT_EQ(left.camId2, (std::vector<i32>{1, -1, 1}));
    // The third amount is 0.5 because asym leaves its plain adjustment at the default. The left
    // eye uses adjustment for all three, even where a separate right-eye value exists.
    EXPECT_EQ(left.amount, (std::vector<r32>{0.3f, 0.2f, 0.5f}));
    // The pair {9, 77} marks the second adjustment by its camera ids, not by stream indices, so a
    // pair with an unlisted camera can still be highlighted.
    EXPECT_EQ(left.highlight, (std::vector<i32>{0, 1, 0}));
    // Plane: no asymmetric amounts, normal (0, 1, 0) for zero angles, offset in w.
    EXPECT_EQ(left.asymmetric[0].x, 0.0f);
    EXPECT_EQ(left.asymmetric[0].z, 0.0f);
    EXPECT_NEAR(left.plane[0].x, 0.0f, 1e-6f);
    EXPECT_NEAR(left.plane[0].y, 1.0f, 1e-6f);
    EXPECT_NEAR(left.plane[0].z, 0.0f, 1e-6f);
    EXPECT_EQ(left.plane[0].w, 2.5f);
    // Amount: the plane entry is exactly the marker, the asymmetric entry three times the amount.
    EXPECT_EQ(left.plane[1].x, -10000.0f);
    EXPECT_EQ(left.plane[1].w, -10000.0f);
    EXPECT_EQ(left.asymmetric[1].y, 0.2f);
    EXPECT_EQ(left.asymmetric[2].x, 0.1f);
    EXPECT_EQ(left.asymmetric[2].y, 0.2f);
    EXPECT_EQ(left.asymmetric[2].z, 0.3f);

    const StitchAdjustmentUniforms right = stitch_adjustment_uniforms(list, ids, 2, Vec2i{-1, -1});
    // Eye 2 takes right_eye_adjustment where use_stereo_adjustment is set, and the asymmetric
    // entry follows it, so 0.2 becomes 0.7 in both. A highlight pair of {-1, -1} marks nothing.
    EXPECT_EQ(right.amount[1], 0.7f);
    EXPECT_EQ(right.asymmetric[1].x, 0.7f);
    EXPECT_EQ(right.highlight, (std::vector<i32>{0, 0, 0}));

    // R_y(45) R_x(90) turns the up vector to (sin 45, 0, cos 45).
    const Vec3 n = stitch_plane_normal(Vec3{90, 45, 0});
    // The turn about X comes first and brings (0, 1, 0) to (0, 0, 1), and the turn about Y then
    // swings that sideways. In the opposite order the turn about Y would leave the up vector alone
    // and the result would be (0, 0, 1).
    EXPECT_NEAR(n.x, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(n.y, 0.0f, 1e-5f);
    EXPECT_NEAR(n.z, std::sqrt(0.5f), 1e-5f);
}

TEST(VideoCubeProgram, ValuesNoConversionMaySeeUnclamped) {
    EXPECT_EQ(clamp_unit_interval(1.5f), 1.0f);
    EXPECT_EQ(clamp_unit_interval(-0.2f), 0.0f);
    // NaN fails every comparison, so a plain clamp would hand it through. Here it has to come out
    // as 0.
    EXPECT_EQ(clamp_unit_interval(std::numeric_limits<r32>::quiet_NaN()), 0.0f);
    // A height of zero would make the division infinite, or NaN when the width is zero too. Both
    // cases fall back to 16:9. Real sizes are divided as floats, so 1600 by 1200 keeps its
    // fraction.
    EXPECT_EQ(stream_aspect(Vec2i{1920, 0}), 1.7777778f);
    EXPECT_EQ(stream_aspect(Vec2i{0, 0}), 1.7777778f);
    EXPECT_EQ(stream_aspect(Vec2i{1600, 1200}), 1600.0f / 1200.0f);
}

TEST(VideoCubeProgram, CameraLabelsAndPlanePreviewPlacement) {
    Config::PanoramaVideoSettings pv;
    pv.type = Config::PanoramaVideoType::panorama_video_config;
    for (i32 id : {1, 2}) {
        Config::PanoramaVideoStream stream;
        stream.id = id;
        stream.color = Vec4{0.1f * id, 0.2f, 0.3f, 1.0f};
        pv.streams.push_back(stream);
    }
    // This has to be a reference into pv, since camera_labels reads the rig from there and the
    // later change of global_rotation must reach it.
    auto& rig = pv.typeData.panorama_video_config.camera_rig;
    Config::CameraRigSettingsView side = default_camera_view(1);
    side.rotation = Rotation::fromEulerDeg(Vec3{0, 90, 0});
    rig.views = {side, default_camera_view(2)};
    const Vec4 accent{0.9f, 0.5f, 0.1f, 1.0f};
    struct Want {
        const char* text;
        Vec3 position;
        Vec4 colour;
    };
    // A label stands 0.05 along its camera's forward. For camera 1, turning (0, 0, -1) by 90
    // degrees about Y gives (-1, 0, 0), hence x = -0.05. An id with neither stream nor view still
    // gets a label, with the accent colour and the default forward.
    const Want want[] = {{"1", {-0.05f, 0, 0}, {0.1f, 0.2f, 0.3f, 1}},
                         {"2", {0, 0, -0.05f}, {0.2f, 0.2f, 0.3f, 1}},
                         {"3", {0, 0, -0.05f}, accent}}; // no stream, no view
    std::vector<CameraLabel> labels = camera_labels(pv, {1, 2, 3}, accent);
    ASSERT_EQ(labels.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(labels[i].text, want[i].text);
        EXPECT_NEAR(length(labels[i].position - want[i].position), 0.0f, 1e-6f) << want[i].text;
        EXPECT_EQ(labels[i].colour, want[i].colour) << want[i].text;
    }
    // The rig's turn applies to every label.
    rig.global_rotation = Rotation::fromEulerDeg(Vec3{0, -90, 0});
    labels = camera_labels(pv, {1, 2}, accent);
    // The rig's -90 cancels camera 1's own 90, which puts its label straight ahead. Camera 2 had
    // no turn, so its (0, 0, -1) swings to (1, 0, 0).
    EXPECT_NEAR(length(labels[0].position - Vec3{0, 0, -0.05f}), 0.0f, 1e-6f);
    EXPECT_NEAR(length(labels[1].position - Vec3{0.05f, 0, 0}), 0.0f, 1e-6f);

    // Scale and translation of the entity drop out; the labels sit at the viewer.
    const Mat4 world = Mat4::translation(Vec3{5, 0, 0}) * mat4_rotation(kPi / 2, Vec3{0, 1, 0}) *
                       Mat4::scale(Vec3{2, 3, 4});
    const Mat4 t = camera_label_transform(world, Vec3{1, 2, 3});
    // Only the entity's quarter turn and the viewer's position are left. The origin lands on the
    // viewer at (1, 2, 3), and (0, 0, -1) turns to (-1, 0, 0), which added to the viewer gives (0,
    // 2, 3).
    EXPECT_NEAR(length(transform_point(t, Vec3{0, 0, 0}) - Vec3{1, 2, 3}), 0.0f, 1e-6f);
    EXPECT_NEAR(length(transform_point(t, Vec3{0, 0, -1}) - Vec3{0, 2, 3}), 0.0f, 1e-5f);

    // The preview rectangle lies in the adjustment's plane: level at (0, 0, 0), z its height.
    const Mat4 level = stitch_plane_preview_transform(Vec3{0, 0, 2});
    // The transform turns local Z to the plane's normal, here straight up, so the local point (0,
    // 0, 2) ends at height 2. The height comes from the point's own z, and the matrix adds no
    // offset of its own.
    EXPECT_NEAR(length(transform_point(level, Vec3{0, 0, 2}) - Vec3{0, 2, 0}), 0.0f, 1e-5f);
    EXPECT_NEAR(length(transform_direction(level, Vec3{0, 0, 1}) - stitch_plane_normal(Vec3{0, 0, 2})), 0.0f, 1e-5f);
    const Vec3 tilted{30, 45, 0};
    EXPECT_NEAR(length(transform_direction(stitch_plane_preview_transform(tilted), Vec3{0, 0, 1}) -
                       stitch_plane_normal(tilted)),
                0.0f, 1e-5f);
}

TEST(VideoCubeProgram, CameraUniformsPadShortLensesAndDefaultMissingViews) {
    Config::PanoramaVideoSettings s;
    Config::CameraRigSettingsView short_k = default_camera_view(3);
    short_k.k = {0.8f, 0.1f};
    short_k.max_theta = 1.2f;
    s.typeData.panorama_video_config.camera_rig.views = {short_k};
    const CameraUniforms u = camera_uniforms(s, {3, 5});
    // The lens terms lie in one flat array with five per camera, so camera i starts at i * 5. The
    // two given terms are filled up with zeros. Camera 5 has no view and gets 1, 0, 0, 0, 0 and a
    // max theta of 3.
    ASSERT_EQ(u.k.size(), 10u);
    EXPECT_EQ(u.k, (std::vector<r32>{0.8f, 0.1f, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(u.maxTheta, (std::vector<r32>{1.2f, 3.0f}));
    EXPECT_EQ(u.worldToCamera.size(), 2u);
}

// --- Renderer on llvmpipe ---

struct RigCamera {
    r32 yawDeg = 0;
    // The first term differs from the plain default of 1, so a picture read back with default lens
    // terms would not line up with the scene.
    std::vector<r32> k = {0.9f, 0, 0, 0, 0};
    Vec2 offset{0, 0};
    r32 maxTheta = 3.0f;
    Config::CropData crop;
    Vec3 tint{1, 1, 1};
    Config::StereoEye eye = Config::StereoEye::both;
};

// Turns the short camera list into a full settings record. Ids start at 1, so rig[i], streams[i]
// and views[i] all describe camera i + 1, and the helpers below rely on that shared index. The
// tint is not stored in the record; it goes only into the pictures.
Config::EntitySettings stitched_record(const std::vector<RigCamera>& rig) {
    Config::EntitySettings record;
    record.id = "stitched";
    record.type = Config::EntityType::panorama_video;
    Config::PanoramaVideoSettings& pv = record.typeData.panorama_video.pv;
    pv.type = Config::PanoramaVideoType::panorama_video_config;
    for (size_t i = 0; i < rig.size(); ++i) {
        Config::PanoramaVideoStream stream;
        stream.id = static_cast<i32>(i) + 1;
        stream.typeData.video.capture.impl = CaptureKind::gstreamer;
        stream.typeData.video.crop = rig[i].crop;
        stream.typeData.video.visible_in_eye = rig[i].eye;
        pv.streams.push_back(stream);
        Config::CameraRigSettingsView view = default_camera_view(stream.id);
        view.k = rig[i].k;
        view.offset = rig[i].offset;
        view.max_theta = rig[i].maxTheta;
        view.rotation = Rotation::fromEulerDeg(Vec3{0, rig[i].yawDeg, 0});
        pv.typeData.panorama_video_config.camera_rig.views.push_back(view);
    }
    return record;
}

// A smooth scene: colour from the direction.
Vec3 scene_colour(Vec3 d) {
    // For a unit direction each channel stays between 0.1 and 0.9, so clipping at black or white
    // cannot hide an error. Straight ahead, (0, 0, -1), gives (0.5, 0.5, 0.1).
    return Vec3{0.5f + 0.4f * d.x, 0.5f + 0.4f * d.y, 0.5f + 0.4f * d.z};
}


// A viewer at the rig's centre looking along yaw (degrees about +Y from -Z).
struct RigViewer {
    r32 yawDeg = 45.0f;
    r32 fovYDeg = 90.0f;
    i32 width = 96;
    i32 height = 72;

    Quat orientation() const { return quat_from_axis_angle(Vec3{0, 1, 0}, yawDeg * kPi / 180.0f); }
    Mat4 viewProjection() const {
        const Quat q = orientation();
        // Negating x, y and z of a unit quaternion gives its inverse. The view matrix has to undo
        // the viewer's turn, not repeat it.
        const Mat4 view = quat_to_mat4(Quat{q.w, -q.x, -q.y, -q.z});
        return test::perspective(fovYDeg * kPi / 180.0f, static_cast<r32>(width) / static_cast<r32>(height)) * view;
    }
    // World point on the sphere seen at (x, y) pixels from the top-left corner.
    Vec3 point(r32 x, r32 y, r32 radius) const {
        // Dividing by 360 rather than 180 gives half the field of view in radians, and its tangent
        // is half the image height at distance 1. With 90 degrees and 96 by 72 pixels, t is 1 and
        // the top-left corner becomes (-1.333, 1, -1) before turning. The y term is flipped
        // because rows count downwards while world Y points up.
        const r32 t = std::tan(fovYDeg * kPi / 360.0f);
        const r32 a = static_cast<r32>(width) / static_cast<r32>(height);
        const Vec3 v{(x / width * 2.0f - 1.0f) * t * a, (1.0f - y / height * 2.0f) * t, -1.0f};
        return normalize(rotate(orientation(), v)) * radius;
    }
};

// Holds one settings record, the camera pictures made from it and the captures that feed them to
// the cube. A test fills the record first, then calls makePictures, which reads the views, then
// makeCube and render. The finished image is compared with a CPU stitch worked out from the same
// record and pictures.
class VideoCubeTest : public test::VideoGlTest {
protected:
    Config::PanoramaVideoSettings& pv() { return record.typeData.panorama_video.pv; }
    Config::PanoramaVideoPanoramaVideoConfig& stitched() { return pv().typeData.panorama_video_config; }

    std::unique_ptr<VideoCube> makeCube(bool layoutNewViews = false) {
        // The cube gets a pointer to the record's own settings, and creation may write to them:
        // views are appended and the geometry can be replaced. A test that reads the record
        // afterwards sees the corrected values.
        return VideoCube::create(env(), &pv(), nullptr, &recorder, nullptr, layoutNewViews);
    }

    // Pictures of the scene through each view of the record, tinted per camera.
    void makePictures(const std::vector<RigCamera>& rig, i32 width = 160, i32 height = 120) {
        pictures.clear();
        captures.clear();
        for (size_t i = 0; i < rig.size(); ++i) {
            const Config::CameraRigSettingsView& view = stitched().camera_rig.views[i];
            const Vec3 tint = rig[i].tint;
            pictures.push_back(test::camera_picture(view, width, height, [&](Vec3 d) {
                const Vec3 c = scene_colour(d);
                return Vec3{c.x * tint.x, c.y * tint.y, c.z * tint.z};
            }));
        }
        // The captures get a loop of their own, after the pictures vector has stopped growing, so
        // that pictures[i] keeps its address while they are built.
        for (size_t i = 0; i < rig.size(); ++i) {
            captures.push_back(
                std::make_unique<test::PictureCapture>(&engine, pv().streams[i], pictures[i], TextureFilter::Linear));
        }
    }

    CaptureList captureList() {
        // The list holds plain pointers in stream order, while captures keeps the ownership. It is
        // built anew on each call, so captures replaced by a test are picked up by the next
        // render.
        CaptureList list;
        for (auto& c : captures) {
            list.push_back(c.get());
        }
        return list;
    }

    test::Picture render(VideoCube& cube, const RigViewer& viewer, DrawParameters draw = DrawParameters()) {
        UpdateParameters params;
        // The update has to come before the draw, since that is where the captures swap in their
        // pictures and where a chosen solver runs.
        cube.update(&params, Mat4::identity(), &record, &pv(), captureList());
        test::OffscreenTarget target(viewer.width, viewer.height);
        cube.draw(&draw, Mat4::identity(), viewer.viewProjection(), &pv(), captureList());
        return target.read();
    }

    // Every pixel within 2/255 of the CPU stitch at its centre; where the
    // reference jumps inside the pixel (a hard seam, a crop edge) the value
    // must lie within the range the reference takes over the pixel. Returns
    // how many pixels needed that range.
    i32 expectMatchesReference(const test::Picture& out, const RigViewer& viewer) {
        std::vector<const test::Picture*> pics;
        for (const test::Picture& p : pictures) {
            pics.push_back(&p);
        }
        std::vector<i32> ids;
        for (const Config::PanoramaVideoStream& s : pv().streams) {
            ids.push_back(s.id);
        }
        const std::vector<test::StitchCamera> cams = test::stitch_cameras(pv(), ids, pics);
        const test::StitchSettings settings = test::stitch_settings(pv(), ids);
        const r32 radius = stitched().stitch_distance;
        // The reference is rounded to 8 bits in the same way as the image read back, so both sides
        // compare as whole numbers. The point lies on a sphere of stitch_distance radius around
        // the rig. The sample position may be fractional, which the search inside a pixel below
        // makes use of.
        auto reference = [&](r32 x, r32 y) {
            const Vec4 c = test::stitch_reference(cams, settings, viewer.point(x, y, radius));
            return std::array<i32, 4>{static_cast<i32>(std::lround(std::clamp(c.x, 0.0f, 1.0f) * 255.0f)),
                                      static_cast<i32>(std::lround(std::clamp(c.y, 0.0f, 1.0f) * 255.0f)),
                                      static_cast<i32>(std::lround(std::clamp(c.z, 0.0f, 1.0f) * 255.0f)),
                                      static_cast<i32>(std::lround(std::clamp(c.w, 0.0f, 1.0f) * 255.0f))};
        };
        i32 edgePixels = 0;
        for (i32 y = 0; y < out.height; ++y) {
            for (i32 x = 0; x < out.width; ++x) {
                const u8* o = out.at(x, y);
                // A pixel is shaded at its centre, hence the added 0.5. Without it the reference
                // would be half a pixel off and steep areas would fail.
                const std::array<i32, 4> centre = reference(x + 0.5f, y + 0.5f);
                bool close = true;
                for (int c = 0; c < 4; ++c) {
                    close = close && std::abs(o[c] - centre[c]) <= 2;
                }
                if (close) {
                    continue;
                }
                std::array<i32, 4> low = centre;
                std::array<i32, 4> high = centre;
                // Nine samples spread over the pixel find the range the reference takes inside it.
                // They are worked out only for pixels that missed at the centre, which keeps the
                // slow CPU stitch to one sample for most of a matching image.
                for (r32 dy : {0.1f, 0.5f, 0.9f}) {
                    for (r32 dx : {0.1f, 0.5f, 0.9f}) {
                        const std::array<i32, 4> r = reference(x + dx, y + dy);
                        for (int c = 0; c < 4; ++c) {
                            low[c] = std::min(low[c], r[c]);
                            high[c] = std::max(high[c], r[c]);
                        }
                    }
                }
                for (int c = 0; c < 4; ++c) {
                    // One bad channel brings the pixel here, but the others may be fine. They are
                    // passed over so that the jump test is not asked of a channel that already
                    // matches.
                    if (std::abs(o[c] - centre[c]) <= 2) {
                        continue;
                    }
                    // Only a jump inside the pixel (hard seam, crop or lens edge) excuses a difference.
                    EXPECT_GT(high[c] - low[c], 6) << "pixel " << x << "," << y << " channel " << c << ": "
                                                   << static_cast<int>(o[c]) << " against " << centre[c];
                    // A jump alone is not enough, as the value must also lie inside the range
                    // found, with the same slack of 2. For a range of 40..90, a value of 38 passes
                    // and 30 fails.
                    EXPECT_TRUE(o[c] >= low[c] - 2 && o[c] <= high[c] + 2)
                        << "pixel " << x << "," << y << " channel " << c << ": " << static_cast<int>(o[c])
                        << " outside " << low[c] << ".." << high[c];
                }
                // The count goes back to the caller, which sets a limit on it. Otherwise an image
                // full of excused pixels could still pass.
                ++edgePixels;
                // Stops after the first failing pixel, so a wrong image does not print thousands
                // of messages. HasFailure also sees failures from earlier in the same test.
                if (::testing::Test::HasFailure()) {
                    return edgePixels;
                }
            }
        }
        return edgePixels;
    }

    Config::EntitySettings record;
    test::DroppingRecorder recorder;
    std::vector<test::Picture> pictures;
    // A test's cube is a local of the test body, so it is destroyed before these members.
    std::vector<std::unique_ptr<test::PictureCapture>> captures;
};

TEST_F(VideoCubeTest, OneCameraShowsTheSceneThroughItsLens) {
    const std::vector<RigCamera> rig = {RigCamera{}};
    record = stitched_record(rig);
    makePictures(rig);
    auto cube = makeCube();
    ASSERT_TRUE(cube->isValid());
    const RigViewer viewer{0.0f, 60.0f, 64, 64};
    const test::Picture out = render(*cube, viewer);
    EXPECT_LT(expectMatchesReference(out, viewer), 8);
    // The one-camera area is the scene itself: the lens model's inverse made
    // the picture, the program's forward mapping reads it back.
    for (i32 y = 4; y < 60; y += 8) {
        for (i32 x = 4; x < 60; x += 8) {
            // The expected colour comes straight from the scene and not from the CPU stitch, so an
            // error shared by the reference and the program would still show up here.
            const Vec3 ideal = scene_colour(normalize(viewer.point(x + 0.5f, y + 0.5f, 1.0f)));
            const u8* o = out.at(x, y);
            EXPECT_NEAR(o[0], ideal.x * 255.0f, 3.0f) << x << "," << y;
            EXPECT_NEAR(o[1], ideal.y * 255.0f, 3.0f) << x << "," << y;
            EXPECT_NEAR(o[2], ideal.z * 255.0f, 3.0f) << x << "," << y;
            EXPECT_EQ(o[3], 255);
        }
    }
}

TEST_F(VideoCubeTest, StitchMatchesTheCpuComputation) {
    // Starts from two cameras a quarter turn apart, one tinted red and one green, so that each
    // pixel tells which camera it came from. The edit then changes only what a case is about.
    auto two = [](const std::function<void(std::vector<RigCamera>&)>& edit) {
        std::vector<RigCamera> rig(2);
        rig[0].tint = Vec3{1.0f, 0.3f, 0.3f};
        rig[1].yawDeg = 90.0f;
        rig[1].tint = Vec3{0.3f, 1.0f, 0.3f};
        edit(rig);
        return rig;
    };
    // The two other adjustments below are copies of this one and keep its amount of 0.15. They
    // also carry their own values, so using the wrong field for a mode changes the picture.
    Config::StitchAdjustment amount;
    amount.cam_id_1 = 1;
    amount.cam_id_2 = 2;
    amount.adjustment = 0.15f;
    Config::StitchAdjustment asymmetric = amount;
    asymmetric.use_asymmetric_adjustment = true;
    asymmetric.asymmetric_adjustment = 0.9f;
    asymmetric.asymmetric_adjustment_up_down = Vec2{0.2f, 0.8f};
    Config::StitchAdjustment plane = amount;
    plane.use_plane_adjustment = true;
    // The normal of this plane is (sin 60, 0, cos 60), about (0.87, 0, 0.5). It is horizontal, so
    // the plane stands upright, and the offset of 0 puts it through the centre.
    plane.plane_adjustment = Vec3{90, 60, 0}; // a vertical plane through the centre
    struct Case {
        const char* name;
        std::vector<RigCamera> rig;
        std::function<void(Config::PanoramaVideoPanoramaVideoConfig&)> set;
    };
    // Changes to lens, crop or eye angle belong in the rig edit, because the pictures are made
    // through them. Changes to the stitch belong in set. The adjustment cases capture by
    // reference, so amount, asymmetric and plane must outlive this list.
    const std::vector<Case> cases = {
        {"defaults", two([](auto&) {}), [](auto&) {}},
        {"hard seam", two([](auto&) {}), [](auto& c) { c.blend_distance = 0.0f; }},
        {"full linear blend", two([](auto&) {}), [](auto& c) {
             c.blend_distance = 1.0f;
             c.blend_curve = 1.0f;
         }},
        {"steep curve", two([](auto&) {}), [](auto& c) {
             c.blend_distance = 0.8f;
             c.blend_curve = 0.0f;
         }},
        {"out-of-range blend values clamp", two([](auto&) {}), [](auto& c) {
             c.blend_distance = 1.5f;
             c.blend_curve = -0.2f;
         }},
        {"max theta removes a camera off axis", two([](auto& r) { r[1].maxTheta = 0.6f; }), [](auto&) {}},
        {"rectangular crop", two([](auto& r) {
             // All four margins differ, so mixing up two sides would move an edge and fail the
             // comparison.
             r[0].crop.left = 0.1f;
             r[0].crop.right = 0.3f;
             r[0].crop.up = 0.15f;
             r[0].crop.down = 0.05f;
         }),
         [](auto&) {}},
        {"circular crop", two([](auto& r) { r[1].crop.circular = 0.25f; }), [](auto&) {}},
        {"lens offset and higher terms", two([](auto& r) {
             r[0].k = {0.85f, 0.02f, -0.04f, 0.01f, 0.0f};
             r[0].offset = Vec2{0.05f, -0.04f};
             r[1].k = {0.95f}; // short list: the rest are 0
         }),
         [](auto&) {}},
        {"vignetting compensation", two([](auto& r) {
             r[0].crop.vignetting_compensation = 1.0f;
             r[0].crop.vignetting_linearity = 0.3f;
             r[0].maxTheta = 1.4f;
         }),
         [](auto&) {}},
        {"amount adjustment", two([](auto&) {}), [&](auto& c) { c.stitch_adjustments = {amount}; }},
        {"asymmetric adjustment", two([](auto&) {}), [&](auto& c) { c.stitch_adjustments = {asymmetric}; }},
        {"plane adjustment", two([](auto&) {}), [&](auto& c) {
             c.stitch_adjustments = {plane};
             c.blend_distance = 0.1f;
         }},
        {"four cameras, no gamma, stitch zones shown", two([](auto& r) {
             // The two added cameras start from the defaults and close the ring at 180 and 270
             // degrees, which gives seams between more than one pair.
             r.resize(4);
             r[2].yawDeg = 180.0f;
             r[2].tint = Vec3{0.3f, 0.3f, 1.0f};
             r[3].yawDeg = 270.0f;
             r[3].tint = Vec3{1.0f, 1.0f, 0.2f};
         }),
         [](auto& c) {
             c.use_gamma_correction = false;
             c.show_stitch_zones = true;
         }},
        {"half opacity", two([](auto&) {}), [](auto& c) { c.alpha = 0.5f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters here. The record is replaced first, then set edits it, the pictures
        // are made through its views, and last the cube is created from the finished settings.
        record = stitched_record(c.rig);
        c.set(stitched());
        makePictures(c.rig);
        auto cube = makeCube();
        ASSERT_TRUE(cube->isValid());
        // At 45 degrees the view is centred midway between the two cameras, where they meet. At
        // 160 its centre lies 70 degrees off the second camera's axis and 160 off the first's,
        // which tests the mapping far from the lens centre.
        for (r32 yaw : {45.0f, 160.0f}) {
            const RigViewer viewer{yaw, 90.0f, 96, 72};
            const test::Picture out = render(*cube, viewer);
            const i32 edges = expectMatchesReference(out, viewer);
            // At most one pixel in twenty may need the range, so with 96 by 72 pixels the count
            // must stay under 345.
            EXPECT_LT(edges, viewer.width * viewer.height / 20) << "yaw " << yaw;
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST_F(VideoCubeTest, SeamMovesWithTheStitchAdjustment) {
    std::vector<RigCamera> rig(2);
    rig[0].tint = Vec3{1, 0.5f, 0.5f};
    rig[1].yawDeg = 90.0f;
    rig[1].tint = Vec3{0.5f, 0.5f, 1};
    const RigViewer viewer{45.0f, 90.0f, 96, 72};
    auto redWhereCamera0Wins = [&](r32 amount) {
        record = stitched_record(rig);
        // With no blending the seam is a sharp step, so each pixel of the row goes to one camera
        // and the count follows the seam.
        stitched().blend_distance = 0.0f;
        Config::StitchAdjustment a;
        a.cam_id_1 = 1;
        a.cam_id_2 = 2;
        a.adjustment = amount;
        stitched().stitch_adjustments = {a};
        makePictures(rig);
        auto cube = makeCube();
        const test::Picture out = render(*cube, viewer);
        i32 red = 0;
        for (i32 x = 0; x < viewer.width; ++x) {
            const u8* o = out.at(x, viewer.height / 2);
            // Camera 1 of the pair halves the blue and camera 2 halves the red, so comparing the
            // two channels shows the seam moving along the middle row.
            red += o[0] > o[2] ? 1 : 0;
        }
        return red;
    };
    const i32 low = redWhereCamera0Wins(0.1f);
    const i32 middle = redWhereCamera0Wins(0.5f);
    const i32 high = redWhereCamera0Wins(0.9f);
    // A larger adjustment gives more of the picture to the camera in cam_id_1. Strict comparisons
    // make sure the seam moves on both sides of the neutral 0.5.
    EXPECT_LT(low, middle);
    EXPECT_LT(middle, high);
}

TEST_F(VideoCubeTest, CreationFillsViewsDropsDuplicatesAndFixesTheGeometry) {
    record = stitched_record({RigCamera{}, RigCamera{}, RigCamera{}});
    stitched().camera_rig.views.clear();
    pv().streams[2].id = pv().streams[1].id; // duplicate id
    stitched().geometry = GeometryType::auto_;
    auto cube = makeCube(true);
    ASSERT_TRUE(cube->isValid());
    // The third stream now repeats id 2 and is dropped, and the first with that id stays. Views
    // are filled in per kept id, so there are two of them and not three.
    EXPECT_EQ(cube->streamIds(), (std::vector<i32>{1, 2}));
    EXPECT_EQ(stitched().geometry, GeometryType::sphere);
    ASSERT_EQ(stitched().camera_rig.views.size(), 2u);
    // Laid out in a ring: the two views look different ways.
    const Quat a = stitched().camera_rig.views[0].rotation.toQuat(RotationOrder::z_y_x);
    const Quat b = stitched().camera_rig.views[1].rotation.toQuat(RotationOrder::z_y_x);
    // The difference of two unit vectors has length 2 sin(angle / 2), so more than 0.5 means the
    // cameras point at least about 29 degrees apart.
    EXPECT_GT(length(rotate(a, Vec3{0, 0, -1}) - rotate(b, Vec3{0, 0, -1})), 0.5f);

    // Without the layout, the appended views are the plain defaults.
    record = stitched_record({RigCamera{}});
    stitched().camera_rig.views.clear();
    auto plain = makeCube(false);
    ASSERT_EQ(stitched().camera_rig.views.size(), 1u);
    EXPECT_EQ(stitched().camera_rig.views[0].k, (std::vector<r32>{1, 0, 0, 0, 0}));
    EXPECT_EQ(stitched().camera_rig.views[0].max_theta, 3.0f);

    // No streams: invalid.
    pv().streams.clear();
    // Creation still returns an object when there is nothing to stitch, so a caller has to ask
    // isValid and not just test for null.
    EXPECT_FALSE(makeCube()->isValid());
}

TEST_F(VideoCubeTest, EyeListsChooseWhatEachPassDraws) {
    std::vector<RigCamera> rig(3);
    rig[0].eye = Config::StereoEye::left;
    rig[1].eye = Config::StereoEye::right;
    rig[2].eye = Config::StereoEye::none;
    record = stitched_record(rig);
    makePictures(rig);
    auto cube = makeCube();
    // The full list keeps every stream, even one shown to no eye. Only the two eye lists leave
    // cameras out, and camera 3 is in neither of them.
    EXPECT_EQ(cube->streamIds(), (std::vector<i32>{1, 2, 3}));
    EXPECT_EQ(cube->leftStreamIds(), (std::vector<i32>{1}));
    EXPECT_EQ(cube->rightStreamIds(), (std::vector<i32>{2}));
    // All three cameras look the same way: the right pass shows only camera 2.
    pictures[0] = test::solid_picture(160, 120, 255, 0, 0, 255);
    pictures[1] = test::solid_picture(160, 120, 0, 255, 0, 255);
    pictures[2] = test::solid_picture(160, 120, 0, 0, 255, 255);
    // The earlier captures were built with the scene pictures, so they are made again for the
    // solid ones. A solid colour looks the same through any lens, which leaves the choice of
    // camera as the one thing that shows.
    captures.clear();
    for (size_t i = 0; i < 3; ++i) {
        captures.push_back(std::make_unique<test::PictureCapture>(&engine, pv().streams[i], pictures[i]));
    }
    const RigViewer viewer{0.0f, 40.0f, 16, 16};
    DrawParameters right;
    right.viewMode = 2;
    right.eye = 2;
    const test::Picture r = render(*cube, viewer, right);
    // All cameras share one axis, so a camera drawn by mistake would cover the centre too. Pure
    // green with no red shows camera 1 was left out of the right pass.
    EXPECT_EQ(r.at(8, 8)[0], 0);
    EXPECT_EQ(r.at(8, 8)[1], 255);
    DrawParameters left;
    left.viewMode = 2;
    left.eye = 1;
    const test::Picture l = render(*cube, viewer, left);
    EXPECT_EQ(l.at(8, 8)[0], 255);
    EXPECT_EQ(l.at(8, 8)[1], 0);
}

TEST_F(VideoCubeTest, OnlyStreamsWithTheirOwnPictureAreSwapped) {
    std::vector<RigCamera> rig(3);
    record = stitched_record(rig);
    // The inputs are changed before makePictures, because each capture is built from its stream's
    // settings. Pictures of 8 by 8 are enough, as nothing is drawn here.
    pv().streams[1].typeData.video.capture.impl = CaptureKind::unspecified;
    pv().streams[2].typeData.video.capture.impl = CaptureKind::clone;
    pv().streams[2].typeData.video.capture.implData.clone.use_texture = false;
    makePictures(rig, 8, 8);
    auto cube = makeCube();
    UpdateParameters params;
    cube->update(&params, Mat4::identity(), &record, &pv(), captureList());
    EXPECT_EQ(captures[0]->transfer.swaps, 1);
    EXPECT_EQ(captures[1]->transfer.swaps, 0) << "unspecified input";
    EXPECT_EQ(captures[2]->transfer.swaps, 0) << "clone without its source's texture";
    pv().streams[2].typeData.video.capture.implData.clone.use_texture = true;
    cube->update(&params, Mat4::identity(), &record, &pv(), captureList());
    // The flag is read at each update, so the clone starts swapping without a new cube. The count
    // is 1 because the first update skipped it.
    EXPECT_EQ(captures[2]->transfer.swaps, 1);
}

TEST_F(VideoCubeTest, ProgramsRebuildOnlyWhenASwitchChanges) {
    const std::vector<RigCamera> rig = {RigCamera{}};
    record = stitched_record(rig);
    makePictures(rig);
    auto cube = makeCube();
    const RigViewer viewer{0.0f, 60.0f, 8, 8};
    render(*cube, viewer);
    // The count is taken after a first render, so programs built on first use are not mistaken for
    // a rebuild.
    const i32 builds = cube->programBuilds();
    // Contrast and blend distance are plain values that reach the existing program, so changing
    // them must not cost a rebuild. Grayscale below is a define line, so it costs exactly one, and
    // the render after it costs none.
    pv().contrast = 1.3f;
    stitched().blend_distance = 0.2f;
    render(*cube, viewer);
    EXPECT_EQ(cube->programBuilds(), builds);
    pv().grayscale = true;
    render(*cube, viewer);
    EXPECT_EQ(cube->programBuilds(), builds + 1);
    render(*cube, viewer);
    EXPECT_EQ(cube->programBuilds(), builds + 1);
    // A new stitch adjustment reaches the programs through rebuildPrograms.
    Config::StitchAdjustment a;
    a.cam_id_1 = 1;
    a.cam_id_2 = 1;
    stitched().stitch_adjustments.push_back(a);
    render(*cube, viewer);
    // The number of adjustments is compiled into the program, yet drawing does not notice that it
    // changed. Code that adds or removes an adjustment has to call rebuildPrograms itself.
    EXPECT_EQ(cube->programBuilds(), builds + 1);
    cube->rebuildPrograms(pv());
    EXPECT_EQ(cube->programBuilds(), builds + 2);
    render(*cube, viewer); // the adjustment arrays fit the rebuilt program
}

TEST_F(VideoCubeTest, GeometryProviders) {
    record = stitched_record({RigCamera{}});
    auto cube = makeCube();
    ASSERT_TRUE(cube->isValid());
    GeometryProvider* solver = cube->getGeometryProvider(GeometryType::gpu_auto);
    ASSERT_NE(solver, nullptr);
    EXPECT_STREQ(solver->getInfo().name, "GPU Auto");
    // The automatic choice has no provider of its own, which fits with creation replacing it by
    // the sphere.
    EXPECT_EQ(cube->getGeometryProvider(GeometryType::auto_), nullptr);
    // Selected, the solver runs in update and its map (2.5 m for one camera)
    // bends the grid the program draws.
    makePictures({RigCamera{}});
    // The geometry is switched on a cube that already exists, and the next update and draw follow
    // the setting without creating it again.
    stitched().geometry = GeometryType::gpu_auto;
    const RigViewer ahead{0.0f, 60.0f, 32, 32};
    const test::Picture bent = render(*cube, ahead);
    EXPECT_EQ(bent.at(16, 16)[3], 255) << "the solver's grid is drawn";
    ASSERT_TRUE(solver->getDepthTexture().isValid());
    stitched().geometry = GeometryType::sphere;
    GeometryProvider* sphere = cube->getGeometryProvider(GeometryType::sphere);
    ASSERT_NE(sphere, nullptr);
    EXPECT_STREQ(sphere->getInfo().name, "Sphere");
    stitched().stitch_distance = 3.0f;
    sphere->update(nullptr, &pv(), Mat4::identity(), {}, nullptr);
    // The sphere is scaled by the stitch distance, so the first entry of its matrix, the X scale,
    // becomes 3. Its update manages without parameters or captures.
    EXPECT_EQ(sphere->getMeshWithTransforms(&pv()).front().transform.m[0], 3.0f);

    auto* external = dynamic_cast<ExternalGeometry*>(cube->getGeometryProvider(GeometryType::external));
    ASSERT_NE(external, nullptr);
    // Before any vertices arrive there is still one entry, but its mesh is null. Code that draws
    // these entries has to check for that.
    EXPECT_EQ(external->getMeshWithTransforms(&pv()).front().mesh, nullptr);
    // Eighteen floats are two triangles of three points with x, y and z each. Setting entries 3
    // and 7 gives the points (0, 0, 0), (1, 0, 0) and (0, 1, 0), and entries 12 and 16 repeat them
    // for the second.
    std::vector<r32> triangles(18, 0.0f);
    triangles[3] = triangles[7] = 1.0f;
    triangles[12] = triangles[16] = 1.0f;
    EXPECT_TRUE(external->setVertices({triangles.data(), 18}));
    const auto mesh = external->getMeshWithTransforms(&pv()).front().mesh;
    ASSERT_NE(mesh, nullptr);
    // Ten floats do not fill whole triangles and zero floats are none at all, so both are refused.
    // The mesh set before stays in place, as the pointer comparison shows.
    EXPECT_FALSE(external->setVertices({triangles.data(), 10}));
    EXPECT_FALSE(external->setVertices({triangles.data(), 0}));
    EXPECT_EQ(external->getMeshWithTransforms(&pv()).front().mesh, mesh);

    // Models: one file shared by two entries is read once; a missing file is skipped.
    test::write_file(engine.projectPath + "/tri.obj", "v 0 0 -1\nv 1 0 -1\nv 0 1 -1\nf 1 2 3\n");
    Config::ModelGeometryModelSettings m;
    m.type = Config::ModelGeometryType::model;
    m.model_path = "tri.obj";
    Config::ModelGeometryModelSettings moved = m;
    moved.position = Vec3{0, 2, 0};
    Config::ModelGeometryModelSettings missing = m;
    missing.model_path = "missing.obj";
    Config::ModelGeometryModelSettings box;
    // Four entries test four cases: a file, the same file at another position, a file that does
    // not exist, and one whose type is left at its default.
    stitched().model_geometry_settings.models = {m, moved, missing, box};
    stitched().geometry = GeometryType::model;
    auto withModels = makeCube();
    auto* model = dynamic_cast<ModelGeometry*>(withModels->getGeometryProvider(GeometryType::model));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->filesLoaded(), 1);
    ASSERT_NE(model->getModelTriangles("tri.obj"), nullptr);
    EXPECT_EQ(model->getModelTriangles("tri.obj")->size(), 1u);
    const std::vector<MeshWithTransform> meshes = model->getMeshWithTransforms(&pv());
    // The missing file leaves no gap, so the fourth entry moves up to index 2. An index into this
    // list is therefore not an index into the models in the settings.
    ASSERT_EQ(meshes.size(), 3u);
    // The two entries for tri.obj share one mesh and differ only in their transform. Element 13 is
    // the Y translation of a matrix stored by columns, so it holds the 2 from the moved position.
    EXPECT_EQ(meshes[0].mesh, meshes[1].mesh);
    EXPECT_EQ(meshes[1].transform.m[13], 2.0f);
    EXPECT_NE(meshes[2].mesh, nullptr);
}

} // namespace
} // namespace Kavo
