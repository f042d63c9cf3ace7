// The auto exposure's measurement over camera frames: region bounds (also
// with values no file should hold), histograms at strides and row skips,
// the brightness measures, the row-skip rule and the region outlines. Frames
// sit in buffers of exactly their claimed size, so the sanitizer pass sees
// any read or write past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/video_capture/exposure_measure.h"

namespace Kavo {
namespace {

// The pairs in left and right give an edge's x at the top and at the bottom of the frame, as
// fractions of the width, while y holds the top and bottom rows as fractions of the height. So {0,
// 1}, {0, 0}, {0, 1} covers the whole lower end and narrows linearly toward the top if the first
// members differ from these.
Config::ExposureAlgoRegion region_of(Vec2 y, Vec2 left, Vec2 right) {
    Config::ExposureAlgoRegion r;
    r.y = y;
    r.left = left;
    r.right = right;
    return r;
}

// A raw frame over `bytes` (rows of `stride` bytes, the last one `width` long).
Frame raw_view(std::vector<u8>& bytes, i32 width, i32 height, i32 stride) {
    // The frame only borrows the vector's storage: the vector has to outlive it and must not be
    // resized while the frame is in use.
    Frame f;
    f.width = width;
    f.height = height;
    f.format = VideoCaptureFormat::raw;
    f.planes[0] = bytes.data();
    f.strides[0] = stride;
    // The claimed size comes from the vector itself, so claim and allocation agree unless a test
    // changes one of them on purpose.
    f.sizes[0] = static_cast<i32>(bytes.size());
    return f;
}

std::vector<u8> padded_bytes(i32 width, i32 height, i32 stride, u8 pixel, u8 padding) {
    // The last row carries no padding: 8 x 4 pixels at stride 10 give 3 * 10 + 8 = 38 bytes. Code
    // that assumes height * stride bytes would run 2 bytes past the end. Everything starts as
    // padding, then the loop overwrites only the first `width` bytes of each row.
    std::vector<u8> bytes(static_cast<size_t>((height - 1) * stride + width), padding);
    for (i32 r = 0; r < height; ++r) {
        std::fill_n(bytes.begin() + r * stride, width, pixel);
    }
    return bytes;
}

// Rows form a half-open range: first is floor(top * height) and end is floor(bottom * height) + 1,
// clamped to the frame. For {0.25, 0.75} at height 10 that is floor(2.5) = 2 and floor(7.5) + 1 =
// 8. An end that falls before first is raised to it, so {0.5, 0.2} gives 5, 5 and not 5, 3. A
// not-a-number edge behaves like 0: as the top it starts at row 0, as the bottom it leaves an
// empty range.
TEST(ExposureMeasure, RegionRowsFollowTheFloorsAndStayInsideTheFrame) {
    const r32 nan = std::numeric_limits<r32>::quiet_NaN();
    const r32 inf = std::numeric_limits<r32>::infinity();
    struct Case {
        const char* name;
        Vec2 y;
        i32 first, end;
    };
    const Case cases[] = {
        {"whole frame", {0.0f, 1.0f}, 0, 10},
        {"bottom below top covers nothing", {0.5f, 0.2f}, 5, 5},
        {"bottom equal to top covers one row", {0.5f, 0.5f}, 5, 6},
        {"inner rows", {0.25f, 0.75f}, 2, 8},
        {"far outside the frame", {-3.0f, 7.0f}, 0, 10},
        {"huge values", {-1e30f, 1e30f}, 0, 10},
        {"infinities", {-inf, inf}, 0, 10},
        {"not-a-number top", {nan, 0.5f}, 0, 6},
        {"not-a-number bottom", {0.5f, nan}, 5, 5},
    };
    for (const Case& c : cases) {
        const ExposureRegionRows rows = exposure_region_rows(region_of(c.y, {0, 0}, {0, 1}), 10);
        EXPECT_EQ(rows.first, c.first) << c.name;
        EXPECT_EQ(rows.end, c.end) << c.name;
    }
    // A frame without rows must give an empty range, although the "+ 1" on the bottom row would
    // otherwise yield one row.
    EXPECT_EQ(exposure_region_rows(region_of({0, 1}, {0, 0}, {0, 1}), 0).end, 0);
}

// Columns use the same half-open rule as rows, with edges interpolated for the given row. Row 50
// of 100 has t = 0.5: the left edge is 0.25 * 100 = 25, the right edge 0.75 * 100 = 75, so end is
// 76. At row 0 both edges meet at 50 and one column remains.
TEST(ExposureMeasure, RegionColumnsNarrowAlongTheSlopes) {
    // Left edge at (t * 0.5) * W, right edge at (1 - t * 0.5) * W, t = 1 - r / H.
    const Config::ExposureAlgoRegion trapezoid = region_of({0, 1}, {0.5f, 0.0f}, {0.5f, 1.0f});
    struct Case {
        i32 row, first, end;
    };
    const Case cases[] = {{0, 50, 51}, {50, 25, 76}, {99, 0, 100}};
    for (const Case& c : cases) {
        const ExposureRegionRows columns = exposure_region_columns(trapezoid, c.row, 100, 100);
        EXPECT_EQ(columns.first, c.first) << "row " << c.row;
        EXPECT_EQ(columns.end, c.end) << "row " << c.row;
    }
    // Edges beyond the frame, crossed edges and values no file should hold.
    const r32 nan = std::numeric_limits<r32>::quiet_NaN();
    // The arguments after the region are row, width and height. Row 5 of 10 has t = 0.5, so the
    // edges lie at -1 * 40 = -40 and 1.5 * 40 = 60, which clamp to 0 and 40.
    EXPECT_EQ(exposure_region_columns(region_of({0, 1}, {0, -2}, {0, 3}), 5, 40, 10).first, 0);
    EXPECT_EQ(exposure_region_columns(region_of({0, 1}, {0, -2}, {0, 3}), 5, 40, 10).end, 40);
    const ExposureRegionRows crossed =
        exposure_region_columns(region_of({0, 1}, {0, 0.8f}, {0, 0.2f}), 5, 40, 10);
    // Here the left edge is at 0.4 * 40 = 16 and the right one at 0.1 * 40 = 4. The range
    // collapses to an empty one instead of running backwards, so a loop from first to end does
    // nothing.
    EXPECT_EQ(crossed.first, crossed.end);
    const ExposureRegionRows wild =
        exposure_region_columns(region_of({0, 1}, {nan, 1e30f}, {-1e30f, nan}), 5, 40, 10);
    // The exact columns don't matter for such input, only that the range is ordered and lies
    // inside the 40 columns, which is what a pixel loop relies on.
    EXPECT_GE(wild.first, 0);
    EXPECT_LE(wild.end, 40);
    EXPECT_LE(wild.first, wild.end);
}

// The table changes one property at a time from a frame that just fits. With the largest i32 as
// height, the needed size is far beyond 32 bits, so the check has to refuse it rather than wrap to
// a small number that seems to fit.
TEST(ExposureMeasure, FramesThatDoNotHoldTheirRowsAreUnreadable) {
    std::vector<u8> bytes = padded_bytes(8, 4, 10, 0, 0); // 38 bytes
    struct Case {
        const char* name;
        i32 width, height, stride, size;
        bool hasPlane;
        bool readable;
    };
    const Case cases[] = {
        {"exact size at a padded stride", 8, 4, 10, 38, true, true},
        {"one byte short", 8, 4, 10, 37, true, false},
        {"stride below the width", 8, 4, 6, 38, true, false},
        {"no plane", 8, 4, 10, 38, false, false},
        {"zero width", 0, 4, 10, 38, true, false},
        {"negative height", 8, -4, 10, 38, true, false},
        {"huge height", 8, std::numeric_limits<i32>::max(), 10, 38, true, false},
    };
    for (const Case& c : cases) {
        Frame f = raw_view(bytes, c.width, c.height, c.stride);
        // Only the claim changes here; the buffer keeps its 38 bytes. The check has to decide from
        // the frame's fields alone.
        f.sizes[0] = c.size;
        if (!c.hasPlane) {
            f.planes[0] = nullptr;
        }
        EXPECT_EQ(exposure_frame_is_readable(f), c.readable) << c.name;
    }
}

TEST(ExposureMeasure, HistogramCountsRegionPixelsAtTheStrideAndRowStep) {
    // 4 x 4 pixels at stride 6; the padding holds 200, which no pixel has.
    std::vector<u8> bytes = padded_bytes(4, 4, 6, 0, 200);
    for (i32 r = 0; r < 4; ++r) {
        for (i32 c = 0; c < 4; ++c) {
            // Value 10 * row + column is unique per pixel, so a single count tells which pixel was
            // visited: 33 is row 3, column 3.
            bytes[static_cast<size_t>(r * 6 + c)] = static_cast<u8>(10 * r + c);
        }
    }
    const Frame frame = raw_view(bytes, 4, 4, 6);
    const std::vector<Config::ExposureAlgoRegion> whole = {region_of({0, 1}, {0, 0}, {0, 1})};

    ExposureHistogram all;
    exposure_histogram(frame, whole, 0, &all);
    EXPECT_EQ(all.pixels, 16);
    EXPECT_EQ(all.counts[200], 0u) << "row padding was counted";
    EXPECT_EQ(all.counts[33], 1u);

    // A skip of 1 means a row step of 2. Value 21 (row 2, column 1) is therefore counted, and 11
    // (row 1, column 1) is not.
    ExposureHistogram everyOther; // rows 0 and 2
    exposure_histogram(frame, whole, 1, &everyOther);
    EXPECT_EQ(everyOther.pixels, 8);
    EXPECT_EQ(everyOther.counts[21], 1u);
    EXPECT_EQ(everyOther.counts[11], 0u);

    // Overlapping regions count a pixel once per region.
    ExposureHistogram twice;
    exposure_histogram(frame, {whole[0], region_of({0.5f, 1}, {0, 0.5f}, {0, 0.75f})}, 0, &twice);
    EXPECT_EQ(twice.pixels, 16 + 2 * 2); // rows 2, 3 (floor(4) + 1 is clamped), columns 2, 3
    // Value 32 sits in row 3, column 2, which both regions cover.
    EXPECT_EQ(twice.counts[32], 2u);

    // A bottom-up view: row 0 is the last row in memory.
    Frame bottomUp = frame;
    // The plane pointer has to name the first byte of the last memory row, offset 3 * 6 = 18,
    // because the negative stride walks back from there. View rows 0 and 2 then land at offsets 18
    // and 6.
    bottomUp.planes[0] = bytes.data() + 3 * 6;
    bottomUp.strides[0] = -6;
    ASSERT_TRUE(exposure_frame_is_readable(bottomUp));
    ExposureHistogram flipped;
    exposure_histogram(bottomUp, whole, 1, &flipped); // memory rows 3 and 1
    EXPECT_EQ(flipped.pixels, 8);
    EXPECT_EQ(flipped.counts[30], 1u);
    EXPECT_EQ(flipped.counts[10], 1u);
    EXPECT_EQ(flipped.counts[0], 0u);
}

// Dark weighs values below 8 by 8 - value, so 0 counts eightfold and 7 once; bright weighs by
// value - 248, giving 2 for 250 and 7 for 255. The 128s add to neither. The running count goes 2,
// 3, 7 and first reaches half of 10 at 128, which is the median.
TEST(ExposureMeasure, MeasuresOfAHistogram) {
    ExposureHistogram h;
    h.counts[0] = 2;
    h.counts[7] = 1;
    h.counts[128] = 4;
    h.counts[250] = 3;
    h.pixels = 10;
    const ExposureMeasures m = exposure_measures(h);
    EXPECT_EQ(m.dark, 8 * 2 + 1 * 1);
    EXPECT_EQ(m.bright, 2 * 3);
    EXPECT_FLOAT_EQ(m.mean, (7.0f + 4 * 128.0f + 3 * 250.0f) / 10.0f);
    EXPECT_EQ(m.median, 128);

    // The median is the first value whose running count reaches half.
    ExposureHistogram halves;
    halves.counts[3] = 5;
    halves.counts[255] = 5;
    halves.pixels = 10;
    EXPECT_EQ(exposure_measures(halves).median, 3);
    EXPECT_EQ(exposure_measures(halves).bright, 5 * 7);
}

// Idle time is the lap minus the previous time: 0.0055 - 0.005 s is 0.5 ms. Traced with 1.2 ms
// idle, a skip of 12 gives ceil(49 / 3) = 17, taken as it is; 30 gives ceil(121 / 3) = 41, a move
// of 11 cut to 40; 72 gives ceil(289 / 3) = 97, cut to 82. The flat step of 4 below 1 ms bypasses
// the formula.
TEST(ExposureMeasure, RowSkipFollowsTheIdleTime) {
    struct Case {
        const char* name;
        i32 skip;
        r64 lap, previous;
        i32 next;
    };
    // With P = 4 ms and I = 1.2 ms the rule gives ceil((4 s + 1) / 3).
    const Case cases[] = {
        {"less than 1 ms idle adds 4", 0, 0.0055, 0.005, 4},
        {"adding 4 also far above the rule", 100, 0.0102, 0.01, 104},
        {"idle 2.05 ms keeps the skip", 7, 0.00705, 0.005, 7},
        {"idle 2.15 ms keeps the skip", 7, 0.00715, 0.005, 7},
        {"small move is taken whole", 12, 0.0052, 0.004, 17},
        {"a move of 11 is limited to 10", 30, 0.0052, 0.004, 40},
        {"a computed value 25 above raises by 10", 72, 0.0052, 0.004, 82},
        {"long idle lowers by at most 10", 30, 0.011, 0.001, 20},
        {"never below zero", 0, 0.011, 0.001, 0},
        {"2.2 ms between estimates keeps the skip", 9, 0.0022, 0.0005, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exposure_next_skip_rows(c.skip, c.lap, c.previous), c.next) << c.name;
    }
}

// Horizontal edges span the region's own columns, while side edges widen to whole two-pixel cells
// that start at even columns. In the second case the columns are 3 to 4, so the sides fill the
// cells 2-3 and 4-5, but row 1 shows only 3 and 4. Edges are also two rows thick by cell, cut to
// the region's rows: cell rows 0-1 leave only row 1.
TEST(ExposureMeasure, RegionOutlinesCoverBayerCells) {
    struct Case {
        const char* name;
        Config::ExposureAlgoRegion region;
        std::vector<std::string> rows; // 8 x 8, 'X' = 255
    };
    const std::vector<Case> cases = {
        {"even edges",
         region_of({0.25f, 0.75f}, {0, 0.25f}, {0, 0.75f}),
         {"........", "........", "..XXXXX.", "..XXXXX.", "..XX..XX", "..XX..XX", "..XXXXX.", "........"}},
        {"odd first column and rows",
         region_of({0.125f, 0.5f}, {0, 0.375f}, {0, 0.5f}),
         {"........", "...XX...", "..XXXX..", "..XXXX..", "...XX...", "........", "........", "........"}},
    };
    for (const Case& c : cases) {
        // Stride 10: the two padding bytes of each row must stay 7.
        std::vector<u8> bytes = padded_bytes(8, 8, 10, 0, 7);
        Frame frame = raw_view(bytes, 8, 8, 10);
        exposure_draw_region_outlines(&frame, {c.region});
        for (i32 r = 0; r < 8; ++r) {
            std::string row;
            for (i32 x = 0; x < 8; ++x) {
                const u8 v = bytes[static_cast<size_t>(r * 10 + x)];
                // A '?' marks a byte that is neither untouched nor fully lit, so a failing
                // comparison shows it in place.
                row += v == 255 ? 'X' : (v == 0 ? '.' : '?');
            }
            EXPECT_EQ(row, c.rows[static_cast<size_t>(r)]) << c.name << ", row " << r;
            // Row 7 ends the buffer at 7 * 10 + 8 = 78 bytes, so it has no padding to look at;
            // reading it would leave the vector.
            if (r < 7) {
                EXPECT_EQ(bytes[static_cast<size_t>(r * 10 + 8)], 7) << c.name;
                EXPECT_EQ(bytes[static_cast<size_t>(r * 10 + 9)], 7) << c.name;
            }
        }
    }

    // A short buffer is refused whole.
    std::vector<u8> shortBytes(8 * 8 - 1, 0);
    Frame shortFrame = raw_view(shortBytes, 8, 8, 8);
    exposure_draw_region_outlines(&shortFrame, {region_of({0, 1}, {0, 0}, {0, 1})});
    EXPECT_EQ(std::count(shortBytes.begin(), shortBytes.end(), 255), 0);
}

} // namespace
} // namespace Kavo
