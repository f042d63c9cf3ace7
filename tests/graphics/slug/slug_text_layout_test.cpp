// Glyph-curve text layout: decoding, line breaking, placement, measuring.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "graphics/slug/slug_text_layout.h"
#include "slug_test_fonts.h"

using namespace Kavo;
using Kavo::test::dejavu;
using Kavo::test::slice_of;

namespace {

// Lays out short strings with glyphs built on the CPU and checks where the instances land, how the
// text is measured and how bytes decode. The fixture loads one font, has the Latin-1 range and the
// replacement glyph built, and reads the vertical metrics before a test body runs. Expected
// numbers come from the font's own advances, kerning, bounds and metrics, so few of them are tied
// to one typeface. In those sums, font size divided by em is the scale and em + g is the distance
// between baselines.
class TextLayout : public ::testing::Test {
protected:
    void SetUp() override {
        font.addFontSource(slice_of(dejavu()));
        Kavo::test::build_latin(font);
        font.getVerticalMetrics(a, d, g);
        // d is signed and lies below the baseline, so subtracting it gives the full height from
        // descent to ascent. The gap g is left out here and added where lines are stacked.
        em = a - d;
    }
    // Dereferences the lookup without a check, so cp must be a code point that SetUp has built.
    r32 advance(u32 cp) { return font.findGlyph(cp)->advance; }
    // Centre x of an instance's quad.
    static r32 cx(const SlugGlyphData& i) { return i.localTransform[2]; }
    static r32 cy(const SlugGlyphData& i) { return i.localTransform[3]; }
    // Element 0 is half the quad's width. The result is the edge of the quad, which differs from
    // the pen position by the glyph's own emBounds[0].
    static r32 left(const SlugGlyphData& i) { return i.localTransform[2] - i.localTransform[0]; }

    GlyphCurveFont font;
    GlyphCurveTextLayout layout;
    // Tests that count the instances of two layouts use a second vector for one of them, so the
    // counts do not depend on what an earlier call left here.
    std::vector<SlugGlyphData> out;
    r32 a = 0, d = 0, g = 0, em = 0;
};

} // namespace

TEST(Utf8Decoder, AcceptsAndRejectsSequences) {
    // cp and length are compared for accepted sequences only. For example E2 82 AC gives 0x2000 +
    // 0x80 + 0x2C = 0x20AC, while C0 AF would give 0x2F, which fits in one byte and is therefore
    // refused as overlong.
    struct Case {
        const char* bytes;
        bool ok;
        u32 cp;
        i32 length;
    } cases[] = {
        {"A", true, 'A', 1},
        {"\xC3\xA9", true, 0xE9, 2},
        {"\xE2\x82\xAC", true, 0x20AC, 3},
        {"\xF0\x9F\x98\x80", true, 0x1F600, 4},
        {"\x80", false, 0, 0},                 // stray continuation
        {"\xF8\x88\x80\x80\x80", false, 0, 0}, // lead byte above 0xF7
        {"\xC3", false, 0, 0},                 // cut by the end
        {"\xC3\x41", false, 0, 0},             // bad continuation
        {"\xC0\xAF", false, 0, 0},             // overlong
        {"\xE0\x80\xAF", false, 0, 0},         // overlong
        {"\xED\xA0\x80", false, 0, 0},         // surrogate
        {"\xF4\x90\x80\x80", false, 0, 0},     // above 0x10FFFF
    };
    for (const Case& c : cases) {
        const char* cursor = c.bytes;
        const char* end = c.bytes + std::strlen(c.bytes);
        u32 cp = 0;
        EXPECT_EQ(slug_next_utf8_code_point(&cursor, end, &cp), c.ok) << c.bytes;
        if (c.ok) {
            EXPECT_EQ(cp, c.cp);
            EXPECT_EQ(cursor - c.bytes, c.length);
        } else {
            // A refused sequence leaves the cursor where it was, so a caller has to step past the
            // bad byte itself or it would loop forever.
            EXPECT_EQ(cursor, c.bytes);
        }
    }
}

