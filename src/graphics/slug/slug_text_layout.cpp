// Glyph-curve text layout: decoding, glyph building, line breaking, placement.

#include "graphics/slug/slug_text_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Kavo {

// Each branch keeps the lead byte's payload bits, the sequence length and the smallest value that
// length may encode; every continuation byte then adds six bits. For E2 82 AC the value goes 0x2,
// 0x82, 0x20AC. The cursor moves only on success, so decodeUtf8 has to step over a rejected byte
// itself.
bool slug_next_utf8_code_point(const char** cursor, const char* end, u32* codePoint) {
    const u8* p = reinterpret_cast<const u8*>(*cursor);
    const u8* e = reinterpret_cast<const u8*>(end);
    if (p >= e) {
        return false;
    }
    const u8 lead = p[0];
    i32 length = 0;
    u32 value = 0;
    u32 minimum = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        *cursor += 1;
        return true;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // Checked before the loop so that p[i] is never read at or past the end.
    if (e - p < length) {
        return false;
    }
    for (i32 i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return false;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80. Lead bytes F5
    // to F7 pass the branch above and are turned away here, since even F5 80 80 80 gives 0x140000.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return false;
    }
    *codePoint = value;
    *cursor += length;
    return true;
}

// Both vectors live across calls, so their storage can be reused. Each decode overwrites
// codePoints, which the layout methods and the public accessor expose by reference.
struct GlyphCurveTextLayout::Impl {
    std::vector<u32> codePoints;
    std::vector<u32> missing;
};

