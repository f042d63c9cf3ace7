// Remote calibration: the rig of a streamer's stitched video copied to a
// local rig and followed as the streamer changes it, against the streamer's
// remote entity server over two stations on loopback; and the request rules
// with recording channels and a stepped clock (no streamer entity, no chosen
// video, changes of other videos, a response without a rig, bad text).
#include <gtest/gtest.h>

#include <optional>

#include "entity/entity_factory.h"
#include "entity/remote_config_channels.h"
#include "entity/remote_zirodava.h"
#include "entity/remote_calibration.h"
#include "scene/scene.h"
#include "scene/scene_test_support.h"
#include "services/com_channel/com_channel_stations.h"
#include "scene/remote_entity_server/remote_entity_server.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;

using test::RecordingChannels;
using test::StationChannels;

// Parses a recorded request back from its text. A text that doesn't parse fails the test and
// prints itself, but the caller still gets a default request: ASSERT_ macros return without a
// value, so they can't be used in a function with a result.
Config::RemoteEntityRequest request_of(const RecordingChannels::Sent& sent) {
    Option<Config::RemoteEntityRequest> r =
        Config::RemoteEntityRequest::New::loadFromMemory(sent.text.c_str());
    EXPECT_TRUE(r.has_value()) << sent.text;
    return r.has_value() ? *r : Config::RemoteEntityRequest{};
}

// Adds nothing to Entity but its constructors, so the scene can hold a panorama_video record
// without a real video behind it.
class StitchedRecord final : public Entity {
public:
    using Entity::Entity;
};

// Views differ only in number and x; k is the same each time, so a view built again from the same
// arguments can serve as the expected value.
Config::CameraRigSettingsView rig_view(i32 no, r32 x) {
    Config::CameraRigSettingsView v;
    v.no = no;
    v.position = Vec3{x, 0.0f, 0.0f};
    v.k = {1.1f, 0.0f, -0.05f, 0.0f, 0.0f};
    return v;
}

// Gives a response the text form in which the tests queue it as incoming.
std::string text_of(const Config::RemoteEntityResponse& r) {
    std::string text;
    r.saveToMemory(&text, false);
    return text;
}

// The answer to a config request for one video. The type fields must name the typeData members
// filled here, and entity_uuid tells the receiver whose rig it is.
Config::RemoteEntityResponse config_response(const Uuid& entity, const Config::CameraRigSettings& rig) {
    Config::RemoteEntityResponse r;
    r.type = Config::RemoteEntityResponseType::request_config_response;
    r.typeData.request_config_response.entity_uuid = entity;
    r.typeData.request_config_response.pv.type = Config::PanoramaVideoType::panorama_video_config;
    r.typeData.request_config_response.pv.typeData.panorama_video_config.camera_rig = rig;
    return r;
}

// A change notice carries the video's id and no rig, so the receiver has to ask for the config
// again.
Config::RemoteEntityResponse changed(const Uuid& entity) {
    Config::RemoteEntityResponse r;
    r.type = Config::RemoteEntityResponseType::remote_entity_changed;
    r.typeData.remote_entity_changed.entity_uuid = entity;
    return r;
}

class RemoteCalibrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The kind must be registered before makeStreamer() loads the scene, which holds a record
        // of this type.
        register_entity_kind(Config::EntityType::panorama_video, [](SceneHost* h, Config::EntitySettings* s) {
            return std::make_unique<StitchedRecord>(h, s);
        });
    }
    void TearDown() override {
        // Scenes go first, while the kind is still registered; the registration isn't held by the
        // fixture, so the empty factory then replaces it for later tests.
        streamerHost.manager.clearScenes();
        register_entity_kind(Config::EntityType::panorama_video, {});
    }
    // The streamer: a stitched video "pano" of two cameras and the server.
    void makeStreamer() {
        streamerHost.manager.init(&streamerHost);
        auto& top = streamerHost.project.scene_manager.scenes[0].root_entity;
        Config::EntitySettings pano = SceneTest::make_record("pano", Config::EntityType::panorama_video);
        // A reference into pano: everything written through it has to be set before pano is copied
        // into the children below.
        auto& pv = pano.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::panorama_video_config;
        for (i32 id : {1, 2}) {
            Config::PanoramaVideoStream s;
            s.id = id;
            s.uuid = generate_uuid();
            pv.streams.push_back(s);
        }
        auto& rig = pv.typeData.panorama_video_config.camera_rig;
        rig.views = {rig_view(1, 0.05f), rig_view(2, -0.05f)};
        rig.global_position = Vec3{0.0f, 1.2f, 0.0f};
        rig.global_rotation = Rotation::fromEulerDeg(Vec3{3.0f, 0.0f, 0.0f});
        rig.distance_to_floor = 1.7f;
        panoUuid = pano.uuid;
        top.children.push_back(pano);
        top.children.push_back(SceneTest::make_record("align", Config::EntityType::output_alignment));
        // Loading waits until both children are in place, because the factory is handed pointers
        // to settings. The registry is rebuilt from the manager afterwards, once the entities
        // exist.
        streamerHost.manager.getScenes()[0]->loadEntities(&top);
        streamerHost.reg.rebuild(streamerHost.manager);
        server = RemoteEntityServer::create();
    }
    // Returns the streamer's own settings, not a copy, so a test edits the rig in place. It relies
    // on makeStreamer() adding the video as the first child of scene 0.
    Config::CameraRigSettings& streamerRig() {
        return streamerHost.project.scene_manager.scenes[0]
            .root_entity.children[0]
            .typeData.panorama_video.pv.typeData.panorama_video_config.camera_rig;
    }
    // Runs the server along with both stations until done() holds or 20 s pass. makeStreamer()
    // must have run, as server is null before it.
    bool pumpUntil(const std::function<bool()>& done) {
        return test::pump_stations(player, streamer, done, 20s, [&] {
            server->update(streamer.channels, streamerHost.reg, streamerHost.manager);
        });
    }

    SceneTest::TestHost streamerHost;
    test::ComChannelStation player;
    test::ComChannelStation streamer;
    std::unique_ptr<RemoteEntityServer> server;
    Uuid panoUuid;
};

TEST_F(RemoteCalibrationTest, CopiesAndFollowsAStreamersRigOnLoopback) {
    makeStreamer();
    // A fatal failure inside the helper would only leave the helper; the macro makes it end this
    // test too.
    ASSERT_NO_FATAL_FAILURE(test::connect_stations(player, streamer, generate_uuid(), generate_uuid()));
    StationChannels channels(&player.channels);
    RemoteCalibration calibration(RemoteCalibrationServices{&channels, nullptr, {}});

    // The list of the streamer's stitched videos.
    Uuid remoteStreamer;
    Uuid remoteVideo;
    calibration.requestAvailableEntities(remoteStreamer);
    ASSERT_TRUE(pumpUntil([&] {
        // No rig is passed while the list is awaited, so the end condition is the list and not the
        // return value.
        calibration.update(&remoteStreamer, &remoteVideo, nullptr);
        return !calibration.availableEntities().empty();
    })) << "no list within 20 s";
    ASSERT_EQ(calibration.availableEntities()[0].entity_uuid, panoUuid);
    EXPECT_EQ(remoteStreamer, Uuid{}) << "no remote streamer entity: requests go to every link";

    // Choosing it fetches the rig; a camera only the local rig has disappears.
    calibration.chooseRemoteEntity(&remoteVideo, panoUuid);
    Config::CameraRigSettings local;
    // Both rigs have two views, so the count alone proves little: local cameras 1 and 5 must
    // become 1 and 2, and camera 1 must move from x 0 to 0.05.
    local.views = {rig_view(1, 0.0f), rig_view(5, 0.3f)};
    ASSERT_TRUE(pumpUntil([&] { return calibration.update(&remoteStreamer, &remoteVideo, &local); }))
        << "no rig within 20 s";
    ASSERT_EQ(local.views.size(), 2u);
    EXPECT_EQ(local.views[1].no, 2);
    EXPECT_EQ(local.views[0].position.x, 0.05f);
    EXPECT_EQ(local.views[0].k, rig_view(1, 0.05f).k);
    EXPECT_EQ(local.global_position.y, 1.2f);
    EXPECT_TRUE(local.global_rotation.equals(Rotation::fromEulerDeg(Vec3{3.0f, 0.0f, 0.0f})));
    EXPECT_EQ(local.distance_to_floor, 1.7f);
    EXPECT_FALSE(calibration.needsConfiguration());
    for (const Uuid& link : channels.sentTo) {
        EXPECT_EQ(link, Uuid{});
    }

    // The streamer re-calibrates: the change is reported and fetched again.
    streamerRig().views[1].position = Vec3{-0.07f, 0.01f, 0.0f};
    // Both edits are made before the server runs again, so once the new x is seen the rotation
    // must have arrived with it.
    streamerRig().global_rotation = Rotation::fromEulerDeg(Vec3{0.0f, 0.0f, 2.0f});
    ASSERT_TRUE(pumpUntil([&] {
        calibration.update(&remoteStreamer, &remoteVideo, &local);
        return local.views[1].position.x == -0.07f;
    })) << "the change did not arrive within 20 s";
    EXPECT_TRUE(local.global_rotation.equals(Rotation::fromEulerDeg(Vec3{0.0f, 0.0f, 2.0f})));
}

