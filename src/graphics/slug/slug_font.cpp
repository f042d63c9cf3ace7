// CPU side of GlyphCurveFont: sources, glyph building, curve and band images.

#include "graphics/slug/slug_font.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "graphics/slug/slug_font_impl.h"
#include "math/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

namespace {

struct Curve {
    r32 p1x, p1y, p2x, p2y, p3x, p3y;
    r32 maxX() const { return std::max({p1x, p2x, p3x}); }
    r32 minX() const { return std::min({p1x, p2x, p3x}); }
    r32 maxY() const { return std::max({p1y, p2y, p3y}); }
    r32 minY() const { return std::min({p1y, p2y, p3y}); }
};

struct BandEntry {
    i32 curve;
    Curve c;
};

// Index of the first float of a texel in a row-major RGBA array; aborts with
// the caller's line for a negative row, column or index.
size_t texel_index(i32 row, i32 width, i32 column, const char* file, int line) {
    checked_cast<u64>(row, file, line);
    checked_cast<u64>(column, file, line);
    const i64 index = (static_cast<i64>(row) * width + column) * 4;
    return static_cast<size_t>(checked_cast<u64>(index, file, line));
}

#define KAVO_TEXEL(row, width, column) texel_index((row), (width), (column), __FILE__, __LINE__)

} // namespace

bool truetype_bytes_valid(Slice<const u8> ttf) {
    if (!ttf.data || ttf.count < 12) {
        return false;
    }
    const int offset = stbtt_GetFontOffsetForIndex(ttf.data, 0);
    stbtt_fontinfo info;
    return offset >= 0 && offset < ttf.count && stbtt_InitFont(&info, ttf.data, offset) != 0;
}

bool glyph_curve_is_control(u32 codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
}

GlyphCurveFont::Impl::~Impl() {
    freeSources();
}

void GlyphCurveFont::Impl::freeSources() {
    for (FontSource& source : sources) {
        if (source.owned) {
            delete source.info;
        }
    }
    sources.clear();
}

GlyphCurveFont::GlyphCurveFont() : impl(std::make_unique<Impl>()) {}
GlyphCurveFont::~GlyphCurveFont() = default;
GlyphCurveFont::GlyphCurveFont(GlyphCurveFont&&) noexcept = default;
GlyphCurveFont& GlyphCurveFont::operator=(GlyphCurveFont&&) noexcept = default;

void GlyphCurveFont::clear() {
    if (!impl) {
        return;
    }
    impl->freeSources();
    impl->glyphs.clear();
    impl->curveData.clear();
    impl->bandData.clear();
    impl->curveRowCapacity = 1;
    impl->bandRowCapacity = 1;
    impl->curveCursor[0] = impl->curveCursor[1] = 0;
    impl->bandCursor[0] = impl->bandCursor[1] = 0;
    impl->emScale = 1.0f;
    impl->textures.reset();
}

static i32 add_source(GlyphCurveFont::Impl& impl, GlyphCurveFont::Impl::FontSource source) {
    source.scale = stbtt_ScaleForMappingEmToPixels(source.info, 1.0f);
    if (impl.sources.empty()) {
        impl.emScale = source.scale;
        impl.curveData.assign(static_cast<size_t>(impl.curveRowCapacity) * impl.curveTextureWidth * 4, 0.0f);
        impl.bandData.assign(
            static_cast<size_t>(impl.bandRowCapacity) * GlyphCurveFont::kBandTextureWidth * 4, 0);
    }
    impl.sources.push_back(std::move(source));
    return static_cast<i32>(impl.sources.size() - 1);
}

i32 GlyphCurveFont::addFontSource(Slice<const u8> ttf) {
    KAVO_ASSERT(impl);
    const i32 index = static_cast<i32>(impl->sources.size());
    Impl::FontSource source;
    source.owned = true;
    if (ttf.data && ttf.count > 0) {
        source.bytes.assign(ttf.data, ttf.data + ttf.count);
    }
    source.info = new stbtt_fontinfo();
    bool ok = false;
    if (!source.bytes.empty()) {
        const int offset = stbtt_GetFontOffsetForIndex(source.bytes.data(), 0);
        ok = offset >= 0 && stbtt_InitFont(source.info, source.bytes.data(), offset) != 0;
    }
    if (!ok) {
        KAVO_LOG_ERROR("Failed to initialize font source %d", index);
        delete source.info;
        return -1;
    }
    // The info points into bytes; moving the vector keeps its heap block.
    return add_source(*impl, std::move(source));
}

i32 GlyphCurveFont::addFontInfo(const stbtt_fontinfo* info) {
    KAVO_ASSERT(impl);
    KAVO_ASSERT(info);
    Impl::FontSource source;
    source.owned = false;
    source.info = const_cast<stbtt_fontinfo*>(info);
    return add_source(*impl, std::move(source));
}

