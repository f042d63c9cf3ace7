#pragma once
// Checks on the small vector values shared by the math, utils and graphics tests.

#include <gtest/gtest.h>

#include "math/vec.h"

namespace Kavo::test {

constexpr r32 kPi = 3.1415927f;

// Each component within tolerance; a failure names the component's line.
inline void expect_near(Vec3 actual, Vec3 expected, r32 tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace Kavo::test
