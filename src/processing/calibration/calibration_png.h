#pragma once
// PNG files of the calibration: three 8-bit channels written in memory order
// (no channel is swapped) and read back the same way.

#include <cstddef>
#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

// False when the file could not be written.
bool write_png_rgb(const std::string& path, i32 width, i32 height, const u8* pixels, i32 stride);

// A PNG's signature and IHDR chunk: the picture's size from its first
// kPngHeaderBytes bytes; false when they are not a PNG's.
inline constexpr size_t kPngHeaderBytes = 24;
bool read_png_size(const u8* bytes, size_t size, i32* width, i32* height);

// The file's pixels as width x height x 3 bytes; false (and *error set) when
// it does not decode or is wider than maxWidth or higher than maxHeight
// (checked from its size and its header, read alone, before the rest is read
// or any pixel memory). A picture refused for its size leaves that size in
// *width and *height; any other failure 0.
bool read_png_rgb(const std::string& path, i32 maxWidth, i32 maxHeight, i32* width, i32* height,
                  std::vector<u8>* rgb, std::string* error);

} // namespace Kavo
