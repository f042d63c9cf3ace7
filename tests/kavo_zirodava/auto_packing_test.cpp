// Automatic packing between the two programs on loopback: the streamer runs
// as its own process with two videos under its output alignment and packing
// on; the player is the real render loop in this process (headless), its two
// 2D videos cloning the streamer's packed videos 1 and 2. The player reports
// what it shows of each video; when the operator hides one (its eye in the
// entity tree), the streamer packs that video into a thumbnail within
// seconds while the shown one keeps its size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "e2e/loopback_projects.h"
#include "engine/engine.h"
#include "entity/remote_zirodava.h"
#include "kavo_zirodava/in_process_player.h"
#include "kavo_zirodava/program_process.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "services/entity_register/entity_register.h"
#include "utils/uuid.h"

namespace Kavo::test {
namespace {

using namespace std::chrono_literals;

constexpr i32 kVideoWidth = 320;
constexpr i32 kVideoHeight = 180;

// The streamer's packed index, the packed region's size and what the player
// reported showing of it, as one frame of the player saw them.
struct PackedVideo {
    u8 index = 0;
    Vec2i packedSize{};
    r32 occupation = 0.0f;
};

// Each packed video the player has, as the last frame left it.
std::vector<PackedVideo> packed_videos(InProcessPlayer& player, const Uuid& remote) {
    std::vector<PackedVideo> out;
    player.atHead([&] {
        auto* entity = dynamic_cast<RemoteZirodava*>(player.engine.getEntityRegister().getEntity(remote));
        if (entity == nullptr) {
            return;
        }
        for (VideoCaptureRemoteZirodava* capture : entity->getRemoteCaptures()) {
            const Option<PackedViewport> entry = capture->getPackedViewport();
            if (!entry) {
                continue;
            }
            out.push_back(PackedVideo{entry->streamIndex,
                                      Vec2i{entry->region[2] - entry->region[0], entry->region[3] - entry->region[1]},
                                      capture->getScreenOccupation()});
        }
    });
    return out;
}

PackedVideo find_packed(const std::vector<PackedVideo>& videos, u8 index) {
    for (const PackedVideo& v : videos) {
        if (v.index == index) {
            return v;
        }
    }
    return PackedVideo{};
}

// Frames run until `done` holds for the packed videos, at most `bound`; the last seen.
std::vector<PackedVideo> await_packing(InProcessPlayer& player, const Uuid& remote,
                                       const std::function<bool(const std::vector<PackedVideo>&)>& done,
                                       std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    std::vector<PackedVideo> videos;
    while (std::chrono::steady_clock::now() < until) {
        videos = packed_videos(player, remote);
        if (done(videos)) {
            break;
        }
        player.atHead([] {}); // the next frame
    }
    return videos;
}

class AutoPackingTest : public InProcessPlayerTest {
protected:
    // The two loopback projects at the videos' size on free ports, changed
    // by `adjust` and written to streamer.qproj and player.qproj; the
    // player's remote streamer's uuid.
    Uuid writeProjects(const std::function<void(Config::ProjectSettings& streamer, Config::ProjectSettings& player)>& adjust) {
        e2e::LoopbackVariant variant;
        variant.width = kVideoWidth;
        variant.height = kVideoHeight;
        variant.playerListenPort = e2e::free_udp_port();
        variant.playerPort = variant.playerListenPort;
        variant.streamerPort = e2e::free_udp_port();
        std::string why;
        EXPECT_TRUE(e2e::write_streamer_variant(streamerPath, variant, &why)) << why;
        EXPECT_TRUE(e2e::write_player_variant(playerPath, variant, &why)) << why;
        Option<Config::ProjectSettings> streamer = Config::ProjectSettings::New::load(streamerPath.c_str());
        Option<Config::ProjectSettings> player = Config::ProjectSettings::New::load(playerPath.c_str());
        EXPECT_TRUE(streamer && player);
        if (!streamer || !player) {
            return Uuid{};
        }
        adjust(*streamer, *player);
        EXPECT_TRUE(streamer->save(streamerPath.c_str(), false));
        EXPECT_TRUE(player->save(playerPath.c_str(), false));
        return e2e::player_remote_entity(*player).uuid;
    }

