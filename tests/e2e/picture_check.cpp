/*
 * Compares probed pictures, reduced to grids of cell colours, with the same grids made from
 * redrawn source frames, and turns the differences into records and report text. Source grids are
 * built on demand and kept by frame counter, so the checks here share one SourceGrids that grows
 * as frames are asked for. A picture with a readable stamp is held against the frame it names; an
 * unreadable one is held against the frames between its readable neighbours. Pictures that are too
 * far off are then searched for cells that fit another nearby frame, which decides how they are
 * split. Records must come in display order, since neighbours and elapsed times are taken from
 * their positions.
 */
#include "e2e/picture_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "e2e/stamped_feed.h"

namespace Kavo::e2e {

// Draws and reduces a frame on the first request for its counter; later requests return the stored
// grid, so repeated comparisons cost no redraw.
const std::vector<u8>& SourceGrids::of(u32 counter) {
    auto it = grids_.find(counter);
    if (it == grids_.end()) {
        // Four bytes per pixel; the casts come first so that the product is computed in size_t.
        std::vector<u8> source(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
        draw_moving_picture(source.data(), width_, height_, counter);
        it = grids_.emplace(counter, picture_grid(RgbaView{source.data(), width_, height_, width_ * 4, false})).first;
    }
    return it->second;
}

namespace {

// Tests the pixel where the cell starts, so a cell that begins inside the stamp and reaches past
// it still counts as stamp. If the grid had 16 columns, column 3 of a 640 wide picture would start
// at pixel 120.
bool in_stamp_corner(i32 row, i32 column, i32 width, i32 height) {
    return column * width / kPictureGridColumns < kStampWidth && row * height / kPictureGridRows < kStampHeight;
}

// Takes the largest of the three channel differences, not their sum: (10, 20, 30) against (12, 15,
// 30) gives 5. It doesn't check bounds, so callers compare the grid sizes first.
int cell_difference(const std::vector<u8>& a, const std::vector<u8>& b, i32 row, i32 column) {
    int d = 0;
    for (int c = 0; c < 3; ++c) {
        const size_t i = static_cast<size_t>((row * kPictureGridColumns + column) * 3 + c);
        d = std::max(d, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    }
    return d;
}

} // namespace

// Returns the worst cell outside the stamp corner, 0 to 255, or -1 if the grid is empty or its
// size differs from the source grid. Callers must keep -1 apart from a good match.
int SourceGrids::mismatch(const std::vector<u8>& grid, u32 counter) {
    const std::vector<u8>& want = of(counter);
    if (grid.empty() || want.size() != grid.size()) {
        return -1;
    }
    int worst = 0;
    for (i32 row = 0; row < kPictureGridRows; ++row) {
        for (i32 column = 0; column < kPictureGridColumns; ++column) {
            if (!in_stamp_corner(row, column, width_, height_)) {
                worst = std::max(worst, cell_difference(want, grid, row, column));
            }
        }
    }
    return worst;
}

int SourceGrids::nearest(const std::vector<u8>& grid, u32 from, u32 to, u32* frame) {
    // Larger than a possible cell difference, so the first comparable frame replaces it. It is
    // returned as is when no frame could be compared.
    int best = 1 << 20;
    *frame = from;
    // Both ends are included, and the strict comparison below lets the lowest counter win a tie.
    for (u32 c = from; c <= to; ++c) {
        const int m = mismatch(grid, c);
        if (m >= 0 && m < best) {
            best = m;
            *frame = c;
        }
    }
    return best;
}

// Collects the cells that don't fit the picture's own frame, then looks for the one nearby frame
// that explains most of them. The frame output may be written even when the result is 0, so it has
// meaning only with a nonzero result.
int SourceGrids::foreignCells(const std::vector<u8>& grid, u32 counter, u32* frame) {
    const std::vector<u8> own = of(counter); // a copy: `of` may grow the map
    if (grid.size() != own.size()) {
        return 0;
    }
    std::vector<std::pair<i32, i32>> off;
    for (i32 row = 0; row < kPictureGridRows; ++row) {
        for (i32 column = 0; column < kPictureGridColumns; ++column) {
            if (!in_stamp_corner(row, column, width_, height_) &&
                cell_difference(own, grid, row, column) > kDamagedCellOff) {
                off.emplace_back(row, column);
            }
        }
    }
    int bestCount = 0;
    // Clamped because the unsigned subtraction would wrap for counters near zero.
    const u32 from = counter > kForeignSpan ? counter - kForeignSpan : 0;
    for (u32 k = from; k <= counter + kForeignSpan && !off.empty(); ++k) {
        if (k == counter) {
            continue;
        }
        const std::vector<u8>& other = of(k);
        int count = 0;
        for (const auto& [row, column] : off) {
            count += cell_difference(other, grid, row, column) <= kForeignCellOff ? 1 : 0;
        }
        if (count > bestCount) {
            bestCount = count;
            *frame = k;
        }
    }
    // One frame must explain at least three quarters of the off cells as well as reach the minimum
    // count. With 20 off cells, 15 pass (60 >= 60) and 14 don't (56 < 60).
    return bestCount >= kForeignCellsAtLeast && bestCount * 4 >= static_cast<int>(off.size()) * 3 ? bestCount : 0;
}

// Lists cells as row.column:difference, such as " 2.5:40". Stamp corner cells are included here,
// unlike in mismatch.
std::string SourceGrids::offCells(const std::vector<u8>& grid, u32 counter, int above) {
    const std::vector<u8>& want = of(counter);
    std::string text;
    if (grid.size() != want.size()) {
        return text;
    }
    for (i32 row = 0; row < kPictureGridRows; ++row) {
        for (i32 column = 0; column < kPictureGridColumns; ++column) {
            const int d = cell_difference(want, grid, row, column);
            if (d > above) {
                text += " " + std::to_string(row) + "." + std::to_string(column) + ":" + std::to_string(d);
            }
        }
    }
    return text;
}

std::string DamagedPicture::text() const {
    char line[224];
    if (stampValid) {
        std::snprintf(line, sizeof(line), "picture %u off its source frame by %d", counter, off);
    } else {
        std::snprintf(line, sizeof(line), "unreadable between %u and %u, %.0f ms after a new picture: nearest %u off by %d",
                      before, after, msAfterNew, counter, off);
    }
    std::string text = line;
    if (foreign > 0) {
        std::snprintf(line, sizeof(line), ", %d cells of frame %u's", foreign, foreignFrame);
        text += line;
    }
    return text;
}

std::vector<DamagedPicture> pictures_off_their_frames(const std::vector<ProbeRecord>& records, u32 first, u32 end,
                                                      SourceGrids& grids) {
    std::vector<DamagedPicture> out;
    u64 newNanos = 0; // when the last new picture was shown
    u32 newest = 0;
    bool seen = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const ProbeRecord& r = records[i];
        if (r.valid) {
            // Updated before the range check, so pictures outside the range still serve as the
            // neighbour and time base for unreadable ones. Repeats of the same counter keep the
            // time of its first showing.
            if (!seen || r.stamp.counter != newest) {
                newNanos = r.renderNanos;
                newest = r.stamp.counter;
                seen = true;
            }
            if (r.stamp.counter < first || r.stamp.counter >= end) {
                continue;
            }
            const int off = grids.mismatch(r.grid, r.stamp.counter);
            if (off > kDamagedCellOff) {
                DamagedPicture d{true, 0, 0, r.stamp.counter, 0, 0, off, 0.0, r.grid};
                d.foreign = grids.foreignCells(r.grid, r.stamp.counter, &d.foreignFrame);
                out.push_back(std::move(d));
            }
            continue;
        }
        if (!seen || r.grid.empty()) {
            continue;
        }
        size_t after = i;
        while (after < records.size() && !records[after].valid) {
            ++after;
        }
        if (after == records.size()) {
            continue;
        }
        const u32 before = newest;
        const u32 next = records[after].stamp.counter;
        const double ms = static_cast<double>(r.renderNanos - newNanos) / 1e6;
        // Skips gaps that reach outside the range, counters that run backwards, and pictures late
        // enough to be the card.
        if (before < first || next >= end || next < before || ms >= kCardEarliestMs) {
            continue;
        }
        // The true counter is unknown, so each candidate is tried: between 10 and 13, frames 10,
        // 11, 12 and 13.
        u32 bestAt = before;
        const int best = grids.nearest(r.grid, before, next, &bestAt);
        if (best > kDamagedCellOff) {
            DamagedPicture d{false, 0, 0, bestAt, before, next, best, ms, r.grid};
            d.foreign = grids.foreignCells(r.grid, bestAt, &d.foreignFrame);
            out.push_back(std::move(d));
        }
    }
    return out;
}

// Having cells that fit another frame makes a picture damaged; one that is merely off goes to
// coarse.
OffPictures split_off_pictures(std::vector<DamagedPicture> off) {
    OffPictures split;
    for (DamagedPicture& d : off) {
        (d.foreign > 0 ? split.damaged : split.coarse).push_back(std::move(d));
    }
    return split;
}

std::string off_pictures_text(const std::vector<DamagedPicture>& pictures, const char* what, SourceGrids& grids) {
    std::string text = std::to_string(pictures.size()) + " " + what + " pictures";
    // Details stop after 12 pictures, while the count at the front covers them all.
    for (size_t i = 0; i < pictures.size() && i < 12; ++i) {
        const DamagedPicture& d = pictures[i];
        // Against its neighbours too: a picture mixed from two frames comes near neither.
        text += "; " + d.text() + " (vs " + std::to_string(d.counter - 1) + ": " +
                std::to_string(grids.mismatch(d.grid, d.counter - 1)) + ", vs " + std::to_string(d.counter + 1) + ": " +
                std::to_string(grids.mismatch(d.grid, d.counter + 1)) + "; cells off:" +
                grids.offCells(d.grid, d.counter, 8) + ")";
    }
    return pictures.size() > 12 ? text + "; ..." : text;
}

std::string unreadable_text(const std::vector<ProbeRecord>& records, u32 first, u32 end, SourceGrids& grids) {
    std::map<std::string, int> byStatus;
    std::string text;
    int count = 0;
    // The first and last records are left out, as they can't have a neighbour on both sides.
    for (size_t i = 1; i + 1 < records.size(); ++i) {
        const ProbeRecord& r = records[i];
        if (r.valid) {
            continue;
        }
        size_t before = i;
        while (before > 0 && !records[before].valid) {
            --before;
        }
        size_t after = i;
        while (after < records.size() && !records[after].valid) {
            ++after;
        }
        // The backward scan can stop at record 0 without finding a valid one, so that record is
        // checked again here.
        if (!records[before].valid || after == records.size() || records[before].stamp.counter < first ||
            records[after].stamp.counter >= end) {
            continue;
        }
        ++count;
        ++byStatus[stamp_status_name(r.status)];
        const u32 from = records[before].stamp.counter;
        const u32 to = records[after].stamp.counter;
        // Counted from the last readable record, even if it repeated an earlier picture, and cut
        // to whole milliseconds: 33,900,000 ns gives 33.
        const unsigned ms = static_cast<unsigned>((r.renderNanos - records[before].renderNanos) / 1000000);
        char one[160];
        if (r.grid.empty()) {
            std::snprintf(one, sizeof(one), " [%s between %u and %u, %u ms after]", stamp_status_name(r.status), from,
                          to, ms);
            text += one;
            continue;
        }
        u32 bestAt = 0;
        const int best = grids.nearest(r.grid, from, to, &bestAt);
        std::snprintf(one, sizeof(one), " [%s between %u and %u, %u ms after: nearest %u off by %d]",
                      stamp_status_name(r.status), from, to, ms, bestAt, best);
        text += one;
        if (best > 64) {
            continue; // another picture altogether (the card shown while no picture comes)
        }
        // The source against source figure gives the scale: when two neighbouring frames barely
        // differ, being close to both says little.
        std::snprintf(one, sizeof(one), " (vs %u: %d, vs %u: %d; source %u vs %u: %d; cells off:", bestAt - 1,
                      grids.mismatch(r.grid, bestAt - 1), bestAt + 1, grids.mismatch(r.grid, bestAt + 1), bestAt - 1,
                      bestAt, grids.mismatch(grids.of(bestAt - 1), bestAt));
        text += one + grids.offCells(r.grid, bestAt, 8) + ")";
    }
    std::string statuses;
    for (const auto& [status, n] : byStatus) {
        statuses += (statuses.empty() ? " (" : ", ") + std::to_string(n) + " " + status;
    }
    // The count comes first, then the totals per status in name order, then the details of each
    // picture.
    return std::to_string(count) + " unreadable between valid ones" + (statuses.empty() ? "" : statuses + ")") + text;
}

} // namespace Kavo::e2e
