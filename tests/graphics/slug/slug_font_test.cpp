// Glyph-curve fonts: sources, glyph records, curve and band images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "graphics/slug/slug_font.h"
#include "graphics/texture/texture.h"
#include "slug_test_fonts.h"

using namespace Kavo;
using Kavo::test::dejavu;
using Kavo::test::slice_of;

TEST(GlyphCurveFont, WithoutSourcesEverythingIsNeutral) {
    GlyphCurveFont font;
    const u32 a = 'A';
    EXPECT_FALSE(font.ensureGlyphs(&a, 1));
    EXPECT_EQ(font.findGlyph('A'), nullptr);
    EXPECT_EQ(font.getKerning('A', 'V'), 0.0f);
    // Start at 1 so that the zeros below prove the values were written and not just left alone.
    r32 asc = 1, desc = 1, gap = 1;
    font.getVerticalMetrics(asc, desc, gap);
    EXPECT_EQ(asc, 0.0f);
    EXPECT_EQ(desc, 0.0f);
    EXPECT_EQ(gap, 0.0f);
    font.uploadToGPU(); // nothing stored yet: no texture is made (and no GL call)
    EXPECT_FALSE(font.getCurveTexture().isValid());
    EXPECT_FALSE(font.getBandTexture().isValid());

    // The moved-from font is used on purpose: it must answer like an empty one instead of reaching
    // for what it gave away.
    GlyphCurveFont moved = std::move(font);
    EXPECT_FALSE(font.valid());
    EXPECT_FALSE(font.ensureGlyphs(&a, 1));
    EXPECT_EQ(font.findGlyph('A'), nullptr);
}

TEST(GlyphCurveFont, BadBytesAreRejectedAndTheIndexIsReused) {
    GlyphCurveFont font;
    // The bytes after the first three are zero. Neither this nor the empty slice is a font, and a
    // refused source must not use up an index, so the first good one below still gets 0.
    const u8 junk[64] = {1, 2, 3};
    EXPECT_EQ(font.addFontSource({junk, 64}), -1);
    EXPECT_EQ(font.addFontSource({nullptr, 0}), -1);
    EXPECT_EQ(font.sourceCount(), 0);
    EXPECT_EQ(font.addFontSource(slice_of(dejavu())), 0);
    EXPECT_EQ(font.addFontSource(slice_of(dejavu("DejaVuSansMono.ttf"))), 1);
}

TEST(GlyphCurveFont, SpaceHasOnlyAnAdvance) {
    GlyphCurveFont font;
    font.addFontSource(slice_of(dejavu()));
    const u32 space = ' ';
    ASSERT_TRUE(font.ensureGlyphs(&space, 1));
    // A space has a record but no outline. A pointer that is not null therefore does not mean
    // there are curves to draw; the box and band data are all zero.
    const GlyphCurveFont::GlyphInfo* g = font.findGlyph(' ');
    ASSERT_NE(g, nullptr);
    EXPECT_GT(g->advance, 0.1f);
    EXPECT_LT(g->advance, 1.0f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g->emBounds[i], 0.0f);
        EXPECT_EQ(g->bandTransform[i], 0.0f);
        EXPECT_EQ(g->glyphData[i], 0);
    }
    EXPECT_FALSE(font.hasCurves());
    // The result tells whether anything new was built, not whether the glyph is there, so a
    // repeated request gives false.
    EXPECT_FALSE(font.ensureGlyphs(&space, 1)); // already built
}

TEST(GlyphCurveFont, GlyphsAreInEmUnitsWithGrownBounds) {
    GlyphCurveFont font;
    font.addFontSource(slice_of(dejavu()));
    const u32 cps[2] = {'H', 'x'};
    ASSERT_TRUE(font.ensureGlyphs(cps, 2));
    const GlyphCurveFont::GlyphInfo* h = font.findGlyph('H');
    ASSERT_NE(h, nullptr);
    // DejaVu Sans: cap height ~0.73 em, baseline at 0, box grown by 0.02 em.
    EXPECT_NEAR(h->emBounds[1], -0.02f, 1e-4f);
    EXPECT_NEAR(h->emBounds[3], 0.729f + 0.02f, 0.01f);
    // The band transform maps em coordinates to bands 0 to 8: scale is 8 / size and offset is -min
    // * scale. For a height of 0.769 from -0.02 the scale is about 10.4 and the offset about 0.21,
    // so the baseline falls in band 0.
    EXPECT_NEAR(h->bandTransform[0], 8.0f / (h->emBounds[2] - h->emBounds[0]), 1e-4f);
    EXPECT_NEAR(h->bandTransform[3], -h->emBounds[1] * 8.0f / (h->emBounds[3] - h->emBounds[1]), 1e-4f);
    // The first two values are the column and row of the glyph's header in the band image. H is
    // the first glyph built, so it starts at the origin.
    EXPECT_EQ(h->glyphData[0], 0);
    EXPECT_EQ(h->glyphData[1], 0);
    EXPECT_EQ(h->glyphData[2], 7);
    EXPECT_EQ(h->glyphData[3], 7);
    EXPECT_EQ(font.curveRowsUsed(), 1);
    EXPECT_EQ(font.bandRowsUsed(), 1);
}

