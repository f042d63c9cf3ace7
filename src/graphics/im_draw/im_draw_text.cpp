// ImDraw text calls: glyph-curve labels and boxed text, facing variants, measuring.

#include <algorithm>
#include <cmath>

#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "graphics/slug/slug_text_layout.h"
#include "math/checked_cast.h"

namespace Kavo {

namespace {

struct Mat3 {
    Vec3 c0, c1, c2; // columns
};

Mat3 upper3(const Mat4& m) {
    return {{m.m[0], m.m[1], m.m[2]}, {m.m[4], m.m[5], m.m[6]}, {m.m[8], m.m[9], m.m[10]}};
}

Mat3 mul(const Mat3& a, const Mat3& b) {
    auto apply = [&](Vec3 v) {
        return a.c0 * v.x + a.c1 * v.y + a.c2 * v.z;
    };
    return {apply(b.c0), apply(b.c1), apply(b.c2)};
}

// First two columns of the inverse-transpose (cofactors over the determinant,
// which is deliberately not tested: a singular frame gives non-finite edges).
void inverse_transpose_xy(const Mat3& x, Vec3& nx, Vec3& ny) {
    const Vec3 bc = cross(x.c1, x.c2);
    const r32 det = dot(x.c0, bc);
    const r32 inv = 1.0f / det;
    nx = bc * inv;
    ny = cross(x.c2, x.c0) * inv;
}

Mat4 text_frame(Vec3 right, Vec3 up, Vec3 position) {
    const Vec3 r = right / length(right);
    const Vec3 u = up / length(up);
    const Vec3 n = normalize(cross(right, up));
    Mat4 f;
    f.m[0] = r.x, f.m[1] = r.y, f.m[2] = r.z;
    f.m[4] = u.x, f.m[5] = u.y, f.m[6] = u.z;
    f.m[8] = n.x, f.m[9] = n.y, f.m[10] = n.z;
    f.m[12] = position.x, f.m[13] = position.y, f.m[14] = position.z;
    return f;
}

} // namespace

void ImDraw::drawLabel(const char* text, Vec3 position, Vec3 up, Vec3 right, Vec4 colour,
                       ImDrawFont* /*font*/) {
    dirty = true;
    const Mat4 frame = text_frame(right, up, position);
    GlyphCurveFont& font = *renderer->glyphFont;
    if (textLayout->prepareText(text, font)) {
        font.getVerticalMetrics(renderer->glyphAscent, renderer->glyphDescent, renderer->glyphLineGap);
    }
    const r32 height = length(up);
    const r32 em = renderer->glyphAscent - renderer->glyphDescent;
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
    const Vec3 e1 = normalize(Vec3{normal.z, 0.0f, -normal.x});
    const Vec3 e2 = normalize(cross(normal, e1));
    drawLabel(text, position, e2 * height, e1, colour, font);
}

void ImDraw::drawText(const char* text, Vec3 position, Vec2 box, r32 height, Vec3 up, Vec3 right,
                      i32 alignment, Vec4 colour, ImDrawFont* /*font*/) {
    dirty = true;
    const r32 u = std::fmax(std::fmin(height, box.y), 0.0f);
    if (!(u > 0.0f)) {
        shapeVertexCounts.push_back(0);
        addParallelogramHitShape({}, {}, {});
        return;
    }
    const Mat4 frame = text_frame(right, up, position);
    GlyphCurveFont& font = *renderer->glyphFont;
    r32 em = renderer->glyphAscent - renderer->glyphDescent;
    r32 s = em > 0.0f ? u / em : 0.0f;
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

    const r32 w = std::fmin(tw, box.x);
    const r32 h = std::fmin(th, box.y);
    Vec3 aR, aU;
    inverse_transpose_xy(mul(upper3(frame), upper3(m)), aR, aU);
    const Vec3 corner = transform_point(m, position) - aR * (w / 2.0f) - aU * (h / 2.0f);
    addParallelogramHitShape(corner, aR * w, aU * h);
}

void ImDraw::drawTextFacing(const char* text, Vec3 position, Vec2 box, r32 height, Vec3 normal, i32 alignment,
                            Vec4 colour, ImDrawFont* font) {
    const Vec3 e1 = normalize(Vec3{normal.z, 0.0f, -normal.x});
    const Vec3 e2 = normalize(cross(normal, e1));
    drawText(text, position, box, height, e2, e1, alignment, colour, font);
}

Vec2 ImDraw::measureText(const char* text, r32 height, r32 wrapWidth, ImDrawFont* /*font*/) {
    return textLayout->measureText(text, *renderer->glyphFont, height, wrapWidth);
}

} // namespace Kavo
