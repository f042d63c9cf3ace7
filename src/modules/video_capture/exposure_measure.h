#pragma once
// The measurement of the software auto exposure (Kavo::ExposureAlgo): the
// integer bounds of its trapezoid regions, the 256-bin histogram of an 8-bit
// frame inside them, the brightness measures, the row-skip rule and the
// region outlines. Plain functions over Kavo::Frame, no state.
//
// A region covers rows floor(H * top) .. floor(H * bottom) (clamped to the
// frame); at row r, with t = 1 - r / H, its columns run from
// floor((t * left.slope + left.offset) * W) to
// floor((right.offset - t * right.slope) * W), both inclusive and clamped.
// (Vec2 fields: y = (top, bottom), left and right = (slope, offset).) Region
// values from files that are not finite or lie far outside the frame are
// clamped to it. Frames come from cameras: nothing is read or written unless
// the first plane holds its rows at its stride.

#include <vector>

#include "config/panorama_video_settings.h"
#include "types/frame.h"
#include "utils/types.h"

namespace Kavo {

// Rows [first, end) of a region in a frame of `height` rows.
struct ExposureRegionRows {
    i32 first = 0;
    i32 end = 0;
};
ExposureRegionRows exposure_region_rows(const Config::ExposureAlgoRegion& region, i32 height);
// Columns [first, end) of a region's row `row` in a frame of width x height.
ExposureRegionRows exposure_region_columns(const Config::ExposureAlgoRegion& region, i32 row, i32 width,
                                           i32 height);

// True when the first plane holds width bytes on each of its rows at its stride.
bool exposure_frame_is_readable(const Frame& frame);

// 256 counters over the regions' pixels, every (skipRows + 1)-th row from
// each region's first; `pixels` counts each pixel once per region. The frame
// must be readable.
struct ExposureHistogram {
    u32 counts[256] = {};
    i64 pixels = 0;
};
void exposure_histogram(const Frame& frame, const std::vector<Config::ExposureAlgoRegion>& regions,
                        i32 skipRows, ExposureHistogram* histogram);

// The measures of a histogram with pixels > 0.
struct ExposureMeasures {
    i64 dark = 0;   // sum of (8 - v) * count over v 0..7
    i64 bright = 0; // sum of (v - 248) * count over v 249..255
    r32 mean = 0.0f;
    i32 median = 255;
};
ExposureMeasures exposure_measures(const ExposureHistogram& histogram);

// The next row skip from the current one, the seconds since the previous
// estimate began (lap) and the previous estimate's duration: +4 when less
// than 1 ms was idle, unchanged for 2.0..2.2 ms idle, otherwise at most 10
// towards ceil((skip * P - I + 2.2 ms) / (T - 2.2 ms)), never negative. A
// quotient without a usable value keeps the current skip.
i32 exposure_next_skip_rows(i32 skipRows, r64 lapSeconds, r64 previousEstimateSeconds);

// The outlines of the regions drawn with the byte 255 into the first plane,
// treated as one byte per pixel: the top and bottom edges cover a whole
// two-row Bayer cell where the region allows, the side edges the cell's
// column pair on the left and one column either side of the right edge.
// An unreadable frame is refused with a logged error and left unchanged.
void exposure_draw_region_outlines(Frame* frame, const std::vector<Config::ExposureAlgoRegion>& regions);

} // namespace Kavo
