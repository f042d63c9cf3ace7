// Double-sphere descriptions become views of the engine's lens: the fitted
// view images rays where the double-sphere camera does (checked through the
// landed lens projection at rays the fit never saw), and every way a
// description can be unusable ends in one error line and no view.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config/lens_coefficients.h"
#include "config/lens_projection.h"
#include "processing/double_sphere_converter.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

struct LensCase {
    DoubleSphereIntrinsics ds;
    i32 width;
    i32 height;
};

std::string describe(const LensCase& c) {
    char text[512];
    std::snprintf(text, sizeof text,
                  R"({"intrinsics": {"double_sphere": {"f": %.17g, "cx": %.17g, "cy": %.17g, "xi": %.17g,)"
                  R"( "alpha": %.17g, "width": %d, "height": %d}}, "other": [1, 2]})",
                  c.ds.f, c.ds.cx, c.ds.cy, c.ds.xi, c.ds.alpha, c.width, c.height);
    return text;
}

// Largest pixel distance between the double-sphere camera and the view over
// rays (offset from the sampled ones) walked outwards along each azimuth
// while the camera images them inside its picture (the double-sphere formula
// also images some rays behind a narrow camera, which it never sees).
r64 worst_pixel_error(const LensCase& c, const Config::CameraRigSettingsView& view, i32* compared) {
    r64 worst = 0.0;
    *compared = 0;
    for (r64 phi = 0.013; phi < 2.0 * M_PI; phi += 0.29) {
        for (r64 theta = 0.037; theta < 3.1; theta += 0.031) {
            const std::array<r64, 3> d{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                       std::cos(theta)};
            const auto pixel = projectDoubleSphere(d, c.ds);
            if (!pixel || (*pixel)[0] < 0 || (*pixel)[1] < 0 || (*pixel)[0] >= c.width ||
                (*pixel)[1] >= c.height) {
                break;
            }
            Vec3 point{static_cast<r32>(d[0]), static_cast<r32>(-d[1]), static_cast<r32>(-d[2])};
            const CameraViewProjection p = camera_view_project_point(
                Vec3{}, Quat{}, Config::lens_coefficients(view.k), view.offset, view.max_theta, 0, 0, 0, 0, 0,
                c.width, c.height, &point, Vec3{}, Quat{});
            worst = std::max(worst, std::hypot(p.pixel.x - (*pixel)[0], p.pixel.y - (*pixel)[1]));
            ++*compared;
        }
    }
    return worst;
}

TEST(DoubleSphereConverter, ViewsImageRaysWithinHalfAPixelOfTheCamera) {
    const LensCase cameras[] = {
        // A wide fisheye of published double-sphere values (752 x 480), centre off the middle.
        {{349.7, 367.2, 248.4, -0.25, 0.56}, 752, 480},
        {{380.0, 640.0, 512.0, -0.28, 0.59}, 1280, 1024},
        // xi = alpha = 0: a pinhole camera.
        {{500.0, 320.0, 240.0, 0.0, 0.0}, 640, 480},
    };
    for (const LensCase& c : cameras) {
        r64 rms = -1.0;
        const Option<Config::CameraRigSettingsView> view =
            convert_double_sphere_to_kavo(describe(c).c_str(), &rms);
        ASSERT_TRUE(view.has_value()) << describe(c);
        ASSERT_EQ(view->k.size(), 5u);
        EXPECT_GE(rms, 0.0);
        EXPECT_LT(rms, 0.5);
        i32 compared = 0;
        EXPECT_LT(worst_pixel_error(c, *view, &compared), 0.5) << describe(c);
        EXPECT_GT(compared, 100);
        const Config::CameraRigSettingsView defaults;
        EXPECT_EQ(view->no, defaults.no);
        EXPECT_EQ(view->position.x, 0.0f);
        EXPECT_TRUE(view->rotation.equals(defaults.rotation));
        EXPECT_EQ(view->color_gain.x, 1.0f);
        EXPECT_FALSE(view->color_gain_drag_lock);
        EXPECT_GT(view->max_theta, 0.5f);
        EXPECT_LE(view->max_theta, 3.1415927f);
    }
}

TEST(DoubleSphereConverter, LensCentreFollowsThePrincipalPoint) {
    // 40 px right of and 24 px above the image centre: offset in half image heights, y up.
    const LensCase c{{349.7, 416.0, 216.0, -0.25, 0.56}, 752, 480};
    const Option<Config::CameraRigSettingsView> view =
        convert_double_sphere_to_kavo(describe(c).c_str(), nullptr);
    ASSERT_TRUE(view.has_value());
    EXPECT_NEAR(view->offset.x, 40.0 / 240.0, 2e-3);
    EXPECT_NEAR(view->offset.y, 24.0 / 240.0, 2e-3);
}

