// The remote entity server between two stations on loopback: a player asks a
// streamer (scene fixture: a stitched panorama, a flat video cloning one of its
// streams under an output alignment) for its panorama configurations.
#include "scene/remote_entity_server/remote_entity_server.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/remote_entity_settings.h"
#include "entity/entity_factory.h"
#include "entity/output_alignment.h"
#include "scene/scene_test_support.h"
#include "services/com_channel/com_channel_stations.h"
#include "utils/log_lines.h"
#include "utils/uuid.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;
using SceneTest::make_record;

Uuid uuid_of(u8 n) {
    Uuid uuid;
    uuid.bytes[0] = n;
    uuid.bytes[15] = 0x42;
    return uuid;
}

// A panorama or flat video whose captures are named after its streams' uuids
// plus one (so a capture uuid never equals a stream uuid).
class FakeVideo : public Entity, public HasVideoCaptures {
public:
    FakeVideo(SceneHost* host, Config::EntitySettings* s) : Entity(host, s) {}
    std::vector<VideoCaptureInfo> getVideoCaptures() override {
        std::vector<VideoCaptureInfo> out;
        for (const auto& stream : getSettings()->typeData.panorama_video.pv.streams) {
            VideoCaptureInfo info;
            info.captureUuid = stream.uuid;
            info.captureUuid.bytes[1] ^= 0x80;
            out.push_back(info);
        }
        return out;
    }
    VideoCaptureBase* getVideoCapture(i32) override { return nullptr; }
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override { return {{1, ""}}; }
    bool isValid() override { return true; }
    Vec2i getStreamTextureSize(i32) override { return Vec2i{640, 360}; }
    Config::PanoramaVideoStream* getStreamSettings(i32) override { return nullptr; } // no captures to read
};

Config::PanoramaVideoStream stream_with(Uuid uuid, i32 id) {
    Config::PanoramaVideoStream s;
    s.id = id;
    s.uuid = uuid;
    s.typeData.video.width = 640;
    s.typeData.video.height = 360;
    return s;
}

class RemoteEntityServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_entity_kind(Config::EntityType::panorama_video, [](SceneHost* h, Config::EntitySettings* s) {
            return std::make_unique<FakeVideo>(h, s);
        });
        host.manager.init(&host);
        buildScene();

        ASSERT_NO_FATAL_FAILURE(test::connect_stations(player, streamer, uuid_of(11), uuid_of(12)));
        responses.clear();
    }
    void TearDown() override { register_entity_kind(Config::EntityType::panorama_video, {}); }

    // Root: "pano" (stitched, streams A and B; A reads an RTSP camera with
    // credentials) and "align" (output alignment) with "flat", a flat video
    // cloning stream A.
    void buildScene() {
        auto& root = host.project.scene_manager.scenes[0].root_entity;
        Config::EntitySettings pano = make_record("pano", Config::EntityType::panorama_video);
        pano.uuid = uuid_of(1);
        auto& pv = pano.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::panorama_video_config;
        Config::PanoramaVideoStream a = stream_with(uuid_of(2), 1);
        a.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::rtsp;
        a.typeData.video.capture.implData.rtsp.url = "rtsp://10.0.0.5/cam";
        a.typeData.video.capture.implData.rtsp.username = "admin";
        a.typeData.video.capture.implData.rtsp.password = "s3cret-pass";
        a.typeData.video.capture_src = a.typeData.video.capture;
        a.output_alignment_id = 0;
        pv.streams.push_back(a);
        Config::PanoramaVideoStream b = stream_with(uuid_of(3), 2);
        b.output_alignment_id = 77; // no entry matches: keeps its own
        pv.streams.push_back(b);
        root.children.push_back(pano);

        Config::EntitySettings align = make_record("align", Config::EntityType::output_alignment);
        Config::EntitySettings flat = make_record("flat", Config::EntityType::panorama_video);
        flat.uuid = uuid_of(4);
        auto& fpv = flat.typeData.panorama_video.pv;
        fpv.type = Config::PanoramaVideoType::flat_video_config;
        fpv.typeData.flat_video_config.output_alignment_data.id = 5;
        Config::PanoramaVideoStream f = stream_with(uuid_of(5), 1);
        f.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
        f.typeData.video.capture.implData.clone.clone_stream = uuid_to_string(uuid_of(2));
        fpv.streams.push_back(f);
        align.children.push_back(flat);
        if (!withAlignment) {
            root.children.push_back(flat);
            host.manager.getScenes()[0]->loadEntities(&root);
            host.reg.rebuild(host.manager);
            return;
        }
        root.children.push_back(align);

        host.manager.getScenes()[0]->loadEntities(&root);
        host.reg.rebuild(host.manager);
        auto* alignment = dynamic_cast<OutputAlignment*>(
            host.manager.getScenes()[0]->getRootEntity()->getChildren()[1].get());
        ASSERT_NE(alignment, nullptr);
        alignment->setCameraFieldOfView(60.0f);
        host.manager.update(nullptr, nullptr, 0); // the alignment lists its children
        ASSERT_EQ(alignment->getAlignmentData().size(), 1u);
    }

    Config::EntitySettings* panoRecord() { return &host.project.scene_manager.scenes[0].root_entity.children[0]; }

    // Frames on both stations (streamer: com channels, then the server) until
    // done() holds; false after 20 s. Responses the player receives are kept.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
        return test::pump_stations(player, streamer, done, bound, [&] {
            server->update(streamer.channels, host.reg, host.manager);
            const i32 n = player.channels.getMessageCount(Uuid::nil(), kRemoteConfigResponseChannel);
            for (i32 i = 0; i < n; ++i) {
                const ComChannelBytes b = player.channels.getMessage(Uuid::nil(), kRemoteConfigResponseChannel, i);
                responses.emplace_back(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.size));
            }
        });
    }

    void request(const Config::RemoteEntityRequest& r) {
        std::string text;
        r.saveToMemory(&text, false);
        player.channels.sendMessage(Uuid::nil(), kRemoteConfigRequestChannel, reinterpret_cast<const u8*>(text.data()),
                                    static_cast<i32>(text.size()));
    }
    void requestConfig(const Uuid& uuid) {
        Config::RemoteEntityRequest r;
        r.type = Config::RemoteEntityRequestType::request_config_message;
        r.typeData.request_config_message.entity_uuid = uuid;
        request(r);
    }
    void requestList() {
        Config::RemoteEntityRequest r;
        r.type = Config::RemoteEntityRequestType::list_available_message;
        request(r);
    }
    std::vector<Config::RemoteEntityResponse> parsed(Config::RemoteEntityResponseType type) {
        std::vector<Config::RemoteEntityResponse> out;
        for (const std::string& text : responses) {
            Option<Config::RemoteEntityResponse> r = Config::RemoteEntityResponse::New::loadFromMemory(text.c_str());
            if (r && r->type == type) {
                out.push_back(*r);
            }
        }
        return out;
    }
    // Waits for `count` responses of a kind.
    std::vector<Config::RemoteEntityResponse> await(Config::RemoteEntityResponseType type, size_t count) {
        EXPECT_TRUE(pumpUntil([&] { return parsed(type).size() >= count; })) << "no response of the kind";
        return parsed(type);
    }

    bool withAlignment = true;
    SceneTest::TestHost host;
    test::ComChannelStation player;
    test::ComChannelStation streamer;
    std::unique_ptr<RemoteEntityServer> server = RemoteEntityServer::create();
    std::vector<std::string> responses;
};

// The same scene without the output alignment (the flat video stands alone).
class RemoteEntityServerWithoutAlignment : public RemoteEntityServerTest {
protected:
    RemoteEntityServerWithoutAlignment() { withAlignment = false; }
};

} // namespace

TEST_F(RemoteEntityServerWithoutAlignment, ConfigurationRequestsGoUnansweredAndListsCountNoSentStreams) {
    requestConfig(uuid_of(1));
    requestList();
    const auto lists = await(Config::RemoteEntityResponseType::list_available_response, 1);
    ASSERT_EQ(lists.size(), 1u);
    const auto& entities = lists[0].typeData.list_available_response.available_entities;
    ASSERT_EQ(entities.size(), 1u);
    EXPECT_EQ(entities[0].sent_streams, 0);
    EXPECT_EQ(entities[0].stream_count, 2);
    EXPECT_TRUE(parsed(Config::RemoteEntityResponseType::request_config_response).empty());
}

