#pragma once
// Kavo::CubemapRenderer: renders a list of scene entities from one point into
// the six faces of an N x N cube texture (RGBA, linear, clamp to edge), one
// face or all six per call. Face k (0..5) is the cube face number k + 1
// (Kavo::CubeFace: -Y, +Y, -X, +X, +Z, -Z) and looks along (0, 1, 0),
// (0, -1, 0), (-1, 0, 0), (1, 0, 0), (0, 0, -1), (0, 0, 1): the texture holds
// the scene seen in world direction d at cube coordinate (d.x, -d.y, -d.z),
// and every reader samples with that flip. Projection: reverse depth,
// infinite far plane, 90 degrees, near plane 0.001. Render thread.

#include <array>
#include <memory>
#include <vector>

#include "entity/entity.h"
#include "graphics/target/target.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"

namespace Kavo {

// The reverse-depth projection with an infinite far plane the cube faces use.
Mat4 cube_face_projection();
// P x lookAt(origin, direction of face k, its up vector), k = 0..5.
Mat4 cube_face_view_projection(i32 face);

class CubemapRenderer {
public:
    // All six faces cleared to (0, 0, 0, 1).
    static std::unique_ptr<CubemapRenderer> create(i32 size);
    // Draws the entities from the pose; face 0..5 renders that face only,
    // any other value all six. An empty list renders nothing. Eye 1 or 2
    // draws that eye's entities (stereo pass), any other value every entity.
    void render(const std::vector<Entity*>& entities, const Mat4& pose, i32 eye, i32 face);
    Texture getTexture() const { return texture_; }
    bool isValid() const { return texture_.isValid(); }

private:
    void renderFace(const std::vector<Entity*>& entities, const Mat4& pose, i32 eye, i32 face);

    i32 size_ = 0;
    Texture texture_;
    std::array<RenderTarget, 6> targets_;
};

} // namespace Kavo
