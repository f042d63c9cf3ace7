// CPU side of GlyphCurveFont: sources, glyph building, curve and band images.

#include "graphics/slug/slug_font.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "graphics/slug/slug_font_impl.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Turns TrueType and CFF glyph outlines into quadratic curves and packs them into two CPU-side
// images: one of curve points, one of per-glyph band lists that refer to those points. A font
// source has to be added first, which sets the common scale and allocates the images. ensureGlyphs
// then takes code points through the sources in order, checks the outline records, extracts
// curves, stores them and builds the bands. The two images grow by rows and are filled through
// cursors in the shared Impl, so texels already written keep their positions. Lookups and metrics
// read that state without building anything.
struct Curve {
    r32 p1x, p1y, p2x, p2y, p3x, p3y;
    r32 maxX() const { return std::max({p1x, p2x, p3x}); }
    r32 minX() const { return std::min({p1x, p2x, p3x}); }
    r32 maxY() const { return std::max({p1y, p2y, p3y}); }
    r32 minY() const { return std::min({p1y, p2y, p3y}); }
};

// Carries a copy of the curve so that sorting can compare extents directly, while the index
// survives the sort and still leads to the curve's place in the curve image.
struct BandEntry {
    i32 curve;
    Curve c;
};

// Index of the first float of a texel in a row-major RGBA array; aborts with
// the caller's line for a negative row, column or index.
size_t texel_index(i32 row, i32 width, i32 column, const char* file, int line) {
    checked_cast<u64>(row, file, line);
    checked_cast<u64>(column, file, line);
    // Widened to 64 bits before multiplying, since row times width could overflow 32 bits. Row 1,
    // column 3 of an image 8 texels wide gives (8 + 3) * 4 = 44.
    const i64 index = (static_cast<i64>(row) * width + column) * 4;
    return static_cast<size_t>(checked_cast<u64>(index, file, line));
}

#define KAVO_TEXEL(row, width, column) texel_index((row), (width), (column), __FILE__, __LINE__)

} // namespace

namespace {

u32 be32(const u8* p) {
    return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3];
}

// The font's table directory lies inside the bytes, every table it lists
// too, and the tables the font code reads first hold their fixed fields
// (stb_truetype reads them without bounds). Returns the font's offset or -1.
i64 font_directory_offset(const u8* data, i64 size) {
    // 12 bytes is the fixed header in front of the table records, so nothing below reads the
    // header of a shorter input.
    if (data == nullptr || size < 12) {
        return -1;
    }
    i64 start = 0;
    if (std::memcmp(data, "ttcf", 4) == 0) { // a collection: its first font
        if (size < 16) {
            return -1;
        }
        // The offset comes from the data itself, which is why the header bound is tested again
        // against start before anything is read there.
        start = be32(data + 12);
    }
    if (start + 12 > size) {
        return -1;
    }
    // The table count is a big-endian 16-bit field. With 10 tables the directory takes 12 + 16 *
    // 10 = 172 bytes, and all of them have to lie inside the data before the loop reads a record.
    const i64 tables = (i64{data[start + 4]} << 8) | data[start + 5];
    if (start + 12 + 16 * tables > size) {
        return -1;
    }
    struct Need {
        const char* tag;
        u32 minimum; // bytes of fixed fields read
    };
    const Need needs[] = {{"cmap", 4}, {"head", 54}, {"hhea", 36}, {"hmtx", 0}, {"maxp", 6}};
    int found = 0;
    for (i64 i = 0; i < tables; ++i) {
        const u8* record = data + start + 12 + 16 * i;
        // Table offsets count from the beginning of the bytes, also in a collection, so start is
        // not added. Both values are 32-bit but held in i64, so their sum cannot wrap around and
        // slip under size.
        const i64 offset = be32(record + 8);
        const i64 length = be32(record + 12);
        if (offset + length > size) {
            return -1;
        }
        // The encoding records of the character map.
        if (std::memcmp(record, "cmap", 4) == 0 && length >= 4 &&
            length < 4 + 8 * ((i64{data[offset + 2]} << 8) | data[offset + 3])) {
            return -1;
        }
        for (const Need& need : needs) {
            if (std::memcmp(record, need.tag, 4) == 0) {
                if (length < need.minimum) {
                    return -1;
                }
                ++found;
            }
        }
    }
    return found >= static_cast<int>(std::size(needs)) ? start : -1;
}

