#pragma once
// ImDraw: a per-frame immediate-mode draw list of 2D/3D shapes, images and text.
//
// State calls (depth, transforms, spaces, order, tint, textures, shader,
// pixel ids, background blur) and shape calls append to the list; nothing
// touches GL until ImDraw::render turns the list into draws with the shared
// ImDrawRenderer. Vertices live in three parallel arrays (position, texture
// coordinate, colour) grouped into batches; a batch carries the whole drawing
// state of its vertex range or of its glyph-curve text.
//
// Every shape and text call records one hit shape, so right after drawing a
// shape the caller may ask isLastShapeHovered and, if so, removeLastShape and
// draw it again in a hover colour. Any state call in between forgets it.
//
// Render thread only; a list is not locked. The renderer must outlive it.

#include <memory>
#include <vector>

#include "graphics/im_draw/im_draw_shader.h"
#include "graphics/slug/slug_glyph_data.h"
#include "graphics/texture/texture.h"
#include "math/ray.h"
#include "math/vec.h"
#include "utils/pod_vec.h"

namespace Kavo {

class ImDrawRenderer;
class ImDrawFont;
class GlyphCurveTextLayout;

enum class ImDrawSpace : i32 {
    World = 0,  // the view-projection given to render, times the model
    Screen = 1, // x, y in normalised device coordinates; z becomes 0.5 - 0.5 z
    Pixel = 2,  // x, y in pixels from the viewport's lower left corner; z negated
};

// Argument of render: absent = 1 means no viewport (no Pixel space, no background capture).
struct ImDrawViewport {
    i32 absent = 1;
    Vec4i rect; // x, y, width, height in framebuffer pixels
};

struct ImDrawHitShape {
    enum Kind : i32 { None = 0, Parallelogram = 1, Ellipse = 2, Triangles = 3 };
    i32 kind = None;
    // Parallelogram: corner, edgeA, edgeB in world space.
    Vec3 corner, edgeA, edgeB;
    // Ellipse: centre, normal, axis U, axis V (semi-axes = their lengths).
    Vec3 centre, normal, axisU, axisV;
    // Triangles: model matrix, first vertex relative to the last batch's start, count.
    Mat4 model;
    i32 firstVertex = 0;
    i32 vertexCount = 0;
};

// Texture GL name as i32, -1 for an empty texture.
i32 texture_id(const Texture& texture);

struct ImDrawBatch {
    bool depthTest = true;
    bool depthWrite = true;
    ImDrawSpace space = ImDrawSpace::World;
    Mat4 model;
    i32 vertexStart = 0;
    i32 vertexEnd = 0;
    bool strip = false;
    PodVec<i32> stripStarts;  // vertex index at which the 2nd, 3rd, ... strip begins
    bool sharesState = false; // differs from the previous batch only in strip
    Texture texture;
    i32 order = -1; // larger values are drawn first
    Vec4 tint{1.0f, 1.0f, 1.0f, 1.0f};
    i32 remoteZirodavaVpId = -1;
    i32 remoteZirodavaId = 0;
    Texture placementTexture;
    ImDrawShader shader;
    bool blur = false;
    i32 blurAmount = 0;
    i32 glyphStart = -1;
    i32 glyphEnd = -1;
    Vec4 textColor{0.0f, 0.0f, 0.0f, 0.0f};

    ImDrawBatch() = default;
    explicit ImDrawBatch(Texture initialTexture) : texture(std::move(initialTexture)) {}
    ImDrawBatch(ImDrawBatch&&) noexcept = default;
    ImDrawBatch& operator=(ImDrawBatch&&) noexcept = default;
    ImDrawBatch(const ImDrawBatch&) = delete;
    ImDrawBatch& operator=(const ImDrawBatch&) = delete;

