// ImDraw draw list: creation, batch merging, state calls and triangle primitives.

#include "graphics/im_draw/im_draw.h"

#include <cmath>

#include "graphics/im_draw/im_draw_renderer.h"
#include "graphics/slug/slug_text_layout.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {
constexpr r32 kModelTolerance = 1.1920929e-4f; // 1000 float epsilons
constexpr r32 kTintTolerance = 5.9604645e-7f;  // 5 float epsilons

// A blur marker has no vertices but still counts as content, as does a glyph batch, so pushBatch()
// does not drop either.
bool batch_is_empty(const ImDrawBatch& b) {
    return b.vertexStart >= b.vertexEnd && !b.blur && b.glyphStart < 0;
}
} // namespace

// Invalid textures all map to -1, so two batches without a texture compare equal in canMerge().
i32 texture_id(const Texture& texture) {
    if (!texture.isValid()) {
        return -1;
    }
    return KAVO_CAST(i32, texture.getGlNameConst());
}

// Copies the drawing state but not the vertex range, strip starts, glyphs or sharesState, which
// belong to one batch. A new state field has to be added both here and in canMerge(), or it is
// lost at the next state call or merged away. The blur flag is copied too, so blurBackground() has
// to clear it.
ImDrawBatch ImDrawBatch::copyState() const {
    ImDrawBatch b;
    b.depthTest = depthTest;
    b.depthWrite = depthWrite;
    b.space = space;
    b.model = model;
    b.strip = strip;
    b.texture = texture;
    b.order = order;
    b.tint = tint;
    b.remoteZirodavaVpId = remoteZirodavaVpId;
    b.remoteZirodavaId = remoteZirodavaId;
    b.placementTexture = placementTexture;
    b.shader = shader;
    b.blur = blur;
    b.blurAmount = blurAmount;
    return b;
}

bool ImDrawBatch::canMerge(const ImDrawBatch& l, const ImDrawBatch& s, bool* onlyStripDiffers) {
    if (onlyStripDiffers) {
        *onlyStripDiffers = false;
    }
    // Glyph batches never merge, even with identical state.
    if (l.glyphStart >= 0 || s.glyphStart >= 0) {
        return false;
    }
    if (l.depthTest != s.depthTest || l.depthWrite != s.depthWrite || l.space != s.space) {
        return false;
    }
    for (i32 i = 0; i < 16; ++i) {
        // Written as a negated "less than" so that a NaN counts as different. A translation
        // differing by 0.0001 still merges and the earlier matrix stays in force; 0.001 starts a
        // new batch.
        if (!(std::fabs(l.model.m[i] - s.model.m[i]) < kModelTolerance)) {
            return false;
        }
    }
    if (texture_id(l.texture) != texture_id(s.texture) || l.order != s.order) {
        return false;
    }
    const r32 dt[4] = {l.tint.x - s.tint.x, l.tint.y - s.tint.y, l.tint.z - s.tint.z, l.tint.w - s.tint.w};
    for (r32 d : dt) {
        if (!(std::fabs(d) < kTintTolerance)) {
            return false;
        }
    }
    if (l.remoteZirodavaVpId != s.remoteZirodavaVpId || l.remoteZirodavaId != s.remoteZirodavaId) {
        return false;
    }
    if (texture_id(l.placementTexture) != texture_id(s.placementTexture)) {
        return false;
    }
    // Shaders compare by pointer, so two separate objects with equal contents don't merge.
    if (l.shader.get() != s.shader.get() || l.blur != s.blur || l.blurAmount != s.blurAmount) {
        return false;
    }
    // Has to be the last test: reaching it proves that everything else matches, which is what
    // onlyStripDiffers reports.
    if (l.strip != s.strip) {
        if (onlyStripDiffers) {
            *onlyStripDiffers = true;
        }
        return false;
    }
    return true;
}

std::unique_ptr<ImDraw> ImDraw::create(ImDrawRenderer* renderer, Ray hoverRay) {
    return std::make_unique<ImDraw>(renderer, hoverRay);
}

