// The background cube map on the headless GL context: each face receives
// the directions of its own face, the baked colours match a CPU evaluation of
// the shader, and the drawn cube looks the map up in (x, -y, -z). A bake
// left for the first draw happens inside the caller's drawing and must neither
// take the caller's state nor leave its own behind.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/target/target.h"
#include "gui/cubemap_background.h"
#include "math/matrix.h"

namespace Kavo {
namespace {

struct CubeTexel {
    i32 layer; // GL order: +X, -X, +Y, -Y, +Z, -Z
    r32 s;
    r32 t;
};

// OpenGL's cube-map selection rule.
CubeTexel lookup(Vec3 d) {
    const r32 ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    r32 sc, tc, ma;
    i32 layer;
    if (ax >= ay && ax >= az) {
        layer = d.x > 0 ? 0 : 1;
        sc = d.x > 0 ? -d.z : d.z;
        tc = -d.y;
        ma = ax;
    } else if (ay >= az) {
        layer = d.y > 0 ? 2 : 3;
        sc = d.x;
        tc = d.y > 0 ? d.z : -d.z;
        ma = ay;
    } else {
        layer = d.z > 0 ? 4 : 5;
        sc = d.z > 0 ? d.x : -d.x;
        tc = -d.y;
        ma = az;
    }
    return {layer, 0.5f * (sc / ma + 1.0f), 0.5f * (tc / ma + 1.0f)};
}

// Render-target faces 1-6 (-Y, +Y, -X, +X, +Z, -Z) as GL layers.
constexpr i32 kLayerOfFace[7] = {-1, 3, 2, 1, 0, 4, 5};

TEST(CubemapBackground, EveryFaceReceivesTheDirectionsOfItsOwnFace) {
    for (i32 face = 1; face <= 6; ++face) {
        SCOPED_TRACE(face);
        const Mat4 m = CubemapBackground::faceMatrix(face);
        for (const Vec2 corner : {Vec2{-0.5f, -0.25f}, Vec2{0.75f, 0.5f}, Vec2{0.0f, 0.0f}, Vec2{-0.9f, 0.9f}}) {
            const Vec3 d = transform_point(m, Vec3{corner.x, corner.y, 0});
            const CubeTexel texel = lookup(d);
            EXPECT_EQ(texel.layer, kLayerOfFace[face]);
            EXPECT_NEAR(texel.s, 0.5f * (corner.x + 1.0f), 1e-5f);
            EXPECT_NEAR(texel.t, 0.5f * (corner.y + 1.0f), 1e-5f);
        }
    }
}

class CubemapBackgroundGl : public ::testing::Test {
protected:
    void SetUp() override {
        KAVO_REQUIRE_GL();
        ASSERT_TRUE(background.init(shaders, meshes));
    }
    ShaderFactory shaders;
    MeshFactory meshes;
    CubemapBackground background;
};

i32 to_byte(r32 v) { return static_cast<i32>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)); }

TEST_F(CubemapBackgroundGl, BakedColoursFollowTheDirection) {
    const i32 n = CubemapBackground::kFaceSize;
    const Texture& cube = background.getCubeTexture();
    ASSERT_EQ(cube.getKind(), TextureKind::TexCube);
    std::vector<u8> face(static_cast<size_t>(n) * n * 4);
    for (i32 layer = 0; layer < 6; ++layer) {
        SCOPED_TRACE(layer);
        glGetTextureSubImage(cube.getGlNameConst(), 0, 0, 0, layer, n, n, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                             static_cast<GLsizei>(face.size()), face.data());
        for (const i32 x : {0, 100, 511, 900, 1023}) {
            for (const i32 y : {0, 300, 512, 1023}) {
                // The direction of texel (x, y) of this layer, inverted from the lookup rule.
                const r32 sc = 2.0f * (x + 0.5f) / n - 1.0f;
                const r32 tc = 2.0f * (y + 0.5f) / n - 1.0f;
                const Vec3 dirs[6] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1},
                                      {-sc, -tc, -1}};
                const Vec4 expected = CubemapBackground::skyColour(dirs[layer]);
                const u8* texel = &face[(static_cast<size_t>(y) * n + x) * 4];
                // Two steps for rounding, interpolation and the faint noise (+-0.0025).
                EXPECT_LE(std::abs(texel[0] - to_byte(expected.x)), 2) << x << "," << y;
                EXPECT_LE(std::abs(texel[1] - to_byte(expected.y)), 2) << x << "," << y;
                EXPECT_LE(std::abs(texel[2] - to_byte(expected.z)), 2) << x << "," << y;
                EXPECT_EQ(texel[3], 255);
            }
        }
    }
    // The sky is brightest at the horizon and brighter upwards than downwards.
    const Vec4 up = CubemapBackground::skyColour({0, 1, 0});
    const Vec4 down = CubemapBackground::skyColour({0, -1, 0});
    const Vec4 level = CubemapBackground::skyColour({1, 0, 0});
    EXPECT_GT(up.y, down.y);
    EXPECT_GT(level.y, up.y);
}

