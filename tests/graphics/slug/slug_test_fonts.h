#pragma once
// Font bytes for the glyph-curve tests (Debian package fonts-dejavu-core).

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/slug/slug_font.h"

namespace Kavo::test {

inline const std::vector<u8>& dejavu(const char* name = "DejaVuSans.ttf") {
    static std::vector<std::pair<std::string, std::vector<u8>>> cache;
    for (auto& entry : cache) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    std::ifstream file(std::string("/usr/share/fonts/truetype/dejavu/") + name, std::ios::binary);
    cache.emplace_back(name, std::vector<u8>((std::istreambuf_iterator<char>(file)), {}));
    return cache.back().second;
}

inline Slice<const u8> slice_of(const std::vector<u8>& bytes) {
    return {bytes.data(), static_cast<i32>(bytes.size())};
}

// A font with the given sources whose Latin-1 glyphs and the replacement
// glyphs are built already, so that layouts need no GPU upload.
inline void build_latin(GlyphCurveFont& font) {
    std::vector<u32> cps;
    for (u32 cp = 32; cp < 256; ++cp) {
        cps.push_back(cp);
    }
    cps.push_back(GlyphCurveFont::kReplacementCodePoint);
    font.ensureGlyphs(cps.data(), static_cast<i32>(cps.size()));
}

} // namespace Kavo::test
