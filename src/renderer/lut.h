#pragma once
// Kavo::Lut: a 3D colour lookup table, read from a `.cube` file, held as
// floats and as an RGB32 3D texture that the video renderers sample. Every
// renderer owns one; it starts as the built-in 32^3 table (entry (r, g, b) =
// (r, g, b) / 32, so it tops out at 0.96875) and is replaced by fromPath when
// the settings name a file. Sampling: c -> lut(c * (size - 1) / size + 1 / (2 size)).
//
// parse_cube_lut is the whole text parser (no GL), shared by fromPath and
// the fuzz target. Render thread for everything that makes the texture.

#include <memory>
#include <string>
#include <vector>

#include "graphics/texture/texture_3d.h"
#include "utils/picture_limits.h"
#include "utils/types.h"

namespace Kavo {

inline constexpr i32 kLutMaxSize = 256;
// The largest .cube file read: a table of the largest size written with
// nine digits a number (40 bytes a line).
inline constexpr u64 kMaxLutFileBytes = u64{kLutMaxSize} * kLutMaxSize * kLutMaxSize * 40;
// A table of the largest size has no more entries than the largest decoded picture has pixels.
static_assert(i64{kLutMaxSize} * kLutMaxSize * kLutMaxSize <= kLargestDecodedPicturePixels);

struct LutData {
    i32 size = 0;
    std::vector<r32> data; // RGB triples, red index fastest, then green, then blue
};

// Null on success; otherwise the message of the first problem ("Got invalid
// lut size", "Invalid data length", ...), and *out is left incomplete.
// Lines may end in CRLF or LF.
const char* parse_cube_lut(const std::string& text, LutData* out);

class Lut {
public:
    // The built-in 32^3 table.
    static std::unique_ptr<Lut> create();
    // The table of a `.cube` file; empty on any failure: a missing file
    // silently, everything else with one error line naming the problem.
    static std::unique_ptr<Lut> fromPath(const std::string& path);
    // A table from parsed data (sizes must match).
    static std::unique_ptr<Lut> fromData(LutData data);

    const Texture3d& getTexture() const { return texture_; }
    i32 getSize() const { return data_.size; }
    const std::vector<r32>& getData() const { return data_.data; }

private:
    explicit Lut(LutData data);
    LutData data_;
    Texture3d texture_;
    PictureReservation picture_; // a table read from a file: its share of the decoded-picture total
};

} // namespace Kavo
