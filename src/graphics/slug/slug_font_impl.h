#pragma once
// Private state of GlyphCurveFont, shared by its CPU builder (slug_font.cpp)
// and its texture upload (slug_font_gpu.cpp).

#include <memory>
#include <unordered_map>
#include <vector>

#include "graphics/slug/slug_font.h"

namespace Kavo {

// The two GL textures; defined next to the upload so that the CPU builder does
// not depend on the GL layer's headers.
struct GlyphCurveTextures;
struct GlyphCurveTexturesDeleter {
    void operator()(GlyphCurveTextures* textures) const;
};

struct GlyphCurveFont::Impl {
    struct FontSource {
        bool owned = false;
        stbtt_fontinfo* info = nullptr;
        std::vector<u8> bytes; // the info points into these; empty for a borrowed info
        Slice<const u8> view;  // the whole font file the info reads
        r32 scale = 1.0f;
    };

    r32 emScale = 1.0f;
    std::unordered_map<u32, GlyphInfo> glyphs;
    std::vector<FontSource> sources;
    std::unique_ptr<GlyphCurveTextures, GlyphCurveTexturesDeleter> textures;
    std::vector<r32> curveData; // row-major, 4 floats per texel
    std::vector<u16> bandData;  // row-major, 4 values per texel
    i32 curveTextureWidth = 4096;
    i32 curveRowCapacity = 1;
    i32 bandRowCapacity = 1;
    i32 curveCursor[2] = {0, 0}; // column, row
    i32 bandCursor[2] = {0, 0};

    ~Impl();
    void freeSources();
};

GlyphCurveTextures* glyph_curve_textures_create();

} // namespace Kavo
