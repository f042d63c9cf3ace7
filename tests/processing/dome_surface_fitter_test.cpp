// The dome surface fit on a monitor-sized domain: a smooth map of unit
// directions recovered at pixels the fit never saw, the running flag, empty
// and constant inputs, and evaluation beyond the float range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "processing/dome_surface_fitter.h"

namespace Kavo {
namespace {

// Checks the dome surface fit against an exact formula. dome_ray gives the true direction at a
// pixel, scattered_samples turns it into fit input, and the tests evaluate the fitted surface and
// compare. The flag passed to fit_dome_surface must be true for a fit to happen. The last test
// skips the fit and writes coefficients by hand.
constexpr r32 kWidth = 1920.0f;
constexpr r32 kHeight = 1080.0f;

// The ray through pixel (a, b) of a monitor on a dome: 140 degrees across, 70 up.
Vec3 dome_ray(r64 a, r64 b) {
    // Worked values: the centre pixel (960, 540) has azimuth 0 and elevation 0.3, so the middle of
    // the monitor looks slightly up along -z. The top row reaches 0.91 rad and the bottom edge
    // -0.31.
    const r64 azimuth = (a / kWidth - 0.5) * 2.44;
    const r64 elevation = (0.5 - b / kHeight) * 1.22 + 0.3;
    return Vec3{static_cast<r32>(std::cos(elevation) * std::sin(azimuth)),
                static_cast<r32>(std::sin(elevation)),
                static_cast<r32>(-std::cos(elevation) * std::cos(azimuth))};
}

std::vector<DomeSurfaceSample> scattered_samples(int count) {
    // The fixed seed makes a shorter call return the first points of a longer one.
    std::mt19937 random(7);
    std::uniform_real_distribution<r32> col(0.0f, kWidth), row(0.0f, kHeight);
    std::vector<DomeSurfaceSample> samples;
    for (int i = 0; i < count; ++i) {
        const r32 a = col(random), b = row(random);
        const Vec3 v = dome_ray(a, b);
        samples.push_back({a, b, v.x, v.y, v.z});
    }
    return samples;
}

TEST(DomeSurfaceFitter, RecoversASmoothMapOfDirectionsAtHeldOutPixels) {
    const std::atomic<bool> running{true};
    const DomeSurface surface = fit_dome_surface(scattered_samples(900), &running);
    r64 worst = 0.0;
    // A grid of 20 by 18 pixels. The samples lie at random fractional positions, so these
    // whole-number pixels test the surface between them.
    for (r32 a = 13.0f; a < kWidth; a += 97.0f) {
        for (r32 b = 7.0f; b < kHeight; b += 61.0f) {
            const Vec3 want = dome_ray(a, b);
            const Vec3 got = evaluate_dome_surface(surface, a, b);
            worst = std::max({worst, static_cast<r64>(std::fabs(got.x - want.x)),
                              static_cast<r64>(std::fabs(got.y - want.y)),
                              static_cast<r64>(std::fabs(got.z - want.z))});
        }
    }
    EXPECT_LT(worst, 1e-3);

    // A whole row at once gives the values of the single evaluation.
    std::vector<Vec3> row(static_cast<size_t>(kWidth));
    for (r32 b : {0.0f, 333.0f, kHeight - 1.0f}) {
        evaluate_dome_surface_row(surface, b, static_cast<i32>(kWidth), row.data());
        for (size_t a = 0; a < row.size(); a += 37) {
            const Vec3 one = evaluate_dome_surface(surface, static_cast<r32>(a), b);
            EXPECT_NEAR(row[a].x, one.x, 1e-6f) << a << ", " << b;
            EXPECT_NEAR(row[a].y, one.y, 1e-6f) << a << ", " << b;
            EXPECT_NEAR(row[a].z, one.z, 1e-6f) << a << ", " << b;
        }
    }
}

TEST(DomeSurfaceFitter, StoppedEmptyAndConstantInputs) {
    const std::atomic<bool> stopped{false};
    const DomeSurface none = fit_dome_surface(scattered_samples(50), &stopped);
    const Vec3 zero = evaluate_dome_surface(none, 400.0f, 300.0f);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);

    const std::atomic<bool> running{true};
    const DomeSurface empty = fit_dome_surface({}, &running);
    EXPECT_EQ(evaluate_dome_surface(empty, 10.0f, 10.0f).y, 0.0f);

    std::vector<DomeSurfaceSample> flat = scattered_samples(200);
    for (DomeSurfaceSample& s : flat) {
        // Only z is flattened; x and y keep their smooth map, so a constant component is fitted
        // beside varying ones.
        s.z = 2.5f;
    }
    const DomeSurface constant = fit_dome_surface(flat, &running);
    // These 20 points are the first 20 of the 200 fitted, so the constant is checked at sample
    // positions.
    for (const DomeSurfaceSample& s : scattered_samples(20)) {
        EXPECT_NEAR(evaluate_dome_surface(constant, s.a, s.b).z, 2.5f, 1e-5f);
    }
}

TEST(DomeSurfaceFitter, EvaluationBeyondTheFloatRangeSaturates) {
    DomeSurface surface;
    // At a = b = 1e4 the bare term is 1e64, and times 1e30 it is 1e94: far above the float maximum
    // of about 3.4e38, yet well inside the double range.
    surface.components[0].c[kDomeSurfaceCoefficients - 1] = 1e30; // (a b)^8 term
    surface.components[1].c[kDomeSurfaceCoefficients - 1] = -1e30;
    surface.components[2].c[0] = std::numeric_limits<r64>::quiet_NaN();
    const Vec3 v = evaluate_dome_surface(surface, 1e4f, 1e4f);
    EXPECT_EQ(v.x, std::numeric_limits<r32>::max());
    EXPECT_EQ(v.y, -std::numeric_limits<r32>::max());
    // NaN has to come through as NaN; clamping must not turn it into one of the limits.
    EXPECT_TRUE(std::isnan(v.z));
    Vec3 row[2];
    evaluate_dome_surface_row(surface, 1e4f, 2, row);
    // Column 0 would not do here, because a = 0 makes the (a b)^8 term vanish. At column 1 it is
    // 1e32, and times 1e30 still overflows a float.
    EXPECT_EQ(row[1].x, std::numeric_limits<r32>::max()) << "a row saturates the same way";
    EXPECT_EQ(row[1].y, -std::numeric_limits<r32>::max());
    EXPECT_TRUE(std::isnan(row[1].z));
}

} // namespace
} // namespace Kavo
