// Camera rig files and the lens model evaluated on the CPU.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config/camera_rig_settings.h"
#include "config/lens_coefficients.h"
#include "config/lens_projection.h"
#include "math/quaternion.h"
#include "math/rotation.h"
#include "test_support.h"

namespace Kavo {
namespace {

using Config::CameraRigSettings;
using Config::CameraRigSettingsView;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The real part comes first, matching the [ 1.0, 0.0, 0.0, 0.0 ] that an identity rotation is
// saved as.
constexpr Quat kIdentity{1, 0, 0, 0};

// Leaves out the view number, which callers check themselves. The coefficients 1, 0, 0, 0, 0
// describe the equidistant lens, where the radius in the image equals the angle from the optical
// axis.
void expect_default_view(const CameraRigSettingsView& view) {
    EXPECT_EQ(view.k, (std::vector<r32>{1, 0, 0, 0, 0}));
    EXPECT_EQ(view.offset, (Vec2{0, 0}));
    EXPECT_EQ(view.position, (Vec3{0, 0, 0}));
    EXPECT_TRUE(view.rotation.equals(Rotation::identity()));
    EXPECT_EQ(view.max_theta, 3.0f);
    EXPECT_EQ(view.color_gain, (Vec3{1, 1, 1}));
    EXPECT_FALSE(view.color_gain_drag_lock);
}

// Both substrings pin the saved form of whole-number floats, which keep their ".0"; libconfig
// would otherwise read them back as integers.
TEST(CameraRigFiles, DefaultViewWrittenWholeReadsBack) {
    CameraRigSettings rig;
    rig.views.resize(1);
    std::string text;
    ASSERT_TRUE(rig.saveToMemory(&text, true));
    EXPECT_THAT(text, HasSubstr("rotation : [ 1.0, 0.0, 0.0, 0.0 ]"));
    EXPECT_THAT(text, HasSubstr("k : [ 1.0, 0.0, 0.0, 0.0, 0.0 ]"));
    Option<CameraRigSettings> loaded = CameraRigSettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->views.size(), 1u);
    EXPECT_EQ(loaded->views[0].no, 0);
    expect_default_view(loaded->views[0]);
}

// Uses "=" and a single line where our own files use ":" and several lines; libconfig takes
// either. Fields left out of a view fall back to the view's defaults, not to zero.
TEST(CameraRigFiles, OneLinePresetWithPartialViewsKeepsDefaults) {
    const char* text =
        "config = { global_position = [0.0, 0.0, 0.0]; views = ( { no = 1; max_theta = 1.84; } ); };";
    Option<CameraRigSettings> loaded = CameraRigSettings::New::loadFromMemory(text);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->views.size(), 1u);
    EXPECT_EQ(loaded->views[0].no, 1);
    EXPECT_EQ(loaded->views[0].max_theta, 1.84f);
    EXPECT_EQ(loaded->views[0].k, (std::vector<r32>{1, 0, 0, 0, 0}));
    EXPECT_TRUE(loaded->global_rotation.equals(Rotation::identity()));
}

// The record keeps three coefficients as three, so loading doesn't alter the user's list. Padding
// with zeros to the fixed five happens in lens_coefficients, when the lens is evaluated.
TEST(CameraRigFiles, ShortCoefficientListIsKeptAsStored) {
    Option<CameraRigSettings> loaded =
        CameraRigSettings::New::loadFromMemory("config : { views = ( { no = 2; k = [1.0, 0.1, 0.2]; } ); };");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->views[0].k, (std::vector<r32>{1.0f, 0.1f, 0.2f}));
    EXPECT_EQ(Config::lens_coefficients(loaded->views[0].k), (std::array<r32, 5>{1.0f, 0.1f, 0.2f, 0, 0}));
}

TEST(CameraRigFiles, FileWithoutConfigGroupIsRefused) {
    Config::Test::TempDir dir;
    const std::string path = dir.file("rig.camera");
    Config::Test::write_text(path, "camera : { };\n");
    CaptureStderr();
    EXPECT_FALSE(CameraRigSettings::New::load(path.c_str()).has_value());
    EXPECT_THAT(GetCapturedStderr(),
                HasSubstr("Failed to find field config of type Kavo::Config::CameraRigSettings"));
}

