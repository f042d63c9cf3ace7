// ImDraw lists rendered on real OpenGL into a render target and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "gl_test_fixture.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_font.h"
#include "graphics/im_draw/im_draw_renderer.h"

using namespace Kavo;
using Kavo::test::pixel_at;
using Kavo::test::Rgba;
using Kavo::test::TestTarget;

namespace {

constexpr Vec4 kRed{1, 0, 0, 1};
constexpr Vec4 kGreen{0, 1, 0, 1};
constexpr Vec4 kBlue{0, 0, 1, 1};
constexpr Vec4 kWhite{1, 1, 1, 1};

// Gives each test its own renderer on the GL context shared by the process, so renderer state set
// by one test does not reach the next.
class ImDrawRender : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp(), and GoogleTest then skips the test body, so tests can
        // rely on a context.
        KAVO_REQUIRE_GL();
        // Static, so the file is read once and the slices handed to the renderer stay valid after
        // SetUp() returns.
        static std::vector<u8> fontBytes = Kavo::test::read_test_font();
        ImDrawRendererFonts fonts;
        fonts.glyphFontSources.push_back({fontBytes.data(), static_cast<i32>(fontBytes.size())});
        fonts.atlasFontSources.push_back({fontBytes.data(), static_cast<i32>(fontBytes.size())});
        renderer = ImDrawRenderer::create(64.0f, fonts);
    }
    void TearDown() override { renderer.reset(); }

    // Hands out the renderer's raw pointer. Lists held in a test's locals are gone before
    // TearDown() releases the renderer.
    std::unique_ptr<ImDraw> list() { return ImDraw::create(renderer.get(), Ray{}); }

    // Renders the list into a w x h target; the world view-projection is vp.
    std::vector<u8> draw(ImDraw& l, i32 w, i32 h, const Mat4& vp = Mat4(), bool withViewport = true) {
        // A new target per call, so pixels of an earlier draw cannot leak into the result. Row 0
        // of what is returned is the bottom row.
        TestTarget target(w, h);
        target.begin();
        ImDrawViewport viewport;
        // The flag is inverted: 0 means that the viewport is present. The rectangle is filled in
        // either way.
        viewport.absent = withViewport ? 0 : 1;
        viewport.rect = {0, 0, w, h};
        ImDraw::render(renderer.get(), &l, vp, viewport);
        target.end();
        return target.pixels();
    }

    // Compares red, green and blue but not alpha. The expected value is cut to an integer, so 0.5
    // becomes 127, and the tolerance absorbs rounding.
    static bool near(Rgba p, Vec4 c, i32 tolerance = 3) {
        return std::abs(p.r - static_cast<i32>(c.x * 255)) <= tolerance &&
               std::abs(p.g - static_cast<i32>(c.y * 255)) <= tolerance &&
               std::abs(p.b - static_cast<i32>(c.z * 255)) <= tolerance;
    }

    std::unique_ptr<ImDrawRenderer> renderer;
};

struct Box {
    // The bounds start inverted so that the first lit pixel sets all four. With no lit pixel they
    // stay inverted, so check lit before using them.
    i32 minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    i32 lit = 0;
};

// Looks at the red channel alone, so white and red count while pure green and blue do not. The
// bounds are inclusive, and y grows upwards.
Box lit_box(const std::vector<u8>& pixels, i32 w, i32 h, u8 threshold = 128) {
    Box b;
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            if (pixel_at(pixels, w, x, y).r >= threshold) {
                b.minX = std::min(b.minX, x);
                b.maxX = std::max(b.maxX, x);
                b.minY = std::min(b.minY, y);
                b.maxY = std::max(b.maxY, y);
                ++b.lit;
            }
        }
    }
    return b;
}

} // namespace

TEST_F(ImDrawRender, EmptyListDrawsNothing) {
    auto l = list();
    const auto pixels = draw(*l, 8, 8);
    // The target is cleared to black before rendering, and that colour must survive.
    EXPECT_TRUE(near(pixel_at(pixels, 8, 4, 4), {0, 0, 0, 1}));
}

