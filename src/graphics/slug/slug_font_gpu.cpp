// GPU side of GlyphCurveFont: the curve and band textures.

#include <memory>

#include "graphics/slug/slug_font_impl.h"
#include "graphics/texture/texture.h"
#include "utils/log.h"

namespace Kavo {

// Holds both textures in one object so that an upload replaces them as a pair.
struct GlyphCurveTextures {
    Texture curve;
    Texture band;
};

// Defined here because the delete needs the complete type; the shared header only forward-declares
// it.
void GlyphCurveTexturesDeleter::operator()(GlyphCurveTextures* textures) const {
    delete textures;
}

void GlyphCurveFont::uploadToGPU() {
    // With no curves the call returns early and any earlier textures stay in place.
    if (!impl || !hasCurves()) {
        return;
    }
    const i32 curveRows = impl->curveCursor[1] + 1;
    const i32 bandRows = impl->bandCursor[1] + 1;
    const i32 width = impl->curveTextureWidth;
    std::unique_ptr<GlyphCurveTextures, GlyphCurveTexturesDeleter> textures(new GlyphCurveTextures());
    textures->curve = Texture::create({width, curveRows}, TextureKind::Tex2d, TextureFormat::RGBA32,
                                      TextureFilter::Nearest, TextureWrap::ClampToEdge);
    // The count is in floats, four per texel, and covers whole rows, so curveData must already
    // hold full rows up to the cursor's row.
    textures->curve.uploadFloats({impl->curveData.data(), curveRows * width * 4});
    textures->band =
        Texture::create({kBandTextureWidth, bandRows}, TextureKind::Tex2d, TextureFormat::RGBA16UI,
                        TextureFilter::Nearest, TextureWrap::ClampToEdge);
    // The count is in bytes, 8 per texel: 3 rows take 3 * 4096 * 8 = 98304.
    textures->band.uploadBytes(
        {reinterpret_cast<const u8*>(impl->bandData.data()), bandRows * kBandTextureWidth * 8});
    impl->textures = std::move(textures);
    KAVO_LOG_TRACE("Slug font: %zu glyphs, curve tex %dx%d, band tex %dx%d", impl->glyphs.size(), width,
                   curveRows, kBandTextureWidth, bandRows);
}

// Gives an empty Texture before the first upload. Fetch it again after each upload, which makes
// new textures.
Texture GlyphCurveFont::getCurveTexture() const {
    return impl && impl->textures ? impl->textures->curve : Texture();
}

Texture GlyphCurveFont::getBandTexture() const {
    return impl && impl->textures ? impl->textures->band : Texture();
}

} // namespace Kavo