// The second view is entirely at its defaults. It must still be saved as an element with
// writeDefaults off, or the reloaded list would be shorter and show up in the diff.
TEST(CameraRigFiles, RoundTripAndMergeFlags) {
    CameraRigSettings rig;
    rig.global_position = {1, 2, 3};
    rig.global_rotation = Rotation::fromEulerDeg({0, 90, 0});
    rig.distance_to_floor = 1.5f;
    CameraRigSettingsView view;
    view.no = 4;
    view.k = {1.1f, -0.02f, 0.003f, 0, 0.0001f};
    view.rotation = Rotation::fromQuat(Quat{0.7071068f, 0, 0.7071068f, 0});
    view.color_gain_drag_lock = true;
    rig.views = {view, CameraRigSettingsView{}};
    for (bool writeDefaults : {false, true}) {
        std::string text;
        ASSERT_TRUE(rig.saveToMemory(&text, writeDefaults));
        Option<CameraRigSettings> loaded = CameraRigSettings::New::loadFromMemory(text.c_str());
        ASSERT_TRUE(loaded.has_value());
        std::vector<Config::Change> changes;
        loaded->diff(rig, &changes);
        EXPECT_TRUE(changes.empty());
    }
    CameraRigSettings moved = rig;
    moved.views[0].offset.x = 0.01f;
    std::vector<Config::Change> changes;
    moved.diff(rig, &changes);
    ASSERT_EQ(changes.size(), 1u);
    // Editing one component is reported once, under the vector field that holds it, not under x.
    EXPECT_STREQ(changes[0].field->name, "offset");
    EXPECT_TRUE(changes[0].field->mergeEdits);
}

// --- Lens projection ---------------------------------------------------------------

struct Projected {
    CameraViewProjection projection;
    // Goes in as the world-space point and comes out in camera space, because the projection
    // overwrites it through the pointer.
    Vec3 cameraSpace;
};

// Places view and rig at the origin without rotation, so the camera looks along -Z and world space
// equals camera space. Of the four side crops only the left one can be set.
Projected project(Vec3 point, i32 width = 1920, i32 height = 1080, r32 maxTheta = 3.0f,
                  std::array<r32, 5> k = {1, 0, 0, 0, 0}, r32 cropLeft = 0.0f, r32 cropCircular = 0.0f) {
    Projected out;
    // Has to precede the call, which reads the point to project from this same member.
    out.cameraSpace = point;
    out.projection = camera_view_project_point(Vec3{0, 0, 0}, kIdentity, k, Vec2{0, 0}, maxTheta, cropLeft,
                                               0.0f, 0.0f, 0.0f, cropCircular, width, height,
                                               &out.cameraSpace, Vec3{0, 0, 0}, kIdentity);
    return out;
}

// The point lies 1 radian right of the axis, so its radius is 1 half-height, or 540 pixels: 960 +
// 540 = 1500.
TEST(LensProjection, EquidistantLensMapsAngleToRadius) {
    const Projected p = project(Vec3{std::sin(1.0f), 0.0f, -std::cos(1.0f)});
    EXPECT_TRUE(p.projection.visible);
    EXPECT_NEAR(p.projection.pixel.x, 1500.0f, 1e-3f);
    EXPECT_NEAR(p.projection.pixel.y, 540.0f, 1e-3f);
    // Both axes are divided by the image height: 1500 / 1080 = 1.3889. So x can exceed 1 on a wide
    // image and still be visible.
    EXPECT_NEAR(p.projection.normalised.x, 1.3888889f, 1e-5f);
    EXPECT_NEAR(p.projection.normalised.y, 0.5f, 1e-6f);
    EXPECT_NEAR(p.cameraSpace.x, std::sin(1.0f), 1e-6f);
}