TEST_F(ImDrawRender, ShapesLandWhereTheirSpacePutsThem) {
    auto l = list();
    l->drawRect({1.0f, 1.0f, 0.5f}, {0.5f, 0.5f}, kRed); // world, scaled by 0.5 below: NDC (0.5, 0.5)
    l->beginScreenSpace();
    l->drawRect({-0.5f, -0.5f, 0.0f}, {0.25f, 0.25f}, kGreen); // NDC (-0.5, -0.5)
    l->endScreenSpace();
    l->beginPixelSpace();
    l->drawRect({48.0f, 16.0f, 0.0f}, {8.0f, 8.0f}, kBlue); // pixels from the lower left
    l->endPixelSpace();
    // Applies to the world rectangle alone: its centre at 1 moves to 0.5, while the screen and
    // pixel rectangles keep their places.
    const Mat4 vp = Mat4::scale({0.5f, 0.5f, 1.0f});
    const auto pixels = draw(*l, 64, 64, vp);
    // NDC 0.5 falls on pixel (0.5 + 1) / 2 * 64 = 48, and -0.5 on pixel 16.
    EXPECT_TRUE(near(pixel_at(pixels, 64, 48, 48), kRed));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 16, 16), kGreen));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 48, 16), kBlue));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 16, 48), {0, 0, 0, 1}));
    // Edges: the world rect spans NDC 0.375..0.625 = pixels 44..52.
    EXPECT_TRUE(near(pixel_at(pixels, 64, 44, 48), kRed));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 43, 48), {0, 0, 0, 1}));

    // Without a viewport the pixel-space batch is skipped, the rest is drawn.
    const auto noViewport = draw(*l, 64, 64, vp, false);
    EXPECT_TRUE(near(pixel_at(noViewport, 64, 48, 48), kRed));
    EXPECT_TRUE(near(pixel_at(noViewport, 64, 48, 16), {0, 0, 0, 1}));
}

TEST_F(ImDrawRender, DepthAndTintApplyPerBatch) {
    auto l = list();
    // Reversed depth: larger z is nearer.
    l->drawRect({-0.5f, 0.0f, 0.8f}, {0.8f, 0.8f}, kRed);
    l->drawRect({-0.3f, 0.0f, 0.2f}, {0.8f, 0.8f}, kBlue); // behind red where they overlap
    l->setDepthTest(false);
    l->drawRect({0.5f, 0.0f, 0.1f}, {0.3f, 0.3f}, kGreen); // drawn over everything
    l->setDepthTest(true);
    // The tint multiplies the white of the next rectangle, so 0.5 * 255 reads back as about 128.
    l->setTint({0.5f, 0.5f, 0.5f, 1.0f});
    l->drawRect({0.5f, -0.7f, 0.9f}, {0.2f, 0.2f}, kWhite);
    const auto pixels = draw(*l, 64, 64);
    // Column 20 is near x = -0.36, inside both rectangles. Red ends at x = -0.1 and blue at 0.1,
    // so column 32, near x = 0.02, is blue alone.
    EXPECT_TRUE(near(pixel_at(pixels, 64, 20, 32), kRed));   // overlap: red is nearer
    EXPECT_TRUE(near(pixel_at(pixels, 64, 32, 32), kBlue));  // blue only
    EXPECT_TRUE(near(pixel_at(pixels, 64, 48, 32), kGreen)); // depth test off
    const Rgba tinted = pixel_at(pixels, 64, 48, 10);
    EXPECT_NEAR(tinted.r, 128, 3);
    EXPECT_NEAR(tinted.g, 128, 3);
}

TEST_F(ImDrawRender, LargerOrderIsDrawnFirst) {
    auto l = list();
    l->drawRect({0, 0, 0.5f}, {1, 1}, kRed);
    // The red rectangle keeps the default order of -1, so 5 sorts this batch in front of it.
    l->setOrder(5);
    l->drawRect({0, 0, 0.5f}, {1, 1}, kBlue); // appended later but drawn first
    const auto pixels = draw(*l, 16, 16);
    // Both rectangles have the same depth, so red, drawn second, shows only because equal depth
    // passes the depth test.
    EXPECT_TRUE(near(pixel_at(pixels, 16, 8, 8), kRed));
}

TEST_F(ImDrawRender, StripsOfTwoShapesAreNotConnected) {
    auto l = list();
    // The two polylines have equal state and go into one batch, so the renderer must break the
    // strip where the second one starts.
    l->drawPolyline({{-0.9f, -0.5f, 0.5f}, {-0.7f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}}, {0, 0, 1}, 0.1f,
                    kRed);
    l->drawPolyline({{0.5f, 0.5f, 0.5f}, {0.7f, 0.5f, 0.5f}, {0.9f, 0.5f, 0.5f}}, {0, 0, 1}, 0.1f, kRed);
    const auto pixels = draw(*l, 64, 64);
    EXPECT_TRUE(near(pixel_at(pixels, 64, 6, 16), kRed));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 58, 48), kRed));
    // The centre lies on the straight line from the end of the first band to the start of the
    // second, where a joined strip would show.
    EXPECT_TRUE(near(pixel_at(pixels, 64, 32, 32), {0, 0, 0, 1})); // no band between the two
}

TEST_F(ImDrawRender, ListDrawnTwiceIsUploadedOnce) {
    auto a = list();
    auto b = list();
    a->drawRect({0, 0, 0.5f}, {1, 1}, kRed);
    b->drawRect({0, 0, 0.5f}, {1, 1}, kBlue);
    draw(*a, 8, 8);
    // Rendering clears the flag and leaves lastUploaded pointing at the list just drawn.
    EXPECT_FALSE(a->dirty);
    EXPECT_EQ(renderer->lastUploaded, a.get());
    // Same vertex count, another list: its data must replace a's.
    const auto pixels = draw(*b, 8, 8);
    EXPECT_EQ(renderer->lastUploaded, b.get());
    EXPECT_TRUE(near(pixel_at(pixels, 8, 4, 4), kBlue));
}