u32 be16(const u8* p) {
    return (u32{p[0]} << 8) | p[1];
}

// Offset and length of a table of the font starting at `start`; false when
// the directory does not list it inside the bytes.
bool find_table(Slice<const u8> font, i64 start, const char* tag, i64* offset, i64* length) {
    // Works without relying on font_directory_offset having run, because a source from addFontInfo
    // arrives with bytes that were not checked here. The loop bound repeats the directory check
    // record by record.
    const i64 size = font.count;
    if (font.data == nullptr || start < 0 || start + 12 > size) {
        return false;
    }
    const i64 tables = be16(font.data + start + 4);
    for (i64 i = 0; i < tables && start + 12 + 16 * (i + 1) <= size; ++i) {
        const u8* record = font.data + start + 12 + 16 * i;
        if (std::memcmp(record, tag, 4) == 0) {
            *offset = be32(record + 8);
            *length = be32(record + 12);
            // The first record with the tag decides. The outputs are already written when this
            // returns false, so a caller may use them only after true.
            return *offset + *length <= size;
        }
    }
    return false;
}

// stb_truetype decodes TrueType outlines without bounds of its own and
// follows composite glyphs wherever they point. Before it sees a glyph, this
// walks the same records inside the glyph table: every field in bounds,
// contour ends ascending, components of valid glyphs without cycles, and the
// decoded outline of a bounded size. CFF outlines are read through the
// library's bounded buffers and pass.
class OutlineCheck {
public:
    // Keeps a reference to info and a view of the bytes, so both must outlive the check. The bytes
    // have to be those info was initialised on, because fontstart is applied to them.
    OutlineCheck(Slice<const u8> font, const stbtt_fontinfo& info) : font_(font), info_(info) {}

    // Upper bound of the vertices stb_truetype makes of the glyph, or -1 when
    // its records leave the table, loop, or exceed `limit` vertices.
    i64 vertices(int glyph, i64 limit) {
        if (info_.cff.size != 0) {
            return 0;
        }
        if (!find_table(font_, info_.fontstart, "loca", &loca_, &loca_length_) ||
            !find_table(font_, info_.fontstart, "glyf", &glyf_, &glyf_length_)) {
            return -1;
        }
        limit_ = limit;
        return walk(glyph, 0);
    }

private:
    static constexpr int kMaxDepth = 16;

    // Walks one glyph with memoised results: a component used many times is measured once but
    // counted at each use. Unknown glyph numbers and nesting beyond kMaxDepth are refused before
    // anything is recorded.
    i64 walk(int glyph, int depth) {
        if (glyph < 0 || glyph >= info_.numGlyphs || depth > kMaxDepth) {
            return -1;
        }
        if (const auto known = sizes_.find(glyph); known != sizes_.end()) {
            return known->second < 0 ? -1 : known->second; // -2 marks a glyph being walked: a cycle
        }
        // Must be set before measure(), which can come back here through composite(). If glyph 7
        // contains glyph 9 and 9 contains 7, the second visit to 7 finds -2 and the whole chain
        // fails instead of recursing on.
        sizes_[glyph] = -2;
        i64 size = measure(glyph, depth);
        if (size > limit_) {
            size = -1;
        }
        sizes_[glyph] = size;
        return size;
    }

