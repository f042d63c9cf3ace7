#pragma once
// Kavo::Fbo: one GL framebuffer object (not shared between contexts: each
// context builds its own). Clears follow the reversed-depth convention and
// always reset depth to 0.0.

#include <unordered_set>

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class Texture;
class Texture3d;
class Tex;

enum class TargetAttachment : i32 { None = 0, Color = 1, Depth = 2, Stencil = 3, DepthStencil = 4 };

// Face of a cube map used by an attachment (0 = none).
enum class CubeFace : i32 {
    None = 0,
    NegativeY = 1,
    PositiveY = 2,
    NegativeX = 3,
    PositiveX = 4,
    PositiveZ = 5,
    NegativeZ = 6,
};

u32 get_target_attachment_enum(TargetAttachment attachment, i32 colorIndex);
// Layer index of a face (GL face - GL_TEXTURE_CUBE_MAP_POSITIVE_X); -1 for no face.
i32 cube_face_layer(i32 face);

class Fbo {
public:
    Fbo();
    ~Fbo();
    Fbo(const Fbo&) = delete;
    Fbo& operator=(const Fbo&) = delete;

    void destroy();
    void bind(bool savePrevious);
    void unbind();
    void attachTexture(TargetAttachment attachment, const Tex& texture, i32 cubeFace, i32 colorIndex);
    void attachTexture(TargetAttachment attachment, const Texture& texture, i32 cubeFace, i32 colorIndex);
    void attachTextureLayer(TargetAttachment attachment, const Texture3d& texture, i32 layer);
    // Without a set, colour attachment 0; then depth to 0.0 in both cases.
    void clearColorAttachments(r32 r, r32 g, r32 b, r32 a, const std::unordered_set<i32>* indices = nullptr);
    void clearIntColorAttachments(i32 value, const std::unordered_set<i32>* indices = nullptr);
    void clearDepth();
    void clearStencil();
    void blitFromFramebuffer(u32 sourceFramebuffer, Vec2i sourcePosition, Vec2i size);
    // Colour attachment 0 of this framebuffer into the destination's (size from the origin).
    void blitTo(u32 destinationFramebuffer, Vec2i size);
    u32 name() const { return glName; }

private:
    u32 glName = 0;
    u32 previousDrawFramebuffer = 0;
};

} // namespace Kavo
