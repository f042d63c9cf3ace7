// The remote streamer entity on real loopback links and real GL: an H.264
// clip made by ffmpeg goes through the transport's sender to the entity's
// receiver link, shows in its main capture close to the source picture, and
// the packed viewport list that travels with each frame gives one capture per
// packed video (stream ids 2 and 3 for indices 0 and 2), each showing its
// part of the frame; a 2D video's clone of packed video 2 (selected by its
// uuid) shows the same picture; frames without the list remove the packed
// videos; feedback reaches the sender. Also: the default link, and the
// grouping of packed entries. A recording replays its video, the streamer
// statistics and the extended link statistics on a set playback clock, and
// the properties panel, drawn in real Dear ImGui frames, keeps the shown
// picture for 30 updates.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/video_encode_common.h"
#include "capture_test_support.h"
#include "entity/entity_factory.h"
#include "entity/output_alignment.h"
#include "entity/remote_zirodava.h"
#include "entity/remote_zirodava_ids.h"
#include "renderer/panorama_video_utils.h"
#include "gui/imgui_user.h"
#include "lltp_loopback.h"
#include "modules/video_capture/video_capture_clone.h"
#include "modules/video_capture/video_capture_lltp.h"
#include "modules/video_capture/video_capture_raw_recording.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "net/link/network_manager.h"
#include "net/lltp/feedback_and_stats.h"
#include "network/extended_stats_chunk.h"
#include "network/link_statistics.h"
#include "network/loopback_receiver.h"
#include "picture_source.h"
#include "processing/raw_recording/playback_clock.h"
#include "processing/raw_recording/raw_recorder.h"
#include "processing/raw_recording/raw_recording_fixture.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "processing/raw_recording/solo_panel_host.h"
#include "scene/scene_test_support.h"
#include "test_host.h"
#include "utils/chrono.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;

constexpr i32 kWidth = test::BarsClip::kWidth;
constexpr i32 kHeight = test::BarsClip::kHeight;

// Com channels that keep what is sent and hand out what the test queued.
class FakeChannels : public RemoteZirodavaChannels {
public:
    struct Sent {
        std::string name;
        std::vector<u8> bytes;
    };
    void addLink(const Uuid& manager, NetworkManagerThreadedApi* network, const Uuid& link) override {
        EXPECT_NE(network, nullptr);
        links.emplace_back(manager, link);
    }
    void removeLink(const Uuid& manager) override { removed.push_back(manager); }
    void sendMessage(const Uuid& link, const char* name, const u8* data, i32 size) override {
        EXPECT_EQ(link, links.empty() ? Uuid{} : links.back().second);
        sent.push_back(Sent{name, std::vector<u8>(data, data + size)});
    }
    i32 getMessageCount(const Uuid&, const char* name) override {
        return std::string(name) == kAlignmentMessageId ? static_cast<i32>(incoming.size()) : 0;
    }
    std::vector<u8> getMessage(const Uuid&, const char*, i32 index) override {
        return incoming[static_cast<size_t>(index)];
    }
    std::vector<Sent> named(const char* name) const {
        std::vector<Sent> out;
        for (const Sent& s : sent) {
            if (s.name == name) {
                out.push_back(s);
            }
        }
        return out;
    }

    std::vector<std::pair<Uuid, Uuid>> links;
    std::vector<Uuid> removed;
    std::vector<Sent> sent;
    std::vector<std::vector<u8>> incoming;
};

u16 u16_at(const std::vector<u8>& b, size_t at) {
    return static_cast<u16>(b[at] | (b[at + 1] << 8));
}