    // Finds the glyph's byte range from two neighbouring loca entries and hands it to simple() or
    // composite().
    i64 measure(int glyph, int depth) {
        const i64 entry = info_.indexToLocFormat == 0 ? 2 : 4;
        // Entry glyph + 1 marks the end of the glyph, so glyph + 2 entries must exist. Glyph 5
        // with 2-byte entries needs 14 bytes and reads bytes 10 to 13.
        if ((static_cast<i64>(glyph) + 2) * entry > loca_length_) {
            return -1;
        }
        const u8* loca = font_.data + loca_;
        // The short format stores half the offset, hence the factor of two; the long format stores
        // the offset itself.
        const i64 g1 = entry == 2 ? 2 * i64{be16(loca + 2 * glyph)} : i64{be32(loca + 4 * glyph)};
        const i64 g2 = entry == 2 ? 2 * i64{be16(loca + 2 * glyph + 2)} : i64{be32(loca + 4 * glyph + 4)};
        if (g1 > g2 || g2 > glyf_length_) {
            return -1;
        }
        // Equal offsets mean a glyph without an outline, such as a space. That is valid and counts
        // zero vertices.
        if (g1 == g2) {
            return 0;
        }
        const u8* p = font_.data + glyf_ + g1;
        const i64 n = g2 - g1;
        // The glyph header is 10 bytes: the contour count and four 16-bit bounds. Both walkers
        // start reading at byte 10.
        if (n < 10) {
            return -1;
        }
        // The count is signed, and a negative value marks a composite glyph. Without the int16_t
        // cast it would read as a large positive number of contours.
        const i64 contours = static_cast<int16_t>(be16(p));
        return contours >= 0 ? simple(p, n, contours) : composite(p, n, depth);
    }

    // Computes the space the point data needs without decoding coordinates: contour ends, then
    // instructions, then flags, then the x and y bytes those flags call for.
    static i64 simple(const u8* p, i64 n, i64 contours) {
        i64 at = 10;
        // Covers the contour end array and the 2-byte instruction length behind it, so both can be
        // read below without another test.
        if (at + 2 * contours + 2 > n) {
            return -1;
        }
        i64 points = 0;
        for (i64 c = 0; c < contours; ++c) {
            const i64 end = be16(p + at + 2 * c);
            if (end + 1 <= points) {
                return -1; // contour ends must ascend
            }
            // Contour ends are indices of last points, so the last end plus one is the number of
            // points. Ends 3 and 7 give 8 points in two contours.
            points = end + 1;
        }
        at += 2 * contours;
        // The instruction length may carry the position beyond n. The tests in the flag loop, or
        // the final one when there are no points, catch that before a read.
        at += 2 + be16(p + at); // instructions
        i64 coordinates = 0;
        for (i64 i = 0; i < points;) {
            if (at >= n) {
                return -1;
            }
            const u8 flags = p[at++];
            i64 repeat = 1;
            // Bit 8 says that the next byte holds how many further points share these flags. The
            // run is cut to the points still missing, so i ends exactly at points.
            if (flags & 8) {
                if (at >= n) {
                    return -1;
                }
                repeat += p[at++];
            }
            repeat = std::min(repeat, points - i);
            // A coordinate takes one byte when its short bit is set, none when it repeats the
            // previous value, otherwise two. Flags 0x2A with repeat byte 3 cover 4 points with one
            // x byte and no y byte, so they add 4 * (1 + 0) = 4.
            const i64 x = (flags & 2) ? 1 : ((flags & 16) ? 0 : 2);
            const i64 y = (flags & 4) ? 1 : ((flags & 32) ? 0 : 2);
            coordinates += repeat * (x + y);
            i += repeat;
        }
        if (at + coordinates > n) {
            return -1;
        }
        // A loose bound, with two vertices per contour added for opening and closing it. One
        // contour of 4 points counts as 6.
        return points + 2 * contours;
    }

