/*
 * Turns region settings into clamped row and column ranges, counts the bytes inside them and
 * reduces the counts to brightness measures. The outline drawing uses the same range functions, so
 * the outline follows the area that is measured. The histogram does no bounds check of its own and
 * depends on the caller having tested the frame for readability, while the drawing makes that test
 * itself. The row-skip rule is separate arithmetic on timings, and its result has the meaning of
 * the histogram's skipRows. Nothing is kept between calls, so the caller holds the skip and the
 * previous duration.
 */
#include "modules/video_capture/exposure_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "utils/checked_cast.h"
#include "utils/log.h"

namespace Kavo {

namespace {

constexpr r64 kExposureIdleTargetSeconds = 0.0022;
// Above this many skipped rows every region is sampled on its first row only
// (no frame is that tall); the bound keeps the +4 step from overflowing.
constexpr i32 kExposureMaxSkipRows = 1 << 24;

// floor(v) as i32, clamped to [lo, hi]; NaN gives lo. Region values come from
// files, so the product may be anything.
i32 exposure_floor_clamped(r32 v, i32 lo, i32 hi) {
    // Written as a negated >= because every comparison with NaN is false: `v < lo` would let NaN
    // through to the cast below.
    if (!(v >= static_cast<r32>(lo))) {
        return lo;
    }
    if (v >= static_cast<r32>(hi)) {
        return hi;
    }
    // Only values in [lo, hi) get here, so the cast always has a result that fits, even when the
    // input was infinite.
    return KAVO_CAST(i32, std::floor(v));
}

void exposure_set_byte(Frame* frame, i32 row, i32 column) {
    frame->planes[0][static_cast<i64>(row) * frame->strides[0] + column] = 255;
}

} // namespace

ExposureRegionRows exposure_region_rows(const Config::ExposureAlgoRegion& region, i32 height) {
    if (height <= 0) {
        return {};
    }
    const r32 h = static_cast<r32>(height);
    ExposureRegionRows rows;
    rows.first = exposure_floor_clamped(h * region.y.x, 0, height);
    // floor(H * bottom) + 1, at least the first row, at most the height.
    const i32 bottom = exposure_floor_clamped(h * region.y.y, -1, height);
    // The lower limit of -1 on `bottom` lets a region above the frame end at row 0. With height 8
    // and y = (0.25, 0.5), first is 2, bottom is 4 and end is 5, so rows 2 to 4 are used. A bottom
    // above the top gives an empty range, not a negative one.
    rows.end = std::min(height, std::max(rows.first, bottom + 1));
    return rows;
}

ExposureRegionRows exposure_region_columns(const Config::ExposureAlgoRegion& region, i32 row, i32 width,
                                           i32 height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    const r32 w = static_cast<r32>(width);
    // t is 1 on row 0 and falls towards 0 further down, so positive slopes widen the region
    // downwards. With width 64, height 8, row 4, left (0.25, 0.125) and right (0.25, 0.875), t is
    // 0.5 and the columns are [16, 49).
    const r32 t = 1.0f - static_cast<r32>(row) / static_cast<r32>(height);
    ExposureRegionRows columns;
    columns.first = exposure_floor_clamped((t * region.left.x + region.left.y) * w, 0, width);
    const i32 right = exposure_floor_clamped((region.right.y - t * region.right.x) * w, -1, width);
    columns.end = std::min(width, std::max(columns.first, right + 1));
    return columns;
}

bool exposure_frame_is_readable(const Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.planes[0] == nullptr) {
        return false;
    }
    // Widened to 64 bits first, since the smallest i32 has no positive counterpart in 32 bits.
    const i64 stride = std::llabs(static_cast<i64>(frame.strides[0]));
    if (stride < frame.width) {
        return false;
    }
    // The last row needs only its pixels, not its padding: width 4, stride 8 and 3 rows need 2 * 8
    // + 4 = 20 bytes.
    return static_cast<i64>(frame.height - 1) * stride + frame.width <= static_cast<i64>(frame.sizes[0]);
}

void exposure_histogram(const Frame& frame, const std::vector<Config::ExposureAlgoRegion>& regions,
                        i32 skipRows, ExposureHistogram* histogram) {
    // Four interleaved counter sets, so that runs of equal bytes do not wait
    // on the previous increment of the same counter.
    u32 partial[4][256] = {};
    // The step and the row counter are 64-bit, so adding a large skip to a row cannot overflow. A
    // negative skip counts as 0.
    const i64 step = static_cast<i64>(std::max(skipRows, 0)) + 1;
    const i64 stride = frame.strides[0];
    for (const Config::ExposureAlgoRegion& region : regions) {
        const ExposureRegionRows rows = exposure_region_rows(region, frame.height);
        for (i64 r = rows.first; r < rows.end; r += step) {
            const i32 row = static_cast<i32>(r);
            const ExposureRegionRows columns =
                exposure_region_columns(region, row, frame.width, frame.height);
            const u8* p = frame.planes[0] + r * stride + columns.first;
            const i32 count = columns.end - columns.first;
            histogram->pixels += count;
            i32 c = 0;
            for (; c + 4 <= count; c += 4) {
                ++partial[0][p[c]];
                ++partial[1][p[c + 1]];
                ++partial[2][p[c + 2]];
                ++partial[3][p[c + 3]];
            }
            for (; c < count; ++c) {
                ++partial[0][p[c]];
            }
        }
    }
    // Adds to what the histogram already holds, so the caller passes a fresh one for each
    // measurement.
    for (i32 v = 0; v < 256; ++v) {
        histogram->counts[v] += partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    }
}

