// Font file bytes over arbitrary bytes: refused by the check before any other
// font code sees them, or opened as a font source, its metrics read and the
// outlines of a few code points built (each checked before it is decoded).
#include <cstdint>

#include "graphics/slug/slug_font.h"

using namespace Kavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Slice<const u8> bytes{data, static_cast<i32>(size)};
    if (!truetype_bytes_valid(bytes)) {
        return 0;
    }
    GlyphCurveFont font;
    if (font.addFontSource(bytes) < 0) {
        return 0;
    }
    r32 ascent = 0, descent = 0, gap = 0;
    font.getVerticalMetrics(ascent, descent, gap);
    const u32 code_points[] = {'A', 'g', 0xE9, 0x20AC};
    font.ensureGlyphs(code_points, 4);
    return 0;
}
