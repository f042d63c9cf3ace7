// Pixels read back from the output passes, on the headless EGL context; the
// stream scene's projection; with a configurator client the GUI drawn into
// the encoded picture over the grayscale pass.
#include <cmath>

#include "engine/engine_fixture.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "kavo_zirodava/output_rendering.h"
#include "kavo_zirodava/viewer_camera.h"
#include "scene/scene_manager.h"

namespace Kavo::test {
namespace {

class OutputTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        start();
        objects = OutputObjects::create(engine);
        ASSERT_TRUE(objects.outputShader.isValid());
        ASSERT_TRUE(objects.grayShader.isValid());
    }
    void TearDown() override {
        objects = OutputObjects();
        EngineTest::TearDown();
    }
    static Texture filled(Vec2i size, u8 r, u8 g, u8 b, u8 a) {
        Texture t = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
        std::vector<u8> bytes(static_cast<size_t>(size.x * size.y * 4));
        for (size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = r;
            bytes[i + 1] = g;
            bytes[i + 2] = b;
            bytes[i + 3] = a;
        }
        t.uploadBytes(Slice<const u8>{bytes.data(), static_cast<i32>(bytes.size())});
        return t;
    }
    // Presents image over a whole screen of screenSize; the screen's pixels.
    std::vector<u8> present(Texture image, Vec2i screenSize, Vec3 bars) {
        Texture screen = Texture::create(screenSize, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                         TextureWrap::ClampToEdge);
        RenderTarget target = RenderTarget::create(screen, 0, TextureFormat::DepthStencil);
        target.bind();
        present_output(objects, image, Vec4i{0, 0, screenSize.x, screenSize.y}, Vec3{0.0f, 0.0f, 0.0f}, bars);
        target.unbind();
        gl_finish();
        return pixels(screen);
    }
    static std::vector<u8> pixels(Texture t) {
        std::vector<u8> bytes(static_cast<size_t>(t.getWidth() * t.getHeight() * 4));
        t.download(Slice<u8>{bytes.data(), static_cast<i32>(bytes.size())});
        return bytes;
    }
    OutputObjects objects;
};

TEST_F(OutputTest, ImageIsFittedWithBarsInTheBackgroundColour) {
    // A 2:1 image in a square area: bars above and below.
    const std::vector<u8> px = present(filled(Vec2i{64, 32}, 255, 0, 0, 255), Vec2i{64, 64}, Vec3{0.0f, 0.0f, 1.0f});
    auto at = [&](int x, int y) { return &px[static_cast<size_t>((y * 64 + x) * 4)]; };
    // Middle row: the image. Rows near top and bottom: the bars, blue.
    EXPECT_EQ(at(32, 32)[0], 255);
    EXPECT_EQ(at(32, 32)[2], 0);
    for (int y : {2, 61}) {
        EXPECT_EQ(at(32, y)[0], 0) << "row " << y;
        EXPECT_EQ(at(32, y)[2], 255) << "row " << y;
    }
    // The image spans the whole width.
    EXPECT_EQ(at(0, 32)[0], 255);
    EXPECT_EQ(at(63, 32)[0], 255);
}

TEST_F(OutputTest, ImageColoursArePremultipliedByAlpha) {
    const std::vector<u8> px = present(filled(Vec2i{16, 16}, 200, 100, 50, 128), Vec2i{16, 16}, Vec3{0.0f, 0.0f, 0.0f});
    EXPECT_NEAR(px[0], 200 * 128 / 255, 2);
    EXPECT_NEAR(px[1], 100 * 128 / 255, 2);
    EXPECT_NEAR(px[3], 128, 1);
}

TEST_F(OutputTest, GrayscaleGivesTheLumaInEveryChannel) {
    const u8 r = 50, g = 150, b = 250;
    Texture image = filled(Vec2i{32, 16}, r, g, b, 255);
    convert_output_to_gray(objects, image);
    gl_finish();
    const std::vector<u8> px = pixels(image);
    const r64 luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    for (size_t i = 0; i < px.size(); i += 4) {
        ASSERT_EQ(px[i], px[i + 1]);
        ASSERT_EQ(px[i], px[i + 2]);
        ASSERT_NEAR(px[i], luma, 1.5);
    }
    // A new size remakes the gray texture once.
    Texture bigger = filled(Vec2i{48, 16}, r, g, b, 255);
    convert_output_to_gray(objects, bigger);
    EXPECT_EQ(objects.grayTexture.getSize().x, 48);
}

TEST(StreamSceneProjection, InfiniteReversedDepthFromTheFieldOfView) {
    struct Case {
        r32 fov;
        r32 aspect;
        r32 f;
    };
    const Case cases[] = {{90.0f, 2.0f, 1.0f}, {60.0f, 16.0f / 9.0f, 1.7320508f}, {120.0f, 0.5f, 0.5773503f}};
    for (const Case& c : cases) {
        const Mat4 p = stream_scene_projection(c.fov, c.aspect);
        for (i32 i = 0; i < 16; ++i) {
            r32 expected = 0.0f;
            switch (i) {
            case 0: expected = c.f; break;
            case 5: expected = c.f * c.aspect; break;
            case 11: expected = -1.0f; break;
            case 14: expected = 0.001f; break;
            default: break;
            }
            EXPECT_NEAR(p.m[i], expected, 1e-5f) << "fov " << c.fov << " element " << i;
        }
    }
}

// With a configurator client the GUI's draw data goes into the output target
// after the grayscale pass, so the client sees the GUI in colour over the
// grayscale picture; without one the GUI is left out of the output.
TEST_F(OutputTest, ConfiguratorClientSeesTheGuiInColourOverTheGrayscaleOutput) {
    engine.rebuildScenes([this] { engine.getProjectSettings().scene_manager.scenes.emplace_back(); });
    Scene* scene = engine.getSceneManager()->getActiveScene();
    ASSERT_NE(scene, nullptr);
    ViewerCamera camera(engine.getCameraHost());
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        Texture out = filled(Vec2i{64, 32}, 0, 0, 0, 255);
        i32 guiDraws = 0;
        OutputRenderOptions options;
        options.configuratorConnected = connected;
        options.besideGui = true;
        options.renderGui = [&] { // the GUI: a pure blue block at the bottom-left corner
            ++guiDraws;
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, 0, 8, 8);
            glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
        };
        // The stream background, red, turns to its luma in the grayscale pass.
        EXPECT_TRUE(render_output(objects, engine, camera, scene, out, Vec3{1.0f, 0.0f, 0.0f}, true, options));
        gl_finish();
        EXPECT_EQ(guiDraws, connected ? 1 : 0);
        const std::vector<u8> px = pixels(out);
        const u8* corner = &px[(2 * 64 + 2) * 4];
        const u8* middle = &px[(16 * 64 + 40) * 4];
        EXPECT_EQ(middle[0], middle[1]);
        EXPECT_EQ(middle[0], middle[2]);
        if (connected) {
            // The scene keeps to the right of the GUI's sidebar, which is
            // wider than this output: only the background is left.
            EXPECT_NEAR(middle[0], 0.2126 * 255, 1.5);
            EXPECT_EQ(corner[0], 0);
            EXPECT_EQ(corner[2], 255) << "the GUI keeps its colour";
        } else {
            EXPECT_EQ(corner[0], corner[1]) << "no GUI in the output";
            EXPECT_EQ(corner[0], corner[2]) << "no GUI in the output";
        }
    }
}

} // namespace
} // namespace Kavo::test