static std::vector<Curve> extract_glyph_curves(const stbtt_fontinfo* info, int glyphIndex, r32 scale) {
    std::vector<Curve> curves;
    stbtt_vertex* vertices = nullptr;
    const int count = stbtt_GetGlyphShape(info, glyphIndex, &vertices);
    if (count <= 0 || !vertices) {
        return curves;
    }
    r32 cx = 0.0f;
    r32 cy = 0.0f;
    for (int i = 0; i < count; ++i) {
        const stbtt_vertex& v = vertices[i];
        const r32 x = v.x * scale;
        const r32 y = v.y * scale;
        switch (v.type) {
        case STBTT_vmove:
            cx = x;
            cy = y;
            break;
        case STBTT_vline:
            curves.push_back({cx, cy, (cx + x) * 0.5f, (cy + y) * 0.5f, x, y});
            cx = x;
            cy = y;
            break;
        case STBTT_vcurve:
            curves.push_back({cx, cy, v.cx * scale, v.cy * scale, x, y});
            cx = x;
            cy = y;
            break;
        case STBTT_vcubic: {
            const r32 p0[2] = {cx, cy};
            const r32 p1[2] = {v.cx * scale, v.cy * scale};
            const r32 p2[2] = {v.cx1 * scale, v.cy1 * scale};
            const r32 p3[2] = {x, y};
            auto bez = [&](r32 t, i32 axis) {
                const r32 u = 1.0f - t;
                return u * u * u * p0[axis] + 3.0f * u * u * t * p1[axis] + 3.0f * u * t * t * p2[axis] +
                       t * t * t * p3[axis];
            };
            const r32 ts[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
            for (int piece = 0; piece < 3; ++piece) {
                const r32 t0 = ts[piece];
                const r32 t1 = ts[piece + 1];
                const r32 tm = (t0 + t1) * 0.5f;
                Curve c;
                c.p1x = bez(t0, 0);
                c.p1y = bez(t0, 1);
                c.p3x = bez(t1, 0);
                c.p3y = bez(t1, 1);
                c.p2x = 2.0f * bez(tm, 0) - c.p1x * 0.5f - c.p3x * 0.5f;
                c.p2y = 2.0f * bez(tm, 1) - c.p1y * 0.5f - c.p3y * 0.5f;
                curves.push_back(c);
            }
            cx = x;
            cy = y;
            break;
        }
        default:
            break;
        }
    }
    stbtt_FreeShape(info, vertices);
    return curves;
}

static void store_curves(GlyphCurveFont::Impl& impl, const std::vector<Curve>& curves,
                         std::vector<std::pair<i32, i32>>& locations) {
    locations.clear();
    for (const Curve& c : curves) {
        if (impl.curveCursor[0] + 2 > impl.curveTextureWidth) {
            impl.curveCursor[0] = 0;
            impl.curveCursor[1] += 1;
        }
        while (impl.curveCursor[1] >= impl.curveRowCapacity) {
            impl.curveRowCapacity = std::max(1, impl.curveRowCapacity * 2);
            impl.curveData.resize(KAVO_TEXEL(impl.curveRowCapacity, impl.curveTextureWidth, 0), 0.0f);
        }
        const size_t at = KAVO_TEXEL(impl.curveCursor[1], impl.curveTextureWidth, impl.curveCursor[0]);
        const r32 values[8] = {c.p1x, c.p1y, c.p2x, c.p2y, c.p3x, c.p3y, 0.0f, 0.0f};
        std::memcpy(&impl.curveData[at], values, sizeof(values));
        locations.emplace_back(impl.curveCursor[0], impl.curveCursor[1]);
        impl.curveCursor[0] += 2;
    }
}

static void ensure_band_rows(GlyphCurveFont::Impl& impl) {
    while (impl.bandCursor[1] >= impl.bandRowCapacity) {
        impl.bandRowCapacity = std::max(1, impl.bandRowCapacity * 2);
        impl.bandData.resize(KAVO_TEXEL(impl.bandRowCapacity, GlyphCurveFont::kBandTextureWidth, 0), 0);
    }
}

// Moves the band cursor to the next row when a run of `texels` would cross the
// end of the current one (runs longer than a row start a row of their own).
static void keep_run_in_row(GlyphCurveFont::Impl& impl, i32 texels) {
    const i32 width = GlyphCurveFont::kBandTextureWidth;
    if (impl.bandCursor[0] >= width || (impl.bandCursor[0] > 0 && impl.bandCursor[0] + texels > width)) {
        impl.bandCursor[0] = 0;
        impl.bandCursor[1] += 1;
    }
    ensure_band_rows(impl);
}

static void write_band_texel(GlyphCurveFont::Impl& impl, u16 a, u16 b) {
    const i32 width = GlyphCurveFont::kBandTextureWidth;
    if (impl.bandCursor[0] >= width) {
        impl.bandCursor[0] = 0;
        impl.bandCursor[1] += 1;
    }
    ensure_band_rows(impl);
    const size_t at = KAVO_TEXEL(impl.bandCursor[1], width, impl.bandCursor[0]);
    impl.bandData[at + 0] = a;
    impl.bandData[at + 1] = b;
    impl.bandData[at + 2] = 0;
    impl.bandData[at + 3] = 0;
    impl.bandCursor[0] += 1;
}

static void build_glyph_bands(GlyphCurveFont::Impl& impl, const std::vector<Curve>& curves,
                              const std::vector<std::pair<i32, i32>>& locations, const r32 box[4],
                              GlyphCurveFont::GlyphInfo& glyph) {
    constexpr i32 bands = GlyphCurveFont::kBandCount;
    const i32 width = GlyphCurveFont::kBandTextureWidth;
    const r32 minX = box[0], minY = box[1], maxX = box[2], maxY = box[3];
    const r32 w = maxX - minX;
    const r32 h = maxY - minY;
    if (w > 0.0f && h > 0.0f) {
        glyph.bandTransform[0] = bands / w;
        glyph.bandTransform[1] = bands / h;
        glyph.bandTransform[2] = -minX * bands / w;
        glyph.bandTransform[3] = -minY * bands / h;
    }

    keep_run_in_row(impl, 2 * bands);
    const i32 glyphColumn = impl.bandCursor[0];
    const i32 glyphRow = impl.bandCursor[1];
    glyph.glyphData[0] = glyphColumn;
    glyph.glyphData[1] = glyphRow;
    glyph.glyphData[2] = bands - 1;
    glyph.glyphData[3] = bands - 1;
    for (i32 j = 0; j < 2 * bands; ++j) {
        write_band_texel(impl, 0, 0);
    }

    std::vector<BandEntry> lists[2 * bands];
    for (size_t i = 0; i < curves.size(); ++i) {
        const Curve& c = curves[i];
        for (i32 k = 0; k < bands; ++k) {
            if (c.maxY() >= minY + k * h / bands && minY + (k + 1) * h / bands >= c.minY()) {
                lists[k].push_back({static_cast<i32>(i), c});
            }
            if (c.maxX() >= minX + k * w / bands && minX + (k + 1) * w / bands >= c.minX()) {
                lists[bands + k].push_back({static_cast<i32>(i), c});
            }
        }
    }
    for (i32 k = 0; k < bands; ++k) {
        std::sort(lists[k].begin(), lists[k].end(),
                  [](const BandEntry& a, const BandEntry& b) { return a.c.maxX() > b.c.maxX(); });
        std::sort(lists[bands + k].begin(), lists[bands + k].end(),
                  [](const BandEntry& a, const BandEntry& b) { return a.c.maxY() > b.c.maxY(); });
    }

    u16 header[2 * bands][2] = {};
    for (i32 list = 0; list < 2 * bands; ++list) {
        const u16 count = KAVO_CAST(u16, lists[list].size());
        keep_run_in_row(impl, count);
        const i32 offset = (impl.bandCursor[1] - glyphRow) * width + impl.bandCursor[0] - glyphColumn;
        KAVO_ASSERT(offset <= 0xFFFF);
        header[list][0] = count;
        header[list][1] = static_cast<u16>(offset);
        for (const BandEntry& entry : lists[list]) {
            const auto& location = locations[static_cast<size_t>(entry.curve)];
            write_band_texel(impl, KAVO_CAST(u16, location.first), KAVO_CAST(u16, location.second));
        }
    }
    for (i32 j = 0; j < 2 * bands; ++j) {
        const i32 column = glyphColumn + j;
        const size_t at = KAVO_TEXEL(glyphRow + column / width, width, column % width);
        impl.bandData[at + 0] = header[j][0];
        impl.bandData[at + 1] = header[j][1];
    }
}

static bool build_glyph(GlyphCurveFont::Impl& impl, const stbtt_fontinfo* info, u32 codePoint) {
    const int glyphIndex = stbtt_FindGlyphIndex(info, static_cast<int>(codePoint));
    if (glyphIndex <= 0) {
        return false;
    }
    GlyphCurveFont::GlyphInfo glyph;
    int advance = 0;
    int leftBearing = 0;
    stbtt_GetGlyphHMetrics(info, glyphIndex, &advance, &leftBearing);
    glyph.advance = advance * impl.emScale;

    const std::vector<Curve> curves = extract_glyph_curves(info, glyphIndex, impl.emScale);
    if (curves.size() > GlyphCurveFont::kMaxCurvesPerGlyph) {
        // Keeps every band list and header offset within the band texture's
        // 16-bit fields; real outlines stay far below this.
        KAVO_LOG_ERROR("Glyph of code point U+%04X has %zu curves (at most %d), not built", codePoint,
                       curves.size(), GlyphCurveFont::kMaxCurvesPerGlyph);
        return false;
    }
    if (curves.empty()) {
        impl.glyphs[codePoint] = glyph;
        return true;
    }
    r32 box[4] = {curves[0].p1x, curves[0].p1y, curves[0].p1x, curves[0].p1y};
    for (const Curve& c : curves) {
        box[0] = std::min(box[0], c.minX());
        box[1] = std::min(box[1], c.minY());
        box[2] = std::max(box[2], c.maxX());
        box[3] = std::max(box[3], c.maxY());
    }
    box[0] -= 0.02f;
    box[1] -= 0.02f;
    box[2] += 0.02f;
    box[3] += 0.02f;

    std::vector<std::pair<i32, i32>> locations;
    store_curves(impl, curves, locations);
    build_glyph_bands(impl, curves, locations, box, glyph);
    std::memcpy(glyph.emBounds, box, sizeof(box));
    impl.glyphs[codePoint] = glyph;
    return true;
}

bool GlyphCurveFont::ensureGlyphs(const u32* codePoints, i32 count) {
    if (!impl || impl->sources.empty() || !codePoints) {
        return false;
    }
    bool added = false;
    for (i32 i = 0; i < count; ++i) {
        const u32 codePoint = codePoints[i];
        if (impl->glyphs.count(codePoint)) {
            continue;
        }
        const r32 firstScale = impl->emScale;
        for (const Impl::FontSource& source : impl->sources) {
            if (!source.info) {
                continue;
            }
            impl->emScale = source.scale;
            const bool built = build_glyph(*impl, source.info, codePoint);
            impl->emScale = firstScale;
            if (built) {
                added = true;
                break;
            }
        }
    }
    return added;
}

const GlyphCurveFont::GlyphInfo* GlyphCurveFont::findGlyph(u32 codePoint) const {
    if (!impl) {
        return nullptr;
    }
    const auto found = impl->glyphs.find(codePoint);
    return found == impl->glyphs.end() ? nullptr : &found->second;
}

const GlyphCurveFont::GlyphInfo* GlyphCurveFont::findDrawableGlyph(u32 codePoint) const {
    if (const GlyphInfo* glyph = findGlyph(codePoint)) {
        return glyph;
    }
    if (glyph_curve_is_control(codePoint)) {
        return nullptr;
    }
    if (const GlyphInfo* glyph = findGlyph(kReplacementCodePoint)) {
        return glyph;
    }
    return findGlyph('?');
}

r32 GlyphCurveFont::getKerning(u32 left, u32 right) const {
    if (!impl || impl->sources.empty() || !impl->sources[0].info) {
        return 0.0f;
    }
    return stbtt_GetCodepointKernAdvance(impl->sources[0].info, static_cast<int>(left),
                                         static_cast<int>(right)) *
           impl->emScale;
}

void GlyphCurveFont::getVerticalMetrics(r32& ascent, r32& descent, r32& lineGap) const {
    ascent = descent = lineGap = 0.0f;
    if (!impl || impl->sources.empty() || !impl->sources[0].info) {
        return;
    }
    int a = 0, d = 0, g = 0;
    stbtt_GetFontVMetrics(impl->sources[0].info, &a, &d, &g);
    ascent = a * impl->emScale;
    descent = d * impl->emScale;
    lineGap = g * impl->emScale;
}

i32 GlyphCurveFont::glyphCount() const {
    return impl ? static_cast<i32>(impl->glyphs.size()) : 0;
}
i32 GlyphCurveFont::sourceCount() const {
    return impl ? static_cast<i32>(impl->sources.size()) : 0;
}
const r32* GlyphCurveFont::curveData() const {
    return impl ? impl->curveData.data() : nullptr;
}
const u16* GlyphCurveFont::bandData() const {
    return impl ? impl->bandData.data() : nullptr;
}
i32 GlyphCurveFont::curveTextureWidth() const {
    return impl ? impl->curveTextureWidth : 0;
}
i32 GlyphCurveFont::curveRowsUsed() const {
    return impl ? impl->curveCursor[1] + 1 : 0;
}
i32 GlyphCurveFont::bandRowsUsed() const {
    return impl ? impl->bandCursor[1] + 1 : 0;
}
bool GlyphCurveFont::hasCurves() const {
    return impl && (impl->curveCursor[0] != 0 || impl->curveCursor[1] != 0);
}

} // namespace Kavo