TEST_F(RemoteCalibrationTest, RequestRulesWithASteppedClock) {
    RecordingChannels channels;
    r64 clock = 100.0;
    // The clock is captured by reference, so each step below is seen by the next update().
    RemoteCalibration calibration(RemoteCalibrationServices{&channels, nullptr, [&] {
                                                                return clock;
                                                            }});
    const Uuid video = generate_uuid();
    const Uuid other = generate_uuid();
    Uuid remoteStreamer;
    Uuid remoteVideo;
    Config::CameraRigSettings rig;

    EXPECT_FALSE(calibration.update(nullptr, &remoteVideo, &rig));
    EXPECT_FALSE(calibration.update(&remoteStreamer, nullptr, &rig));
    // 0.2 s is past the 100 ms limit, so the silence comes from the missing choice and not from
    // the rate limit.
    clock += 0.2;
    EXPECT_FALSE(calibration.update(&remoteStreamer, &remoteVideo, &rig));
    EXPECT_TRUE(channels.sent.empty()) << "no request while no remote video is chosen";

    calibration.chooseRemoteEntity(&remoteVideo, video);
    calibration.update(&remoteStreamer, &remoteVideo, &rig);
    ASSERT_EQ(channels.sent.size(), 1u);
    const Config::RemoteEntityRequest first = request_of(channels.sent[0]);
    EXPECT_EQ(first.type, Config::RemoteEntityRequestType::request_config_message);
    EXPECT_EQ(first.typeData.request_config_message.entity_uuid, video);
    EXPECT_EQ(channels.sent[0].link, Uuid{});
    // The first request went out at 100.2 and this update runs at 100.25, only 50 ms later.
    clock += 0.05;
    calibration.update(&remoteStreamer, &remoteVideo, &rig);
    EXPECT_EQ(channels.sent.size(), 1u) << "at most one request per 100 ms";

    // A response for another video and junk are ignored; a response without
    // a rig to write still ends the requests.
    Config::CameraRigSettings remote;
    remote.views = {rig_view(3, 0.2f)};
    // The other video's rig has one view and the local rig none, so a wrongly accepted answer
    // would show. The second request, now due, proves that neither text ended the asking.
    channels.incoming = {text_of(config_response(other, remote)), "type = ;"};
    clock += 0.2;
    EXPECT_FALSE(calibration.update(&remoteStreamer, &remoteVideo, &rig));
    EXPECT_EQ(channels.sent.size(), 2u);
    EXPECT_TRUE(rig.views.empty());
    channels.incoming = {text_of(config_response(video, remote))};
    clock += 0.2;
    // With no rig to write, update() returns false, yet the flag is cleared and the count stays at
    // 2 although 0.2 s have passed.
    EXPECT_FALSE(calibration.update(&remoteStreamer, &remoteVideo, nullptr));
    EXPECT_FALSE(calibration.needsConfiguration());
    EXPECT_EQ(channels.sent.size(), 2u);

    // Changes of another video ask for nothing; a change of ours asks again.
    channels.incoming = {text_of(changed(other))};
    clock += 0.2;
    calibration.update(&remoteStreamer, &remoteVideo, &rig);
    EXPECT_EQ(channels.sent.size(), 2u);
    // One update() both reads the notice and sends the new request, taking the count from 2 to 3.
    channels.incoming = {text_of(changed(video))};
    clock += 0.2;
    calibration.update(&remoteStreamer, &remoteVideo, &rig);
    EXPECT_EQ(channels.sent.size(), 3u);
    channels.incoming = {text_of(config_response(video, remote))};
    clock += 0.2;
    // The same answer as before, but now with a rig to fill, so update() returns true.
    EXPECT_TRUE(calibration.update(&remoteStreamer, &remoteVideo, &rig));
    ASSERT_EQ(rig.views.size(), 1u);
    EXPECT_EQ(rig.views[0].no, 3);

    // "None" keeps the flag as it was and sends nothing.
    channels.incoming.clear();
    // The flag is already false from the last answer, and an empty choice must not raise it as
    // choosing a video did.
    calibration.chooseRemoteEntity(&remoteVideo, Uuid{});
    EXPECT_FALSE(calibration.needsConfiguration());
    // Steps past the limit again, so a request would be free to go out if one were wanted.
    clock += 0.2;
    calibration.update(&remoteStreamer, &remoteVideo, &rig);
    EXPECT_EQ(channels.sent.size(), 3u);
}

} // namespace
} // namespace Kavo