// Reads back every glyph's header and band lists from the CPU band image and
// checks them against the curves in the curve image: the same invariants the
// fragment stage relies on.
TEST(GlyphCurveFont, BandImageDescribesEveryCurveOfItsBands) {
    GlyphCurveFont font;
    font.addFontSource(slice_of(dejavu()));
    Kavo::test::build_latin(font);
    ASSERT_GT(font.curveRowsUsed(), 1) << "Latin-1 needs more than 2048 curves";
    const i32 width = GlyphCurveFont::kBandTextureWidth;
    const u16* band = font.bandData();
    const r32* curves = font.curveData();
    // Each texel has four channels. The row is widened before the multiplication so that the index
    // is computed in size_t.
    auto bandTexel = [&](i32 col, i32 row) {
        return band + (static_cast<size_t>(row) * width + col) * 4;
    };

    i32 checkedGlyphs = 0;
    for (u32 cp = 33; cp < 256; ++cp) {
        const GlyphCurveFont::GlyphInfo* g = font.findGlyph(cp);
        // Skips code points without a record and those with an empty box, such as a space, which
        // have no bands to check.
        if (!g || g->emBounds[0] >= g->emBounds[2]) {
            continue;
        }
        ++checkedGlyphs;
        const i32 col = g->glyphData[0];
        const i32 row = g->glyphData[1];
        // Sixteen header texels lie side by side, eight for horizontal bands and then eight for
        // vertical ones. They are read without wrapping, so they must fit in one row.
        ASSERT_LE(col + 16, width) << "header crosses a row end, code point " << cp;
        const r32 minX = g->emBounds[0], minY = g->emBounds[1], maxX = g->emBounds[2], maxY = g->emBounds[3];
        for (i32 list = 0; list < 16; ++list) {
            const u16* header = bandTexel(col + list, row);
            const i32 count = header[0];
            // The list offset counts texels from the glyph's header column and may run past the
            // row end. A start of width + 5 means column 5 of the next row.
            const i32 listStart = col + header[1];
            const i32 listRow = row + listStart / width;
            const i32 listCol = listStart % width;
            // Only the start of a list may wrap. Its entries are read along one row, so the list
            // as a whole has to fit there.
            ASSERT_LE(listCol + count, width) << "band list crosses a row end, code point " << cp;
            const bool horizontal = list < 8;
            const i32 k = list % 8;
            // Band k covers one eighth of the box: for a box from 0 to 0.8, band 2 runs from 0.2
            // to 0.3.
            const r32 lo = horizontal ? minY + k * (maxY - minY) / 8 : minX + k * (maxX - minX) / 8;
            const r32 hi =
                horizontal ? minY + (k + 1) * (maxY - minY) / 8 : minX + (k + 1) * (maxX - minX) / 8;
            // Larger than any coordinate in em units, so the first entry of a list always passes
            // the order check.
            r32 previousKey = 1e9f;
            for (i32 i = 0; i < count; ++i) {
                const u16* entry = bandTexel(listCol + i, listRow);
                // An entry holds the column and row of a curve in the curve image. The curve's
                // three control points are six floats, so they reach into the texel after it.
                const r32* c =
                    curves + (static_cast<size_t>(entry[1]) * font.curveTextureWidth() + entry[0]) * 4;
                const r32 xs[3] = {c[0], c[2], c[4]};
                const r32 ys[3] = {c[1], c[3], c[5]};
                // Bands are cut along one axis and their lists sorted along the other: horizontal
                // bands select by y and sort by x, vertical ones the reverse.
                const r32* along = horizontal ? ys : xs;
                const r32* across = horizontal ? xs : ys;
                // The curve's range has to touch the band. Both ends are inclusive, so a curve
                // lying on the border may be listed in both bands.
                EXPECT_GE(*std::max_element(along, along + 3), lo);
                EXPECT_LE(*std::min_element(along, along + 3), hi);
                // The sort key is the curve's largest coordinate across the band. Keys must fall
                // or stay equal through the list.
                const r32 key = *std::max_element(across, across + 3);
                EXPECT_LE(key, previousKey) << "band list not sorted, code point " << cp;
                previousKey = key;
                // A quadratic curve stays within the hull of its control points, so checking these
                // three keeps the whole curve inside the box.
                for (int p = 0; p < 3; ++p) {
                    EXPECT_GE(xs[p], minX);
                    EXPECT_LE(xs[p], maxX);
                    EXPECT_GE(ys[p], minY);
                    EXPECT_LE(ys[p], maxY);
                }
            }
        }
    }
    // Guards against passing with nothing checked, since the loop skips missing and empty glyphs
    // silently.
    EXPECT_GT(checkedGlyphs, 150);
}

