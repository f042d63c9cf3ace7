#pragma once
// Kavo::RenderTarget: render-to-texture value. Owns an Fbo, up to two colour
// textures and a depth-stencil texture; bind/unbind switch the viewport to the
// target's size and back (only the size is restored, at origin 0, 0).

#include <memory>
#include <unordered_set>

#include "graphics/gl/fbo.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"

namespace Kavo {

class RenderTarget {
public:
    RenderTarget() = default; // empty: no Fbo
    // Depth-only target of the given size and kind (colour attached later with attachColor).
    RenderTarget(Vec2i size, TextureKind kind, i32 cubeFace, TextureFormat depthFormat);
    ~RenderTarget();
    RenderTarget(RenderTarget&&) noexcept = default;
    RenderTarget& operator=(RenderTarget&&) noexcept = default;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Target around a colour texture, with a new 2D depth-stencil texture of its size.
    static RenderTarget create(Texture color, i32 cubeFace, TextureFormat depthFormat);

    // index 0 or 1; other indices are logged and ignored.
    void attachColor(Texture texture, i32 index);
    void bind();
    void unbind();
    void clear(Vec4 color);
    void clearDepth();
    void copyFromFramebuffer(u32 sourceFramebuffer, Vec2i sourcePosition, Vec2i size);

    Vec2i getSize() const { return texture_size(depthStencil); }
    bool isValid() const { return fbo != nullptr; }
    Fbo* getFbo() const { return fbo.get(); }
    Texture getColor(i32 index) const { return colors[index == 1 ? 1 : 0]; }
    Texture getDepthStencil() const { return depthStencil; }
    const std::unordered_set<i32>& getColorIndices() const { return colorIndices; }

private:
    std::unique_ptr<Fbo> fbo;
    Texture colors[2];
    Texture depthStencil;
    i32 face = 0;
    std::unordered_set<i32> colorIndices;
    Vec2i savedViewportSize;
};

} // namespace Kavo