    // Steps through the component records and sums the bounds of the glyphs they name. Any bad
    // component makes the whole glyph fail.
    i64 composite(const u8* p, i64 n, int depth) {
        i64 at = 10;
        i64 total = 0;
        for (;;) {
            if (at + 4 > n) {
                return -1;
            }
            const u32 flags = be16(p + at);
            const int component = static_cast<int>(be16(p + at + 2));
            // A record is flags and glyph number, two arguments of one or two bytes each, then an
            // optional transform of one, two or four 16-bit values. Flags 0x09 give 4 + 4 + 2 = 10
            // bytes.
            at += 4 + ((flags & 1) ? 4 : 2);
            if (flags & 8) {
                at += 2;
            } else if (flags & 64) {
                at += 4;
            } else if (flags & 128) {
                at += 8;
            }
            // Ending exactly at n is allowed for the last record. If the flags announce another
            // one, the test at the top of the loop refuses it.
            if (at > n) {
                return -1;
            }
            const i64 part = walk(component, depth + 1);
            if (part < 0) {
                return -1;
            }
            total += part;
            // Tested inside the loop as well as in walk(), so a long list of components stops as
            // soon as the limit is passed.
            if (total > limit_) {
                return -1;
            }
            if (!(flags & 32)) {
                return total;
            }
        }
    }

    Slice<const u8> font_;
    const stbtt_fontinfo& info_;
    i64 loca_ = 0, loca_length_ = 0, glyf_ = 0, glyf_length_ = 0;
    i64 limit_ = 0;
    std::unordered_map<int, i64> sizes_;
};

} // namespace

// Makes the same two tests as addFontSource on a throwaway info, without copying the bytes or
// keeping anything. The directory check comes first because stbtt_InitFont reads the tables
// without bounds.
bool truetype_bytes_valid(Slice<const u8> ttf) {
    const i64 offset = ttf.data ? font_directory_offset(ttf.data, ttf.count) : -1;
    stbtt_fontinfo info;
    return offset >= 0 && stbtt_InitFont(&info, ttf.data, static_cast<int>(offset)) != 0;
}

// True for 0x00 to 0x1F and for 0x7F to 0x9F. The space at 0x20 and the no-break space at 0xA0 are
// not control characters here.
bool glyph_curve_is_control(u32 codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
}

GlyphCurveFont::Impl::~Impl() {
    freeSources();
}

// Owned infos were allocated in addFontSource and are deleted here; borrowed ones from addFontInfo
// stay with the caller.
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
// Moving leaves the source object with a null impl. This is why the other methods test impl, while
// adding a source to a moved-from font trips an assertion.
GlyphCurveFont::GlyphCurveFont(GlyphCurveFont&&) noexcept = default;
GlyphCurveFont& GlyphCurveFont::operator=(GlyphCurveFont&&) noexcept = default;

// Returns to the state before the first source. Emptying the sources also makes the next
// add_source set emScale and allocate both images afresh. Pointers obtained from findGlyph or the
// image getters are stale afterwards.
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

// Shared end of both ways to add a source. The position in the list is the returned index and also
// the order in which ensureGlyphs tries the fonts.
static i32 add_source(GlyphCurveFont::Impl& impl, GlyphCurveFont::Impl::FontSource source) {
    // This is one divided by the font's units per em, so scaled coordinates are in ems: 500 units
    // in a 1000-unit font become 0.5.
    source.scale = stbtt_ScaleForMappingEmToPixels(source.info, 1.0f);
    // Has to run before the push below, as an empty list is what identifies the first source. Its
    // scale stays in force for kerning and vertical metrics, whichever fonts are added later.
    if (impl.sources.empty()) {
        impl.emScale = source.scale;
        impl.curveData.assign(static_cast<size_t>(impl.curveRowCapacity) * impl.curveTextureWidth * 4, 0.0f);
        impl.bandData.assign(
            static_cast<size_t>(impl.bandRowCapacity) * GlyphCurveFont::kBandTextureWidth * 4, 0);
    }
    impl.sources.push_back(std::move(source));
    return static_cast<i32>(impl.sources.size() - 1);
}