TEST_F(TextLayout, MalformedBytesBecomeReplacementCodePoints) {
    // The literal is split because B is a hex digit and would otherwise become part of the \xC3
    // escape. C3 lacks its continuation byte, so it alone is replaced and B is decoded afresh.
    layout.decodeUtf8("A\xFF\xC3"
                      "B");
    const std::vector<u32> expected{'A', 0xFFFD, 0xFFFD, 'B'};
    EXPECT_EQ(layout.codePoints(), expected);
    // A null pointer counts as empty text and also clears the code points of the previous call.
    layout.decodeUtf8(nullptr);
    EXPECT_TRUE(layout.codePoints().empty());
}

TEST_F(TextLayout, MalformedAndMissingDrawTheReplacementGlyph) {
    r32 width = 0;
    layout.layoutLine("A\xFF"
                      "B\xF4\x8F\xBF\xBD",
                      font, 1.0f, out, &width); // U+10FFFD is in no font
    ASSERT_EQ(out.size(), 4u);
    const GlyphCurveFont::GlyphInfo* r = font.findGlyph(0xFFFD);
    ASSERT_NE(r, nullptr);
    for (int i : {1, 3}) {
        EXPECT_EQ(out[i].glyphData[0], r->glyphData[0]);
        EXPECT_EQ(out[i].glyphData[1], r->glyphData[1]);
    }
    // Only the pair of A and U+FFFD has a kerning term, so the sum holds as long as the pairs
    // after it contribute nothing.
    EXPECT_NEAR(width, advance('A') + advance('B') + 2 * r->advance + font.getKerning('A', 0xFFFD), 1e-4f);
}

TEST_F(TextLayout, ControlCharactersAreSkipped) {
    r32 width = 0;
    layout.layoutLine("A\tB", font, 1.0f, out, &width);
    EXPECT_EQ(out.size(), 2u);
    r32 plain = 0;
    std::vector<SlugGlyphData> other;
    layout.layoutLine("AB", font, 1.0f, other, &plain);
    // The tab has no advance and no instance, yet it still stands between A and B: their kerning
    // is lost and the pair of A and tab is looked up instead.
    EXPECT_NEAR(width, plain - font.getKerning('A', 'B') + font.getKerning('A', '\t'), 1e-4f);
}

TEST_F(TextLayout, EmptyTextGivesNothing) {
    // Starting at 5 shows that the zeros below were really written by the calls.
    r32 w = 5, h = 5;
    layout.layoutInBox("", font, 1.0f, {10, 10}, 1.0f, 0, out, &w, &h);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 0.0f);
    layout.layoutCentered("", font, out, &w, &h);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 0.0f);
    layout.layoutLine("", font, 2.0f, out, &w);
    EXPECT_EQ(w, 0.0f);
    EXPECT_TRUE(out.empty());
    // Measuring differs from layout here: empty text still has the height of one line, 32 at font
    // size 32.
    const Vec2 size = layout.measureText("", font, 32.0f, 0.0f);
    EXPECT_EQ(size.x, 0.0f);
    EXPECT_NEAR(size.y, 32.0f, 1e-4f);
}

TEST_F(TextLayout, LineIgnoresLineFeedsAndSpacesMakeNoInstances) {
    r32 w1 = 0, w2 = 0;
    layout.layoutLine("A B", font, 2.0f, out, &w1);
    EXPECT_EQ(out.size(), 2u);
    std::vector<SlugGlyphData> other;
    layout.layoutLine("A\n B", font, 2.0f, other, &w2);
    ASSERT_EQ(other.size(), 2u);
    // The space moves the pen in both strings, so B shifts only by the difference in A's kerning,
    // doubled by the scale of 2.
    EXPECT_NEAR(cx(other[1]), cx(out[1]) + 2.0f * (font.getKerning('A', '\n') - font.getKerning('A', ' ')),
                1e-4f);
    EXPECT_NEAR(cy(out[0]),
                (font.findGlyph('A')->emBounds[1] + font.findGlyph('A')->emBounds[3]) * 0.5f * 2.0f, 1e-5f);
}

