/*
 * Renders a computed sky into the six faces of a cube map and draws it on a cube. init() bakes at
 * once, while bakeOnFirstDraw() stores the factories so that draw() bakes inside a guard that puts
 * the caller's GL state back. A valid cubeTexture_ is the mark of a finished bake that all these
 * paths test.
 */
#include "gui/cubemap_background.h"

#include <algorithm>
#include <cmath>

#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/target/target.h"
#include "math/matrix.h"
#include "utils/log.h"

namespace Kavo {

std::unique_ptr<CubemapBackground> CubemapBackground::New::create() { return std::make_unique<CubemapBackground>(); }

CubemapBackground::CubemapBackground() = default;
CubemapBackground::~CubemapBackground() = default;

Mat4 CubemapBackground::faceMatrix(i32 face) {
    // Rotations taking the quad's plane z = -1 (after the base translation)
    // onto each face, one per face, columns listed in order.
    Mat4 rotation;
    // Writes the upper 3 x 3 part in column-major order, element m[4 * column + row]; the other
    // elements keep the values Mat4 starts with.
    auto set = [&rotation](Vec3 c0, Vec3 c1, Vec3 c2) {
        const Vec3 columns[3] = {c0, c1, c2};
        for (i32 c = 0; c < 3; ++c) {
            rotation.m[4 * c] = columns[c].x;
            rotation.m[4 * c + 1] = columns[c].y;
            rotation.m[4 * c + 2] = columns[c].z;
        }
    };
    switch (face) {
    case 1: // -Y: (x, -1, -y)
        set({1, 0, 0}, {0, 0, -1}, {0, 1, 0});
        break;
    case 2: // +Y: (x, 1, y)
        set({1, 0, 0}, {0, 0, 1}, {0, -1, 0});
        break;
    case 3: // -X: (-1, -y, x)
        set({0, 0, 1}, {0, -1, 0}, {1, 0, 0});
        break;
    case 4: // +X: (1, -y, -x)
        set({0, 0, -1}, {0, -1, 0}, {-1, 0, 0});
        break;
    case 5: // +Z: (x, -y, 1)
        set({1, 0, 0}, {0, -1, 0}, {0, 0, -1});
        break;
    default: // -Z: (-x, -y, -1)
        set({-1, 0, 0}, {0, -1, 0}, {0, 0, 1});
        break;
    }
    // The translation acts first: (x, y, 0) becomes (x, y, -1), and the rotation yields x * c0 + y
    // * c1 - c2. For face 1 that is (x, 0, 0) + (0, 0, -y) - (0, 1, 0) = (x, -1, -y).
    return mat4_mul(rotation, Mat4::translation(Vec3{0, 0, -1}));
}

Vec4 CubemapBackground::skyColour(Vec3 direction) {
    const r32 pi = 3.14159f;
    const Vec3 n = normalize(direction);
    const r32 pitch = std::asin(n.y);
    // The 20th power keeps the bright band narrow: the term is 0.4 at the horizon, about 0.01 at
    // 30 degrees and almost nothing overhead. At the horizon c = 0.21 * 0.9 = 0.189, so green is
    // 0.309; straight up c = 0.21 * 0.65 and green is about 0.257.
    const r32 horizon = 0.4f * std::pow(1.0f - std::fabs(pitch / pi), 20.0f);
    const r32 c = 0.21f * std::clamp(0.3f * pitch / pi + 0.5f + horizon, 0.0f, 1.0f);
    // The shader's alpha, 2, is stored saturated.
    return Vec4{0.12f + 1.02f * c, 0.12f + c, 0.12f + c / 1.02f, 1.0f};
}

bool CubemapBackground::init(ShaderFactory& shaders, MeshFactory& meshes) {
    if (cubeTexture_.isValid()) {
        return true;
    }
    Texture cube = Texture::create(Vec2i{kFaceSize, kFaceSize}, TextureKind::TexCube, TextureFormat::RGBA,
                                   TextureFilter::Linear, TextureWrap::ClampToEdge);
    Shader background = shaders.instanceVertFrag("background");
    std::shared_ptr<MeshHandleBase> quad = meshes.instanceVert("quad");
    shader_ = shaders.instanceVertFrag("cubemap_cube");
    cube_ = meshes.instanceVertTex("cube");
    // A failure may leave shader_ or cube_ set, but cubeTexture_ stays empty, so draw() still
    // treats the bake as not done.
    if (!cube.isValid() || !background.isValid() || quad == nullptr || !shader_.isValid() || cube_ == nullptr) {
        KAVO_LOG_ERROR("Could not create the background cube map");
        return false;
    }
    // Every fragment of a face is written, whatever depth state the caller left.
    const bool depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    gl_set_depth_test(false);
    for (i32 face = 1; face <= 6; ++face) {
        RenderTarget target = RenderTarget::create(cube, face, TextureFormat::DepthStencil);
        target.bind();
        target.clear(Vec4{0, 0, 0, 0});
        background.setMat4("quad_to_cube_coord_mat", faceMatrix(face));
        quad->draw(background);
        target.unbind();
    }
    gl_set_depth_test(depthTest);
    // Assigned after the last face, so a valid cubeTexture_ means that all six were drawn.
    cubeTexture_ = cube;
    return true;
}

void CubemapBackground::bakeOnFirstDraw(ShaderFactory& shaders, MeshFactory& meshes) {
    if (!cubeTexture_.isValid()) {
        pendingShaders_ = &shaders;
        pendingMeshes_ = &meshes;
    }
}

namespace {

// The pieces of GL state a bake inside someone else's drawing could upset or
// be upset by; the bake runs with the render thread's start-up state.
struct BakeStateGuard {
    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    Vec4i viewport;
    GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    bool depthTest = false;
    bool blend = false;
    bool cullFace = false;
    bool scissorTest = false;
    bool stencilTest = false;

