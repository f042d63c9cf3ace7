// The remote stitched video entity: against a streamer's remote entity server
// over two stations on loopback (list, description, clones of the remote
// streamer's stream 1, rebuilds only for changes that are not whitelisted,
// conversion to a local stitched video), and the request rules with fake
// channels (no remote streamer, no chosen entity, text that does not parse).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "entity/entity_factory.h"
#include "entity/remote_config_channels.h"
#include "entity/remote_stitched_video.h"
#include "entity/video_cube/video_cube.h"
#include "modules/video_capture/video_capture_clone.h"
#include "net/relay/loopback_port.h"
#include "network/loopback_receiver.h"
#include "scene/scene.h"
#include "scene/scene_test_support.h"
#include "services/com_channel/com_channel_stations.h"
#include "scene/remote_entity_server/remote_entity_server.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;

using test::RecordingChannels;
using test::StationChannels;

// The streamer's stitched video: settings only (the server reads them).
class StitchedRecord final : public Entity {
public:
    using Entity::Entity;
};

// Every call draws a new uuid, so two streams never share one. The rtsp capture is the value the
// loopback test later expects to find replaced by clone in the description the player received.
Config::PanoramaVideoStream remote_stream(i32 id) {
    Config::PanoramaVideoStream s;
    s.id = id;
    s.uuid = generate_uuid();
    s.typeData.video.width = 640;
    s.typeData.video.height = 360;
    s.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::rtsp;
    return s;
}

std::string response_text(const Config::RemoteEntityResponse& r) {
    std::string text;
    r.saveToMemory(&text, false);
    return text;
}

// Player and streamer live in one process: scene, from the base fixture, is the player's side and
// streamerHost the streamer's. The kind registration takes no host, so StitchedRecord serves both
// as the stitched video.
class RemoteStitchedVideoTest : public test::VideoGlTest {
protected:
    void SetUp() override {
        VideoGlTest::SetUp();
        // Has to be registered before the streamer's scene is loaded and before a conversion, as
        // both build a panorama_video entity through its kind.
        register_entity_kind(Config::EntityType::panorama_video, [](SceneHost* h, Config::EntitySettings* s) {
            return std::make_unique<StitchedRecord>(h, s);
        });
        scene.manager.init(&scene);
        // Borrowed from the active scene, so it is good only until TearDown clears the scenes.
        root = scene.manager.getActiveScene()->getRootEntity();
    }
    void TearDown() override {
        // The scenes go first, while the channels and stations their entities were given still
        // exist; the members are destroyed only after TearDown.
        scene.manager.clearScenes();
        streamerHost.manager.clearScenes();
        for (Config::EntityType t : {Config::EntityType::panorama_video, Config::EntityType::remote_zirodava,
                                     Config::EntityType::remote_stitched_video}) {
            // An empty maker replaces each registration. Two of them were given a pointer to
            // channels that end with the test, which a later test must not pick up.
            register_entity_kind(t, {});
        }
    }

    // Builds the entity through its registered kind, so the kind must be registered before the
    // call. The typed pointer is taken before ownership moves to root and stays usable as long as
    // root keeps the child. A wrong type is recorded as a failure but does not stop the test, and
    // the caller then gets null.
    template <typename T> T* add(Config::EntitySettings record) {
        std::unique_ptr<Entity> made = instantiate_entity(&scene, &record, 0);
        auto* typed = dynamic_cast<T*>(made.get());
        EXPECT_NE(typed, nullptr);
        root->addChild(std::move(made), record);
        return typed;
    }
    RemoteZirodava* addRemoteStreamer(RemoteZirodavaChannels* channels) {
        RemoteZirodavaServices services;
        services.channels = channels;
        register_remote_zirodava_entity_kind(services);
        Config::EntitySettings remote = SceneTest::make_record("remote", Config::EntityType::remote_zirodava);
        // Asks for a port that is free for datagrams instead of using a fixed one. The com
        // messages of these tests do not use this link: they travel through the channels passed
        // in.
        const auto port = static_cast<u16>(net::relay::free_loopback_port(SOCK_DGRAM));
        remote.typeData.remote_zirodava.net_settings.links.push_back(test::loopback_receiver_link(port));
        // This id is the one the loopback test passes to getVideoCapture(1) to find the capture
        // that the clones must name.
        remote.typeData.remote_zirodava.stream.id = 1;
        return add<RemoteZirodava>(remote);
    }
    // The kind is registered again on each call, so the new entity gets exactly these channels;
    // the caller has to keep them alive while the entity uses them.
    RemoteStitchedVideo* addEntity(RemoteZirodavaChannels* channels) {
        register_remote_stitched_video_entity_kind(RemoteStitchedVideoServices{channels});
        return add<RemoteStitchedVideo>(
            SceneTest::make_record("remote stitched", Config::EntityType::remote_stitched_video));
    }
    void playerFrame() {
        // Rebuilt ahead of the update so that entities added or swapped since the last frame are
        // in the registry when the others look them up.
        scene.reg.rebuild(scene.manager);
        scene.manager.update(nullptr, nullptr, 0);
    }

