// ImDraw atlas text: Dear ImGui lays the text out with a bitmap font atlas and
// the list receives the textured triangles, de-indexed.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_font.h"
#include "graphics/im_draw/im_draw_text_frame.h"
#include "utils/checked_cast.h"

namespace Kavo {

using namespace im_draw_text;

// Lays text out in font pixels in a temporary Dear ImGui list, then maps the vertices into the
// plane of right and up and adds them as triangles. Both draw calls push a batch with the font
// texture and a zero vertex count before any triangle is added. They also call this function
// before building an AtlasText, so a missing font aborts before the list uses it. A label starts
// at position as its lower left corner, while boxed text is laid out around position.
ImFont& im_draw_first_font(ImDrawFont& font) {
    ImFont* f = font.font();
    if (!f) {
        dump_core_and_abort("Illegal index value");
    }
    return *f;
}

namespace {

// Draw-list data of the temporary lists (render thread only; no GUI context needed).
ImDrawListSharedData& shared_draw_list_data() {
    // Built on the first call and kept until exit, because the temporary lists hold a pointer to
    // it.
    static ImDrawListSharedData data;
    return data;
}

// A temporary Dear ImGui draw list holding one text's triangles.
struct AtlasText {
    ImDrawList list{&shared_draw_list_data()};

    AtlasText(ImDrawFont& font, r32 size, const char* text, r32 wrapWidth) {
        // The reset gives the list its first draw command, which the clip rectangle and texture
        // pushes then modify.
        list._ResetForNewFrame();
        // AddText drops glyphs outside the clip rectangle, so this one is made far larger than
        // ordinary text, in font pixels.
        list.PushClipRect({-8192.0f, -8192.0f}, {8192.0f, 8192.0f}, false);
        list.PushTextureID(font.atlas.TexID);
        // The white vertex colour is not read back; the callers pass their own colour to
        // addTriangle.
        list.AddText(font.font(), size, {0.0f, 0.0f}, 0xFFFFFFFFu, text ? text : "", nullptr, wrapWidth);
    }
    i32 vertexCount() const {
        i64 count = 0;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // ElemCount counts indices, three to a triangle: five glyph quads give 30, for which
            // the callers reserve 10 triangles.
            count += cmd.ElemCount;
        }
        return KAVO_CAST(i32, count);
    }
    // fn(vertex) for every vertex in index order.
    template <typename Fn> void forEachVertex(Fn&& fn) const {
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            for (u32 i = 0; i < cmd.ElemCount; ++i) {
                // Indices are relative to the command's VtxOffset: index 2 in a command with
                // offset 100 means vertex 102.
                const u32 index = list.IdxBuffer[KAVO_CAST(i32, cmd.IdxOffset + i)] + cmd.VtxOffset;
                fn(list.VtxBuffer[KAVO_CAST(i32, index)]);
            }
        }
    }
};

} // namespace

void ImDraw::drawLabelAtlas(const char* text, Vec3 position, Vec3 up, Vec3 right, Vec4 colour,
                            ImDrawFont& font) {
    dirty = true;
    ImDrawBatch b = batches.back().copyState();
    b.texture = font.texture;
    b.strip = false;
    pushBatch(std::move(b));
    shapeVertexCounts.push_back(0);

    const r32 m = length(up);
    const r32 F = im_draw_first_font(font).FontSize;
    const Vec3 r = right / length(right);
    const Vec3 u = up / length(up);
    AtlasText atlas(font, F, text, 0.0f);
    reserveTriangles(atlas.vertexCount() / 3);
    r32 maxX = 0.0f;
    r32 maxY = 0.0f;
    Vec3 corners[3];
    Vec2 uv[3];
    i32 k = 0;
    atlas.forEachVertex([&](const ImDrawVert& v) {
        const r32 x = v.pos.x / F * m;
        // Dear ImGui's y runs downwards from the top of the line, so it is flipped here. With F =
        // 16 and m = 2, the pixel (8, 4) lands at x = 1, y = 1.5.
        const r32 y = (1.0f - v.pos.y / F) * m;
        maxX = std::fmax(maxX, x);
        maxY = std::fmax(maxY, y);
        corners[k] = position + r * x + u * y;
        uv[k] = {v.uv.x, v.uv.y};
        // Vertices come in index order, so three in a row form one triangle.
        if (++k == 3) {
            addTriangle(corners[0], corners[1], corners[2], uv[0], uv[1], uv[2], colour, colour, colour);
            k = 0;
        }
    });
    const Mat4& model = transformStack.back();
    Vec3 nx, ny;
    inverse_transpose_xy(mul(upper3(model), upper3(text_frame(right, up, position))), nx, ny);
    addParallelogramHitShape(transform_point(model, position), nx * maxX, ny * maxY);
}

