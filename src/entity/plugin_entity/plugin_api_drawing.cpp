// Host functions of the drawing area: thin adapters from the plug-in's
// vectors to the draw list of the update call (Kavo::ImDraw), with the
// instance's fonts, shaders and images looked up by id, and the font and
// shader loading of the init and update records.
#include <algorithm>
#include <cstring>

#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "graphics/im_draw/im_draw.h"
#include "utils/checked_cast.h"
#include "services/plugin_manager/plugin_image_sources.h"

namespace Kavo {
namespace {

// The draw list of the calling scene entity's update, else the host's.
ImDraw* list() {
    PluginManager* manager = plugin_call().manager;
    // The state is tested here as well, so code that has obtained a list may use
    // plugin_call().state without another check; font_of, use_draw_shader and draw_image rely on
    // this.
    if (manager == nullptr || plugin_call().state == nullptr) {
        return nullptr;
    }
    return plugin_call().drawList != nullptr ? plugin_call().drawList : manager->host().drawList();
}

// A missing vector counts as the origin, so a null position or normal does not stop a draw call.
Vec3 v3(const float* p) {
    return p != nullptr ? Vec3{p[0], p[1], p[2]} : Vec3{0, 0, 0};
}
// Used for colours and the tint: a null pointer means opaque white, not transparent black.
Vec4 v4(const float* p) {
    return p != nullptr ? Vec4{p[0], p[1], p[2], p[3]} : Vec4{1, 1, 1, 1};
}
Vec2 v2(KavoPluginVec2_s p) {
    return Vec2{p.x, p.y};
}

// Needs a call state, so call it only after list() has returned a draw list. An unknown id gives
// null, which is passed on to the draw list as the font. The state keeps ownership, and load_fonts
// can replace the font, so the pointer is for immediate use only.
ImDrawFont* font_of(int32_t id) {
    auto& fonts = plugin_call().state->fonts;
    auto it = fonts.find(id);
    return it != fonts.end() ? it->second.font.get() : nullptr;
}

// Font files and their code-point ranges, copied: the atlas outlives the call.
void load_fonts(int32_t fontId, float size, const uint8_t* const* data, const int32_t* sizes,
                const KavoGlyphRange_s* const* ranges) {
    PluginApiState* state = plugin_call().state;
    if (state == nullptr || data == nullptr || sizes == nullptr || ranges == nullptr) {
        return;
    }
    // Everything is gathered in a local first, so the state's entry is replaced only after the
    // font has been created.
    PluginFont loaded;
    // The three arrays run in parallel and end at the first null file, non-positive size or null
    // range list. Because data[i] is tested first, a null at the end of data is enough; the other
    // two arrays are then not read at that index.
    for (size_t i = 0; data[i] != nullptr && sizes[i] > 0 && ranges[i] != nullptr; ++i) {
        loaded.files.emplace_back(data[i], data[i] + sizes[i]);
        // This local hides the function list() inside the loop.
        std::vector<u32> list;
        // Flattens the ranges into pairs: {32, 126}, {160, 255}, {0, 0} becomes 32, 126, 160, 255.
        // A zero in either field ends the list, so a range cannot begin at code point 0, and each
        // list needs such an end marker.
        for (const KavoGlyphRange_s* r = ranges[i]; r->first != 0 && r->last != 0; ++r) {
            list.push_back(static_cast<u32>(r->first));
            list.push_back(static_cast<u32>(r->last));
        }
        loaded.ranges.push_back(std::move(list));
    }
    // These hold only pointers and lengths. The bytes and code points stay in loaded, which moves
    // into the state together with the font, while files and lists themselves end with this call.
    // The font must therefore not depend on the two outer arrays later.
    std::vector<Slice<const u8>> files;
    std::vector<Slice<const u32>> lists;
    // Files and ranges were appended in step, so index i belongs to the same font file in both.
    for (size_t i = 0; i < loaded.files.size(); ++i) {
        files.push_back({loaded.files[i].data(), KAVO_CAST(i32, loaded.files[i].size())});
        lists.push_back({loaded.ranges[i].data(), KAVO_CAST(i32, loaded.ranges[i].size())});
    }
    loaded.font = createFromMultipleTtf(Slice<const Slice<const u8>>{files.data(), KAVO_CAST(i32, files.size())},
                                        Slice<const Slice<const u32>>{lists.data(), KAVO_CAST(i32, lists.size())}, size);
    // Loading under an id already in use replaces the earlier font along with its file data and
    // ranges.
    state->fonts[fontId] = std::move(loaded);
}

// Compiles the source at once and reports failure to the plug-in, which can then select the shader
// by its id in use_draw_shader.
bool register_draw_shader(int32_t shaderId, const char* source) {
    PluginApiState* state = plugin_call().state;
    if (state == nullptr || source == nullptr) {
        return false;
    }
    ImDrawShader shader = ImDrawShader::create(source);
    // Tested before storing, so a failed build leaves a shader registered earlier under the same
    // id in place.
    if (!shader.valid()) {
        return false;
    }
    state->shaders[shaderId] = std::move(shader);
    return true;
}

// Runs draw on the call's draw list when there is one.
template <typename Draw> void with_list(Draw draw) {
    // Without a list the drawing is skipped silently. draw runs before this returns, which is why
    // the callers' lambdas can capture their parameters by reference.
    if (ImDraw* l = list()) {
        draw(*l);
    }
}

void set_depth_test(bool on) {
    with_list([&](ImDraw& l) { l.setDepthTest(on); });
}
void set_depth_write(bool on) {
    with_list([&](ImDraw& l) { l.setDepthWrite(on); });
}
void push_transform(const float m[16]) {
    // A null matrix pushes nothing, so the plug-in must not count it as a level to pop.
    if (m != nullptr) {
        Mat4 model;
        // The sixteen floats are copied in their given order without transposing, so the plug-in's
        // matrix must already have the layout of Mat4.
        std::memcpy(model.m, m, sizeof(model.m));
        with_list([&](ImDraw& l) { l.pushTransform(model); });
    }
}
void pop_transform() {
    with_list([](ImDraw& l) { l.popTransform(); });
}
// Begin and end are passed straight on, here and for pixel space; pairing them is up to the
// plug-in.
void begin_screen_space() {
    with_list([](ImDraw& l) { l.beginScreenSpace(); });
}
void end_screen_space() {
    with_list([](ImDraw& l) { l.endScreenSpace(); });
}
void begin_pixel_space() {
    with_list([](ImDraw& l) { l.beginPixelSpace(); });
}
void end_pixel_space() {
    with_list([](ImDraw& l) { l.endPixelSpace(); });
}
void set_draw_order(int32_t order) {
    with_list([&](ImDraw& l) { l.setOrder(order); });
}
void set_tint(const float rgba[4]) {
    // A null tint sets opaque white through v4, which serves as a way to reset it.
    with_list([&](ImDraw& l) { l.setTint(v4(rgba)); });
}
void reset_draw_shader() {
    with_list([](ImDraw& l) { l.clearShader(); });
}
// An unknown id (or one whose build failed) falls back to the default shader.
void use_draw_shader(int32_t shaderId) {
    with_list([&](ImDraw& l) {
        // Looked up inside the lambda because the state is only known to exist once with_list has
        // found a draw list.
        auto& shaders = plugin_call().state->shaders;
        auto it = shaders.find(shaderId);
        if (it != shaders.end()) {
            l.setShader(it->second);
        } else {
            l.clearShader();
        }
    });
}
void blur_background(int32_t passes) {
    with_list([&](ImDraw& l) { l.blurBackground(passes); });
}

void draw_line(const float from[3], const float to[3], const float normal[3], float width, const float rgba[4]) {
    with_list([&](ImDraw& l) { l.drawLine(v3(from), v3(to), v3(normal), width, v4(rgba)); });
}
// Maps to the draw list's circle segment. Angles and segment count go on unchanged, so their
// meaning and limits are those of ImDraw.
void draw_torus_segment(const float centre[3], float circleRadius, float fromAngle, float toAngle, float tubeRadius,
                        const float normal[3], const float rgba[4], int32_t segments) {
    with_list([&](ImDraw& l) {
        l.drawCircleSegment(v3(centre), circleRadius, fromAngle, toAngle, tubeRadius, v3(normal), v4(rgba), segments);
    });
}
void draw_torus(const float centre[3], float circleRadius, float tubeRadius, const float normal[3],
                const float rgba[4], int32_t segments) {
    with_list([&](ImDraw& l) { l.drawCircle(v3(centre), circleRadius, tubeRadius, v3(normal), v4(rgba), segments); });
}
void draw_rect_outline(const float centre[3], KavoPluginVec2_s size, float thickness, const float rgba[4]) {
    with_list([&](ImDraw& l) { l.drawRectOutline(v3(centre), v2(size), thickness, v4(rgba)); });
}
void draw_rect(const float centre[3], KavoPluginVec2_s size, const float rgba[4]) {
    with_list([&](ImDraw& l) { l.drawRect(v3(centre), v2(size), v4(rgba)); });
}
// Fixed count for the rounded outlines whose signature has no segment parameter, both the flat one
// and its 3D counterpart.
constexpr i32 kRoundedCornerSegments = 4;
// Outer corners rounded with the thickness as radius.
void draw_rect_outline_rounded(const float centre[3], KavoPluginVec2_s size, float thickness, const float rgba[4]) {
    with_list([&](ImDraw& l) {
        l.drawRoundedRectOutline(v3(centre), v2(size), thickness, thickness, kRoundedCornerSegments, v4(rgba));
    });
}
void draw_image(const float centre[3], KavoPluginVec2_s size, uint32_t imageId) {
    with_list([&](ImDraw& l) {
        auto& images = plugin_call().state->images;
        auto it = images.find(imageId);
        // An unknown id or an image without a valid texture draws nothing and so adds no shape to
        // the list.
        if (it != images.end() && it->second.isValid()) {
            // The second texture coordinate runs from 1 to 0, the reverse of draw_capture_image,
            // so the two kinds of picture are mapped with opposite vertical direction. Changing
            // the corners here flips the plug-in's images.
            l.drawImage(v3(centre), v2(size), it->second, Vec2{0, 1}, Vec2{1, 0});
        }
    });
}
void draw_text_oriented(const char* text, const float a[3], const float b[3], const float c[3], const float rgba[4],
                        int32_t fontId) {
    if (text != nullptr) {
        // font_of stays inside the lambda, as in the other text functions: evaluated outside, it
        // would use the state before list() has checked it.
        with_list([&](ImDraw& l) { l.drawLabel(text, v3(a), v3(b), v3(c), v4(rgba), font_of(fontId)); });
    }
}
void draw_text_facing(const char* text, const float position[3], const float normal[3], float size,
                      const float rgba[4], int32_t fontId) {
    if (text != nullptr) {
        with_list([&](ImDraw& l) { l.drawLabelFacing(text, v3(position), v3(normal), size, v4(rgba), font_of(fontId)); });
    }
}
void draw_text(const char* text, const float position[3], KavoPluginVec2_s a, float size, const float b[3],
               const float c[3], int32_t alignment, const float rgba[4], int32_t fontId) {
    if (text != nullptr) {
        with_list([&](ImDraw& l) {
            l.drawText(text, v3(position), v2(a), size, v3(b), v3(c), alignment, v4(rgba), font_of(fontId));
        });
    }
}
// Takes one direction vector fewer than draw_text and goes to drawTextFacing instead of drawText.
void draw_text_aligned(const char* text, const float position[3], KavoPluginVec2_s a, float size, const float b[3],
                       int32_t alignment, const float rgba[4], int32_t fontId) {
    if (text != nullptr) {
        with_list([&](ImDraw& l) {
            l.drawTextFacing(text, v3(position), v2(a), size, v3(b), alignment, v4(rgba), font_of(fontId));
        });
    }
}
// The plug-in cannot choose the smoothness of this shape, so the count is fixed here.
constexpr i32 kAxisShapeSegments = 12;
void draw_axis_shape(const float centre[3], const float axis[3], float a, float b, const float rgba[4]) {
    // The shape drawn is a cone; a and b are handed over in the order received.
    with_list([&](ImDraw& l) { l.drawCone(v3(centre), v3(axis), a, b, v4(rgba), kAxisShapeSegments); });
}
void draw_polyline(const float* points, int32_t count, const float normal[3], float width, const float rgba[4]) {
    // One point makes no line. The test also stops a negative count before the cast to size_t
    // below, where it would turn into an enormous reservation.
    if (points == nullptr || count < 2) {
        return;
    }
    std::vector<Vec3> line;
    line.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // Points are packed as three floats each, so point 2 starts at float 6 and the array must
        // hold 3 * count floats.
        line.push_back(v3(points + 3 * i));
    }
    with_list([&](ImDraw& l) { l.drawPolyline(line, v3(normal), width, v4(rgba)); });
}
// Upper limit for corner segments requested by the plug-in, shared by the flat and the 3D outline.
constexpr int32_t kMaxCornerSegments = 10;
void draw_rounded_rect_outline(const float centre[3], KavoPluginVec2_s size, float thickness, float cornerRadius,
                               int32_t segments, const float rgba[4]) {
    with_list([&](ImDraw& l) {
        // Only the upper end is limited: 24 segments become 10, while 3 stay 3.
        l.drawRoundedRectOutline(v3(centre), v2(size), thickness, cornerRadius, std::min(segments, kMaxCornerSegments),
                                 v4(rgba));
    });
}
void draw_rect_3d(const float position[3], const float u[3], const float v[3], KavoPluginVec2_s size,
                  const float rgba[4]) {
    with_list([&](ImDraw& l) { l.drawOrientedRect(v3(position), v3(u), v3(v), v2(size), v4(rgba)); });
}
void draw_rect_outline_rounded_3d(const float position[3], const float u[3], const float v[3], KavoPluginVec2_s size,
                                  float thickness, const float rgba[4]) {
    with_list([&](ImDraw& l) {
        // Thickness is passed twice, once as the line's thickness and once as the corner radius,
        // matching the flat version.
        l.drawOrientedRoundedRectOutline(v3(position), v3(u), v3(v), v2(size), thickness, thickness,
                                         kRoundedCornerSegments, v4(rgba));
    });
}
void draw_rect_outline_3d(const float position[3], const float u[3], const float v[3], KavoPluginVec2_s size,
                          float thickness, const float rgba[4]) {
    with_list([&](ImDraw& l) { l.drawOrientedRectOutline(v3(position), v3(u), v3(v), v2(size), thickness, v4(rgba)); });
}
void draw_rounded_rect_outline_3d(const float position[3], const float u[3], const float v[3], KavoPluginVec2_s size,
                                  float thickness, float cornerRadius, int32_t segments, const float rgba[4]) {
    // Same limit on the segments as draw_rounded_rect_outline, so both outlines look alike for the
    // same request.
    with_list([&](ImDraw& l) {
        l.drawOrientedRoundedRectOutline(v3(position), v3(u), v3(v), v2(size), thickness, cornerRadius,
                                         std::min(segments, kMaxCornerSegments), v4(rgba));
    });
}
void draw_box(const float a[3], const float b[3], const float rgba[4]) {
    with_list([&](ImDraw& l) { l.drawBox(v3(a), v3(b), v4(rgba)); });
}

// count vertices, whole triangles only.
bool triangle_count_ok(const void* positions, const void* colours, uint32_t count) {
    // Six vertices pass and seven do not. The cap of 2^24 is not itself a multiple of three, so
    // the largest accepted count is 16777215. It also keeps the index products in
    // draw_triangles_uv, at most four times the count, well within 32 bits.
    return positions != nullptr && colours != nullptr && count > 0 && count % 3 == 0 && count <= (1u << 24);
}
void draw_triangles(const float* positions, const float* colours, uint32_t count) {
    if (!triangle_count_ok(positions, colours, count)) {
        return;
    }
    // The arrays go on as raw pointers without repacking, so they must hold count vertices for the
    // whole call.
    with_list([&](ImDraw& l) { l.drawColoredTriangles(positions, colours, count); });
}
void draw_triangles_uv(const float* positions, const float* uvs, const float* colours, uint32_t count) {
    // The shared test does not know about uvs, so that pointer is checked separately.
    if (!triangle_count_ok(positions, colours, count) || uvs == nullptr) {
        return;
    }
    // Repacks the plug-in's flat arrays into vectors, with strides of 3, 2 and 4 floats. Vertex 5
    // reads positions from float 15, uvs from 10 and colours from 20, so the arrays must hold that
    // many floats for each vertex.
    std::vector<Vec3> p(count);
    std::vector<Vec2> t(count);
    std::vector<Vec4> c(count);
    for (uint32_t i = 0; i < count; ++i) {
        p[i] = v3(positions + 3 * i);
        t[i] = Vec2{uvs[2 * i], uvs[2 * i + 1]};
        c[i] = v4(colours + 4 * i);
    }
    with_list([&](ImDraw& l) { l.drawTriangles(p, t, c); });
}

// The current picture of a stream as an image (nothing without a capture or a picture).
void draw_capture(const float centre[3], KavoPluginVec2_s size, const char* selector, uint32_t streamId, Vec2 uvA,
                  Vec2 uvB) {
    PluginManager* manager = plugin_call().manager;
    if (selector == nullptr || manager == nullptr) {
        return;
    }
    PluginVideoSource* source = manager->host().videoSource(selector);
    // A missing source gives an empty texture, so the one validity test below covers both no
    // source and no current picture.
    Texture texture = source != nullptr ? source->currentTexture(streamId) : Texture();
    if (!texture.isValid()) {
        return;
    }
    with_list([&](ImDraw& l) { l.drawImage(v3(centre), v2(size), texture, uvA, uvB); });
}
void draw_capture_image(const float centre[3], KavoPluginVec2_s size, const char* selector, uint32_t streamId) {
    // Shows the whole picture, from corner 0, 0 to corner 1, 1.
    draw_capture(centre, size, selector, streamId, Vec2{0, 0}, Vec2{1, 1});
}
void draw_capture_image_uv(const float centre[3], KavoPluginVec2_s size, const char* selector, uint32_t streamId,
                           KavoPluginVec2_s uvA, KavoPluginVec2_s uvB) {
    // The corners are not limited or sorted. A range of 0, 0 to 0.5, 1 shows half of the picture,
    // and swapping a coordinate between the corners mirrors it.
    draw_capture(centre, size, selector, streamId, v2(uvA), v2(uvB));
}

// Asks about the latest shape in the list, so call it directly after the draw call it is meant
// for. A draw call that was skipped, for example for null text or an unknown image, adds no shape,
// and the answer then concerns an earlier one.
bool last_shape_hovered() {
    ImDraw* l = list();
    return l != nullptr && l->isLastShapeHovered();
}
bool last_shape_clicked() {
    ImDraw* l = list();
    return l != nullptr && l->isLastShapeClicked();
}
bool last_shape_held() {
    ImDraw* l = list();
    return l != nullptr && l->isLastShapePressed();
}
void remove_last_shape() {
    // Works on the latest shape too, so check that the draw call before it really drew something,
    // or an earlier shape is removed.
    with_list([](ImDraw& l) { l.removeLastShape(); });
}
// Measures without drawing. Pass the same size and font id as for the later draw call, or the
// extent will not fit the text. Zero by zero means null text or no draw list.
KavoPluginVec2_s text_size(const char* text, float size, float width, int32_t fontId) {
    ImDraw* l = list();
    if (l == nullptr || text == nullptr) {
        return KavoPluginVec2_s{0, 0};
    }
    // font_of can use the state here because list() returned a list above.
    const Vec2 extent = l->measureText(text, size, width, font_of(fontId));
    return KavoPluginVec2_s{extent.x, extent.y};
}

} // namespace