TEST_F(ImDrawRender, CentredWrappedTextCoversItsBox) {
    const i32 w = 256, h = 128;
    auto l = list();
    l->beginPixelSpace();
    l->drawText("The quick brown fox jumps over the lazy dog", {128, 64, 0}, {160, 100}, 20.0f, {0, 1, 0},
                {1, 0, 0}, 0, kWhite);
    // A copy, taken before drawing, so the checks below do not depend on the list's storage.
    const ImDrawHitShape hit = l->hitShapes.back();
    const auto pixels = draw(*l, w, h);
    const Box lit = lit_box(pixels, w, h);
    // Guards the bounds below, which mean nothing if no text was drawn.
    ASSERT_GT(lit.lit, 300);
    // The text lies inside the hit rectangle (min of text and box size, centred on the position)...
    EXPECT_GE(lit.minX, static_cast<i32>(hit.corner.x) - 1);
    EXPECT_LE(lit.maxX, static_cast<i32>(hit.corner.x + hit.edgeA.x) + 1);
    // Each line's baseline sits at the bottom of its line slot, so descenders of
    // the last line reach below the box by the font's descent.
    const r32 descent = -renderer->glyphDescent * 20.0f / (renderer->glyphAscent - renderer->glyphDescent);
    // Rows count from the bottom, so the descent is subtracted to let the last line reach below
    // the box; the extra pixel allows for antialiasing.
    EXPECT_GE(lit.minY, static_cast<i32>(hit.corner.y - descent) - 1);
    EXPECT_LE(lit.maxY, static_cast<i32>(hit.corner.y + hit.edgeB.y) + 1);
    // ...fills most of its width, is centred, and is wrapped onto several lines.
    EXPECT_GT(lit.maxX - lit.minX, 0.85f * hit.edgeA.x);
    // The rectangle takes the wrapped text's width, which may not exceed the box.
    EXPECT_LE(hit.edgeA.x, 160.0f);
    // The middle of the lit pixels can be slightly off the box centre because glyphs do not fill
    // their advance evenly.
    EXPECT_NEAR((lit.minX + lit.maxX) / 2.0f, 128.0f, 6.0f);
    // More than 50 pixels at a 20-pixel line height cannot be reached by two lines, so at least
    // three are needed.
    EXPECT_GT(lit.maxY - lit.minY, 2.5f * 20.0f);
    EXPECT_NEAR((lit.minY + lit.maxY) / 2.0f, 64.0f, 6.0f);
}

TEST_F(ImDrawRender, MalformedTextDrawsTheReplacementGlyph) {
    auto bad = list();
    bad->beginPixelSpace();
    // This byte cannot occur in UTF-8, so decoding has to substitute something for it.
    bad->drawLabel("\xFF", {8, 8, 0}, {0, 32, 0}, {1, 0, 0}, kWhite);
    auto good = list();
    good->beginPixelSpace();
    good->drawLabel("\xEF\xBF\xBD", {8, 8, 0}, {0, 32, 0}, {1, 0, 0}, kWhite);
    auto missing = list();
    missing->beginPixelSpace();
    // A character the font is expected to lack must look the same as undecodable text.
    missing->drawLabel("\xF4\x8F\xBF\xBD", {8, 8, 0}, {0, 32, 0}, {1, 0, 0}, kWhite);
    const auto a = draw(*bad, 48, 48);
    const auto b = draw(*good, 48, 48);
    const auto c = draw(*missing, 48, 48);
    // Makes sure that a glyph appears at all; three blank images would also compare equal.
    EXPECT_GT(lit_box(b, 48, 48).lit, 50);
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, b);
}

TEST_F(ImDrawRender, CustomShaderReplacesTheFragmentColour) {
    // A failed compile gives an invalid shader object and does not end the test.
    ImDrawShader bad = ImDrawShader::create("this is not glsl");
    EXPECT_FALSE(bad.valid());
    // The source must define frag(); a function of another name does not count, even if it is
    // valid GLSL.
    ImDrawShader noFrag = ImDrawShader::create("vec4 other(Params p) { return p.tint; }");
    EXPECT_FALSE(noFrag.valid());
    ImDrawShader green =
        ImDrawShader::create("vec4 frag(Params p) { return vec4(0.0, 1.0, 0.0, 1.0) * p.tint; }");
    ASSERT_TRUE(green.valid());
    EXPECT_EQ(green.uniforms().time, -1); // never read: location -1, setting it is harmless
    auto l = list();
    l->setShader(green);
    l->drawRect({0, 0, 0.5f}, {1, 1}, kRed);
    // From here shapes use the built-in colouring again, so the second rectangle must come out red
    // and not green.
    l->clearShader();
    // Covers roughly pixels 26 to 30, clear of the first rectangle, which ends at pixel 24.
    l->drawRect({0.75f, 0.75f, 0.5f}, {0.3f, 0.3f}, kRed);
    const auto pixels = draw(*l, 32, 32);
    EXPECT_TRUE(near(pixel_at(pixels, 32, 16, 16), kGreen));
    EXPECT_TRUE(near(pixel_at(pixels, 32, 28, 28), kRed));
}

