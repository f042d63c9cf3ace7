// Frame time of immediate drawing: build a draw list and render it into a
// 1280 x 720 target, finished on the GPU (glFinish) every frame. The shapes are
// also timed beside a plain draw list: the same triangles (position, uv and
// colour per vertex, as ours) appended to one vector, uploaded and drawn with
// a single draw call of a pass-through program, with no batching, state,
// transform stack or hit shapes. That is the least any immediate-mode list can
// do for these shapes, so the ratio is what our list's bookkeeping costs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/bench_pair.h"
#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "graphics/target/target.h"

using namespace Kavo;

namespace {

// The glyph layout relies on this size as well as the colour texture and the viewport: fill_glyphs
// puts its labels in two columns of 640 pixels and 100 rows of 7, so 1280 x 700 of the 1280 x 720
// are used.
constexpr i32 kWidth = 1280;
constexpr i32 kHeight = 720;

// Creates GL objects in its constructor, so a benchmark builds one only after gl_test_context()
// has succeeded. Each list is created with the raw renderer pointer, so the Frame is declared
// outside the loop and outlives the lists.
struct Frame {
    std::unique_ptr<ImDrawRenderer> renderer;
    Texture color;
    RenderTarget target;

    Frame() {
        renderer = ImDrawRenderer::create(64.0f);
        color = Texture::create({kWidth, kHeight}, TextureKind::Tex2d, TextureFormat::RGBA,
                                TextureFilter::Nearest, TextureWrap::ClampToEdge);
        target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    }
    void render(ImDraw& list) {
        target.bind();
        target.clear({0, 0, 0, 1});
        // The scale brings the grid of fill_shapes into clip range: x and y run from -10 to 9.8
        // and become -1 to 0.98. BM_Shapes10kBesidePlainList passes the same matrix to its
        // baseline.
        ImDraw::render(renderer.get(), &list, Mat4::scale({0.1f, 0.1f, 0.1f}),
                       ImDrawViewport{0, {0, 0, kWidth, kHeight}});
        target.unbind();
        gl_finish();
    }
    // glGetError clears the flag it returns, so a second call for the same frame can report
    // success. An error left over from an earlier GL call counts too.
    bool failed() const { return glGetError() != GL_NO_ERROR; }
};

// Lays the shapes out row by row, 100 to a row and 0.2 apart. For i = 205, x = 5 * 0.2 - 10 = -9,
// y = 2 * 0.2 - 10 = -9.6, the kind is 205 % 4 = 1 (circle) and red is 2/7. With 10000 shapes
// there are 2500 of each kind. fill_plain repeats these formulas, so a change here must be made
// there too.
void fill_shapes(ImDraw& list, i32 count) {
    for (i32 i = 0; i < count; ++i) {
        const r32 x = static_cast<r32>(i % 100) * 0.2f - 10.0f;
        const r32 y = static_cast<r32>(i / 100) * 0.2f - 10.0f;
        const Vec4 colour{static_cast<r32>(i % 7) / 7.0f, 0.5f, 1.0f, 1.0f};
        switch (i % 4) {
        case 0:
            list.drawRect({x, y, 0.5f}, {0.15f, 0.15f}, colour);
            break;
        case 1:
            list.drawCircle({x, y, 0.5f}, 0.07f, 0.02f, {0, 0, 1}, colour, 16);
            break;
        case 2:
            list.drawBox({x, y, 0.5f}, {0.1f, 0.1f, 0.1f}, colour);
            break;
        default:
            list.drawLine({x - 0.07f, y, 0.5f}, {x + 0.07f, y, 0.5f}, {0, 0, 1}, 0.03f, colour);
            break;
        }
    }
}

// 200 labels of 50 visible glyphs each.
void fill_glyphs(ImDraw& list) {
    const char* line = "TheQuickBrownFoxJumpsOverTheLazyDog0123456789abcde"; // 50 glyphs, no spaces
    // The coordinates up to endPixelSpace are pixels, unlike the scaled units of fill_shapes.
    list.beginPixelSpace();
    for (i32 i = 0; i < 200; ++i) {
        // Even labels start at x = 0 and odd ones at 640; each pair shares a row. The last label,
        // i = 199, lands at x = 640, y = 99 * 7 = 693.
        const r32 x = static_cast<r32>(i % 2) * 640.0f;
        const r32 y = static_cast<r32>(i / 2) * 7.0f;
        list.drawLabel(line, {x, y, 0.0f}, {0, 7.0f, 0}, {1, 0, 0}, {1, 1, 1, 1});
    }
    list.endPixelSpace();
}

void BM_Shapes10kBuildAndRender(benchmark::State& state) {
    // Without a context no GL call may be made, so the benchmark reports the reason and returns
    // before it builds a Frame.
    if (!Kavo::test::gl_test_context()) {
        state.SkipWithError(Kavo::test::gl_test_context_error().c_str());
        return;
    }
    Frame frame;
    for (auto _ : state) {
        // A new list each iteration: its creation and destruction belong to the measured frame,
        // while the renderer and target are reused.
        auto list = ImDraw::create(frame.renderer.get(), Ray{});
        fill_shapes(*list, 10000);
        frame.render(*list);
        if (frame.failed()) {
            state.SkipWithError("GL error while rendering");
            // SkipWithError does not leave a range-for loop by itself; the break does.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Shapes10kBuildAndRender)->Unit(benchmark::kMillisecond);

// Same build as BM_Shapes10kBuildAndRender with nothing rendered, so the difference between the
// two is about the cost of rendering and waiting for the GPU.
void BM_Shapes10kBuildOnly(benchmark::State& state) {
    if (!Kavo::test::gl_test_context()) {
        state.SkipWithError(Kavo::test::gl_test_context_error().c_str());
        return;
    }
    Frame frame;
    for (auto _ : state) {
        auto list = ImDraw::create(frame.renderer.get(), Ray{});
        fill_shapes(*list, 10000);
        // Marks the built positions as used, so that the compiler cannot drop work whose result is
        // otherwise never read.
        benchmark::DoNotOptimize(list->positions.data);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Shapes10kBuildOnly)->Unit(benchmark::kMillisecond);

void BM_Glyphs10kBuildAndRender(benchmark::State& state) {
    if (!Kavo::test::gl_test_context()) {
        state.SkipWithError(Kavo::test::gl_test_context_error().c_str());
        return;
    }
    Frame frame;
    // Declared outside the loop because the counters below report the count of the last frame.
    size_t glyphs = 0;
    for (auto _ : state) {
        auto list = ImDraw::create(frame.renderer.get(), Ray{});
        fill_glyphs(*list);
        glyphs = list->glyphInstances.size();
        frame.render(*list);
        // A list without glyphs would raise no GL error and give a very good but meaningless time,
        // so it counts as a failure.
        if (frame.failed() || glyphs == 0) {
            state.SkipWithError("GL error or no glyph");
            break;
        }
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
    state.SetItemsProcessed(state.iterations() * static_cast<i64>(glyphs));
}
BENCHMARK(BM_Glyphs10kBuildAndRender)->Unit(benchmark::kMillisecond);

// The plain list: one vertex layout, one buffer, one draw call.
struct PlainVertex {
    Vec3 position;
    // Not read for the colour by the fragment shader; it is carried so that a vertex has the same
    // attributes as one of ours.
    Vec2 uv;
    Vec4 colour;
};

struct PlainList {
    std::vector<PlainVertex> vertices;
    void tri(Vec3 a, Vec3 b, Vec3 c, Vec4 colour) {
        vertices.push_back({a, {}, colour});
        vertices.push_back({b, {}, colour});
        vertices.push_back({c, {}, colour});
    }
    // Splits along the a-c diagonal, so the corners must be given in order around the outline.
    // There is no index buffer: a and c are stored twice, six vertices a quad.
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec4 colour) {
        tri(a, b, c, colour);
        tri(a, c, d, colour);
    }
};

// The shapes of fill_shapes with the same triangle counts (rect 2, ring of 16
// segments 32, box 12, line 2).
void fill_plain(PlainList& list, i32 count) {
    // clear() keeps the capacity, so once the vector has grown, later frames of the same count
    // append without reallocating.
    list.vertices.clear();
    for (i32 i = 0; i < count; ++i) {
        const r32 x = static_cast<r32>(i % 100) * 0.2f - 10.0f;
        const r32 y = static_cast<r32>(i / 100) * 0.2f - 10.0f;
        const Vec4 colour{static_cast<r32>(i % 7) / 7.0f, 0.5f, 1.0f, 1.0f};
        switch (i % 4) {
        case 0: {
            // Half of the 0.15 side that fill_shapes passes to drawRect.
            const r32 h = 0.075f;
            list.quad({x - h, y - h, 0.5f}, {x + h, y - h, 0.5f}, {x + h, y + h, 0.5f}, {x - h, y + h, 0.5f}, colour);
            break;
        }
        case 1: {
            // The radius 0.07 less and plus half of the width 0.02 used in fill_shapes.
            const r32 inner = 0.06f;
            const r32 outer = 0.08f;
            for (i32 s = 0; s < 16; ++s) {
                // Segment s covers one sixteenth of the circle: s = 4 runs from a quarter turn to
                // 5/16 of a turn, and s = 15 ends at the full turn, closing the ring. The sines
                // and cosines are part of the baseline's build time.
                const r32 a0 = static_cast<r32>(s) / 16.0f * 2.0f * 3.1415927f;
                const r32 a1 = static_cast<r32>(s + 1) / 16.0f * 2.0f * 3.1415927f;
                const Vec3 d0{std::cos(a0), std::sin(a0), 0};
                const Vec3 d1{std::cos(a1), std::sin(a1), 0};
                const Vec3 c{x, y, 0.5f};
                list.quad(c + d0 * inner, c + d0 * outer, c + d1 * outer, c + d1 * inner, colour);
            }
            break;
        }
        case 2: {
            const r32 h = 0.05f;
            // Turns corner signs into a point of the box: p(1, -1, 1) is (x + 0.05, y - 0.05,
            // 0.55). The six quads below are its faces.
            auto p = [&](r32 sx, r32 sy, r32 sz) { return Vec3{x + sx * h, y + sy * h, 0.5f + sz * h}; };
            list.quad(p(-1, -1, -1), p(-1, 1, -1), p(1, 1, -1), p(1, -1, -1), colour);
            list.quad(p(1, -1, -1), p(1, 1, -1), p(1, 1, 1), p(1, -1, 1), colour);
            list.quad(p(1, -1, 1), p(1, 1, 1), p(-1, 1, 1), p(-1, -1, 1), colour);
            list.quad(p(-1, -1, 1), p(-1, 1, 1), p(-1, 1, -1), p(-1, -1, -1), colour);
            list.quad(p(-1, 1, -1), p(-1, 1, 1), p(1, 1, 1), p(1, 1, -1), colour);
            list.quad(p(-1, -1, 1), p(-1, -1, -1), p(1, -1, -1), p(1, -1, 1), colour);
            break;
        }
        default:
            // 0.015 is half of the line width 0.03.
            list.quad({x - 0.07f, y - 0.015f, 0.5f}, {x + 0.07f, y - 0.015f, 0.5f}, {x + 0.07f, y + 0.015f, 0.5f},
                      {x - 0.07f, y + 0.015f, 0.5f}, colour);
            break;
        }
    }
}

// A pass-through program and a streamed vertex buffer.
class PlainRenderer {
public:
    PlainRenderer() {
        const char* vs = "#version 330 core\n"
                         "layout(location = 0) in vec3 p; layout(location = 1) in vec2 t;"
                         "layout(location = 2) in vec4 c; uniform mat4 m; out vec4 vc; out vec2 vt;"
                         "void main() { vc = c; vt = t; gl_Position = m * vec4(p, 1.0); }";
        const char* fs = "#version 330 core\n"
                         "in vec4 vc; in vec2 vt; out vec4 o; void main() { o = vc; }";
        program_ = glCreateProgram();
        for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(program_, shader);
            // A shader still attached is only marked for deletion; it goes when the destructor
            // deletes the program.
            glDeleteShader(shader);
        }
        glLinkProgram(program_);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        // A shader that failed to compile also shows up here, as its program cannot link. The
        // constructor goes on regardless, so callers check ok() before draw().
        ok_ = linked == GL_TRUE;
        glGenVertexArrays(1, &vao_);
        glGenBuffers(1, &vbo_);
        // The vertex array records each attribute's format together with the buffer bound at the
        // glVertexAttribPointer call, so both binds must come before those calls.
        glBindVertexArray(vao_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(PlainVertex),
                              reinterpret_cast<void*>(offsetof(PlainVertex, position)));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(PlainVertex),
                              reinterpret_cast<void*>(offsetof(PlainVertex, uv)));
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(PlainVertex),
                              reinterpret_cast<void*>(offsetof(PlainVertex, colour)));
        glBindVertexArray(0);
    }
    ~PlainRenderer() {
        glDeleteBuffers(1, &vbo_);
        glDeleteVertexArrays(1, &vao_);
        glDeleteProgram(program_);
    }
    bool ok() const { return ok_; }
    // Draws into whatever framebuffer and viewport are current; the caller binds the target first.
    void draw(const PlainList& list, const Mat4& m) {
        glUseProgram(program_);
        glUniformMatrix4fv(glGetUniformLocation(program_, "m"), 1, GL_FALSE, reinterpret_cast<const GLfloat*>(&m));
        glBindVertexArray(vao_);
        // Needed for the upload: the GL_ARRAY_BUFFER binding is not part of the vertex array, and
        // glBufferData writes to the buffer bound there.
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        // Replaces the whole store every frame, so the driver may give fresh memory instead of
        // waiting for a draw that still reads the old one.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.vertices.size() * sizeof(PlainVertex)),
                     list.vertices.data(), GL_STREAM_DRAW);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        // Blending for premultiplied colours. The shapes have alpha 1, so the source simply
        // replaces what is below, but the blend cost is still paid.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(list.vertices.size()));
        // Blending and depth test end up off, whatever they were before the call.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glBindVertexArray(0);
        glUseProgram(0);
    }

private:
    GLuint program_ = 0;
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
    bool ok_ = false;
};

void BM_Shapes10kBesidePlainList(benchmark::State& state) {
    if (!Kavo::test::gl_test_context()) {
        state.SkipWithError(Kavo::test::gl_test_context_error().c_str());
        return;
    }
    Frame frame;
    PlainRenderer plain;
    if (!kavo_bench::check(state, plain.ok(), "the plain program did not link")) {
        return;
    }
    // Kept outside the timed functions so its storage is reused from frame to frame.
    PlainList plainList;
    size_t oursVertices = 0;
    const Mat4 m = Mat4::scale({0.1f, 0.1f, 0.1f});
    kavo_bench::run_pair(
        state,
        [&] {
            // The list is destroyed when this function returns, so freeing it falls inside our
            // side of the pair.
            auto list = ImDraw::create(frame.renderer.get(), Ray{});
            fill_shapes(*list, 10000);
            oursVertices = list->positions.size();
            frame.render(*list);
            return !frame.failed() && oursVertices > 0;
        },
        [&] {
            fill_plain(plainList, 10000);
            // The same bind, clear, unbind and finish as Frame::render on the same target; only
            // the building and drawing differ between the two sides.
            frame.target.bind();
            frame.target.clear({0, 0, 0, 1});
            plain.draw(plainList, m);
            frame.target.unbind();
            gl_finish();
            return !frame.failed() && !plainList.vertices.empty();
        });
    // Printed to show how far the amounts of geometry agree. The plain list has 2500 * (6 + 96 +
    // 36 + 6) = 360000 vertices.
    state.counters["ours_vertices"] = static_cast<double>(oursVertices);
    state.counters["base_vertices"] = static_cast<double>(plainList.vertices.size());
    state.SetItemsProcessed(state.iterations() * 10000);
}
// A fixed count of eight iterations instead of running until a minimum time is reached.
BENCHMARK(BM_Shapes10kBesidePlainList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

} // namespace