// The init record receives only the two loaders, so resources can be prepared before the first
// update while drawing is left to the update record.
void fill_drawing_functions(KavoPluginInitParams_s& r) {
    r.load_fonts = load_fonts;
    r.register_draw_shader = register_draw_shader;
}

void fill_drawing_functions(KavoPluginUpdateParams_s& r) {
    // The loaders are offered here again, so a plug-in can add or replace fonts and shaders while
    // it runs.
    r.load_fonts = load_fonts;
    r.register_draw_shader = register_draw_shader;
    r.set_depth_test = set_depth_test;
    r.set_depth_write = set_depth_write;
    r.push_transform = push_transform;
    r.pop_transform = pop_transform;
    r.begin_screen_space = begin_screen_space;
    r.end_screen_space = end_screen_space;
    r.set_draw_order = set_draw_order;
    r.set_tint = set_tint;
    r.use_draw_shader = use_draw_shader;
    r.reset_draw_shader = reset_draw_shader;
    r.blur_background = blur_background;
    r.draw_line = draw_line;
    r.draw_torus_segment = draw_torus_segment;
    r.draw_torus = draw_torus;
    r.draw_rect_outline = draw_rect_outline;
    r.draw_rect = draw_rect;
    r.draw_rect_outline_rounded = draw_rect_outline_rounded;
    r.draw_image = draw_image;
    r.draw_text_oriented = draw_text_oriented;
    r.draw_text_facing = draw_text_facing;
    r.draw_text = draw_text;
    r.draw_text_aligned = draw_text_aligned;
    r.draw_axis_shape = draw_axis_shape;
    r.draw_polyline = draw_polyline;
    // A second member that leads to the same function as draw_rect_outline, so a change to that
    // function affects both.
    r.draw_rect_outline_2 = draw_rect_outline;
    r.draw_rounded_rect_outline = draw_rounded_rect_outline;
    r.draw_rect_3d = draw_rect_3d;
    r.draw_rect_outline_rounded_3d = draw_rect_outline_rounded_3d;
    r.draw_rect_outline_3d = draw_rect_outline_3d;
    r.draw_rounded_rect_outline_3d = draw_rounded_rect_outline_3d;
    r.draw_box = draw_box;
    r.draw_triangles = draw_triangles;
    r.begin_pixel_space = begin_pixel_space;
    r.end_pixel_space = end_pixel_space;
    r.draw_capture_image = draw_capture_image;
    r.draw_triangles_uv = draw_triangles_uv;
    r.draw_capture_image_uv = draw_capture_image_uv;
    r.last_shape_hovered = last_shape_hovered;
    r.last_shape_clicked = last_shape_clicked;
    r.last_shape_held = last_shape_held;
    r.remove_last_shape = remove_last_shape;
    r.text_size = text_size;
}

} // namespace Kavo
