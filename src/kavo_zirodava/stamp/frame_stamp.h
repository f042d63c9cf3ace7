#pragma once
// Frame stamps: a frame number and its capture time written into the picture
// itself, so that a frame can be followed from its source through encoding,
// the network and decoding to the rendered output, and the time it took read
// off at the end.
//
// Layout: a 256 x 128 pixel area (16 columns x 8 rows of 16 x 16 pixel
// blocks) whose top-left corner is at a given origin. Each block holds one
// bit: black (0) or white (255 in R, G and B; alpha 255). Blocks are aligned
// to a 16-pixel grid when the origin is, so they match the encoder's
// macroblocks and survive lossy coding; a block is read as the mean of its
// central 8 x 8 pixels. Bits, row by row, left to right, most significant
// first:
//
//   bits   0..31   counter (u32)
//   bits  32..95   capture time, nanoseconds of the monotonic clock (u64)
//   bits  96..127  CRC-32 of the 12 bytes above (counter, then time, big-endian)
//
// A stamp is valid only when every block is clearly black or white and the
// CRC matches; a damaged, half-drawn or missing stamp is never mistaken for
// a valid one.

#include <string>
#include <vector>
#include <string_view>

#include "utils/types.h"

namespace Kavo {

inline constexpr i32 kStampBlockPixels = 16;
inline constexpr i32 kStampColumns = 16;
inline constexpr i32 kStampRows = 8;
inline constexpr i32 kStampWidth = kStampColumns * kStampBlockPixels;  // 256
inline constexpr i32 kStampHeight = kStampRows * kStampBlockPixels;    // 128

struct FrameStamp {
    u32 counter = 0;
    u64 captureNanos = 0; // monotonic clock, shared by every process of the machine
};

// A picture of 8-bit RGBA pixels; stride in bytes between rows. With bottomUp
// the first row in memory is the picture's bottom row (GL read-back order).
struct RgbaView {
    const u8* pixels = nullptr;
    i32 width = 0;
    i32 height = 0;
    i64 stride = 0;
    bool bottomUp = false;
};

enum class StampStatus : i32 {
    Valid = 0,
    OutOfPicture = 1, // the area does not fit at the origin
    Unclear = 2,      // a block is neither black nor white
    BadCrc = 3,       // every block clear, but the check does not match
};

struct StampReading {
    StampStatus status = StampStatus::OutOfPicture;
    FrameStamp stamp;
    bool valid() const { return status == StampStatus::Valid; }
};

// The monotonic clock in nanoseconds (the capture and render times of stamps).
u64 stamp_clock_nanos();

// Writes the stamp's blocks into the picture (top row first in memory) at
// (x, y); false, writing nothing, when the area does not fit.
bool write_frame_stamp(const FrameStamp& stamp, u8* rgba, i32 width, i32 height, i64 stride, i32 x = 0,
                       i32 y = 0);

// Reads the stamp whose top-left corner is at (x, y) of the picture, counted
// from its top whatever the row order in memory.
StampReading read_frame_stamp(const RgbaView& picture, i32 x = 0, i32 y = 0);

const char* stamp_status_name(StampStatus status);

// --- Probe log lines ---------------------------------------------------------------
// One line per rendered frame, written by the player's stamp probe and read
// by the harness:
//   "stamp <counter> <capture ns> <render ns>"   a valid stamp
//   "unreadable <status> <render ns>"            a frame whose stamp was not valid
// either followed by "decoded <n>" when the player counts its pictures (the
// pictures its decoders had handed to the render thread by then: a picture
// handed over and replaced before a render was decoded but never shown) and
// by "grid <hex>" when the probe takes the picture's grid.
// A picture's whole content in brief: the mean red, green and blue of each
// of kPictureGridColumns x kPictureGridRows equal cells, top row first, cell
// by cell. Compared with the source's picture it tells a picture that is
// whole everywhere from one damaged outside the stamp's corner.
inline constexpr i32 kPictureGridColumns = 16;
inline constexpr i32 kPictureGridRows = 9;
std::vector<u8> picture_grid(const RgbaView& picture);

struct ProbeRecord {
    bool valid = false;
    FrameStamp stamp;
    u64 renderNanos = 0;
    StampStatus status = StampStatus::Valid;
    std::vector<u8> grid; // of the picture (frame_stamp.h's grid); empty: not taken
    u64 decoded = 0;      // the player's pictures decoded by this render, since its start (0: not counted)
};

std::string format_probe_record(const ProbeRecord& record);
// False for a line of any other form.
bool parse_probe_record(std::string_view line, ProbeRecord* out);

} // namespace Kavo
