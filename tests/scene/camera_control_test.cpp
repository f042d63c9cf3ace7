// Camera requests applied to a real first-person camera (GL context for its
// grid and indicator objects), the separate-projection fov rule, the extra
// transform, and the frame state's output size, streamer-stopped flag and
// audio switches.
#include <gtest/gtest.h>

#include "camera/camera_fps.h"
#include "camera_test_host.h"
#include "gl_test_env.h"
#include "math/matrix.h"
#include "scene/camera_control.h"

namespace Kavo {
namespace {

// Fixture for the tests that drive a real camera. Members are destroyed in reverse order, so the
// camera goes before the host it was given a pointer to, and the control goes before the settings
// it points at. Keep the declarations in this order.
class CameraControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the camera is built, since its grid and indicator objects need the GL
        // context.
        KAVO_REQUIRE_GL();
        camera = std::make_unique<CameraFps>(&host);
        control.setSettings(&settings);
    }

    test::FakeCameraHost host;
    std::unique_ptr<CameraFps> camera;
    Config::KavoSettings settings;
    CameraControl control;
};

TEST_F(CameraControlTest, RequestsApplyOnceInFixedOrderAndGettersReportTheCamera) {
    control.setYawPitch(0.25f, -0.5f);
    control.setPosition({1.0f, 2.0f, 3.0f});
    control.setFov(70.0f);
    control.applyToCamera(camera.get());
    // The requested values are compared exactly: they reach the camera with no arithmetic that
    // could round them.
    EXPECT_EQ(camera->getYawPitch().x, 0.25f);
    EXPECT_EQ(camera->getYawPitch().y, -0.5f);
    EXPECT_EQ(camera->getPosition().z, 3.0f);
    EXPECT_EQ(camera->getFov(), 70.0f);

    // Applied requests are not applied again: the camera's own changes win
    // and the getters follow them.
    camera->setFov(55.0f);
    camera->setPosition({9.0f, 0.0f, 0.0f});
    // No request is pending here, so this call only carries the camera's 55 and 9 back to the
    // control's getters.
    control.applyToCamera(camera.get());
    EXPECT_EQ(camera->getFov(), 55.0f);
    EXPECT_EQ(control.getFov(), 55.0f);
    EXPECT_EQ(control.getPosition().x, 9.0f);

    // A whole navigation state overrides the single requests of the frame.
    CameraState state = CameraControl::defaultNavigationState();
    state.fov = 90.0f;
    state.position = {4.0f, 5.0f, 6.0f};
    // These two requests share a frame with the state and differ from it, so a fov of 90 and an x
    // of 4 can only have come from the state.
    control.setFov(70.0f);
    control.setPosition({-1.0f, -1.0f, -1.0f});
    control.setNavigationState(state);
    control.applyToCamera(camera.get());
    EXPECT_EQ(camera->getFov(), 90.0f);
    EXPECT_EQ(camera->getPosition().x, 4.0f);
    EXPECT_EQ(control.getNavigationState().fov, 90.0f);

    // The mode switch applies before the state is read back: orbit values.
    control.setNavigationMode(1);
    control.applyToCamera(camera.get());
    EXPECT_EQ(camera->getMode(), 1);
    EXPECT_EQ(control.getNavigationMode(), 1);
    EXPECT_FLOAT_EQ(control.getViewAngles().x, state.theta);
    // In mode 1 the fov is the state's orbit_fov, no longer the 90 set in its fov field.
    EXPECT_EQ(control.getFov(), state.orbit_fov);
}

// Only separate projections with a horizontal or vertical layout send a fov request to the
// settings, each to its own field. The custom layout and the single projection send it to the
// camera.
TEST_F(CameraControlTest, SeparateProjectionsKeepTheFovInTheSettings) {
    struct Case {
        Config::RenderingMode mode;
        Config::SeparateProjectionLayout layout;
        bool toHorizontal;
        bool toVertical;
    };
    const Case cases[] = {
        {Config::RenderingMode::separate_projections, Config::SeparateProjectionLayout::horizontal, true, false},
        {Config::RenderingMode::separate_projections, Config::SeparateProjectionLayout::vertical, false, true},
        {Config::RenderingMode::separate_projections, Config::SeparateProjectionLayout::custom, false, false},
        {Config::RenderingMode::single_projection, Config::SeparateProjectionLayout::horizontal, false, false},
    };
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: the layout counts in tens, the
        // mode in units.
        SCOPED_TRACE(static_cast<int>(c.layout) * 10 + static_cast<int>(c.mode));
        // Assigned in place, because the control keeps the pointer it got in SetUp and must see
        // each case's values there.
        settings = Config::KavoSettings{};
        settings.window.rendering_mode = c.mode;
        settings.window.per_monitor_projection_layout = c.layout;
        // 80 differs from the requested 42, so the camera's fov shows where the request went. In
        // the horizontal case the camera stays at 80, the horizontal field becomes 42 and the
        // vertical one keeps its default.
        camera->setFov(80.0f);
        const r32 horizontal = settings.window.separate_projection_horizontal_fov_deg;
        const r32 vertical = settings.window.separate_projection_vertical_fov_deg;
        control.setFov(42.0f);
        control.applyToCamera(camera.get());
        const bool toSettings = c.toHorizontal || c.toVertical;
        EXPECT_EQ(camera->getFov(), toSettings ? 80.0f : 42.0f);
        EXPECT_EQ(settings.window.separate_projection_horizontal_fov_deg, c.toHorizontal ? 42.0f : horizontal);
        EXPECT_EQ(settings.window.separate_projection_vertical_fov_deg, c.toVertical ? 42.0f : vertical);
        // The getter reports 42 in each case, even where the camera itself still has 80.
        EXPECT_EQ(control.getFov(), 42.0f);
        EXPECT_EQ(control.getNavigationState().fov, toSettings ? 42.0f : camera->getState().fov);
    }
}

