#pragma once
// GPU records of glyph-curve text, read by the "slug" program from two std430
// storage buffers (binding 0: glyphs, binding 1: draw calls).

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

// One visible glyph, 64 bytes.
struct SlugGlyphData {
    r32 localTransform[4]; // half width, half height, centre x, centre y in the draw call's model space
    r32 emBounds[4];       // minX, minY, maxX, maxY of the glyph (em)
    i32 glyphData[4];      // band column, band row, max horizontal band, draw call << 8 | max vertical band
    r32 bandTransform[4];  // em -> band coordinates: scaleX, scaleY, offsetX, offsetY
};
static_assert(sizeof(SlugGlyphData) == 64);

// Per-draw-call record, 80 bytes: column-major view-projection · model and the
// straight (not premultiplied) text colour.
struct SlugDrawCall {
    Mat4 vpModel;
    Vec4 color;
};
static_assert(sizeof(SlugDrawCall) == 80);

} // namespace Kavo
