// The plug-in GUI and its GL painter on the headless GL context (llvmpipe):
// version and extension decisions as tables, meshes painted into a render
// target and read back, the GL state a paint leaves, and whole GUI frames run
// against a fake update record (viewport, pointer, window events).
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#define EGL_NO_X11
#include <EGL/egl.h>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/gl_painter.h"
#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "kavo_plugin_sdk/kavo_plugin_gui.h"

namespace {

using namespace kavo_sdk;

std::vector<std::string> g_guiLog;
void gui_host_log(int32_t, const char*, const char*, int32_t, const char*, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[8192];
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    g_guiLog.emplace_back(buffer);
}
bool gui_logged(const std::string& text) {
    for (const std::string& line : g_guiLog) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void* egl_loader(const char* name) {
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

std::string fatal_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

// A colour render target of w x h pixels, bound, cleared to black.
class GuiGlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static KavoPluginGlobalFunctions_s table{};
        table.plugin_log_ex = gui_host_log;
        start_logging(&table);
    }
    void SetUp() override {
        ASSERT_TRUE(Kavo::test::gl_test_context()) << Kavo::test::gl_test_context_error();
        g_guiLog.clear();
        glGenFramebuffers(1, &fbo_);
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &colour_);
    }
    // The pixel at (x, y) counted from the top-left corner.
    std::array<uint8_t, 4> pixel(int x, int y) {
        std::array<uint8_t, 4> p{};
        glReadPixels(x, kH - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }
    std::unique_ptr<Painter> painter() {
        Painter::Created created = Painter::create(load_gl_functions(egl_loader), "", ShaderVersion::Gl140);
        EXPECT_TRUE(created.painter) << created.error;
        return std::move(created.painter);
    }

    static constexpr int kW = 480, kH = 96;
    GLuint fbo_ = 0, colour_ = 0;
};

TEST(GuiPainterRules, VersionsExtensionsScissorsAndTexels) {
    const struct {
        const char* text;
        std::optional<ShaderVersion> want;
    } versions[] = {
        {"4.60 NVIDIA", ShaderVersion::Gl140},
        {"OpenGL ES GLSL ES 3.00", ShaderVersion::Es300},
        {"OpenGL ES GLSL ES 1.00", ShaderVersion::Es100},
        {"1.20", ShaderVersion::Gl120},
        {"1.40", ShaderVersion::Gl140},
        {"1.30", ShaderVersion::Gl120},
        {"4.50", ShaderVersion::Gl140},
        {"4", std::nullopt},
        {"no digits", std::nullopt},
        {"x.1 then", std::nullopt},
    };
    for (const auto& c : versions) {
        EXPECT_EQ(detect_shader_version(c.text), c.want) << c.text;
    }
    const std::vector<std::string> none, arb = {"GL_ARB_vertex_array_object"}, oes = {"OES_vertex_array_object"};
    const struct {
        const char* version;
        const std::vector<std::string>* extensions;
        bool want;
    } vaos[] = {
        {"2.1 Mesa", &none, false},        {"2.1 Mesa", &arb, true},   {"4.5 (Core Profile) Mesa 22.3.6", &none, true},
        {"OpenGL ES 2.0", &none, false},   {"OpenGL ES 2.0", &oes, true}, {"OpenGL ES 3.2", &none, true},
        {"WebGL 1.0 (x)", &none, false},   {"WebGL 1.0 (x)", &oes, true}, {"WebGL 2.0", &none, true},
    };
    for (const auto& c : vaos) {
        EXPECT_EQ(vertex_arrays_supported(c.version, *c.extensions), c.want) << c.version;
    }
    EXPECT_TRUE(srgb_textures_supported(ShaderVersion::Gl140, {"GL_EXT_sRGB"}));
    EXPECT_FALSE(srgb_textures_supported(ShaderVersion::Gl140, {"GL_ARB_vertex_array_object"}));
    EXPECT_TRUE(srgb_textures_supported(ShaderVersion::Es300, {}));
    EXPECT_EQ(gl_error_line(0x0502, "p.cpp", 7, "before Painter::new"),
              "GL error, at p.cpp:7 (before Painter::new): GL_INVALID_OPERATION (0x502).");
    EXPECT_EQ(gl_error_line(0x1234, "p.cpp", 7, ""), "GL error, at p.cpp:7: <unknown> (0x1234).");
    EXPECT_EQ(gl_error_line(0x9242, "p.cpp", 1, "x"), "GL error, at p.cpp:1 (x): CONTEXT_LOST_WEBGL (0x9242).");
    EXPECT_EQ(font_coverage_byte(1.0f), 255);
    EXPECT_EQ(font_coverage_byte(0.0f), 0);
    EXPECT_EQ(font_coverage_byte(0.5f), 174); // 0.5^0.55 x 255 + 0.5 = 174.7
    EXPECT_EQ(font_coverage_byte(NAN), 0);
    const struct {
        float min[2], max[2], p;
        ScissorBox want;
    } clips[] = {
        {{1, 2}, {11, 12}, 2, {2, 100 - 24, 20, 20}},      // h 100: y from the bottom
        {{-5, -5}, {10, 10}, 1, {0, 90, 10, 10}},          // partly outside: clamped
        {{300, 300}, {400, 400}, 1, {200, 0, 0, 0}},       // wholly outside: empty
        {{0.25f, 0.5f}, {1.25f, 1.5f}, 2, {1, 97, 2, 2}},  // halves away from zero
    };
    for (const auto& c : clips) {
        const ScissorBox b = scissor_of(c.min, c.max, c.p, 200, 100);
        EXPECT_EQ((std::array<int32_t, 4>{b.x, b.y, b.w, b.h}), (std::array<int32_t, 4>{c.want.x, c.want.y, c.want.w, c.want.h}));
    }
}

TEST(GuiInputRules, WindowEventsBecomeGuiInput) {
    const struct {
        WindowEvent::Kind kind;
        int32_t a, b, c, d;
        double scroll;
        GuiInputEvent::Kind want;
        int32_t key;
        bool pressed, repeat;
        uint32_t codePoint;
    } cases[] = {
        {WindowEvent::Kind::key, 65, 30, 1, 2, 0, GuiInputEvent::Kind::key, 65, true, false, 0},
        {WindowEvent::Kind::key, 65, 30, 2, 0, 0, GuiInputEvent::Kind::key, 65, false, true, 0},   // repeat
        {WindowEvent::Kind::key, 999, 0, 1, 0, 0, GuiInputEvent::Kind::none, 0, false, false, 0},  // unmapped
        {WindowEvent::Kind::mouseButton, 5, 1, 0, 0, 0, GuiInputEvent::Kind::button, 0, true, false, 0},
        {WindowEvent::Kind::mouseButton, 1, 0, 0, 0, 0, GuiInputEvent::Kind::button, 1, false, false, 0},
        {WindowEvent::Kind::scroll, 0, 0, 0, 0, 1.0, GuiInputEvent::Kind::scroll, 0, false, false, 0},
        {WindowEvent::Kind::character, 233, 0, 0, 0, 0, GuiInputEvent::Kind::text, 0, false, false, 233},
        {WindowEvent::Kind::character, 0x263a, 0, 0, 0, 0, GuiInputEvent::Kind::text, 0, false, false, 0x263a},
        {WindowEvent::Kind::character, 0xd800, 0, 0, 0, 0, GuiInputEvent::Kind::none, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        WindowEvent e;
        e.kind = c.kind;
        e.values[0] = c.a, e.values[1] = c.b, e.values[2] = c.c, e.values[3] = c.d;
        e.offsets[1] = c.scroll;
        const GuiInputEvent g = convert_window_event(e);
        EXPECT_EQ(g.kind, c.want) << c.a;
        EXPECT_EQ(g.key, c.key) << c.a;
        EXPECT_EQ(g.pressed, c.pressed) << c.a;
        EXPECT_EQ(g.repeat, c.repeat) << c.a;
        EXPECT_EQ(g.codePoint, c.codePoint) << c.a;
        if (c.kind == WindowEvent::Kind::scroll) {
            EXPECT_EQ(g.scroll[1], 10.0f);
        }
    }
    for (int32_t key : {32, 45, 48, 57, 61, 65, 90, 256, 269, 290, 309}) {
        EXPECT_EQ(gui_key_from_window_key(key), key);
    }
    for (int32_t key : {31, 33, 47, 91, 255, 270, 289, 310, -1}) {
        EXPECT_EQ(gui_key_from_window_key(key), std::nullopt) << key;
    }
}

// A quad of one colour from (x0, y0) to (x1, y1) points.
struct Quad {
    std::vector<PaintVertex> vertices;
    std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
    Quad(float x0, float y0, float x1, float y1, std::array<uint8_t, 4> c) {
        vertices = {{{x0, y0}, {0, 0}, {c[0], c[1], c[2], c[3]}},
                    {{x1, y0}, {1, 0}, {c[0], c[1], c[2], c[3]}},
                    {{x1, y1}, {1, 1}, {c[0], c[1], c[2], c[3]}},
                    {{x0, y1}, {0, 1}, {c[0], c[1], c[2], c[3]}}};
    }
    ClippedMesh mesh(TextureId texture, float cx0 = 0, float cy0 = 0, float cx1 = 1000, float cy1 = 1000) const {
        ClippedMesh m;
        m.clipMin[0] = cx0, m.clipMin[1] = cy0, m.clipMax[0] = cx1, m.clipMax[1] = cy1;
        m.texture = texture;
        m.vertices = vertices.data();
        m.vertexCount = vertices.size();
        m.indices = indices.data();
        m.indexCount = indices.size();
        return m;
    }
};

ImageChange white_texel() {
    ImageChange white;
    white.width = white.height = 1;
    white.srgba = {255, 255, 255, 255};
    return white;
}

TEST_F(GuiGlTest, MeshesLandOnTheirPixelsAndTheGlStateIsRestored) {
    auto p = painter();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->hasVertexArray());
    p->setTexture(7, white_texel());
    const Quad green(4, 4, 12, 8, {0, 255, 0, 255});             // pixels 8..24 x 8..16 at 2 px per point
    const Quad clipped(20, 4, 40, 20, {0, 0, 255, 255});          // clipped to 20..30 x 4..10 points
    const Quad halfRed(4, 20, 12, 24, {128, 0, 0, 128});          // premultiplied red at half alpha
    const Quad lost(0, 0, 48, 32, {255, 255, 255, 255});          // texture 9 is unknown: skipped
    p->paint(kW, kH, 2.0f, {green.mesh(7), clipped.mesh(7, 20, 4, 30, 10), halfRed.mesh(7), lost.mesh(9)});
    EXPECT_TRUE(gui_logged("Failed to find texture 9"));
    const struct {
        int x, y;
        std::array<uint8_t, 4> want;
    } probes[] = {
        {8, 8, {0, 255, 0, 255}},   {23, 15, {0, 255, 0, 255}}, {24, 16, {0, 0, 0, 255}}, {7, 8, {0, 0, 0, 255}},
        {40, 8, {0, 0, 255, 255}},  {59, 19, {0, 0, 255, 255}}, {61, 19, {0, 0, 0, 255}}, {40, 21, {0, 0, 0, 255}},
        {10, 42, {128, 0, 0, 255}}, // over black: one minus alpha of nothing
    };
    for (const auto& c : probes) {
        EXPECT_EQ(pixel(c.x, c.y), c.want) << c.x << "," << c.y;
    }
    // The state a paint leaves.
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint binding = -1;
    for (GLenum query : {GL_VERTEX_ARRAY_BINDING, GL_ARRAY_BUFFER_BINDING, GL_ELEMENT_ARRAY_BUFFER_BINDING}) {
        glGetIntegerv(query, &binding);
        EXPECT_EQ(binding, 0) << query;
    }
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &binding);
    EXPECT_EQ(binding, 1);