TEST_F(ImDrawRender, BlurredBackgroundReachesCustomShaders) {
    ImDrawShader back = ImDrawShader::create("vec4 frag(Params p) { return vec4(p.back_color.rgb, 1.0); }");
    ASSERT_TRUE(back.valid());
    auto l = list();
    l->drawRect({-0.5f, 0, 0.5f}, {1.0f, 2.0f}, kRed); // left half red
    // Captures what was drawn before this point, so the shader below sees the red half and not its
    // own rectangle.
    l->blurBackground(2);
    l->setShader(back);
    // Covers the whole view and is nearer than the red rectangle (0.6 against 0.5), so each
    // checked pixel comes from the shader.
    l->drawRect({0, 0, 0.6f}, {2.0f, 2.0f}, kWhite); // whole view shows the blurred capture
    const auto pixels = draw(*l, 64, 64);
    // Far enough from the edge for the blur to leave full red, as the next check expects of black.
    EXPECT_TRUE(near(pixel_at(pixels, 64, 5, 32), kRed));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 58, 32), {0, 0, 0, 1}));
    const Rgba edge = pixel_at(pixels, 64, 32, 32); // the edge is smeared
    // Neither close to 0 nor to 255: without a blur the pixel would be one or the other.
    EXPECT_GT(edge.r, 40);
    EXPECT_LT(edge.r, 215);
}

TEST_F(ImDrawRender, PictureOfEveryShapeKindAndText) {
    const i32 w = 640, h = 480;
    auto l = list();
    // Shows x from -4 to 4 and y from -3 to 3, so one unit is 80 pixels both ways. Shapes at z = 0
    // get depth (0 + 5) * 0.1 = 0.5, and z from -5 to 5 fits into 0 to 1.
    const Mat4 vp = Mat4::scale({1.0f / 4.0f, 1.0f / 3.0f, 0.1f}) * Mat4::translation({0, 0, 5});
    const Vec3 z{0, 0, 1};
    const Vec4 orange{1, 0.5f, 0, 1};
    const Vec4 cyan{0, 0.8f, 1, 1};
    const Vec4 pink{1, 0.4f, 0.7f, 1};
    l->drawLine({-3.8f, 2.6f, 0}, {-2.2f, 2.2f, 0}, z, 0.1f, kRed);
    l->drawPolyline({{-3.8f, 1.6f, 0}, {-3.3f, 2.0f, 0}, {-2.8f, 1.5f, 0}, {-2.2f, 2.0f, 0}}, z, 0.08f,
                    orange);
    l->drawCircle({-1.0f, 2.0f, 0}, 0.6f, 0.1f, z, kGreen, 48);
    l->drawCircleSegment({0.6f, 2.0f, 0}, 0.6f, 0.0f, 4.0f, 0.2f, z, cyan, 32);
    l->drawTorus({2.5f, 2.0f, 0}, {0.3f, 1.0f, 0.5f}, 0.5f, 0.15f, pink, 12, 24);
    l->drawCone({-3.0f, 0.0f, 0}, {0.2f, 1.0f, 0.3f}, 0.4f, 0.8f, kBlue, 24);
    l->drawBox({-1.5f, 0.3f, 0}, {0.7f, 0.7f, 0.7f}, orange);
    l->drawBoxes({{-0.6f, 0.1f, 0}, {-0.2f, 0.5f, 0}}, {kGreen, kRed}, {0.3f, 0.3f, 0.3f});
    l->drawRect({0.7f, 0.3f, 0}, {0.8f, 0.6f}, cyan);
    l->drawRectOutline({1.8f, 0.3f, 0}, {0.8f, 0.6f}, 0.08f, kWhite);
    l->drawRoundedRect({3.0f, 0.3f, 0}, {0.9f, 0.6f}, 0.2f, pink);
    l->drawRoundedRectOutline({-3.0f, -1.2f, 0}, {1.0f, 0.7f}, 0.08f, 0.2f, 6, kGreen);
    l->drawOrientedRect({-1.6f, -1.2f, 0}, {0.5f, 1.0f, 0}, {1.0f, -0.2f, 0}, {0.8f, 0.4f}, kRed);
    l->drawOrientedRoundedRectOutline({-0.3f, -1.2f, 0}, {-0.4f, 1.0f, 0}, {1, 0, 0}, {0.9f, 0.5f}, 0.06f,
                                      0.1f, 4, orange);
    l->drawColoredTriangles({{0.8f, -1.6f, 0}, {1.6f, -1.6f, 0}, {1.2f, -0.8f, 0}}, {kRed, kGreen, kBlue});
    l->drawTriangles({{2.2f, -1.6f, 0}, {3.2f, -1.6f, 0}, {2.7f, -0.8f, 0}}, {{0, 0}, {1, 0}, {0.5f, 1}},
                     {cyan, pink, orange});
    l->drawLabelFacing("Label 0.3", {-3.8f, -2.3f, 0}, z, 0.3f, kWhite);
    l->drawLabelFacing("Label 0.15", {-1.6f, -2.3f, 0}, z, 0.15f, kWhite);
    l->drawTextFacing("Boxed text wraps and centres", {1.0f, -2.3f, 0}, {1.6f, 0.8f}, 0.2f, z, 0, kWhite);
    l->beginPixelSpace();
    l->drawLabel("Pixel space 12px", {8, 8, 0}, {0, 12, 0}, {1, 0, 0}, kWhite);
    // Passing a font selects atlas text; the labels without one are drawn from glyph outlines.
    l->drawLabel("Atlas text 18px", {470, 130, 0}, {0, 18, 0}, {1, 0, 0}, kWhite, renderer->getDefaultFont());
    // Mixes multi-byte characters with an invalid byte, which must not stop the rest of the label.
    l->drawLabel("Pixel space 28px \xC3\xA9\xE2\x82\xAC \xFF", {260, 8, 0}, {0, 28, 0}, {1, 0, 0}, kWhite);
    l->endPixelSpace();
    l->beginScreenSpace();
    l->drawLabel("Screen space", {0.45f, 0.9f, 0}, {0, 0.06f, 0}, {1, 0, 0}, kGreen);
    l->endScreenSpace();

    const auto pixels = draw(*l, w, h, vp);
    std::vector<u8> flipped(pixels.size());
    // GL returns the bottom row first and PNG wants the top row first, so row 0 is copied to row
    // 479.
    for (i32 y = 0; y < h; ++y) {
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * w * 4, w * 4,
                    flipped.begin() + static_cast<std::ptrdiff_t>(h - 1 - y) * w * 4);
    }
    const char* path = "im_draw_showcase.png";
    // Written to the working directory, replacing an earlier picture; stb returns 0 on failure.
    ASSERT_NE(stbi_write_png(path, w, h, 4, flipped.data(), w * 4), 0);
    EXPECT_GT(std::filesystem::file_size(path), 10000u);
    // A threshold of 60 also counts dimmer shapes, but those with little red, such as the green
    // ones, still do not add to the total.
    EXPECT_GT(lit_box(pixels, w, h, 60).lit, 20000);
}