namespace {

// Half-open range of indices into the decoded code points. A space or line feed that ended the
// line lies outside the spans, so it is neither drawn nor counted in the width.
struct LineSpan {
    i32 start;
    i32 end;
    r32 width; // em
};

// The negated comparisons make NaN bounds count as empty too. Callers skip the instance but still
// advance the pen, so a blank glyph keeps its room.
bool box_empty(const GlyphCurveFont::GlyphInfo& g) {
    return !(g.emBounds[0] < g.emBounds[2]) || !(g.emBounds[1] < g.emBounds[3]);
}

// penX is in em and gets scaled here, while ox and ty are already in output units. With x bounds
// 0.1 to 0.5, penX 2, s 10 and ox -5, the half width is 2 and the centre is (0.3 + 2) * 10 - 5 =
// 18.
SlugGlyphData make_instance(const GlyphCurveFont::GlyphInfo& g, r32 penX, r32 s, r32 ox, r32 ty) {
    SlugGlyphData d;
    d.localTransform[0] = (g.emBounds[2] - g.emBounds[0]) * 0.5f * s;
    d.localTransform[1] = (g.emBounds[3] - g.emBounds[1]) * 0.5f * s;
    d.localTransform[2] = ((g.emBounds[2] + g.emBounds[0]) * 0.5f + penX) * s + ox;
    d.localTransform[3] = ty;
    std::memcpy(d.emBounds, g.emBounds, sizeof(d.emBounds));
    std::memcpy(d.glyphData, g.glyphData, sizeof(d.glyphData));
    std::memcpy(d.bandTransform, g.bandTransform, sizeof(d.bandTransform));
    return d;
}

r32 center_y(const GlyphCurveFont::GlyphInfo& g) {
    return (g.emBounds[3] + g.emBounds[1]) * 0.5f;
}

// Advance of code point i with the kerning towards the next one (any next one).
r32 advance_at(const GlyphCurveFont& font, const std::vector<u32>& cps, size_t i) {
    const GlyphCurveFont::GlyphInfo* g = font.findDrawableGlyph(cps[i]);
    // A code point with nothing to draw takes no room. The kerning below uses the original code
    // points even when the replacement glyph supplies the advance.
    if (!g) {
        return 0.0f;
    }
    r32 advance = g->advance;
    if (i + 1 < cps.size()) {
        advance += font.getKerning(cps[i], cps[i + 1]);
    }
    return advance;
}

// Breaks the code points into lines no wider than wrapWidth em (no wrapping
// when wrapWidth is negative). Returns the lines; `wraps` counts breaks made
// for width.
std::vector<LineSpan> break_lines(const GlyphCurveFont& font, const std::vector<u32>& cps, r32 wrapWidth,
                                  bool wrap) {
    // The wrap flag alone turns the width test on. With advances of 1, no kerning and a limit of
    // 4, "ab cd" overflows at d (4 + 1 > 4): the span 0 to 2 is stored with width 2, the pen is
    // rebuilt to 2 for "cd", and the final span is 3 to 5.
    std::vector<LineSpan> lines;
    const i32 count = static_cast<i32>(cps.size());
    i32 lineStart = 0;
    i32 lastSpace = -1;
    r32 penAtSpace = 0.0f;
    r32 pen = 0.0f;
    for (i32 i = 0; i < count; ++i) {
        const u32 cp = cps[static_cast<size_t>(i)];
        if (cp == '\n') {
            lines.push_back({lineStart, i, pen});
            lineStart = i + 1;
            lastSpace = -1;
            pen = 0.0f;
            continue;
        }
        // The pen is saved before the space's own advance, so a line broken here is measured
        // without that space.
        if (cp == ' ') {
            lastSpace = i;
            penAtSpace = pen;
        }
        const r32 advance = advance_at(font, cps, static_cast<size_t>(i));
        // Without the pen > 0 test, a code point wider than the limit would push an empty line
        // before itself; with it, such a code point gets a line of its own.
        if (wrap && pen + advance > wrapWidth && pen > 0.0f) {
            // A space at the very start of the line is no break point, as it would give an empty
            // span. The line is then cut right before code point i, inside the word if need be.
            if (lastSpace > lineStart) {
                lines.push_back({lineStart, lastSpace, penAtSpace});
                lineStart = lastSpace + 1;
                pen = 0.0f;
                // What follows the space was measured as part of the old line, so the pen is
                // rebuilt from those code points up to i. When i is itself the space, the loop
                // does nothing and the next line starts at 0.
                for (i32 j = lineStart; j <= i; ++j) {
                    const GlyphCurveFont::GlyphInfo* g = font.findDrawableGlyph(cps[static_cast<size_t>(j)]);
                    if (!g) {
                        continue;
                    }
                    pen += g->advance;
                    if (j < i) {
                        pen += font.getKerning(cps[static_cast<size_t>(j)], cps[static_cast<size_t>(j + 1)]);
                    }
                }
            } else {
                lines.push_back({lineStart, i, pen});
                lineStart = i;
                pen = advance;
            }
            lastSpace = -1;
        } else {
            pen += advance;
        }
    }
    // Text ending in a line feed leaves lineStart equal to count, so no empty last span is added.
    if (lineStart < count) {
        lines.push_back({lineStart, count, pen});
    }
    return lines;
}

} // namespace

GlyphCurveTextLayout::GlyphCurveTextLayout() : impl(std::make_unique<Impl>()) {}
GlyphCurveTextLayout::~GlyphCurveTextLayout() = default;
// A moved-from layout has no impl; assign a new one to it before calling its other methods.
GlyphCurveTextLayout::GlyphCurveTextLayout(GlyphCurveTextLayout&&) noexcept = default;
GlyphCurveTextLayout& GlyphCurveTextLayout::operator=(GlyphCurveTextLayout&&) noexcept = default;

const std::vector<u32>& GlyphCurveTextLayout::codePoints() const {
    return impl->codePoints;
}

void GlyphCurveTextLayout::decodeUtf8(const char* text) {
    impl->codePoints.clear();
    if (!text) {
        return;
    }
    const char* cursor = text;
    const char* end = text + std::strlen(text);
    while (cursor < end) {
        u32 cp = 0;
        // A failed decode leaves the cursor alone, so the step of one byte below is what makes the
        // loop end. The bytes E2 82 41 give U+FFFD twice and then 'A'.
        if (slug_next_utf8_code_point(&cursor, end, &cp)) {
            impl->codePoints.push_back(cp);
        } else {
            // Malformed input: one replacement per rejected byte, then resync.
            impl->codePoints.push_back(GlyphCurveFont::kReplacementCodePoint);
            cursor += 1;
        }
    }
}

