// ImDraw::render: a draw list's batches into GL draws.

#include <algorithm>
#include <cmath>

#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/gl/tex.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "graphics/im_draw/image_filter.h"
#include "utils/checked_cast.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

// Turns the batches of one list into GL draws, sorted by order, with vertex batches drawn at once
// and glyph batches queued in the renderer. Vertices go up first if they changed; then the loop
// tracks depth state, program and draw buffers so that GL is touched mainly on changes. Queued
// glyphs are flushed whenever a vertex batch or a depth change follows, which keeps the drawing
// order. On exit the depth state, blending, draw buffers and texture units are put back.
Mat4 screen_matrix() {
    // The rightmost factor acts first: z = 1 is scaled to -0.5 and moved to 0, while z = -1 ends
    // at 1, so larger z is nearer.
    return Mat4::translation({0.0f, 0.0f, 0.5f}) * Mat4::scale({1.0f, 1.0f, -0.5f});
}

// In an 800 x 600 viewport, x = 400 is scaled by 2/800 to 1 and moved by -1 to 0, the centre.
// Width and height are divisors, so render calls this only when both are positive.
Mat4 pixel_matrix(Vec4i viewport) {
    return Mat4::scale({1.0f, 1.0f, -1.0f}) * Mat4::translation({-1.0f, -1.0f, 0.0f}) *
           Mat4::scale({2.0f / static_cast<r32>(viewport.z), 2.0f / static_cast<r32>(viewport.w), 1.0f});
}

// Keeps the capture texture at the viewport's size. The framebuffer object is made once and
// reused, but a resize makes a new texture, which must be attached again. An empty viewport leaves
// the old texture in place.
void ensure_background_target(ImDrawRenderer& r, Vec4i viewport) {
    const bool sizeDiffers = !r.backgroundTexture.isValid() || r.backgroundTexture.getWidth() != viewport.z ||
                             r.backgroundTexture.getHeight() != viewport.w;
    if (!sizeDiffers || viewport.z < 1 || viewport.w < 1) {
        return;
    }
    r.backgroundTexture = Texture::create({viewport.z, viewport.w}, TextureKind::Tex2d, TextureFormat::RGBA,
                                          TextureFilter::Linear, TextureWrap::ClampToEdge);
    if (r.backgroundFramebuffer == 0) {
        glCreateFramebuffers(1, &r.backgroundFramebuffer);
        if (r.backgroundFramebuffer == 0) {
            dump_core_and_abort("Unable to generate frame buffer object");
        }
    }
    glNamedFramebufferTexture(r.backgroundFramebuffer, GL_COLOR_ATTACHMENT0, r.backgroundTexture.getGlName(),
                              0);
}

// Picks one of three paths. A vertex count other than the last uploaded one goes through
// uploadDynamic; the same count from another list, or from a changed one, goes through update; an
// unchanged list uploads nothing. The renderer's buffers are shared by all lists, which is why the
// last list is remembered. A new list at a freed list's address is still uploaded, because dirty
// starts true.
void upload_vertices(ImDrawRenderer& r, ImDraw& list) {
    const i32 n = list.positions.size();
    if (n != r.uploadedVertexCount) {
        r.positionBuffer.uploadDynamic(reinterpret_cast<const r32*>(list.positions.data), n * 3);
        r.uvBuffer.uploadDynamic(reinterpret_cast<const r32*>(list.uvs.data), list.uvs.size() * 2);
        r.colorBuffer.uploadDynamic(reinterpret_cast<const r32*>(list.colors.data), list.colors.size() * 4);
        r.uploadedVertexCount = n;
    } else if (r.lastUploaded != &list || list.dirty) {
        if (n > 0) {
            r.positionBuffer.update(reinterpret_cast<const r32*>(list.positions.data), n * 3);
            r.uvBuffer.update(reinterpret_cast<const r32*>(list.uvs.data), list.uvs.size() * 2);
            r.colorBuffer.update(reinterpret_cast<const r32*>(list.colors.data), list.colors.size() * 4);
        }
    } else {
        return;
    }
    list.dirty = false;
    r.lastUploaded = &list;
}

} // namespace

