// The manual geometry adjustment: texels of sectors, the ground plane and
// regions against their formulas, the blend of overlapping contributions,
// rebuilds only on a change, and the stitched geometry bent by it on llvmpipe.
#include <gtest/gtest.h>

#include <cmath>

#include "entity/video_cube/manual_adjustment.h"
#include "entity/video_cube/video_cube.h"
#include "math/rotation.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

Vec3 texel(const std::vector<Vec3>& t, i32 column, i32 row) {
    return t[static_cast<size_t>(column + kAdjustmentColumns * row)];
}

Config::AdjustmentSliceConfig slice(r32 angle, r32 size, r32 blend, r32 distance) {
    Config::AdjustmentSliceConfig s;
    s.angle_deg = angle;
    s.size_deg = size;
    s.blend = blend;
    s.distance = distance;
    return s;
}

TEST(ManualAdjustmentTexels, SectorsGroundPlaneAndRegions) {
    Config::ManualAdjustmentSettings s;
    EXPECT_FALSE(ManualAdjustment::isActive(s));
    // Column 32 looks along -z (azimuth 0), column 31 at -5.625 degrees.
    s.slices = {slice(0, 20, 0, 3)};
    std::vector<Vec3> t = manual_adjustment_texels(s);
    EXPECT_EQ(texel(t, 32, 10), (Vec3{3, 1, 0}));
    EXPECT_EQ(texel(t, 31, 0), (Vec3{3, 1, 0}));
    EXPECT_EQ(texel(t, 30, 31), (Vec3{0, 0, 0}));
    // A soft edge: inner 5, outer 15 degrees; 11.25 degrees off gets 0.375.
    s.slices = {slice(0, 20, 0.5f, 3)};
    t = manual_adjustment_texels(s);
    EXPECT_NEAR(texel(t, 30, 5).y, 0.375f, 1e-6f);
    EXPECT_EQ(texel(t, 30, 5).x, 3.0f);
    // The azimuth wraps: a sector at -175 degrees covers columns 0 (180) and 1 (185.625), not 63 (174.375).
    s.slices = {slice(-175, 20, 0, 2)};
    t = manual_adjustment_texels(s);
    EXPECT_EQ(texel(t, 0, 3), (Vec3{2, 1, 0}));
    EXPECT_EQ(texel(t, 1, 3), (Vec3{2, 1, 0}));
    EXPECT_EQ(texel(t, 63, 3).y, 0.0f);
    // Overlap: coverage 0.9375 of 5 over a full 3 gives 0.9375 * 5 + 0.0625 * 3;
    // where only the second reaches, its distance with its coverage.
    s.slices = {slice(0, 20, 0, 3), slice(0, 20, 0.5f, 5)};
    t = manual_adjustment_texels(s);
    EXPECT_NEAR(texel(t, 31, 0).x, 4.875f, 1e-5f);
    EXPECT_EQ(texel(t, 31, 0).y, 1.0f);
    EXPECT_EQ(texel(t, 30, 0).x, 5.0f);
    EXPECT_NEAR(texel(t, 30, 0).y, 0.375f, 1e-6f);
    EXPECT_EQ(texel(t, 32, 0), (Vec3{5, 1, 0})) << "inside both inner bands the later overwrites";

    // Ground plane 45 degrees, 1.5 m, no blending: rows 0..8 at h / cos(theta).
    s.slices.clear();
    s.ground_plane_active = true;
    s.ground_plane_angle_deg = 45;
    s.ground_plane_angle_height = 1.5f;
    s.ground_plane_blending = 0;
    EXPECT_TRUE(ManualAdjustment::isActive(s));
    t = manual_adjustment_texels(s);
    EXPECT_NEAR(texel(t, 5, 0).x, 1.5f, 1e-6f);
    EXPECT_NEAR(texel(t, 5, 4).x, 1.5f / std::cos(22.5f * kPi / 180.0f), 1e-5f);
    EXPECT_EQ(texel(t, 5, 8).y, 1.0f);
    EXPECT_EQ(texel(t, 5, 9).y, 0.0f);
    s.ground_plane_blending = 0.5f; // full to 22.5, fading to 45
    t = manual_adjustment_texels(s);
    EXPECT_NEAR(texel(t, 5, 6).y, 1.0f - (33.75f - 22.5f) / 22.5f, 1e-5f);

    // A region straight ahead, 10 degrees wide, no blend: full on the axis, nothing 15 degrees off.
    s.ground_plane_active = false;
    Config::AdjustmentRegionConfig region;
    region.center_position = Vec3{0, 0, -5};
    region.radius = 5.0f * std::tan(10.0f * kPi / 180.0f);
    region.blend = 0.0f;
    region.distance = 1.25f;
    s.regions = {region};
    t = manual_adjustment_texels(s);
    EXPECT_EQ(texel(t, 32, 16), (Vec3{1.25f, 1, 0}));
    EXPECT_EQ(texel(t, 35, 16).y, 0.0f);
    // A region at the rig's centre has no direction and contributes nothing.
    s.regions[0].center_position = Vec3{0, 0, 0};
    t = manual_adjustment_texels(s);
    EXPECT_EQ(texel(t, 32, 16).y, 0.0f);
}

