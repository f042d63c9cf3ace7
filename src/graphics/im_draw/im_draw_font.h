#pragma once
// ImDrawFont: a bitmap font atlas (Dear ImGui ImFontAtlas) for atlas text of
// ImDraw lists. Several TrueType files merge into the atlas's first font; where
// two have a glyph for the same code point the earlier file's is kept.
//
// Render thread only (the texture is a GL object).

#include <imgui.h>

#include <memory>
#include <vector>

#include "graphics/texture/texture.h"
#include "utils/types.h"

namespace Kavo {

class ImDrawFont {
public:
    ImFontAtlas atlas;
    Texture texture; // RGBA atlas image, mipmapped; its GL name is the atlas's TexID
    // One list per font: first/last code-point pairs cut to 16 bits, then 0.
    // The atlas points into these, so they live as long as it.
    std::vector<std::vector<ImWchar>> ranges;

    // The first font of the atlas (the one every merged font went into).
    ImFont* font() const { return atlas.Fonts.Size > 0 ? atlas.Fonts[0] : nullptr; }
};

// fonts: one TrueType file each (memory owned by the caller, which must
// outlive the result); ranges: one list per font of first/last code-point
// pairs (inclusive). Empty on failure (logged).
std::unique_ptr<ImDrawFont> createFromMultipleTtf(Slice<const Slice<const u8>> fonts,
                                                  Slice<const Slice<const u32>> ranges, r32 pixelSize);

} // namespace Kavo