    // A host quad drawn next (its own program, depth test off) is unchanged.
    glDisable(GL_DEPTH_TEST);
    const char* vs = "#version 450 core\nvoid main(){vec2 p[4]=vec2[](vec2(0.5,-1),vec2(1,-1),vec2(0.5,-0.5),"
                     "vec2(1,-0.5));gl_Position=vec4(p[gl_VertexID],0,1);}";
    const char* fs = "#version 450 core\nout vec4 c;void main(){c=vec4(1,1,0,0.5);}";
    GLuint program = glCreateProgram();
    for (auto [type, text] : {std::pair{GLenum(GL_VERTEX_SHADER), vs}, std::pair{GLenum(GL_FRAGMENT_SHADER), fs}}) {
        GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        glAttachShader(program, s);
        glDeleteShader(s);
    }
    glLinkProgram(program);
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glUseProgram(program);
    glViewport(0, 0, kW, kH);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    EXPECT_EQ(pixel(kW - 2, kH - 2), (std::array<uint8_t, 4>{255, 255, 0, 128})); // not blended
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    p->destroy();
}

TEST_F(GuiGlTest, TexturesErrorsAndTheDestroyedPainter) {
    glBindVertexArray(12345); // never generated: GL_INVALID_OPERATION pending before creation
    auto p = painter();
    ASSERT_TRUE(p);
    EXPECT_TRUE(gui_logged("(before Painter::new): GL_INVALID_OPERATION (0x502).")) << g_guiLog.size();
    EXPECT_TRUE(p->srgbTextures()); // llvmpipe names sRGB extensions

    ImageChange font;
    font.font = true;
    font.width = 2, font.height = 1;
    font.coverage = {1.0f, 0.0f};
    p->setTexture(3, font);
    std::array<uint8_t, 8> texels{};
    glBindTexture(GL_TEXTURE_2D, p->glTexture(3));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(texels, (std::array<uint8_t, 8>{255, 255, 255, 255, 0, 0, 0, 0}));
    // A partial update of the second texel.
    ImageChange part = white_texel();
    part.hasPosition = true;
    part.x = 1;
    p->setTexture(3, part);
    glBindTexture(GL_TEXTURE_2D, p->glTexture(3));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(texels[4], 255);

    ImageChange wrong = white_texel();
    wrong.width = 2;
    EXPECT_EQ(fatal_text([&] { p->setTexture(4, wrong); }), "Mismatch between texture size and texel count");
    ImageChange huge;
    huge.width = 1 << 20;
    huge.height = 0;
    EXPECT_NE(fatal_text([&] { p->setTexture(4, huge); }).find("but the maximum supported texture side is only"),
              std::string::npos);
    p->freeTexture(3);
    EXPECT_EQ(p->glTexture(3), 0u);
    p->destroy();
    EXPECT_NE(fatal_text([&] { p->paint(kW, kH, 1, {}); }).find("already destroyed"), std::string::npos);
    EXPECT_NE(fatal_text([&] { p->setTexture(1, white_texel()); }).find("already destroyed"), std::string::npos);
}

