// ImDraw text calls: glyph-curve labels and boxed text, facing variants, measuring.

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_font.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "graphics/im_draw/im_draw_text_frame.h"
#include "graphics/slug/slug_text_layout.h"
#include "utils/checked_cast.h"

namespace Kavo {

using namespace im_draw_text;

// Draws text either as atlas triangles or as glyph-curve instances, depending on whether the
// caller passes an atlas font. On the glyph-curve path a call pushes a batch whose model is the
// current transform times a frame with unit axes, so the text size comes from the layout scale
// alone. The layout appends to glyphInstances and the batch records the half-open range it
// received. Each drawing call adds one shapeVertexCounts entry and one hit shape, even when
// nothing is visible, so the two stay in step. The facing variants derive their axes from a normal
// and forward to the plain calls.
void ImDraw::drawLabel(const char* text, Vec3 position, Vec3 up, Vec3 right, Vec4 colour,
                       ImDrawFont* atlasFont) {
    if (atlasFont) {
        drawLabelAtlas(text, position, up, right, colour, *atlasFont);
        return;
    }
    dirty = true;
    const Mat4 frame = text_frame(right, up, position);
    GlyphCurveFont& font = *renderer->glyphFont;
    // The metrics are kept on the renderer and read again when prepareText returns true, so this
    // has to run before em is computed from them.
    if (textLayout->prepareText(text, font)) {
        font.getVerticalMetrics(renderer->glyphAscent, renderer->glyphDescent, renderer->glyphLineGap);
    }
    const r32 height = length(up);
    const r32 em = renderer->glyphAscent - renderer->glyphDescent;
    // The length of up is the label height. With ascent 0.75, descent -0.25 and an up of length 2,
    // em is 1 and s is 2. An em of 0 or less gives s = 0 instead of a division.
    const r32 s = em > 0.0f ? height / em : 0.0f;
    const Mat4& m = transformStack.back();

    ImDrawBatch b = batches.back().copyState();
    b.texture = Texture();
    b.strip = false;
    b.model = m * frame;
    b.textColor = colour;
    pushBatch(std::move(b));
    shapeVertexCounts.push_back(0);

    const size_t g0 = glyphInstances.size();
    r32 width = 0.0f;
    textLayout->layoutLine(text, font, s, glyphInstances, &width);
    const size_t g1 = glyphInstances.size();
    // Nothing was laid out: the shape's slot is already pushed, so it still gets its hit shape,
    // with zero edges.
    if (g1 == g0) {
        addParallelogramHitShape({}, {}, {});
        return;
    }
    ImDrawBatch& last = batches.back();
    last.glyphStart = KAVO_CAST(i32, g0);
    last.glyphEnd = KAVO_CAST(i32, g1);
    Vec3 nx, ny;
    inverse_transpose_xy(mul(upper3(m), upper3(frame)), nx, ny);
    addParallelogramHitShape(transform_point(m, position), nx * width, ny * height);
}

void ImDraw::drawLabelFacing(const char* text, Vec3 position, Vec3 normal, r32 height, Vec4 colour,
                             ImDrawFont* font) {
    // e1 is horizontal and perpendicular to normal; e2 completes the frame. A normal of (0, 0, 1)
    // gives e1 = (1, 0, 0) and e2 = (0, 1, 0). The normal needs an x or z part, otherwise e1 has
    // no direction.
    const Vec3 e1 = normalize(Vec3{normal.z, 0.0f, -normal.x});
    const Vec3 e2 = normalize(cross(normal, e1));
    drawLabel(text, position, e2 * height, e1, colour, font);
}

void ImDraw::drawText(const char* text, Vec3 position, Vec2 box, r32 height, Vec3 up, Vec3 right,
                      i32 alignment, Vec4 colour, ImDrawFont* atlasFont) {
    if (atlasFont) {
        drawTextAtlas(text, position, box, height, up, right, alignment, colour, *atlasFont);
        return;
    }
    dirty = true;
    // The line height never exceeds the box: height 0.5 in a box 0.3 high gives u = 0.3. Negative
    // values end at 0 and take the early exit.
    const r32 u = std::fmax(std::fmin(height, box.y), 0.0f);
    // A list drawn without a glyph renderer (no GL, as in scene updates that
    // are never drawn) keeps the text's shape slot empty.
    if (!(u > 0.0f) || renderer == nullptr || renderer->glyphFont == nullptr) {
        shapeVertexCounts.push_back(0);
        addParallelogramHitShape({}, {}, {});
        return;
    }
    const Mat4 frame = text_frame(right, up, position);
    GlyphCurveFont& font = *renderer->glyphFont;
    r32 em = renderer->glyphAscent - renderer->glyphDescent;
    r32 s = em > 0.0f ? u / em : 0.0f;
    // The scale above used the stored metrics; when prepareText returns true they are refreshed,
    // and em and s must follow.
    if (textLayout->prepareText(text, font)) {
        font.getVerticalMetrics(renderer->glyphAscent, renderer->glyphDescent, renderer->glyphLineGap);
        em = renderer->glyphAscent - renderer->glyphDescent;
        s = em > 0.0f ? u / em : 0.0f;
    }
    const Mat4& m = transformStack.back();
    ImDrawBatch b = batches.back().copyState();
    b.texture = Texture();
    b.strip = false;
    b.model = m * frame;
    b.textColor = colour;
    pushBatch(std::move(b));
    shapeVertexCounts.push_back(0);

    const size_t g0 = glyphInstances.size();
    r32 tw = 0.0f;
    r32 th = 0.0f;
    textLayout->layoutInBox(text, font, s, box, u, alignment, glyphInstances, &tw, &th);
    ImDrawBatch& last = batches.back();
    last.glyphStart = KAVO_CAST(i32, g0);
    last.glyphEnd = KAVO_CAST(i32, glyphInstances.size());

    // Text that overflows the box is hit-tested only up to the box size. The corner below lies
    // half of this size back from position, which is the centre of the shape.
    const r32 w = std::fmin(tw, box.x);
    const r32 h = std::fmin(th, box.y);
    Vec3 aR, aU;
    inverse_transpose_xy(mul(upper3(frame), upper3(m)), aR, aU);
    const Vec3 corner = transform_point(m, position) - aR * (w / 2.0f) - aU * (h / 2.0f);
    addParallelogramHitShape(corner, aR * w, aU * h);
}

void ImDraw::drawTextFacing(const char* text, Vec3 position, Vec2 box, r32 height, Vec3 normal, i32 alignment,
                            Vec4 colour, ImDrawFont* font) {
    // Same axes as in drawLabelFacing, but e2 stays at unit length because the height is passed
    // separately.
    const Vec3 e1 = normalize(Vec3{normal.z, 0.0f, -normal.x});
    const Vec3 e2 = normalize(cross(normal, e1));
    drawText(text, position, box, height, e2, e1, alignment, colour, font);
}

Vec2 ImDraw::measureText(const char* text, r32 height, r32 wrapWidth, ImDrawFont* atlasFont) {
    if (atlasFont) {
        ImFont& f = im_draw_first_font(*atlasFont);
        const r32 F = f.FontSize;
        // Without a wrap width the text is measured unbounded.
        const r32 limit = wrapWidth > 0.0f ? wrapWidth : FLT_MAX;
        const ImVec2 size = f.CalcTextSizeA(F, limit, wrapWidth > 0.0f ? wrapWidth : 0.0f, text ? text : "");
        // Measured at the font's own size, then scaled: 64 pixels wide at F = 16 becomes 2 for a
        // height of 0.5.
        return {size.x * height / F, size.y * height / F};
    }
    // This path reads the glyph font directly, so renderer and its glyphFont must exist.
    return textLayout->measureText(text, *renderer->glyphFont, height, wrapWidth);
}

} // namespace Kavo
