// The packing search over random video tables: placements never overlap,
// stay inside the target, keep aligned widths and thumbnails; hostile sizes
// are clamped.
#include <gtest/gtest.h>

#include <random>

#include "services/video_packing/video_packing.h"

namespace Kavo {
namespace {

// Packs video tables with run_packer and checks the resulting rectangles, scales and attempt
// count. One test draws many tables from a single seeded generator through random_table and checks
// properties that must hold for whatever was drawn. The others feed fixed sizes to the packer and
// its helpers and compare exact figures or limits. overlap compares strictly, so rectangles that
// merely share an edge do not count as overlapping.
bool overlap(const PackedRect& a, const PackedRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Ids equal the table index, which the focus id check relies on. The caller's generator is
// advanced, so adding or removing a draw here changes every later table of the run.
std::vector<PackerVideoEntry> random_table(std::mt19937& rng, i32 count, bool withExtras) {
    const Vec2i aspects[] = {{16, 9}, {4, 3}, {1, 1}, {32, 9}};
    std::uniform_int_distribution<i32> pick(0, 3);
    std::uniform_int_distribution<i32> multiple(2, 160);
    std::uniform_real_distribution<r32> share(0.0f, 0.4f);
    std::uniform_real_distribution<r32> crop(0.0f, 0.2f);
    std::vector<PackerVideoEntry> table;
    for (i32 i = 0; i < count; ++i) {
        PackerVideoEntry e;
        const Vec2i a = aspects[pick(rng)];
        const i32 k = multiple(rng);
        e.resolution = {a.x * k, a.y * k};
        e.occupation = share(rng);
        e.id = i;
        if (withExtras) {
            // The extras depend on the index, not on chance: 3, 10, 17, 24 and 31 are disabled, 4,
            // 13, 22 and 31 get a focus region. Video 31 is disabled, cropped and focused at once,
            // and exists only in tables of 32.
            e.disabled = i % 7 == 3;
            if (i % 5 == 1) {
                e.cropLeft = crop(rng);
                e.cropDown = crop(rng);
            }
            if (i % 9 == 4) {
                e.focusRegions.push_back({{256, 144}, generate_uuid()});
                e.focusScale = 0.5f;
            }
        }
        table.push_back(e);
    }
    return table;
}

TEST(VideoPacking, RandomTablesPackWithoutOverlapInsideTheTarget) {
    std::mt19937 rng(12345);
    const Vec2i target{3840, 2160};
    for (i32 round = 0; round < 200; ++round) {
        // Counts cycle through 1 to 32, so 200 rounds reach the full table six times.
        const i32 count = 1 + round % 32;
        const std::vector<PackerVideoEntry> table = random_table(rng, count, true);
        PackResult result;
        ASSERT_TRUE(run_packer(table, target, {1920, 1080}, &result)) << "round " << round;
        ASSERT_LE(result.attempts, 51);
        for (size_t i = 0; i < result.rects.size(); ++i) {
            const PackedRect& r = result.rects[i];
            ASSERT_GE(r.x, 0);
            ASSERT_GE(r.y, 0);
            ASSERT_LE(r.x + r.width, target.x) << "round " << round;
            ASSERT_LE(r.y + r.height, target.y) << "round " << round;
            // Starting at i + 1 visits each pair once, which is enough because overlap is
            // symmetric.
            for (size_t j = i + 1; j < result.rects.size(); ++j) {
                ASSERT_FALSE(overlap(r, result.rects[j])) << "round " << round << ": " << r.id << " and "
                                                          << result.rects[j].id;
            }
        }
        for (const PackerVideoEntry& e : table) {
            const PackedRect* r = nullptr;
            // Matching by id keeps the check independent of the order of the rectangles.
            for (const PackedRect& p : result.rects) {
                if (p.id == e.id) {
                    r = &p;
                }
            }
            ASSERT_NE(r, nullptr) << "every video gets a rectangle";
            const r32 s = result.scales.at(e.id);
            if (e.disabled) {
                // Integer division makes the bound 32 + 3 + 1 = 36 px for the longer side.
                EXPECT_LE(std::max(r->width, r->height), 32 + 32 / 9 + 1) << "disabled videos are 32 px thumbnails";
            } else if (e.focusRegions.empty()) {
                EXPECT_LE(s, 1.0f) << "never enlarged beyond its resolution";
                // Width alignment is expected only of uncropped 16:9 videos that were scaled down
                // and are wider than 32 px. Cross-multiplying tests the aspect exactly: 1280 * 9 =
                // 720 * 16.
                const bool aligned = s < 0.9999f && r->width > 32 && e.cropLeft == 0.0f && e.cropRight == 0.0f &&
                                     e.resolution.x * 9 == e.resolution.y * 16;
                if (aligned) {
                    EXPECT_EQ(r->width % 32, 0) << "round " << round << " video " << e.id;
                }
            }
            for (size_t j = 0; j < e.focusRegions.size(); ++j) {
                // Region 0 of video 4 has id 5 * 256 = 1280. The + 1 starts focus ids at 256,
                // clear of the video ids 0 to 31.
                EXPECT_TRUE(result.scales.count((e.id + 1) * 256 + static_cast<i32>(j))) << "focus rectangle id";
            }
        }
    }
}

TEST(VideoPacking, FittingTableTakesOneAttemptAtFactorOne) {
    PackerVideoEntry e;
    e.resolution = {1920, 1080};
    // 0.25 of 1920 x 1080 is 518400 pixels, which is 960 x 540 at 16:9.
    e.occupation = 0.25f;
    PackResult result;
    ASSERT_TRUE(run_packer({e}, {3840, 2160}, {1920, 1080}, &result));
    EXPECT_EQ(result.attempts, 1);
    EXPECT_FLOAT_EQ(result.factor, 1.0f);
    EXPECT_EQ(result.rects[0].width, 960); // half the screen's area: 960 x 540
    EXPECT_EQ(result.rects[0].height, 540);
}

TEST(VideoPacking, ZeroOccupationGivesAThumbnail) {
    PackerVideoEntry e;
    e.resolution = {1280, 720};
    e.occupation = 0.0f;
    PackResult result;
    ASSERT_TRUE(run_packer({e}, {1920, 1080}, {1920, 1080}, &result));
    EXPECT_EQ(result.rects[0].width, 32);
    EXPECT_EQ(result.rects[0].height, 18);
}

TEST(VideoPacking, HugeViewportIsClampedAndAreaDoesNotOverflow) {
    // With both sides at 16384 the area is 268435456, which fits in 32 bits.
    EXPECT_EQ(clamp_packer_viewport({100000, 100000}), (Vec2i{16384, 16384}));
    EXPECT_EQ(clamp_packer_viewport({-5, 7}), (Vec2i{0, 7}));
    PackerVideoEntry e;
    e.resolution = {64, 36};
    e.occupation = 1.0f;
    PackResult result;
    // 100000 x 100000 would overflow 32 bits as an area; the video stays at scale 1 at most.
    ASSERT_TRUE(run_packer({e}, {100000, 100000}, {100000, 100000}, &result));
    EXPECT_EQ(result.rects[0].width, 64);
    EXPECT_LE(result.scales.at(0), 1.0f);
}

TEST(VideoPacking, AlignAndSnapHelpers) {
    // 0.5 * 1000 = 500 px goes down to 480 = 15 * 32, although 512 is nearer.
    EXPECT_FLOAT_EQ(align_scale_to_multiple(0.5f, 1000, 32), 480.0f / 1000.0f);
    EXPECT_FLOAT_EQ(align_scale_to_multiple(0.02f, 1000, 32), 0.02f) << "20 px stays";
    // Six 16 x 9 units fit into a width of 100, giving 96 x 54; a seventh would need 112.
    EXPECT_EQ(snap_resolution_to_aspect({100, 100}, {1920, 1080}), (Vec2i{96, 54}));
    // A width of 10 holds no whole unit, so the result is one unit, even though it is wider than
    // the input.
    EXPECT_EQ(snap_resolution_to_aspect({10, 100}, {1920, 1080}), (Vec2i{16, 9}));
}

TEST(VideoPacking, OutputSizeIsClampedAndFittedToTheEncoder) {
    EXPECT_EQ(packer_output_size({1000, 500}, {0, 0}, true), (Vec2i{1024, 512}));
    // Both limits must hold at once, so so extreme an aspect cannot survive.
    const Vec2i huge = packer_output_size({100000, 3}, {0, 0}, true);
    EXPECT_LE(huge.x, 8192);
    EXPECT_GE(huge.y, 160);
    const Vec2i fixed = packer_output_size({0, 0}, {1920, 1080}, false);
    EXPECT_EQ(fixed, (Vec2i{1920, 1080}));
    const Vec2i odd = packer_output_size({1279, 719}, {0, 0}, true);
    EXPECT_EQ(odd.x % 2, 0);
    EXPECT_EQ(odd.y % 2, 0);
    EXPECT_LE(odd.x, 8192);
}

} // namespace
} // namespace Kavo
