// Drawing through the plug-in functions into a real draw list, rendered on
// llvmpipe and read back: shapes, images, text with and without a loaded
// font, the limits the adapters apply, and a stream's picture.
#include <cstring>
#include <functional>

#include "graphics/im_draw/gl_test_fixture.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "plugin_test_support.h"
#include "services/plugin_manager/plugin_image_sources.h"

namespace Kavo::test {
namespace {

class StreamSource : public PluginVideoSource {
public:
    Texture currentTexture(u32 streamId) override { return streamId == 0 ? texture : Texture(); }
    Texture texture;
};

const float kRed[4] = {1, 0, 0, 1};
const float kGreen[4] = {0, 1, 0, 1};
const float kNormal[3] = {0, 0, 1};

bool near(Rgba p, u8 r, u8 g, u8 b) {
    return std::abs(p.r - r) <= 3 && std::abs(p.g - g) <= 3 && std::abs(p.b - b) <= 3;
}

class PluginDrawingTest : public PluginInstanceTest {
protected:
    void SetUp() override {
        KAVO_REQUIRE_GL();
        PluginInstanceTest::SetUp();
        static std::vector<u8> fontBytes = read_test_font();
        ImDrawRendererFonts fonts;
        fonts.glyphFontSources.push_back({fontBytes.data(), static_cast<i32>(fontBytes.size())});
        fonts.atlasFontSources.push_back({fontBytes.data(), static_cast<i32>(fontBytes.size())});
        renderer_ = ImDrawRenderer::create(64.0f, fonts);
        list_ = ImDraw::create(renderer_.get(), Ray{});
        host_.list = list_.get();
        host_.videoSources["camera"] = &stream_;
    }
    void TearDown() override {
        entity_.reset(); // before the draw list and renderer
        list_.reset();
        renderer_.reset();
        PluginInstanceTest::TearDown();
    }
    std::vector<u8> render(i32 w = 64, i32 h = 64) {
        TestTarget target(w, h);
        target.begin();
        ImDrawViewport viewport;
        viewport.absent = 0;
        viewport.rect = {0, 0, w, h};
        ImDraw::render(renderer_.get(), list_.get(), Mat4(), viewport);
        target.end();
        return target.pixels();
    }

    StreamSource stream_;
    std::unique_ptr<ImDrawRenderer> renderer_;
    std::unique_ptr<ImDraw> list_;
};

TEST_F(PluginDrawingTest, ShapesAndImagesLandOnTheirPixels) {
    const std::vector<u8> blue(16, 0);
    std::vector<u8> bluePixels = blue;
    for (size_t i = 0; i < 16; i += 4) {
        bluePixels[i + 2] = 255;
        bluePixels[i + 3] = 255;
    }
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.begin_pixel_space();
        const float rectAt[3] = {16, 16, 0};
        r.draw_rect(rectAt, {8, 8}, kRed);
        const KavoImage_s picture{2, 2, bluePixels.data(), 16, {}};
        r.plugin_upload_image(1, &picture);
        const float imageAt[3] = {48, 48, 0};
        r.draw_image(imageAt, {16, 16}, 1);
        const float unknownAt[3] = {48, 16, 0};
        r.draw_image(unknownAt, {16, 16}, 9); // no such image: nothing
        const float triangle[9] = {8, 40, 0, 24, 40, 0, 16, 56, 0};
        const float colours[12] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
        r.draw_triangles(triangle, colours, 3);
        r.end_pixel_space();
    });
    const auto pixels = render();
    EXPECT_TRUE(near(pixel_at(pixels, 64, 16, 16), 255, 0, 0));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 48, 48), 0, 0, 255));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 16, 44), 0, 255, 0));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 48, 16), 0, 0, 0));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 30, 30), 0, 0, 0));
}

