// The realtime streamer on real GL, the software encoder stand-ins and the
// real network manager on loopback: frames reach an LLTP receive facade
// byte-identical and in order while Started, nothing after Stop; the state
// machine, the dump file, and the failure paths (no encoder, out-of-range
// sizes and bitrates from a project or a configurator) end nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/cuda/cuda_device.h"
#include "common/encoder_settings_utils.h"
#include "encoder_test_support.h"
#include "gl_test_env.h"
#include "modules/realtime_output/realtime_video_zirodava.h"
#include "modules/video_encoder/nvenc/nvenc_encoder.h"
#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_sender.h"
#include "network/loopback_receiver.h"
#include "network/network_manager_service.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;

const CudaDevice* cuda_device() {
    static CudaDevice device = CudaDevice::create(0);
    return &device;
}

Config::StreamSettings stream_settings(i32 w, i32 h) {
    Config::StreamSettings s;
    auto& enc = s.typeData.realtime_nvenc_gstreamer.encoder_settings;
    enc.width = w;
    enc.height = h;
    enc.codec = Config::VideoCodec::h264;
    enc.preset = Config::NvencPreset::low_latency_high_performance;
    enc.rate_control_mode = Config::NvencRateControlMode::cbr;
    enc.frames_type = Config::NvencFramesType::p;
    enc.bitrate = 4000000;
    return s;
}

// The settings above, the coded output written to `path` (overwritten).
Config::StreamSettings dumping_stream_settings(i32 w, i32 h, const std::string& path) {
    Config::StreamSettings s = stream_settings(w, h);
    auto& rt = s.typeData.realtime_nvenc_gstreamer;
    rt.coded_output_enable = true;
    rt.coded_output_overwrite_existing = true;
    rt.coded_output_file_name = path;
    return s;
}

net::link::LinkUuid link_uuid(const Uuid& uuid) {
    net::link::LinkUuid id;
    std::memcpy(id.data(), uuid.bytes, 16);
    return id;
}

struct ReceivedFrames {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<u8>> frames;
    std::vector<u16> numbers;

    static void onFrame(void* context, const u8* data, u64 len, u16 frameNo) {
        auto* self = static_cast<ReceivedFrames*>(context);
        std::lock_guard lock(self->mutex);
        self->frames.emplace_back(data, data + len);
        self->numbers.push_back(frameNo);
        self->changed.notify_all();
    }
    bool waitFor(size_t count, std::chrono::seconds bound) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [&] { return frames.size() >= count; });
    }
    static void onStats(void*, const net::lltp::LltpFrameStats*, const i32*, u32, const u8*, u32, bool, u32, u16,
                        i32) {}
    static void onReset(void*) {}
    size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

class StreamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::gl_test_context());
        ASSERT_TRUE(cuda_device()->isValid());
        static const bool roleSet = [] {
            set_thread_info("render", thread_role_render);
            return true;
        }();
        (void)roleSet;
    }

    // One frame as the render loop drives it.
    static void frame(RealtimeVideoZirodava& s, Config::StreamSettings& settings, i32 index,
                      const FrameMetadataItems& metadata = {}) {
        Texture t = s.beginFrame(settings, 1.0f, 1.0f);
        if (t.isValid()) {
            test::upload_pattern(t, test::make_pattern(t.getWidth(), t.getHeight(), index), t.getWidth(),
                                 t.getHeight());
        }
        s.encodeAndStream(settings, metadata, {}, 0, 0);
        s.do_start(settings);
    }
};