TEST_F(RemoteEntityServerTest, ConfigurationAnswerAssignsStreamsAndCarriesNoSources) {
    requestConfig(uuid_of(1));
    const auto answers = await(Config::RemoteEntityResponseType::request_config_response, 1);
    ASSERT_EQ(answers.size(), 1u);
    const auto& answer = answers[0].typeData.request_config_response;
    EXPECT_EQ(answer.entity_uuid, uuid_of(1));
    EXPECT_FALSE(answer.all_changes_are_whitelisted) << "the first answer for an entity";
    ASSERT_EQ(answer.pv.streams.size(), 2u);
    EXPECT_EQ(answer.pv.streams[0].output_alignment_id, 5) << "stream A is carried by the flat video";
    EXPECT_EQ(answer.pv.streams[1].output_alignment_id, 77);
    for (const auto& s : answer.pv.streams) {
        EXPECT_EQ(s.typeData.video.capture.impl, Config::PanoramaVideoStreamCaptureVideoType::unspecified);
        EXPECT_EQ(s.typeData.video.capture_src.impl, Config::PanoramaVideoStreamCaptureVideoType::unspecified);
    }
    for (const std::string& text : responses) {
        EXPECT_EQ(text.find("s3cret-pass"), std::string::npos);
        EXPECT_EQ(text.find("admin"), std::string::npos);
        EXPECT_EQ(text.find("10.0.0.5"), std::string::npos);
    }
    // The live entity keeps its sources.
    EXPECT_EQ(panoRecord()->typeData.panorama_video.pv.streams[0].typeData.video.capture.implData.rtsp.password,
              "s3cret-pass");
}

TEST_F(RemoteEntityServerTest, ListAnswerCountsStreamsAndSkipsFlatVideos) {
    requestList();
    const auto lists = await(Config::RemoteEntityResponseType::list_available_response, 1);
    ASSERT_EQ(lists.size(), 1u);
    const auto& entities = lists[0].typeData.list_available_response.available_entities;
    ASSERT_EQ(entities.size(), 1u) << "the flat video is not listed";
    EXPECT_EQ(entities[0].entity_name, "pano");
    EXPECT_EQ(entities[0].entity_uuid, uuid_of(1));
    EXPECT_EQ(entities[0].stream_count, 2);
    EXPECT_EQ(entities[0].sent_streams, 1);
}

TEST_F(RemoteEntityServerTest, WhitelistedFlagFollowsTheKindOfEdit) {
    requestConfig(uuid_of(1));
    requestConfig(uuid_of(1));
    auto answers = await(Config::RemoteEntityResponseType::request_config_response, 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].typeData.request_config_response.all_changes_are_whitelisted);
    EXPECT_TRUE(answers[1].typeData.request_config_response.all_changes_are_whitelisted) << "no change in between";

    // A mergeable edit (chroma key colour): still whitelisted.
    panoRecord()->typeData.panorama_video.pv.chroma_key.color = Vec3{0.5f, 0.5f, 0.5f};
    requestConfig(uuid_of(1));
    answers = await(Config::RemoteEntityResponseType::request_config_response, 3);
    EXPECT_TRUE(answers[2].typeData.request_config_response.all_changes_are_whitelisted);
    // An edit of a field without the flag: not whitelisted.
    panoRecord()->typeData.panorama_video.pv.use_lut = true;
    requestConfig(uuid_of(1));
    answers = await(Config::RemoteEntityResponseType::request_config_response, 4);
    EXPECT_FALSE(answers[3].typeData.request_config_response.all_changes_are_whitelisted);
}