// --- Whole GUI frames against a fake update record ---

struct FakeUpdateHost {
    int32_t width = 80, height = 72; // a 480 x 96 window less the host's panel and top bar
    float scale = 1.0f;
    bool guiVisible = true;
    bool overGui = false;
    float mouse[2] = {0, 0};
    std::vector<std::array<uint8_t, 24>> events;
    int inhibits = 0;
} g_update;

void fake_viewport(KavoViewportInfo_s* out) {
    *out = {g_update.width, g_update.height, 0, 0, g_update.scale, g_update.scale};
}
void fake_mouse_pos(float out[2]) {
    out[0] = g_update.mouse[0], out[1] = g_update.mouse[1];
}
void fake_inhibit() {
    ++g_update.inhibits;
}
int32_t fake_scene_param(KavoSceneParam_s* p) {
    auto* bytes = reinterpret_cast<uint8_t*>(p);
    bytes[16] = p->id == 22 ? g_update.guiVisible : p->id == 6 ? g_update.overGui : 0;
    return 0;
}
bool fake_window_events(void* records, int32_t* count) {
    if (records == nullptr) {
        *count = static_cast<int32_t>(g_update.events.size());
        return true;
    }
    for (size_t i = 0; i < g_update.events.size() && i < static_cast<size_t>(*count); ++i) {
        std::memcpy(static_cast<uint8_t*>(records) + 24 * i, g_update.events[i].data(), 24);
    }
    return true;
}
std::array<uint8_t, 24> event_record(uint32_t kind, int32_t a, int32_t b = 0, int32_t c = 0) {
    std::array<uint8_t, 24> r{};
    std::memcpy(r.data(), &kind, 4);
    std::memcpy(r.data() + 8, &a, 4);
    std::memcpy(r.data() + 12, &b, 4);
    std::memcpy(r.data() + 16, &c, 4);
    return r;
}