i32 i32_at(const std::vector<u8>& b, size_t at) {
    i32 v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

class PlayerHost : public SceneTest::TestHost {
public:
    explicit PlayerHost(CaptureEngine* engine_) : SceneTest::TestHost(0), engine(engine_) {}
    CaptureEngine* getCaptureEngine() override { return engine; }
    RawRecorderPanelHost* getRawRecorderPanelHost() override { return recordingPanelHost; }
    CaptureEngine* engine;
    RawRecorderPanelHost* recordingPanelHost = nullptr;
};

r64 mean_difference(const std::vector<u8>& rgba, i32 width, const std::vector<u8>& source, i32 sourceWidth,
                    i32 offsetX) {
    r64 sum = 0.0;
    const size_t pixels = rgba.size() / 4;
    for (size_t i = 0; i < pixels; ++i) {
        const i32 x = static_cast<i32>(i % static_cast<size_t>(width));
        const i32 y = static_cast<i32>(i / static_cast<size_t>(width));
        const u8* s = &source[(static_cast<size_t>(y) * sourceWidth + x + offsetX) * 4];
        for (size_t c = 0; c < 3; ++c) {
            sum += std::abs(static_cast<i32>(rgba[i * 4 + c]) - static_cast<i32>(s[c]));
        }
    }
    return sum / static_cast<r64>(pixels * 3);
}

using test::await;

class RemoteZirodavaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(test::render_thread_with_gl());
        gl = new test::TestHost();
        test::BarsClip clip;
        ASSERT_TRUE(test::make_bars_clip("remote_zirodava", &clip));
        units = std::move(clip.units);
        source = std::move(clip.rgba);
    }
    static void TearDownTestSuite() {
        delete gl;
        gl = nullptr;
    }

    void SetUp() override {
        register_remote_zirodava_entity_kind();
        register_entity_kind(Config::EntityType::panorama_video, [](SceneHost* h, Config::EntitySettings* s) {
            return std::make_unique<test::CaptureOwnerEntity>(h, s);
        });
    }
    void TearDown() override {
        register_entity_kind(Config::EntityType::remote_zirodava, {});
        register_entity_kind(Config::EntityType::panorama_video, {});
    }

    // A scene with a remote streamer receiving on a free port of 127.0.0.1 and a 2D video.
    void makeScene() {
        host.manager.init(&host);
        Config::EntitySettings& root = host.project.scene_manager.scenes[0].root_entity;
        root.id = "Main";
        Config::EntitySettings remote = SceneTest::make_record("remote", Config::EntityType::remote_zirodava);
        Config::RemoteZirodavaSettings& rz = remote.typeData.remote_zirodava;
        rz.net_settings.links.push_back(test::loopback_receiver_link(0));
        Config::ImageTransferSettings& transfer = rz.stream.typeData.video.image_transfer;
        transfer.nvdec_codec = Config::NvdecCodec::h264;
        transfer.color_format = ColorFormat::y_cb_cr_sd_reduced;
        rz.stream.typeData.video.capture.implData.lltp.extract_sei_data = false;
        root.children.push_back(remote);
        root.children.push_back(SceneTest::make_record("forward", Config::EntityType::panorama_video));
        host.manager.getScenes()[0]->loadEntities(&root);
        Entity* top = host.manager.getScenes()[0]->getRootEntity();
        entity = dynamic_cast<RemoteZirodava*>(top->getChildren()[0].get());
        video = dynamic_cast<test::CaptureOwnerEntity*>(top->getChildren()[1].get());
        ASSERT_NE(entity, nullptr);
        ASSERT_NE(video, nullptr);
        ASSERT_NE(entity->getMainCapture(), nullptr);
    }

    Config::RemoteZirodavaSettings& settings() { return entity->getSettings()->typeData.remote_zirodava; }

    void update() {
        UpdateParameters params;
        params.time = time_now_seconds();
        params.dt = 1.0 / 60.0;
        entity->update(&params, Mat4::identity());
    }

    // Connects the sender to the port the entity's receiver link bound, once
    // that link is up: the link comes up on its manager's thread, and a frame
    // sent before it is lost (each unit is sent once).
    void connectSender() {
        auto& network = *network_manager_raw_handle(entity->getNetworkManagerThreadedApi()->getHandle());
        const net::link::LinkUuid id = test::link_uuid(settings().net_settings.links[0].uuid);
        ASSERT_TRUE(network.wait_for_link(id, 60s)) << "the entity's receiver link was not up within 60 s";
        port = network.link_local_address(id)->port();
        ASSERT_TRUE(sender.connect(port));
    }

    void sendUnit(size_t index, const std::vector<u8>& trailer) {
        std::vector<u8> frame = units[index % units.size()];
        frame.insert(frame.end(), trailer.begin(), trailer.end());
        sender.send(std::move(frame), false);
    }

    // Sends units (cycling through the clip) and runs frames until done() holds; false after 180 s.
    // The bounds are far above need: a loaded machine may take seconds to decode one frame.
    template <typename Done> bool sendUntil(const std::vector<u8>& trailer, Done done) {
        const r64 deadline = time_now_seconds() + 180.0;
        for (size_t i = next; time_now_seconds() < deadline; ++i) {
            VideoCaptureLltp* capture = entity->getMainCapture();
            const u64 before = capture->getCounters().framesDelivered;
            sendUnit(i, trailer);
            next = i + 1;
            if (!await([&] { return capture->getCounters().framesDelivered > before; }, 60.0)) {
                ADD_FAILURE() << "frame " << i << " was not delivered within 60 s";
                return false;
            }
            // The time of a few frames for the decoder, updating as a render loop would.
            const r64 until = time_now_seconds() + 0.1;
            while (time_now_seconds() < until) {
                update();
                if (done()) {
                    return true;
                }
                time_sleep_ms(5);
            }
        }
        return false;
    }

    static test::TestHost* gl;
    static std::vector<std::vector<u8>> units;
    static std::vector<u8> source;
    // What an entity kind registered by a test refers to. The entity keeps
    // the channels until it is destroyed, in the host's destruction when an
    // assertion ends the test early: declared before the host, they outlive it.
    FakeChannels channels;
    Vec2i render{};
    test::FakeCaptureEngine engine{gl};
    PlayerHost host{&engine};
    RemoteZirodava* entity = nullptr;
    test::CaptureOwnerEntity* video = nullptr;
    u16 port = 0;
    size_t next = 0;
    test::LoopbackLltpSender sender;
};

test::TestHost* RemoteZirodavaTest::gl = nullptr;
std::vector<std::vector<u8>> RemoteZirodavaTest::units;
std::vector<u8> RemoteZirodavaTest::source;

// The trailer a streamer appends after a coded frame for these regions.
std::vector<u8> trailer_of(const std::vector<OutputRegion>& regions) {
    PodVec<u8> frame;
    const u8 coded = 0x01;
    frame.append(&coded, 1);
    FrameMetadataItems metadata;
    metadata.present = true;
    metadata.items = OutputAlignment::regionBytes(regions);
    append_frame_metadata(metadata, &frame);
    return std::vector<u8>(frame.data + 1, frame.data + frame.len);
}

// The streamer's region records: packed video 0 the left half, 2 the right half.
std::vector<u8> two_halves() {
    std::vector<OutputRegion> regions(2);
    regions[0].id = 0;
    regions[0].sourceRight = regions[0].visibleRight = 160;
    regions[0].sourceBottom = regions[0].visibleBottom = 240;
    regions[1].id = 2;
    regions[1].sourceLeft = regions[1].visibleLeft = 160;
    regions[1].sourceRight = regions[1].visibleRight = 320;
    regions[1].sourceBottom = regions[1].visibleBottom = 240;
    return trailer_of(regions);
}

