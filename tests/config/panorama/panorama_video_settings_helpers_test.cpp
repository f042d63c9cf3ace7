// Stream and camera view lookups, the ring layout of a camera rig and the
// refit of a camera view to another crop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "config/panorama_video_settings_helpers.h"
#include "math/rotation.h"

namespace Kavo {
namespace {

using Config::CameraRigSettingsView;
using Config::PanoramaVideoSettings;
using Config::PanoramaVideoStream;
using Kind = Config::PanoramaVideoStreamCaptureVideoType;

// The ids are kept in the given order with duplicates, so a test can address a stream by its
// index. The other stream fields stay at their defaults.
PanoramaVideoSettings settings_with_streams(std::initializer_list<i32> ids) {
    PanoramaVideoSettings settings;
    for (i32 id : ids) {
        PanoramaVideoStream stream;
        stream.id = id;
        settings.streams.push_back(stream);
    }
    return settings;
}

TEST(StreamLookups, FindByIdAndPointerLists) {
    PanoramaVideoSettings settings = settings_with_streams({5, 2, 5});
    // The slice borrows the storage of settings.streams, so no stream may be added while it is in
    // use. Its length 3 must match the number of ids above.
    Slice<PanoramaVideoStream> streams{settings.streams.data(), 3};
    // Id 5 is at index 0 and index 2. Comparing addresses pins two rules: the first match wins,
    // and the result points into the caller's list, not at a copy.
    EXPECT_EQ(find_stream_by_id(streams, 5), &settings.streams[0]);
    EXPECT_EQ(find_stream_by_id(streams, 2), &settings.streams[1]);
    EXPECT_EQ(find_stream_by_id(streams, 9), nullptr);

    PodVec<PanoramaVideoStream*> pointers;
    // The call hands back its own output argument, so it can be used inside a larger expression.
    EXPECT_EQ(collect_stream_ptrs(&pointers, settings.streams), &pointers);
    ASSERT_EQ(pointers.len, 3);
    // Index 2 is the second stream with id 5, so collecting keeps duplicates and order.
    EXPECT_EQ(pointers.data[2], &settings.streams[2]);
    EXPECT_EQ(find_stream_ptr_by_id({pointers.data, pointers.len}, 2), &settings.streams[1]);
    EXPECT_EQ(find_stream_ptr_by_id({pointers.data, pointers.len}, 7), nullptr);

    // Collecting again starts from an empty list.
    collect_stream_ptrs(&pointers, settings.streams);
    EXPECT_EQ(pointers.len, 3);
    EXPECT_EQ(get_panorama_video_streams(settings).size(), 3u);
}

TEST(StreamLookups, EffectiveKindFallsBackToThePlaceholderOnly) {
    PanoramaVideoStream stream;
    stream.typeData.video.capture.impl = Kind::rtsp;
    EXPECT_TRUE(is_stream_type_activated_in_build(stream));
    EXPECT_EQ(effective_capture_kind(stream), Kind::rtsp);
    stream.typeData.video.capture.impl = Kind::v4l2;
    ::testing::internal::CaptureStderr();
    // The check itself prints the message, so the capture has to be running before this call.
    EXPECT_FALSE(is_stream_type_activated_in_build(stream));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("V4L2 input not activated in this build"));
    EXPECT_EQ(effective_capture_kind(stream), Kind::unspecified);
    // The fallback affects the returned kind only. The stored choice stays v4l2.
    EXPECT_EQ(stream.typeData.video.capture.impl, Kind::v4l2);
}

TEST(CameraRig, ResetBuildsARingStartingAtTheGivenView) {
    PanoramaVideoSettings settings = settings_with_streams({10, 11, 12, 13});
    Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    // The stale position and the seven views must be gone after the reset, which replaces the rig
    // and does not add to it.
    rig.global_position = Vec3{1, 2, 3};
    rig.views.resize(7);
    reset_camera_rig_from_streams(&settings, 12);
    ASSERT_EQ(rig.views.size(), 4u);
    EXPECT_EQ(rig.global_position.x, 0.0f);
    EXPECT_TRUE(rig.global_rotation.isIdentity());
    // Four views: step -90 degrees, lens scale 4, half a sector of max_theta.
    const i32 expectedStep[] = {2, 3, 0, 1}; // position in the ring of views 10, 11, 12, 13
    for (size_t i = 0; i < 4; ++i) {
        const CameraRigSettingsView& view = rig.views[i];
        EXPECT_EQ(view.no, 10 + static_cast<i32>(i));
        ASSERT_EQ(view.k.size(), 5u);
        EXPECT_FLOAT_EQ(view.k[0], 4.0f);
        EXPECT_FLOAT_EQ(view.max_theta, 45.0f * kPi / 180.0f);
        // View 12 starts the ring, so index 0 (id 10) is at step (0 - 2 + 4) % 4 = 2, a yaw of
        // -180 degrees. Id 11 is at step 3 and is expected at -270, not wrapped to 90.
        EXPECT_FLOAT_EQ(view.rotation.toEulerDeg().y, -90.0f * static_cast<r32>(expectedStep[i])) << i;
    }
}

TEST(CameraRig, ScaleByViewCountAndEmptyRig) {
    // Indexed by view count minus one. The tested scales level off at 5 for five and six views.
    const r32 expected[] = {1.5f, 2.0f, 3.0f, 4.0f, 5.0f, 5.0f};
    for (i32 n = 1; n <= 6; ++n) {
        Config::CameraRigSettings rig;
        rig.views.resize(static_cast<size_t>(n));
        // The views are default-constructed and share one number, so 99 cannot single out a later
        // one. The ring then begins at the first view with yaw 0.
        arrange_camera_rig_views_in_ring(&rig, 99);
        EXPECT_FLOAT_EQ(rig.views[0].k[0], expected[n - 1]) << n;
        EXPECT_FLOAT_EQ(rig.views[0].rotation.toEulerDeg().y, 0.0f);
    }
    PanoramaVideoSettings empty;
    // Without streams the reset has to drop these two views as well.
    empty.typeData.panorama_video_config.camera_rig.views.resize(2);
    reset_camera_rig_from_streams(&empty, 0);
    EXPECT_TRUE(empty.typeData.panorama_video_config.camera_rig.views.empty());
}

TEST(CameraRig, FindViewAndWorldTransform) {
    PanoramaVideoSettings settings;
    Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    rig.global_position = Vec3{0, 1, 0};
    rig.views.resize(2);
    rig.views[1].no = 7;
    rig.views[1].position = Vec3{0.5f, 0, 0};
    rig.views[1].rotation = Rotation::fromEulerDeg(Vec3{0, 90, 0});
    ASSERT_EQ(find_camera_rig_view(settings, 7), &rig.views[1]);
    EXPECT_EQ(find_camera_rig_view(settings, 8), nullptr);

    Mat4 worldToCamera;
    // The rig position (0, 1, 0) and the view position (0.5, 0, 0) add up to a camera centre of
    // (0.5, 1, 0).
    camera_view_world_transform(&worldToCamera, &settings, &rig.views[1]);
    // The camera centre maps to the origin of the camera frame.
    const Vec3 centre = transform_point(worldToCamera, Vec3{0.5f, 1.0f, 0.0f});
    EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.z, 0.0f, 1e-5f);
    // Yawed by 90 degrees, the camera looks along world -X.
    const Vec3 ahead = transform_point(worldToCamera, Vec3{-0.5f, 1.0f, 0.0f});
    // The point is one unit from the centre, and ahead is -Z in the camera frame, hence -1.
    EXPECT_NEAR(ahead.z, -1.0f, 1e-5f);
}

