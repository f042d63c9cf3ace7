/*
 * Lets drawing go into textures through a framebuffer object. bind saves the current viewport size
 * before setting the target's own, and unbind restores it, so the calls must be paired: a second
 * bind in between would overwrite the saved size. The recorded colour indices are what clear
 * passes on to the framebuffer.
 */
#include "graphics/target/target.h"

#include "graphics/gl/global.h"
#include "utils/log.h"

namespace Kavo {

RenderTarget::RenderTarget(Vec2i size, TextureKind kind, i32 cubeFace, TextureFormat depthFormat)
    : fbo(std::make_unique<Fbo>()), face(cubeFace) {
    // getSize reads this texture, so bind depends on it even when only colour matters.
    depthStencil = Texture::create(size, kind, depthFormat, TextureFilter::Linear, TextureWrap::ClampToEdge);
    fbo->attachTexture(TargetAttachment::DepthStencil, depthStencil, 0, 0);
}

RenderTarget::~RenderTarget() {
    colors[0] = Texture();
    colors[1] = Texture();
    depthStencil = Texture();
    fbo.reset();
}

RenderTarget RenderTarget::create(Texture color, i32 cubeFace, TextureFormat depthFormat) {
    RenderTarget target;
    target.fbo = std::make_unique<Fbo>();
    target.depthStencil = Texture::create(color.getSize(), TextureKind::Tex2d, depthFormat,
                                          TextureFilter::Linear, TextureWrap::ClampToEdge);
    target.face = cubeFace;
    target.colors[0] = color;
    target.fbo->attachTexture(TargetAttachment::Color, color, cubeFace, 0);
    target.fbo->attachTexture(TargetAttachment::DepthStencil, target.depthStencil, 0, 0);
    // Recorded by hand because this path does not go through attachColor; otherwise clear would
    // not list the attachment.
    target.colorIndices.insert(0);
    return target;
}

void RenderTarget::attachColor(Texture texture, i32 index) {
    // Runs before any state changes, since colors has just two slots.
    if (index != 0 && index != 1) {
        KAVO_LOG_ERROR("Could not attach color buffer: Maximum number of textures for a target are 2, index "
                       "supplied %i",
                       index);
        return;
    }
    colors[index] = texture;
    colorIndices.insert(index);
    fbo->attachTexture(TargetAttachment::Color, texture, face, index);
}

// Needs an Fbo, which a default-constructed target lacks; isValid tells.
void RenderTarget::bind() {
    gl_get_viewport_size(&savedViewportSize);
    gl_set_viewport_size(getSize());
    fbo->bind(true);
}

void RenderTarget::unbind() {
    fbo->unbind();
    gl_set_viewport_size(savedViewportSize);
}

// Covers colour and stencil only; depth needs its own clearDepth call.
void RenderTarget::clear(Vec4 color) {
    fbo->clearColorAttachments(color.x, color.y, color.z, color.w, &colorIndices);
    fbo->clearStencil();
}

void RenderTarget::clearDepth() {
    fbo->clearDepth();
}

void RenderTarget::copyFromFramebuffer(u32 source, Vec2i pos, Vec2i size) {
    fbo->blitFromFramebuffer(source, pos, size);
}

} // namespace Kavo