    // The streamer: a stitched video "pano" of two streams, an output alignment and the server.
    void makeStreamer() {
        streamerHost.manager.init(&streamerHost);
        auto& top = streamerHost.project.scene_manager.scenes[0].root_entity;
        Config::EntitySettings pano = SceneTest::make_record("pano", Config::EntityType::panorama_video);
        pano.typeData.panorama_video.pv.type = Config::PanoramaVideoType::panorama_video_config;
        pano.typeData.panorama_video.pv.streams = {remote_stream(1), remote_stream(2)};
        panoUuid = pano.uuid;
        // Must remain the first child, because streamerPano() reaches it as children[0].
        top.children.push_back(pano);
        // The server answers for the streams it sends: a streamer has an output alignment.
        top.children.push_back(SceneTest::make_record("align", Config::EntityType::output_alignment));
        // Loaded from the project's own records, not from a copy. The tests rely on this: an edit
        // made through streamerPano() shows up in what the server sends, with no reload.
        streamerHost.manager.getScenes()[0]->loadEntities(&top);
        streamerHost.reg.rebuild(streamerHost.manager);
        server = RemoteEntityServer::create();
    }
    Config::PanoramaVideoSettings& streamerPano() {
        return streamerHost.project.scene_manager.scenes[0].root_entity.children[0].typeData.panorama_video.pv;
    }
    // Returns false if the condition does not hold within 20 s. The server is dereferenced in the
    // callback, so makeStreamer() has to run first.
    bool pumpUntil(const std::function<bool()>& done) {
        return test::pump_stations(player, streamer, done, 20s, [&] {
            server->update(streamer.channels, streamerHost.reg, streamerHost.manager);
            playerFrame();
        });
    }

    Entity* root = nullptr;
    SceneTest::TestHost streamerHost;
    // Declared ahead of stationChannels, which points into this station; members are destroyed in
    // reverse order, so the pointer never outlives its target.
    test::ComChannelStation player;
    test::ComChannelStation streamer;
    std::unique_ptr<RemoteEntityServer> server;
    Uuid panoUuid;
    // The entities' com channels: fixture members, so they outlive the
    // entities that TearDown removes (a remote streamer unregisters its link
    // there).
    std::optional<StationChannels> stationChannels;
};

