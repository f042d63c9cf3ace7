// The engine's dome and cylindrical renderers on the headless EGL context:
// when they are made, the pictures the rendering modes draw (read back and
// compared with the C++ steps of each mapping), the player GUI's "Rendering
// Mode" choice over the engine's renderers, and their destruction on the
// render thread while the GL context is current, the dome first.
#include <EGL/egl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "camera/camera.h"
#include "engine/engine_fixture.h"
#include "entity/entity.h"
#include "graphics/environment/cubemap_renderer.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/im_draw/im_draw.h"
#include "gui/cubemap_background.h"
#include "gui/gizmo.h"
#include "gui/gui_host.h"
#include "gui_manager/settings_panels.h"
#include "headless_imgui.h"
#include "renderer/cylindrical_renderer.h"
#include "renderer/dome_renderer.h"
#include "processing/dome_calibration/dome_calibration.h"
#include "utils/path.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"

namespace Kavo::test {
namespace {

using Mode = Config::RenderingMode;

constexpr Vec3 kOutFaceColours[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
constexpr Vec3 kOutFaceDirections[6] = {{0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};

// Paints every cube face it is drawn into with that face's colour: the face
// is the one whose direction lands in the middle of the view (directions do
// not depend on where the camera stands). Views that are no cube face stay
// untouched.
class FaceColourEntity : public Entity {
public:
    using Entity::Entity;

protected:
    void doDraw(DrawParameters*, const Mat4*, const Mat4* vp) override {
        for (i32 k = 0; k < 6; ++k) {
            const Vec3 d = kOutFaceDirections[k];
            const Vec4 clip = *vp * Vec4{d.x, d.y, d.z, 0.0f};
            if (clip.w > 0.0f && std::fabs(clip.x / clip.w) < 0.1f && std::fabs(clip.y / clip.w) < 0.1f) {
                gl_set_clear_color(Vec4{kOutFaceColours[k].x, kOutFaceColours[k].y, kOutFaceColours[k].z, 1.0f});
                gl_clear_all();
                return;
            }
        }
    }
};

// The face a world direction falls on, or -1 near an edge between two faces.
i32 out_face_of(Vec3 d) {
    r32 best = -2.0f, second = -2.0f;
    i32 face = -1;
    for (i32 k = 0; k < 6; ++k) {
        const r32 v = dot(d, kOutFaceDirections[k]);
        if (v > best) {
            second = best;
            best = v;
            face = k;
        } else if (v > second) {
            second = v;
        }
    }
    return best - second < 0.05f * length(d) ? -1 : face;
}

class StillCamera : public Camera {
public:
    using Camera::Camera;
    void update(const CameraUpdateParameters&) override {}
};

// RGBA bytes of a window-sized picture, bottom row first.
struct ReadBack {
    Vec2i size;
    std::vector<u8> bytes;
    const u8* at(i32 x, i32 y) const { return &bytes[static_cast<size_t>((y * size.x + x) * 4)]; }
};

class EngineOutputRenderersTest : public EngineTest {
protected:
    // kavo.conf before the engine starts: a small window and small cubes.
    void writeSettings(const std::function<void(Config::KavoSettingsWindow&)>& set) {
        std::filesystem::create_directories(path("kavo"));
        Config::KavoSettings s;
        s.window.width = 96;
        s.window.height = 48;
        s.window.dome.cubemap_resolution = 32;
        s.window.dome.monitor_res = Vec2i{48, 48};
        s.window.dome.gui_monitor_index = -1;
        s.window.cylindrical_projection.cubemap_resolution = 32;
        set(s.window);
        ASSERT_TRUE(s.save(configPath().c_str(), true));
    }
    // The face-colour entity under the active scene's root.
    void addFaceColours() {
        engine.rebuildScenes([this] { engine.getProjectSettings().scene_manager.scenes.emplace_back(); });
        Scene* scene = engine.getSceneManager()->getActiveScene();
        ASSERT_NE(scene, nullptr);
        facesRecord.id = "faces";
        scene->getRootEntity()->appendChild(std::make_unique<FaceColourEntity>(engine.getSceneHost(), &facesRecord));
    }
    // The projected output of one frame into an offscreen picture of size;
    // whether the engine drew one.
    bool drawOutput(Vec2i size, Vec4i area, ReadBack* out) {
        bool drawn = false;
        onRenderThread([&] {
            Texture colour = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                             TextureWrap::ClampToEdge);
            RenderTarget target = RenderTarget::create(colour, 0, TextureFormat::DepthStencil);
            target.bind();
            gl_set_clear_color(Vec4{0.5f, 0.5f, 0.5f, 1.0f});
            gl_clear_all();
            StillCamera camera(&engine.getCameraHost());
            drawn = engine.drawProjectedOutput(camera, area);
            target.unbind();
            gl_finish();
            out->size = size;
            out->bytes.assign(static_cast<size_t>(size.x * size.y * 4), 0);
            colour.downloadRgba8(Slice<u8>{out->bytes.data(), static_cast<i32>(out->bytes.size())});
        });
        return drawn;
    }

    Config::EntitySettings facesRecord;
};

// The dome renderer is made when the window settings ask for it: enabled in
// kavo.conf (which turns into the mode), a mode kept from an earlier run, or
// enabled while running (next update); the cylindrical renderer is always
// there. One engine per case: each row is a start of its own.
struct RendererStart {
    bool enabled;
    Mode mode;
    bool domeAtStart;
};

class RendererCreationTest : public EngineOutputRenderersTest {
protected:
    void check(const RendererStart& c) {
        writeSettings([&](Config::KavoSettingsWindow& w) {
            w.dome.enabled = c.enabled;
            w.rendering_mode = c.mode;
        });
        start();
        EXPECT_NE(engine.getCylindricalRenderer(), nullptr);
        EXPECT_EQ(engine.getDomeRenderer() != nullptr, c.domeAtStart);
        Config::KavoSettingsWindow& w = engine.getSettings().window;
        EXPECT_FALSE(w.dome.enabled);
        EXPECT_EQ(w.rendering_mode, c.domeAtStart ? Mode::dome : c.mode);
        w.dome.enabled = true;
        frame();
        EXPECT_NE(engine.getDomeRenderer(), nullptr);
        EXPECT_FALSE(w.dome.enabled);
        EXPECT_EQ(w.rendering_mode, Mode::dome);
    }
};

TEST_F(RendererCreationTest, NothingAsked) { check({false, Mode::single_projection, false}); }
TEST_F(RendererCreationTest, CylindricalModeMakesNoDome) { check({false, Mode::cylindrical, false}); }
TEST_F(RendererCreationTest, EnabledInTheSettingsFile) { check({true, Mode::single_projection, true}); }
TEST_F(RendererCreationTest, DomeModeFromAnEarlierRun) { check({false, Mode::dome, true}); }

TEST_F(EngineOutputRenderersTest, CylindricalModeUnrollsTheSceneAroundTheCamera) {
    writeSettings([](Config::KavoSettingsWindow& w) { w.rendering_mode = Mode::cylindrical; });
    start();
    addFaceColours();
    frame();
    const Vec2i size{120, 72};
    const Vec4i area{10, 6, 100, 60};
    ReadBack px;
    ASSERT_TRUE(drawOutput(size, area, &px));
    const Config::CylindricalProjectionSettings& s = engine.getSettings().window.cylindrical_projection;
    i32 checked = 0;
    for (i32 y = 0; y < area.w; y += 3) {
        for (i32 x = 0; x < area.z; x += 3) {
            const Vec3 d = cylindrical_pixel_direction({x, y}, {area.z, area.w}, s.horizontal_angle_deg,
                                                       s.vertical_angle_deg);
            const i32 face = out_face_of(d);
            if (face < 0) {
                continue;
            }
            ++checked;
            const u8* p = px.at(area.x + x, area.y + y);
            const Vec3 want = kOutFaceColours[face];
            ASSERT_EQ(p[0], static_cast<u8>(want.x * 255)) << "pixel " << x << ", " << y << " face " << face;
            ASSERT_EQ(p[1], static_cast<u8>(want.y * 255)) << "pixel " << x << ", " << y << " face " << face;
            ASSERT_EQ(p[2], static_cast<u8>(want.z * 255)) << "pixel " << x << ", " << y << " face " << face;
        }
    }
    EXPECT_GT(checked, area.z * area.w / 20);
}

TEST_F(EngineOutputRenderersTest, DomeModeShowsTheDomePictureOutsideWindowedMode) {
    writeSettings([](Config::KavoSettingsWindow& w) { w.dome.enabled = true; });
    // Two projectors of 48 x 48 side by side, the uncalibrated directions,
    // stored where the program's dome calibration loads them at start.
    const std::vector<Vec4> texels = dome_synthetic_calibration_texels(2, Vec2i{48, 48});
    std::vector<Vec3> entries;
    for (const Vec4& t : texels) {
        entries.push_back(Vec3{t.x, t.y, t.z});
    }
    const std::string folder = get_program_data_dir() + "Kavo_Zirodava";
    std::filesystem::create_directories(folder);
    const std::vector<u8> file = encode_dome_calibration(entries, Vec2i{96, 48});
    std::ofstream(folder + "/dome_calibration.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    EngineTestHooks hooks;
    hooks.monitorRects = std::vector<Vec4i>{{0, 0, 48, 48}, {48, 0, 48, 48}};
    start(hooks);
    std::filesystem::remove(folder + "/dome_calibration.bin");
    addFaceColours();
    ASSERT_NE(engine.getDomeRenderer(), nullptr);
    const Vec2i size = engine.getWindow()->getRenderSize();
    ASSERT_EQ(size.x, 96);
    DomeCalibration* calibration = engine.getDomeRenderer()->getCalibration()->calibration();
    ASSERT_NE(calibration, nullptr);
    ASSERT_EQ(calibration->state(), DomeCalibrationState::Calibrated);
    Config::KavoSettingsWindow& w = engine.getSettings().window;
    w.dome.blend_zones = {{0.0f, 0.6f, 0, 1}};

    for (const Config::WindowMode windowMode : {Config::WindowMode::windowed, Config::WindowMode::fullscreen}) {
        SCOPED_TRACE(static_cast<int>(windowMode));
        w.window_mode = windowMode;
        frame();
        ReadBack px;
        const bool drawn = drawOutput(size, Vec4i{0, 0, size.x, size.y}, &px);
        if (windowMode == Config::WindowMode::windowed) {
            EXPECT_FALSE(drawn) << "windowed: the ordinary output stays";
            EXPECT_EQ(px.at(40, 20)[0], 128);
            continue;
        }
        ASSERT_TRUE(drawn);
        i32 checked = 0;
        for (i32 y = 0; y < size.y; y += 2) {
            for (i32 x = 0; x < size.x; x += 2) {
                const DomeOutPixel p = dome_out_pixel(w.dome, texels, size, Vec2i{x, y});
                const i32 face = out_face_of(p.direction);
                if (face < 0) {
                    continue;
                }
                ++checked;
                const Vec3 want = dome_out_color(w.dome, p, kOutFaceColours[face]);
                const u8* got = px.at(x, y);
                ASSERT_NEAR(got[0], want.x * 255.0f, 2.0f) << "pixel " << x << ", " << y;
                ASSERT_NEAR(got[1], want.y * 255.0f, 2.0f) << "pixel " << x << ", " << y;
                ASSERT_NEAR(got[2], want.z * 255.0f, 2.0f) << "pixel " << x << ", " << y;
            }
        }
        EXPECT_GT(checked, size.x * size.y / 8);
    }
}

// Modes that name no projection, or one the engine does not hold, leave the
// ordinary output.
TEST_F(EngineOutputRenderersTest, ModesWithoutARendererDrawNothing) {
    writeSettings([](Config::KavoSettingsWindow& w) { w.window_mode = Config::WindowMode::fullscreen; });
    start();
    ASSERT_EQ(engine.getDomeRenderer(), nullptr);
    for (const Mode mode : {Mode::single_projection, Mode::separate_projections, Mode::dome}) {
        SCOPED_TRACE(static_cast<int>(mode));
        engine.getSettings().window.rendering_mode = mode;
        ReadBack px;
        EXPECT_FALSE(drawOutput(Vec2i{32, 16}, Vec4i{0, 0, 32, 16}, &px));
        EXPECT_EQ(px.at(5, 5)[0], 128);
    }
}

// The player's "Rendering Mode" choice asks the engine: `dome` is offered
// (kept) only while the engine holds a dome renderer, and each mode shows
// its renderer's panel or notice. The rows run in order on one engine, whose
// dome renderer is switched on after the first.
TEST_F(EngineOutputRenderersTest, RenderingModeChoiceFollowsTheEnginesRenderers) {
    struct Case {
        const char* name;
        bool dome;
        Mode stored;
        Config::WindowMode windowMode;
        Mode after;
        const char* shows;
    };
    using W = Config::WindowMode;
    const Case cases[] = {
        {"no dome renderer: dome is not offered", false, Mode::dome, W::fullscreen, Mode::single_projection,
         "Single Projection"},
        {"cylindrical panel", false, Mode::cylindrical, W::windowed, Mode::cylindrical, "Cylindrical Renderer"},
        {"dome panel", true, Mode::dome, W::fullscreen, Mode::dome, "Edge Blending"},
        {"dome in windowed mode", true, Mode::dome, W::windowed, Mode::dome,
         "Dome Renderer inactive in Windowed Mode"},
    };
    writeSettings([](Config::KavoSettingsWindow&) {});
    EngineTestHooks hooks;
    start(hooks, ApplicationType::vr_viewer);
    GuiHost& host = engine.getGuiHost();
    Config::KavoSettingsWindow& w = engine.getSettings().window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dome && engine.getDomeRenderer() == nullptr) {
            w.dome.enabled = true;
            frame();
        }
        EXPECT_EQ(host.isDomeRendererAvailable(), c.dome);
        EXPECT_TRUE(host.isCylindricalRendererAvailable());
        w.rendering_mode = c.stored;
        w.window_mode = c.windowMode;
        std::string text;
        onRenderThread([&] {
            HeadlessImGui gui(ImVec2(800, 1000));
            ImGui::NewFrame();
            ImGui::Begin("Panel");
            ImGui::LogToBuffer(4);
            ApplicationSettingsState state;
            draw_application_settings_gui(host, state, nullptr);
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
            ImGui::EndFrame();
        });
        EXPECT_EQ(w.rendering_mode, c.after);
        EXPECT_NE(text.find(c.shows), std::string::npos) << text;
        EXPECT_EQ(text.find("not available"), std::string::npos) << text;
        EXPECT_EQ(text.find("inactive") != std::string::npos, c.windowMode == W::windowed && c.after == Mode::dome)
            << text;
    }
}

// Both renderers go while the render thread tears down, with the GL context
// current there, the dome before the cylindrical renderer.
TEST_F(EngineOutputRenderersTest, RenderersGoOnTheRenderThreadDomeFirst) {
    writeSettings([](Config::KavoSettingsWindow& w) { w.rendering_mode = Mode::dome; });
    std::vector<std::string> destroyed;
    std::vector<bool> contextCurrent;
    EngineTestHooks hooks;
    hooks.destroyed = [&](const char* service) {
        const std::string name = service;
        if (name == "dome renderer" || name == "cylindrical renderer") {
            destroyed.push_back(name);
            contextCurrent.push_back(eglGetCurrentContext() != EGL_NO_CONTEXT);
        }
    };
    start(hooks);
    ASSERT_NE(engine.getDomeRenderer(), nullptr);
    ASSERT_NE(engine.getCylindricalRenderer(), nullptr);
    frame();
    onRenderThread([&] { engine.shutdownRenderThread(); });
    EXPECT_EQ(destroyed, (std::vector<std::string>{"dome renderer", "cylindrical renderer"}));
    EXPECT_EQ(contextCurrent, (std::vector<bool>{true, true}));
    EXPECT_EQ(engine.getDomeRenderer(), nullptr);
    EXPECT_EQ(engine.getCylindricalRenderer(), nullptr);
    engine = Engine(); // nothing is left for the engine's destructor
    EXPECT_EQ(destroyed.size(), 2u);
}

} // namespace
} // namespace Kavo::test