TEST_F(CubemapBackgroundGl, DrawnCubeLooksUpTheMirroredDirection) {
    Texture colour = Texture::create(Vec2i{9, 9}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                     TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(colour, 0, TextureFormat::DepthStencil);
    target.bind();
    target.clear(Vec4{0, 0, 0, 0});
    // A 90-degree perspective looking 60 degrees up.
    const r32 near = 0.1f, far = 10.0f;
    Mat4 projection;
    projection.m[0] = 1.0f;
    projection.m[5] = 1.0f;
    projection.m[10] = (far + near) / (near - far);
    projection.m[11] = -1.0f;
    projection.m[14] = 2.0f * far * near / (near - far);
    projection.m[15] = 0.0f;
    const r32 pitch = 1.0471976f;
    const Mat4 view = mat4_rotation(-pitch, Vec3{1, 0, 0});
    background.draw(mat4_mul(projection, view));
    target.unbind();
    std::vector<u8> pixels(9 * 9 * 4);
    colour.download({pixels.data(), static_cast<i32>(pixels.size())});
    const u8* centre = &pixels[(4 * 9 + 4) * 4];
    // The view direction (0, sin, -cos) is looked up as (0, -sin, cos).
    const Vec4 expected = CubemapBackground::skyColour(Vec3{0, -std::sin(pitch), std::cos(pitch)});
    EXPECT_LE(std::abs(centre[0] - to_byte(expected.x)), 2);
    EXPECT_LE(std::abs(centre[1] - to_byte(expected.y)), 2);
    EXPECT_LE(std::abs(centre[2] - to_byte(expected.z)), 2);
}

std::vector<u8> read_layers(const Texture& cube) {
    const i32 n = CubemapBackground::kFaceSize;
    std::vector<u8> texels(static_cast<size_t>(n) * n * 4 * 6);
    glGetTextureSubImage(cube.getGlNameConst(), 0, 0, 0, 0, n, n, 6, GL_RGBA, GL_UNSIGNED_BYTE,
                         static_cast<GLsizei>(texels.size()), texels.data());
    return texels;
}

TEST_F(CubemapBackgroundGl, FirstDrawBakesTheSameMapAndKeepsTheCallersState) {
    CubemapBackground lazy;
    lazy.bakeOnFirstDraw(shaders, meshes);
    EXPECT_FALSE(lazy.getCubeTexture().isValid()) << "nothing is made before the first draw";

    // The caller draws a split view into its own target: an offset viewport
    // and scissor box, blending that keeps the destination, a partial colour
    // mask, culling and stencil on. None of it may reach the bake.
    Texture colour = Texture::create(Vec2i{13, 13}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                     TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(colour, 0, TextureFormat::DepthStencil);
    target.bind();
    target.clear(Vec4{0, 0, 0, 0});
    GLint callerFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &callerFramebuffer);
    const Vec4i callerViewport{4, 3, 9, 8};
    gl_set_viewport_rect(callerViewport);
    glEnable(GL_SCISSOR_TEST);
    glScissor(4, 3, 9, 8);
    gl_set_blend(true, BlendFactor::Zero, BlendFactor::One);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
    glEnable(GL_CULL_FACE);
    glEnable(GL_STENCIL_TEST);
    gl_set_depth_test(true);

    lazy.draw(Mat4::identity());

    ASSERT_TRUE(lazy.getCubeTexture().isValid());
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, callerFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, callerFramebuffer);
    const Vec4i viewport = gl_get_viewport();
    EXPECT_EQ(viewport.x, callerViewport.x);
    EXPECT_EQ(viewport.y, callerViewport.y);
    EXPECT_EQ(viewport.z, callerViewport.z);
    EXPECT_EQ(viewport.w, callerViewport.w);
    EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_EQ(mask[1], GL_FALSE);
    EXPECT_EQ(mask[0], GL_TRUE);

    glDisable(GL_SCISSOR_TEST);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    target.unbind();

    // The same picture as the bake at start.
    const std::vector<u8> eager = read_layers(background.getCubeTexture());
    const std::vector<u8> baked = read_layers(lazy.getCubeTexture());
    ASSERT_EQ(eager.size(), baked.size());
    size_t differing = 0;
    for (size_t i = 0; i < eager.size(); ++i) {
        differing += eager[i] != baked[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);
}

} // namespace
} // namespace Kavo