void ImDraw::render(ImDrawRenderer* renderer, ImDraw* list, const Mat4& viewProjection,
                    ImDrawViewport viewport) {
    // Returns before any GL state is changed or texture unit taken, so nothing needs undoing here.
    if (!renderer || !list || list->batches.empty() ||
        (list->positions.size() == 0 && list->glyphInstances.empty())) {
        return;
    }
    ImDrawRenderer& r = *renderer;
    const bool hasViewport = viewport.absent == 0;
    if (list->usesBackgroundBlur && hasViewport) {
        ensure_background_target(r, viewport.rect);
    }
    // This is the blend for premultiplied alpha: the fragment colour is added as it is and only
    // the destination is scaled.
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    const Mat4 screen = screen_matrix();
    upload_vertices(r, *list);

    // These three units are held for the whole loop and given back at the end. An early return
    // added in between would leave them taken.
    const i32 unitTex = take_texture_unit();
    const i32 unitPlacement = take_texture_unit();
    const i32 unitBack = take_texture_unit();
    // Wrapping keeps enough precision in an r32 for smooth motion: 1234.5 s becomes 234.5. Shaders
    // see the time jump back to 0 every 1000 seconds.
    const r32 frameTime = KAVO_CAST(r32, std::fmod(time_now_seconds(), 1000.0));
    const bool pixelUsable = hasViewport && viewport.rect.z > 0 && viewport.rect.w > 0;
    const Mat4 pixel = pixelUsable ? pixel_matrix(viewport.rect) : Mat4();

    // Stability matters twice: batches of equal order keep their call order, and a batch with
    // sharesState stays right behind the one whose state it reuses. The list itself is reordered.
    std::stable_sort(list->batches.begin(), list->batches.end(),
                     [](const ImDrawBatch& a, const ImDrawBatch& b) { return a.order > b.order; });

    r.pendingGlyphs.clear();
    r.pendingDrawCalls.clear();
    Texture backTexture;
    // The tracked values start as on and no GL call is made to match, so the caller must enter
    // with depth test and depth writes enabled.
    bool depthTest = true;
    bool depthWrite = true;
    bool programInUse = false;
    bool pixelIdOn = false;
    const Prg* currentProgram = nullptr;
    const ImDrawUniforms* currentUniforms = nullptr;

    auto projection = [&](ImDrawSpace space) -> const Mat4& {
        switch (space) {
        case ImDrawSpace::Screen:
            return screen;
        case ImDrawSpace::Pixel:
            return pixel;
        default:
            return viewProjection;
        }
    };
    auto switchDepth = [&](const ImDrawBatch& b) {
        if (b.depthTest != depthTest) {
            gl_set_depth_test(b.depthTest);
            depthTest = b.depthTest;
        }
        if (b.depthWrite != depthWrite) {
            gl_set_depth_write(b.depthWrite);
            depthWrite = b.depthWrite;
        }
    };
    // Pixel ids are used only with automatic video packing, and then either a viewport id or a
    // placement texture is enough.
    auto pixelIdChoice = [&](const ImDrawBatch& b) {
        return r.automaticVideoPacking && (b.remoteZirodavaVpId >= 0 || texture_id(b.placementTexture) >= 0);
    };

    for (ImDrawBatch& b : list->batches) {
        if (b.blur && hasViewport && r.backgroundTexture.isValid()) {
            // With the default framebuffer bound there is no colour attachment 0 to read, so the
            // capture is left out.
            if (gl_get_draw_framebuffer() == 0) {
                continue;
            }
            GLint readFramebuffer = 0;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &readFramebuffer);
            const Vec4i v = viewport.rect;
            glNamedFramebufferReadBuffer(static_cast<GLuint>(readFramebuffer), GL_COLOR_ATTACHMENT0);
            // Copies the viewport's rectangle to the origin of the background texture. Both have
            // the same size, so GL_NEAREST copies pixel for pixel.
            glBlitNamedFramebuffer(static_cast<GLuint>(readFramebuffer), r.backgroundFramebuffer, v.x, v.y,
                                   v.x + v.z, v.y + v.w, 0, 0, v.z, v.w, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            if (b.blurAmount >= 1) {
                gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
                ImageFilterSettings settings;
                settings.filter_type = static_cast<i32>(ImageFilterType::Blur);
                settings.blur_kernel = 4;
                settings.passes = b.blurAmount;
                settings.sharpen_amount = 2.0f;
                settings.edge_cutoff = 0.05f;
                r.imageFilter->apply(settings, r.backgroundTexture);
                // Blending was turned off for the filter, so it and the viewport are set again for
                // the batches that follow.
                gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
                gl_set_viewport_rect(v);
                backTexture = r.imageFilter->getOutput();
            } else {
                // An amount of 0 hands on the sharp capture. Either result serves later batches
                // with a custom shader until another capture replaces it.
                backTexture = r.backgroundTexture;
            }
            continue;
        }
        const bool hasVertices = b.vertexStart < b.vertexEnd;
        if (!hasVertices && b.glyphStart < 0) {
            continue;
        }
        const bool skipSpace = b.space == ImDrawSpace::Pixel && !pixelUsable;
        if (b.glyphStart >= 0 && r.glyphProgramValid && r.glyphFont->getCurveTexture().isValid()) {
            // Glyphs already queued belong to the old depth state, so they must be drawn before it
            // is switched.
            if (b.depthTest != depthTest || b.depthWrite != depthWrite) {
                r.flushGlyphs();
                switchDepth(b);
            }
            if (!skipSpace) {
                const i32 k = KAVO_CAST(i32, r.pendingDrawCalls.size());
                r.pendingDrawCalls.push_back({projection(b.space) * b.model, b.textColor});
                for (i32 g = b.glyphStart; g < b.glyphEnd; ++g) {
                    SlugGlyphData glyph = list->glyphInstances[static_cast<size_t>(g)];
                    // The draw-call index goes into the upper 24 bits and the low byte is kept: k
                    // = 3 with low byte 0x05 gives 0x305. Only the copy is changed, so the list
                    // can be rendered again with other indices. Indices restart at 0 after a flush
                    // that clears pendingDrawCalls.
                    glyph.glyphData[3] = static_cast<i32>((static_cast<u32>(k) << 8) |
                                                          (static_cast<u32>(glyph.glyphData[3]) & 0xFFu));
                    r.pendingGlyphs.push_back(glyph);
                }
            }
            pixelIdOn = pixelIdChoice(b);
            continue;
        }

        // Glyphs queued by earlier batches must land below this one. The flush also unbinds the
        // vertex array, so the bind has to come after it.
        r.flushGlyphs();
        r.vertexArray.bind();
        // A batch that shares state skips this block and relies on what it set last.
        // currentProgram is null until the first pass, which forces one full set-up.
        if (!b.sharesState || !currentProgram) {
            const bool pixelId = pixelIdChoice(b);
            // Pixel ids win over a custom shader: such a batch is drawn with vpProgram even if
            // b.shader is valid.
            if (pixelId) {
                currentProgram = &r.vpProgram;
                currentUniforms = &r.vpUniforms;
                currentProgram->use();
                Prg::setUniform(currentUniforms->remote_zirodava_vp_id, b.remoteZirodavaVpId);
                Prg::setUniform(currentUniforms->remote_zirodava_id, b.remoteZirodavaId);
                Prg::setUniform(currentUniforms->video_placement_tex, unitPlacement);
                if (b.placementTexture.isValid()) {
                    Prg::setUniform(currentUniforms->use_video_placement_tex, 1);
                    b.placementTexture.bind(unitPlacement);
                } else {
                    Prg::setUniform(currentUniforms->use_video_placement_tex, 0);
                }
                if (!pixelIdOn) {
                    gl_set_draw_buffers(0x3u);
                }
            } else {
                const bool custom = b.shader.valid();
                if (custom) {
                    glUseProgram(b.shader.program());
                    currentUniforms = &b.shader.uniforms();
                    currentProgram = &r.program; // marks "a program is in use"
                } else {
                    currentProgram = &r.program;
                    currentUniforms = &r.uniforms;
                    currentProgram->use();
                }
                if (pixelIdOn) {
                    gl_set_draw_buffers(0x1u);
                }
                // Only custom shaders have the locations of back_tex, use_back_tex and time looked
                // up, so the built-in program must not reach these calls.
                if (custom) {
                    Prg::setUniform(currentUniforms->back_tex, unitBack);
                    if (backTexture.isValid()) {
                        Prg::setUniform(currentUniforms->use_back_tex, 1);
                        backTexture.bind(unitBack);
                    } else {
                        Prg::setUniform(currentUniforms->use_back_tex, 0);
                    }
                    Prg::setUniform(currentUniforms->time, frameTime);
                }
            }
            programInUse = true;
            Prg::setUniform(currentUniforms->tex, unitTex);
            if (b.texture.isValid()) {
                Prg::setUniform(currentUniforms->use_tex, 1);
                b.texture.bind(unitTex);
            } else {
                Prg::setUniform(currentUniforms->use_tex, 0);
            }
            Prg::setUniformMat4(currentUniforms->vp, 1, projection(b.space).m);
            Prg::setUniformMat4(currentUniforms->m, 1, b.model.m);
            Prg::setUniform(currentUniforms->tint, b.tint);
            switchDepth(b);
            pixelIdOn = pixelId;
        }
        // A Pixel batch without a usable viewport still sets its state above; only the draw is
        // left out.
        if (skipSpace || !hasVertices) {
            continue;
        }
        if (b.strip) {
            i32 start = b.vertexStart;
            // stripStarts lacks the first strip's start, and the last strip ends at vertexEnd.
            // With range 0 to 14 and starts 4 and 10, the draws are 0 to 4, 4 to 10 and 10 to 14.
            for (i32 s : b.stripStarts) {
                Vao::drawTriangleStripRange(start, s);
                start = s;
            }
            Vao::drawTriangleStripRange(start, b.vertexEnd);
        } else {
            Vao::drawTrianglesRange(b.vertexStart, b.vertexEnd);
        }
    }

    if (programInUse) {
        glUseProgram(0);
    }
    r.vertexArray.unbind();
    // The last queued glyphs need the tracked depth state and the blending, so this must run
    // before both are restored below.
    r.flushGlyphs();
    if (!depthWrite) {
        gl_set_depth_write(true);
    }
    if (!depthTest) {
        gl_set_depth_test(true);
    }
    if (pixelIdOn) {
        gl_set_draw_buffers(0x1u);
    }
    give_back_texture_unit();
    give_back_texture_unit();
    give_back_texture_unit();
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
}

} // namespace Kavo