    // The streamer and the player of the written projects run until the
    // player's view of packed video 1 is reported visible and packed well
    // above a thumbnail (at most 90 s); `view` names what shows it. Then the
    // streamer is stopped and given `shutdownBound` seconds to end.
    void expectVideoOneShownAndPackedAtSize(const Uuid& remote, const char* view, double shutdownBound) {
        Program streamer(root(), {"--headless", "--project", streamerPath});
        ASSERT_TRUE(streamer.started());
        InProcessPlayer player(path("player_data/kavo/kavo.conf"), playerPath);
        ASSERT_TRUE(player.valid());
        const std::vector<PackedVideo> videos = await_packing(
            player, remote,
            [](const std::vector<PackedVideo>& v) {
                return find_packed(v, 1).occupation > 0.0f && find_packed(v, 1).packedSize.x > 100;
            },
            std::chrono::seconds(90));
        const PackedVideo first = find_packed(videos, 1);
        EXPECT_GT(first.occupation, 0.0f) << view << " reported nothing of video 1";
        EXPECT_GT(first.packedSize.x, 100) << "video 1 packed at " << first.packedSize.x << " px wide";
        streamer.signal(SIGTERM);
        EXPECT_EQ(streamer.waitExit(shutdownBound), 0) << streamer.err();
    }

    const std::string streamerPath = path("streamer.qproj");
    const std::string playerPath = path("player.qproj");
};

// The streamer's second video: a copy of the first with identities of its
// own, packed as video 2.
void add_second_streamer_video(Config::ProjectSettings& project) {
    Config::EntitySettings& first = e2e::streamer_video_entity(project);
    Config::EntitySettings second = first;
    second.id = "second";
    second.uuid = generate_uuid();
    second.position.x += 3.0f;
    auto& pv = second.typeData.panorama_video.pv;
    pv.typeData.flat_video_config.output_alignment_data.id = 2;
    pv.streams.at(0).uuid = generate_uuid();
    pv.streams.at(0).typeData.video.capture.implData.gstreamer.pipeline =
        "videotestsrc pattern=18 ! video/x-raw, width=" + std::to_string(kVideoWidth) +
        ", height=" + std::to_string(kVideoHeight);
    project.scene_manager.scenes.at(0).root_entity.children.at(0).children.push_back(second);
    project.automatic_video_packing = true;
}

// The player's second video: the first one's copy cloning packed video 2,
// drawn beside it.
Uuid add_second_player_video(Config::ProjectSettings& project) {
    Config::EntitySettings& first = e2e::player_video_entity(project);
    Config::EntitySettings second = first;
    second.id = "second";
    second.uuid = generate_uuid();
    auto& pv = second.typeData.panorama_video.pv;
    pv.typeData.flat_video_config.view_fixed_data.top_left_corner = Vec2i{kVideoWidth, 0};
    Config::PanoramaVideoStream& stream = pv.streams.at(0);
    stream.uuid = generate_uuid();
    stream.name = "second";
    Uuid packed = e2e::player_remote_entity(project).typeData.remote_zirodava.stream.uuid;
    packed.bytes[15] = 0x02;
    stream.typeData.video.capture.implData.clone.clone_stream = uuid_to_string(packed);
    project.scene_manager.scenes.at(0).root_entity.children.push_back(second);
    auto& encoder = e2e::realtime_settings(project).encoder_settings;
    encoder.width = 2 * kVideoWidth;
    encoder.height = 2 * kVideoHeight;
    return second.uuid;
}

TEST_F(AutoPackingTest, HidingAVideoOnThePlayerShrinksItsPackedSizeOnTheStreamer) {
    Uuid hidden;
    const Uuid remote = writeProjects([&](Config::ProjectSettings& streamer, Config::ProjectSettings& player) {
        add_second_streamer_video(streamer);
        hidden = add_second_player_video(player);
    });
    ASSERT_FALSE(HasFailure());

    Program streamer(root(), {"--headless", "--project", streamerPath});
    ASSERT_TRUE(streamer.started());
    InProcessPlayer player(path("player_data/kavo/kavo.conf"), playerPath);
    ASSERT_TRUE(player.valid());

    auto find = find_packed;
    auto awaitPacking = [&](const std::function<bool(const std::vector<PackedVideo>&)>& done,
                            std::chrono::seconds bound) { return await_packing(player, remote, done, bound); };

    // Both shown: both reported visible and packed well above a thumbnail.
    std::vector<PackedVideo> shown = awaitPacking(
        [&](const std::vector<PackedVideo>& v) {
            return find(v, 1).occupation > 0.0f && find(v, 2).occupation > 0.0f &&
                   find(v, 1).packedSize.x > 100 && find(v, 2).packedSize.x > 100;
        },
        90s);
    const PackedVideo first = find(shown, 1);
    const PackedVideo second = find(shown, 2);
    ASSERT_GT(second.packedSize.x, 100) << "video 2 was never packed at size\n" << streamer.log();
    ASSERT_GT(first.packedSize.x, 100);
    EXPECT_GT(first.occupation, 0.0f);
    EXPECT_GT(second.occupation, 0.0f);

    // The operator hides video 2: it reports nothing visible, and the
    // streamer packs it small within seconds; video 1 keeps its size.
    ASSERT_TRUE(player.atHead([&] {
        Entity* entity = player.engine.getEntityRegister().getEntity(hidden);
        ASSERT_NE(entity, nullptr);
        entity->setDisabled(true);
    }));
    // Under load the streamer may pack from older reports for a while (one
    // frame with neither video reported, say): wait for the settled state.
    std::vector<PackedVideo> after = awaitPacking(
        [&](const std::vector<PackedVideo>& v) {
            return find(v, 2).packedSize.x > 0 && find(v, 2).packedSize.x * 4 <= second.packedSize.x &&
                   find(v, 2).occupation == 0.0f && find(v, 1).occupation > 0.0f &&
                   find(v, 1).packedSize.x >= first.packedSize.x * 3 / 4;
        },
        30s);
    EXPECT_EQ(find(after, 2).occupation, 0.0f);
    EXPECT_GT(find(after, 1).occupation, 0.0f);
    EXPECT_LE(find(after, 2).packedSize.x * 4, second.packedSize.x)
        << "video 2 packed at " << find(after, 2).packedSize.x << " px wide after it was hidden, "
        << second.packedSize.x << " before";
    // The shown video keeps its size within the packer's alignment steps.
    EXPECT_GE(find(after, 1).packedSize.x, first.packedSize.x * 3 / 4);

    streamer.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0) << streamer.err();
}

// The player shows the streamer's packed video 1 through a stitched video
// around the viewer (one camera with a fisheye lens seeing nearly the whole
// sphere) instead of a 2D video: the stitched view reports what it shows, so
// the video counts as visible and is packed at size, not as a thumbnail.
TEST_F(AutoPackingTest, AVideoShownThroughAStitchedViewIsReportedVisibleAndPackedAtSize) {
    const Uuid remote = writeProjects([](Config::ProjectSettings& streamer, Config::ProjectSettings& player) {
        add_second_streamer_video(streamer); // packing on
        Config::EntitySettings& video = e2e::player_video_entity(player);
        video.position = Vec3{0.0f, 0.0f, 0.0f};
        Config::PanoramaVideoSettings& pv = video.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::panorama_video_config;
        Config::CameraRigSettingsView camera;
        camera.no = pv.streams.at(0).id;
        camera.k = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f}; // equidistant: the angle from the axis is the radius
        camera.max_theta = 3.0f;
        pv.typeData.panorama_video_config.camera_rig.views = {camera};
    });
    ASSERT_FALSE(HasFailure());

