// The dome output on llvmpipe (headless EGL): a scene whose cube faces are
// six flat colours, seen through a known calibration, against the CPU form of
// the output pass (blend zones, cutoffs, angle adjustment, gamma, GUI
// monitor); the program's define lines; the views it asks the scene for.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>

#include "camera/camera_test_host.h"
#include "graphics/environment/cubemap_renderer.h"
#include "graphics/gl/global.h"
#include "graphics/gl_test_env.h"
#include "renderer/dome_renderer.h"

namespace Kavo {
namespace {

// Renders the dome output into a small offscreen window and compares it pixel by pixel with
// dome_out_pixel and dome_out_color, which get the same settings and calibration texels. The
// renderer is given pointers to the fixture's host and window settings, so a test fills in the
// settings before it builds a renderer and can read back what create wrote. FaceColourHost stands
// in for the scene: it recognises a cube face by its view-projection matrix and clears to one
// colour, so the output colour tells which face a pixel sampled. Further tests cover define lines,
// clamped sizes, requested views and the settings panel.
constexpr Vec3 kFaceColours[6] = {{0.2f, 0.4f, 0.6f}, {1.0f, 0.2f, 0.0f}, {0.0f, 1.0f, 0.4f},
                                  {0.6f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.2f}, {0.4f, 0.8f, 0.8f}};
// Index k means the same face here, in kFaceColours and in cube_face_view_projection(k).
// Reordering one of them alone breaks the picture comparison.
constexpr Vec3 kFaceDirections[6] = {{0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};

bool same_matrix(const Mat4& a, const Mat4& b) {
    for (i32 i = 0; i < 16; ++i) {
        // The tolerance absorbs rounding, since the renderer may reach the same matrix by a
        // different sequence of operations.
        if (std::fabs(a.m[i] - b.m[i]) > 1e-5f) {
            return false;
        }
    }
    return true;
}

// Fills each cube face it is asked to draw with that face's colour (the
// camera stands at the origin), anything else with white.
class FaceColourHost : public test::FakeCameraHost {
public:
    void drawEntityTree(const CameraDrawParameters& dp, const Mat4& vp) override {
        FakeCameraHost::drawEntityTree(dp, vp);
        // No entry of kFaceColours is white, so a cube view whose matrix is not recognised shows
        // up as a colour mismatch.
        Vec3 c{1, 1, 1};
        for (i32 k = 0; k < 6; ++k) {
            if (same_matrix(vp, cube_face_view_projection(k))) {
                // The face colours are multiples of 0.2, which is 51/255, so storing them in 8
                // bits adds no rounding error of its own.
                c = kFaceColours[k];
            }
        }
        // A clear is not limited by the viewport, so the whole bound face gets the colour without
        // geometry, shaders or depth state.
        gl_set_clear_color(Vec4{c.x, c.y, c.z, 1});
        gl_clear_all();
    }
};

class StillCamera : public Camera {
public:
    using Camera::Camera;
    // Does nothing, so the camera stays where it was constructed and its cube views keep matching
    // the matrices for the origin.
    void update(const CameraUpdateParameters&) override {}
};

// The face a direction lands on, or -1 where two faces are too close to call.
i32 face_of(Vec3 d) {
    // A unit direction has no dot product below -1, so -2 is replaced by the first face tested.
    r32 best = -2.0f, second = -2.0f;
    i32 face = -1;
    for (i32 k = 0; k < 6; ++k) {
        const r32 v = dot(d, kFaceDirections[k]);
        if (v > best) {
            second = best;
            best = v;
            face = k;
        } else if (v > second) {
            second = v;
        }
    }
    // The best face must lead the runner-up by 5% of the length. (1, 0.5, 0) leads by 0.5 and
    // gives face 3; (0.70, 0.68, 0) leads by only 0.02, under the 0.049 needed, and gives -1.
    return best - second < 0.05f * length(d) ? -1 : face;
}

class DomeRendererTest : public ::testing::Test {
protected:
    static constexpr Vec2i kMonitor{48, 24};
    static constexpr i32 kMonitors = 2;

    void SetUp() override {
        KAVO_REQUIRE_GL();
        window.dome.monitor_res = kMonitor;
        window.dome.cubemap_resolution = 32;
        window.dome.gui_monitor_index = -1;
        // The monitors stand side by side: two of 48 x 24 make a window of 96 x 24.
        host.windowSize = Vec2i{kMonitor.x * kMonitors, kMonitor.y};
        texels = dome_synthetic_calibration_texels(kMonitors, kMonitor);
    }

    std::unique_ptr<DomeRenderer> make() {
        auto calibration = std::make_unique<FixedDomeCalibration>();
        // The texel count must equal the window's width times height. EXPECT is used because a
        // gtest ASSERT cannot return from a function with a result.
        EXPECT_TRUE(calibration->setTexels(host.windowSize, texels));
        auto r = DomeRenderer::create(&host, &window, TextureFormat::RGBA, std::move(calibration));
        r->update();
        return r;
    }

    // Renders into a target of the window's size; RGBA bytes, bottom row first.
    std::vector<u8> renderPicture(DomeRenderer& r) {
        Texture colour = Texture::create(host.windowSize, TextureKind::Tex2d, TextureFormat::RGBA,
                                         TextureFilter::Nearest, TextureWrap::ClampToEdge);
        RenderTarget target = RenderTarget::create(colour, 0, TextureFormat::DepthStencil);
        target.bind();
        r.render(camera, DomeGuiView{});
        target.unbind();
        std::vector<u8> px(static_cast<size_t>(host.windowSize.x) * host.windowSize.y * 4);
        // The output pass has to be complete before its pixels are read back.
        gl_finish();
        colour.downloadRgba8(Slice<u8>{px.data(), static_cast<i32>(px.size())});
        return px;
    }

    FaceColourHost host;
    // Takes the host's address, so host is declared before it and outlives it.
    StillCamera camera{&host};
    Config::KavoSettingsWindow window;
    std::vector<Vec4> texels;
};

TEST_F(DomeRendererTest, PictureFollowsTheOutputPassForEverySetting) {
    struct Case {
        const char* name;
        std::function<void(Config::DomeOutputSettings&)> set;
    };
    const Case cases[] = {
        {"plain",
         [](Config::DomeOutputSettings&) {
         }},
        {"gui monitor 0 is black",
         [](Config::DomeOutputSettings& s) {
             s.gui_monitor_index = 0;
         }},
        {"blend zone with per-channel gamma",
         [](Config::DomeOutputSettings& s) {
             s.blend_zones = {{0.0f, 0.6f, 0, 1}};
             // A different exponent for each channel makes swapped channels or one shared gamma
             // visible.
             s.projector_gamma = Vec3{1.0f, 1.8f, 2.6f};
         }},
        {"negative width and a zero-width zone",
         [](Config::DomeOutputSettings& s) {
             s.blend_zones = {{0.5f, 0.0f, 0, 1}, {-0.4f, -0.5f, 1, 0}};
         }},
        {"top/bottom smoothed with tilt",
         [](Config::DomeOutputSettings& s) {
             s.use_top_bottom_cutoff = true;
             s.cutoff_top = 0.8f;
             s.cutoff_bottom = 0.3f;
             s.cutoff_top_bottom_tilt = Vec2{0.1f, -0.2f};
         }},
        {"top/bottom hard cut",
         [](Config::DomeOutputSettings& s) {
             s.use_top_bottom_cutoff = true;
             s.use_top_bottom_edge_smoothing = false;
             s.cutoff_top = 0.7f;
             s.cutoff_bottom = 0.25f;
         }},
        {"smoothing alone does nothing",
         [](Config::DomeOutputSettings& s) {
             // Moves the cutoff but leaves use_top_bottom_cutoff at its default, so the value must
             // have no effect.
             s.cutoff_top = -1.0f;
         }},
        {"left/right with tilt",
         [](Config::DomeOutputSettings& s) {
             s.use_left_right_cutoff = true;
             s.left_right_monitor_indices = Vec2i{0, 1};
             s.left_right_cutoffs = Vec2i{5, 9};
             s.left_right_cutoffs_tilt = Vec2{3.0f, -6.0f};
         }},
        {"angle adjustment",
         [](Config::DomeOutputSettings& s) {
             // Three different angles with mixed signs, so a swapped axis or a flipped sign
             // changes the picture.
             s.calibration_angle_adjustment = Vec3{0.2f, -0.3f, 0.45f};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from defaults keeps one case's settings out of the next. It also wipes what
        // SetUp stored, so the small sizes and the GUI monitor index are set again.
        window.dome = Config::DomeOutputSettings{};
        window.dome.monitor_res = kMonitor;
        window.dome.cubemap_resolution = 32;
        window.dome.gui_monitor_index = -1;
        c.set(window.dome);
        auto r = make();
        ASSERT_TRUE(r->isValid());
        const std::vector<u8> px = renderPicture(*r);
        i32 compared = 0, mismatches = 0;
        for (i32 y = 0; y < host.windowSize.y; ++y) {
            for (i32 x = 0; x < host.windowSize.x; ++x) {
                const DomeOutPixel p = dome_out_pixel(window.dome, texels, host.windowSize, Vec2i{x, y});
                // A discarded or outside pixel has no direction to look up. Face 0 merely keeps
                // the colour index valid, and the pixel is still compared.
                const i32 face = p.discarded || p.outside ? 0 : face_of(p.direction);
                if (face < 0) {
                    continue;
                }
                // Pixels a hair away from a blend or cut edge may land either side in float.
                const Vec3 want = dome_out_color(window.dome, p, kFaceColours[face]);
                // Four bytes per pixel, rows without padding: pixel (3, 2) starts at byte (2 * 96
                // + 3) * 4 = 780.
                const u8* got = &px[(static_cast<size_t>(y) * host.windowSize.x + x) * 4];
                const r32 err =
                    std::max({std::fabs(got[0] / 255.0f - want.x), std::fabs(got[1] / 255.0f - want.y),
                              std::fabs(got[2] / 255.0f - want.z)});
                ++compared;
                // The expected colour is not rounded to 8 bits: for 127.6 the bytes 126 to 130
                // pass and 125, which is 2.6 away, fails.
                if (err > 2.5f / 255.0f) {
                    ++mismatches;
                    ADD_FAILURE() << "pixel " << x << "," << y << " got " << int(got[0]) << "," << int(got[1])
                                  << "," << int(got[2]) << " want " << want.x * 255 << "," << want.y * 255
                                  << "," << want.z * 255;
                    // The sixth mismatch ends the whole test, including the remaining cases, to
                    // keep the log readable.
                    if (mismatches > 5) {
                        return;
                    }
                }
                EXPECT_EQ(got[3], 255);
            }
        }
        // Guards against a comparison that passes because nearly everything was skipped: more than
        // 1152 of the 2304 pixels must have been decided.
        EXPECT_GT(compared, host.windowSize.x * host.windowSize.y / 2) << "too few pixels decidable";
    }
}

TEST_F(DomeRendererTest, PixelsBeyondTheCalibrationAreBlack) {
    texels = dome_synthetic_calibration_texels(1, kMonitor); // calibration covers the left monitor only
    auto calibration = std::make_unique<FixedDomeCalibration>();
    ASSERT_TRUE(calibration->setTexels(kMonitor, texels));
    auto r = DomeRenderer::create(&host, &window, TextureFormat::RGBA, std::move(calibration));
    const std::vector<u8> px = renderPicture(*r);
    for (i32 y = 0; y < kMonitor.y; ++y) {
        // The calibration ends at column 47; column 51 lies a few pixels inside the uncovered
        // monitor.
        const u8* right = &px[(static_cast<size_t>(y) * host.windowSize.x + kMonitor.x + 3) * 4];
        EXPECT_EQ(right[0] + right[1] + right[2], 0) << "row " << y;
    }
    // Refused calibrations keep the last good one.
    FixedDomeCalibration fixed;
    EXPECT_FALSE(fixed.setTexels(Vec2i{4, 4}, std::vector<Vec4>(15)));
    // Zero texels do match 0 * 4, so the size itself has to be refused.
    EXPECT_FALSE(fixed.setTexels(Vec2i{0, 4}, {}));
    // -4 * -4 is 16, the number of texels given, so checking the product alone would let this
    // through.
    EXPECT_FALSE(fixed.setTexels(Vec2i{-4, -4}, std::vector<Vec4>(16)));
    // 1920 is the width held before any setTexels has succeeded.
    EXPECT_EQ(fixed.getCalibrationTexture().getWidth(), 1920);
}

TEST(DomeOutDefines, LinesFollowTheSwitches) {
    struct Case {
        bool topBottom, smoothing, leftRight;
        size_t zones;
        // The lines expected after the four that are present in each case. The vectors are
        // compared whole, so order counts too.
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {false, true, false, 0, {}},
        {true, true, false, 2, {"#define USE_TOP_BOTTOM_CUTOFF", "#define USE_TOP_BOTTOM_EDGE_SMOOTHING"}},
        {true, false, true, 1, {"#define USE_TOP_BOTTOM_CUTOFF", "#define USE_LEFT_RIGHT_CUTOFF"}},
        {false, true, true, 0, {"#define USE_LEFT_RIGHT_CUTOFF"}},
    };
    for (const Case& c : cases) {
        Config::DomeOutputSettings s;
        s.use_top_bottom_cutoff = c.topBottom;
        s.use_top_bottom_edge_smoothing = c.smoothing;
        s.use_left_right_cutoff = c.leftRight;
        s.blend_zones.resize(c.zones);
        s.gui_monitor_index = -1;
        std::vector<std::string> want = {"#define MONITOR_W 1920", "#define MONITOR_H 1080",
                                         "#define GUI_MONITOR_IDX -1",
                                         "#define NR_BLEND_ZONES " + std::to_string(c.zones)};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(dome_out_defines(s), want);
    }
}

TEST(DomeOutPass, BlendCurveAndSizesFromSettingsFiles) {
    // The points fit 2t^2 up to one half and 1 - 2(1 - t)^2 above it: 0.25 gives 0.125 and 0.75
    // gives 0.875. Values at t and 1 - t add up to 1.
    const std::pair<r32, r32> curve[] = {
        {0.0f, 0.0f}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1.0f, 1.0f}};
    for (auto [t, want] : curve) {
        EXPECT_NEAR(dome_blend_function(t), want, 1e-6f) << t;
    }
    // Values a hand-edited kavo.conf may hold stay inside what textures and
    // the canvas arithmetic take.
    Config::DomeOutputSettings s;
    const std::pair<i32, i32> resolutions[] = {{2048, 2048}, {-5, 16}, {0, 16}, {1 << 30, 8192}};
    for (auto [stored, built] : resolutions) {
        s.cubemap_resolution = stored;
        EXPECT_EQ(dome_cubemap_resolution(s), built) << stored;
    }
    s.monitor_res = Vec2i{0, 2000000000};
    // Each component is limited on its own. The extra parentheses keep the comma inside the braces
    // from splitting the macro argument.
    EXPECT_EQ(dome_monitor_res(s), (Vec2i{1, 16384}));
}

TEST_F(DomeRendererTest, ViewsAskedOfTheSceneAndTheGuiMonitor) {
    window.dome.enabled = true;
    window.dome.monitor_res = Vec2i{400, 200};
    window.dome.cubemap_resolution = -5;
    window.dome.draw_to_gui_monitor = true;
    window.dome.gui_monitor_index = 1;
    window.shrink_view_when_gui_visible = true;
    host.windowSize = Vec2i{800, 200};
    auto r = DomeRenderer::create(&host, &window, TextureFormat::RGBA, nullptr);
    // create turns the stored enabled flag into the dome rendering mode and clears the flag, so
    // the settings passed in are modified.
    EXPECT_FALSE(window.dome.enabled);
    EXPECT_EQ(window.rendering_mode, Config::RenderingMode::dome);
    ASSERT_TRUE(r->isValid());
    // The stored -5 is raised to the smallest cube size, 16.
    EXPECT_EQ(r->getCubeTexture().getWidth(), 16);

    r->update();
    r->render(camera, DomeGuiView{true, 100.0f, 20.0f});
    // Six cube faces come first, then the view for the GUI monitor.
    ASSERT_EQ(host.drawnViews.size(), 7u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(host.drawnViews[k].viewport, (Vec4i{0, 0, 16, 16})) << k;
        EXPECT_EQ(host.drawnViews[k].eye, 0);
    }
    // Monitor 1 starts at x = 400. The GUI takes 100 from the left and 20 from the height: x = 400
    // + 100, width 400 - 100, height 200 - 20, with the bottom edge left at 0.
    EXPECT_EQ(host.drawnViews[6].viewport, (Vec4i{500, 0, 300, 180}));
    EXPECT_EQ(host.gizmoDraws, 7);

    window.dome.gui_monitor_index = -1;
    // Index -1 puts the rectangle one monitor width left of the window, where nothing is visible.
    EXPECT_EQ(r->guiMonitorRect(DomeGuiView{}), (Vec4i{-400, 0, 400, 200}));
    // Read through the window pointer at call time, so no new renderer is needed. With shrinking
    // off, the GUI sizes are ignored.
    window.shrink_view_when_gui_visible = false;
    window.dome.gui_monitor_index = 1;
    EXPECT_EQ(r->guiMonitorRect(DomeGuiView{true, 100.0f, 20.0f}), (Vec4i{400, 0, 400, 200}));
}

TEST_F(DomeRendererTest, PanelDrawsInAHeadlessFrame) {
    window.dome.blend_zones = {{0.1f, 0.2f, 0, 1}, {0.3f, 0.2f, 1, 2}};
    auto r = make();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    // Keeps ImGui from reading or writing a layout file, which would make runs depend on each
    // other.
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect: it builds the font atlas, which must exist before NewFrame when
    // no backend does it.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // ImGui uses a new window's first frame to measure its contents, so the second frame is the
    // one expected to show them.
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::Begin("Rendering");
        // Opens the next tree node or header so the panel's contents run as well.
        ImGui::SetNextItemOpen(true);
        r->drawGui();
        ImGui::End();
        ImGui::Render();
    }
    // The draw data belongs to the context and has to be read before DestroyContext.
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    ImGui::DestroyContext();
    EXPECT_FALSE(r->needsRebuild()) << "drawing the panel changes nothing";
    EXPECT_EQ(window.dome.blend_zones.size(), 2u);
    EXPECT_NEAR(window.dome.calibration_angle_adjustment.x, 0.0f, 1e-6f);
}

} // namespace
} // namespace Kavo
