// The realtime audio link end to end: a 1 kHz tone played into a null sink
// ("kavo_src") and captured from its monitor by the sending link crosses two
// network managers on loopback and leaves the receiving link's output (the
// default null sink) at 1 kHz, for every decodable period; a removed capture device ends sending and the retry resumes it; a
// recording's datagrams play back through a link in playback mode.
#include "modules/realtime_audio/realtime_audio_link.h"

#include <opus/opus_custom.h>

#include <atomic>
#include <cmath>

#include <gtest/gtest.h>
#include <soundio/soundio.h>

#include "modules/realtime_audio/audio_datagram.h"
#include "modules/realtime_audio/audio_probe.h"
#include "net/link/network_manager.h"
#include "network/loopback_link.h"
#include "network/network_manager_threaded_api.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;
using test::device_with_id;
using test::eventually;

// Matches the number given to test::loopback_link(), so a test can wait for the link it has just
// added.
net::link::LinkUuid link_uuid(u8 n) {
    net::link::LinkUuid id{};
    id[0] = n;
    return id;
}

// The tone's sink "kavo_src" and the default output "kavo_out" are kept apart, so a tone heard on
// the monitor of "kavo_out" must have gone through a link or been played by one. The links are
// locals of the test bodies and are given pointers to the fixture's managers and api, so they have
// to end before these do.
class RealtimeAudioLinkTest : public test::PulseTest {
protected:
    void SetUp() override {
        test::PulseTest::SetUp();
        // The tone is loaded before the audio system starts, and the default output is set back to
        // "kavo_out" in the same step, since a newly loaded sink might become the default.
        ASSERT_TRUE(loadTone());
        system = AudioSystem::create({SoundIoBackendPulseAudio});
        test::on_render_thread([&] { system.initializeOnRenderThread(); });
        api = system.getThreadedApi();
        ASSERT_TRUE(api->isInitialized());
        ASSERT_TRUE(eventually([&] { return test::has_capture(api, tone_device); }));
        ASSERT_TRUE(eventually([&] { return api->getDefaultOutputDevice().id == "kavo_out"; }));
    }

    // The sender's microphone: a steady 1 kHz tone played into a null sink.
    bool loadTone() {
        // The steps are chained, so a failure skips the rest and is returned. The module index is
        // kept because one test unloads the sink and then calls this again to bring it back.
        toneModule = pulse.loadModule("module-null-sink", {"sink_name=kavo_src", "rate=48000"});
        return toneModule >= 0 && pulse.playTone("kavo_src") && pulse.pactl({"set-default-sink", "kavo_out"});
    }
    static constexpr const char* tone_device = "kavo_src.monitor";
    void TearDown() override { system = AudioSystem(); }

    // Two stations on loopback: `sender` sends to `receiver`.
    void connectStations() {
        receiver = NetworkManagerThreadedApi::create(true);
        sender = NetworkManagerThreadedApi::create(true);
        // The receiving side comes up first on port 0. The port it really got is read from the
        // running link and handed to the sender's link, so no fixed port can clash.
        FfiLinkSettings in = test::loopback_link(1, true, 0);
        ASSERT_TRUE(receiver.addLink(&in));
        auto& manager = *network_manager_raw_handle(receiver.getHandle());
        ASSERT_TRUE(manager.wait_for_link(link_uuid(1), 10s));
        const u16 port = manager.link_local_address(link_uuid(1))->port();
        FfiLinkSettings out = test::loopback_link(2, false, port);
        ASSERT_TRUE(sender.addLink(&out));
        ASSERT_TRUE(network_manager_raw_handle(sender.getHandle())->wait_for_link(link_uuid(2), 10s));
    }

    // Opens a new capture on each call. If that fails it returns a Heard without sound, so the
    // caller's own check fails too; ASSERT cannot be used in a function that returns a value.
    test::Heard listenToTheSink(i32 periods) {
        auto monitor = RealtimeAudioCapture::create(api, device_with_id("kavo_out.monitor"), false, 480);
        EXPECT_NE(monitor, nullptr);
        if (!monitor) {
            return {};
        }
        return test::listen(*monitor, periods, 1500);
    }