TEST_F(TextLayout, TwoWordsWrapIntoTwoLinesDroppingTheSpace) {
    const r32 fontSize = 1.0f;
    const r32 s = fontSize / em;
    // One W needs 1 and fits in 1.5, but two of them with a space need more than 2, so the break
    // falls at the space.
    const r32 boxWidth = advance('W') * s * 1.5f; // room for one letter only
    r32 w = 0, h = 0;
    layout.layoutInBox("W W", font, s, {boxWidth, 10.0f}, fontSize, 1, out, &w, &h);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(left(out[0]), left(out[1]), 1e-5f); // both lines start at the box's left edge
    EXPECT_NEAR(cy(out[0]) - cy(out[1]), (em + g) * s, 1e-5f);
    // The gap counts between lines but not after the last one, so two lines are 2 * em + g high
    // before scaling.
    EXPECT_NEAR(h, (2 * (em + g) - g) * s, 1e-5f);
    EXPECT_NEAR(w, advance('W') * s, 1e-5f);
}

TEST_F(TextLayout, LongWordBreaksBeforeTheOverflowingLetter) {
    const r32 s = 1.0f / em;
    // Three letters need 3 advances and fit in 3.5; the fourth would need 4 and starts a new line.
    const r32 boxWidth = (advance('m') * 3.5f) * s;
    layout.layoutInBox("mmmmmmm", font, s, {boxWidth, 100.0f}, 1.0f, 1, out, nullptr, nullptr);
    ASSERT_EQ(out.size(), 7u);
    // three letters per line: lines of 3, 3, 1
    EXPECT_NEAR(cy(out[0]), cy(out[2]), 1e-6f);
    EXPECT_GT(cy(out[2]), cy(out[3]));
    EXPECT_NEAR(cy(out[3]), cy(out[5]), 1e-6f);
    EXPECT_GT(cy(out[5]), cy(out[6]));
    // A single glyph wider than the box stays on its own line.
    std::vector<SlugGlyphData> narrow;
    layout.layoutInBox("mm", font, s, {0.01f, 100.0f}, 1.0f, 1, narrow, nullptr, nullptr);
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_GT(cy(narrow[0]), cy(narrow[1]));
}

TEST_F(TextLayout, LineLimitAndShrinkToFit) {
    const r32 s = 1.0f / em;
    const r32 lh = (em + g) * s;
    r32 w = 0, h = 0;
    // Box tall enough for two lines: the third is dropped.
    layout.layoutInBox("a\nb\nc", font, s, {10.0f, 2.5f * lh}, 1.0f, 0, out, &w, &h);
    // A height of 2.5 line distances has room for two whole lines.
    EXPECT_EQ(out.size(), 2u);
    EXPECT_NEAR(h, (2 * (em + g) - g) * s, 1e-5f);
    // Box lower than one line: one line, shrunk to the box height.
    std::vector<SlugGlyphData> small;
    // At this scale a line is 1.0 high, so the box of 0.5 halves it.
    layout.layoutInBox("a\nb", font, s, {10.0f, 0.5f}, 1.0f, 0, small, &w, &h);
    EXPECT_EQ(small.size(), 1u);
    EXPECT_NEAR(h, 0.5f, 1e-5f);
}

