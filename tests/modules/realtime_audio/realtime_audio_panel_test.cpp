// The audio link's panel in headless ImGui frames: what each state shows
// (captured through ImGui's text log), the title, and edits that reach the
// settings and the running link.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>
#include <soundio/soundio.h>

#include "audio/private_pulse.h"
#include "gui/gui_test_support.h"
#include "modules/realtime_audio/audio_probe.h"
#include "modules/realtime_audio/realtime_audio_link.h"
#include "network/network_manager_threaded_api.h"

namespace Kavo {
namespace {

using test::eventually;

// Runs an audio link against a working or missing audio backend, draws its panel one frame at a
// time and searches the text of that frame. A test first calls startAudio, which fills system and
// api, because a link is created with that api pointer. The same settings object then goes to the
// link's start calls and to draw, so a change made between two frames shows in the next one.
// Device discovery and the starts take effect on their own time, so the tests poll with eventually
// before they draw.
class RealtimeAudioPanelTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        makeContext();
    }
    void TearDown() override {
        // The link was created with a pointer obtained from the audio system, so it is replaced by
        // an empty one first; the other order would leave it with a pointer from a system already
        // gone.
        link = RealtimeAudioLink();
        system = AudioSystem();
        test::GuiFixture::TearDown();
    }
    void startAudio(std::vector<i32> backends) {
        system = AudioSystem::create(std::move(backends));
        test::on_render_thread([&] { system.initializeOnRenderThread(); });
        api = system.getThreadedApi();
    }
    // The text one frame of the panel shows.
    std::string draw(Config::RealtimeAudioSettings& settings) {
        std::string text;
        frame([&] {
            ImGui::LogToBuffer();
            link.drawGui(settings);
            // The text is copied before LogFinish, which empties ImGui's log buffer.
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return text;
    }

    AudioSystem system;
    AudioSystemThreadedApi* api = nullptr;
    RealtimeAudioLink link;
};

// Both automatic starts are off, so that a test decides when sending and receiving begin.
Config::RealtimeAudioSettings idle() {
    Config::RealtimeAudioSettings s;
    s.auto_start_sender = false;
    s.auto_start_receiver = false;
    return s;
}

TEST_F(RealtimeAudioPanelTest, WithoutAnAudioBackendOnlyTheFailureShows) {
    startAudio({SoundIoBackendNone});
    auto settings = idle();
    link = RealtimeAudioLink::create({api, nullptr, nullptr}, true, settings, RealtimeAudioLinkMode::network);
    const std::string text = draw(settings);
    EXPECT_NE(text.find("Failed to initialize audio system"), std::string::npos) << text;
    EXPECT_EQ(text.find("Send"), std::string::npos) << text;
    // ImGui takes the id from the ### part, so the visible title can change with the state while
    // the id stays the same.
    EXPECT_EQ(link.getGuiLabel(true), "Audio Streaming###_audio_streaming");
    EXPECT_EQ(link.getGuiLabel(false), "Audio###_audio_streaming");
}

TEST_F(RealtimeAudioPanelTest, SectionsFollowTheDevicesAndTheLinkState) {
    test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error();
    startAudio({SoundIoBackendPulseAudio});
    ASSERT_TRUE(eventually([&] { return test::has_capture(api, "kavo_out.monitor"); }));
    auto settings = idle();
    settings.encoder_settings.period = Config::RealtimeAudioSamplePeriod::p_e_r_i_o_d_960;
    NetworkManagerThreadedApi network = NetworkManagerThreadedApi::create(true);
    link = RealtimeAudioLink::create({api, &network, nullptr}, true, settings,
                                     RealtimeAudioLinkMode::recording_playback);

    // No device chosen: a prompt in place of the start button; the period
    // warning because processing is on at 960 frames.
    std::string text = draw(settings);
    EXPECT_NE(text.find("Please select a device from the list"), std::string::npos) << text;
    EXPECT_EQ(text.find("Start Sending"), std::string::npos) << text;
    // The device list is filled here, so the prompt checked above comes from a missing choice, not
    // from missing devices.
    EXPECT_EQ(text.find("No devices found"), std::string::npos) << text;
    EXPECT_NE(text.find("Audio Processing requires 480 frames sample period"), std::string::npos) << text;
    // The time shown corresponds to 48 frames a millisecond: 960 / 48 = 20.0 ms, and 480 gives the
    // 10.0 ms checked further down.
    EXPECT_NE(text.find("20.0 ms, 960 frames"), std::string::npos) << text;

    // Use-default offers the start button; receiving shows its stop button.
    settings.use_default_capture_device = true;
    settings.encoder_settings.period = Config::RealtimeAudioSamplePeriod::p_e_r_i_o_d_480;
    link.startReceive(settings);
    ASSERT_TRUE(eventually([&] { return link.isReceiving(); }));
    text = draw(settings);
    EXPECT_NE(text.find("Start Sending"), std::string::npos) << text;
    EXPECT_NE(text.find("Stop Receiving"), std::string::npos) << text;
    EXPECT_EQ(text.find("requires 480 frames"), std::string::npos) << text;
    EXPECT_EQ(link.getGuiLabel(false), "Audio (Receiving)###_audio_streaming");

    // Sending from the sink's monitor: period and mode greyed, stop button.
    settings.use_default_capture_device = false;
    settings.device = test::device_with_id("kavo_out.monitor");
    link.setShowSendStats(true);
    link.startSend(settings);
    ASSERT_TRUE(eventually([&] { return link.isSending(); }));
    text = draw(settings);
    EXPECT_NE(text.find("Stop Sending"), std::string::npos) << text;
    EXPECT_NE(text.find("10.0 ms, 480 frames"), std::string::npos) << text;
    EXPECT_EQ(link.getGuiLabel(true), "Audio Streaming (Sending) (Receiving)###_audio_streaming");
    // The link was given a pointer to network, a local that ends before TearDown runs, so the link
    // is dropped here while network and pulse still exist.
    link = RealtimeAudioLink();
}

} // namespace
} // namespace Kavo