TEST_F(PluginDrawingTest, AdaptersDrawNothingForBadArgumentsAndClampCorners) {
    const float points[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float colours[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float centre[3] = {0, 0, 0};
    struct Case {
        const char* name;
        std::function<void(KavoPluginUpdateParams_s&)> call;
        bool draws;
    };
    const Case cases[] = {
        {"triangles of 4 vertices", [&](auto& r) { r.draw_triangles(points, colours, 4); }, false},
        {"triangles of 0 vertices", [&](auto& r) { r.draw_triangles(points, colours, 0); }, false},
        {"triangles without colours", [&](auto& r) { r.draw_triangles(points, nullptr, 3); }, false},
        {"triangles of 3 vertices", [&](auto& r) { r.draw_triangles(points, colours, 3); }, true},
        {"polyline of 1 point", [&](auto& r) { r.draw_polyline(points, 1, kNormal, 1.0f, kRed); }, false},
        {"polyline of 2 points", [&](auto& r) { r.draw_polyline(points, 2, kNormal, 1.0f, kRed); }, true},
        {"text without text", [&](auto& r) { r.draw_text_facing(nullptr, centre, kNormal, 1.0f, kRed, 0); }, false},
        {"capture of a stream without capture", [&](auto& r) { r.draw_capture_image(centre, {1, 1}, "camera", 4); }, false},
    };
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (const Case& c : cases) {
            const i32 before = list_->positions.len;
            c.call(r);
            EXPECT_EQ(list_->positions.len > before, c.draws) << c.name;
        }
        // 25 segments per corner are drawn as 10.
        const i32 before = list_->positions.len;
        r.draw_rounded_rect_outline(centre, {4, 2}, 0.1f, 0.5f, 25, kGreen);
        const i32 clamped = list_->positions.len - before;
        auto reference = ImDraw::create(renderer_.get(), Ray{});
        reference->drawRoundedRectOutline({0, 0, 0}, {4, 2}, 0.1f, 0.5f, 10, {0, 1, 0, 1});
        EXPECT_EQ(clamped, reference->positions.len);
    });
}

TEST_F(PluginDrawingTest, TextWithTheBuiltInRendererAndALoadedFont) {
    std::vector<u8> font = read_test_font();
    ASSERT_FALSE(font.empty());
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        const uint8_t* data[2] = {font.data(), nullptr};
        const int32_t sizes[2] = {static_cast<int32_t>(font.size()), 0};
        const KavoGlyphRange_s latin[2] = {{32, 126}, {0, 0}};
        const KavoGlyphRange_s* ranges[2] = {latin, nullptr};
        r.load_fonts(2, 24.0f, data, sizes, ranges);
        font.assign(font.size(), 0); // the host keeps its own copy
        ASSERT_NE(entity_->state().fonts.count(2), 0u);
        EXPECT_NE(entity_->state().fonts.at(2).font, nullptr);

        r.begin_pixel_space();
        const float white[4] = {1, 1, 1, 1};
        const float left[3] = {4, 90, 0}, right[3] = {68, 90, 0};
        const float up[3] = {0, 20, 0}, across[3] = {1, 0, 0};
        // The atlas text first: atlas text drawn after glyph-curve text in one
        // list does not show yet (a matter of the draw list's renderer).
        const i32 before = list_->positions.len;
        r.draw_text_oriented("Hello", right, up, across, white, 2); // the loaded font
        EXPECT_GT(list_->positions.len, before);
        EXPECT_EQ(texture_id(list_->batches.back().texture), texture_id(entity_->state().fonts.at(2).font->texture));
        r.draw_text_oriented("Hello", left, up, across, white, 7); // unknown font: built-in text
        r.end_pixel_space();
        const KavoPluginVec2_s size = r.text_size("Hello", 20.0f, 0.0f, 2);
        EXPECT_GT(size.x, size.y);
        EXPECT_GT(size.y, 0.0f);
    });
    const auto pixels = render(128, 128);
    i32 litLeft = 0, litRight = 0;
    for (i32 y = 0; y < 128; ++y) {
        for (i32 x = 0; x < 128; ++x) {
            if (pixel_at(pixels, 128, x, y).r > 128) {
                (x < 64 ? litLeft : litRight) += 1;
            }
        }
    }
    EXPECT_GT(litLeft, 20);
    EXPECT_GT(litRight, 20);
}

TEST_F(PluginDrawingTest, ShadersByIdAndStreamPictures) {
    stream_.texture = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                      TextureWrap::ClampToEdge);
    const std::vector<u8> green = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    stream_.texture.uploadBytes(Slice<const u8>{green.data(), 16});
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.register_draw_shader(3, "this is not GLSL"));
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(entity_->state().shaders.count(3), 0u);
        r.use_draw_shader(3); // falls back to the default shader
        r.begin_pixel_space();
        const float at[3] = {32, 32, 0};
        r.draw_capture_image(at, {16, 16}, "camera", 0);
        r.end_pixel_space();
        EXPECT_FALSE(list_->batches.back().shader.valid());
    });
    const auto pixels = render();
    EXPECT_TRUE(near(pixel_at(pixels, 64, 32, 32), 0, 255, 0));
    EXPECT_TRUE(near(pixel_at(pixels, 64, 20, 32), 0, 0, 0));
}

} // namespace
} // namespace Kavo::test
