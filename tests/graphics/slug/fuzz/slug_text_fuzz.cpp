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

// Every glyph the font has is built once, so layouts never need a GPU upload.
GlyphCurveFont& fuzz_font() {
    static GlyphCurveFont font = [] {
        static std::vector<u8> bytes = [] {
            std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
            return std::vector<u8>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        }();
        GlyphCurveFont f;
        f.addFontSource({bytes.data(), static_cast<i32>(bytes.size())});
        std::vector<u32> all;
        for (u32 cp = 0; cp <= 0x10FFFF; ++cp) {
            all.push_back(cp);
        }
        f.ensureGlyphs(all.data(), static_cast<i32>(all.size()));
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