TEST_F(RemoteZirodavaTest, PackedVideosOfTheStreamBecomeCapturesAndClonesShowThem) {
    makeScene();
    update(); // starts the capture and the link
    ASSERT_EQ(entity->getMainCapture()->getCaptureState(), CaptureState::Running)
        << entity->getMainCapture()->getLastError();
    EXPECT_EQ(settings().stream.id, 1);
    connectSender();

    const std::vector<u8> trailer = two_halves();
    ASSERT_TRUE(sendUntil(trailer, [&] { return entity->getRemoteCaptures().size() == 2; }))
        << "no packed videos within 60 s";
    update(); // the stream takes the decoded size at the frame after the first picture

    // The main capture shows the whole frame.
    Config::PanoramaVideoStream& stream = settings().stream;
    EXPECT_EQ(stream.typeData.video.width, kWidth);
    EXPECT_EQ(stream.typeData.video.height, kHeight);
    ImageTransferApi* main = entity->getMainCapture()->getImageTransfer(&stream);
    ASSERT_NE(main, nullptr);
    EXPECT_LT(mean_difference(test::read_rgba(main->getTexture(stream.typeData.video.image_transfer, false)), kWidth,
                              source, kWidth, 0),
              10.0);

    // Packed videos 0 and 2: stream ids 2 and 3, the stream's uuid ending in their index.
    const std::vector<VideoCaptureRemoteZirodava*> remotes = entity->getRemoteCaptures();
    EXPECT_EQ(remotes[0]->getStreamId(), 2);
    EXPECT_EQ(remotes[1]->getStreamId(), 3);
    EXPECT_EQ(remotes[0]->getCaptureUuid(), remote_capture_uuid(settings().stream.uuid, 0));
    EXPECT_EQ(remotes[1]->getCaptureUuid(), remote_capture_uuid(settings().stream.uuid, 2));
    EXPECT_STREQ(remotes[1]->getName(), "Stream 2");
    const std::vector<VideoCaptureInfo> infos = entity->getVideoCaptures();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].capture, entity->getMainCapture());
    EXPECT_EQ(entity->getVideoCapture(3), remotes[1]);
    Config::PanoramaVideoStream* packedStream = entity->getStreamSettings(3);
    ASSERT_NE(packedStream, nullptr);
    ImageTransferApi* right = remotes[1]->getImageTransfer(packedStream);
    ASSERT_NE(right, nullptr);
    const Texture rightTexture = right->getTexture(packedStream->typeData.video.image_transfer, false);
    ASSERT_EQ(rightTexture.getWidth(), 160);
    ASSERT_EQ(rightTexture.getHeight(), 240);
    EXPECT_EQ(packedStream->typeData.video.width, 160);
    EXPECT_LT(mean_difference(test::read_rgba(rightTexture), 160, source, kWidth, 160), 10.0);

    // A 2D video clones packed video 2 by the stream's uuid ending in 02, copying it.
    host.reg.rebuild(host.manager);
    Config::PanoramaVideoStream& cloneStream = video->addStream(1, true);
    cloneStream.typeData.video.capture.implData.clone.clone_stream =
        uuid_to_string(remote_capture_uuid(settings().stream.uuid, 2));
    cloneStream.typeData.video.capture.implData.clone.use_texture = true;
    auto clone = VideoCaptureClone::create(&engine, &cloneStream, video);
    clone->update(CaptureUpdateParams{}, &cloneStream);
    ImageTransferApi* cloned = clone->getImageTransfer(&cloneStream);
    ASSERT_NE(cloned, nullptr);
    const Texture clonedTexture = cloned->getTexture(cloneStream.typeData.video.image_transfer, false);
    ASSERT_EQ(clonedTexture.getWidth(), 160);
    EXPECT_LT(mean_difference(test::read_rgba(clonedTexture), 160, source, kWidth, 160), 10.0);

    // Feedback of the received frames reaches the streamer.
    EXPECT_GT(entity->getFeedbackCounters().messagesSent, 0u);
    const net::network_manager::ReceiveOutcome outcome = sender.manager().receive(3, 10s);
    ASSERT_EQ(outcome.reason, net::network_manager::ReceiveOutcome::Reason::Packet) << "no feedback within 10 s";
    FfiZirodavaFeedbackMessage message{};
    std::vector<ZirodavaLinkFeedback> links(16);
    i32 count = 16;
    EXPECT_TRUE(decode_zirodava_feedback(outcome.packet.data.data(), static_cast<i32>(outcome.packet.data.size()),
                                         &message, links.data(), &count));

    // Video 0 drops out and comes back: its capture is made again, with a stream id no other has.
    std::vector<OutputRegion> onlyRight(1);
    onlyRight[0].id = 2;
    onlyRight[0].sourceLeft = onlyRight[0].visibleLeft = 160;
    onlyRight[0].sourceRight = onlyRight[0].visibleRight = 320;
    onlyRight[0].sourceBottom = onlyRight[0].visibleBottom = 240;
    ASSERT_TRUE(sendUntil(trailer_of(onlyRight),
                          [&] { return entity->getRemoteCaptures().size() == 1; }))
        << "packed video 0 stayed 60 s after leaving the list";
    EXPECT_EQ(entity->getRemoteCaptures()[0], remotes[1]) << "video 2 keeps its capture";
    ASSERT_TRUE(sendUntil(trailer, [&] { return entity->getRemoteCaptures().size() == 2; }));
    const std::vector<VideoCaptureRemoteZirodava*> again = entity->getRemoteCaptures();
    EXPECT_EQ(again[0]->getUuidStreamIndex(), 2);
    EXPECT_EQ(again[0]->getStreamId(), 3);
    EXPECT_EQ(again[1]->getUuidStreamIndex(), 0);
    EXPECT_EQ(again[1]->getStreamId(), 4) << "the count of captures + 2 (3) is taken by video 2: the next free id";

    // Frames without the list: the packed videos go, the clone finds no source.
    ASSERT_TRUE(sendUntil({}, [&] { return entity->getRemoteCaptures().empty(); }))
        << "packed videos stayed 60 s without metadata";
    host.reg.rebuild(host.manager);
    EXPECT_EQ(clone->getImageTransfer(&cloneStream), nullptr);
    EXPECT_EQ(entity->getVideoCaptures().size(), 1u);
}

