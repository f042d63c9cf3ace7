#pragma once
// GlyphCurveTextLayout: UTF-8 text to SlugGlyphData instances.
//
// Placements: one line from the origin (layoutLine), a block broken at line
// feeds and centred on the origin in em (layoutCentered), and word-wrapped
// lines fitted into a box centred on the origin (layoutInBox); measureText
// gives the size word-wrapped text takes. Instances are appended to the
// caller's array with draw call index 0.
//
// Text handling: a sequence the UTF-8 decoder rejects becomes one U+FFFD per
// rejected byte and decoding goes on after it; a printable code point that no
// font source has is drawn with the font's replacement glyph (U+FFFD, else
// '?'). Control characters other than the line feed are skipped unless the
// font maps them. A null text is an empty text.
//
// Render thread only (it builds glyphs and uploads the font's textures).

#include <memory>
#include <vector>

#include "graphics/slug/slug_font.h"
#include "graphics/slug/slug_glyph_data.h"
#include "math/vec.h"

namespace Kavo {

// Decodes one UTF-8 sequence at *cursor (before end). On success stores the
// code point, advances the cursor and returns true; a rejected sequence
// (stray continuation byte, lead byte above 0xF7, cut sequence, bad
// continuation, overlong form, surrogate, value above 0x10FFFF) returns false
// and leaves the cursor where it was.
bool slug_next_utf8_code_point(const char** cursor, const char* end, u32* codePoint);

class GlyphCurveTextLayout {
public:
    GlyphCurveTextLayout();
    ~GlyphCurveTextLayout();
    GlyphCurveTextLayout(GlyphCurveTextLayout&&) noexcept;
    GlyphCurveTextLayout& operator=(GlyphCurveTextLayout&&) noexcept;
    GlyphCurveTextLayout(const GlyphCurveTextLayout&) = delete;
    GlyphCurveTextLayout& operator=(const GlyphCurveTextLayout&) = delete;

    void decodeUtf8(const char* text);
    // Builds the glyphs of the decoded text that the font lacks and uploads
    // the font when any was added; returns whether any was added.
    bool buildMissingGlyphs(GlyphCurveFont& font);
    bool prepareText(const char* text, GlyphCurveFont& font);

    void layoutLine(const char* text, GlyphCurveFont& font, r32 scale, std::vector<SlugGlyphData>& out,
                    r32* width);
    void layoutCentered(const char* text, GlyphCurveFont& font, std::vector<SlugGlyphData>& out, r32* width,
                        r32* height);
    // alignment: 0 centre each line, 1 left edge of the box, 2 right edge, other: lines start at x = 0.
    void layoutInBox(const char* text, GlyphCurveFont& font, r32 scale, Vec2 box, r32 fontSize, i32 alignment,
                     std::vector<SlugGlyphData>& out, r32* width, r32* height);
    // No wrapping when wrapWidth is not positive. Builds no glyphs.
    Vec2 measureText(const char* text, const GlyphCurveFont& font, r32 fontSize, r32 wrapWidth);

    // The code points of the latest decode.
    const std::vector<u32>& codePoints() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
