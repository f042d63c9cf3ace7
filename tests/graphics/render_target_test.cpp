// Render targets on a real context: textured meshes drawn with shaders and
// read back, cube-map faces, viewport save/restore, depth-only clears.
#include <gtest/gtest.h>

#include <vector>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"

namespace Kavo {
namespace {

// Checks render targets by drawing or clearing into them and reading the attached textures back
// through GL. Most tests create a colour texture, build a target around it with a depth-stencil
// buffer, and look at the pixels or the GL state afterwards. Drawing happens between bind and
// unbind, which also switch the global framebuffer and viewport. The depth test is global too, so
// the tests that turn it off turn it on again before they end.
class RenderTargetTest : public ::testing::Test {
protected:
    void SetUp() override { KAVO_REQUIRE_GL(); }

    // Sized for four bytes a texel, so it suits the RGBA colour textures here; the first texel is
    // the bottom left one.
    static std::vector<u8> read(Texture t) {
        std::vector<u8> out(static_cast<size_t>(t.getWidth()) * t.getHeight() * 4);
        t.download({out.data(), static_cast<i32>(out.size())});
        return out;
    }
};

TEST_F(RenderTargetTest, TargetAroundAColourTextureHasItsSize) {
    Texture color = Texture::create({1920, 1080}, TextureKind::Tex2d, TextureFormat::RGBA,
                                    TextureFilter::Linear, TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    ASSERT_TRUE(target.isValid());
    EXPECT_EQ(target.getSize().x, 1920);
    EXPECT_EQ(target.getSize().y, 1080);
    EXPECT_EQ(target.getDepthStencil().getFormat(), TextureFormat::DepthStencil);
    // A default-constructed target has no attachments and must report itself invalid.
    EXPECT_FALSE(RenderTarget().isValid());
}

TEST_F(RenderTargetTest, ClearFillsColourAndResetsDepthToZero) {
    Texture color = Texture::create({8, 4}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    // Writes depth 1 and stencil 7 straight into the framebuffer by name. Without these values a
    // clear that skipped depth or stencil could go unnoticed.
    glClearNamedFramebufferfi(target.getFbo()->name(), GL_DEPTH_STENCIL, 0, 1.0f, 7);
    target.clear({1.0f, 0.0f, 0.0f, 1.0f});
    const std::vector<u8> px = read(color);
    for (size_t i = 0; i < px.size(); i += 4) {
        ASSERT_EQ(px[i], 255);
        ASSERT_EQ(px[i + 1], 0);
        ASSERT_EQ(px[i + 3], 255);
    }
    // Starts at 1, not at the expected 0, so a readback that wrote nothing fails the test. The
    // stencil array below starts at 9 for the same reason. Index 31 is the last of the 8 x 4
    // texels.
    std::vector<float> depth(8 * 4, 1.0f);
    glGetTextureImage(target.getDepthStencil().getGlName(), 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                      static_cast<GLsizei>(depth.size() * 4), depth.data());
    EXPECT_EQ(depth[0], 0.0f);
    EXPECT_EQ(depth[31], 0.0f);
    std::vector<u8> stencil(8 * 4, 9);
    glGetTextureImage(target.getDepthStencil().getGlName(), 0, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                      static_cast<GLsizei>(stencil.size()), stencil.data());
    EXPECT_EQ(stencil[0], 0);
}

TEST_F(RenderTargetTest, BindSwitchesViewportAndUnbindRestoresOnlyTheSize) {
    Texture color = Texture::create({16, 8}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    // The origin is off zero on purpose: after unbind the size 40 x 30 is back, but x and y are 0
    // instead of 5 and 6. Callers that need an offset viewport must set it again.
    gl_set_viewport_rect({5, 6, 40, 30});
    const u32 before = gl_get_draw_framebuffer();
    target.bind();
    EXPECT_EQ(gl_get_draw_framebuffer(), target.getFbo()->name());
    // z and w hold the width and height, here those of the 16 x 8 target.
    const Vec4i inside = gl_get_viewport();
    EXPECT_EQ(inside.z, 16);
    EXPECT_EQ(inside.w, 8);
    target.unbind();
    EXPECT_EQ(gl_get_draw_framebuffer(), before);
    const Vec4i after = gl_get_viewport();
    EXPECT_EQ(after.x, 0);
    EXPECT_EQ(after.y, 0);
    EXPECT_EQ(after.z, 40);
    EXPECT_EQ(after.w, 30);
}

TEST_F(RenderTargetTest, ThirdColourAttachmentIsRefused) {
    Texture color = Texture::create({4, 4}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    Texture extra = Texture::create({4, 4}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    // Index 2 is refused without ending the program, and the target keeps its single attachment;
    // index 1 is accepted below.
    target.attachColor(extra, 2);
    EXPECT_EQ(target.getColorIndices().size(), 1u);
    GLint attached = 0;
    // Asks GL itself as well as the target's own list; an attachment point with nothing on it
    // reports the name 0.
    glGetNamedFramebufferAttachmentParameteriv(target.getFbo()->name(), GL_COLOR_ATTACHMENT2,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    EXPECT_EQ(attached, 0);
    target.attachColor(extra, 1);
    EXPECT_EQ(target.getColorIndices().size(), 2u);
}

TEST_F(RenderTargetTest, CubeFacesRenderIntoTheirLayers) {
    Texture cube = Texture::create({4, 4}, TextureKind::TexCube, TextureFormat::RGBA, TextureFilter::Nearest,
                                   TextureWrap::ClampToEdge);
    // Faces 1..6 are -Y, +Y, -X, +X, +Z, -Z; GL layers are +X, -X, +Y, -Y, +Z, -Z.
    const i32 expectedLayer[7] = {-1, 3, 2, 1, 0, 4, 5};
    for (i32 face = 1; face <= 6; ++face) {
        // The face is fixed when the target is constructed, so attaching the cube binds just that
        // face. Each gets its own red value, which makes a swapped pair visible.
        RenderTarget target(cube.getSize(), TextureKind::Tex2d, face, TextureFormat::DepthStencil);
        target.attachColor(cube, 0);
        target.clear({face / 10.0f, 0.0f, 0.0f, 1.0f});
    }
    // 4 x 4 texels of 4 bytes for six layers, 384 bytes; GL returns the layers of a cube map one
    // after the other, 64 bytes each.
    std::vector<u8> all(4 * 4 * 4 * 6);
    glGetTextureImage(cube.getGlName(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(all.size()),
                      all.data());
    for (i32 face = 1; face <= 6; ++face) {
        const size_t layerStart = static_cast<size_t>(expectedLayer[face]) * 64;
        // Face 3 should be in layer 1, at byte 64, with red 0.3 x 255 = 76.5. The tolerance of 1
        // accepts 76 as well as 77.
        EXPECT_NEAR(all[layerStart], face / 10.0 * 255.0, 1.0) << "face " << face;
    }
}

TEST_F(RenderTargetTest, TexturedQuadDrawnWithAShaderReadsBack) {
    // A 2 x 2 source texture with four distinct texels, drawn over a 2 x 2
    // target with the textured quad: each target pixel gets one texel.
    Texture source = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                     TextureWrap::ClampToEdge);
    // Red, green, blue and white, in the order GL stores them: bottom row first, left to right.
    const std::vector<u8> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    source.uploadBytes({texels.data(), 16});

    Texture color = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);

    ShaderFactory shaders;
    MeshFactory meshes;
    Shader shader = shaders.instanceVertFrag("passthrough", {}, {});
    shader.setTexture("tex", source);
    shader.setMat4("mvp", Mat4::identity());
    shader.setVec4("tint", {1.0f, 1.0f, 1.0f, 1.0f});
    std::shared_ptr<MeshHandleBase> quad = meshes.instanceVertTex("quad");

    target.bind();
    target.clear({0, 0, 0, 0});
    // Without this the quad's depth would be compared with the buffer just cleared to 0, and the
    // result would depend on more than the texture copy.
    gl_set_depth_test(false);
    quad->draw(shader);
    gl_set_depth_test(true);
    target.unbind();
    // The draw must give back the texture units it took, or repeated draws would use them up.
    EXPECT_EQ(texture_units_taken(), 0);

    // Exact equality is possible because the filter is nearest, the tint is 1 and texels and
    // pixels match one to one.
    EXPECT_EQ(read(color), texels);

    // Half tint scales every channel.
    shader.setVec4("tint", {0.5f, 0.5f, 0.5f, 0.5f});
    // No clear this time: the quad covers the whole target, so the new pixels replace those of the
    // first draw.
    target.bind();
    gl_set_depth_test(false);
    quad->draw(shader);
    gl_set_depth_test(true);
    target.unbind();
    const std::vector<u8> half = read(color);
    // 255 x 0.5 = 127.5, which may be rounded either way. Byte 0 is the red of the first texel,
    // byte 15 the alpha of the last, so alpha is scaled too.
    EXPECT_NEAR(half[0], 128, 1);
    EXPECT_NEAR(half[15], 128, 1);
}

TEST_F(RenderTargetTest, FullScreenTriangleCopiesATexture) {
    Texture source = Texture::create({4, 4}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                     TextureWrap::ClampToEdge);
    std::vector<u8> texels(64);
    for (size_t i = 0; i < texels.size(); ++i) {
        // The largest value is 63 x 4 = 252, so nothing wraps and all 64 bytes differ; a moved
        // texel or a swapped channel can't go unnoticed.
        texels[i] = static_cast<u8>(i * 4);
    }
    source.uploadBytes({texels.data(), 64});
    Texture color = Texture::create({4, 4}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    ShaderFactory shaders;
    MeshFactory meshes;
    Shader copy = shaders.instanceVertFrag("copy", {}, {});
    copy.setTexture("tex", source);
    // Despite its name this model is a single triangle, large enough to cover the target.
    auto triangle = meshes.instanceVertTex("full_render_quad");
    target.bind();
    gl_set_depth_test(false);
    triangle->draw(copy);
    gl_set_depth_test(true);
    target.unbind();
    EXPECT_EQ(read(color), texels);
}

} // namespace
} // namespace Kavo