TEST_F(RemoteStitchedVideoTest, ListsShowsAndFollowsAStreamersStitchedVideoOnLoopback) {
    makeStreamer();
    // A fatal assertion inside a helper only leaves the helper; the wrapper makes it end the test
    // too, instead of pumping unconnected stations for 20 s.
    ASSERT_NO_FATAL_FAILURE(test::connect_stations(player, streamer, generate_uuid(), generate_uuid()));
    StationChannels& channels = stationChannels.emplace(&player.channels);
    RemoteZirodava* remote = addRemoteStreamer(&channels);
    RemoteStitchedVideo* entity = addEntity(&channels);
    Config::EntitySettings childRecord = SceneTest::make_record("child");
    // This child has no part in the messages; it is here so that the conversion at the end has
    // something to copy.
    entity->addChild(std::make_unique<Entity>(&scene, nullptr), childRecord);
    playerFrame();
    const auto& settings = entity->getSettings()->typeData.remote_stitched_video;
    EXPECT_EQ(settings.remote_zirodava, remote->getUuid()) << "the scene's remote streamer is taken";

    entity->requestAvailableEntities();
    ASSERT_TRUE(pumpUntil([&] { return !entity->getAvailableEntities().empty(); }))
        << "no list of remote entities within 20 s";
    // A copy, since later frames may replace the list it comes from.
    const Config::RemoteEntityAvailableEntity listed = entity->getAvailableEntities()[0];
    EXPECT_EQ(listed.entity_uuid, panoUuid);
    EXPECT_EQ(listed.stream_count, 2);
    // rfind from position 0 can match only at the start, so this is a prefix test: 0 means the
    // label begins with the name, and the counts behind it are left open.
    EXPECT_EQ(remote_entity_label(listed).rfind("pano (", 0), 0u) << remote_entity_label(listed);
    EXPECT_EQ(entity->getRenderer(), nullptr) << "nothing chosen yet";

    entity->chooseRemoteEntity(panoUuid);
    ASSERT_TRUE(pumpUntil([&] { return entity->getRenderer() != nullptr; })) << "no description within 20 s; builds " << entity->getBuildCount() << ", type "
        << static_cast<i32>(entity->getRemoteEntitySettings().type);
    EXPECT_EQ(entity->getBuildCount(), 1);
    const Config::EntitySettings& description = entity->getRemoteEntitySettings();
    EXPECT_EQ(description.type, Config::EntityType::panorama_video);
    const auto& streams = description.typeData.panorama_video.pv.streams;
    ASSERT_EQ(streams.size(), 2u);
    ASSERT_NE(remote->getVideoCapture(1), nullptr);
    // Both streams, ids 1 and 2, must clone this same capture, since the player receives the
    // streamer's picture as one stream.
    const std::string source = uuid_to_string(remote->getVideoCapture(1)->getCaptureUuid());
    for (const Config::PanoramaVideoStream& s : streams) {
        EXPECT_EQ(s.typeData.video.capture.impl, Config::PanoramaVideoStreamCaptureVideoType::clone);
        EXPECT_EQ(s.typeData.video.capture.implData.clone.clone_stream, source);
    }
    EXPECT_EQ(entity->getClones().size(), 2u);
    EXPECT_EQ(settings.last_fake_settings_for_recording.streams.size(), 2u);

    // A whitelisted edit (chroma key colour) arrives without a rebuild.
    VideoCube* renderer = entity->getRenderer();
    streamerPano().chroma_key.color = Vec3{0.25f, 0.5f, 0.75f};
    ASSERT_TRUE(pumpUntil([&] {
        // 0.5 is exact in binary floating point, so plain equality still holds after the value has
        // been written as text and parsed.
        return entity->getRemoteEntitySettings().typeData.panorama_video.pv.chroma_key.color.y == 0.5f;
    })) << "the whitelisted change did not arrive within 20 s";
    EXPECT_EQ(entity->getBuildCount(), 1);
    // The same pointer together with an unchanged count shows that the colour was applied to the
    // existing renderer.
    EXPECT_EQ(entity->getRenderer(), renderer);

    // An edit of a field that is not whitelisted rebuilds.
    streamerPano().use_lut = true;
    ASSERT_TRUE(pumpUntil([&] { return entity->getRemoteEntitySettings().typeData.panorama_video.pv.use_lut; }))
        << "the change did not arrive within 20 s";
    // Read directly after the wait, so the rebuild has to happen in the same player frame that
    // stores the new settings: one build for the first description, one for this edit.
    EXPECT_EQ(entity->getBuildCount(), 2);

    // Conversion: a local stitched video with a copy of the child takes its place and is selected.
    scene.manager.getActiveScene()->setSelectedEntity(entity);
    ASSERT_TRUE(entity->convertToStitchedVideo());
    // The result is examined after a frame. From here on entity, settings and renderer must not be
    // used, as the converted video has replaced the entity that owned them.
    playerFrame();
    const auto& children = root->getChildren();
    // Three children would mean the remote entity was still there beside its replacement. The
    // streamer was added first, so the converted video is children[1].
    ASSERT_EQ(children.size(), 2u) << "the remote streamer and the converted video";
    Entity* converted = children[1].get();
    EXPECT_NE(dynamic_cast<StitchedRecord*>(converted), nullptr);
    EXPECT_EQ(scene.manager.getActiveScene()->getSelectedEntity(), converted);
    ASSERT_EQ(converted->getChildren().size(), 1u);
    EXPECT_EQ(converted->getChildren()[0]->getName(), "child");
    EXPECT_EQ(converted->getSettings()->typeData.panorama_video.pv.streams.size(), 2u);
}