class PluginGuiFrameTest : public GuiGlTest {
protected:
    void SetUp() override {
        GuiGlTest::SetUp();
        g_update = {};
        record_.assign(sizeof(KavoPluginUpdateParams_s), 0);
        put(offsetof(KavoPluginUpdateParams_s, viewport_info), fake_viewport);
        put(offsetof(KavoPluginUpdateParams_s, mouse_pos), fake_mouse_pos);
        put(offsetof(KavoPluginUpdateParams_s, inhibit_mouse_look), fake_inhibit);
        put(offsetof(KavoPluginUpdateParams_s, plugin_get_scene_param), fake_scene_param);
        put(offsetof(KavoPluginUpdateParams_s, window_events), fake_window_events);
        gui_ = PluginGui::create(egl_loader);
    }
    template <typename Fn> void put(size_t offset, Fn fn) { std::memcpy(record_.data() + offset, &fn, sizeof(fn)); }
    void run(const std::function<void()>& body) {
        UpdateParams params(state_, record_.data());
        gui_->run(params, [&](ImGuiContext*) { body(); });
        g_update.events.clear();
    }
    // A red window at (x, y) points, 40 x 40 points large.
    void redWindow(float x, float y) {
        ImGui::SetNextWindowPos(ImVec2(x, y));
        ImGui::SetNextWindowSize(ImVec2(40, 40));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1, 0, 0, 1));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("Red", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    }

    std::vector<uint8_t> record_;
    PluginInternalState state_;
    std::unique_ptr<PluginGui> gui_;
};

