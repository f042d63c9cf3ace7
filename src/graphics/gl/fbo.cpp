/*
 * Owns a framebuffer object and covers attaching textures, clearing and copying colour.
 * Attachments, clears and blits go by name and work while another framebuffer is bound; only
 * drawing needs bind, followed by unbind. Cube faces are numbered from 1 here and translated to GL
 * layers on attachment, leaving 0 to mean no face.
 */
#include "graphics/gl/fbo.h"

#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/texture/texture.h"
#include "graphics/texture/texture_3d.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

// colorIndex counts only for Color, where 2 gives GL_COLOR_ATTACHMENT2; the other kinds ignore it.
u32 get_target_attachment_enum(TargetAttachment attachment, i32 colorIndex) {
    switch (attachment) {
    case TargetAttachment::None:
        KAVO_LOG_ERROR("Invalid target attachment");
        return 0;
    case TargetAttachment::Color:
        return GL_COLOR_ATTACHMENT0 + KAVO_CAST(u32, colorIndex);
    case TargetAttachment::Depth:
        return GL_DEPTH_ATTACHMENT;
    case TargetAttachment::Stencil:
        return GL_STENCIL_ATTACHMENT;
    case TargetAttachment::DepthStencil:
        return GL_DEPTH_STENCIL_ATTACHMENT;
    }
    return 0;
}

// The face numbering differs from GL's order (+X, -X, +Y, -Y, +Z, -Z), so a plain face - 1 would
// pick the wrong layer: face 1 (NegativeY) is layer 3, face 3 (NegativeX) is layer 1.
i32 cube_face_layer(i32 face) {
    switch (static_cast<CubeFace>(face)) {
    case CubeFace::NegativeY:
        return GL_TEXTURE_CUBE_MAP_NEGATIVE_Y - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
    case CubeFace::PositiveY:
        return GL_TEXTURE_CUBE_MAP_POSITIVE_Y - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
    case CubeFace::NegativeX:
        return GL_TEXTURE_CUBE_MAP_NEGATIVE_X - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
    case CubeFace::PositiveX:
        return 0;
    case CubeFace::PositiveZ:
        return GL_TEXTURE_CUBE_MAP_POSITIVE_Z - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
    case CubeFace::NegativeZ:
        return GL_TEXTURE_CUBE_MAP_NEGATIVE_Z - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
    default:
        return -1;
    }
}

Fbo::Fbo() {
    glCreateFramebuffers(1, &glName);
    if (glName == 0) {
        dump_core_and_abort("Unable to generate frame buffer object");
    }
    // Routes fragment output 0 to colour attachment 0; further outputs are discarded.
    const GLenum buffers[1] = {GL_COLOR_ATTACHMENT0};
    glNamedFramebufferDrawBuffers(glName, 1, buffers);
}

Fbo::~Fbo() {
    destroy();
}

void Fbo::destroy() {
    if (glName != 0) {
        glDeleteFramebuffers(1, &glName);
        // Makes a repeated destroy, or the destructor after it, do nothing.
        glName = 0;
    }
}

// There is one slot for the previous framebuffer, so pair each saving bind with an unbind before
// the next. Without saving, unbind normally returns to framebuffer 0.
void Fbo::bind(bool savePrevious) {
    if (savePrevious) {
        previousDrawFramebuffer = gl_get_draw_framebuffer();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, glName);
}

void Fbo::unbind() {
    // Sets both the draw and the read binding to the saved draw framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, previousDrawFramebuffer);
    previousDrawFramebuffer = 0;
}

void Fbo::attachTexture(TargetAttachment attachment, const Tex& texture, i32 cubeFace, i32 colorIndex) {
    if (texture.kind() != TextureKind::TexCube) {
        // Attaches mip level 0; cubeFace plays no part for these kinds.
        glNamedFramebufferTexture(glName, get_target_attachment_enum(attachment, colorIndex), texture.name(),
                                  0);
        return;
    }
    KAVO_ASSERT(cubeFace != 0);
    const i32 layer = cube_face_layer(cubeFace);
    // Selects a single face. Attaching the cube by glNamedFramebufferTexture would make a layered
    // attachment of its six faces.
    glNamedFramebufferTextureLayer(glName, get_target_attachment_enum(attachment, colorIndex), texture.name(),
                                   0, layer);
}

void Fbo::attachTexture(TargetAttachment attachment, const Texture& texture, i32 cubeFace, i32 colorIndex) {
    attachTexture(attachment, *texture.getTex(), cubeFace, colorIndex);
}

// The layer is a plain slice index from 0 and does not go through cube_face_layer.
void Fbo::attachTextureLayer(TargetAttachment attachment, const Texture3d& texture, i32 layer) {
    glNamedFramebufferTextureLayer(glName, get_target_attachment_enum(attachment, 0),
                                   texture.getTex()->name(), 0, layer);
}

// GL clears obey the scissor test and write masks, so depth writes must be enabled for the depth
// reset to take effect. An empty set clears depth alone.
void Fbo::clearColorAttachments(r32 r, r32 g, r32 b, r32 a, const std::unordered_set<i32>* indices) {
    const GLfloat color[4] = {r, g, b, a};
    if (indices == nullptr) {
        glClearNamedFramebufferfv(glName, GL_COLOR, 0, color);
    } else {
        for (i32 index : *indices) {
            glClearNamedFramebufferfv(glName, GL_COLOR, index, color);
        }
    }
    clearDepth();
}

// For integer colour formats, where a float clear is undefined; the value goes to the red channel
// and the others get 0.
void Fbo::clearIntColorAttachments(i32 value, const std::unordered_set<i32>* indices) {
    const GLint color[4] = {value, 0, 0, 0};
    if (indices == nullptr) {
        glClearNamedFramebufferiv(glName, GL_COLOR, 0, color);
    } else {
        for (i32 index : *indices) {
            glClearNamedFramebufferiv(glName, GL_COLOR, index, color);
        }
    }
    clearDepth();
}

void Fbo::clearDepth() {
    // With reversed depth, 0.0 is the far plane.
    const GLfloat depth = 0.0f;
    glClearNamedFramebufferfv(glName, GL_DEPTH, 0, &depth);
}

// The colour clears leave stencil untouched, so callers that use it must call this themselves.
void Fbo::clearStencil() {
    const GLint stencil = 0;
    glClearNamedFramebufferiv(glName, GL_STENCIL, 0, &stencil);
}

// Copies a rectangle of the source to the origin here, unscaled: pos (10, 20) with size (100, 50)
// reads (10, 20)-(110, 70) and writes (0, 0)-(100, 50). The source must be a framebuffer object,
// as framebuffer 0 has no GL_COLOR_ATTACHMENT0. Its read buffer setting stays changed.
void Fbo::blitFromFramebuffer(u32 source, Vec2i pos, Vec2i size) {
    glNamedFramebufferReadBuffer(source, GL_COLOR_ATTACHMENT0);
    glBlitNamedFramebuffer(source, glName, pos.x, pos.y, pos.x + size.x, pos.y + size.y, 0, 0, size.x, size.y,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void Fbo::blitTo(u32 destination, Vec2i size) {
    glNamedFramebufferReadBuffer(glName, GL_COLOR_ATTACHMENT0);
    glBlitNamedFramebuffer(glName, destination, 0, 0, size.x, size.y, 0, 0, size.x, size.y, GL_COLOR_BUFFER_BIT,
                           GL_NEAREST);
}

} // namespace Kavo