TEST_F(RemoteStitchedVideoTest, RequestsFollowTheChoiceAndBadTextIsDropped) {
    RecordingChannels channels;
    RemoteStitchedVideo* entity = addEntity(&channels);
    // Nothing chosen: no configuration request, whatever the renderer's state.
    playerFrame();
    EXPECT_TRUE(channels.sent.empty());
    // Without a remote streamer list requests go to every link (nil).
    entity->requestAvailableEntities();
    ASSERT_EQ(channels.sent.size(), 1u);
    EXPECT_EQ(channels.sent[0].link, Uuid{});
    EXPECT_EQ(channels.sent[0].name, "REMOTE_CONFIG_REQUEST_ID");
    Option<Config::RemoteEntityRequest> parsed = Config::RemoteEntityRequest::New::loadFromMemory(channels.sent[0].text.c_str());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->type, Config::RemoteEntityRequestType::list_available_message);

    // A chosen entity is asked for (at most every 100 ms) until a description is applied;
    // with no remote streamer a matching description is ignored.
    const Uuid wanted = generate_uuid();
    entity->chooseRemoteEntity(wanted);
    // Cleared after the choice, so the single request counted below was sent by the frame itself.
    channels.sent.clear();
    Config::RemoteEntityResponse answer;
    answer.type = Config::RemoteEntityResponseType::request_config_response;
    // The uuid matches the choice, which leaves the absent remote streamer as the reason for
    // ignoring this answer.
    answer.typeData.request_config_response.entity_uuid = wanted;
    answer.typeData.request_config_response.pv.streams = {remote_stream(1)};
    Config::RemoteEntityResponse list;
    list.type = Config::RemoteEntityResponseType::list_available_response;
    Config::RemoteEntityAvailableEntity unnamed;
    unnamed.entity_uuid = wanted;
    unnamed.sent_streams = 2;
    unnamed.stream_count = 4;
    list.typeData.list_available_response.available_entities = {unnamed};
    // The unreadable text comes first and the list last: if a parse failure or an ignored
    // description ended the loop, the list would never be reached.
    channels.incoming = {"not a record {", response_text(answer), response_text(list)};
    playerFrame();
    channels.incoming.clear();
    // Still the plain default type, so nothing of the matching description was applied.
    EXPECT_EQ(entity->getRemoteEntitySettings().type, Config::EntityType::entity);
    ASSERT_EQ(entity->getAvailableEntities().size(), 1u) << "the list is kept whatever else failed to parse";
    // No name was set, so the label falls back to a general one, followed by sent_streams 2 and
    // stream_count 4.
    EXPECT_EQ(remote_entity_label(entity->getAvailableEntities()[0]), "Stitched Video (2 / 4)");
    // The ignored description did not count as an answer, so the entity still asks, once in this
    // one frame.
    ASSERT_EQ(channels.sent.size(), 1u);
    parsed = Config::RemoteEntityRequest::New::loadFromMemory(channels.sent[0].text.c_str());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->type, Config::RemoteEntityRequestType::request_config_message);
    EXPECT_EQ(parsed->typeData.request_config_message.entity_uuid, wanted);
}

} // namespace
} // namespace Kavo
