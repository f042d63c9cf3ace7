// A replaying remote streamer plays the audio of its recording: Opus
// datagrams of a 1 kHz tone, recorded as audio records of a .qraw file, go
// from the entity's audio reader into its audio link (made by the realtime
// audio maker) and come out of a private PulseAudio daemon's default sink.
// A live one records the audio datagrams its link receives from a station
// on loopback.
#include <gtest/gtest.h>

#include <opus/opus_custom.h>
#include <soundio/soundio.h>

#include <algorithm>
#include <cmath>

#include "entity/remote_zirodava_audio.h"
#include "net/link/network_manager.h"
#include "net/relay/loopback_port.h"
#include "network/loopback_link.h"
#include "network/loopback_receiver.h"
#include "network/network_manager_threaded_api.h"
#include "processing/raw_recording/raw_recorder.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "processing/raw_recording/solo_panel_host.h"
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
    void liveRecordingKeepsTheDatagramsInOrder();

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

// The entity's links belong to the render thread: the case runs on a thread
// of its own that takes the role (a thread keeps its role, and the main
// thread must stay free to make windows for the program's other cases).
TEST_F(RemoteZirodavaAudioTest, ALiveRecordingKeepsTheReceivedAudioDatagramsInOrder) {
    test::on_render_thread([&] { liveRecordingKeepsTheDatagramsInOrder(); });
}

void RemoteZirodavaAudioTest::liveRecordingKeepsTheDatagramsInOrder() {
    using namespace std::chrono_literals;
    test::RecordingDir dir;
    const i32 port = net::relay::free_loopback_port(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    SceneTest::TestHost host(0);
    Config::EntitySettings record = SceneTest::make_record("live", Config::EntityType::remote_zirodava);
    record.uuid = Uuid::fromWords(8, 8);
    Config::RemoteZirodavaSettings& rz = record.typeData.remote_zirodava;
    rz.net_settings.links.push_back(test::loopback_receiver_link(static_cast<u16>(port)));
    rz.realtime_audio_settings = test::receiver_settings();
    rz.raw_recorder_settings.rec_path = dir.file("live");
    RemoteZirodavaServices services;
    services.makeAudio = remote_zirodava_audio_maker(api);
    RemoteZirodava remote(&host, &record, services);
    ASSERT_NE(remote.getRealtimeAudioLink(), nullptr);
    EXPECT_EQ(remote.getRealtimeAudioLink()->getPlaybackApi(), nullptr) << "a live entity's link takes no pushes";

    test::FakeSoloHost solo;
    RawRecorderPanel panel;
    ASSERT_TRUE(panel.startSolo(*remote.getRawRecorder(), solo, record));

    NetworkManagerThreadedApi station = NetworkManagerThreadedApi::create(true);
    FfiLinkSettings out = test::loopback_link(2, false, port);
    ASSERT_TRUE(station.addLink(&out));
    net::link::LinkUuid outId{};
    outId[0] = 2;
    ASSERT_TRUE(network_manager_raw_handle(station.getHandle())->wait_for_link(outId, 10s));

    // The station announces 480-frame periods, then sends numbered frames
    // until some have been recorded (the first ones may come before the
    // entity's link and receiver run).
    u8 announcement[4];
    write_audio_announcement(announcement, 480);
    std::vector<std::vector<u8>> sent;
    const std::string audioFile = dir.file("live/raw_recording_solo_remote_zirodava_audio_0.qraw");
    size_t recorded = 0;
    u16 sequence = audio_first_sequence;
    const bool enough = test::eventually(
        [&] {
            remote.update(nullptr, Mat4::identity());
            if (sent.size() % 50 == 0) {
                station.sendData(announcement, 4, 1);
                sent.emplace_back(announcement, announcement + 4);
            }
            std::vector<u8> frame(4 + 40, static_cast<u8>(sent.size()));
            write_audio_frame_header(frame.data(), sequence++);
            station.sendData(frame.data(), static_cast<i32>(frame.size()), 1);
            sent.push_back(frame);
            auto growing = RawRecordingReader::New::open(audioFile, "recording", RawRecordingKindFilter::everything());
            recorded = growing != nullptr ? growing->entries().size() : 0;
            return recorded >= 20;
        },
        300);
    ASSERT_TRUE(enough) << recorded << " datagrams recorded after 30 s";
    remote.getRawRecorder()->stopRecord();

    auto reader = RawRecordingReader::New::open(audioFile, "recording", RawRecordingKindFilter::everything());
    ASSERT_NE(reader, nullptr);
    ASSERT_GE(reader->entries().size(), 20u);
    // What was recorded is a run of what was sent, in order, from wherever
    // the receiver started.
    std::vector<std::vector<u8>> payloads;
    RawRecordingRecord kept;
    for (size_t i = 0; i < reader->entries().size(); ++i) {
        ASSERT_EQ(reader->readRecord(i, &kept), RawRecordingError::none);
        EXPECT_EQ(kept.header.pixelFormat, static_cast<i32>(RawRecordingBlockKind::audio_datagram));
        EXPECT_EQ(kept.header.streamId, 2u);
        payloads.push_back(kept.payload);
    }
    bool run = false;
    for (size_t at = 0; !run && at + payloads.size() <= sent.size(); ++at) {
        run = std::equal(payloads.begin(), payloads.end(), sent.begin() + static_cast<std::ptrdiff_t>(at));
    }
    EXPECT_TRUE(run) << "the recorded datagrams are not the sent ones in order";
}

TEST(RemoteZirodavaAudioMakerTest, WithoutAudioDevicesThereIsNoLink) {
    EXPECT_EQ(remote_zirodava_audio_maker(nullptr)(nullptr, Config::RealtimeAudioSettings{}, nullptr), nullptr);
}

} // namespace
} // namespace Kavo
