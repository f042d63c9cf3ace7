#pragma once
// Kavo::DrawParameters, what one draw pass hands down the entity tree, and
// Kavo::Drawable, what such a pass draws (an entity and its subtree). Off-screen
// passes below the scene (cube faces) draw entities through Drawable alone.
// Render thread only.

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class Camera;

struct DrawParameters {
    Vec2i targetSize{0, 0};
    Vec4i viewport{0, 0, 0, 0};
    i32 viewMode = 1; // 1 every eye, 2 stereo pass
    i32 eye = 0;      // StereoEye of this pass (1 left, 2 right; 0 in view mode 1)
    Camera* camera = nullptr;
    i32 offscreen = 0;

    DrawParameters() = default;
    DrawParameters(Vec2i size, Vec4i view, i32 mode, i32 passEye, Camera* cam, i32 off)
        : targetSize(size), viewport(view), viewMode(mode), eye(passEye), camera(cam), offscreen(off) {}
};

class Drawable {
public:
    virtual ~Drawable() = default;
    // Draws with the model matrix P (parent's world) and the view-projection.
    virtual void draw(DrawParameters* params, const Mat4& P, const Mat4& projection) = 0;
};

} // namespace Kavo