// --- Text calls: batches, hit shapes, removal ---

TEST_F(ImDrawRender, LabelHitShapeSpansTheTextFromItsPosition) {
    // The ray passes x = 2, y = 0.5, one unit right of the label's start and at half its height.
    auto l = ImDraw::create(renderer.get(), Ray{{2.0f, 0.5f, 10.0f}, {0, 0, -1}});
    l->drawLabel("Hover me", {1.0f, 0.0f, 0.0f}, {0, 1.0f, 0}, {1, 0, 0}, kWhite);
    ASSERT_EQ(l->hitShapes.size(), 1u);
    // A reference into the list, to be used before the next draw call, which may move the stored
    // shapes.
    const ImDrawHitShape& hit = l->hitShapes.back();
    EXPECT_EQ(hit.kind, ImDrawHitShape::Parallelogram);
    EXPECT_EQ(hit.corner, (Vec3{1, 0, 0}));
    const Vec2 size = l->measureText("Hover me", 1.0f, 0.0f);
    EXPECT_NEAR(hit.edgeA.x, size.x, 1e-4f);
    EXPECT_NEAR(hit.edgeB.y, 1.0f, 1e-5f);
    EXPECT_TRUE(l->isLastShapeHovered());

    // Removing the text drops its glyphs and leaves the vertex arrays alone.
    l->drawRect({-5, 0, 0}, {1, 1}, kRed);
    const i32 vertices = l->positions.size();
    l->drawLabel("abc", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, kWhite);
    const size_t glyphs = l->glyphInstances.size();
    // The space makes no glyph, so "Hover me" gives 7 for its 8 characters, and the three of "abc"
    // bring the total to 10.
    EXPECT_EQ(glyphs, 8u + 3u - 1u); // "Hover me" has 7 visible glyphs
    l->removeLastShape();
    EXPECT_EQ(l->glyphInstances.size(), 7u);
    EXPECT_EQ(l->positions.size(), vertices);
    // The current batch is no longer a text batch, so a shape drawn next does not inherit a glyph
    // range.
    EXPECT_EQ(l->batches.back().glyphStart, -1);
}

