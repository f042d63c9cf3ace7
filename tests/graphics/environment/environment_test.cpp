// The cube face renderer and the light probe on llvmpipe: which faces a
// render touches, the eye filter, the face matrices, and the irradiance of a
// uniform environment against its formula.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/environment/light_probe.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "math/matrix.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

// Fills whatever target it is drawn into with its colour; counts draws.
class FillEntity : public Entity {
public:
    FillEntity(SceneHost* host, Config::EntitySettings* s, Vec4 colour) : Entity(host, s), colour_(colour) {}
    i32 draws = 0;
    Mat4 lastProjection;

protected:
    void doDraw(DrawParameters*, const Mat4*, const Mat4* projection) override {
        ++draws;
        lastProjection = *projection;
        gl_set_clear_color(colour_);
        gl_clear_all();
    }

private:
    Vec4 colour_;
};

// The RGBA bytes of cube face `face` (1..6, Kavo::CubeFace numbering).
std::vector<u8> read_face(const Texture& cube, i32 face) {
    const i32 n = cube.getWidth();
    std::vector<u8> out(static_cast<size_t>(n) * n * 4);
    gl_finish();
    glGetTextureSubImage(cube.getTex()->name(), 0, 0, 0, cube_face_layer(face), n, n, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                         static_cast<GLsizei>(out.size()), out.data());
    return out;
}

class EnvironmentTest : public test::VideoGlTest {
protected:
    Config::EntitySettings record(const char* id, Config::StereoEye eye) {
        Config::EntitySettings r;
        r.id = id;
        r.eye = eye;
        return r;
    }
};

TEST_F(EnvironmentTest, OneFaceOrAllSixAndTheEyeFilter) {
    auto cube = CubemapRenderer::create(8);
    ASSERT_TRUE(cube->isValid());
    Config::EntitySettings red = record("red", Config::StereoEye::both);
    FillEntity fill(&scene, &red, Vec4{1, 0, 0, 1});
    cube->render({&fill}, Mat4::identity(), 0, 3); // +X only
    for (i32 face = 1; face <= 6; ++face) {
        const std::vector<u8> px = read_face(cube->getTexture(), face);
        EXPECT_EQ(px[0], face == 4 ? 255 : 0) << "face " << face;
        EXPECT_EQ(px[3], 255) << "face " << face;
    }
    EXPECT_EQ(fill.draws, 1);
    for (i32 all : {-1, 6}) {
        cube->render({&fill}, Mat4::identity(), 0, all);
    }
    EXPECT_EQ(fill.draws, 13);
    for (i32 face = 1; face <= 6; ++face) {
        EXPECT_EQ(read_face(cube->getTexture(), face)[0], 255) << "face " << face;
    }
    cube->render({}, Mat4::identity(), 0, -1);
    EXPECT_EQ(fill.draws, 13) << "an empty list renders nothing";

    // An entity of the right eye: drawn for eye 2 and for every eye, not for eye 1.
    Config::EntitySettings right = record("right", Config::StereoEye::right);
    FillEntity rightOnly(&scene, &right, Vec4{0, 1, 0, 1});
    for (i32 eye : {2, 0, 1}) {
        cube->render({&rightOnly}, Mat4::identity(), eye, 0);
    }
    EXPECT_EQ(rightOnly.draws, 2);
}