TEST_F(PluginGuiFrameTest, WindowLandsRightOfAndBelowTheHostGui) {
    // Host GUI shown: the pointer at the view's left edge is at x = 400
    // points, and the picture starts 24 pixels-per-point rows lower.
    g_update.mouse[0] = 0.0f, g_update.mouse[1] = 0.5f;
    gui_->paint(kW, kH); // before the first run: nothing
    EXPECT_EQ(pixel(400, 30), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    run([&] { redWindow(400, 0); });
    EXPECT_FLOAT_EQ(gui_->pointer()[0], 400.0f);
    EXPECT_FLOAT_EQ(gui_->pointer()[1], 36.0f);
    gui_->paint(kW, kH);
    const struct {
        int x, y;
        bool red;
    } shown[] = {{400, 24, true}, {439, 63, true}, {400, 23, false}, {399, 30, false}, {440, 30, false},
                 {405, 64, false}};
    for (const auto& c : shown) {
        EXPECT_EQ(pixel(c.x, c.y)[0] == 255 && pixel(c.x, c.y)[1] == 0, c.red) << c.x << "," << c.y;
    }
    // Each run paints once.
    glClear(GL_COLOR_BUFFER_BIT);
    gui_->paint(kW, kH);
    EXPECT_EQ(pixel(405, 30), (std::array<uint8_t, 4>{0, 0, 0, 255}));

    // Host GUI hidden: no offsets.
    g_update.guiVisible = false;
    g_update.width = kW, g_update.height = kH;
    run([&] { redWindow(0, 0); });
    EXPECT_FLOAT_EQ(gui_->pointer()[0], 0.0f);
    gui_->paint(kW, kH);
    EXPECT_EQ(pixel(0, 0)[0], 255);
    EXPECT_EQ(pixel(39, 39)[0], 255);
    EXPECT_EQ(pixel(1, 41)[0], 0);
}

TEST_F(PluginGuiFrameTest, TypedTextArrivesWholeAndHostGuiPointerBlocksInput) {
    g_update.guiVisible = false;
    std::string typed;
    char buffer[64] = {};
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(90, 50));
        ImGui::Begin("Typing", nullptr, ImGuiWindowFlags_NoSavedSettings);
        if (ImGui::IsWindowAppearing()) {
            ImGui::SetKeyboardFocusHere();
        }
        ImGui::InputText("##t", buffer, sizeof(buffer));
        ImGui::End();
    };
    run(body);
    run(body);
    g_update.events = {event_record(3, 'a'), event_record(3, 0xe9), event_record(3, 0x263a)};
    run(body);
    run(body);
    EXPECT_EQ(std::string(buffer), "a\xc3\xa9\xe2\x98\xba");
    // Over the host's GUI: no events reach the plug-in's GUI, keys included,
    // and the pointer stays where it was.
    g_update.overGui = true;
    g_update.mouse[0] = 0.9f;
    g_update.events = {event_record(3, 'z'), event_record(0, 259, 0, 1)};
    run(body);
    run(body);
    EXPECT_EQ(std::string(buffer), "a\xc3\xa9\xe2\x98\xba");
    EXPECT_FLOAT_EQ(gui_->pointer()[0], 0.0f);
    // A press and its release in one frame still click.
    g_update.overGui = false;
    g_update.mouse[0] = 10.0f / 80.0f, g_update.mouse[1] = 10.0f / 72.0f; // (10, 10) points
    int clicks = 0;
    auto button = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(90, 50));
        ImGui::Begin("Click", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        clicks += ImGui::Button("##b", ImVec2(80, 40)) ? 1 : 0;
        ImGui::End();
    };
    run(button);
    g_update.events = {event_record(1, 0, 1), event_record(1, 0, 0)};
    run(button);
    run(button);
    run(button);
    EXPECT_EQ(clicks, 1);
    EXPECT_GT(g_update.inhibits, 0); // the pointer was over the plug-in's window
}

TEST_F(PluginGuiFrameTest, AnUnpaintedRunKeepsTheFontForTheNextPaint) {
    g_update.guiVisible = false;
    auto text = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("T", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::Text("W");
        ImGui::End();
    };
    run(text);
    run(text); // the first run's output is dropped; the font waits for a paint
    run(text);
    EXPECT_EQ(gui_->fontConversions(), 1) << "the atlas is converted once, not on every unpainted run";
    gui_->paint(kW, kH);
    EXPECT_NE(gui_->painter().glTexture(1), 0u);
    EXPECT_FALSE(gui_logged("Failed to find texture"));
    run(text);
    gui_->paint(kW, kH);
    EXPECT_EQ(gui_->fontConversions(), 1) << "an uploaded atlas is not converted again";
}

} // namespace