namespace Kavo::test {
namespace {

// The capture of the output projections, read back face by face: four boxes
// that the scene's immediate-draw list holds on +x, -x, +z and -z, and
// around them the background cube map (cylindrical output) or black (the
// dome, which draws no background). Both renderers capture into one cube.
constexpr r32 kBoxDistance = 3.0f;
constexpr r32 kBoxHalf = 0.5f;
struct CaptureBox {
    Vec3 centre;
    Vec4 colour;
};
const CaptureBox kCaptureBoxes[4] = {{{kBoxDistance, 0, 0}, {1, 0, 0, 1}},
                                     {{-kBoxDistance, 0, 0}, {0, 1, 0, 1}},
                                     {{0, 0, kBoxDistance}, {0, 0, 1, 1}},
                                     {{0, 0, -kBoxDistance}, {1, 1, 0, 1}}};

// Whether the ray from the origin along d meets the box grown by `grow`.
bool ray_meets_box(Vec3 d, Vec3 centre, r32 half) {
    r32 near = 0.0f, far = 1e9f;
    const r32 dv[3] = {d.x, d.y, d.z};
    const r32 cv[3] = {centre.x, centre.y, centre.z};
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(dv[i]) < 1e-6f) {
            if (std::fabs(cv[i]) > half) {
                return false;
            }
            continue;
        }
        r32 t0 = (cv[i] - half) / dv[i], t1 = (cv[i] + half) / dv[i];
        if (t0 > t1) {
            std::swap(t0, t1);
        }
        near = std::max(near, t0);
        far = std::min(far, t1);
    }
    return near <= far;
}