    expectVideoOneShownAndPackedAtSize(remote, "the stitched view", 20.0);
}

// The player shows the streamer's packed video 1 as a panorama around the
// viewer, in each of the panorama video's projections (the 360 and 180
// degree pictures on the sphere, the 3 x 2 cubemap on the cube): the view
// reports what it shows, so the video counts as visible and is packed at
// size, not as a thumbnail.
TEST_F(AutoPackingTest, AVideoShownAsAPanoramaIsReportedVisibleAndPackedAtSizeInEveryProjection) {
    for (const Config::EquirectangularVideoProjection projection :
         {Config::EquirectangularVideoProjection::cubemap3x2, Config::EquirectangularVideoProjection::equirect360,
          Config::EquirectangularVideoProjection::equirect180}) {
        SCOPED_TRACE("projection " + std::to_string(static_cast<int>(projection)));
        const Uuid remote = writeProjects([&](Config::ProjectSettings& streamer, Config::ProjectSettings& player) {
            add_second_streamer_video(streamer); // packing on
            Config::EntitySettings& video = e2e::player_video_entity(player);
            video.position = Vec3{0.0f, 0.0f, 0.0f};
            Config::PanoramaVideoSettings& pv = video.typeData.panorama_video.pv;
            pv.type = Config::PanoramaVideoType::equirectangular_video_config;
            pv.typeData.equirectangular_video_config.projection = projection;
        });
        ASSERT_FALSE(remote.isNil()) << "the projects were not written";

        expectVideoOneShownAndPackedAtSize(remote, "the panorama", Program::kShutdownBound);
    }
}

} // namespace
} // namespace Kavo::test
