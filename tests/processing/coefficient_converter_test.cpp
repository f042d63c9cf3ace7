// Lens coefficients of a pinhole camera: the fitted polynomial against the
// rectilinear mapping, checked through the landed lens projection; the
// aspect ratio scaling and the refused fields of view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/lens_projection.h"
#include "processing/coefficient_converter.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

r64 radius(const std::array<r32, 5>& k, r64 theta) {
    r64 r = 0.0, p = theta;
    for (r32 c : k) {
        r += c * p;
        p *= theta;
    }
    return r;
}

TEST(CoefficientConverter, NinetyDegreesBendsLikeTangentAndReachesTheImageEdge) {
    const Option<std::array<r32, 5>> k = convert_fov_to_coefficients(90.0f, 1.0f);
    ASSERT_TRUE(k.has_value());
    EXPECT_NEAR(radius(*k, M_PI / 4.0), 1.0, 1e-3) << "half the field of view lands on the image edge";
    for (r64 theta : {0.05, 0.2, 0.4, 0.6, 0.75}) {
        EXPECT_NEAR(radius(*k, theta), std::tan(theta), 2e-3) << "theta " << theta;
    }

    // Through the lens projection: a point 45 degrees right of the axis of a
    // 1920 x 1080 view whose k came from (90, 16/9) lands on the right edge,
    // and one 20 degrees up at height tan(20) / tan(45) * width / 2 above the centre.
    const r32 aspect = 1920.0f / 1080.0f;
    const Option<std::array<r32, 5>> wide = convert_fov_to_coefficients(90.0f, aspect);
    ASSERT_TRUE(wide.has_value());
    Vec3 right{1.0f, 0.0f, -1.0f};
    const CameraViewProjection atEdge = camera_view_project_point(
        Vec3{}, Quat{}, *wide, Vec2{}, 3.0f, 0, 0, 0, 0, 0, 1920, 1080, &right, Vec3{}, Quat{});
    EXPECT_NEAR(atEdge.pixel.x, 1920.0f, 1.0f);
    EXPECT_NEAR(atEdge.pixel.y, 540.0f, 0.5f);
    Vec3 up{0.0f, std::tan(20.0f * 3.14159265f / 180.0f), -1.0f};
    const CameraViewProjection above = camera_view_project_point(Vec3{}, Quat{}, *wide, Vec2{}, 3.0f, 0, 0, 0,
                                                                 0, 0, 1920, 1080, &up, Vec3{}, Quat{});
    EXPECT_NEAR(above.pixel.y, 540.0f - std::tan(20.0 * M_PI / 180.0) * 960.0, 1.0);
}

TEST(CoefficientConverter, CoefficientsScaleWithTheAspectRatio) {
    for (r32 fov : {40.0f, 90.0f, 150.0f}) {
        const Option<std::array<r32, 5>> one = convert_fov_to_coefficients(fov, 1.0f);
        const Option<std::array<r32, 5>> two = convert_fov_to_coefficients(fov, 2.0f);
        ASSERT_TRUE(one.has_value() && two.has_value());
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_NEAR((*two)[i], 2.0f * (*one)[i], 1e-3f * std::max(1.0f, std::fabs((*one)[i])))
                << "fov " << fov << " k" << i;
        }
    }
}

TEST(CoefficientConverter, NoSampleKeepsTheStartValuesAndImpossibleInputsAreRefused) {
    for (r32 fov : {0.0f, -30.0f}) {
        const Option<std::array<r32, 5>> k = convert_fov_to_coefficients(fov, 1.5f);
        ASSERT_TRUE(k.has_value()) << fov;
        EXPECT_EQ(*k, (std::array<r32, 5>{1.0f, 0.0f, 0.0f, 0.0f, 0.0f})) << fov;
    }
    struct Case {
        r32 fov;
        r32 aspect;
        const char* message;
    };
    const Case refused[] = {
        {180.0f, 1.0f, "has no rectilinear image"},
        {270.0f, 1.0f, "has no rectilinear image"},
        {std::numeric_limits<r32>::quiet_NaN(), 1.0f, "has no rectilinear image"},
        {std::numeric_limits<r32>::infinity(), 1.0f, "has no rectilinear image"},
        {90.0f, 0.0f, "invalid aspect ratio"},
        {90.0f, -1.0f, "invalid aspect ratio"},
        {90.0f, std::numeric_limits<r32>::infinity(), "invalid aspect ratio"},
    };
    for (const Case& c : refused) {
        test::LogLines log;
        EXPECT_FALSE(convert_fov_to_coefficients(c.fov, c.aspect).has_value()) << c.fov << " " << c.aspect;
        EXPECT_TRUE(log.has(c.message)) << log.all();
    }
}

} // namespace
} // namespace Kavo