bool GlyphCurveTextLayout::buildMissingGlyphs(GlyphCurveFont& font) {
    std::vector<u32>& missing = impl->missing;
    missing.clear();
    bool needsReplacement = false;
    for (u32 cp : impl->codePoints) {
        if (!font.findGlyph(cp)) {
            missing.push_back(cp);
            // A control character never asks for the replacement glyph, because findDrawableGlyph
            // does not fall back for it.
            needsReplacement = needsReplacement || !glyph_curve_is_control(cp);
        }
    }
    if (missing.empty()) {
        return false;
    }
    // Whether a source has the missing code points is not known yet, so both fallbacks are
    // requested in the same batch and one upload covers them all.
    if (needsReplacement) {
        missing.push_back(GlyphCurveFont::kReplacementCodePoint);
        missing.push_back('?');
    }
    // std::unique drops only adjacent duplicates, hence the sort. Duplicates come from repeated
    // characters and from a '?' already in the text.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    if (font.ensureGlyphs(missing.data(), static_cast<i32>(missing.size()))) {
        font.uploadToGPU();
        return true;
    }
    return false;
}

bool GlyphCurveTextLayout::prepareText(const char* text, GlyphCurveFont& font) {
    decodeUtf8(text);
    return buildMissingGlyphs(font);
}

// Places glyphs on a baseline at y = 0, starting at x = 0. Line feeds are skipped without breaking
// the line, and the width is reported in scaled units.
void GlyphCurveTextLayout::layoutLine(const char* text, GlyphCurveFont& font, r32 scale,
                                      std::vector<SlugGlyphData>& out, r32* width) {
    prepareText(text, font);
    const std::vector<u32>& cps = impl->codePoints;
    r32 pen = 0.0f;
    r32 widest = 0.0f;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] == '\n') {
            continue;
        }
        const GlyphCurveFont::GlyphInfo* g = font.findDrawableGlyph(cps[i]);
        if (!g) {
            continue;
        }
        if (!box_empty(*g)) {
            out.push_back(make_instance(*g, pen, scale, 0.0f, center_y(*g) * scale));
        }
        pen += advance_at(font, cps, i);
        // The maximum is kept, not the final pen, because negative kerning or advances can move
        // the pen back.
        widest = std::max(widest, pen);
    }
    if (width) {
        *width = widest * scale;
    }
}

void GlyphCurveTextLayout::layoutCentered(const char* text, GlyphCurveFont& font,
                                          std::vector<SlugGlyphData>& out, r32* width, r32* height) {
    prepareText(text, font);
    const std::vector<u32>& cps = impl->codePoints;
    if (cps.empty()) {
        if (width) {
            *width = 0.0f;
        }
        if (height) {
            *height = 0.0f;
        }
        return;
    }
    r32 a = 0, d = 0, g = 0;
    font.getVerticalMetrics(a, d, g);
    const r32 lineHeight = a - d + g;
    // Remembers where this call's instances begin, so the centring pass does not shift entries the
    // caller already had.
    const size_t first = out.size();
    r32 penX = 0.0f;
    r32 penY = 0.0f;
    r32 widest = 0.0f;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] == '\n') {
            penX = 0.0f;
            penY -= lineHeight;
            continue;
        }
        const GlyphCurveFont::GlyphInfo* glyph = font.findDrawableGlyph(cps[i]);
        if (!glyph) {
            continue;
        }
        if (!box_empty(*glyph)) {
            out.push_back(make_instance(*glyph, penX, 1.0f, 0.0f, center_y(*glyph) + penY));
        }
        r32 advance = glyph->advance;
        // The glyph after a line feed sits on another line, so no kerning is applied towards it.
        if (i + 1 < cps.size() && cps[i + 1] != '\n') {
            advance += font.getKerning(cps[i], cps[i + 1]);
        }
        penX += advance;
        widest = std::max(widest, penX);
    }
    // Lines were placed with the first baseline at 0, and the block's size is known only now. With
    // ascent 0.8, descent -0.2, gap 0.1 and two lines, penY is -1.1 and the height 2.1; the shift
    // of 1.05 - 0.8 = 0.25 puts the top at 1.05 and the bottom at -1.05.
    const r32 blockHeight = a - d - penY;
    for (size_t i = first; i < out.size(); ++i) {
        // Every line moves by the same half width, so the lines keep a common left edge.
        out[i].localTransform[2] -= widest / 2.0f;
        out[i].localTransform[3] += blockHeight / 2.0f - a;
    }
    if (width) {
        *width = widest;
    }
    if (height) {
        *height = blockHeight;
    }
}