TEST_F(RemoteZirodavaTest, AutomaticPackingTellsTheStreamerWhatThePlayerShows) {
    render = Vec2i{1000, 1000};
    register_remote_zirodava_entity_kind(RemoteZirodavaServices{&channels, [&] { return render; }, {}});
    host.project.automatic_video_packing = true;
    makeScene();
    ASSERT_EQ(channels.links.size(), 1u);
    EXPECT_EQ(channels.links[0].second, entity->getUuid());
    update();
    connectSender();
    ASSERT_TRUE(sendUntil(two_halves(), [&] { return entity->getRemoteCaptures().size() == 2; }))
        << "no packed videos within 60 s";
    std::vector<VideoCaptureRemoteZirodava*> remotes = entity->getRemoteCaptures();

    // The streamer's names of the packed videos; a message that does not parse changes nothing.
    const std::string names = "config = { alignmentData = ( { name = \"forward\"; id = 2; } ); };";
    channels.incoming = {std::vector<u8>(names.begin(), names.end()), std::vector<u8>{'{', '{'}};
    update();
    channels.incoming.clear();
    ASSERT_EQ(entity->getAlignmentData().size(), 1u);
    EXPECT_EQ(entity->getPackedVideoName(*remotes[1]), "forward");
    EXPECT_EQ(entity->getPackedVideoName(*remotes[0]), "Stream 0");

    // The first frame with packed videos announced the 1000 x 1000 viewport.
    std::vector<FakeChannels::Sent> viewports = channels.named(kAutoPackerViewportMessage);
    ASSERT_FALSE(viewports.empty());
    ASSERT_EQ(viewports[0].bytes.size(), 8u);
    EXPECT_EQ(i32_at(viewports[0].bytes, 0), 1000);
    EXPECT_EQ(i32_at(viewports[0].bytes, 4), 1000);

    // Shares of the screen as renderers report them: 0.5 and 0.25 of 1000 x 1000.
    channels.sent.clear();
    remotes[0]->accumulateVisibleRegion(Vec4i{0, 65535, 0, 32768}, 0.5f);
    remotes[1]->accumulateVisibleRegion(Vec4i{100, 200, 300, 400}, 0.25f);
    update();
    std::vector<FakeChannels::Sent> videos = channels.named(kAutoPackerVideoMessage);
    ASSERT_EQ(videos.size(), 2u);
    ASSERT_EQ(videos[0].bytes.size(), 12u);
    EXPECT_EQ(u16_at(videos[0].bytes, 6), 32768);
    EXPECT_EQ(u16_at(videos[0].bytes, 8), 32768) << "ceil(0.5 * 65535)";
    EXPECT_EQ(videos[0].bytes[10], 0);
    EXPECT_EQ(u16_at(videos[1].bytes, 0), 100);
    EXPECT_EQ(u16_at(videos[1].bytes, 2), 200);
    EXPECT_EQ(u16_at(videos[1].bytes, 8), 16384);
    EXPECT_EQ(videos[1].bytes[10], 2);

    // Unchanged requests wait for the once-a-second repeat (which also repeats the viewport).
    channels.sent.clear();
    remotes[0]->accumulateVisibleRegion(Vec4i{0, 65535, 0, 32768}, 0.5f);
    remotes[1]->accumulateVisibleRegion(Vec4i{100, 200, 300, 400}, 0.25f);
    update();
    if (channels.named(kAutoPackerViewportMessage).empty()) {
        EXPECT_TRUE(channels.named(kAutoPackerVideoMessage).empty());
    }

    // A calibration on the 2D video that clones packed video 2: full resolution for it.
    host.reg.rebuild(host.manager);
    Config::PanoramaVideoStream& cloneStream = video->addStream(1, true);
    cloneStream.typeData.video.capture.implData.clone.clone_stream =
        uuid_to_string(remote_capture_uuid(settings().stream.uuid, 2));
    video->captures[0] = VideoCaptureClone::create(&engine, &cloneStream, video);
    // The 2D video's pixel ids name packed video 2 of the scene's first remote streamer.
    EXPECT_EQ(get_remote_zirodava_vp_ids(&video->video, &host, video), std::vector<i32>{2});
    EXPECT_EQ(remote_zirodava_id(&video->video, &host, video), 0);
    cloneStream.typeData.video.capture.implData.clone.clone_stream = "nothing of this scene";
    EXPECT_EQ(get_remote_zirodava_vp_ids(&video->video, &host, video), std::vector<i32>{0});
    cloneStream.typeData.video.capture.implData.clone.clone_stream =
        uuid_to_string(remote_capture_uuid(settings().stream.uuid, 2));
    Scene* scene = host.manager.getScenes()[0].get();
    scene->setSelectedEntity(video);
    scene->getSceneEvents().raise(SceneEventType::CalibrationRender);
    scene->getSceneEvents().advanceFrame();
    channels.sent.clear();
    remotes[1]->accumulateVisibleRegion(Vec4i{100, 200, 300, 401}, 0.25f); // changed: sent again
    update();
    videos = channels.named(kAutoPackerVideoMessage);
    std::erase_if(videos, [](const FakeChannels::Sent& v) { return v.bytes[10] != 2; });
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(u16_at(videos[0].bytes, 0), 0);
    EXPECT_EQ(u16_at(videos[0].bytes, 2), 65535);
    EXPECT_EQ(u16_at(videos[0].bytes, 8), 65535);
    viewports = channels.named(kAutoPackerViewportMessage);
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_EQ(i32_at(viewports[0].bytes, 0), 3840);
    EXPECT_EQ(i32_at(viewports[0].bytes, 4), 2160);
    scene->getSceneEvents().advanceFrame();

    // Switched off: one reset, then nothing.
    host.project.automatic_video_packing = false;
    channels.sent.clear();
    update();
    update();
    ASSERT_EQ(channels.sent.size(), 1u);
    EXPECT_EQ(channels.sent[0].name, kAutoPackerResetMessage);
    EXPECT_EQ(channels.sent[0].bytes, std::vector<u8>{1});

    const Uuid manager = channels.links[0].first;
    video->captures[0].reset();
    host.manager.clearScenes();
    EXPECT_EQ(channels.removed, std::vector<Uuid>{manager});
}