// What the capture shows in world direction d: a box's colour, the fallback
// where no box is, or nothing when d grazes a box's edge (left out).
std::optional<Vec4> expected_capture(Vec3 d, const std::function<Vec4(Vec3)>& fallback) {
    for (const CaptureBox& box : kCaptureBoxes) {
        const bool inner = ray_meets_box(d, box.centre, kBoxHalf * 0.9f);
        const bool outer = ray_meets_box(d, box.centre, kBoxHalf * 1.1f);
        if (inner) {
            return box.colour;
        }
        if (outer) {
            return std::nullopt;
        }
    }
    return fallback(d);
}

class CaptureFacesTest : public EngineOutputRenderersTest {
protected:
    void addBoxes() {
        Scene* scene = engine.getSceneManager()->getActiveScene();
        ASSERT_NE(scene, nullptr);
        ASSERT_NE(scene->getImDraw(), nullptr);
        for (const CaptureBox& box : kCaptureBoxes) {
            scene->getImDraw()->drawBox(box.centre, Vec3{2 * kBoxHalf, 2 * kBoxHalf, 2 * kBoxHalf}, box.colour);
        }
    }
    // Every 5th texel of the six faces of cube (GL layers), each compared
    // with what the world direction it holds should show.
    void checkFaces(Texture cube, const std::function<Vec4(Vec3)>& fallback, i32 tolerance) {
        const i32 n = cube.getWidth();
        std::vector<u8> face(static_cast<size_t>(n) * n * 4);
        i32 boxes = 0, others = 0;
        for (i32 layer = 0; layer < 6; ++layer) {
            onRenderThread([&] {
                glGetTextureSubImage(cube.getGlNameConst(), 0, 0, 0, layer, n, n, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                     static_cast<GLsizei>(face.size()), face.data());
            });
            for (i32 y = 2; y < n; y += 5) {
                for (i32 x = 2; x < n; x += 5) {
                    const r32 sc = 2.0f * (x + 0.5f) / n - 1.0f;
                    const r32 tc = 2.0f * (y + 0.5f) / n - 1.0f;
                    const Vec3 coords[6] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1},
                                            {-sc, -tc, -1}};
                    const Vec3 c = coords[layer];
                    // The capture keeps world direction d at cube coordinate (d.x, -d.y, -d.z).
                    const Vec3 d = normalize(Vec3{c.x, -c.y, -c.z});
                    const std::optional<Vec4> want = expected_capture(d, fallback);
                    if (!want) {
                        continue;
                    }
                    (want->x == 1.0f || want->z == 1.0f || want->y == 1.0f ? boxes : others) += 1;
                    const u8* got = &face[(static_cast<size_t>(y) * n + x) * 4];
                    const auto byte = [](r32 v) { return static_cast<i32>(std::lround(v * 255.0f)); };
                    ASSERT_NEAR(got[0], byte(want->x), tolerance) << "layer " << layer << " texel " << x << ", " << y;
                    ASSERT_NEAR(got[1], byte(want->y), tolerance) << "layer " << layer << " texel " << x << ", " << y;
                    ASSERT_NEAR(got[2], byte(want->z), tolerance) << "layer " << layer << " texel " << x << ", " << y;
                }
            }
        }
        EXPECT_GT(boxes, 8);
        EXPECT_GT(others, 100);
    }
};

