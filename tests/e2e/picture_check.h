#pragma once
// Each picture the player showed held against the source's frame over the
// whole picture, not only the stamp's corner (the probe's grid of mean cell
// colours, frame_stamp.h). Coding moves a cell's mean colour by a few levels;
// a picture that is partly another's (torn, mixed, decoded against the wrong
// references) moves cells by far more, and those cells match another source
// frame (the source's frames differ by about 19 from one to the next). A
// picture off its frame whose cells match no other frame either is coded
// coarsely: a start point squeezed into one frame's share of a low rate
// leaves its last rows at the coarsest quantiser, and the next frames refine
// them.

#include <map>
#include <string>
#include <vector>

#include "kavo_zirodava/stamp/frame_stamp.h"

namespace Kavo::e2e {

// A cell outside the stamp's corner further off its source frame than this
// makes a picture damaged.
inline constexpr int kDamagedCellOff = 24;
// Cells that far off their own frame are another frame's when one source
// frame within this many frames either side matches at least three in four
// of them this closely (coding moves a cell by about 3), and at least
// kForeignCellsAtLeast of them; a coarse picture's cells, and the card's,
// match one frame here and another there, if any. A single cell is no part
// of another frame: a coarse picture whose one cell off by more than
// kDamagedCellOff happened to lie as near a frame 25 frames before was taken
// for one; a torn picture, or a band kept from an older frame, is off over a
// row of cells (each bar edge across it).
inline constexpr u32 kForeignSpan = 30;
inline constexpr int kForeignCellOff = 6;
inline constexpr int kForeignCellsAtLeast = 2;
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
    // The source frame in [from, to] nearest the grid (*frame) and its
    // mismatch; 1 << 20 when none can be judged.
    int nearest(const std::vector<u8>& grid, u32 from, u32 to, u32* frame);
    // The cells outside the stamp's corner off frame `counter` by more than
    // kDamagedCellOff that the frame within kForeignSpan of it matching most
    // of them (*frame) matches within kForeignCellOff, when that is at least
    // three in four of them and at least kForeignCellsAtLeast; else 0.
    int foreignCells(const std::vector<u8>& grid, u32 counter, u32* frame);
    // The cells off by more than `above`: " row.column:difference" each.
    std::string offCells(const std::vector<u8>& grid, u32 counter, int above);
    i32 width() const { return width_; }
    i32 height() const { return height_; }

private:
    i32 width_;
    i32 height_;
    std::map<u32, std::vector<u8>> grids_;
};

// A picture the player showed off its source frame: a valid stamp on a
// picture off its frame, or an unreadable one between two valid pictures,
// sooner after a new picture than the card could come, near none of the
// source frames between them. Damaged when cells of it are another frame's
// (`foreign`), else coded coarsely.
struct DamagedPicture {
    bool stampValid = false;
    int foreign = 0;        // cells that belong to another frame
    u32 foreignFrame = 0;   // the frame most of them match
    u32 counter = 0;        // the stamp's, or the nearest source frame's
    u32 before = 0;         // the valid neighbours' counters (unreadable stamps)
    u32 after = 0;
    int off = 0;            // the largest cell difference from `counter`
    double msAfterNew = 0.0; // since the last new picture (unreadable stamps)
    std::vector<u8> grid;    // the shown picture's
    std::string text() const;
};

// The pictures off their source frame among those shown of source frames
// [first, end), damaged or coarse; records without a grid are not judged.
std::vector<DamagedPicture> pictures_off_their_frames(const std::vector<ProbeRecord>& records, u32 first, u32 end,
                                                      SourceGrids& grids);

// Those with cells of another frame, and those only coded coarsely.
struct OffPictures {
    std::vector<DamagedPicture> damaged;
    std::vector<DamagedPicture> coarse;
};
OffPictures split_off_pictures(std::vector<DamagedPicture> off);

// "N damaged pictures" (or "coarse"), the first of them, each with its cells off.
std::string off_pictures_text(const std::vector<DamagedPicture>& pictures, const char* what, SourceGrids& grids);

// The unreadable pictures shown between two valid ones of source frames
// [first, end), for the reader: how many of each status, then each against
// the source frames from the valid one before to the one after, the nearest
// of them (a whole picture whose stamp alone is unreadable comes near one; a
// damaged or mixed picture near none; the card shown while no picture comes
// far from all). Which of them are off their frames is
// pictures_off_their_frames' to say.
std::string unreadable_text(const std::vector<ProbeRecord>& records, u32 first, u32 end, SourceGrids& grids);

} // namespace Kavo::e2e