TEST(AutoPackerViewportTest, GrowsToASquareWhenTheSharesExceedTheScreen) {
    const struct Case {
        Vec2i render;
        std::vector<r32> occupations;
        Vec2i viewport;
    } cases[] = {
        {{100, 50}, {}, {128, 92}},
        {{1000, 1000}, {0.5f, 0.25f}, {1000, 1000}},
        {{1000, 1000}, {0.8f, 0.8f}, {1264, 1264}},
        {{1920, 1080}, {1.0f}, {1920, 1080}},
    };
    for (const Case& c : cases) {
        const Vec2i v = auto_packer_viewport(c.render, c.occupations);
        EXPECT_EQ(v.x, c.viewport.x);
        EXPECT_EQ(v.y, c.viewport.y);
    }
}

TEST_F(RemoteZirodavaTest, AnEntityWithoutLinksGetsOneReceiverLink) {
    const struct Case {
        i32 lltpPort;
        i32 expected;
    } cases[] = {{0, 47000}, {5000, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lltpPort);
        Config::EntitySettings record = SceneTest::make_record("remote", Config::EntityType::remote_zirodava);
        record.typeData.remote_zirodava.stream.typeData.video.capture.implData.lltp.lltp_receive_port = c.lltpPort;
        SceneTest::TestHost plain(0); // no capture engine: nothing is received, nothing binds
        RemoteZirodava remote(&plain, &record);
        const auto& links = record.typeData.remote_zirodava.net_settings.links;
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].mode, Config::LinkMode::receiver);
        EXPECT_EQ(links[0].receive_port, c.expected);
        EXPECT_EQ(links[0].destination_ip, "127.0.0.1");
        EXPECT_EQ(links[0].destination_port, 47000);
        EXPECT_TRUE(links[0].p2p_settings.enable);
        EXPECT_EQ(record.typeData.remote_zirodava.stream.typeData.video.capture.implData.lltp.lltp_receive_port, 0);
        EXPECT_EQ(record.typeData.remote_zirodava.stream.id, 1);
        EXPECT_EQ(record.typeData.remote_zirodava.stream.typeData.video.capture.impl,
                  Config::PanoramaVideoStreamCaptureVideoType::lltp);
        EXPECT_STREQ(remote.getTypeName(), "Remote Zirodava");
        EXPECT_EQ(remote.getMainCapture(), nullptr);
    }
}

PackedViewport entry(u8 index, u8 flags) {
    PackedViewport v;
    v.streamIndex = index;
    v.flags = flags;
    return v;
}

TEST(PackedVideoGroupsTest, FocusTilesJoinTheirVideoAndKindsFollowTheFlags) {
    std::vector<PackedVideoGroup> groups =
        group_packed_viewports({entry(0, 0x80), entry(0, 0x80), entry(0, 0), entry(2, 0x20), entry(5, 0)});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].kind, 1);
    EXPECT_EQ(groups[0].streamIndex, 0);
    EXPECT_EQ(groups[0].entryIndex, 2);
    EXPECT_EQ(groups[0].focusEntries, (std::vector<i32>{0, 1}));
    EXPECT_EQ(groups[1].kind, 2);
    EXPECT_EQ(groups[1].entryIndex, 3);
    EXPECT_EQ(groups[2].kind, 0);
    EXPECT_EQ(groups[2].streamIndex, 5);
    EXPECT_TRUE(group_packed_viewports({}).empty());
}

