/*
 * Exercises rotations held either as Euler angles or as a quaternion, then the small numeric
 * helpers: checked rounding, bit patterns, decibels, sequence numbers that wrap, and fitting a
 * size to an aspect ratio. A Rotation remembers which kind it holds, and its comparisons and
 * conversions depend on that kind. The z_y_x order ties the two forms together, since
 * quat_to_euler undoes exactly that composition. Input outside the accepted kinds, orders or
 * number ranges ends the process, which the death tests match by message.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "math/modulo.h"
#include "math/r32.h"
#include "math/r64.h"
#include "math/rotation.h"

namespace {

using Kavo::Quat;
using Kavo::Rotation;
using Kavo::RotationOrder;
using Kavo::Vec3;

// Compares component by component, so q and −q count as different although they describe the same
// rotation.
void expect_quat_near(Quat a, Quat b, r32 tolerance = 1e-6f) {
    EXPECT_NEAR(a.w, b.w, tolerance);
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// With a single non-zero angle the order cannot matter. The quaternion holds the half angle: cos
// 45° = sin 45° = √0.5.
TEST(Rotation, NinetyDegreesAboutXInEitherOrder) {
    const Rotation r = Rotation::fromEulerDeg({90, 0, 0});
    const r32 h = std::sqrt(0.5f);
    expect_quat_near(r.toQuat(RotationOrder::x_y_z), Quat{h, h, 0, 0});
    expect_quat_near(r.toQuat(RotationOrder::z_y_x), Quat{h, h, 0, 0});
}

TEST(Rotation, OrdersComposeDifferently) {
    const Rotation r = Rotation::fromEulerDeg({90, 90, 0});
    const Quat a = r.toQuat(RotationOrder::x_y_z);
    const Quat b = r.toQuat(RotationOrder::z_y_x);
    // Two quarter turns give components of size 0.5 in either order, and only the sign of z
    // depends on the order, so the sum is about 1. w is left out because it agrees.
    EXPECT_GT(std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z), 0.1f);
}

// The middle angle stays inside ±π/2 and the outer ones inside ±π, because beyond that another
// triple describes the same rotation and the angles would not come back. Values of ±1.5 lie close
// to the pole at 1.5708, where rounding errors grow, hence the wide tolerance.
TEST(Rotation, QuatToEulerInvertsTheZyxComposition) {
    for (r32 a : {-2.5f, -0.3f, 0.0f, 1.0f, 3.0f}) {
        for (r32 b : {-1.5f, -0.7f, 0.0f, 0.4f, 1.5f}) {
            for (r32 c : {-3.0f, -1.0f, 0.2f, 2.0f}) {
                const Quat q = Rotation::fromEulerRad({a, b, c}).toQuat(RotationOrder::z_y_x);
                const Vec3 e = Kavo::quat_to_euler(q);
                EXPECT_NEAR(e.x, a, 1e-3f) << a << " " << b << " " << c;
                EXPECT_NEAR(e.y, b, 1e-3f);
                EXPECT_NEAR(e.z, c, 1e-3f);
            }
        }
    }
    // test exactly 0.5 · unit: the gimbal-lock branch
    const r32 h = std::sqrt(0.5f);
    // A quarter turn about y lines up the other two axes, so only their combined angle is defined.
    // x is set to exactly 0 and z takes all of it, here 0.
    const Vec3 e = Kavo::quat_to_euler(Quat{h, 0, h, 0});
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_NEAR(e.y, Kavo::kPi / 2, 1e-6f);
    EXPECT_NEAR(e.z, 2 * std::atan2(0.0f, h), 1e-6f);
}

TEST(Rotation, EqualityToleranceAndKinds) {
    const Rotation a = Rotation::fromEulerRad({0.1f, 0.2f, 0.3f});
    // The tolerance lies between these two cases: a difference of 1e-4 still counts as equal and
    // 2e-4 does not.
    EXPECT_TRUE(a.equals(Rotation::fromEulerRad({0.1f + 1e-4f, 0.2f, 0.3f})));
    EXPECT_FALSE(a.equals(Rotation::fromEulerRad({0.1f + 2e-4f, 0.2f, 0.3f})));
    EXPECT_TRUE(a.notEqual(Rotation::fromEulerRad({0.1f + 2e-4f, 0.2f, 0.3f})));
    // Different kinds can be compared; the quaternion matches the angles it was made from in z_y_x
    // order.
    EXPECT_TRUE(a.equals(Rotation::fromQuat(a.toQuat(RotationOrder::z_y_x))));
    // Two default rotations are unequal even to each other, while comparing a default one with
    // Euler angles aborts, as the death test below shows.
    EXPECT_FALSE(Rotation{}.equals(Rotation{}));
    const Quat q = a.toQuat(RotationOrder::z_y_x);
    // Negating all four components leaves the rotation unchanged, but equality looks at the stored
    // numbers.
    EXPECT_FALSE(Rotation::fromQuat(q).equals(Rotation::fromQuat(Quat{-q.w, -q.x, -q.y, -q.z})));
    EXPECT_TRUE(Rotation::identity().isIdentity());
    EXPECT_TRUE(Rotation::fromEulerDeg({0, 0, 0}).isIdentity());
    EXPECT_FALSE(Rotation::fromEulerDeg({std::nanf(""), 0, 0}).isIdentity());
    const Vec3 deg = Rotation::fromEulerRad({Kavo::kPi, 0, 0}).toEulerDeg();
    EXPECT_NEAR(deg.x, 180.0f, 1e-4f);
    EXPECT_EQ(Rotation::fromEulerRadR64(1.0, 2.0, 3.0).values[2], 3.0f);
}

TEST(RotationDeathTest, InvalidKindsAndOrdersAbort) {
    EXPECT_DEATH(Rotation{}.equals(Rotation::fromEulerRad({0, 0, 0})), "Invalid enum value");
    EXPECT_DEATH(Rotation{}.toEulerDeg(), "Invalid enum value");
    EXPECT_DEATH(Rotation::fromEulerDeg({1, 2, 3}).toQuat(static_cast<RotationOrder>(2)),
                 "Invalid enum value");
    EXPECT_DEATH(Rotation::fromEulerRadR64(1e300, 0, 0), "Unable to cast .* to r32");
}

TEST(Numeric, RoundingsBitsAndInfinity) {
    EXPECT_EQ(Kavo::r32_floor_to_i32(1.9f), 1);
    EXPECT_EQ(Kavo::r32_ceil_to_i32(1.1f), 2);
    // Floor goes towards minus infinity, where a plain cast would cut −1.1 to −1.
    EXPECT_EQ(Kavo::r32_floor_to_i32(-1.1f), -2);
    EXPECT_EQ(Kavo::r64_floor_to_i64(-0.5), -1);
    EXPECT_TRUE(Kavo::r32_is_inf(INFINITY));
    EXPECT_TRUE(Kavo::r32_is_inf(-INFINITY));
    EXPECT_FALSE(Kavo::r32_is_inf(std::nanf("")));
    EXPECT_EQ(Kavo::r32_bits(1.0f), 0x3F800000u);
    EXPECT_EQ(Kavo::r64_bits(1.0), 0x3FF0000000000000ull);
    // The bound is exclusive: a difference equal to the tolerance is not near.
    EXPECT_FALSE(Kavo::r32_nearly_equal(1.0f, 1.5f, 0.5f));
    EXPECT_TRUE(Kavo::r64_nearly_equal(1.0, 1.25, 0.5));
    EXPECT_DEATH(Kavo::r32_floor_to_i32(3e9f), "Unable to cast 3000000000.000000 to i32");
}

TEST(Numeric, Decibels) {
    EXPECT_NEAR(Kavo::amplitude_to_db(1.0f), 0.0f, 0.001f);
    EXPECT_NEAR(Kavo::amplitude_to_db(0.5f), -6.0f, 0.03f);
    EXPECT_NEAR(Kavo::amplitude_to_db(2.0f), 6.0f, 0.03f);
    EXPECT_NEAR(Kavo::amplitude_to_db18(1.0f), 18.0f, 0.001f);
    EXPECT_NEAR(Kavo::amplitude_to_db18(0.5f), 12.0f, 0.03f);
    EXPECT_NEAR(Kavo::amplitude_to_db18(2.0f), 24.0f, 0.03f);
    // Zero and negative amplitudes share one finite floor instead of giving minus infinity or NaN,
    // so silence survives the round trip below.
    EXPECT_NEAR(Kavo::amplitude_to_db(0.0f), -138.47f, 0.01f);
    EXPECT_NEAR(Kavo::amplitude_to_db(-1.0f), -138.47f, 0.01f);
    for (int i = 0; i <= 40; ++i) {
        const r32 x = 0.05f * static_cast<r32>(i);
        EXPECT_NEAR(Kavo::db_to_amplitude(Kavo::amplitude_to_db(x)), x, 0.01f);
        EXPECT_NEAR(Kavo::db18_to_amplitude(Kavo::amplitude_to_db18(x)), x, 0.01f);
    }
}

// a is newer when (a − b) modulo 256 lies in 1..128. For 0 against 129 that is 127, so 0 is newer
// after the wrap. At a distance of exactly 128 each side is newer than the other, so this is no
// strict ordering.
TEST(Sequence, WrapAroundComparisons) {
    struct Case {
        u8 a, b;
        bool newer;
    };
    const Case cases[] = {{127, 0, true},   {128, 0, true}, {129, 0, false},   {0, 0, false},
                          {0, 1, false},    {64, 0, true},  {0, 127, false},   {0, 128, true},
                          {255, 128, true}, {0, 129, true}, {127, 190, false}, {190, 127, true},
                          {190, 30, false}, {30, 190, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(Kavo::seq8_is_newer(c.a, c.b), c.newer) << int(c.a) << " " << int(c.b);
    }
    EXPECT_TRUE(Kavo::seq16_is_newer(32767, 0));
    EXPECT_TRUE(Kavo::seq16_is_newer(32768, 0));
    EXPECT_FALSE(Kavo::seq16_is_newer(32769, 0));
    EXPECT_TRUE(Kavo::seq32_is_newer(2147483647u, 0));
    EXPECT_TRUE(Kavo::seq32_is_newer(2147483648u, 0));
    EXPECT_FALSE(Kavo::seq32_is_newer(2147483649u, 0));
    // Across the wrap, 5 is 11 steps after 4294967290.
    EXPECT_TRUE(Kavo::seq32_is_newer(5, 4294967290u));
    EXPECT_DEATH(Kavo::seq16_is_newer(4294967295u, 0), "Unable to cast 4294967295 to i32");
}

// The size is passed in and overwritten. 1920x1080 reduces to 16:9; 960x700 holds 60 units across
// and 77 down, and the smaller count gives 960x540. A 10x10 box holds no whole unit, yet one unit
// is still returned, so the result can exceed the box.
TEST(FitAspect, KeepsTheReducedRatio) {
    i32 w = 960, h = 700;
    Kavo::fit_aspect(1920, 1080, &w, &h);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 540);
    w = 10;
    h = 10;
    Kavo::fit_aspect(1920, 1080, &w, &h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(Kavo::gcd(0, 7), 7);
    EXPECT_EQ(Kavo::gcd(1920, 1080), 120);

    const i32 resolutions[][2] = {{640, 480},   {720, 480},   {1280, 720}, {1920, 1080},
                                  {3840, 2160}, {5760, 3840}, {1234, 567}};
    const r64 scales[] = {0.1, 1.0 / 3.0, 0.5, 0.75, 1.0};
    for (const auto& r : resolutions) {
        // 1234 and 567 share no divisor, so there the unit is the full 1234x567 and even a scale
        // of 0.1 must yield a multiple of it.
        const i32 g = Kavo::gcd(r[0], r[1]);
        for (r64 s : scales) {
            i32 fw = static_cast<i32>(r[0] * s);
            i32 fh = static_cast<i32>(r[1] * s);
            Kavo::fit_aspect(r[0], r[1], &fw, &fh);
            EXPECT_EQ(fw % (r[0] / g), 0) << r[0] << "x" << r[1] << " scale " << s;
            EXPECT_EQ(fh % (r[1] / g), 0);
            EXPECT_EQ(fw / (r[0] / g), fh / (r[1] / g));
        }
    }
}

} // namespace
