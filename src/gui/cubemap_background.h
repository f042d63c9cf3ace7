#pragma once
// Kavo::CubemapBackground: the neutral backdrop behind the scene where no
// video covers it, a dark grey sky with a brighter band at the horizon. Baked
// once into a 1024 x 1024 RGBA cube map when the render thread starts and
// drawn as a cube around the viewer.
//
// The engine arms the bake when its render thread starts and the bake runs on
// the first draw: the six faces cost a noticeable share of start-up CPU on a
// software renderer, and a program that shows only flat video never draws the
// backdrop.
//
// Render thread only (GL).

#include <memory>

#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"

namespace Kavo {

class CubemapBackground {
public:
    struct New {
        static std::unique_ptr<CubemapBackground> create();
    };
    CubemapBackground();
    ~CubemapBackground();
    CubemapBackground(const CubemapBackground&) = delete;
    CubemapBackground& operator=(const CubemapBackground&) = delete;

    // Builds the cube map (once; later calls do nothing). False when the GL
    // objects could not be made.
    bool init(ShaderFactory& shaders, MeshFactory& meshes);
    // Remembers the factories (which must outlive this object) so that the
    // first draw bakes the cube map; nothing is made yet.
    void bakeOnFirstDraw(ShaderFactory& shaders, MeshFactory& meshes);
    // The cube around the viewer with depth writes off; nothing before init
    // or bakeOnFirstDraw. A bake run from here leaves the caller's bound
    // framebuffers, viewport and the capabilities it touches as they were.
    void draw(const Mat4& mvp);

    const Texture& getCubeTexture() const { return cubeTexture_; }

    // Side of each face in texels.
    static constexpr i32 kFaceSize = 1024;
    // The placement of the full-face quad for face 1-6 (-Y, +Y, -X, +X, +Z,
    // -Z): the quad corner (x, y, 0) maps to the direction of the face's texel
    // at s = (x + 1) / 2, t = (y + 1) / 2.
    static Mat4 faceMatrix(i32 face);
    // The colour the bake writes for a direction, without the faint noise.
    static Vec4 skyColour(Vec3 direction);

private:
    bool bakeKeepingCallerState();

    ShaderFactory* pendingShaders_ = nullptr;
    MeshFactory* pendingMeshes_ = nullptr;
    Texture cubeTexture_;
    Shader shader_;
    std::shared_ptr<MeshHandleBase> cube_;
};

} // namespace Kavo