TEST(RemoteZirodavaPanelTextTest, VideoHeaderCropAndPreviewSize) {
    const struct LabelCase {
        bool valid;
        Vec2i size;
        bool arrived;
        r32 interval;
        const char* label;
    } labels[] = {
        {false, {0, 0}, false, 0.0f, "Video (-)###_video"},
        {true, {1280, 720}, false, 0.02f, "Video (-)###_video"}, // texture made, no picture yet
        {false, {1280, 720}, true, 0.02f, "Video (-)###_video"},
        {true, {1280, 720}, true, 0.04f, "Video (1280x720, 25.0 fps)###_video"},
        {true, {320, 240}, true, -1.0f, "Video (320x240, - fps)###_video"}, // no frame for ten intervals
        {true, {320, 240}, true, 0.0f, "Video (320x240, - fps)###_video"},
    };
    for (const LabelCase& c : labels) {
        EXPECT_EQ(remote_zirodava_video_label(c.valid, c.size, c.arrived, c.interval), c.label);
    }

    const struct CropCase {
        std::array<i16, 4> extent;
        std::array<i16, 4> region;
        Vec4 percent; // left, top, right, bottom
    } crops[] = {
        {{0, 0, 1920, 1080}, {480, 0, 1920, 1080}, {25.0f, 0.0f, 0.0f, 0.0f}},
        {{0, 0, 1000, 1000}, {100, 200, 700, 600}, {10.0f, 20.0f, 30.0f, 40.0f}},
        {{500, 0, 500, 1000}, {500, 250, 500, 1000}, {0.0f, 25.0f, 0.0f, 0.0f}}, // no width: 0, not a division by 0
        {{10, 10, 0, 0}, {0, 0, 5, 5}, {0.0f, 0.0f, 0.0f, 0.0f}},                // inverted extent
    };
    for (const CropCase& c : crops) {
        PackedViewport entry;
        entry.flags = 0x20;
        std::copy(c.extent.begin(), c.extent.end(), entry.extent);
        std::copy(c.region.begin(), c.region.end(), entry.region);
        const Vec4 p = packed_video_crop_percent(entry);
        EXPECT_FLOAT_EQ(p.x, c.percent.x);
        EXPECT_FLOAT_EQ(p.y, c.percent.y);
        EXPECT_FLOAT_EQ(p.z, c.percent.z);
        EXPECT_FLOAT_EQ(p.w, c.percent.w);
    }

    const struct PreviewCase {
        Vec2i texture;
        Vec2 cursor;
        Vec2 area;
        Vec2 size;
    } previews[] = {
        {{640, 360}, {100, 500}, {1920, 1080}, {640, 360}},     // fits: the texture's own size
        {{3840, 2160}, {100, 540}, {1920, 1080}, {960, 540}},   // capped by the room above and below
        {{1920, 1080}, {1800, 900}, {1920, 1080}, {72, 40.5f}}, // near the right edge: what is left less the margin
        {{640, 360}, {1900, 500}, {1920, 1080}, {0, 0}},        // no room at all: nothing, never negative
        {{0, 0}, {10, 10}, {1920, 1080}, {0, 0}},
    };
    for (const PreviewCase& c : previews) {
        const Vec2 size = remote_zirodava_preview_size(c.texture, c.cursor, c.area, 4096.0f, 48.0f);
        EXPECT_FLOAT_EQ(size.x, c.size.x) << c.texture.x << " at " << c.cursor.x;
        EXPECT_FLOAT_EQ(size.y, c.size.y) << c.texture.x << " at " << c.cursor.x;
    }
}

// A playback clock that runs in real time from a position the test sets.
class RunningPlaybackClock final : public PlaybackControlsThreadedApi {
public:
    PlaybackSourceHandle registerSource(i64, i64) override { return PlaybackSourceHandle(); }
    r64 getPlaybackStart() override { return start.load(); }
    void setPosition(r64 seconds) { start.store(now() - seconds); }
    std::atomic<r64> start{0.0};
};

class PlaybackEngine final : public test::FakeCaptureEngine {
public:
    using FakeCaptureEngine::FakeCaptureEngine;
    PlaybackControlsThreadedApi* getPlaybackControls() override { return &clock; }
    RunningPlaybackClock clock;
};

constexpr i64 kMs = 1'000'000;

r32 newest_of(const PodRingbuf<r32>& values) {
    return values.empty() ? 0.0f : values.at(values.size() - 1);
}

std::vector<u8> rgb_pixels(i32 count, u8 r, u8 g, u8 b) {
    std::vector<u8> pixels;
    for (i32 i = 0; i < count; ++i) {
        pixels.insert(pixels.end(), {r, g, b});
    }
    return pixels;
}

std::vector<u8> statistics_block(r32 usage, r32 rtt) {
    const r32 values[6] = {0.0f, usage, 0.5f, 3.0f, 4.0f, rtt};
    std::vector<u8> bytes(sizeof(values));
    std::memcpy(bytes.data(), values, sizeof(values));
    return bytes;
}

// One ImGui frame (no back-end: nothing is rendered) with the panel inside a window.
void panel_frame(RemoteZirodava& entity, bool videoOpen) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(600, 700));
    ImGui::Begin("Properties");
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("###_video"), videoOpen ? 1 : 0);
    GuiParameters gui;
    entity.doDrawGuiProperties(&gui);
    EXPECT_EQ(ImGui::GetCurrentWindowRead()->IDStack.Size, 1) << "the panel left the id stack unbalanced";
    ImGui::End();
    ImGui::Render();
}

