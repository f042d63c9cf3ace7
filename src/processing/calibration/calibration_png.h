#pragma once
// PNG files of the calibration: three 8-bit channels written in memory order
// (no channel is swapped) and read back the same way.

#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

// False when the file could not be written.
bool write_png_rgb(const std::string& path, i32 width, i32 height, const u8* pixels, i32 stride);

// The file's pixels as width x height x 3 bytes; false (and *error set) when
// it does not decode or is wider than maxWidth or higher than maxHeight
// (checked from its header and its file size before any pixel memory).
bool read_png_rgb(const std::string& path, i32 maxWidth, i32 maxHeight, i32* width, i32* height,
                  std::vector<u8>* rgb, std::string* error);

} // namespace Kavo