    BakeStateGuard() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        // A render target keeps only the viewport's size; a split view's offset would be lost.
        viewport = gl_get_viewport();
        glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
        // The depth test is saved but not changed here, since init() switches it off for the faces
        // itself.
        depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
        blend = glIsEnabled(GL_BLEND) == GL_TRUE;
        cullFace = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
        scissorTest = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        stencilTest = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
        // The colour mask and scissor test also limit clears, so the caller's settings could leave
        // parts of a face unwritten.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
    }
    ~BakeStateGuard() {
        restore(GL_DEPTH_TEST, depthTest);
        restore(GL_BLEND, blend);
        restore(GL_CULL_FACE, cullFace);
        restore(GL_SCISSOR_TEST, scissorTest);
        restore(GL_STENCIL_TEST, stencilTest);
        glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
        // Draw and read framebuffers are restored one by one because the caller may have bound
        // different ones.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        gl_set_viewport_rect(viewport);
    }
    BakeStateGuard(const BakeStateGuard&) = delete;
    BakeStateGuard& operator=(const BakeStateGuard&) = delete;

    static void restore(GLenum cap, bool enabled) {
        if (enabled) {
            glEnable(cap);
        } else {
            glDisable(cap);
        }
    }
};

} // namespace

bool CubemapBackground::bakeKeepingCallerState() {
    ShaderFactory* shaders = pendingShaders_;
    MeshFactory* meshes = pendingMeshes_;
    // Armed once: a failed bake is not tried again every frame.
    pendingShaders_ = nullptr;
    pendingMeshes_ = nullptr;
    // Lives until the function returns, so the caller's state comes back after a failed bake too.
    const BakeStateGuard guard;
    if (!init(*shaders, *meshes)) {
        KAVO_LOG_WARN("The background cube map could not be made: the background stays empty");
        return false;
    }
    return true;
}

void CubemapBackground::draw(const Mat4& mvp) {
    // The order of the tests matters: a finished cube skips the bake, and without stored factories
    // the bake, which dereferences them, is not entered.
    if (!cubeTexture_.isValid() && (pendingShaders_ == nullptr || !bakeKeepingCallerState())) {
        return;
    }
    // With depth writes off the cube leaves no depth that could hide the scene. They are on after
    // the draw, whatever the caller had set.
    gl_set_depth_write(false);
    shader_.setTexture("cube_tex", cubeTexture_);
    shader_.setMat4("mvp", mvp);
    cube_->draw(shader_);
    gl_set_depth_write(true);
}

} // namespace Kavo