TEST(LensProjection, PointsBehindTheImagePlaneAreLimitedOnlyByMaxTheta) {
    // theta = 2 (behind the camera plane), landing at radius 2 straight up on
    // an image 4 half-heights wide: outside [0, 1] vertically.
    Projected p = project(Vec3{0.0f, std::sin(2.0f), -std::cos(2.0f)}, 1080, 1080);
    // Radius 2 is 1080 pixels from the centre while the edge is 540 away, so the point is hidden
    // by the image border; max_theta is 3 here and doesn't reject it.
    EXPECT_FALSE(p.projection.visible);
    // A lens that compresses it into the image shows it while 2 <= max_theta.
    p = project(Vec3{0.0f, std::sin(2.0f), -std::cos(2.0f)}, 1080, 1080, 3.0f, {0.4f, 0, 0, 0, 0});
    // With a first coefficient of 0.4 the radius is 0.4 * 2 = 0.8 half-heights, 432 pixels, which
    // is inside the border at 540.
    EXPECT_TRUE(p.projection.visible);
    p = project(Vec3{0.0f, std::sin(2.0f), -std::cos(2.0f)}, 1080, 1080, 1.9f, {0.4f, 0, 0, 0, 0});
    EXPECT_FALSE(p.projection.visible);
}

// On the axis there is no sideways direction to scale, and the camera centre has no direction at
// all. Dividing by a zero length there would give NaN, so both cases must yield the lens centre.
TEST(LensProjection, OpticalAxisAndCameraCentreLandOnTheLensCentre) {
    for (Vec3 point : {Vec3{0, 0, -5}, Vec3{0, 0, 0}}) {
        const Projected p = project(point);
        EXPECT_FALSE(std::isnan(p.projection.pixel.x));
        EXPECT_NEAR(p.projection.pixel.x, 960.0f, 1e-3f);
        EXPECT_NEAR(p.projection.pixel.y, 540.0f, 1e-3f);
        EXPECT_TRUE(p.projection.visible);
    }
}

TEST(LensProjection, LeftCropCutsItsShareOfTheImage) {
    // u = 0.05 and 0.15 for points left of the centre on a 16:9 image.
    const r32 a = 1920.0f / 1080.0f;
    // Inverts the lens for a horizontal position u, given as a share of the width. For u = 0.35,
    // theta is -0.15 * 2 * 1.7778 = -0.5333, which lands at 960 - 0.5333 * 540 = 672 pixels, or
    // 0.35 * 1920.
    auto point_at_u = [&](r32 u) {
        const r32 theta = (u - 0.5f) * 2.0f * a; // px for the equidistant lens
        return Vec3{std::sin(theta), 0.0f, -std::cos(theta)};
    };
    // A left crop of 0.4 ends at pixel 768, so 672 is cut and the next point, at 864, stays.
    EXPECT_FALSE(project(point_at_u(0.35f), 1920, 1080, 3.0f, {1, 0, 0, 0, 0}, 0.4f).projection.visible);
    EXPECT_TRUE(project(point_at_u(0.45f), 1920, 1080, 3.0f, {1, 0, 0, 0, 0}, 0.4f).projection.visible);
    // A circular margin demands distance from the crop's corners.
    EXPECT_TRUE(project(point_at_u(0.45f), 1920, 1080, 3.0f, {1, 0, 0, 0, 0}, 0.0f, 0.5f).projection.visible);
    // This point is at pixel 96 with an angle of 1.6, inside both the image and max_theta, and no
    // side crop is set. The circular margin alone hides it.
    EXPECT_FALSE(
        project(point_at_u(0.05f), 1920, 1080, 3.0f, {1, 0, 0, 0, 0}, 0.0f, 0.5f).projection.visible);
}

TEST(LensProjection, RigAndViewPoseMoveTheCamera) {
    // The view sits 1 m to the right on a rig turned 90 degrees about +Y, so
    // the camera looks along -X from (0, 0, -1).
    const Quat rig = quat_from_axis_angle(1.5707964f, Vec3{0, 1, 0});
    Vec3 point{-5.0f, 0.0f, -1.0f};
    const CameraViewProjection p =
        camera_view_project_point(Vec3{1, 0, 0}, kIdentity, {1, 0, 0, 0, 0}, Vec2{0, 0}, 3.0f, 0, 0, 0, 0, 0,
                                  1000, 1000, &point, Vec3{0, 0, 0}, rig);
    // Seen from the camera at (0, 0, -1) the point is offset by (-5, 0, 0), straight ahead, so it
    // lands in the middle of the 1000-pixel image with a camera-space depth of -5.
    EXPECT_TRUE(p.visible);
    EXPECT_NEAR(p.pixel.x, 500.0f, 1e-2f);
    EXPECT_NEAR(p.pixel.y, 500.0f, 1e-2f);
    EXPECT_NEAR(point.z, -5.0f, 1e-4f);
}

