#pragma once
// GlyphCurveFont: TrueType outlines turned into quadratic curves for GPU text.
//
// Glyphs are built on demand per code point from an ordered list of font
// sources (the first source that has a glyph wins). Every outline coordinate is
// in em units (y up, baseline at 0), so sources with different units per em
// give glyphs of the same size. The font keeps CPU images of two textures:
//   curve texture (RGBA32F, 4096 wide): two texels per quadratic curve,
//     (p1.x, p1.y, p2.x, p2.y) then (p3.x, p3.y, 0, 0);
//   band texture (RGBA16UI, 4096 wide): per glyph 16 header texels
//     (count, offset) for 8 horizontal then 8 vertical bands, followed by the
//     band lists, one texel (curve column, curve row) per curve.
// A glyph's header and each band list never cross the end of a row, so the
// fragment stage can read them as consecutive texels of one row.
//
// Render thread only. uploadToGPU needs a current GL context; everything else
// is CPU work.

#include <memory>

#include "utils/types.h"

struct stbtt_fontinfo;

namespace Kavo {

class Texture;

class GlyphCurveFont {
public:
    static constexpr i32 kBandTextureWidth = 4096;
    static constexpr i32 kBandCount = 8;
    // Outlines with more curves are rejected (logged) so that band lists and
    // header offsets always fit the band texture's 16-bit fields.
    static constexpr i32 kMaxCurvesPerGlyph = 1024;
    // Code point drawn for malformed text and for code points no source has.
    static constexpr u32 kReplacementCodePoint = 0xFFFD;

    struct GlyphInfo {
        r32 emBounds[4] = {};      // minX, minY, maxX, maxY (em), grown by 0.02 em
        r32 bandTransform[4] = {}; // scaleX, scaleY, offsetX, offsetY: em -> band coordinates
        i32 glyphData[4] = {};     // band column, band row, max horizontal band, max vertical band
        r32 advance = 0.0f;        // em
    };

    GlyphCurveFont();
    ~GlyphCurveFont();
    GlyphCurveFont(GlyphCurveFont&&) noexcept;
    GlyphCurveFont& operator=(GlyphCurveFont&&) noexcept;
    GlyphCurveFont(const GlyphCurveFont&) = delete;
    GlyphCurveFont& operator=(const GlyphCurveFont&) = delete;

    // True when the handle holds an implementation (not moved from).
    bool valid() const { return impl != nullptr; }

    // Removes every source and glyph and empties both images.
    void clear();
    // Copies the bytes of a TrueType file; returns the source index or -1.
    i32 addFontSource(Slice<const u8> ttf);
    // Borrows an initialised font info and the file bytes it reads, both kept
    // alive by the caller.
    i32 addFontInfo(const stbtt_fontinfo* info, Slice<const u8> bytes);
    // Builds the listed code points that are not built yet; true when any was added.
    bool ensureGlyphs(const u32* codePoints, i32 count);
    // Replaces both textures with new ones holding the whole CPU images.
    void uploadToGPU();

    const GlyphInfo* findGlyph(u32 codePoint) const;
    // Glyph to draw for a code point: its own, else the replacement glyph (or '?')
    // for printable code points; null for control characters without a glyph.
    const GlyphInfo* findDrawableGlyph(u32 codePoint) const;
    r32 getKerning(u32 left, u32 right) const;
    void getVerticalMetrics(r32& ascent, r32& descent, r32& lineGap) const;

    Texture getCurveTexture() const;
    Texture getBandTexture() const;

    // CPU images (for the upload and for inspection).
    i32 glyphCount() const;
    i32 sourceCount() const;
    const r32* curveData() const;
    const u16* bandData() const;
    i32 curveTextureWidth() const;
    // Rows in use: cursor row + 1 (the height of the next upload).
    i32 curveRowsUsed() const;
    i32 bandRowsUsed() const;
    bool hasCurves() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// True when stb_truetype can open the first font of the bytes (a TrueType
// file or collection); checks outside bytes before other font code sees them.
bool truetype_bytes_valid(Slice<const u8> ttf);

// True for code points that are never drawn with the replacement glyph.
bool glyph_curve_is_control(u32 codePoint);

} // namespace Kavo