TEST(GlyphCurveFont, CurvesNeverCrossARow) {
    GlyphCurveFont font;
    font.addFontSource(slice_of(dejavu()));
    Kavo::test::build_latin(font);
    // Row 0 is full: its last curve starts at column 4094, row 1 at column 0.
    const r32* curves = font.curveData();
    const i32 w = font.curveTextureWidth();
    // A curve takes two texels, so the last one in a row starts two texels before the row end.
    const r32* lastOfRow0 = curves + static_cast<size_t>(w - 2) * 4;
    const r32* firstOfRow1 = curves + static_cast<size_t>(w) * 4;
    // Several coordinates are tried because a real curve may have a zero among them.
    EXPECT_TRUE(lastOfRow0[0] != 0.0f || lastOfRow0[1] != 0.0f || lastOfRow0[4] != 0.0f);
    EXPECT_TRUE(firstOfRow1[0] != 0.0f || firstOfRow1[1] != 0.0f || firstOfRow1[4] != 0.0f);
    // Three points fill six of the eight floats in two texels; the last two stay zero.
    EXPECT_EQ(lastOfRow0[6], 0.0f);
    EXPECT_EQ(lastOfRow0[7], 0.0f);
}

TEST(GlyphCurveFont, LaterSourcesFillGapsWithFirstSourceMetrics) {
    GlyphCurveFont mono;
    mono.addFontSource(slice_of(dejavu("DejaVuSansMono.ttf")));
    GlyphCurveFont both;
    both.addFontSource(slice_of(dejavu("DejaVuSansMono.ttf")));
    both.addFontSource(slice_of(dejavu("DejaVuSans.ttf")));

    u32 onlySecond = 0;
    for (u32 cp = 0x100; cp < 0x3000 && onlySecond == 0; ++cp) {
        // Every code point is requested once, so false from mono means that it has no such glyph,
        // not that it was built before. The second font is asked only then.
        if (!mono.ensureGlyphs(&cp, 1) && both.ensureGlyphs(&cp, 1)) {
            onlySecond = cp;
        }
    }
    ASSERT_NE(onlySecond, 0u) << "no code point found only in the second source";
    EXPECT_NE(both.findGlyph(onlySecond), nullptr);

    r32 a1, d1, g1, a2, d2, g2;
    mono.getVerticalMetrics(a1, d1, g1);
    both.getVerticalMetrics(a2, d2, g2);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(d1, d2);
    // Descent lies below the baseline and is negative, so a line's height is ascent minus descent.
    EXPECT_LT(d1, 0.0f);

    // A glyph both sources have comes from the first (monospaced advance).
    const u32 i = 'i';
    both.ensureGlyphs(&i, 1);
    const u32 m = 'm';
    both.ensureGlyphs(&m, 1);
    // DejaVu Sans is proportional and gives i and m different widths, so equal advances show that
    // the first source was used for both.
    EXPECT_EQ(both.findGlyph('i')->advance, both.findGlyph('m')->advance);
}

TEST(GlyphCurveFont, MissingCodePointStaysAbsent) {
    GlyphCurveFont font;
    font.addFontSource(slice_of(dejavu()));
    const u32 cp = 0x10FFFD; // private use, in no font
    EXPECT_FALSE(font.ensureGlyphs(&cp, 1));
    EXPECT_EQ(font.findGlyph(cp), nullptr);
    Kavo::test::build_latin(font);
    // The lookup for drawing falls back to the replacement character, whereas findGlyph keeps
    // reporting the code point as absent. A control character such as tab gets no replacement.
    EXPECT_EQ(font.findDrawableGlyph(cp), font.findGlyph(GlyphCurveFont::kReplacementCodePoint));
    EXPECT_EQ(font.findDrawableGlyph('\t'), nullptr);
}