    i32 toneModule = -1;
    AudioSystem system;
    AudioSystemThreadedApi* api = nullptr;
    NetworkManagerThreadedApi receiver;
    NetworkManagerThreadedApi sender;
};

TEST_F(RealtimeAudioLinkTest, AToneCrossesTwoLinksAtTheSameFrequencyForEveryDecodablePeriod) {
    connectStations();
    // Walks the period setting's values 0 to 6 and skips those that cannot be decoded, such as 256
    // frames. Both links are made anew in each round, while the stations stay connected.
    for (i32 periodValue = 0; periodValue < 7; ++periodValue) {
        if (!audio_period_is_decodable(audio_period_frames(periodValue))) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "period " << audio_period_frames(periodValue) << " frames");
        RealtimeAudioLink in = RealtimeAudioLink::create(
            {api, &receiver, nullptr}, true, test::receiver_settings(), RealtimeAudioLinkMode::network);
        ASSERT_TRUE(eventually([&] { return in.isReceiving(); }));
        // Foreign and early datagrams: an announcement of no known period, a
        // frame before any announcement, a foreign marker. None may end the
        // receiver or play.
        const u8 unknownPeriod[] = {0x00, 0xA1, 0xE1, 0x01};
        const u8 undecodable[] = {0x00, 0xA1, 0x00, 0x01}; // 256 frames
        sender.sendData(undecodable, 4, 1);
        // Four header bytes and three payload bytes, the shortest frame the parser takes. It is
        // well-formed, so only the lack of a usable announcement keeps it from being played.
        const u8 early[] = {0x00, 0xA2, 0x17, 0xFC, 1, 2, 3};
        const u8 foreign[] = {0x00, 0xA7, 0, 0};
        sender.sendData(unknownPeriod, 4, 1);
        sender.sendData(early, 7, 1);
        sender.sendData(foreign, 4, 1);

        // Created after the stray datagrams, so the tone can only be heard if the receiver got
        // past them.
        RealtimeAudioLink out =
            RealtimeAudioLink::create({api, &sender, nullptr}, true, test::tone_sender_settings(periodValue),
                                      RealtimeAudioLinkMode::network);
        ASSERT_TRUE(eventually([&] { return out.isSending(); }));
        const test::Heard heard = listenToTheSink(60);
        ASSERT_TRUE(heard.sound) << "nothing reached the receiver's sink";
        // A period decoded at the wrong length or rate would shift the pitch, so the frequency
        // checks more than the mere arrival of sound.
        EXPECT_NEAR(heard.frequency, 1000.0, 10.0);
        EXPECT_TRUE(in.isReceiving());
        EXPECT_TRUE(out.isSending());
    }
}

TEST_F(RealtimeAudioLinkTest, ARemovedDeviceEndsSendingAndTheRetryResumesIt) {
    connectStations();
    // The link reads its time from this value, so the retry delay is tested without waiting for
    // it. It is atomic because the link's own threads may read the clock while the test sets it.
    std::atomic<r64> now{0.0};
    const auto settings = test::tone_sender_settings(3);
    RealtimeAudioLink out = RealtimeAudioLink::create({api, &sender, nullptr, [&] { return now.load(); }}, true,
                                                      settings, RealtimeAudioLinkMode::network);
    ASSERT_TRUE(eventually([&] { return out.isSending(); }));

    ASSERT_TRUE(pulse.unloadModule(toneModule));
    ASSERT_TRUE(eventually([&] { return !out.isSending(); })) << "the send thread did not end";
    // "Wanted" and "sending" are separate states: losing the device ends the sending but leaves
    // the wish, which is what makes update() try again.
    EXPECT_TRUE(out.isSendWanted());
    // Well over 2 s after the first start at 0.0, so this update makes an attempt. It fails, and
    // the delay now counts from 10.0.
    now = 10.0;
    out.update(settings); // the device is gone: the start only logs and stays wanted
    EXPECT_FALSE(out.isSending());
    EXPECT_TRUE(out.isSendWanted());

    ASSERT_TRUE(loadTone());
    // The device must be listed again before the clock moves on, or the attempt at 12.1 would fail
    // and start another delay.
    ASSERT_TRUE(eventually([&] { return test::has_capture(api, tone_device); }));
    now = 11.9; // 1.9 s after the last attempt
    out.update(settings);
    // Polls for half a second (5 tenths) and expects nothing to start.
    EXPECT_FALSE(eventually([&] { return out.isSending(); }, 5)) << "retried before 2 s";
    // 2.1 s after the attempt at 10.0. The update at 11.9 must not have counted as an attempt, or
    // this one would come only 0.2 s later and be held back.
    now = 12.1;
    out.update(settings);
    EXPECT_TRUE(eventually([&] { return out.isSending(); })) << "no retry after 2 s";

    // An explicit stop clears the wish. At 20.0 the delay has long passed, so only the cleared
    // wish keeps update() from starting again.
    out.stopSend();
    EXPECT_FALSE(out.isSendWanted());
    now = 20.0;
    out.update(settings);
    EXPECT_FALSE(out.isSending());
}