TEST_F(ImDrawRender, GlyphBatchesNeverMergeAndEmptyLabelsVanish) {
    auto l = list();
    l->drawLabel("A", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, kWhite);
    l->drawLabel("B", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, kWhite);
    // The state is equal, and two rectangles would have shared a batch, but each text call keeps
    // its own.
    ASSERT_EQ(l->batches.size(), 2u);
    EXPECT_EQ(l->batches[0].glyphEnd - l->batches[0].glyphStart, 1);
    // Glyph ranges index one array for the whole list, so the second label continues where the
    // first ended.
    EXPECT_EQ(l->batches[1].glyphStart, 1);

    // An empty label still leaves a hit shape, with zero edges, which no ray can hit.
    l->drawLabel("", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, kWhite);
    EXPECT_EQ(l->batches.back().glyphStart, -1);
    const ImDrawHitShape& zero = l->hitShapes.back();
    EXPECT_EQ(zero.edgeA, (Vec3{0, 0, 0}));
    EXPECT_FALSE(l->isLastShapeHovered());
    l->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_EQ(l->batches.size(), 3u); // the empty text batch was dropped

    // A box text without height records an empty shape and adds no batch.
    const size_t batches = l->batches.size();
    // The box has a width of 1 and a height of 0.
    l->drawText("hidden", {0, 0, 0}, {1, 0}, 1.0f, {0, 1, 0}, {1, 0, 0}, 0, kWhite);
    EXPECT_EQ(l->batches.size(), batches);
    // Five shapes were drawn, but the hit shapes from before the rectangle are no longer held; the
    // second entry is the empty one of this text.
    EXPECT_EQ(l->hitShapes.size(), 2u); // the rectangle's hit shape is still there
}

TEST_F(ImDrawRender, BoxTextHitShapeIsCentredOnThePosition) {
    auto l = ImDraw::create(renderer.get(), Ray{{0.0f, 0.0f, 10.0f}, {0, 0, -1}});
    l->drawTextFacing("two words", {0, 0, 0}, {3.0f, 2.0f}, 0.5f, {0, 0, 1}, 0, kWhite);
    const ImDrawHitShape& hit = l->hitShapes.back();
    EXPECT_NEAR(hit.corner.x, -hit.edgeA.x / 2, 1e-5f);
    EXPECT_NEAR(hit.corner.y, -hit.edgeB.y / 2, 1e-5f);
    EXPECT_LE(hit.edgeA.x, 3.0f);
    // Both words fit on one line of the 3-unit box, so the hit shape is one line high and not the
    // box's 2 units.
    EXPECT_NEAR(hit.edgeB.y, 0.5f, 1e-4f);
    EXPECT_TRUE(l->isLastShapeHovered());
}

TEST_F(ImDrawRender, TextWithDepthTestOffIsDrawnOverNearerGeometry) {
    auto l = list();
    // Fills the view and writes its depth, so the label would be hidden if it were depth-tested.
    l->drawRect({0, 0, 0.9f}, {2, 2}, kBlue); // near
    l->beginPixelSpace();
    l->setDepthTest(false);
    l->drawLabel("I", {10, 2, 0}, {0, 28, 0}, {1, 0, 0}, kWhite); // far, but depth testing is off
    const auto pixels = draw(*l, 32, 32);
    r32 coverage = 0.0f; // red only comes from the text: the rectangle is blue
    for (i32 x = 0; x < 32; ++x) {
        coverage += pixel_at(pixels, 32, x, 12).r / 255.0f;
    }
    // Summing the row counts half-covered edge pixels in part, so the check holds wherever the
    // stem falls between pixels.
    EXPECT_GT(coverage, 1.5f);
}