TEST_F(CaptureFacesTest, BoxesOfTheImmediateListAndTheBackgroundInEveryFace) {
    writeSettings([](Config::KavoSettingsWindow& w) {
        w.rendering_mode = Mode::cylindrical;
        w.window_mode = Config::WindowMode::fullscreen;
        w.cylindrical_projection.cubemap_resolution = 64;
        w.dome.cubemap_resolution = 48;
    });
    start();
    engine.rebuildScenes([this] { engine.getProjectSettings().scene_manager.scenes.emplace_back(); });
    frame();
    addBoxes();
    ReadBack px;
    ASSERT_TRUE(drawOutput(Vec2i{64, 32}, Vec4i{0, 0, 64, 32}, &px));
    const Texture cylindricalCube = engine.getCylindricalRenderer()->getCubeTexture();
    ASSERT_EQ(cylindricalCube.getWidth(), 64);
    {
        SCOPED_TRACE("cylindrical: the background around the boxes");
        // What the ordinary view shows in world direction d: the background
        // is looked up, like every cube, at (d.x, -d.y, -d.z).
        checkFaces(cylindricalCube, [](Vec3 d) { return CubemapBackground::skyColour(Vec3{d.x, -d.y, -d.z}); }, 3);
    }

    // The dome takes the same cube over at its own size and leaves the
    // background out.
    Config::KavoSettingsWindow& w = engine.getSettings().window;
    w.dome.enabled = true;
    frame();
    ASSERT_NE(engine.getDomeRenderer(), nullptr);
    ASSERT_EQ(w.rendering_mode, Mode::dome);
    addBoxes();
    ASSERT_TRUE(drawOutput(engine.getWindow()->getRenderSize(), Vec4i{0, 0, 96, 48}, &px));
    const Texture domeCube = engine.getDomeRenderer()->getCubeTexture();
    ASSERT_EQ(domeCube.getWidth(), 48);
    EXPECT_EQ(domeCube.getGlNameConst(), engine.getCylindricalRenderer()->getCubeTexture().getGlNameConst())
        << "one cube for both outputs";
    {
        SCOPED_TRACE("dome: black around the boxes");
        checkFaces(domeCube, [](Vec3) { return Vec4{0, 0, 0, 1}; }, 1);
    }
}