class ManualAdjustmentTest : public test::VideoGlTest {};

TEST_F(ManualAdjustmentTest, RebuildsOnChangeAndBendsTheGeometry) {
    auto manual = ManualAdjustment::create();
    Config::ManualAdjustmentSettings s;
    manual->update(s);
    EXPECT_EQ(manual->builds(), 0) << "the defaults are the cached settings";
    s.slices = {slice(0, 20, 0, 3)};
    manual->update(s);
    manual->update(s);
    EXPECT_EQ(manual->builds(), 1);
    std::vector<r32> floats(static_cast<size_t>(kAdjustmentColumns * kAdjustmentRows * 3));
    gl_finish();
    manual->getTexture().download({reinterpret_cast<u8*>(floats.data()), static_cast<i32>(floats.size() * 4)});
    EXPECT_EQ(floats[(32 + 64 * 10) * 3], 3.0f);
    EXPECT_EQ(floats[(32 + 64 * 10) * 3 + 1], 1.0f);

    // A camera 1 m to the side of the rig centre sees a sphere point at a
    // direction that depends on its distance: pulling the front in to 3 m
    // changes the picture there.
    Config::EntitySettings record;
    record.type = Config::EntityType::panorama_video;
    Config::PanoramaVideoSettings& pv = record.typeData.panorama_video.pv;
    pv.type = Config::PanoramaVideoType::panorama_video_config;
    Config::PanoramaVideoStream stream;
    stream.id = 1;
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gstreamer;
    pv.streams = {stream};
    Config::CameraRigSettingsView view = default_camera_view(1);
    view.position = Vec3{1, 0, 0};
    pv.typeData.panorama_video_config.camera_rig.views = {view};
    const test::Picture picture = test::gradient_picture(64, 64);
    test::PictureCapture capture(&engine, pv.streams[0], picture, TextureFilter::Linear);
    test::DroppingRecorder recorder;
    auto cube = VideoCube::create(env(), &pv, nullptr, &recorder, nullptr, false);
    ASSERT_TRUE(cube->isValid());
    auto render = [&] {
        UpdateParameters params;
        cube->update(&params, Mat4::identity(), &record, &pv, {&capture});
        test::OffscreenTarget target(32, 32);
        DrawParameters draw;
        cube->draw(&draw, Mat4::identity(), test::perspective(kPi / 3.0f, 1.0f), &pv, {&capture});
        return target.read();
    };
    const test::Picture plain = render();
    pv.typeData.panorama_video_config.manual_adjustment.slices = {slice(0, 60, 0, 3)};
    const test::Picture bent = render();
    i32 changed = 0;
    for (size_t i = 0; i < plain.rgba.size(); i += 4) {
        changed += std::abs(plain.rgba[i] - bent.rgba[i]) > 8 ? 1 : 0;
    }
    EXPECT_GT(changed, 32 * 32 / 2);
}

} // namespace
} // namespace Kavo
