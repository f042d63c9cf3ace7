// angle_difference_degrees over whole turns, both signs and the fold edges.

#include <gtest/gtest.h>

#include "math/angle.h"

namespace Kavo {
namespace {

TEST(AngleDifference, FoldsIntoOneTurnAroundZero) {
    const struct {
        r32 a, b, expected;
    } cases[] = {{0, 0, 0},      {90, 0, 90},     {-90, 0, -90},   {0, 90, -90},     {0, -90, 90},
                 {0, 270, 90},   {0, -270, -90},  {270, 0, -90},   {-270, 0, 90},    {350, 10, -20},
                 {180, -1, -179}, {-10, 5, -15},  {725, -45, 50},  {-180, 170, 10},  {180, 0, -180}};
    for (const auto& c : cases) {
        EXPECT_EQ(angle_difference_degrees(c.a, c.b), c.expected) << c.a << " - " << c.b;
    }
}

} // namespace
} // namespace Kavo