    // A new batch with this batch's drawing state and default ranges.
    ImDrawBatch copyState() const;
    // Whether s may extend last; *onlyStripDiffers reports a difference in strip alone.
    static bool canMerge(const ImDrawBatch& last, const ImDrawBatch& s, bool* onlyStripDiffers);
};

class ImDraw {
public:
    static std::unique_ptr<ImDraw> create(ImDrawRenderer* renderer, Ray hoverRay);
    ImDraw(ImDrawRenderer* renderer, Ray hoverRay);
    ~ImDraw();
    ImDraw(const ImDraw&) = delete;
    ImDraw& operator=(const ImDraw&) = delete;

    // --- Batches and triangle primitives ---
    void pushBatch(ImDrawBatch state);
    void reserveTriangles(i32 n);
    void addTriangle(Vec3 p0, Vec3 p1, Vec3 p2, Vec2 uv0, Vec2 uv1, Vec2 uv2, Vec4 c0, Vec4 c1, Vec4 c2);
    void addTriangleAround(Vec3 centre, Vec2 size, Vec3 o0, Vec3 o1, Vec3 o2, Vec4 colour);
    void addRectAround(Vec2 a, Vec2 b, Vec3 centre, Vec2 size, Vec4 colour);

    // --- State ---
    void resetState();
    void setDepthTest(bool on);
    void setDepthWrite(bool on);
    void pushTransform(const Mat4& model);
    void popTransform();
    void beginScreenSpace();
    void endScreenSpace();
    void beginPixelSpace();
    void endPixelSpace();
    void setOrder(i32 order);
    void setTint(Vec4 tint);
    void setPlacementTexture(const Texture& texture);
    void clearPlacementTexture();
    void setRemoteZirodavaIds(i32 viewportId, i32 streamerId);
    void clearRemoteZirodavaIds();
    void setShader(const ImDrawShader& shader);
    void clearShader();
    void blurBackground(i32 amount);

    // --- Shapes ---
    void drawLine(Vec3 from, Vec3 to, Vec3 normal, r32 width, Vec4 colour);
    void drawPolyline(const std::vector<Vec3>& points, Vec3 normal, r32 width, Vec4 colour);
    void drawCircleSegment(Vec3 centre, r32 radius, r32 fromAngle, r32 toAngle, r32 bandWidth, Vec3 normal,
                           Vec4 colour, i32 segments);
    void drawCircle(Vec3 centre, r32 radius, r32 bandWidth, Vec3 normal, Vec4 colour, i32 segments);
    void drawTorus(Vec3 centre, Vec3 normal, r32 ringRadius, r32 tubeRadius, Vec4 colour, i32 crossSegments,
                   i32 ringSegments);
    void drawCone(Vec3 baseCentre, Vec3 direction, r32 radius, r32 height, Vec4 colour, i32 segments);
    void drawBox(Vec3 centre, Vec3 size, Vec4 colour);
    void drawBoxes(const std::vector<Vec3>& centres, const std::vector<Vec4>& colours, Vec3 size);
    void drawColoredTriangles(const std::vector<Vec3>& positions, const std::vector<Vec4>& colours);
    // The same from packed floats, 3 a position and 4 a colour (a plug-in's
    // arrays, drawn without a copy).
    void drawColoredTriangles(const r32* positions, const r32* colours, size_t count);
    void drawTriangles(const std::vector<Vec3>& positions, const std::vector<Vec2>& uvs,
                       const std::vector<Vec4>& colours);
    void drawRect(Vec3 centre, Vec2 size, Vec4 colour);
    void drawRectOutline(Vec3 centre, Vec2 size, r32 thickness, Vec4 colour);
    void drawRoundedRect(Vec3 centre, Vec2 size, r32 radius, Vec4 colour);
    void drawRoundedRectOutline(Vec3 centre, Vec2 size, r32 thickness, r32 radius, i32 segments, Vec4 colour);
    void drawOrientedRect(Vec3 centre, Vec3 up, Vec3 right, Vec2 size, Vec4 colour);
    void drawOrientedRoundedRect(Vec3 centre, Vec3 up, Vec3 right, Vec2 size, r32 radius, Vec4 colour);
    void drawOrientedRectOutline(Vec3 centre, Vec3 up, Vec3 right, Vec2 size, r32 thickness, Vec4 colour);
    void drawOrientedRoundedRectOutline(Vec3 centre, Vec3 up, Vec3 right, Vec2 size, r32 thickness,
                                        r32 radius, i32 segments, Vec4 colour);
    void drawImage(Vec3 position, Vec2 size, const Texture& texture, Vec2 uvMin, Vec2 uvMax);