TEST_F(RemoteEntityServerTest, ChangeNoticesRepeatUntilRequestedAgain) {
    requestConfig(uuid_of(1));
    await(Config::RemoteEntityResponseType::request_config_response, 1);
    EXPECT_TRUE(parsed(Config::RemoteEntityResponseType::remote_entity_changed).empty());
    panoRecord()->typeData.panorama_video.pv.use_lut = true;
    const auto notices = await(Config::RemoteEntityResponseType::remote_entity_changed, 2);
    EXPECT_EQ(notices[0].typeData.remote_entity_changed.entity_uuid, uuid_of(1));
    // Asked again: the snapshot is renewed and the notices stop.
    requestConfig(uuid_of(1));
    await(Config::RemoteEntityResponseType::request_config_response, 2);
    const size_t after = parsed(Config::RemoteEntityResponseType::remote_entity_changed).size();
    pumpUntil([] { return false; }, 400ms); // several change-check periods
    EXPECT_LE(parsed(Config::RemoteEntityResponseType::remote_entity_changed).size(), after + 1)
        << "notices went on after the entity was requested again";
}

TEST_F(RemoteEntityServerTest, UnanswerableAndMalformedRequestsGetNothing) {
    requestConfig(uuid_of(99)); // unknown
    requestConfig(uuid_of(4));  // flat video: answered (a panorama video kind) but listed nowhere
    const char junk[] = "config : { type = ";
    player.channels.sendMessage(Uuid::nil(), kRemoteConfigRequestChannel, reinterpret_cast<const u8*>(junk),
                                sizeof(junk) - 1);
    requestList(); // the last request: once it is answered, the others were handled
    await(Config::RemoteEntityResponseType::list_available_response, 1);
    for (const auto& r : parsed(Config::RemoteEntityResponseType::request_config_response)) {
        EXPECT_NE(r.typeData.request_config_response.entity_uuid, uuid_of(99));
    }
}

// A peer repeating its request for one entity's settings gets a few answers
// at once and then at most four a second: requests in between share the
// next answer, and one is never left unanswered.
TEST_F(RemoteEntityServerTest, RepeatedConfigurationRequestsShareAnswers) {
    constexpr int kRequests = 40;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
        requestConfig(uuid_of(1));
    }
    // The list is asked last: once it is answered, every request before it was read.
    requestList();
    await(Config::RemoteEntityResponseType::list_available_response, 1);
    const auto answers = await(Config::RemoteEntityResponseType::request_config_response, 1);
    const r64 seconds = std::chrono::duration<r64>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(answers.size(), 1u);
    EXPECT_LE(answers.size(), 5u + static_cast<size_t>(seconds * 4.0)) << answers.size() << " in " << seconds << " s";
    EXPECT_EQ(answers.back().typeData.request_config_response.entity_uuid, uuid_of(1));
}

// A peer flooding the request channel with text that does not read as a
// request gets at most a line a second, naming it, the channel and why, and
// later the lines held back; the requests after the flood are still answered.
TEST_F(RemoteEntityServerTest, UnreadableRequestsOfAFloodAreNamedAtMostOnceASecond) {
    test::LogLines lines;
    constexpr int kJunk = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kJunk; ++i) {
        // Each stops at another line, so no two log lines are alike.
        const std::string junk = std::string(static_cast<size_t>(i % 50), '\n') + "config : { type = " +
                                 std::to_string(i);
        player.channels.sendMessage(Uuid::nil(), kRemoteConfigRequestChannel,
                                    reinterpret_cast<const u8*>(junk.data()), static_cast<i32>(junk.size()));
        if (i % 50 == 49) {
            requestList(); // the pending queue is emptied before it fills
            await(Config::RemoteEntityResponseType::list_available_response, static_cast<size_t>(i / 50 + 1));
        }
    }
    const r64 seconds = std::chrono::duration<r64>(std::chrono::steady_clock::now() - start).count();
    const int named = lines.count("(memory):");
    EXPECT_GE(named, 1) << lines.all();
    EXPECT_LE(named, 1 + static_cast<int>(seconds)) << named << " lines in " << seconds << " s";
    const int sent = kJunk / 50;
    EXPECT_EQ(parsed(Config::RemoteEntityResponseType::list_available_response).size(), static_cast<size_t>(sent));
    EXPECT_TRUE(lines.has(std::string("on ") + kRemoteConfigRequestChannel + " does not read as one"))
        << lines.all();
    EXPECT_TRUE(lines.has("Remote configuration request from 127.0.0.1:")) << lines.all();
}

} // namespace Kavo