ImDraw::ImDraw(ImDrawRenderer* r, Ray ray)
    : renderer(r), hoverRay(ray), textLayout(std::make_unique<GlyphCurveTextLayout>()) {
    // The identity at the bottom is never popped, so transformStack.back() is always valid. The
    // first pushBatch() does the same for batches.back(), which the state calls and addTriangle()
    // use without checking.
    transformStack.push_back(Mat4::identity());
    pushBatch(ImDrawBatch(defaultTexture()));
}

ImDraw::~ImDraw() = default;

Texture ImDraw::defaultTexture() const {
    return renderer ? renderer->defaultFontTexture() : Texture();
}

void ImDraw::pushBatch(ImDrawBatch s) {
    // Hit shapes and shape counts cover only the current batch, so they restart even if the push
    // ends in a merge.
    hitShapes.clear();
    shapeVertexCounts.clear();
    // Drops batches that received no content. With depth test on and 6 vertices drawn, turning it
    // off pushes an empty batch at 6; turning it on again pops that batch and merges with the
    // first. Because the last batch may vanish here, callers copy its state before the push.
    while (!batches.empty() && batch_is_empty(batches.back())) {
        batches.pop_back();
    }
    const i32 vertexCount = positions.size();
    if (batches.empty()) {
        s.sharesState = false;
        s.vertexStart = s.vertexEnd = vertexCount;
        batches.push_back(std::move(s));
        return;
    }
    ImDrawBatch& last = batches.back();
    bool onlyStrip = false;
    if (ImDrawBatch::canMerge(last, s, &onlyStrip)) {
        if (s.strip) {
            // Records where the new strip begins inside the merged batch, so its first vertex can
            // be told from a continuation of the previous strip.
            last.stripStarts.push(last.vertexEnd);
        }
        return;
    }
    KAVO_ASSERT(!batch_is_empty(last));
    // True when this batch differs from the one before it in strip alone.
    s.sharesState = onlyStrip;
    // Starts as an empty range at the end of the shared vertex arrays; addTriangle() extends it.
    s.vertexStart = s.vertexEnd = vertexCount;
    batches.push_back(std::move(s));
}

void ImDraw::reserveTriangles(i32 n) {
    // Makes room for three vertices per triangle in each of the three parallel arrays without
    // changing their lengths.
    const i32 add = 3 * n;
    if (positions.capacity < positions.len + add) {
        pod_vec_grow(&positions, add, sizeof(Vec3));
    }
    if (uvs.capacity < uvs.len + add) {
        pod_vec_grow(&uvs, add, sizeof(Vec2));
    }
    if (colors.capacity < colors.len + add) {
        pod_vec_grow(&colors, add, sizeof(Vec4));
    }
}

void ImDraw::addTriangle(Vec3 p0, Vec3 p1, Vec3 p2, Vec2 uv0, Vec2 uv1, Vec2 uv2, Vec4 c0, Vec4 c1, Vec4 c2) {
    // pushBatch() clears the counts, so the first triangle after a state call opens a new one.
    if (shapeVertexCounts.empty()) {
        shapeVertexCounts.push_back(0);
    }
    shapeVertexCounts.back() += 3;
    positions.push(p0);
    positions.push(p1);
    positions.push(p2);
    uvs.push(uv0);
    uvs.push(uv1);
    uvs.push(uv2);
    colors.push(c0);
    colors.push(c1);
    colors.push(c2);
    // Positions, uvs and colours must grow together with vertexEnd, since one index addresses all
    // three arrays and the batch range refers to it.
    batches.back().vertexEnd += 3;
}

void ImDraw::addTriangleAround(Vec3 c, Vec2 size, Vec3 o0, Vec3 o1, Vec3 o2, Vec4 colour) {
    auto uv = [&](Vec3 o) {
        // Maps an offset from the centre to 0..1 across size: with size (2, 4), offset (-1, 2)
        // gives uv (0, 1). Both size components must be non-zero.
        return Vec2{o.x / size.x + 0.5f, o.y / size.y + 0.5f};
    };
    addTriangle(c + o0, c + o1, c + o2, uv(o0), uv(o1), uv(o2), colour, colour, colour);
}

void ImDraw::addRectAround(Vec2 a, Vec2 b, Vec3 centre, Vec2 size, Vec4 colour) {
    // a and b are opposite corners relative to centre. The two triangles share the diagonal from
    // (b.x, a.y) to (a.x, b.y) and wind the same way.
    addTriangleAround(centre, size, {a.x, a.y, 0}, {b.x, a.y, 0}, {a.x, b.y, 0}, colour);
    addTriangleAround(centre, size, {b.x, a.y, 0}, {b.x, b.y, 0}, {a.x, b.y, 0}, colour);
}