void GlyphCurveTextLayout::layoutInBox(const char* text, GlyphCurveFont& font, r32 scale, Vec2 box,
                                       r32 fontSize, i32 alignment, std::vector<SlugGlyphData>& out,
                                       r32* width, r32* height) {
    // Zeroed first so that the early returns below still leave defined sizes.
    if (width) {
        *width = 0.0f;
    }
    if (height) {
        *height = 0.0f;
    }
    prepareText(text, font);
    const std::vector<u32>& cps = impl->codePoints;
    if (cps.empty()) {
        return;
    }
    r32 a = 0, d = 0, g = 0;
    font.getVerticalMetrics(a, d, g);
    const r32 em = a - d;
    const r32 lineHeight = em + g;
    // A font without metrics, a non-positive size or a box that is not finite
    // gives no usable line limit: nothing is laid out.
    if (!(lineHeight > 0.0f) || !(fontSize > 0.0f) || !std::isfinite(box.x) || !std::isfinite(box.y) ||
        !std::isfinite(scale)) {
        return;
    }
    // Converts the box to em, taking fontSize as the height of ascent minus descent. With em 1.2,
    // fontSize 24 and a box of 240 by 60, the limits are 12 and 3. Breaks follow fontSize but
    // glyph sizes follow scale; the two agree when scale is fontSize / em.
    const r32 wrapWidth = em * box.x / fontSize;
    const r32 boxHeight = em * box.y / fontSize;
    std::vector<LineSpan> lines = break_lines(font, cps, wrapWidth, true);

    const r32 fit = std::floor(boxHeight / lineHeight);
    // At least one line is kept, however low the box is. The cap comes before the cast because
    // converting an out-of-range float to an integer is undefined.
    const i32 maxLines = fit >= 1.0f ? static_cast<i32>(std::min(fit, 1.0e9f)) : 1;
    if (static_cast<i32>(lines.size()) > maxLines) {
        lines.resize(static_cast<size_t>(maxLines));
    }
    // The gap lies between lines, so the last one is taken off: two lines of 1.3 with gap 0.1 make
    // 2.5.
    const r32 textHeight = static_cast<r32>(lines.size()) * lineHeight - g;
    r32 s = scale;
    // Shrinks the text when the scale is too large for the box: at scale 30 a height of 2.5 needs
    // 75, so a box height of 60 lowers s to 24. Widths use s as well and shrink with it.
    if (textHeight * s > box.y) {
        s = box.y / textHeight;
    }
    const r32 blockHeight = textHeight * s;

    r32 widest = 0.0f;
    for (size_t li = 0; li < lines.size(); ++li) {
        const LineSpan& line = lines[li];
        const r32 lineWidth = s * line.width;
        widest = std::max(widest, lineWidth);
        r32 ox = 0.0f;
        switch (alignment) {
        case 0:
            ox = -lineWidth / 2.0f;
            break;
        case 1:
            ox = -box.x / 2.0f;
            break;
        case 2:
            ox = box.x / 2.0f - lineWidth;
            break;
        default:
            ox = 0.0f;
            break;
        }
        // Tops step down from half the block height: with height 50, s 20 and line height 1.3,
        // they are 25 and -1.
        const r32 top = blockHeight / 2.0f - static_cast<r32>(li) * lineHeight * s;
        r32 pen = 0.0f;
        for (i32 j = line.start; j < line.end; ++j) {
            const u32 cp = cps[static_cast<size_t>(j)];
            const GlyphCurveFont::GlyphInfo* glyph = font.findDrawableGlyph(cp);
            if (!glyph) {
                continue;
            }
            if (!box_empty(*glyph)) {
                out.push_back(make_instance(*glyph, pen, s, ox, center_y(*glyph) * s + top - s * em));
            }
            pen += glyph->advance;
            if (j + 1 < line.end) {
                pen += font.getKerning(cp, cps[static_cast<size_t>(j + 1)]);
            }
        }
    }
    if (width) {
        *width = widest;
    }
    if (height) {
        *height = blockHeight;
    }
}