TEST_F(RemoteZirodavaTest, ARecordingReplaysVideoStatisticsAndLinkArrivalsAtTheirTimes) {
    test::RecordingDir dir;
    const i32 stats = static_cast<i32>(RawRecordingBlockKind::zirodava_statistics);
    const i32 extended = static_cast<i32>(RawRecordingBlockKind::extended_statistics);
    const i32 rgb = static_cast<i32>(VideoCaptureFormat::rgb);
    // Video and statistics share the main file; one statistics block is due
    // under a second after the position the clock starts from, one a minute later.
    const std::string main = dir.file("stream.qraw");
    std::vector<test::TestRecord> records;
    for (u64 t = 1100; t <= 3000; t += 40) { // red pictures at 25 fps
        records.push_back({rgb, 8, 4, 0, t * kMs, rgb_pixels(32, 255, 0, 0), {}, 1});
        if (t == 1980) {
            records.push_back({stats, 0, 0, 0, 2000 * kMs, statistics_block(0.25f, 42.0f), {}, 1});
        }
    }
    records.push_back({stats, 0, 0, 0, 61000 * kMs, statistics_block(0.75f, 99.0f), {}, 1});
    test::write_recording(main, records);
    // Extended statistics, named relative to the project folder: three arrivals on link 0.
    std::vector<ExtendedStatRecord> arrivals;
    for (u16 frame = 1; frame <= 3; ++frame) {
        ExtendedLinkStat stat{};
        stat.packet_type = 0;
        stat.frame_no = frame;
        stat.buffer_count = 1;
        stat.size = 1200;
        stat.time = 10.0 + frame * 0.02;
        arrivals.push_back(ExtendedStatRecord{0, stat});
    }
    test::write_recording(dir.file("links.qraw"),
                          {{extended, 0, 0, 0, 2050 * kMs, encode_extended_stats_chunk(arrivals), {}, 3}});

    PlaybackEngine playbackEngine{gl};
    playbackEngine.projectPath = dir.file("");
    playbackEngine.clock.setPosition(0.0); // the readers wait, everything is far ahead
    PlayerHost player(&playbackEngine);
    Config::EntitySettings record = SceneTest::make_record("replay", Config::EntityType::remote_zirodava);
    Config::RemoteZirodavaSettings& rz = record.typeData.remote_zirodava;
    rz.recording_path = main;
    rz.extended_stats_recording_path = "links.qraw";
    rz.audio_recording_path = dir.file("audio.qraw"); // no audio link here: not played, said so
    test::LogLines log;
    {
        RemoteZirodava remote(&player, &record);
        EXPECT_TRUE(remote.isPlayback());
        EXPECT_EQ(remote.getMainCapture(), nullptr);
        ASSERT_NE(remote.getPlaybackCapture(), nullptr);
        EXPECT_EQ(rz.stream.id, 1);
        EXPECT_EQ(rz.stream.typeData.video.capture.impl, Config::PanoramaVideoStreamCaptureVideoType::raw_recording);
        EXPECT_EQ(rz.stream.typeData.video.capture.implData.raw_recording.recoring_path, main);
        EXPECT_EQ(log.count("no audio link, the recorded audio is not played"), 1);
        playbackEngine.clock.setPosition(1.15); // a seek: the readers search again from here

        // The recorded picture shows in the main capture's texture.
        ImageTransferApi* transfer = nullptr;
        ASSERT_TRUE(await(
            [&] {
                remote.update(nullptr, Mat4::identity());
                transfer = remote.getPlaybackCapture()->getImageTransfer(&rz.stream);
                if (transfer == nullptr) {
                    return false;
                }
                const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(rz.stream.typeData.video.image_transfer, false));
                return rgba.size() == 8 * 4 * 4 && rgba[0] == 255 && rgba[1] == 0;
            },
            30.0))
            << "the recorded picture did not show within 30 s";

        // The statistics block due soon arrives, not the one a minute later
        // (the bound stays well below that minute).
        ASSERT_TRUE(await([&] { return newest_of(remote.getFeedbackGraphs().roundTripTime) == 42.0f; }, 30.0))
            << "the recorded statistics did not arrive within 30 s";
        EXPECT_FLOAT_EQ(newest_of(remote.getFeedbackGraphs().channelUsage), 0.25f);
        // The link arrivals of the second file, found from the project folder.
        size_t entries = 0;
        ASSERT_TRUE(await(
            [&] {
                remote.getExtendedLinkStats().withLinks(
                    [&](std::vector<LinkArrivalStats>& links) { entries = links.empty() ? 0 : links[0].entries.size(); });
                return entries == 3;
            },
            30.0))
            << "extended statistics: " << entries << " entries after 30 s";

        // The panel, with the video section open, holds the picture while it is drawn and
        // lets it go 30 updates after it was last drawn.
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().Fonts->Build();
        KavoSetGuiScale(1.0f);
        panel_frame(remote, true);
        const Texture shown = transfer->getTexture(rz.stream.typeData.video.image_transfer, false);
        EXPECT_TRUE(remote.getPreviewTexture().isValid());
        EXPECT_EQ(remote.getPreviewTexture().getGlNameConst(), shown.getGlNameConst());
        for (int i = 0; i < 29; ++i) {
            remote.update(nullptr, Mat4::identity());
        }
        EXPECT_TRUE(remote.getPreviewTexture().isValid()) << "released before its 30th update";
        remote.update(nullptr, Mat4::identity());
        EXPECT_FALSE(remote.getPreviewTexture().isValid()) << "kept after 30 updates without the panel";
        panel_frame(remote, false); // closed: nothing is held
        remote.update(nullptr, Mat4::identity());
        EXPECT_FALSE(remote.getPreviewTexture().isValid());
        ImGui::DestroyContext();
    } // the readers stop with the entity
    EXPECT_EQ(log.count("Failed to open"), 0);
}

