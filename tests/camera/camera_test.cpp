// The viewer cameras against a scripted host: projection, navigation in both
// modes, keys, scroll, touch taps, scene changes, freezing, cursor rays,
// stereo and mono eye pairs, pixel-id clearing and the ground grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <imgui.h>

#include "camera/camera_fps.h"
#include "camera_test_host.h"
#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"

namespace Kavo {
namespace {

constexpr i32 kKeyW = 87;

using FakeHost = test::FakeCameraHost;

class CameraTest : public ::testing::Test {
protected:
    // The three coordinates differ so that a mixed-up axis shows in the pose, and a speed of 1
    // makes the distance moved equal to the time step times the modifier factor.
    void SetUp() override {
        KAVO_REQUIRE_GL();
        host.project.default_camera_state.state.position = {1, 2, 3};
        host.project.default_camera_state.state.camera_speed = 1.0f;
        camera = std::make_unique<CameraFps>(&host);
    }
    // Advances the camera by one step at the size the host reports by default. The host's scripted
    // input is not used up by a step: a scroll or key left in place acts again in the next frame,
    // so tests clear it where that matters.
    void frame(r64 dt = 0.1) { camera->update({dt, true, 1920, 1080}); }

    // Declared before the camera, which is built with a pointer to it: members are destroyed in
    // reverse order, so the camera goes first.
    FakeHost host;
    std::unique_ptr<CameraFps> camera;
};

// Equal numbers give equal keys and different numbers different ones, which is what the
// scene-change test relies on.
SceneKey scene(u8 n) {
    SceneKey id{};
    id[0] = n;
    return id;
}

TEST_F(CameraTest, ProjectionIsHorizontalFovWithReversedInfiniteDepth) {
    // The matrix is column-major. At 90 degrees the horizontal scale m[0] is 1 / tan(45°) = 1, and
    // m[5] is that times the aspect ratio, 1920 / 1080 = 1.7778. m[11] = -1 puts -z into w.
    const Mat4 p = CameraFps::makeProjection(90.0f, 1920.0f / 1080.0f);
    EXPECT_NEAR(p.m[0], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[5], 1.7778f, 1e-4f);
    EXPECT_EQ(p.m[11], -1.0f);
    EXPECT_EQ(p.m[14], 0.001f);
    EXPECT_EQ(p.m[10], 0.0f);
    // Depth at the near plane is 1, towards 0 at infinity.
    const Vec4 nearPoint = p * Vec4{0, 0, -0.001f, 1};
    EXPECT_NEAR(nearPoint.z / nearPoint.w, 1.0f, 1e-6f);
    // Depth comes out as 0.001 / -z: 0.001 / 0.001 = 1 at the near plane and 0.001 / 1000 = 1e-6
    // here.
    const Vec4 far = p * Vec4{0, 0, -1000.0f, 1};
    EXPECT_NEAR(far.z / far.w, 1e-6f, 1e-7f);
}

TEST_F(CameraTest, FirstUpdateBuildsPoseFromTheDefaultState) {
    frame();
    const Mat4& pose = camera->getPose();
    EXPECT_NEAR(pose.m[0], 1.0f, 1e-6f);
    EXPECT_NEAR(pose.m[5], 1.0f, 1e-6f);
    EXPECT_NEAR(pose.m[10], 1.0f, 1e-6f);
    // Elements 12 to 14 hold the translation, so the position appears unchanged while the diagonal
    // of ones above shows that there is no rotation.
    EXPECT_EQ(pose.m[12], 1.0f);
    EXPECT_EQ(pose.m[13], 2.0f);
    EXPECT_EQ(pose.m[14], 3.0f);
    Camera& base = *camera;
    EXPECT_NEAR(base.getForwardRay().direction.z, -1.0f, 1e-6f);
}

TEST_F(CameraTest, WheelZoomChangesTheFieldOfViewWithinItsRange) {
    host.scroll.zoom = 1.0f;
    frame();
    // One wheel step narrows the view by 1.5 degrees. The huge deltas that follow run into the
    // limits, 5 at the narrow end and 150 at the wide end.
    EXPECT_FLOAT_EQ(camera->getFov(), 90.0f - 1.5f);
    host.scroll.zoom = 1000.0f;
    frame();
    EXPECT_FLOAT_EQ(camera->getFov(), 5.0f);
    host.scroll.zoom = -1000.0f;
    frame();
    EXPECT_FLOAT_EQ(camera->getFov(), 150.0f);
    // The scroll delta is still -1000, so the next frame pushes against the upper limit again,
    // which this layout raises from 150 to 360.
    host.window.rendering_mode = RenderingMode::separate_projections;
    host.window.per_monitor_projection_layout = PerMonitorProjectionLayout::custom;
    frame();
    EXPECT_FLOAT_EQ(camera->getFov(), 360.0f);
    // Horizontal layout: the wheel changes the layout's field of view, not the camera's.
    host.window.per_monitor_projection_layout = PerMonitorProjectionLayout::horizontal;
    host.scroll.zoom = 2.0f;
    frame();
    EXPECT_FLOAT_EQ(camera->getFov(), 360.0f);
    // Two steps of 1.5 degrees take 3 off, which fits a layout field of view that began at 90. The
    // camera's own value stays at the 360 reached before.
    EXPECT_FLOAT_EQ(host.window.separate_projection_horizontal_fov_deg, 87.0f);
}

TEST_F(CameraTest, OrbitZoomShortensTheDistanceWithinLimits) {
    camera->setMode(static_cast<i32>(CameraMode::Orbit));
    // The state is read, changed and written back so that the fields not under test keep their
    // values.
    CameraState s = camera->getState();
    s.r = 10.0f;
    camera->setState(s);
    host.scroll.zoom = 1.0f;
    frame();
    // One wheel step shortens 10 to 9.7; the delta of 100 below would go past zero at that rate
    // and stops at the lower limit of 0.3.
    EXPECT_NEAR(camera->getState().r, 9.7f, 1e-5f);
    host.scroll.zoom = 100.0f;
    frame();
    EXPECT_FLOAT_EQ(camera->getState().r, 0.3f);
    // The camera sits r behind the focus point.
    const Mat4& pose = camera->getPose();
    EXPECT_NEAR(pose.m[14], 0.3f, 1e-5f);
}

TEST_F(CameraTest, KeysMoveOnlyWhileLookingWithModifierSpeeds) {
    // The factors fit shift as 10, ctrl as 0.1 and alt as squaring the result: shift with alt is
    // 100, ctrl with alt 0.01, and shift with ctrl cancels to 1.
    struct Case {
        bool shift, alt, ctrl;
        r32 factor;
    } cases[] = {{false, false, false, 1.0f},
                 {true, true, false, 100.0f},
                 {false, true, true, 0.01f},
                 {true, false, true, 1.0f},
                 {true, false, false, 10.0f}};
    for (const Case& c : cases) {
        // The camera keeps its position from case to case, so it goes back to the origin; the
        // buttons are cleared below for the same reason, since the previous case left them down.
        CameraState s = camera->getState();
        s.position = {0, 0, 0};
        camera->setState(s);
        host.keys = {kKeyW};
        host.shift = c.shift;
        host.alt = c.alt;
        host.ctrl = c.ctrl;
        host.buttonsDown.clear();
        host.buttonsPressed.clear();
        frame(0.5);
        EXPECT_EQ(camera->getState().position.z, 0.0f) << "no movement without the left button";
        // The cursor does not move between frames, so holding the button adds no rotation and the
        // movement stays along -z.
        host.buttonsDown = {0};
        host.buttonsPressed = {0};
        frame(0.5);
        // Speed 1 for 0.5 s gives half a unit times the factor, from 0.005 to 50 units. The
        // tolerance grows with the factor to stay meaningful at both ends.
        EXPECT_NEAR(camera->getState().position.z, -0.5f * c.factor, 1e-4f * c.factor);
    }
}

TEST_F(CameraTest, MouseLookTurnsAtAMilliradianPerPixel) {
    // This frame records the cursor at 960, the point from which the next one measures its 100
    // pixels: 100 * 0.001 = 0.1 radians.
    frame();
    host.buttonsDown = {0};
    host.buttonsPressed = {0};
    host.cursor = {960 - 100, 540};
    frame();
    EXPECT_NEAR(camera->getYawPitch().x, 0.1f, 1e-6f); // dragging left turns left
    // Moving back right by 100 pixels would return the yaw to 0 without inversion; with it the
    // turn adds up to 0.2.
    host.window.mouse_inverted = true;
    host.cursor = {960, 540};
    frame();
    EXPECT_NEAR(camera->getYawPitch().x, 0.2f, 1e-6f);
}

TEST_F(CameraTest, FreezeEventKeepsTheCameraStillWhileDragging) {
    frame();
    const Mat4 before = camera->getPose();
    host.events = {1};
    host.buttonsDown = {0};
    host.buttonsPressed = {0};
    host.keys = {kKeyW};
    // At a milliradian per pixel, this jump of 960 pixels would turn the view by 0.96 radians if
    // the freeze did not hold.
    host.cursor = {0, 0};
    frame();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(camera->getPose().m[i], before.m[i]);
    }
    // The cursor was taken over: no jump on the next frame.
    host.events.clear();
    host.keys.clear();
    frame();
    EXPECT_NEAR(camera->getYawPitch().x, 0.0f, 1e-6f);
}

TEST_F(CameraTest, ResetEventRestoresTheProjectDefault) {
    host.project.default_camera_state.startupCamera = StartupCameraType::orbit;
    host.scroll.zoom = 4.0f;
    frame();
    // The wheel is stilled before the reset so that the same update cannot zoom the restored
    // state.
    host.scroll.zoom = 0.0f;
    host.events = {0};
    frame();
    EXPECT_EQ(camera->getMode(), static_cast<i32>(CameraMode::Orbit));
    EXPECT_FLOAT_EQ(camera->getState().fov, 90.0f);
}

TEST_F(CameraTest, SceneChangesApplySavedAndPerSceneStates) {
    SavedCameraState saved;
    saved.position = {7, 7, 7};
    saved.override_for_scene = scene(2);
    host.project.saved_camera_states.push_back(saved);
    // Scene 1 becomes the current scene first, so that the later step to scene 2 counts as a
    // change.
    host.scene = scene(1);
    frame();
    CameraState s = camera->getState();
    s.position = {1, 1, 1};
    camera->setState(s);
    host.scene = scene(2); // overridden even with per-scene views off
    frame();
    EXPECT_EQ(camera->getState().position.x, 7.0f);
    host.scene = scene(1); // no per-scene memory while off
    frame();
    EXPECT_EQ(camera->getState().position.x, 7.0f);

    // From here on, leaving a scene remembers its view: scene 1 is left at 3, the saved state
    // gives 7 in scene 2, and returning brings back 3.
    host.project.per_scene_camera_states = true;
    s = camera->getState();
    s.position = {3, 3, 3};
    camera->setState(s);
    host.scene = scene(2);
    frame();
    EXPECT_EQ(camera->getState().position.x, 7.0f);
    host.scene = scene(1);
    frame();
    EXPECT_EQ(camera->getState().position.x, 3.0f);
}

TEST_F(CameraTest, OneFingerTapClicksOnce) {
    host.touches = {{5, 0, 100, 100}};
    frame();
    // The finger shifts by 5 and 2 pixels between its two frames and still counts as a tap, while
    // the second touch travels 200 pixels. The empty frame afterwards would reveal a click that
    // was sent twice.
    host.touches = {{5, 2, 105, 102}};
    frame();
    host.touches.clear();
    frame();
    EXPECT_EQ(host.clicks, 1);
    // A long drag is not a tap.
    host.touches = {{6, 0, 100, 100}};
    frame();
    host.touches = {{6, 2, 300, 100}};
    frame();
    EXPECT_EQ(host.clicks, 1);
}

TEST_F(CameraTest, TouchAreasFollowTheMonitorsInIndividualLayout) {
    host.window.rendering_mode = RenderingMode::separate_projections;
    host.window.per_monitor_projection_layout = PerMonitorProjectionLayout::individual;
    host.monitors = {{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}};
    frame();
    EXPECT_EQ(camera->getTouchAreas().size(), 3u);
    host.window.per_monitor_projections_override_monitors = true;
    // With the override on, this setting decides the number of areas, 4, in place of the three
    // monitor rectangles.
    host.window.per_monitor_projections_monitors = {2, 2};
    frame();
    EXPECT_EQ(camera->getTouchAreas().size(), 4u);
}

TEST_F(CameraTest, CursorRayAtTheCentreIsTheViewDirection) {
    frame();
    // The cursor is given relative to the view, with 0, 0 as its centre, not in window pixels.
    const Ray ray = camera->getRayFromCursor({0, 0});
    EXPECT_NEAR(ray.origin.x, 1.0f, 1e-3f);
    EXPECT_NEAR(ray.origin.y, 2.0f, 1e-3f);
    // The wider tolerance on z leaves room for a ray that starts on the near plane, 0.001 ahead of
    // the eye.
    EXPECT_NEAR(ray.origin.z, 3.0f, 2e-3f);
    EXPECT_NEAR(ray.direction.z, -1.0f, 1e-4f);
    // With an identity pose the view-projection is the projection.
    camera->setPose(Mat4::identity());
    const Mat4 vp = camera->getViewProjection();
    for (int i = 0; i < 16; ++i) {
        // Exact comparison is possible because the inverse of an identity pose is again the
        // identity, and multiplying by it rounds nothing.
        EXPECT_EQ(vp.m[i], camera->getProjection().m[i]);
    }
}

TEST_F(CameraTest, MonoViewUsesTheProjectEyeAndStereoDrawsLeftFirst) {
    frame();
    Texture color = Texture::create({8, 8}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    target.bind();
    host.project.camera_eye = CameraEye::left;
    camera->render({0, 0, 0, 1});
    ASSERT_EQ(host.drawnViews.size(), 1u);
    EXPECT_EQ(host.drawnViews[0].hmdMode, HmdMode::Hmd);
    EXPECT_EQ(host.drawnViews[0].eye, 1);
    EXPECT_EQ(host.gizmoDraws, 1);
    host.project.camera_eye = CameraEye::all;
    camera->render({0, 0, 0, 1});
    // The list was not cleared after the first render, so this second view sits at index 1.
    EXPECT_EQ(host.drawnViews[1].hmdMode, HmdMode::None);
    EXPECT_EQ(host.drawnViews[1].eye, 0);
    target.unbind();
    // Stereo on the window's back buffer (GL reports the missing right buffer; the order still shows).
    host.window.use_3d = true;
    host.drawnViews.clear();
    camera->render({0, 0, 0, 1});
    // Empties GL's error queue so that the errors expected from this render do not surface in a
    // later check.
    while (!gl_get_error_string().empty()) {
    }
    ASSERT_EQ(host.drawnViews.size(), 2u);
    EXPECT_EQ(host.drawnViews[0].eye, 1);
    EXPECT_EQ(host.drawnViews[1].eye, 2);
}

TEST_F(CameraTest, AutomaticVideoPackingClearsThePixelIdAttachmentToZero) {
    frame();
    Texture color = Texture::create({4, 4}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    Texture ids = Texture::create({4, 4}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                  TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    target.attachColor(ids, 1);
    target.bind();
    // Grey is neither of the values checked below, so the red and the zeros have to come from the
    // camera's own clear. That clear asks for alpha 1, yet the second attachment must end up with
    // alpha 0.
    target.clear({0.5f, 0.5f, 0.5f, 0.5f});
    host.project.automatic_video_packing = true;
    camera->clear({1, 0, 0, 1});
    target.unbind();
    std::vector<u8> px(64);
    color.download({px.data(), 64});
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    ids.download({px.data(), 64});
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[3], 0);
}

// Sum of all pixels seen by a camera above the grid, looking down.
u64 grid_light(FakeHost& host, CameraFps& camera) {
    Texture color = Texture::create({64, 64}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    target.bind();
    // Starts from zero in all four channels, alpha included, so that a view in which nothing is
    // drawn sums to exactly 0.
    target.clear({0, 0, 0, 0});
    camera.renderEyes({0, 0, 64, 64});
    target.unbind();
    std::vector<u8> px(64 * 64 * 4);
    color.download({px.data(), static_cast<i32>(px.size())});
    u64 sum = 0;
    for (u8 v : px) {
        sum += v;
    }
    (void)host;
    return sum;
}

TEST_F(CameraTest, GridOnlyForOrbitShowsInOrbitAndHidesInFirstPerson) {
    host.project.grid_behaviour = CameraGridBehaviour::only_for_orbit;
    // With the background hidden as well, any light in the sum comes from the grid.
    host.project.background_behaviour = CameraGridBehaviour::hide;
    CameraState s = camera->getState();
    s.position = {0, 2, 0};
    // The state carries angles for both modes. A pitch of -1.5 radians looks almost straight down
    // from height 2, so the grid would be in view in first person too, and the zero there is due
    // to the setting.
    s.pitch = -1.5f;
    s.phi = -1.0f;
    s.r = 3.0f;
    camera->setState(s);
    camera->update({0.1, false, 64, 64});
    EXPECT_EQ(grid_light(host, *camera), 0u);
    camera->setMode(static_cast<i32>(CameraMode::Orbit));
    // Switching the mode is followed by an update because the pose used for drawing is built
    // there.
    camera->update({0.1, false, 64, 64});
    EXPECT_GT(grid_light(host, *camera), 0u);
}

// The orbit view of the ground grid and focus indicator, written to the build
// folder as camera_orbit_grid.png for a look by eye; the centre shows the
// focus cross brighter than the grid around it.
TEST_F(CameraTest, OrbitViewPictureShowsGridAndFocus) {
    host.project.background_behaviour = CameraGridBehaviour::hide;
    CameraState s = camera->getState();
    s.phi = -0.6f;
    s.r = 4.0f;
    camera->setState(s);
    camera->setMode(static_cast<i32>(CameraMode::Orbit));
    camera->update({0.1, false, 256, 256});
    Texture color = Texture::create({256, 256}, TextureKind::Tex2d, TextureFormat::RGBA,
                                    TextureFilter::Nearest, TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    target.bind();
    target.clear({0.1f, 0.1f, 0.12f, 1.0f});
    camera->renderEyes({0, 0, 256, 256});
    target.unbind();
    std::vector<u8> px(256 * 256 * 4);
    color.download({px.data(), static_cast<i32>(px.size())});
    // GL rows run bottom-up; the picture is stored top row first.
    std::vector<u8> flipped(px.size());
    for (int y = 0; y < 256; ++y) {
        // A row is 256 * 4 = 1024 bytes. Output row 0 takes input row 255, the last 1024 bytes of
        // the download.
        std::copy(px.begin() + (255 - y) * 1024, px.begin() + (256 - y) * 1024, flipped.begin() + y * 1024);
    }
    const std::vector<u8> png = test::encode_png(256, 256, flipped);
    // Written before the check, so the picture is there to look at when the check fails.
    test::write_file("camera_orbit_grid.png", std::string(png.begin(), png.end()));
    u32 brightest = 0;
    // Scans the red channel of the central 8 by 8 pixels. The block lies evenly around the middle,
    // so the unflipped rows serve as well. The cleared background has a red value of about 26, far
    // below the limit of 100.
    for (int y = 124; y < 132; ++y) {
        for (int x = 124; x < 132; ++x) {
            brightest = std::max<u32>(brightest, px[(y * 256 + x) * 4]);
        }
    }
    EXPECT_GT(brightest, 100u);
}

TEST(CameraEnums, TextsAndInvalidValues) {
    EXPECT_STREQ(hmd_mode_to_string(HmdMode::Hmd), "Hmd");
    EXPECT_STREQ(stereo_eye_to_string(3), "None");
    EXPECT_STREQ(video_stereo_mode_to_string(VideoStereoMode::up_down), "Up Down");
    EXPECT_STREQ(video_mono_use_eye_to_string(VideoMonoUseEye::right), "Right");
    // A death test makes the call in a child process and matches its error output, so the abort
    // does not end the test run. The value 4 is the first one past the valid eye values, as 3
    // still has a text.
    EXPECT_DEATH(stereo_eye_to_string(4), "Invalid enum value");
    EXPECT_DEATH(hmd_mode_to_string(static_cast<HmdMode>(3)), "Invalid enum value");
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// The property panel builds a full Dear ImGui frame for both modes, with saved states listed.
TEST_F(CameraTest, PropertyPanelDrawsInBothModes) {
    ImGui::CreateContext();
    // Keeps ImGui from reading or writing its settings file in the working folder.
    ImGui::GetIO().IniFilename = nullptr;
    ImGuiIO& io = ImGui::GetIO();
    // No platform backend runs here, so the display size and time step that NewFrame() needs are
    // set by hand.
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Asking for the pixels builds the font atlas, which has to exist before the first NewFrame();
    // the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    host.project.saved_camera_states.resize(2);
    for (i32 mode : {0, 1}) {
        camera->setMode(mode);
        // A new window is measured in its first frame and drawn from the second.
        for (int frame = 0; frame < 2; ++frame) {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("Camera");
            // Forces the next collapsible item open, so that the panel's contents are laid out and
            // not just its header.
            ImGui::SetNextItemOpen(true);
            camera->drawGui();
            ImGui::End();
            ImGui::Render();
        }
        // The draw data belongs to the ImGui context and is valid after Render(), so it is read
        // before the next frame and before the context is destroyed.
        EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    }
    ImGui::DestroyContext();
    // Drawing without any click must neither add nor remove saved states.
    EXPECT_EQ(host.project.saved_camera_states.size(), 2u);
}

} // namespace
} // namespace Kavo