// Repeats the breaking rules of break_lines while keeping only a line count and the widest line,
// so change both loops together. It replaces the decoded code points, and glyphs not built yet are
// not measured with their own advances; call prepareText first.
Vec2 GlyphCurveTextLayout::measureText(const char* text, const GlyphCurveFont& font, r32 fontSize,
                                       r32 wrapWidth) {
    decodeUtf8(text);
    const std::vector<u32>& cps = impl->codePoints;
    r32 a = 0, d = 0, g = 0;
    font.getVerticalMetrics(a, d, g);
    const r32 em = a - d;
    if (!(em > 0.0f)) {
        return {0.0f, 0.0f};
    }
    const r32 s = fontSize / em;
    const r32 lineHeight = em + g;
    const bool wrap = wrapWidth > 0.0f;
    const r32 ww = wrap ? wrapWidth / s : 0.0f;

    // Starting at one gives empty text the height of a single line: (em + g - g) * s, which is
    // fontSize.
    i32 lines = 1;
    r32 pen = 0.0f;
    r32 widest = 0.0f;
    i32 lastSpace = -1;
    r32 penAtSpace = 0.0f;
    i32 lineStart = 0;
    const i32 count = static_cast<i32>(cps.size());
    for (i32 i = 0; i < count; ++i) {
        const u32 cp = cps[static_cast<size_t>(i)];
        if (cp == '\n') {
            widest = std::max(pen, widest);
            lines += 1;
            pen = 0.0f;
            lineStart = i + 1;
            lastSpace = -1;
            continue;
        }
        if (cp == ' ') {
            lastSpace = i;
            penAtSpace = pen;
        }
        const r32 advance = advance_at(font, cps, static_cast<size_t>(i));
        if (wrap && pen + advance > ww && pen > 0.0f) {
            if (lastSpace > lineStart) {
                widest = std::max(penAtSpace, widest);
                lineStart = lastSpace + 1;
                pen = 0.0f;
                for (i32 j = lineStart; j <= i; ++j) {
                    const GlyphCurveFont::GlyphInfo* glyph =
                        font.findDrawableGlyph(cps[static_cast<size_t>(j)]);
                    if (!glyph) {
                        continue;
                    }
                    pen += glyph->advance;
                    if (j < i) {
                        pen += font.getKerning(cps[static_cast<size_t>(j)], cps[static_cast<size_t>(j + 1)]);
                    }
                }
            } else {
                widest = std::max(pen, widest);
                lineStart = i;
                pen = advance;
            }
            lastSpace = -1;
            lines += 1;
        } else {
            pen += advance;
        }
    }
    // The last line has not been compared with widest yet, so its pen is included here.
    return {std::max(pen, widest) * s, (static_cast<r32>(lines) * lineHeight - g) * s};
}

} // namespace Kavo