ExposureMeasures exposure_measures(const ExposureHistogram& histogram) {
    ExposureMeasures m;
    for (i32 v = 0; v <= 7; ++v) {
        m.dark += static_cast<i64>(8 - v) * histogram.counts[v];
    }
    for (i32 v = 249; v <= 255; ++v) {
        m.bright += static_cast<i64>(v - 248) * histogram.counts[v];
    }
    u64 weighted = 0;
    i64 cumulative = 0;
    bool medianFound = false;
    for (i32 v = 0; v < 256; ++v) {
        weighted += static_cast<u64>(v) * histogram.counts[v];
        cumulative += histogram.counts[v];
        // Takes the lower median: for pixels 10, 20, 30 and 40 the running count reaches half at
        // 20. With no pixels the test already holds at v = 0, so the median becomes 0 and the mean
        // stays 0.
        if (!medianFound && 2 * cumulative >= histogram.pixels) {
            m.median = v;
            medianFound = true;
        }
    }
    if (histogram.pixels > 0) {
        m.mean = static_cast<r32>(static_cast<r64>(weighted) / static_cast<r64>(histogram.pixels));
    }
    return m;
}

i32 exposure_next_skip_rows(i32 skipRows, r64 lapSeconds, r64 previousEstimateSeconds) {
    const r64 idle = lapSeconds - previousEstimateSeconds;
    if (idle < 0.001) {
        return std::min(skipRows + 4, kExposureMaxSkipRows);
    }
    if (idle >= 0.002 && idle <= kExposureIdleTargetSeconds) {
        return skipRows;
    }
    // Takes the estimate's cost as proportional to the rows read, that is to 1 / (skip + 1), and
    // solves for the skip that leaves 2.2 ms idle. With skip 4, a lap of 10 ms and an estimate of
    // 6 ms, idle is 4 ms and the quotient is 22.2 / 7.8 = 2.85, so 3 is wanted.
    const r64 quotient =
        (static_cast<r64>(skipRows) * previousEstimateSeconds - idle + kExposureIdleTargetSeconds) /
        (previousEstimateSeconds + idle - kExposureIdleTargetSeconds);
    const r64 wanted = std::ceil(quotient);
    // A frame interval of (nearly) exactly 2.2 ms has no usable quotient
    // (its denominator is 0 or nearly so).
    if (!std::isfinite(wanted) || std::abs(wanted) > static_cast<r64>(kExposureMaxSkipRows)) {
        return skipRows;
    }
    const i32 n = KAVO_CAST(i32, std::max(wanted, 0.0));
    if (std::abs(n - skipRows) <= 10) {
        return n;
    }
    // Going down by 10 cannot pass zero, because n is at least 0 and lies more than 10 below
    // skipRows here.
    return n > skipRows ? skipRows + 10 : skipRows - 10;
}

// The outline overwrites pixels inside the regions, so a frame measured after drawing counts its
// own outline as byte 255.
void exposure_draw_region_outlines(Frame* frame, const std::vector<Config::ExposureAlgoRegion>& regions) {
    if (!exposure_frame_is_readable(*frame)) {
        KAVO_LOG_ERROR("Frame %dx%d (stride %d, %d bytes) does not hold its rows; no region outlines",
                       frame->width, frame->height, frame->strides[0], frame->sizes[0]);
        return;
    }
    const i32 w = frame->width;
    for (const Config::ExposureAlgoRegion& region : regions) {
        const ExposureRegionRows rows = exposure_region_rows(region, frame->height);
        for (i32 r = rows.first; r < rows.end; ++r) {
            const ExposureRegionRows c = exposure_region_columns(region, r, w, frame->height);
            // An even row starts a Bayer cell and an odd row ends one, so the two cases look in
            // opposite directions for the partner row. For rows [2, 10) the edges are rows 2, 3, 8
            // and 9; for [3, 10) the top edge is row 3 alone.
            const bool edge = (r % 2 != 0) ? (r == rows.first || r - 1 == rows.first || r + 1 == rows.end)
                                           : (r == rows.first || r + 1 == rows.end || r + 2 == rows.end);
            if (edge) {
                for (i32 x = c.first; x < c.end; ++x) {
                    exposure_set_byte(frame, r, x);
                }
                continue;
            }
            if (c.first >= c.end) {
                continue;
            }
            exposure_set_byte(frame, r, c.first);
            // An even column pairs with the next one, an odd column with the one before. Columns
            // [5, 12) therefore mark 4 and 5 on the left, and 11 and 12 on the right if the frame
            // is wide enough.
            if (c.first % 2 == 0 && c.first + 1 < w) {
                exposure_set_byte(frame, r, c.first + 1);
            } else if (c.first % 2 != 0 && c.first > 0) {
                exposure_set_byte(frame, r, c.first - 1);
            }
            if (c.end > 0) {
                exposure_set_byte(frame, r, c.end - 1);
            }
            if (c.end < w) {
                exposure_set_byte(frame, r, c.end);
            }
        }
    }
}

} // namespace Kavo
