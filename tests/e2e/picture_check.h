#pragma once
// Each picture the player showed held against the source's frame over the
// whole picture, not only the stamp's corner (the probe's grid of mean cell
// colours, frame_stamp.h). Coding moves a cell's mean colour by a few levels;
// a picture that is partly another's, torn or wrongly decoded moves cells by
// far more (the source's frames differ by about 19 from one to the next).

#include <map>
#include <string>
#include <vector>

#include "kavo_zirodava/stamp/frame_stamp.h"

namespace Kavo::e2e {

// A cell outside the stamp's corner further off its source frame than this
// makes a picture damaged.
inline constexpr int kDamagedCellOff = 24;
// The player's drop detector paints its card only once nothing changed for
// 200 ms: an unreadable picture sooner than this after the last new one is
// no card.
inline constexpr double kCardEarliestMs = 180.0;

// The source frames' grids, drawn once per counter.
class SourceGrids {
public:
    SourceGrids(i32 width, i32 height) : width_(width), height_(height) {}
    const std::vector<u8>& of(u32 counter);
    // The largest difference of a cell outside the stamp's corner between
    // `grid` and source frame `counter`'s; -1 when the grid is missing or
    // of another shape.
    int mismatch(const std::vector<u8>& grid, u32 counter);
    // The cells off by more than `above`: " row.column:difference" each.
    std::string offCells(const std::vector<u8>& grid, u32 counter, int above);
    i32 width() const { return width_; }
    i32 height() const { return height_; }

private:
    i32 width_;
    i32 height_;
    std::map<u32, std::vector<u8>> grids_;
};

// A damaged picture the player showed: a valid stamp on a picture off its
// source frame, or an unreadable one between two valid pictures, sooner
// after a new picture than the card could come, near none of the source
// frames between them.
struct DamagedPicture {
    bool stampValid = false;
    u32 counter = 0;        // the stamp's, or the nearest source frame's
    u32 before = 0;         // the valid neighbours' counters (unreadable stamps)
    u32 after = 0;
    int off = 0;            // the largest cell difference from `counter`
    double msAfterNew = 0.0; // since the last new picture (unreadable stamps)
    std::vector<u8> grid;    // the shown picture's
    std::string text() const;
};

// The damaged pictures among those shown of source frames [first, end);
// records without a grid are not judged.
std::vector<DamagedPicture> damaged_pictures(const std::vector<ProbeRecord>& records, u32 first, u32 end,
                                             SourceGrids& grids);

// "N damaged pictures" and the first of them, each with its cells off.
std::string damaged_text(const std::vector<DamagedPicture>& damaged, SourceGrids& grids);

} // namespace Kavo::e2e