TEST_F(StreamerTest, StartedFramesReachTheReceiverByteIdenticalThenStopSendsNothingMore) {
    net::lltp::install_lltp_frame_sender();
    NetworkManager player = NetworkManager::create({.streamerApplication = false, .projectPath = {}});
    std::vector<Config::LinkSettings> playerLinks;
    u16 playerPort = 0;
    ASSERT_NO_FATAL_FAILURE(test::add_loopback_receiver(player, playerLinks, playerPort));

    NetworkManager streamer = NetworkManager::create({.streamerApplication = true, .projectPath = {}});
    const Config::LinkSettings sender = test::loopback_sender(playerPort);
    std::vector<Config::LinkSettings> streamerLinks{sender};
    streamer.update(streamerLinks);
    ASSERT_TRUE(network_manager_raw_handle(streamer.getThreadedApi().getHandle())
                    ->wait_for_link(link_uuid(sender.uuid), 10s));

    ReceivedFrames received;
    net::lltp::DepaySettings depay{};
    LltpDepayWrapper* wrapper = lltp_depay_wrapper_new(player.getThreadedApi().getHandle(), &ReceivedFrames::onFrame,
                                                       &received, &ReceivedFrames::onStats,
                                                       &ReceivedFrames::onReset, &received, &depay);
    ASSERT_NE(wrapper, nullptr);

    const std::string dir = test::make_temp_dir("streamer");
    Config::StreamSettings settings = dumping_stream_settings(320, 240, dir + "/dump.h264");
    // With bandwidth control on the network side reports every link with each frame.
    settings.bandwidth_control.enable = true;

    bool run = false;
    RealtimeStreamerServices services;
    services.network = &streamer.getThreadedApi();
    services.cuda = cuda_device();
    services.runState = &run;
    auto s = RealtimeVideoZirodava::New::create(services, settings, true);
    ASSERT_EQ(s->state(), ZirodavaState::Started);
    EXPECT_TRUE(run);

    // One 18-byte region record: the frame ends in it, its length, 00 00 00 "VJ".
    FrameMetadataItems metadata;
    metadata.present = true;
    for (u8 i = 0; i < 18; ++i) {
        metadata.items.push_back(static_cast<u8>(0xA0 + i));
    }
    std::vector<u8> trailer = metadata.items;
    trailer.insert(trailer.end(), {18, 0, 0, 0, 0, 'V', 'J'});
    const i32 trailerSize = static_cast<i32>(trailer.size());
    constexpr i32 kFrames = 20;
    for (i32 i = 0; i < kFrames; ++i) {
        frame(*s, settings, i, metadata);
    }
    ASSERT_TRUE(received.waitFor(kFrames, 20s)) << "received " << received.count() << " of " << kFrames;
    // The reports land in the store under the link's bonding group and its settings uuid.
    ASSERT_EQ(s->linkStats().count(sender.bonding_group), 1u);
    const LinkGroupStats& group = s->linkStats().at(sender.bonding_group);
    ASSERT_EQ(group.links.count(sender.uuid), 1u) << "the link is not found by its settings uuid";
    EXPECT_EQ(group.links.at(sender.uuid).uuid, sender.uuid);
    EXPECT_EQ(group.links.size(), 1u);

    // Stop: Stopping with zeroed histories, then Stopped; frames are still
    // encoded (and dumped) but not sent.
    run = false;
    s->do_start(settings);
    EXPECT_EQ(s->state(), ZirodavaState::Stopping);
    EXPECT_EQ(s->bitrateHistory().len, RealtimeVideoZirodava::kHistory);
    for (i32 i = 0; i < s->frameRateHistory().len; ++i) {
        ASSERT_EQ(s->frameRateHistory().at(i), 0.0f);
        ASSERT_EQ(s->encodeTimeHistory().at(i), 0.0f);
    }
    EXPECT_FALSE(s->getLastBitrateMbps().has_value());
    for (i32 i = kFrames; i < kFrames + 5; ++i) {
        frame(*s, settings, i, metadata);
        EXPECT_EQ(s->state(), ZirodavaState::Stopped);
    }
    s.reset(); // closes the dump
    // Nothing can arrive later than frames sent before: give the receiver
    // the time the started frames took to arrive, then count.
    std::this_thread::sleep_for(300ms);
    lltp_depay_wrapper_free(wrapper);

    std::vector<u8> dumped;
    {
        std::ifstream in(dir + "/dump.h264", std::ios::binary);
        dumped.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.frames.size(), static_cast<size_t>(kFrames)) << "frames after Stop were sent";
    std::vector<u8> sentBitstream;
    for (size_t i = 0; i < received.frames.size(); ++i) {
        // LLTP pads a frame to whole packets with zeros; the trailer ends
        // with a non-zero byte, so the padding is what follows it.
        std::vector<u8> f = received.frames[i];
        while (!f.empty() && f.back() == 0) {
            f.pop_back();
        }
        ASSERT_GT(f.size(), trailer.size());
        EXPECT_EQ(std::vector<u8>(f.end() - trailerSize, f.end()), trailer) << "frame " << i;
        sentBitstream.insert(sentBitstream.end(), f.begin(), f.end() - trailerSize);
        if (i > 0) {
            EXPECT_EQ(static_cast<u16>(received.numbers[i - 1] + 1), received.numbers[i]) << "in order";
        }
    }
    // The dump holds every encoded bitstream (sent ones first), without trailers.
    ASSERT_GE(dumped.size(), sentBitstream.size());
    EXPECT_EQ(std::vector<u8>(dumped.begin(), dumped.begin() + static_cast<long>(sentBitstream.size())),
              sentBitstream);
    // The dump decodes: every frame, no B-frames, the first an IDR.
    test::H264Decoder decoder;
    ASSERT_TRUE(decoder.decodeStream(dumped.data(), dumped.size()));
    decoder.flush();
    EXPECT_EQ(decoder.pictures().size(), static_cast<size_t>(kFrames + 5));
    EXPECT_EQ(decoder.hasBFrames(), 0);
}