// --- State calls: copy the last batch's state, change it, push ---

void ImDraw::resetState() {
    pushBatch(ImDrawBatch(defaultTexture()));
}

void ImDraw::setDepthTest(bool on) {
    ImDrawBatch b = batches.back().copyState();
    b.depthTest = on;
    pushBatch(std::move(b));
}

void ImDraw::setDepthWrite(bool on) {
    ImDrawBatch b = batches.back().copyState();
    b.depthWrite = on;
    pushBatch(std::move(b));
}

void ImDraw::pushTransform(const Mat4& model) {
    ImDrawBatch b = batches.back().copyState();
    // Replaces the model instead of multiplying it with the current one, so a caller that nests
    // transforms must pass the combined matrix.
    b.model = model;
    pushBatch(std::move(b));
    transformStack.push_back(model);
}

void ImDraw::popTransform() {
    // A surplus pop keeps the bottom entry and simply sets identity again.
    if (transformStack.size() >= 2) {
        transformStack.pop_back();
    }
    ImDrawBatch b = batches.back().copyState();
    b.model = transformStack.back();
    pushBatch(std::move(b));
}

static void set_space(ImDraw& list, ImDrawSpace space) {
    ImDrawBatch b = list.batches.back().copyState();
    b.space = space;
    list.pushBatch(std::move(b));
}

void ImDraw::beginScreenSpace() {
    set_space(*this, ImDrawSpace::Screen);
}
void ImDraw::endScreenSpace() {
    // Returns to World whatever space was active before, so screen and pixel sections don't nest.
    set_space(*this, ImDrawSpace::World);
}
void ImDraw::beginPixelSpace() {
    set_space(*this, ImDrawSpace::Pixel);
}
void ImDraw::endPixelSpace() {
    set_space(*this, ImDrawSpace::World);
}

void ImDraw::setOrder(i32 order) {
    ImDrawBatch b = batches.back().copyState();
    b.order = order;
    pushBatch(std::move(b));
}

void ImDraw::setTint(Vec4 tint) {
    ImDrawBatch b = batches.back().copyState();
    b.tint = tint;
    pushBatch(std::move(b));
}

void ImDraw::setPlacementTexture(const Texture& texture) {
    ImDrawBatch b = batches.back().copyState();
    b.placementTexture = texture;
    pushBatch(std::move(b));
}

void ImDraw::clearPlacementTexture() {
    ImDrawBatch b = batches.back().copyState();
    b.placementTexture = Texture();
    pushBatch(std::move(b));
}

void ImDraw::setRemoteZirodavaIds(i32 viewportId, i32 streamerId) {
    ImDrawBatch b = batches.back().copyState();
    b.remoteZirodavaVpId = viewportId;
    b.remoteZirodavaId = streamerId;
    pushBatch(std::move(b));
}

void ImDraw::clearRemoteZirodavaIds() {
    setRemoteZirodavaIds(-1, 0);
}

void ImDraw::setShader(const ImDrawShader& shader) {
    ImDrawBatch b = batches.back().copyState();
    b.shader = shader;
    pushBatch(std::move(b));
}

void ImDraw::clearShader() {
    ImDrawBatch b = batches.back().copyState();
    b.shader = ImDrawShader();
    pushBatch(std::move(b));
}

void ImDraw::blurBackground(i32 amount) {
    usesBackgroundBlur = true;
    // The marker carries no vertices; its blur flag alone keeps it in the list, at the point in
    // draw order where the blur applies.
    ImDrawBatch marker = batches.back().copyState();
    marker.blurAmount = amount;
    marker.blur = true;
    pushBatch(std::move(marker));
    // Opens a normal batch behind the marker, so later triangles don't land in it. Differing blur
    // flags prevent a merge. A second call with the same amount and nothing drawn between pops
    // this empty batch and merges with the first marker, leaving one blur.
    ImDrawBatch after = batches.back().copyState();
    after.blur = false;
    pushBatch(std::move(after));
}

} // namespace Kavo