TEST_F(RealtimeAudioLinkTest, RecordedDatagramsPlayBackThroughALinkInPlaybackMode) {
    // No network managers are given: in playback mode the datagrams come in through pushData()
    // instead.
    RealtimeAudioLink player = RealtimeAudioLink::create({api, nullptr, nullptr}, true, Config::RealtimeAudioSettings{},
                                                         RealtimeAudioLinkMode::recording_playback);
    ASSERT_TRUE(eventually([&] { return player.isReceiving(); }));
    RealtimeAudioLinkThreadedPlaybackApi* playback = player.getThreadedPlaybackApi();
    ASSERT_NE(playback, nullptr);

    int error = 0;
    OpusCustomMode* mode = opus_custom_mode_create(48000, 480, &error);
    ASSERT_NE(mode, nullptr);
    OpusCustomEncoder* encoder = opus_custom_encoder_create(mode, 2, &error);
    ASSERT_NE(encoder, nullptr);
    u8 announcement[4];
    write_audio_announcement(announcement, 480);
    // The announcement goes first because it tells the receiver the period. It must match the 480
    // frames the encoder mode was made for.
    playback->pushData(announcement, 4);
    u16 sequence = audio_first_sequence;
    i64 phase = 0;
    // Encodes the next 10 ms of a 1 kHz tone and pushes it as one datagram. `phase`, `sequence`
    // and the encoder's state carry on between calls, so the frames form one unbroken stream.
    auto pushFrame = [&] {
        std::vector<float> pcm(960);
        for (i32 f = 0; f < 480; ++f, ++phase) {
            pcm[static_cast<size_t>(f * 2)] = pcm[static_cast<size_t>(f * 2 + 1)] =
                0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<r64>(phase) / 48000.0));
        }
        u8 datagram[audio_max_datagram_bytes];
        // The payload is encoded in place behind the four header bytes, hence n + 4 bytes in all.
        // Opus returns a negative number on error, which the next check catches along with
        // payloads too short to be a valid frame.
        const int n = opus_custom_encode_float(encoder, pcm.data(), 480, datagram + 4, audio_max_payload_bytes);
        ASSERT_GT(n, 2);
        write_audio_frame_header(datagram, sequence++);
        playback->pushData(datagram, n + 4);
    };
    // Five frames give the player 50 ms of lead; after that, one frame is pushed for each period
    // read from the monitor.
    for (int i = 0; i < 5; ++i) {
        pushFrame();
    }
    auto monitor = RealtimeAudioCapture::create(api, device_with_id("kavo_out.monitor"), false, 480);
    ASSERT_NE(monitor, nullptr);
    const test::Heard heard = test::listen(*monitor, 60, 1500, [&](i32) { pushFrame(); });
    // The encoder uses the mode, so it is destroyed first. Both go before the next ASSERT, which
    // would return early and leak them.
    opus_custom_encoder_destroy(encoder);
    opus_custom_mode_destroy(mode);
    ASSERT_TRUE(heard.sound);
    EXPECT_NEAR(heard.frequency, 1000.0, 10.0);
}