TEST_F(StreamerTest, WithoutEncoderLibraryNorStandInTheStreamerStaysStopped) {
    NvencEncoder::setLibraryNames("libkavo_no_such_encoder.so.1", "");
    test::LogLines log;
    Config::StreamSettings settings = stream_settings(320, 240);
    bool run = true;
    RealtimeStreamerServices services;
    services.cuda = cuda_device();
    services.runState = &run;
    auto s = RealtimeVideoZirodava::New::create(services, settings, true);
    EXPECT_EQ(s->state(), ZirodavaState::Stopped);
    EXPECT_FALSE(run);
    EXPECT_FALSE(s->beginFrame(settings, 1.0f, 1.0f).isValid());
    s->encodeAndStream(settings, {}, {}, 0, 0);
    run = true; // "Start" pressed again
    s->do_start(settings);
    EXPECT_EQ(s->state(), ZirodavaState::Stopped);
    EXPECT_FALSE(run) << "a failed start clears the run state";
    NvencEncoder::setLibraryNames(kNvencLibraryName, kNvencStandinFile);
    const std::string& text = log.all();
    for (const char* line : {"Failed to load NVIDIA encoder lib", "NVENC unavailable, trying fallback",
                             "No video encoder backend available", "Failed to initialize encoder"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

class FakeConfigurator final : public StreamConfigurator {
public:
    Request request;
    bool regulation = true;
    bool isConnected = true;
    i32 forwarded = 0;
    bool connected() const override { return isConnected; }
    Request requestedConfiguration() const override { return request; }
    bool regulationEnabled() const override { return regulation; }
    void forwardFrame(const u8*, i32 size, bool) override { forwarded += size > 0 ? 1 : 0; }
    bool takeStartPointWanted() override { return false; }
};

TEST_F(StreamerTest, OutOfRangeSizesAndBitratesAreClampedOnEveryPath) {
    test::LogLines log;
    // A project loaded with more than the maximum bitrate and a negative size starts at once.
    Config::StreamSettings settings = stream_settings(-320, 240);
    settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate = 900000000;
    settings.typeData.realtime_nvenc_gstreamer.encoder_settings.const_q = -3;
    bool run = true;
    FakeConfigurator configurator;
    RealtimeStreamerServices services;
    services.cuda = cuda_device();
    services.runState = &run;
    auto s = RealtimeVideoZirodava::New::create(services, settings, true);
    ASSERT_EQ(s->state(), ZirodavaState::Started);
    frame(*s, settings, 0);
    EXPECT_EQ(settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate, 200000000);

    // A remote station's size and bitrate: 0, negative, huge.
    services.configurator = &configurator;
    auto remote = RealtimeVideoZirodava::New::create(services, settings, true);
    const struct {
        i32 w, h;
        r32 mbps;
        Vec2i expected;
    } cases[] = {{0, 0, 0.0f, {16, 16}},
                 {-100, -7, -5.0f, {16, 16}},
                 // Clamped to the back-end's maximum: what the encoder takes (H.264 here).
                 {100000, 100000, 1e30f, {4096, 4096}},
                 {641, 361, std::nanf(""), {640, 360}}};
    for (const auto& c : cases) {
        configurator.request = {c.w, c.h, c.mbps};
        frame(*remote, settings, 1);
        EXPECT_EQ(remote->encodeSize().x, c.expected.x) << c.w << "x" << c.h;
        EXPECT_EQ(remote->encodeSize().y, c.expected.y) << c.w << "x" << c.h;
    }
    EXPECT_GT(configurator.forwarded, 0);
    EXPECT_FALSE(log.contains("Requested encode resolution")) << "no size reaches the encoder that it refuses";
    EXPECT_TRUE(log.contains("Encode width 100000 out of range, clamped to 4096")) << log.all();
}

// The bitrate the encoder runs at follows a configurator client in and out,
// whoever was connected when the encoder was made: the client's rate while
// it is connected, the project's rate per pixel of the encoded size
// otherwise; and what the streamer counts as asked of the encoder is that
// rate (frames on a 60 a second clock: no frame rate scale).
TEST_F(StreamerTest, TheEncodersBitrateFollowsAClientInAndOutWhoeverWasThereAtTheStart) {
    constexpr i32 kW = 320;
    constexpr i32 kH = 240;
    const r64 perPixel = [] {
        Config::VideoEncoderSettings enc = stream_settings(kW, kH).typeData.realtime_nvenc_gstreamer.encoder_settings;
        enc.bitrate_per_pixel = Option<r32>(0.5f);
        return static_cast<r64>(target_bitrate(enc, {kW, kH}));
    }();
    ASSERT_NE(perPixel, 2000000.0) << "the project's rate must differ from the client's";
    for (const bool clientAtStart : {false, true}) {
        SCOPED_TRACE(clientAtStart ? "a client at the start" : "no client at the start");
        Config::StreamSettings settings = stream_settings(kW, kH);
        settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate_per_pixel = Option<r32>(0.5f);
        FakeConfigurator configurator;
        configurator.request = {kW, kH, 2.0f};
        configurator.isConnected = clientAtStart;
        bool run = true;
        r64 now = 100.0;
        RealtimeStreamerServices services;
        services.cuda = cuda_device();
        services.runState = &run;
        services.configurator = &configurator;
        services.clock = [&now] { return now; };
        auto s = RealtimeVideoZirodava::New::create(services, settings, true);
        ASSERT_TRUE(s->hasBackend());
        i32 index = 0;
        // Bits a frame asked of the encoder over `frames` frames.
        const auto askedPerFrame = [&](i32 frames) {
            const r64 before = s->bitsAskedOfTheEncoder();
            for (i32 i = 0; i < frames; ++i) {
                frame(*s, settings, index++);
                now += 1.0 / 60.0;
            }
            return (s->bitsAskedOfTheEncoder() - before) / frames;
        };
        askedPerFrame(2); // the frame rate settles at 60
        for (const bool connected : {clientAtStart, !clientAtStart, clientAtStart}) {
            configurator.isConnected = connected;
            const r64 expected = (connected ? 2000000.0 : perPixel) / 60.0;
            EXPECT_NEAR(askedPerFrame(5), expected, 1e-3 * expected)
                << (connected ? "with the client's 2 Mbit/s" : "with the project's rate per pixel");
        }
    }
}

TEST(FrameRateSample, ZeroOrBrokenFrameTimesGiveNoSample) {
    EXPECT_FALSE(frame_rate_sample(0.0).has_value());
    EXPECT_FALSE(frame_rate_sample(-0.01).has_value());
    EXPECT_FALSE(frame_rate_sample(std::nan("")).has_value());
    EXPECT_FALSE(frame_rate_sample(1.0 / 0.0).has_value());
    EXPECT_NEAR(*frame_rate_sample(0.02), 50.0f, 1e-3f);
    EXPECT_LE(*frame_rate_sample(1e-300), 1.0e6f);
}

TEST(FrameRateFilter, StartsAtTheRateOfItsSamplesAndFollowsAtOnePercentAFrame) {
    FrameRateFilter none;
    EXPECT_EQ(none.value(), 0.0f) << "no sample, no rate";
    struct Case {
        const char* name;
        std::vector<r32> samples;
        r32 expected;
        r32 tolerance;
    };
    const Case cases[] = {
        {"one sample", {30.0f}, 30.0f, 1e-4f},
        {"steady", std::vector<r32>(500, 60.0f), 60.0f, 1e-3f},
        // A slow first frame (the start) weighs as one frame among those seen.
        {"a slow first frame", {5.0f, 60.0f, 60.0f, 60.0f}, 46.46f, 0.05f},
        // After a long run at 60, ten frames at 30 move it a tenth of the way.
        {"a change after a long run", [] {
             std::vector<r32> v(2000, 60.0f);
             v.insert(v.end(), 10, 30.0f);
             return v;
         }(), 60.0f - 30.0f * (1.0f - std::pow(0.99f, 10.0f)), 0.05f},
    };
    for (const Case& c : cases) {
        FrameRateFilter f;
        for (const r32 r : c.samples) {
            f.add(r);
        }
        EXPECT_NEAR(f.value(), c.expected, c.tolerance) << c.name;
    }
}

TEST(CodedOutputPath, SuffixOnlyFoldersUntouched) {
    const std::string dir = test::make_temp_dir("coded_path");
    Config::RealtimeZirodavaSettings s;
    s.coded_output_overwrite_existing = true;
    const struct {
        const char* name;
        Config::VideoCodec codec;
        std::string expected;
    } cases[] = {
        {"/data/run.h264/take.h264", Config::VideoCodec::hevc, "/data/run.h264/take.h265"},
        {"/data/run.h265/take.h265", Config::VideoCodec::h264, "/data/run.h265/take.h264"},
        {"/data/take.h264", Config::VideoCodec::h264, "/data/take.h264"},
        {"/data/take", Config::VideoCodec::h264, "/data/take.h264"},
    };
    for (const auto& c : cases) {
        s.coded_output_file_name = c.name;
        s.encoder_settings.codec = c.codec;
        EXPECT_EQ(coded_output_path(s), c.expected) << c.name;
    }
    s.coded_output_file_name = "";
    s.encoder_settings.codec = Config::VideoCodec::hevc;
    EXPECT_EQ(coded_output_path(s), get_videos_dir() + "output.h265");

    // An existing file without overwriting gets a time stamp before the suffix.
    test::write_file(dir + "/x.h264", "old");
    s.coded_output_file_name = dir + "/x.h264";
    s.encoder_settings.codec = Config::VideoCodec::h264;
    s.coded_output_overwrite_existing = false;
    const std::string stamped = coded_output_path(s);
    EXPECT_EQ(stamped.rfind(dir + "/x_", 0), 0u) << stamped;
    EXPECT_EQ(stamped.substr(stamped.size() - 5), ".h264");
}

TEST_F(StreamerTest, AStartingStreamKeepsItsBitrate) {
    // CBR with filler: every frame holds bitrate x scale / 60 bits, the scale
    // 60 / the render frame rate, and the streamer counts them as asked. Frames on a clock of the given pace: from
    // the second frame on the scale is the pace's (the rate rose from zero
    // before, and the first frames went at the clamp, six times the bitrate).
    struct Case {
        r64 fps;
        r64 scale;
    };
    for (const Case c : {Case{60.0, 1.0}, Case{30.0, 2.0}}) {
        SCOPED_TRACE(c.fps);
        const std::string dir = test::make_temp_dir("bitrate");
        Config::StreamSettings settings = dumping_stream_settings(320, 240, dir + "/start.h264");
        const auto& rt = settings.typeData.realtime_nvenc_gstreamer;
        bool run = true;
        r64 now = 100.0;
        RealtimeStreamerServices services;
        services.cuda = cuda_device();
        services.runState = &run;
        services.clock = [&now] { return now; };
        auto s = RealtimeVideoZirodava::New::create(services, settings, true);
        ASSERT_TRUE(s->hasBackend());
        constexpr i32 kFrames = 10;
        for (i32 i = 0; i < kFrames; ++i) {
            frame(*s, settings, i);
            now += 1.0 / c.fps;
        }
        EXPECT_NEAR(s->smoothedFrameRate(), c.fps, 1e-3);
        const double asked = s->bitsAskedOfTheEncoder();
        // A frame begun and never encoded (a player's own output, which no
        // link takes) asks nothing of the encoder.
        s->beginFrame(settings, 1.0f, 1.0f);
        EXPECT_EQ(s->bitsAskedOfTheEncoder(), asked) << "a frame begun and not encoded";
        s.reset(); // closes the dump
        const auto bytes = static_cast<double>(std::filesystem::file_size(dir + "/start.h264"));
        const double frameBytes = static_cast<double>(rt.encoder_settings.bitrate) / 8.0 / 60.0;
        // The first frame at the scale of no rate yet (1), the others at the pace's.
        const double expected = frameBytes * (1.0 + (kFrames - 1) * c.scale);
        // What the streamer counts as asked of the encoder is what it was given.
        EXPECT_NEAR(asked, 8.0 * expected, 1e-4 * 8.0 * expected);
        EXPECT_GT(bytes, 0.8 * expected);
        EXPECT_LT(bytes, 1.25 * expected) << "bytes per frame " << bytes / kFrames;
    }
}

TEST_F(StreamerTest, UnwritableDumpPathWarnsAndStopsDumping) {
    test::LogLines log;
    Config::StreamSettings settings =
        dumping_stream_settings(160, 120, test::make_temp_dir("dump") + "/missing/folder/x.h264");
    const auto& rt = settings.typeData.realtime_nvenc_gstreamer;
    bool run = true;
    RealtimeStreamerServices services;
    services.cuda = cuda_device();
    services.runState = &run;
    auto s = RealtimeVideoZirodava::New::create(services, settings, true);
    frame(*s, settings, 0);
    frame(*s, settings, 1);
    EXPECT_FALSE(rt.coded_output_enable);
    EXPECT_TRUE(log.contains("Failed to open file for writing: ")) << log.all();
}

} // namespace
} // namespace Kavo