TEST_F(TextLayout, AlignmentPlacesEachLine) {
    const r32 s = 1.0f / em;
    const r32 box = 10.0f;
    const r32 lineW = (advance('H') + advance('I') + font.getKerning('H', 'I')) * s;
    // The box is centred on the origin, so its edges are at -5 and 5. Alignment 0 centres the
    // line, 1 puts it left and 2 right; other values such as 3 and -7 start it at x = 0.
    struct Case {
        i32 alignment;
        r32 lineStart;
    } cases[] = {{0, -lineW / 2}, {1, -box / 2}, {2, box / 2 - lineW}, {3, 0.0f}, {-7, 0.0f}};
    const r32 hLeftInGlyph = font.findGlyph('H')->emBounds[0] * s;
    for (const Case& c : cases) {
        std::vector<SlugGlyphData> o;
        layout.layoutInBox("HI", font, s, {box, 5.0f}, 1.0f, c.alignment, o, nullptr, nullptr);
        ASSERT_EQ(o.size(), 2u);
        EXPECT_NEAR(left(o[0]) - hLeftInGlyph, c.lineStart, 1e-5f) << c.alignment;
    }
}

TEST_F(TextLayout, CentredBlockIsCentredOnTheOrigin) {
    r32 w = 0, h = 0;
    layout.layoutCentered("HH\nHH", font, out, &w, &h);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NEAR(h, (a - d) + (a - d + g), 1e-5f);
    // The block's top is at h / 2 with y pointing up, and the first baseline lies one ascent below
    // it.
    const r32 firstBaseline = h / 2 - a;
    const GlyphCurveFont::GlyphInfo* hg = font.findGlyph('H');
    EXPECT_NEAR(cy(out[0]), (hg->emBounds[1] + hg->emBounds[3]) * 0.5f + firstBaseline, 1e-5f);
    EXPECT_NEAR(left(out[0]), hg->emBounds[0] - w / 2, 1e-5f);
}

TEST_F(TextLayout, MeasureCountsTrailingLineFeedAndWraps) {
    const r32 one = layout.measureText("A", font, 10.0f, 0.0f).y;
    const r32 two = layout.measureText("A\n", font, 10.0f, 0.0f).y;
    // The trailing line feed opens a second, empty line, which adds a full line distance.
    EXPECT_NEAR(two - one, (em + g) * 10.0f / em, 1e-4f);
    const Vec2 wrapped = layout.measureText("W W", font, 1.0f, advance('W') / em * 1.5f);
    EXPECT_NEAR(wrapped.y, (2 * (em + g) - g) / em, 1e-5f);
    EXPECT_NEAR(wrapped.x, advance('W') / em, 1e-5f);
    // The box layout of "A\n" has one line.
    r32 h = 0;
    layout.layoutInBox("A\n", font, 10.0f / em, {100, 100}, 10.0f, 0, out, nullptr, &h);
    EXPECT_NEAR(h, one, 1e-4f);
}

TEST_F(TextLayout, InstancesCarryTheGlyphRecord) {
    layout.layoutLine("Q", font, 3.0f, out, nullptr);
    ASSERT_EQ(out.size(), 1u);
    const GlyphCurveFont::GlyphInfo* q = font.findGlyph('Q');
    // The first two elements are half extents, hence the factor 0.5 next to the scale of 3.
    EXPECT_NEAR(out[0].localTransform[0], (q->emBounds[2] - q->emBounds[0]) * 0.5f * 3.0f, 1e-5f);
    EXPECT_NEAR(out[0].localTransform[1], (q->emBounds[3] - q->emBounds[1]) * 0.5f * 3.0f, 1e-5f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[0].emBounds[i], q->emBounds[i]);
        EXPECT_EQ(out[0].bandTransform[i], q->bandTransform[i]);
        EXPECT_EQ(out[0].glyphData[i], q->glyphData[i]);
    }
}

TEST_F(TextLayout, FontWithoutSourcesLaysOutNothing) {
    GlyphCurveFont empty;
    // Non-zero start values show that the sizes are reset even when no glyph can be found.
    r32 w = 1, h = 1;
    layout.layoutInBox("abc", empty, 1.0f, {1, 1}, 1.0f, 0, out, &w, &h);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 0.0f);
}