    // --- Hover test of the last shape ---
    bool isLastShapeHovered();
    bool isLastShapeClicked();
    bool isLastShapePressed();
    RayHit lastShapeHit() const;
    void removeLastShape();

    // --- Text (font null: glyph-curve text; otherwise atlas text) ---
    void drawLabel(const char* text, Vec3 position, Vec3 up, Vec3 right, Vec4 colour,
                   ImDrawFont* font = nullptr);
    void drawLabelFacing(const char* text, Vec3 position, Vec3 normal, r32 height, Vec4 colour,
                         ImDrawFont* font = nullptr);
    void drawText(const char* text, Vec3 position, Vec2 box, r32 height, Vec3 up, Vec3 right, i32 alignment,
                  Vec4 colour, ImDrawFont* font = nullptr);
    void drawTextFacing(const char* text, Vec3 position, Vec2 box, r32 height, Vec3 normal, i32 alignment,
                        Vec4 colour, ImDrawFont* font = nullptr);
    Vec2 measureText(const char* text, r32 height, r32 wrapWidth, ImDrawFont* font = nullptr);

    // --- Rendering (Part of the GL side, im_draw_render.cpp) ---
    static void render(ImDrawRenderer* renderer, ImDraw* list, const Mat4& viewProjection,
                       ImDrawViewport viewport);

    // Read access for the renderer, owners and tests.
    ImDrawRenderer* renderer = nullptr;
    Ray hoverRay;
    std::vector<ImDrawHitShape> hitShapes;
    std::vector<ImDrawBatch> batches;
    PodVec<Vec3> positions;
    PodVec<Vec2> uvs;
    PodVec<Vec4> colors;
    std::vector<SlugGlyphData> glyphInstances;
    std::unique_ptr<GlyphCurveTextLayout> textLayout;
    std::vector<i32> shapeVertexCounts;
    std::vector<Mat4> transformStack;
    bool dirty = true;
    bool usesBackgroundBlur = false;

private:
    // Common start of a shape call: dirty, state copy with texture and strip, new shape.
    void beginShape(const Texture& texture, bool strip);
    void addTrianglesHitShape();
    void addParallelogramHitShape(Vec3 corner, Vec3 edgeA, Vec3 edgeB);
    Texture defaultTexture() const;
    template <typename Fn> void drawOriented(Vec3 centre, Vec3 up, Vec3 right, Fn&& draw);
    void drawLabelAtlas(const char* text, Vec3 position, Vec3 up, Vec3 right, Vec4 colour, ImDrawFont& font);
    void drawTextAtlas(const char* text, Vec3 position, Vec2 box, r32 height, Vec3 up, Vec3 right,
                       i32 alignment, Vec4 colour, ImDrawFont& font);
};

// Ray tests of the hover queries (world or model space).
RayHit im_draw_ray_parallelogram(const Ray& ray, Vec3 corner, Vec3 edgeA, Vec3 edgeB);
RayHit im_draw_ray_ellipse(const Ray& ray, Vec3 centre, Vec3 normal, Vec3 axisU, Vec3 axisV);
RayHit im_draw_ray_triangle(const Ray& ray, Vec3 p0, Vec3 p1, Vec3 p2);

} // namespace Kavo