TEST(GlyphCurveFont, ClearReturnsToTheInitialState) {
    GlyphCurveFont font;
    font.addFontSource(slice_of(dejavu()));
    Kavo::test::build_latin(font);
    font.clear();
    EXPECT_EQ(font.glyphCount(), 0);
    EXPECT_EQ(font.sourceCount(), 0);
    EXPECT_FALSE(font.hasCurves());
    EXPECT_EQ(font.addFontSource(slice_of(dejavu())), 0);
    const u32 a = 'A';
    EXPECT_TRUE(font.ensureGlyphs(&a, 1));
    // The first glyph after clear is at column 0 again, so the write position in the band image
    // was reset along with the records.
    EXPECT_EQ(font.findGlyph('A')->glyphData[0], 0);
}

// Damaged TrueType outlines: the glyph of 'A' in a copy of the font is broken
// in one way each; it is refused with the source kept, and 'C' still builds
// ('B' begins where 'A' ends).
namespace {

// Font files store numbers with the high byte first: the bytes 01 02 read as 0x0102 = 258. Up to
// four bytes fit the result.
u32 be(const std::vector<u8>& b, size_t at, int bytes) {
    u32 v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    }
    return v;
}
// Writes the low 16 bits of v in the same byte order and drops the rest.
void put16(std::vector<u8>& b, size_t at, u32 v) {
    b[at] = static_cast<u8>(v >> 8);
    b[at + 1] = static_cast<u8>(v);
}

struct GlyphTables {
    size_t loca = 0, glyf = 0;
    bool longOffsets = false;
    int glyphA = 0;
    // The short form of loca stores half the offset, so an entry of 100 means byte 200 of glyf.
    // The long form stores the offset itself in four bytes.
    size_t glyphStart(const std::vector<u8>& b, int glyph) const {
        return glyf + (longOffsets ? be(b, loca + 4 * glyph, 4) : 2 * be(b, loca + 2 * glyph, 2));
    }
};

// The glyph of a code point below U+FFFF by the Unicode BMP (format 4) map.
int glyph_of(const std::vector<u8>& b, size_t cmap, u32 cp) {
    for (u32 i = 0; i < be(b, cmap + 2, 2); ++i) {
        // The cmap header is 4 bytes, followed by records of 8 bytes whose last 4 hold the
        // subtable's offset from the start of cmap.
        const size_t sub = cmap + be(b, cmap + 4 + 8 * i + 4, 4);
        if (be(b, sub, 2) != 4) {
            continue;
        }
        // The table stores twice the number of segments.
        const u32 segments = be(b, sub + 6, 2) / 2;
        // Four parallel arrays of 16-bit values follow each other. The extra 2 skips the padding
        // word between the end codes and the start codes.
        const size_t ends = sub + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                     ranges = deltas + 2 * segments;
        for (u32 s = 0; s < segments; ++s) {
            if (cp > be(b, ends + 2 * s, 2) || cp < be(b, starts + 2 * s, 2)) {
                continue;
            }
            const u32 range = be(b, ranges + 2 * s, 2);
            if (range == 0) {
                // The sum wraps at 16 bits, which is how a negative delta works: 65 + 65507 =
                // 65572 becomes glyph 36.
                return static_cast<int>((cp + be(b, deltas + 2 * s, 2)) & 0xFFFF);
            }
            // The range offset counts from the position of its own entry, not from the start of
            // the table.
            const size_t at = ranges + 2 * s + range + 2 * (cp - be(b, starts + 2 * s, 2));
            return static_cast<int>((be(b, at, 2) + be(b, deltas + 2 * s, 2)) & 0xFFFF);
        }
    }
    // Glyph 0 is the font's "missing" glyph, which the caller rules out before it damages
    // anything.
    return 0;
}