// A translation and a scale on the same axis do not commute: one order shifts x by 1, the other by
// 2. Multiplying in the wrong order would therefore fail the comparison.
TEST(CameraControlExtraTransform, AppendsOnTheRightAndResets) {
    CameraControl control;
    const Mat4 a = Mat4::translation({1.0f, 0.0f, 0.0f});
    Mat4 b = Mat4::identity();
    b.m[0] = 2.0f; // scale x
    control.appendExtraTransform(a);
    control.appendExtraTransform(b);
    const Mat4 expected = mat4_mul(a, b);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(control.getExtraTransform().m[i], expected.m[i]) << i;
    }
    control.resetExtraTransform();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(control.getExtraTransform().m[i], Mat4::identity().m[i]) << i;
    }
}

TEST(FrameStateTest, EffectiveOutputSizeFollowsTheFixedSizeWhileSet) {
    FrameState state;
    state.commit({1280, 720}, 16.5f);
    EXPECT_EQ(state.getOutputSize(), (Vec2i{1280, 720}));
    EXPECT_EQ(state.getZirodavaTiming(), 16.5f);
    state.setFixedOutputSize({3840, 1080});
    EXPECT_TRUE(state.hasFixedOutputSize());
    EXPECT_EQ(state.getOutputSize(), (Vec2i{1280, 720})) << "takes effect at the next commit";
    state.commit({1280, 720}, -1.0f);
    EXPECT_EQ(state.getOutputSize(), (Vec2i{3840, 1080}));
    EXPECT_EQ(state.getZirodavaTiming(), -1.0f);
    state.clearOutputSize();
    // A size not used before, so the result cannot be left over from the first commit.
    state.commit({1920, 1080}, -1.0f);
    EXPECT_EQ(state.getOutputSize(), (Vec2i{1920, 1080}));
}

TEST(FrameStateTest, StreamerStoppedFlagIsReadOnce) {
    FrameState state;
    EXPECT_FALSE(state.takeBandwidthReset());
    // Set to true first, so the false read below must have come through the pointer, which refers
    // to the state's own switch.
    state.setZirodavaState(true);
    *state.zirodavaStateFlag() = false; // the streamer writes the switch
    state.requestBandwidthReset();
    EXPECT_FALSE(state.getZirodavaState());
    EXPECT_TRUE(state.takeBandwidthReset());
    EXPECT_FALSE(state.takeBandwidthReset());
}

// Counts calls apart from the on/off flags, so a second start that leaves a flag unchanged still
// shows. It does not ignore repeated calls itself; avoiding them is left to the code under test.
class CountingLink : public AudioLinkSwitch {
public:
    bool isReceiving() override { return receiving; }
    void startReceiving() override { receiving = true, ++receiveStarts; }
    void stopReceiving() override { receiving = false, ++receiveStops; }
    bool isSending() override { return sending; }
    void startSending() override { sending = true, ++sendStarts; }
    void stopSending() override { sending = false, ++sendStops; }
    bool receiving = false, sending = false;
    int receiveStarts = 0, receiveStops = 0, sendStarts = 0, sendStops = 0;
};

TEST(FrameStateTest, AudioSwitchesActOnRequestsOnly) {
    FrameState state;
    CountingLink link;
    // Enabled without a request: nothing happens.
    state.setAudioSendEnabled(true);
    state.applyAudioSend(link);
    EXPECT_EQ(link.sendStarts, 0);
    // Two requests before a frame start sending once.
    state.requestAudioSendChange(true);
    state.requestAudioSendChange(true);
    state.applyAudioSend(link);
    state.applyAudioSend(link);
    EXPECT_EQ(link.sendStarts, 1);
    EXPECT_TRUE(link.sending);
    // Disabling while not receiving does nothing; sending stops on request.
    state.setAudioReceiveEnabled(false);
    state.requestAudioReceiveChange(true);
    state.applyAudioReceive(link);
    EXPECT_EQ(link.receiveStops, 0);
    state.setAudioSendEnabled(false);
    // The argument marks a change as pending and does not give its direction: true is passed here
    // too, and sending stops because it was disabled just before.
    state.requestAudioSendChange(true);
    state.applyAudioSend(link);
    EXPECT_EQ(link.sendStops, 1);
    state.setAudioReceiveEnabled(true);
    state.requestAudioReceiveChange(true);
    state.applyAudioReceive(link);
    EXPECT_EQ(link.receiveStarts, 1);
    // Starting to receive leaves sending off: the two directions switch independently.
    EXPECT_FALSE(link.sending);
}

} // namespace
} // namespace Kavo