TEST_F(ImDrawRender, PixelIdsAreWrittenWhileVideoPackingIsOn) {
    const i32 w = 16, h = 16;
    Texture color = Texture::create({w, h}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    // Holds unsigned integers, so values read back exactly and are not scaled to 0 to 1.
    Texture ids = Texture::create({w, h}, TextureKind::Tex2d, TextureFormat::RGBA16UI, TextureFilter::Nearest,
                                  TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    target.attachColor(ids, 1);
    // A switch on the renderer, not on the list; it is turned off again once the frame is drawn.
    renderer->automaticVideoPacking = true;
    auto l = list();
    l->setRemoteZirodavaIds(3, 5);
    l->drawImage({0, 0, 0.5f}, {2, 2}, Texture(), {0, 0}, {1, 1});
    l->clearRemoteZirodavaIds();
    l->drawRect({0.75f, 0.75f, 0.6f}, {0.5f, 0.5f}, kRed); // no ids: attachment 1 keeps what is there
    target.bind();
    target.clear({0, 0, 0, 1});
    const GLuint zero[4] = {0, 0, 0, 0};
    // An integer attachment needs the unsigned clear; the colour clear above works with floats and
    // does not suit it.
    glClearNamedFramebufferuiv(target.getFbo()->name(), GL_COLOR, 1, zero);
    // Called directly because draw() makes its own target, which has no second attachment.
    ImDraw::render(renderer.get(), l.get(), Mat4(), ImDrawViewport{0, {0, 0, w, h}});
    target.unbind();
    renderer->automaticVideoPacking = false;

    std::vector<u16> data(static_cast<size_t>(w) * h * 4);
    // The size is in bytes: 16 * 16 * 4 values of 2 bytes are 2048.
    ids.download({reinterpret_cast<u8*>(data.data()), static_cast<i32>(data.size() * 2)});
    // Pixel (4, 4) starts at value (4 * 16 + 4) * 4 = 272.
    const u16* p = &data[(static_cast<size_t>(4) * w + 4) * 4]; // lower left quarter
    // For ids 3 and 5 this is 2 | 80 | 32768 = 32850: the first id is stored less one in the low
    // four bits, and the top bit is set.
    EXPECT_EQ(p[0], static_cast<u16>(((3 - 1) & 0xF) | (5 << 4) | (1 << 15)));
    // The image spans the target, so at the centre of pixel 4 u is 4.5 / 16, or about 18432 once
    // scaled to 16 bits.
    EXPECT_NEAR(p[1], 65535.0 * 4.5 / 16.0, 2.0); // texture u across the image
    EXPECT_EQ(p[3], 1u << 2);
    std::vector<u8> rgba(static_cast<size_t>(w) * h * 4);
    color.download({rgba.data(), static_cast<i32>(rgba.size())});
    // An empty Texture is drawn as plain white.
    EXPECT_EQ(pixel_at(rgba, w, 4, 4).r, 255); // white image colour
}

// --- Atlas fonts and atlas text ---

TEST_F(ImDrawRender, FontAtlasRejectsIncompleteArguments) {
    static std::vector<u8> bytes = Kavo::test::read_test_font();
    const Slice<const u8> font{bytes.data(), static_cast<i32>(bytes.size())};
    // Ranges are pairs of first and last character, both included.
    const u32 latin[2] = {32, 126};
    const Slice<const u32> range{latin, 2};
    const Slice<const u8> fonts2[2] = {font, font};
    EXPECT_EQ(createFromMultipleTtf({nullptr, 0}, {&range, 1}, 16.0f), nullptr);
    EXPECT_EQ(createFromMultipleTtf({&font, 1}, {nullptr, 0}, 16.0f), nullptr);
    // Two fonts with one set of ranges: the counts must match.
    EXPECT_EQ(createFromMultipleTtf({fonts2, 2}, {&range, 1}, 16.0f), nullptr);
    const u8 junk[32] = {};
    const Slice<const u8> bad{junk, 32};
    // Data that is not a font gives null as well, so callers have one failure result to check.
    EXPECT_EQ(createFromMultipleTtf({&bad, 1}, {&range, 1}, 16.0f), nullptr);
}

TEST_F(ImDrawRender, FontAtlasMergesFontsAndKeepsTheFirstGlyph) {
    static std::vector<u8> sans = Kavo::test::read_test_font();
    static std::vector<u8> mono = Kavo::test::read_test_font("DejaVuSansMono.ttf");
    // The order matters: where both fonts have a character, the earlier font wins.
    const Slice<const u8> fonts[2] = {{mono.data(), static_cast<i32>(mono.size())},
                                      {sans.data(), static_cast<i32>(sans.size())}};
    const u32 latin[2] = {32, 126};
    // After the cut the first pair is 0x32 to 0x7E, which overlaps the first font's range and
    // makes both fonts offer the same letters.
    const u32 hebrewAndLatin[4] = {0x10032, 0x1007E, 0x5D0, 0x5EA}; // above 0xFFFF: cut to 16 bits
    const Slice<const u32> ranges[2] = {{latin, 2}, {hebrewAndLatin, 4}};
    auto font = createFromMultipleTtf({fonts, 2}, {ranges, 2}, 32.0f);
    ASSERT_NE(font, nullptr);
    // Both sources are merged into a single ImFont, so one font covers both ranges.
    ASSERT_EQ(font->atlas.Fonts.Size, 1);
    EXPECT_EQ(font->ranges[1][0], 0x32);
    // The lookups below use the variant without a fallback, because FindGlyph() would return a
    // substitute and hide a missing character.
    ImFont* f = font->font();
    // 'i' and 'm' exist in both: the first (monospaced) font's glyphs are kept.
    EXPECT_EQ(f->FindGlyphNoFallback('i')->AdvanceX, f->FindGlyphNoFallback('m')->AdvanceX);
    EXPECT_NE(f->FindGlyphNoFallback(0x5D0), nullptr); // alef from the second font
    EXPECT_TRUE(font->texture.isValid());
    // ImGui keeps the texture as an opaque id; here it must carry the GL name of the atlas
    // texture.
    EXPECT_EQ(static_cast<u32>(reinterpret_cast<std::uintptr_t>(font->atlas.TexID)),
              font->texture.getGlNameConst());
}

TEST_F(ImDrawRender, AtlasLabelIsDrawnAndHitTested) {
    ImDrawFont* font = renderer->getDefaultFont();
    ASSERT_NE(font, nullptr);
    auto l = ImDraw::create(renderer.get(), Ray{{4.0f, 8.0f, 10.0f}, {0, 0, -1}});
    l->beginPixelSpace();
    l->drawLabel("Atlas", {2, 2, 0}, {0, 20, 0}, {1, 0, 0}, kWhite, font);
    // Atlas text is made of textured quads in the vertex arrays, so its batch has to use the
    // font's texture.
    EXPECT_EQ(texture_id(l->batches.back().texture), texture_id(font->texture));
    // At least 30 vertices: five letters of 6 each.
    EXPECT_GT(l->positions.size(), 5 * 6 - 1);
    const ImDrawHitShape hit = l->hitShapes.back();
    EXPECT_EQ(hit.corner, (Vec3{2, 2, 0}));
    const Vec2 measured = l->measureText("Atlas", 20.0f, 0.0f, font);
    EXPECT_NEAR(hit.edgeA.x, measured.x, 2.0f);
    const auto pixels = draw(*l, 96, 32);
    const Box lit = lit_box(pixels, 96, 32);
    EXPECT_GT(lit.lit, 40);
    EXPECT_GE(lit.minX, 1);
    EXPECT_LE(lit.maxX, static_cast<i32>(2 + measured.x) + 2);

    auto boxed = list();
    boxed->beginPixelSpace();
    boxed->drawText("atlas text in a box", {48, 16, 0}, {60, 30}, 10.0f, {0, 1, 0}, {1, 0, 0}, 0, kWhite,
                    font);
    const ImDrawHitShape boxHit = boxed->hitShapes.back();
    EXPECT_NEAR(boxHit.corner.x + boxHit.edgeA.x / 2, 48.0f, 1e-3f);
    EXPECT_GT(boxed->positions.size(), 0);
    // Text this small has many partly covered pixels, so the lower threshold counts the faint ones
    // too.
    const Box boxLit = lit_box(draw(*boxed, 96, 32), 96, 32, 60);
    EXPECT_GT(boxLit.lit, 20);
    EXPECT_NEAR((boxLit.minX + boxLit.maxX) / 2.0f, 48.0f, 4.0f);
}

// --- Hover tests that read the window state ---

namespace {
// Stands in for the window: a test sets the fields, and the renderer reads them through the
// interface. Buttons other than 0 report nothing.
struct FakeInput : ImDrawInput {
    Vec2i cursor{0, 0};
    Vec2i window{200, 100};
    bool pressed = false;
    bool down = false;
    r32 panel = 0.0f;
    Vec2i cursorPosition() const override { return cursor; }
    Vec2i windowSize() const override { return window; }
    bool wasMouseButtonPressed(i32 button) const override { return button == 0 && pressed; }
    bool isMouseButtonDown(i32 button) const override { return button == 0 && down; }
    r32 guiPanelOffset() const override { return panel; }
};
} // namespace

TEST_F(ImDrawRender, PixelSpaceHoverUsesTheCursorAndThePanelOffset) {
    FakeInput input;
    // The renderer keeps a raw pointer to this local, so it must be cleared before the test
    // returns.
    renderer->input = &input;
    // The list's ray is left at its default, since in pixel space the cursor decides.
    auto l = list();
    l->beginPixelSpace();
    auto drawButton = [&] {
        l->drawRect({50, 80, 0}, {20, 10}, kRed);
    };                             // x 40..60, y 75..85 from the bottom
    input.cursor = {50, 100 - 80}; // window y grows downwards
    drawButton();
    EXPECT_TRUE(l->isLastShapeHovered());
    // A click is the press event and needs wasMouseButtonPressed(), while isLastShapePressed()
    // follows the held button; the checks set the two one after the other.
    EXPECT_FALSE(l->isLastShapeClicked());
    input.pressed = true;
    EXPECT_TRUE(l->isLastShapeClicked());
    EXPECT_FALSE(l->isLastShapePressed());
    input.down = true;
    EXPECT_TRUE(l->isLastShapePressed());
    input.cursor = {75, 20}; // outside, unless the view is shifted by a 20-pixel panel
    EXPECT_FALSE(l->isLastShapeHovered());
    // The offset is taken off the cursor's x: 75 - 20 = 55, which lies within 40 to 60.
    input.panel = 20.0f;
    EXPECT_TRUE(l->isLastShapeHovered());
    renderer->input = nullptr;
    // Without an input source there is no cursor, so a pixel-space shape counts as not hovered.
    EXPECT_FALSE(l->isLastShapeHovered());
}