// Copies the bytes, so the caller may release its own afterwards. Empty or unusable input is
// logged and gives -1, leaving the font unchanged.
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
        const i64 offset = font_directory_offset(source.bytes.data(), static_cast<i64>(source.bytes.size()));
        ok = offset >= 0 && stbtt_InitFont(source.info, source.bytes.data(), static_cast<int>(offset)) != 0;
    }
    if (!ok) {
        KAVO_LOG_ERROR("Failed to initialize font source %d", index);
        // The source never reaches the list that freeSources walks, so its info has to be deleted
        // by hand here.
        delete source.info;
        return -1;
    }
    // The info points into bytes; moving the vector keeps its heap block.
    source.view = Slice<const u8>{source.bytes.data(), static_cast<i32>(source.bytes.size())};
    return add_source(*impl, std::move(source));
}

// Borrows both arguments, which must stay alive until clear() or destruction. The bytes are needed
// besides info because the outline check reads them: with an empty slice, TrueType outlines are
// refused.
i32 GlyphCurveFont::addFontInfo(const stbtt_fontinfo* info, Slice<const u8> bytes) {
    KAVO_ASSERT(impl);
    KAVO_ASSERT(info);
    Impl::FontSource source;
    source.owned = false;
    // The cast is needed because the field also holds owned, deletable infos; owned = false keeps
    // this one from being deleted.
    source.info = const_cast<stbtt_fontinfo*>(info);
    source.view = bytes;
    return add_source(*impl, std::move(source));
}

// Converts the outline to quadratics in ems, with cx and cy as the pen position. An outline
// without vertices gives an empty list. Glyphs must have passed OutlineCheck, since the library
// call reads outline records without bounds.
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
            // A line becomes a quadratic whose control point is the midpoint of its ends, so later
            // steps handle a single kind of curve.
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
            // A cubic is approximated by three quadratics. Neighbouring pieces evaluate the cubic
            // at the same t, so their shared end points are identical and leave no gap.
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
                // Chooses the control point so that the quadratic passes through the cubic's own
                // point at tm. With ends 0 and 2 and a middle of 1.5, the control is 3 - 0 - 1 =
                // 2, and the quadratic's middle is 0.5 * 2 + 0.25 * 2 = 1.5.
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