GlyphTables locate(const std::vector<u8>& b) {
    GlyphTables t;
    const u32 tables = be(b, 4, 2);
    size_t head = 0, cmap = 0;
    for (u32 i = 0; i < tables; ++i) {
        // The table directory starts after a 12-byte header and has 16 bytes per table, with the
        // tag first and the offset at byte 8: record 2 is at 44.
        const size_t record = 12 + 16 * i;
        const std::string tag(reinterpret_cast<const char*>(&b[record]), 4);
        const size_t offset = be(b, record + 8, 4);
        if (tag == "loca") t.loca = offset;
        if (tag == "glyf") t.glyf = offset;
        if (tag == "head") head = offset;
        if (tag == "cmap") cmap = offset;
    }
    // Read after the loop, because the tables can be listed in any order and both head and cmap
    // must be known by now.
    t.longOffsets = be(b, head + 50, 2) != 0;
    t.glyphA = glyph_of(b, cmap, 'A');
    return t;
}

} // namespace

TEST(GlyphCurveFont, DamagedOutlinesAreRefusedAndTheRestBuilds) {
    struct Damage {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture and get all they need
        // through the arguments.
        void (*apply)(std::vector<u8>&, const GlyphTables&);
    };
    const Damage damages[] = {
        {"composite naming itself",
         [](std::vector<u8>& b, const GlyphTables& t) {
             // A glyph begins with its contour count and a bounding box, 10 bytes in all. A
             // negative count, here 0xFFFF as -1, marks a composite, whose components follow as
             // flags and glyph index.
             const size_t g = t.glyphStart(b, t.glyphA);
             put16(b, g, 0xFFFF);                                 // one composite
             put16(b, g + 10, 0);                                 // flags: byte arguments, last component
             put16(b, g + 12, static_cast<u32>(t.glyphA));        // the glyph itself
         }},
        {"composite naming a glyph past the end",
         [](std::vector<u8>& b, const GlyphTables& t) {
             const size_t g = t.glyphStart(b, t.glyphA);
             put16(b, g, 0xFFFF);
             put16(b, g + 10, 0);
             put16(b, g + 12, 0xFFF0);
         }},
        {"contour ends descending",
         [](std::vector<u8>& b, const GlyphTables& t) {
             const size_t g = t.glyphStart(b, t.glyphA);
             // Two contours whose last points are 40 and then 3. Point numbers run on from contour
             // to contour, so the ends have to rise.
             put16(b, g, 2);
             put16(b, g + 10, 40);
             put16(b, g + 12, 3);
         }},
        {"point count far past the glyph",
         [](std::vector<u8>& b, const GlyphTables& t) {
             const size_t g = t.glyphStart(b, t.glyphA);
             const u32 contours = be(b, g, 2);
             // The last contour end is the highest point number, so 0xFFFE claims 65535 points.
             put16(b, g + 10 + 2 * (contours - 1), 0xFFFE);
         }},
        {"instructions past the glyph",
         [](std::vector<u8>& b, const GlyphTables& t) {
             const size_t g = t.glyphStart(b, t.glyphA);
             const u32 contours = be(b, g, 2);
             // The instruction length comes right after the contour ends, and 0xFFFF claims far
             // more bytes than the glyph has.
             put16(b, g + 10 + 2 * contours, 0xFFFF);
         }},
        {"glyph ending past the glyph table",
         [](std::vector<u8>& b, const GlyphTables& t) {
             if (t.longOffsets) {
                 // A glyph ends where the next one begins, so the entry after A is the one to
                 // change. The top byte 0x7F moves that end to about 2 GB.
                 const size_t at = t.loca + 4 * static_cast<size_t>(t.glyphA + 1);
                 b[at] = 0x7F;
             } else {
                 put16(b, t.loca + 2 * static_cast<size_t>(t.glyphA + 1), 0xFFFF);
             }
         }},
    };
    for (const Damage& damage : damages) {
        // A fresh copy for each kind of damage, so they do not add up. It is declared before the
        // font and so outlives it.
        std::vector<u8> bytes = dejavu();
        // The tables are located while the bytes are still intact, since the damage may change the
        // offsets that glyphStart reads.
        const GlyphTables tables = locate(bytes);
        ASSERT_GT(tables.glyphA, 0);
        damage.apply(bytes, tables);
        GlyphCurveFont font;
        // The source itself is accepted: outlines are checked when a glyph is built, so one bad
        // glyph does not cost the whole font.
        ASSERT_EQ(font.addFontSource(slice_of(bytes)), 0) << damage.name;
        const u32 a = 'A', c = 'C';
        EXPECT_FALSE(font.ensureGlyphs(&a, 1)) << damage.name;
        EXPECT_EQ(font.findGlyph('A'), nullptr) << damage.name;
        EXPECT_TRUE(font.ensureGlyphs(&c, 1)) << damage.name;
        EXPECT_NE(font.findGlyph('C'), nullptr) << damage.name;
    }
}