// Checks projection and its inverse against each other with a bent lens, a shifted centre and both
// poses turned, so a sign or order mismatch between the two functions shows.
TEST(LensProjection, RayThroughAProjectedPointLeadsBackToIt) {
    CameraRigSettingsView view;
    view.k = {1.05f, -0.03f, 0.002f, 0, 0};
    view.offset = {0.02f, -0.01f};
    view.rotation = Rotation::fromEulerDeg({10, 20, 5});
    const Quat rig = quat_from_axis_angle(0.3f, Vec3{1, 0, 0});
    const Vec3 rigPosition{0.5f, 1.0f, 0.0f};
    const Vec3 target{1.0f, 1.5f, -4.0f};
    // A copy, since the projection overwrites its argument and target is needed again for the
    // expected direction.
    Vec3 point = target;
    const CameraViewProjection p = camera_view_project_point(
        view.position, view.rotation.toQuat(RotationOrder::z_y_x), Config::lens_coefficients(view.k),
        view.offset, view.max_theta, 0, 0, 0, 0, 0, 1920, 1080, &point, rigPosition, rig);
    ASSERT_TRUE(p.visible);
    // The ray function counts y from the opposite edge, hence the flip; x is passed on unchanged,
    // in units of the image height.
    const CameraViewRay ray = camera_view_pixel_to_ray(view, 1920, 1080, rigPosition, rig,
                                                       Vec2{p.normalised.x, 1.0f - p.normalised.y});
    const Vec3 expected = normalize(target - ray.origin);
    // For unit vectors a dot product within 1e-5 of 1 means the directions differ by less than
    // about 0.0045 radians.
    EXPECT_NEAR(dot(ray.direction, expected), 1.0f, 1e-5f);
}

// The result holds horizontal, vertical and diagonal angles in radians. Edges at radius 1 give 1
// radian per side, so 2 in total, and corners at radius sqrt(2) give 2 * sqrt(2). The rig position
// must have no influence.
TEST(LensProjection, FieldOfViewOfTheEquidistantLens) {
    CameraRigSettingsView view;
    const Vec3 square = camera_view_field_of_view(view, 1000, 1000, Vec3{3, 2, 1}, kIdentity);
    EXPECT_NEAR(square.x, 2.0f, 1e-4f);
    EXPECT_NEAR(square.y, 2.0f, 1e-4f);
    EXPECT_NEAR(square.z, 2.0f * std::sqrt(2.0f), 1e-3f);

    // Edge rays at theta = 2 on each side are more than half a turn apart.
    view.k = {0.5f, 0, 0, 0, 0};
    const Vec3 wide = camera_view_field_of_view(view, 1000, 1000, Vec3{0, 0, 0}, kIdentity);
    // The angle between two rays taken with acos stays below pi: for 4 radians it gives about
    // 2.283, the short way round. The field of view must be the long way, 6.283 - 2.283 = 4.
    EXPECT_NEAR(wide.x, 6.28318f - std::acos(std::cos(4.0f)), 1e-3f);
    EXPECT_NEAR(wide.x, 4.0f, 1e-3f);
}

// Lists shorter than five must behave as if padded with zeros, so {1.0} gives the same 2 radians
// as the full default list.
TEST(LensProjection, ShortCoefficientListsAreReadWithoutOverrun) {
    CameraRigSettingsView view;
    view.k = {1.0f};
    const Vec3 fov = camera_view_field_of_view(view, 1000, 1000, Vec3{0, 0, 0}, kIdentity);
    EXPECT_NEAR(fov.x, 2.0f, 1e-4f);
    view.k.clear();
    const CameraViewRay ray =
        camera_view_pixel_to_ray(view, 1000, 1000, Vec3{0, 0, 0}, kIdentity, Vec2{0.2f, 0.5f});
    // An empty list leaves no usable lens curve to invert, so no particular angle is expected,
    // just one that isn't NaN.
    EXPECT_FALSE(std::isnan(ray.theta));
}

} // namespace
} // namespace Kavo