// Appends the curves to the curve image and returns their column and row in locations, in the same
// order as curves, so one index serves both.
static void store_curves(GlyphCurveFont::Impl& impl, const std::vector<Curve>& curves,
                         std::vector<std::pair<i32, i32>>& locations) {
    locations.clear();
    for (const Curve& c : curves) {
        // A curve takes two neighbouring texels, which must share a row. With one column left,
        // that column stays unused and the curve starts the next row.
        if (impl.curveCursor[0] + 2 > impl.curveTextureWidth) {
            impl.curveCursor[0] = 0;
            impl.curveCursor[1] += 1;
        }
        while (impl.curveCursor[1] >= impl.curveRowCapacity) {
            impl.curveRowCapacity = std::max(1, impl.curveRowCapacity * 2);
            // The texel index of the row after the last equals the total number of floats. As the
            // width is fixed, adding rows leaves stored curves where they are.
            impl.curveData.resize(KAVO_TEXEL(impl.curveRowCapacity, impl.curveTextureWidth, 0), 0.0f);
        }
        const size_t at = KAVO_TEXEL(impl.curveCursor[1], impl.curveTextureWidth, impl.curveCursor[0]);
        // The first texel holds p1 and p2, the second p3 and two zeros.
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
    // A run of 5 with 3 columns left moves to the next row. At column 0 nothing moves, however
    // long the run, since a new row would offer no more room.
    if (impl.bandCursor[0] >= width || (impl.bandCursor[0] > 0 && impl.bandCursor[0] + texels > width)) {
        impl.bandCursor[0] = 0;
        impl.bandCursor[1] += 1;
    }
    ensure_band_rows(impl);
}

// Writes at the cursor and advances it. The wrap here is what carries runs longer than a row on to
// the next one.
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

// Splits the padded box into equal strips along y and along x, and lists for each strip the curves
// that reach it. The glyph's block in the band image is a header of 2 * bands texels followed by
// the lists.
static void build_glyph_bands(GlyphCurveFont::Impl& impl, const std::vector<Curve>& curves,
                              const std::vector<std::pair<i32, i32>>& locations, const r32 box[4],
                              GlyphCurveFont::GlyphInfo& glyph) {
    constexpr i32 bands = GlyphCurveFont::kBandCount;
    const i32 width = GlyphCurveFont::kBandTextureWidth;
    const r32 minX = box[0], minY = box[1], maxX = box[2], maxY = box[3];
    const r32 w = maxX - minX;
    const r32 h = maxY - minY;
    if (w > 0.0f && h > 0.0f) {
        // Scale and offset that map an em coordinate to a band position: minX gives 0 and maxX
        // gives bands. A box without extent would divide by zero and keeps the existing transform.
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
    // Reserves the header with zeros, because the list offsets are known only once the lists are
    // placed. The real values are filled in at the end.
    for (i32 j = 0; j < 2 * bands; ++j) {
        write_band_texel(impl, 0, 0);
    }

    std::vector<BandEntry> lists[2 * bands];
    for (size_t i = 0; i < curves.size(); ++i) {
        const Curve& c = curves[i];
        for (i32 k = 0; k < bands; ++k) {
            // The first half of the lists covers strips of y, the second half strips of x. Both
            // comparisons include equality, so a curve touching a border is listed on both sides
            // of it.
            if (c.maxY() >= minY + k * h / bands && minY + (k + 1) * h / bands >= c.minY()) {
                lists[k].push_back({static_cast<i32>(i), c});
            }
            if (c.maxX() >= minX + k * w / bands && minX + (k + 1) * w / bands >= c.minX()) {
                lists[bands + k].push_back({static_cast<i32>(i), c});
            }
        }
    }
    for (i32 k = 0; k < bands; ++k) {
        // Strips of y are sorted by falling maxX, strips of x by falling maxY. Once an entry ends
        // below some coordinate, all entries after it do too.
        std::sort(lists[k].begin(), lists[k].end(),
                  [](const BandEntry& a, const BandEntry& b) { return a.c.maxX() > b.c.maxX(); });
        std::sort(lists[bands + k].begin(), lists[bands + k].end(),
                  [](const BandEntry& a, const BandEntry& b) { return a.c.maxY() > b.c.maxY(); });
    }

    u16 header[2 * bands][2] = {};
    for (i32 list = 0; list < 2 * bands; ++list) {
        const u16 count = KAVO_CAST(u16, lists[list].size());
        // Has to precede the offset calculation, as it may move the cursor to a new row.
        keep_run_in_row(impl, count);
        // Distance in texels from the glyph's first header texel, counted through full rows. For a
        // glyph at column 40 and a list at column 5 of the next row, this is width + 5 - 40.
        const i32 offset = (impl.bandCursor[1] - glyphRow) * width + impl.bandCursor[0] - glyphColumn;
        KAVO_ASSERT(offset <= 0xFFFF);
        header[list][0] = count;
        header[list][1] = static_cast<u16>(offset);
        for (const BandEntry& entry : lists[list]) {
            const auto& location = locations[static_cast<size_t>(entry.curve)];
            write_band_texel(impl, KAVO_CAST(u16, location.first), KAVO_CAST(u16, location.second));
        }
    }
    // Column and row are derived again for each header texel, because a header longer than a row
    // would have wrapped while being reserved.
    for (i32 j = 0; j < 2 * bands; ++j) {
        const i32 column = glyphColumn + j;
        const size_t at = KAVO_TEXEL(glyphRow + column / width, width, column % width);
        impl.bandData[at + 0] = header[j][0];
        impl.bandData[at + 1] = header[j][1];
    }
}

// Tries one source for one code point, scaling by impl.emScale, which the caller sets to this
// source's scale. False means the next source may try; nothing has been stored by then.
static bool build_glyph(GlyphCurveFont::Impl& impl, const GlyphCurveFont::Impl::FontSource& source, u32 codePoint) {
    const stbtt_fontinfo* info = source.info;
    const int glyphIndex = stbtt_FindGlyphIndex(info, static_cast<int>(codePoint));
    // Index 0 is the font's missing-glyph shape. Treating it as not found lets a later source
    // supply the character.
    if (glyphIndex <= 0) {
        return false;
    }
    // Far above any real outline's vertices; a glyph past it would be refused
    // for its curve count anyway.
    constexpr i64 kMaxVertices = 4 * GlyphCurveFont::kMaxCurvesPerGlyph;
    if (OutlineCheck(source.view, *info).vertices(glyphIndex, kMaxVertices) < 0) {
        KAVO_LOG_ERROR("Glyph of code point U+%04X has a damaged outline, not built", codePoint);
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
    // A glyph without curves is recorded with its advance and takes no space in the images.
    // Returning true also stops the search through the other sources.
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
    // Widens the box by 0.02 em on each side, so extents 0 to 0.5 become -0.02 to 0.52. A glyph
    // that is a flat line thus still has a width and height above zero for the bands.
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

// Builds the glyphs not yet present and returns true if at least one was added. A code point that
// no source can build is not recorded, so a later call tries it again, for instance after another
// source was added.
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
            // Fonts may differ in units per em, so each glyph is built with its own font's scale.
            // The first scale is put back before the loop can end, since kerning and metrics
            // depend on it.
            impl->emScale = source.scale;
            const bool built = build_glyph(*impl, source, codePoint);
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

// Falls back from the glyph itself to the replacement character and then to '?'. These fallbacks
// are found only if ensureGlyphs built them earlier. A control character without a glyph of its
// own gives null, so it gets no substitute shape.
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

// Looks up the pair in the first source, even if a glyph was built from a later one. Without a
// source the result is 0.
r32 GlyphCurveFont::getKerning(u32 left, u32 right) const {
    if (!impl || impl->sources.empty() || !impl->sources[0].info) {
        return 0.0f;
    }
    return stbtt_GetCodepointKernAdvance(impl->sources[0].info, static_cast<int>(left),
                                         static_cast<int>(right)) *
           impl->emScale;
}

void GlyphCurveFont::getVerticalMetrics(r32& ascent, r32& descent, r32& lineGap) const {
    // Zeroed before the early return, so the caller gets defined values even without a source.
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
// Points into a vector that can be reallocated when ensureGlyphs adds rows, so fetch it again
// after building glyphs.
const r32* GlyphCurveFont::curveData() const {
    return impl ? impl->curveData.data() : nullptr;
}
const u16* GlyphCurveFont::bandData() const {
    return impl ? impl->bandData.data() : nullptr;
}
i32 GlyphCurveFont::curveTextureWidth() const {
    return impl ? impl->curveTextureWidth : 0;
}
// Counts rows up to the cursor rather than the allocated capacity, which doubles ahead of use. The
// result is 1 even before a curve is stored.
i32 GlyphCurveFont::curveRowsUsed() const {
    return impl ? impl->curveCursor[1] + 1 : 0;
}
i32 GlyphCurveFont::bandRowsUsed() const {
    return impl ? impl->bandCursor[1] + 1 : 0;
}
bool GlyphCurveFont::hasCurves() const {
    // Storing a curve moves the cursor by two columns, and the column returns to 0 only when the
    // row advances, so a cursor at the origin means that nothing was stored.
    return impl && (impl->curveCursor[0] != 0 || impl->curveCursor[1] != 0);
}

} // namespace Kavo
