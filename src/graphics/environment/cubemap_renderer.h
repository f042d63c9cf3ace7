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
#include <functional>
#include <memory>
#include <vector>

#include "graphics/draw_parameters.h"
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
    // All six faces cleared to (0, 0, 0, 1). The colour format is RGBA and
    // the depth-stencil attachment DepthStencil unless asked otherwise.
    static std::unique_ptr<CubemapRenderer> create(i32 size, TextureFormat colour = TextureFormat::RGBA,
                                                   TextureFormat depth = TextureFormat::DepthStencil);
    // What one face's pass draws once its target is bound and cleared to
    // (0, 0, 0, 1) with its depth: the face (0..5), the view-projection
    // (face matrix x inverse(pose)) and the bound target.
    using FaceDraw = std::function<void(i32 face, const Mat4& viewProjection, RenderTarget& target)>;
    // All six faces from the pose, in order 0..5; the bound framebuffer and
    // the viewport are restored after each face.
    void renderFaces(const Mat4& pose, const FaceDraw& draw);
    // Draws the entities (or any drawable) from the pose; face 0..5 renders that face only,
    // any other value all six. An empty list renders nothing. Eye 1 or 2
    // draws that eye's entities (stereo pass), any other value every entity.
    void render(const std::vector<Drawable*>& entities, const Mat4& pose, i32 eye, i32 face);
    Texture getTexture() const { return texture_; }
    bool isValid() const { return texture_.isValid(); }
    i32 getSize() const { return size_; }
    TextureFormat getDepthFormat() const { return depthFormat_; }

private:
    void renderFace(const std::vector<Drawable*>& entities, const Mat4& pose, i32 eye, i32 face);

    i32 size_ = 0;
    TextureFormat depthFormat_ = TextureFormat::DepthStencil;
    Texture texture_;
    std::array<RenderTarget, 6> targets_;
};

// One cube face renderer that several users take turns with: the dome and
// the cylindrical outputs, of which one draws in a frame, capture the scene
// into the same cube instead of each keeping six faces of its own. Each user
// takes it anew before every capture with the size and formats it needs; it
// is made on first use and made again when they differ from the last.
class SharedCubemapRenderer {
public:
    // Null when the cube could not be made.
    CubemapRenderer* acquire(i32 size, TextureFormat colour, TextureFormat depth);
    // The cube as last made (null before the first acquire).
    CubemapRenderer* get() const { return cube_.get(); }
    // How many times a cube was made.
    i32 creations() const { return creations_; }

private:
    std::unique_ptr<CubemapRenderer> cube_;
    i32 creations_ = 0;
};

} // namespace Kavo
