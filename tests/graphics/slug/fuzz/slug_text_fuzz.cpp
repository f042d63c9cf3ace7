// Text layout over arbitrary bytes: malformed UTF-8, control characters, code
// points no font has, odd boxes and alignments must never crash.
// Input: byte 0 alignment, bytes 1-2 box width, bytes 3-4 box height, rest text.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/slug/slug_text_layout.h"

using namespace Kavo;

namespace {

// The font file, loaded once. Glyphs are built as inputs reach them (see
// below) and kept: building every glyph the font has up front took 13 CPU-s
// of a sanitized -O0 build before the first input ran, and could exceed the
// per-input timeout on a loaded machine.
GlyphCurveFont& fuzz_font() {
    static GlyphCurveFont font = [] {
        static std::vector<u8> bytes = [] {
            std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
            return std::vector<u8>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        }();
        GlyphCurveFont f;
        f.addFontSource({bytes.data(), static_cast<i32>(bytes.size())});
        return f;
    }();
    return font;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GlyphCurveFont& font = fuzz_font();
    static GlyphCurveTextLayout layout;
    if (size < 5) {
        return 0;
    }
    const i32 alignment = static_cast<i8>(data[0]);
    const r32 boxWidth = static_cast<r32>(data[1] | (data[2] << 8)) / 64.0f;
    const r32 boxHeight = static_cast<r32>(data[3] | (data[4] << 8)) / 64.0f;
    const std::string text(reinterpret_cast<const char*>(data + 5), size - 5); // stops at an embedded NUL
    // The glyphs of the text's code points and the two the layout falls back
    // to are built before the layout runs, so it never finds one missing that
    // the font has (and never asks for a GPU upload): the layout looks up no
    // other glyph, so it sees what it would see with every glyph built.
    layout.decodeUtf8(text.c_str());
    std::vector<u32> wanted = layout.codePoints();
    wanted.push_back(GlyphCurveFont::kReplacementCodePoint);
    wanted.push_back('?');
    font.ensureGlyphs(wanted.data(), static_cast<i32>(wanted.size()));
    r32 a = 0, d = 0, g = 0;
    font.getVerticalMetrics(a, d, g);
    const r32 fontSize = 1.0f + static_cast<r32>(data[0] & 0x0F);
    const r32 scale = fontSize / (a - d);
    std::vector<SlugGlyphData> out;
    r32 w = 0, h = 0;
    layout.layoutInBox(text.c_str(), font, scale, {boxWidth, boxHeight}, fontSize, alignment, out, &w, &h);
    layout.layoutLine(text.c_str(), font, scale, out, &w);
    layout.layoutCentered(text.c_str(), font, out, &w, &h);
    const Vec2 measured = layout.measureText(text.c_str(), font, fontSize, boxWidth);
    for (const SlugGlyphData& glyph : out) {
        if (!std::isfinite(glyph.localTransform[2]) || !std::isfinite(glyph.localTransform[3])) {
            __builtin_trap();
        }
    }
    if (!std::isfinite(measured.x) || !std::isfinite(measured.y)) {
        __builtin_trap();
    }
    return 0;
}
