#pragma once
// Decoding of encoded image bytes and files into tightly packed 8-bit RGBA.
// The stb_image implementation is private to this module (static linkage),
// so other modules may carry their own copy without symbol clashes.

#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

struct DecodedImage {
    i32 width = 0;
    i32 height = 0;
    std::vector<u8> rgba; // width * height * 4 bytes, first row first (after the flip choice)
};

// Reads the header first and refuses images whose side exceeds maxSide or
// whose RGBA size exceeds maxBytes (64-bit arithmetic) before any pixel
// memory is allocated, and JPEGs whose data ends before their end marker
// (the decoder would fill the missing part in silently). flip applies to
// this call only. False on failure, with the reason in *error when given.
bool decode_image_rgba(const u8* data, i64 size, bool flip, i32 maxSide, i64 maxBytes, DecodedImage* out,
                       std::string* error);

} // namespace Kavo
