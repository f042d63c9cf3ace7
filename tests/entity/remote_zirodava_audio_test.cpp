// A replaying remote streamer plays the audio of its recording: Opus
// datagrams of a 1 kHz tone, recorded as audio records of a .qraw file, go
// from the entity's audio reader into its audio link (made by the realtime
// audio maker) and come out of a private PulseAudio daemon's default sink.
#include <gtest/gtest.h>

#include <opus/opus_custom.h>
#include <soundio/soundio.h>

#include <cmath>

#include "entity/remote_zirodava_audio.h"
#include "modules/realtime_audio/audio_datagram.h"
#include "modules/realtime_audio/audio_probe.h"
#include "processing/raw_recording/raw_recording_fixture.h"
#include "scene/scene_test_support.h"

namespace Kavo {
namespace {

class RemoteZirodavaAudioTest : public test::PulseTest {
protected:
    void SetUp() override {
        test::PulseTest::SetUp();
        system = AudioSystem::create({SoundIoBackendPulseAudio});
        test::on_render_thread([&] { system.initializeOnRenderThread(); });
        api = system.getThreadedApi();
        ASSERT_TRUE(api->isInitialized());
        ASSERT_TRUE(test::eventually([&] { return api->getDefaultOutputDevice().id == "kavo_out"; }));
    }
    void TearDown() override { system = AudioSystem(); }

    AudioSystem system;
    AudioSystemThreadedApi* api = nullptr;
};

// The datagrams the live entity would have recorded: 480-frame Opus frames
// of a 1 kHz tone, 10 ms apart from `startMs`, and the sender's announcement
// of its period once a second.
std::vector<test::TestRecord> recorded_tone(i32 frames, u64 startMs) {
    const i32 kind = static_cast<i32>(RawRecordingBlockKind::audio_datagram);
    std::vector<test::TestRecord> records;
    u8 announcement[4];
    write_audio_announcement(announcement, 480);
    records.push_back({kind, 0, 0, 0, startMs * 1'000'000, std::vector<u8>(announcement, announcement + 4), {}, 2});
    int error = 0;
    OpusCustomMode* mode = opus_custom_mode_create(48000, 480, &error);
    OpusCustomEncoder* encoder = mode != nullptr ? opus_custom_encoder_create(mode, 2, &error) : nullptr;
    EXPECT_NE(encoder, nullptr);
    if (encoder == nullptr) {
        return records;
    }
    u16 sequence = audio_first_sequence;
    i64 phase = 0;
    for (i32 i = 0; i < frames; ++i) {
        std::vector<float> pcm(960);
        for (i32 f = 0; f < 480; ++f, ++phase) {
            pcm[static_cast<size_t>(f * 2)] = pcm[static_cast<size_t>(f * 2 + 1)] =
                0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<r64>(phase) / 48000.0));
        }
        if (i % 100 == 99) {
            records.push_back({kind, 0, 0, 0, (startMs + 5 + static_cast<u64>(i) * 10) * 1'000'000,
                               std::vector<u8>(announcement, announcement + 4), {}, 2});
        }
        u8 datagram[audio_max_datagram_bytes];
        const int n = opus_custom_encode_float(encoder, pcm.data(), 480, datagram + 4, audio_max_payload_bytes);
        EXPECT_GT(n, 2);
        write_audio_frame_header(datagram, sequence++);
        const u64 at = (startMs + 10 + static_cast<u64>(i) * 10) * 1'000'000;
        records.push_back({kind, 0, 0, 0, at, std::vector<u8>(datagram, datagram + n + 4), {}, 2});
    }
    opus_custom_encoder_destroy(encoder);
    opus_custom_mode_destroy(mode);
    return records;
}

TEST_F(RemoteZirodavaAudioTest, TheRecordedAudioPlaysOnTheDefaultOutput) {
    test::RecordingDir dir;
    const std::string audio = dir.file("audio.qraw");
    test::write_recording(audio, recorded_tone(1000, 200)); // ten seconds, starting 0.2 s in

    SceneTest::TestHost host(0); // no capture engine: no video, the readers use their own clocks
    Config::EntitySettings record = SceneTest::make_record("replay", Config::EntityType::remote_zirodava);
    Config::RemoteZirodavaSettings& rz = record.typeData.remote_zirodava;
    rz.recording_path = dir.file("missing.qraw"); // its statistics reader ends with a message
    rz.audio_recording_path = audio;
    RemoteZirodavaServices services;
    services.makeAudio = remote_zirodava_audio_maker(api);
    RemoteZirodava remote(&host, &record, services);
    ASSERT_NE(remote.getRealtimeAudioLink(), nullptr);
    ASSERT_NE(remote.getRealtimeAudioLink()->getPlaybackApi(), nullptr) << "a replaying entity's link takes pushes";

    auto monitor = RealtimeAudioCapture::create(api, test::device_with_id("kavo_out.monitor"), false, 480);
    ASSERT_NE(monitor, nullptr);
    const test::Heard heard = test::listen(*monitor, 60, 900);
    ASSERT_TRUE(heard.sound) << "nothing was heard of the recorded audio";
    EXPECT_NEAR(heard.frequency, 1000.0, 10.0);
}

TEST(RemoteZirodavaAudioMakerTest, WithoutAudioDevicesThereIsNoLink) {
    EXPECT_EQ(remote_zirodava_audio_maker(nullptr)(nullptr, Config::RealtimeAudioSettings{}), nullptr);
}

} // namespace
} // namespace Kavo
