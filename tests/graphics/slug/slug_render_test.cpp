// Glyph-curve text drawn by the "slug" program: coverage and sharpness.

#include <gtest/gtest.h>

#include <cmath>

#include "../im_draw/gl_test_fixture.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "graphics/slug/slug_font.h"

using namespace Kavo;
using Kavo::test::pixel_at;
using Kavo::test::TestTarget;

namespace {

class SlugRender : public ::testing::Test {
protected:
    void SetUp() override {
        KAVO_REQUIRE_GL();
        static std::vector<u8> fontBytes = Kavo::test::read_test_font();
        ImDrawRendererFonts fonts;
        fonts.glyphFontSources.push_back({fontBytes.data(), static_cast<i32>(fontBytes.size())});
        renderer = ImDrawRenderer::create(64.0f, fonts);
    }

    // Draws "I" with the given text height in pixels at x = 10.3 and returns
    // the coverage (0..1) of the scanline through the middle of the stem.
    std::vector<r32> stem_scanline(r32 height, i32 w, i32 h) {
        auto list = ImDraw::create(renderer.get(), Ray{});
        list->beginPixelSpace();
        list->drawLabel("I", {10.3f, 4.0f, 0}, {0, height, 0}, {1, 0, 0}, {1, 1, 1, 1});
        TestTarget target(w, h);
        target.begin();
        ImDrawViewport viewport{0, {0, 0, w, h}};
        ImDraw::render(renderer.get(), list.get(), Mat4(), viewport);
        target.end();
        const auto pixels = target.pixels();
        const i32 row = 4 + static_cast<i32>(height * 0.3f);
        std::vector<r32> line;
        for (i32 x = 0; x < w; ++x) {
            line.push_back(pixel_at(pixels, w, x, row).r / 255.0f);
        }
        return line;
    }

    // Expected stem width in pixels: the 'I' outline is a rectangle; its box
    // was grown by 0.02 em on each side.
    r32 stem_width(r32 height) {
        const GlyphCurveFont::GlyphInfo* g = renderer->glyphFont->findGlyph('I');
        const r32 em = renderer->glyphAscent - renderer->glyphDescent;
        return (g->emBounds[2] - g->emBounds[0] - 0.04f) * height / em;
    }

    std::unique_ptr<ImDrawRenderer> renderer;
};

struct EdgeStats {
    r32 total = 0.0f;
    i32 partial = 0;
};

EdgeStats edge_stats(const std::vector<r32>& line) {
    EdgeStats s;
    for (r32 v : line) {
        s.total += v;
        if (v > 0.05f && v < 0.95f) {
            ++s.partial;
        }
    }
    return s;
}

} // namespace

// Sharp at any scale: at 1x and 8x the stem's two edges each span at most
// two partly covered pixels, and the summed coverage equals the stem width.
TEST_F(SlugRender, TextStaysSharpWhenScaled) {
    for (r32 height : {16.0f, 128.0f}) {
        const auto line = stem_scanline(height, 160, 160);
        const EdgeStats s = edge_stats(line);
        EXPECT_NEAR(s.total, stem_width(height), 0.35f + 0.01f * height) << "height " << height;
        EXPECT_LE(s.partial, 4) << "height " << height;
        EXPECT_GE(s.partial, 1) << "the stem starts at a fractional pixel";
    }
}

TEST_F(SlugRender, FullyCoveredPixelsGetTheTextColour) {
    auto list = ImDraw::create(renderer.get(), Ray{});
    list->beginPixelSpace();
    list->drawLabel("I", {4, 4, 0}, {0, 60, 0}, {1, 0, 0}, {0.2f, 0.6f, 1.0f, 1.0f});
    TestTarget target(40, 70);
    target.begin();
    ImDraw::render(renderer.get(), list.get(), Mat4(), ImDrawViewport{0, {0, 0, 40, 70}});
    target.end();
    const auto pixels = target.pixels();
    const r32 x = 4 + (renderer->glyphFont->findGlyph('I')->emBounds[0] +
                       renderer->glyphFont->findGlyph('I')->emBounds[2]) *
                          0.5f * 60.0f / (renderer->glyphAscent - renderer->glyphDescent);
    const auto p = pixel_at(pixels, 40, static_cast<i32>(x), 25);
    EXPECT_NEAR(p.r, 51, 2);
    EXPECT_NEAR(p.g, 153, 2);
    EXPECT_NEAR(p.b, 255, 2);
    EXPECT_EQ(pixel_at(pixels, 40, 1, 25).r, 0);
}

TEST_F(SlugRender, GlyphsOfManyBatchesShareOneFlushWithTheirOwnDrawCalls) {
    auto list = ImDraw::create(renderer.get(), Ray{});
    list->beginPixelSpace();
    list->drawLabel("I", {4, 4, 0}, {0, 40, 0}, {1, 0, 0}, {1, 0, 0, 1});
    list->drawLabel("I", {24, 4, 0}, {0, 40, 0}, {1, 0, 0}, {0, 1, 0, 1});
    TestTarget target(48, 48);
    target.begin();
    ImDraw::render(renderer.get(), list.get(), Mat4(), ImDrawViewport{0, {0, 0, 48, 48}});
    target.end();
    const auto pixels = target.pixels();
    i32 red = 0, green = 0;
    for (i32 x = 0; x < 48; ++x) {
        const auto p = pixel_at(pixels, 48, x, 20);
        red += p.r > 200 && p.g < 50;
        green += p.g > 200 && p.r < 50;
    }
    EXPECT_GE(red, 2);
    EXPECT_GE(green, 2);
}

// Under perspective the coverage scale follows the screen-space derivative of
// the em position: the stem of a text turned away from the viewer still has
// one or two partly covered pixels per edge.
TEST_F(SlugRender, TextStaysSharpUnderPerspective) {
    const i32 w = 160, h = 160;
    Mat4 projection; // infinite, reversed depth, 90 degrees vertical field of view
    projection.m[0] = 1.0f;
    projection.m[5] = 1.0f;
    projection.m[10] = 0.0f;
    projection.m[11] = -1.0f;
    projection.m[14] = 0.1f;
    projection.m[15] = 0.0f;
    auto list = ImDraw::create(renderer.get(), Ray{});
    list->setDepthTest(false);
    list->drawLabel("I", {-0.2f, -0.5f, -1.5f}, {0, 1.0f, 0}, {0.5f, 0, -0.866f}, {1, 1, 1, 1});
    TestTarget target(w, h);
    target.begin();
    ImDraw::render(renderer.get(), list.get(), projection, ImDrawViewport{0, {0, 0, w, h}});
    target.end();
    const auto pixels = target.pixels();
    r32 total = 0.0f;
    i32 partial = 0;
    for (i32 x = 0; x < w; ++x) {
        const r32 v = pixel_at(pixels, w, x, h / 2).r / 255.0f;
        total += v;
        partial += v > 0.05f && v < 0.95f;
    }
    EXPECT_GT(total, 2.0f);
    EXPECT_LE(partial, 4);
}