// Two frames of the panel with the video section and its recording section
// open, the button (when given) pressed in the second.
void recording_panel_frames(RemoteZirodava& entity, const char* press) {
    for (int i = 0; i < 2; ++i) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 4000);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 4000)); // every row on screen, so buttons can be pressed
        ImGui::Begin("Properties");
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("###_video"), 1);
        test::open_solo_section();
        if (i == 0 && press != nullptr) {
            test::press_solo_button(press);
        }
        GuiParameters gui;
        entity.doDrawGuiProperties(&gui);
        ImGui::End();
        ImGui::Render();
    }
}

// Recorded from the panel: every frame the streamer sends over the loopback
// link lands, coded and in sending order, in the entity's video file, with
// the streamer statistics of each update beside it.
TEST_F(RemoteZirodavaTest, ThePanelRecordsTheReceivedFramesInOrderWithTheStatistics) {
    test::RecordingDir dir;
    test::FakeSoloHost solo;
    host.recordingPanelHost = &solo;
    makeScene();
    update(); // starts the capture and the link
    ASSERT_EQ(entity->getMainCapture()->getCaptureState(), CaptureState::Running)
        << entity->getMainCapture()->getLastError();
    HasRawRecorder* recordable = entity;
    RawRecorder* recorder = recordable->getRawRecorder();
    ASSERT_NE(recorder, nullptr);
    settings().raw_recorder_settings.rec_path = dir.file("live");

    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().Fonts->Build();
    KavoSetGuiScale(1.0f);
    recording_panel_frames(*entity, "Start Recording");
    ASSERT_TRUE(recorder->isRecording()) << "the panel's start did not record";
    EXPECT_EQ(solo.solo, entity->getSettings()->uuid);

    connectSender();
    VideoCaptureLltp* capture = entity->getMainCapture();
    const u64 before = capture->getCounters().framesDelivered;
    ASSERT_TRUE(sendUntil({}, [&] { return capture->getCounters().framesDelivered - before >= 6; }))
        << "6 frames were not delivered within 60 s";
    const size_t sent = next;
    const std::string video = dir.file("live/raw_recording_solo_remote_zirodava_0.qraw");
    size_t coded = 0;
    ASSERT_TRUE(await(
        [&] {
            // The file is read as it grows: whole records only, no index yet.
            auto growing = RawRecordingReader::New::open(video, "recording", RawRecordingKindFilter::pictures());
            coded = growing != nullptr ? growing->entries().size() : 0;
            return coded >= sent;
        },
        30.0))
        << coded << " of " << sent << " frames were written after 30 s";

    recording_panel_frames(*entity, "Stop Recording");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(solo.solo.isNil());
    ImGui::DestroyContext();

    auto reader = RawRecordingReader::New::open(video, "recording", RawRecordingKindFilter::pictures());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->indexFromFooter()) << "the stop wrote the index";
    ASSERT_EQ(reader->entries().size(), sent);
    RawRecordingRecord record;
    for (size_t i = 0; i < sent; ++i) {
        ASSERT_EQ(reader->readRecord(i, &record), RawRecordingError::none);
        EXPECT_EQ(record.header.pixelFormat, static_cast<i32>(RawRecordingBlockKind::coded_h264)) << "frame " << i;
        EXPECT_EQ(record.header.streamId, 1u);
        // As the link delivered it: the sent frame, padded with zeros to a whole 4 bytes.
        const std::vector<u8>& unit = units[i % units.size()];
        ASSERT_EQ(record.payload.size(), (unit.size() + 3) / 4 * 4) << "frame " << i;
        EXPECT_TRUE(std::equal(unit.begin(), unit.end(), record.payload.begin())) << "frame " << i;
        EXPECT_TRUE(std::all_of(record.payload.begin() + static_cast<std::ptrdiff_t>(unit.size()),
                                record.payload.end(), [](u8 b) { return b == 0; }))
            << "frame " << i;
    }
    auto statistics = RawRecordingReader::New::open(
        video, "recording", RawRecordingKindFilter::only(static_cast<i32>(RawRecordingBlockKind::zirodava_statistics)));
    ASSERT_NE(statistics, nullptr) << "no streamer statistics beside the video";
    ASSERT_EQ(statistics->readRecord(0, &record), RawRecordingError::none);
    EXPECT_EQ(record.payload.size(), 24u);
    // The links' extended statistics (arrival records of the received
    // packets) went into the third file, each block a whole chunk.
    auto extended = RawRecordingReader::New::open(
        dir.file("live/raw_recording_solo_remote_zirodava_extended_stats_0.qraw"), "recording",
        RawRecordingKindFilter::only(static_cast<i32>(RawRecordingBlockKind::extended_statistics)));
    ASSERT_NE(extended, nullptr) << "no extended statistics file";
    EXPECT_FALSE(extended->entries().empty()) << "no link arrival records while frames were received";
    for (size_t i = 0; i < extended->entries().size(); ++i) {
        ASSERT_EQ(extended->readRecord(i, &record), RawRecordingError::none);
        ASSERT_GT(record.payload.size(), static_cast<size_t>(kExtendedStatsChunkHeader)) << "block " << i;
        EXPECT_EQ(static_cast<i64>(record.payload.size()), extended_stats_chunk_expected_size(record.payload.data()))
            << "block " << i;
    }
    // The audio file of the remote streamer is there too, so the project copy plays.
    EXPECT_TRUE(std::filesystem::exists(dir.file("live/raw_recording_solo_remote_zirodava_audio_0.qraw")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("live/raw_recording_solo_remote_zirodava_0.qproj")));
}

} // namespace
} // namespace Kavo