// The receive direction needs no output: with the station's speaker gone,
// what arrives is received, counted and decoded (and recorded, see the
// sound devices program test) but not played; once a speaker is there the
// link opens it at its next attempt (2 s later on its clock) and plays.
TEST_F(RealtimeAudioLinkTest, ReceivedAudioIsCountedWithoutAnOutputAndPlaysOnceOneIsThere) {
    // Given a module name instead of an index, pactl unloads all its instances, so the tone's sink
    // goes along with the output. The default output's id then becomes empty.
    ASSERT_TRUE(pulse.pactl({"unload-module", "module-null-sink"}));
    ASSERT_TRUE(eventually([&] { return api->getDefaultOutputDevice().id.empty(); }));
    std::atomic<r64> now{0.0};
    RealtimeAudioLink player = RealtimeAudioLink::create({api, nullptr, nullptr, [&] { return now.load(); }}, true,
                                                         Config::RealtimeAudioSettings{},
                                                         RealtimeAudioLinkMode::recording_playback);
    ASSERT_TRUE(eventually([&] { return player.isReceiving(); })) << "no receive thread without an output";
    RealtimeAudioLinkThreadedPlaybackApi* playback = player.getThreadedPlaybackApi();
    int error = 0;
    OpusCustomMode* mode = opus_custom_mode_create(48000, 480, &error);
    ASSERT_NE(mode, nullptr);
    OpusCustomEncoder* encoder = opus_custom_encoder_create(mode, 2, &error);
    ASSERT_NE(encoder, nullptr);
    u8 announcement[4];
    write_audio_announcement(announcement, 480);
    playback->pushData(announcement, 4);
    u16 sequence = audio_first_sequence;
    // Pushes a constant level instead of a tone: only the counters are checked here, never the
    // sound.
    auto pushFrames = [&](int count) {
        std::vector<float> pcm(960, 0.25f);
        for (int i = 0; i < count; ++i) {
            u8 datagram[audio_max_datagram_bytes];
            const int n = opus_custom_encode_float(encoder, pcm.data(), 480, datagram + 4, audio_max_payload_bytes);
            ASSERT_GT(n, 2);
            write_audio_frame_header(datagram, sequence++);
            playback->pushData(datagram, n + 4);
        }
    };
    pushFrames(20);
    // 20 frames of 480 samples per channel make 9600 decoded frames. Decoding runs on another
    // thread, so the count is polled.
    EXPECT_TRUE(eventually([&] { return player.receiveCounts().decodedFrames >= 480 * 20; }))
        << player.receiveCounts().decodedFrames << " frames decoded";
    RealtimeAudioReceiveCounts counts = player.receiveCounts();
    // The announcement counts as a datagram too: 1 + 20 = 21.
    EXPECT_GE(counts.datagrams, 21u);
    EXPECT_EQ(counts.playedFrames, 0u);
    EXPECT_FALSE(counts.playing);

    ASSERT_GE(pulse.loadModule("module-null-sink", {"sink_name=kavo_out", "rate=48000"}), 0);
    ASSERT_TRUE(eventually([&] { return api->getDefaultOutputDevice().id == "kavo_out"; }));
    // 3 s after the attempt at 0.0, so past the 2 s delay. update() is not called: the link has to
    // open the output by itself.
    now = 3.0; // the next attempt is due
    EXPECT_TRUE(eventually([&] {
        // Each poll pushes one more frame, because the earlier ones were decoded without being
        // played and playedFrames can only grow with new audio. One 10 ms frame per 10 ms poll is
        // also about the pace of playback.
        pushFrames(1);
        return player.receiveCounts().playing && player.receiveCounts().playedFrames > 0;
    })) << "the output that came back was not opened";
    opus_custom_encoder_destroy(encoder);
    opus_custom_mode_destroy(mode);
}

} // namespace
} // namespace Kavo