TEST_F(EnvironmentTest, FaceMatricesLookAlongTheirAxes) {
    // The centre of face k's view maps direction d to the centre of the image.
    const Vec3 directions[6] = {{0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
    for (i32 k = 0; k < 6; ++k) {
        const Vec4 clip = cube_face_view_projection(k) * Vec4{directions[k].x, directions[k].y, directions[k].z, 1};
        EXPECT_NEAR(clip.x / clip.w, 0.0f, 1e-6f) << k;
        EXPECT_NEAR(clip.y / clip.w, 0.0f, 1e-6f) << k;
        EXPECT_GT(clip.w, 0.0f) << k;
        // Reverse depth: the near plane at 1, far away toward 0.
        EXPECT_NEAR(clip.z / clip.w, 0.001f, 1e-6f) << k;
    }
    // Half a field of view off axis lands on the image edge (90 degrees).
    const Vec4 edge = cube_face_view_projection(4) * Vec4{1, 0, -1, 1};
    EXPECT_NEAR(edge.x / edge.w, 1.0f, 1e-6f);
}

TEST_F(EnvironmentTest, LightProbeOfAUniformSceneHasTheConstantIrradiance) {
    auto probe = LightProbe::create(scene.getCaptureEngine()->getImageTransferHost(), 16);
    ASSERT_TRUE(probe->isValid());
    Config::EntitySettings grey = record("grey", Config::StereoEye::both);
    FillEntity fill(&scene, &grey, Vec4{0.6f, 0.4f, 0.2f, 1});
    probe->update(nullptr, Mat4::identity());
    EXPECT_EQ(probe->lastFace(), 0) << "a null entity changes nothing";
    EXPECT_FALSE(probe->isRendering());
    probe->update(&fill, Mat4::identity());
    EXPECT_EQ(probe->lastFace(), 1) << "the first update renders face 1";
    EXPECT_FALSE(probe->isRendering());
    for (i32 i = 0; i < 5; ++i) {
        probe->update(&fill, Mat4::identity());
    }
    EXPECT_EQ(probe->lastFace(), 0);
    // The first round's irradiance faces saw an environment still partly
    // cleared; a second round sees it complete.
    for (i32 i = 0; i < 6; ++i) {
        probe->update(&fill, Mat4::identity());
    }
    const Vec3 want{light_probe_uniform_irradiance(0.6f), light_probe_uniform_irradiance(0.4f),
                    light_probe_uniform_irradiance(0.2f)};
    // pi times the mean of cos(theta) sin(theta) over the grid's 4 x 13 samples.
    EXPECT_NEAR(light_probe_uniform_irradiance(1.0f), 0.6805f, 0.001f);
    for (i32 face = 1; face <= 6; ++face) {
        const std::vector<u8> px = read_face(probe->getIrradianceTexture(), face);
        for (size_t i = 0; i < px.size(); i += 4 * 37) {
            EXPECT_NEAR(px[i], want.x * 255.0f, 2.0f) << "face " << face;
            EXPECT_NEAR(px[i + 1], want.y * 255.0f, 2.0f) << "face " << face;
            EXPECT_NEAR(px[i + 2], want.z * 255.0f, 2.0f) << "face " << face;
            EXPECT_EQ(px[i + 3], 255);
        }
    }
}

// The cube the output projections share: kept while its users ask for the
// same size and formats, made again (and the old one let go) when one asks
// for another; every face pass starts on a cleared target and restores the
// caller's framebuffer binding.
TEST_F(EnvironmentTest, SharedCubeFollowsWhatItsUsersAsk) {
    SharedCubemapRenderer shared;
    EXPECT_EQ(shared.get(), nullptr);
    struct Step {
        const char* name;
        i32 size;
        TextureFormat colour, depth;
        i32 creations;
    };
    const Step steps[] = {
        {"first use", 16, TextureFormat::RGBA, TextureFormat::DepthStencil, 1},
        {"same again", 16, TextureFormat::RGBA, TextureFormat::DepthStencil, 1},
        {"another size", 24, TextureFormat::RGBA, TextureFormat::DepthStencil, 2},
        {"another colour format", 24, TextureFormat::RGBA16, TextureFormat::DepthStencil, 3},
        {"another depth format", 24, TextureFormat::RGBA16, TextureFormat::DepthStencil32F8, 4},
        {"back to the first", 16, TextureFormat::RGBA, TextureFormat::DepthStencil, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        CubemapRenderer* cube = shared.acquire(step.size, step.colour, step.depth);
        ASSERT_NE(cube, nullptr);
        EXPECT_EQ(cube, shared.get());
        EXPECT_EQ(cube->getSize(), step.size);
        EXPECT_EQ(cube->getTexture().getFormat(), step.colour);
        EXPECT_EQ(cube->getDepthFormat(), step.depth);
        EXPECT_EQ(shared.creations(), step.creations);
    }

    // Each face is drawn once with its matrix after its target was cleared
    // (the red of the previous pass is gone where a face draws nothing).
    CubemapRenderer* cube = shared.acquire(16, TextureFormat::RGBA, TextureFormat::DepthStencil);
    const Mat4 pose = Mat4::translation(Vec3{1, 2, 3});
    std::vector<i32> faces;
    cube->renderFaces(pose, [&](i32 face, const Mat4& vp, RenderTarget&) {
        faces.push_back(face);
        const Mat4 want = cube_face_view_projection(face) * mat4_inverse(pose);
        for (i32 i = 0; i < 16; ++i) {
            EXPECT_NEAR(vp.m[i], want.m[i], 1e-5f) << "face " << face;
        }
        gl_set_clear_color(Vec4{1, 0, 0, 1});
        gl_clear_all();
    });
    EXPECT_EQ(faces, (std::vector<i32>{0, 1, 2, 3, 4, 5}));
    cube->renderFaces(pose, [](i32 face, const Mat4&, RenderTarget&) {
        if (face != 3) {
            gl_set_clear_color(Vec4{0, 0, 1, 1});
            gl_clear_all();
        }
    });
    const std::vector<u8> plusX = read_face(cube->getTexture(), 4);
    EXPECT_EQ(plusX[0], 0);
    EXPECT_EQ(plusX[2], 0);
    EXPECT_EQ(plusX[3], 255);
    const std::vector<u8> minusX = read_face(cube->getTexture(), 3);
    EXPECT_EQ(minusX[2], 255);
}

} // namespace
} // namespace Kavo
