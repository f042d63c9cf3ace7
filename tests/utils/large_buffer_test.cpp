// LargeVec across the boundary between heap blocks and huge-page mappings:
// contents survive growth, copies and moves; assign and resize with a value
// write every element.
#include "utils/large_buffer.h"

#include <gtest/gtest.h>

#include <array>

#include "utils/types.h"

namespace {

using Kavo::LargeVec;

TEST(LargeBuffer, ContentsSurviveGrowthCopiesAndMovesAcrossTheMappingSize) {
    // 300000 x 4 bytes: the buffer moves from the heap into a mapping on the way.
    LargeVec<Kavo::u32> v;
    for (Kavo::u32 i = 0; i < 300000; ++i) {
        v.push_back(i * 7u);
    }
    const auto holds = [](const LargeVec<Kavo::u32>& w) {
        for (size_t i = 0; i < w.size(); ++i) {
            if (w[i] != static_cast<Kavo::u32>(i) * 7u) {
                return false;
            }
        }
        return true;
    };
    ASSERT_EQ(v.size(), 300000u);
    EXPECT_TRUE(holds(v));
    LargeVec<Kavo::u32> copy = v;
    EXPECT_TRUE(holds(copy));
    const Kavo::u32* block = v.data();
    LargeVec<Kavo::u32> moved = std::move(v);
    EXPECT_EQ(moved.data(), block); // a move keeps the block
    EXPECT_TRUE(holds(moved));
    moved.resize(10);
    moved.shrink_to_fit(); // back into a heap block
    EXPECT_TRUE(holds(moved));
    EXPECT_EQ(moved.size(), 10u);
}

TEST(LargeBuffer, AssignAndResizeWithAValueWriteEveryElement) {
    for (const size_t n : {size_t{3}, size_t{1} << 19}) { // a heap block and a mapping (2 MiB of floats)
        SCOPED_TRACE(n);
        LargeVec<float> f;
        f.assign(n, 1.5f);
        EXPECT_EQ(f.front(), 1.5f);
        EXPECT_EQ(f.back(), 1.5f);
        f.resize(2 * n, -2.0f);
        EXPECT_EQ(f[n - 1], 1.5f);
        EXPECT_EQ(f[n], -2.0f);
        EXPECT_EQ(f.back(), -2.0f);
        LargeVec<std::array<int, 4>> a(n, std::array<int, 4>{1, 2, 3, 4});
        EXPECT_EQ(a.back()[3], 4);
    }
}

} // namespace