// The gizmo's handles go into every face, and into every view of the frame
// (the output, the window, a second capture), until the next update lets
// them go.
TEST_F(CaptureFacesTest, GizmoHandlesReachEveryViewOfTheFrame) {
    writeSettings([](Config::KavoSettingsWindow& w) { w.rendering_mode = Mode::cylindrical; });
    start();
    engine.rebuildScenes([this] { engine.getProjectSettings().scene_manager.scenes.emplace_back(); });
    frame();
    Gizmo* gizmo = engine.getSceneManager()->getActiveScene()->getGizmo();
    ASSERT_NE(gizmo, nullptr);
    // A handle list as a selected entity's update leaves it, holding one box
    // straight above the camera.
    gizmo->update(Mat4::identity(), Mat4::identity(), Mat4::identity(), Ray{}, Ray{}, GizmoButtons{}, nullptr);
    ASSERT_NE(gizmo->getImDraw(), nullptr);
    gizmo->getImDraw()->drawBox(Vec3{0, 3, 0}, Vec3{1, 1, 1}, Vec4{1, 0, 1, 1});
    // World up is held at cube coordinate (0, -1, 0): the middle of GL layer 3.
    const auto upTexel = [&] {
        const Texture cube = engine.getCylindricalRenderer()->getCubeTexture();
        const i32 n = cube.getWidth();
        std::vector<u8> face(static_cast<size_t>(n) * n * 4);
        onRenderThread([&] {
            glGetTextureSubImage(cube.getGlNameConst(), 0, 0, 0, 3, n, n, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                 static_cast<GLsizei>(face.size()), face.data());
        });
        const size_t at = (static_cast<size_t>(n / 2) * n + n / 2) * 4;
        return std::vector<u8>(face.begin() + static_cast<std::ptrdiff_t>(at),
                               face.begin() + static_cast<std::ptrdiff_t>(at) + 3);
    };
    ReadBack px;
    for (int view = 0; view < 2; ++view) {
        SCOPED_TRACE(view);
        ASSERT_TRUE(drawOutput(Vec2i{32, 16}, Vec4i{0, 0, 32, 16}, &px));
        EXPECT_EQ(upTexel(), (std::vector<u8>{255, 0, 255}));
    }
    frame(); // nothing selected: the old handles are gone
    ASSERT_TRUE(drawOutput(Vec2i{32, 16}, Vec4i{0, 0, 32, 16}, &px));
    EXPECT_NE(upTexel(), (std::vector<u8>{255, 0, 255}));
}

} // namespace
} // namespace Kavo::test