void ImDraw::drawTextAtlas(const char* text, Vec3 position, Vec2 box, r32 height, Vec3 up, Vec3 right,
                           i32 alignment, Vec4 colour, ImDrawFont& font) {
    dirty = true;
    ImDrawBatch b = batches.back().copyState();
    b.texture = font.texture;
    b.strip = false;
    pushBatch(std::move(b));
    shapeVertexCounts.push_back(0);

    ImFont& f = im_draw_first_font(font);
    const r32 F = f.FontSize;
    const r32 u = std::fmax(std::fmin(height, box.y), 0.0f);
    const char* t = text ? text : "";
    // A text without height or characters has no size to scale by: nothing is drawn.
    if (!(u > 0.0f) || *t == 0) {
        // The batch and the zero vertex count are already pushed, so the shape still needs its hit
        // shape.
        addParallelogramHitShape({}, {}, {});
        return;
    }
    // The box width in font pixels at line height u: F = 16, box.x = 4 and u = 1 give 64.
    const r32 wrap = F * box.x / u;
    const ImVec2 size = f.CalcTextSizeA(F, wrap, wrap, t);
    const r32 W = size.x;
    const r32 H = size.y;
    i32 lines = 1;
    // Counts the line heights the text may fill. With F = 16, u = 1, box.y = 3 and H = 32, two
    // lines (32) stay below the limit of 48, so lines becomes 2. The comparison is strict: with
    // box.y = 2 it stays 1.
    while (H > lines * F && (lines + 1) * F < F * box.y / u) {
        ++lines;
    }
    // Font size and wrap width grow by the same factor, so the layout keeps its proportions. The
    // later scale u / H makes the total height lines * u, which shrinks text that has more lines
    // than were counted.
    AtlasText atlas(font, lines * F, t, lines * wrap);
    // H * wrap / F is the box width in layout units when H is `lines` lines of F.
    r32 offset = 0.0f;
    if (alignment == 1) {
        // Alignment 1 moves the block to the left edge, 2 to the right, anything else centres it.
        // With H = 32, wrap = 64, F = 16, W = 40 and lines = 2 the offset is (128 - 80) / 2 = 24,
        // and pixel 0 maps to X = -2, half of a box 4 wide.
        offset = (H * wrap / F - W * lines) / 2.0f;
    } else if (alignment == 2) {
        offset = -(H * wrap / F - W * lines) / 2.0f;
    }
    const Vec3 r = right / length(right);
    const Vec3 upUnit = up / length(up);
    reserveTriangles(atlas.vertexCount() / 3);
    r32 minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    Vec3 corners[3];
    Vec2 uv[3];
    i32 k = 0;
    atlas.forEachVertex([&](const ImDrawVert& v) {
        const r32 X = (v.pos.x - offset - W * lines / 2.0f) * (u / H);
        const r32 Y = ((H - f.Descent) * lines / 2.0f - v.pos.y) * (u / H);
        minX = std::fmin(minX, X);
        maxX = std::fmax(maxX, X);
        minY = std::fmin(minY, Y);
        maxY = std::fmax(maxY, Y);
        corners[k] = position + r * X + upUnit * Y;
        uv[k] = {v.uv.x, v.uv.y};
        if (++k == 3) {
            addTriangle(corners[0], corners[1], corners[2], uv[0], uv[1], uv[2], colour, colour, colour);
            k = 0;
        }
    });
    // No vertex arrived, as can happen with text made of spaces, so the extents still hold their
    // start values.
    if (minX > maxX) {
        addParallelogramHitShape({}, {}, {});
        return;
    }
    const Mat4& model = transformStack.back();
    Vec3 aR, aU;
    inverse_transpose_xy(mul(upper3(text_frame(right, up, position)), upper3(model)), aR, aU);
    const r32 w = maxX - minX;
    const r32 h = maxY - minY;
    addParallelogramHitShape(transform_point(model, position) - aR * (w / 2.0f) - aU * (h / 2.0f), aR * w,
                             aU * h);
}

} // namespace Kavo
