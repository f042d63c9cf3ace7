// The engine drives the audio system (connects at render-thread start, follows
// the private PulseAudio daemon's devices and reconnects after it went away,
// all from its frames) and the streamer's own audio link sends through the
// engine's network manager: a 1 kHz tone captured from a null sink's monitor
// crosses a loopback link to a second station and leaves that station's
// output at 1 kHz. The frame state's switches turn the link's directions off
// and on.
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "audio/private_pulse.h"
#include "engine/engine_fixture.h"
#include "kavo_zirodava/streamer_audio.h"
#include "modules/realtime_audio/audio_probe.h"
#include "net/link/network_manager.h"
#include "network/loopback_link.h"
#include "network/loopback_receiver.h"
#include "network/network_manager_service.h"
#include "network/network_manager_threaded_api.h"
#include "scene/camera_control.h"

namespace Kavo::test {
namespace {

using namespace std::chrono_literals;

class StreamerAudioTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The daemon first: the engine's audio system connects to it when the
        // render-thread part starts.
        ASSERT_TRUE(pulse.start()) << pulse.error();
        start();
        ASSERT_NE(engine.getAudioSystem(), nullptr);
        api = engine.getAudioSystem()->getThreadedApi();
    }

    // Frames until cond holds; false after 20 s, far above what any step needs.
    bool framesUntil(const std::function<bool()>& cond) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            frame();
            if (cond()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    PrivatePulse pulse;
    AudioSystemThreadedApi* api = nullptr;
};

TEST_F(StreamerAudioTest, TheEngineConnectsTheAudioSystemFollowsDevicesAndReconnectsAfterTheServerWentAway) {
    ASSERT_TRUE(api->isInitialized()) << "connected when the render-thread part started";
    EXPECT_TRUE(framesUntil([&] { return api->getDefaultOutputDevice().id == "kavo_out"; }));

    // A device plugged in while the program runs shows in the lists.
    ASSERT_GE(pulse.loadModule("module-null-sink", {"sink_name=kavo_plugged", "rate=48000"}), 0);
    EXPECT_TRUE(framesUntil([&] { return has_capture(api, "kavo_plugged.monitor"); }))
        << "the new sink's monitor never appeared";

    // The server goes away: the frames notice it; once it is back, the
    // frames' retry (every 2 s) connects again.
    pulse.kill();
    ASSERT_TRUE(framesUntil([&] { return !api->isInitialized(); })) << "the lost server was not noticed";
    ASSERT_TRUE(pulse.start()) << pulse.error();
    EXPECT_TRUE(framesUntil([&] { return api->isInitialized(); })) << "no reconnection";
    EXPECT_TRUE(framesUntil([&] { return api->getDefaultOutputDevice().id == "kavo_out"; }));
}

TEST_F(StreamerAudioTest, TheStreamersLinkSendsAToneThroughTheEnginesNetworkToAnotherStation) {
    // The microphone: a steady tone into a null sink; the other station plays
    // to the default sink.
    ASSERT_GE(pulse.loadModule("module-null-sink", {"sink_name=kavo_src", "rate=48000"}), 0);
    ASSERT_TRUE(pulse.playTone("kavo_src"));
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "kavo_out"}));
    ASSERT_TRUE(framesUntil([&] {
        return has_capture(api, "kavo_src.monitor") && api->getDefaultOutputDevice().id == "kavo_out";
    }));

    // The other station: its own network manager receiving on a port the
    // system chooses, and its own link playing what arrives.
    NetworkManagerThreadedApi station = NetworkManagerThreadedApi::create(true);
    FfiLinkSettings in = loopback_link(1, true, 0);
    ASSERT_TRUE(station.addLink(&in));
    net::link::LinkUuid inUuid{};
    inUuid[0] = 1;
    auto& stationManager = *network_manager_raw_handle(station.getHandle());
    ASSERT_TRUE(stationManager.wait_for_link(inUuid, 10s));
    const u16 port = stationManager.link_local_address(inUuid)->port();
    RealtimeAudioLink listener = RealtimeAudioLink::create(
        {api, &station, nullptr}, true, receiver_settings(), RealtimeAudioLinkMode::network);
    ASSERT_TRUE(eventually([&] { return listener.isReceiving(); }));

    // The streamer: the engine's network manager sends to that port, and the
    // render loop's link is made the way the loop makes it.
    const std::vector<Config::LinkSettings> links{loopback_sender(port)};
    const Config::RealtimeAudioSettings settings = tone_sender_settings(3); // 480-frame periods
    std::unique_ptr<RealtimeAudioLink> link;
    onRenderThread([&] {
        engine.updateNetworkLinks(links);
        link = create_streamer_audio_link(engine, true, settings);
    });
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(framesUntil([&] {
        onRenderThread([&] {
            engine.updateNetworkLinks(links);
            link->update(settings);
        });
        return link->isSending();
    })) << "the streamer's link did not start sending";

    auto monitor = RealtimeAudioCapture::create(api, device_with_id("kavo_out.monitor"), false, 480);
    ASSERT_NE(monitor, nullptr);
    const Heard heard = listen(*monitor, 60, 1500);
    ASSERT_TRUE(heard.sound) << "nothing reached the other station's sink";
    EXPECT_NEAR(heard.frequency, 1000.0, 10.0);

    // The frame state's switches (what plug-ins request), as the loop applies
    // them after the GUI: off, on again, and an "on" while on changes nothing.
    struct Step {
        bool sendOn;
        bool receiveOn;
    };
    FrameState& state = *engine.getFrameState();
    for (const Step step :
         {Step{false, false}, Step{true, false}, Step{true, true}, Step{true, true}, Step{false, false}}) {
        SCOPED_TRACE(testing::Message() << "send " << step.sendOn << ", receive " << step.receiveOn);
        state.setAudioSendEnabled(step.sendOn);
        state.requestAudioSendChange(true);
        state.setAudioReceiveEnabled(step.receiveOn);
        state.requestAudioReceiveChange(true);
        onRenderThread([&] {
            StreamerAudioSwitch audioSwitch(*link, settings);
            state.applyAudioReceive(audioSwitch);
            state.applyAudioSend(audioSwitch);
        });
        EXPECT_EQ(link->isSendWanted(), step.sendOn);
        EXPECT_EQ(link->isReceiveWanted(), step.receiveOn);
        if (step.sendOn) {
            EXPECT_TRUE(eventually([&] { return link->isSending(); }));
        } else {
            EXPECT_FALSE(link->isSending());
        }
    }
    onRenderThread([&] { link.reset(); });
}

} // namespace
} // namespace Kavo::test