TEST(DoubleSphereConverter, UnusableDescriptionsFailWithOneErrorLine) {
    const std::string good = R"("f": 350, "cx": 376, "cy": 240, "xi": -0.25, "alpha": 0.56)";
    const auto doc = [](const std::string& members) {
        return R"({"intrinsics": {"double_sphere": {)" + members + "}}}";
    };
    struct Case {
        std::string json;
        const char* message;
    };
    const Case cases[] = {
        {"", "Double sphere conversion invalid JSON input - null or empty string"},
        {"{not json", "Double sphere conversion failed to parse JSON input"},
        {R"({"intrinsics": {}})",
         "Double sphere conversion invalid camera JSON format - missing double_sphere intrinsics"},
        {R"({"other": 1})",
         "Double sphere conversion invalid camera JSON format - missing double_sphere intrinsics"},
        {R"([1, 2])", "missing double_sphere intrinsics"},
        {R"({"intrinsics": [1]})", "missing double_sphere intrinsics"},
        // Deep nesting parses without deep recursion.
        {std::string(200000, '[') + std::string(200000, ']'), "missing double_sphere intrinsics"},
        {R"({"intrinsics": {"double_sphere": 3}})", "missing double_sphere intrinsics"},
        {doc(good + R"(, "width": 0, "height": 480)"),
         "Double sphere conversion invalid image dimensions: width=0, height=480"},
        {doc(good + R"(, "width": 752, "height": -5)"),
         "Double sphere conversion invalid image dimensions: width=752, height=-5"},
        // Every first ray lands left of the image.
        {doc(R"("f": 350, "cx": -100000, "cy": 240, "xi": -0.25, "alpha": 0.56, "width": 752, "height": 480)"),
         "Double sphere conversion failure - probably unexpected input data"},
        // Members of the wrong type or range.
        {doc(R"("f": "350", "cx": 376, "cy": 240, "xi": -0.25, "alpha": 0.56, "width": 752, "height": 480)"),
         "\"f\" must be a number"},
        {doc(R"("f": 350, "cx": 376, "cy": 240, "xi": -0.25, "width": 752, "height": 480)"),
         "\"alpha\" must be a number"},
        {doc(R"("f": 350, "cx": 376, "cy": null, "xi": -0.25, "alpha": 0.56, "width": 752, "height": 480)"),
         "\"cy\" must be a number"},
        // A number beyond the double range is no JSON number.
        {doc(R"("f": 1e400, "cx": 376, "cy": 240, "xi": -0.25, "alpha": 0.56, "width": 752, "height": 480)"),
         "Double sphere conversion failed to parse JSON input"},
        {doc(good + R"(, "width": 752.5, "height": 480)"), "\"width\" must be a 32-bit integer"},
        {doc(good + R"(, "width": 752, "height": 4294967296)"), "\"height\" must be a 32-bit integer"},
        {doc(good + R"(, "width": 752, "height": -4294967296)"), "\"height\" must be a 32-bit integer"},
        {doc(good + R"(, "width": true, "height": 480)"), "\"width\" must be a 32-bit integer"},
        {doc(good + R"(, "height": 480)"), "\"width\" must be a 32-bit integer"},
    };
    for (const Case& c : cases) {
        test::LogLines log;
        r64 error = -7.0;
        EXPECT_FALSE(convert_double_sphere_to_kavo(c.json.c_str(), &error).has_value()) << c.json;
        EXPECT_EQ(error, -7.0) << "the error measure is written only on success";
        EXPECT_TRUE(log.has(c.message)) << c.json << "\n" << log.all();
    }
    test::LogLines log;
    EXPECT_FALSE(convert_double_sphere_to_kavo(nullptr, nullptr).has_value());
    EXPECT_TRUE(log.has("Double sphere conversion invalid JSON input - null or empty string"));
}

TEST(DoubleSphereConverter, ProjectionRefusesDegenerateRays) {
    struct Case {
        std::array<r64, 3> direction;
        DoubleSphereIntrinsics camera;
        const char* message;
    };
    const Case cases[] = {
        {{0.0, 0.0, 0.0}, {300, 320, 240, 0.0, 0.5}, "Invalid direction vector in projectDoubleSphere"},
        // xi = 1 and a ray straight back: z + xi |d| = 0 and x = y = 0.
        {{0.0, 0.0, -1.0}, {300, 320, 240, 1.0, 0.5}, "Invalid z_xi calculation in projectDoubleSphere"},
        // alpha = 0 (pinhole) and a ray at right angles to the axis.
        {{1.0, 0.0, 0.0}, {300, 320, 240, 0.0, 0.0}, "Invalid denominator in projectDoubleSphere"},
    };
    for (const Case& c : cases) {
        test::LogLines log;
        EXPECT_FALSE(projectDoubleSphere(c.direction, c.camera).has_value());
        EXPECT_TRUE(log.has(c.message)) << log.all();
    }
    const auto centre =
        projectDoubleSphere({0.0, 0.0, 1.0}, DoubleSphereIntrinsics{300, 320, 240, -0.2, 0.6});
    ASSERT_TRUE(centre.has_value());
    EXPECT_DOUBLE_EQ((*centre)[0], 320.0);
    EXPECT_DOUBLE_EQ((*centre)[1], 240.0);
}

} // namespace
} // namespace Kavo
