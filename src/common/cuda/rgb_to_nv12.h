#pragma once
// rgb_to_nv12: the conversion of a rendered RGBA picture into an NV12 surface
// for the encoder, one 2 x 2 pixel block at a time (an AVX2 loop of sixteen
// texels a step where the CPU has it, a plain loop otherwise, the same float
// arithmetic in the same order so both give the same bytes), rows taken in
// small chunks by the caller and up to seven persistent helper threads (the
// caller never waits for a chunk nobody has started). The same C++ serves the
// encoder (the picture read back from GL, rows bottom-up as GL stores them)
// and the tests' reference.
//
// Per texel Y, Cb, Cr by the colour format's matrix (BT.601/BT.709, limited
// or full range), clamped; luma flipped vertically (texel row y goes to
// surface row height - 1 - y); Cb and Cr the mean of the block's four clamped
// values, interleaved in the chroma plane at pitch x height.

#include "utils/color_format.h"
#include "utils/types.h"

namespace Kavo {

// width and height even; rgba rows of rgbaStride bytes, 4 bytes a texel,
// alpha ignored; surface of pitch x height x 3 / 2 bytes.
void rgb_to_nv12(const u8* rgba, i64 rgbaStride, u8* surface, i32 width, i32 height, i64 pitch,
                 ColorFormat format);

} // namespace Kavo
