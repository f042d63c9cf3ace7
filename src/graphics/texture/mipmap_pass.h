#pragma once
// The project's own mip chain for 2D textures: a box filter (each texel the
// average of the 2 x 2 texels above it, rounded to 8 bits per level) in one
// compute dispatch per five levels. On the software renderer the driver's
// chain costs a blit, a flush and a wait per level; this pass does the whole
// chain of a 1280 x 720 picture in two dispatches.
//
// 8-bit RGBA and BGRA textures are written directly; RGB textures (not
// writable as images) through a per-context RGBA scratch chain copied into
// their levels. Other formats and kinds are left to the driver.

#include "graphics/gl/tex.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

// True when the pass takes textures of this kind and format.
bool mipmap_pass_supports(TextureKind kind, TextureFormat format);

// Fills levels 1.. of a texture of the given size from its level 0. False
// (nothing done) when the pass does not take it, it has a single level, or
// the pass's program cannot be built in the current context.
bool mipmap_pass_generate(const Tex& tex, Vec2i size);

} // namespace Kavo