TEST(CameraViewCrop, SameImageAndCropKeepsTheLens) {
    CameraRigSettingsView in;
    in.k = {1.2f, 0.05f, 0.0f, 0.0f, 0.0f};
    in.offset = Vec2{0.02f, -0.01f};
    in.max_theta = 1.6f;
    in.position = Vec3{1, 0, 0};
    CameraRigSettingsView out;
    const CropMarginsPx crop{10, 20, 30, 40};
    // With equal sizes and margins on both sides the refit has to give back its input. The
    // tolerance leaves room for rounding in the fit.
    adapt_camera_view_to_crop(&out, in, Vec2i{1920, 1080}, crop, Vec2i{1920, 1080}, crop);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(out.k[i], in.k[i], 1e-3f) << i;
    }
    EXPECT_NEAR(out.offset.x, in.offset.x, 1e-3f);
    EXPECT_NEAR(out.offset.y, in.offset.y, 1e-3f);
    EXPECT_EQ(out.position.x, 1.0f);
}

TEST(CameraViewCrop, HalfResolutionKeepsTheLensInHeightUnits) {
    CameraRigSettingsView in;
    in.k = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    in.max_theta = 1.5f;
    CameraRigSettingsView out;
    // Width and height are both halved, so a lens scale measured in image heights stays at 1.0.
    adapt_camera_view_to_crop(&out, in, Vec2i{2000, 1000}, {}, Vec2i{1000, 500}, {});
    EXPECT_NEAR(out.k[0], 1.0f, 1e-3f);
    EXPECT_NEAR(out.offset.x, 0.0f, 1e-3f);
    EXPECT_NEAR(out.offset.y, 0.0f, 1e-3f);

    // Cropping the target's top half doubles the lens scale in height units.
    adapt_camera_view_to_crop(&out, in, Vec2i{2000, 1000}, {}, Vec2i{2000, 1000},
                              CropMarginsPx{500, 0, 0, 0});
    // 500 of 1000 rows remain, so the same lens measured in the new height is 1.0 * 1000 / 500 =
    // 2.0.
    EXPECT_NEAR(out.k[0], 2.0f, 1e-2f);
}

TEST(CameraViewCrop, EmptyTargetGivesThePlainCopy) {
    CameraRigSettingsView in;
    in.k = {3.0f, 0, 0, 0, 0};
    in.offset = Vec2{0.5f, 0.5f};
    CameraRigSettingsView out;
    // A target width of 0 leaves nothing to fit against, so lens and offset come through unchanged
    // and can be compared exactly.
    adapt_camera_view_to_crop(&out, in, Vec2i{100, 100}, {}, Vec2i{0, 100}, {});
    EXPECT_EQ(out.k, in.k);
    EXPECT_EQ(out.offset.x, 0.5f);
}

} // namespace
} // namespace Kavo
