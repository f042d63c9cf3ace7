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
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/render_thread.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "services/entity_register/entity_register.h"
#include "utils/temp_folder.h"
#include "utils/uuid.h"
#include "window/window.h"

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

// The player: the program's render loop on a thread of its own, headless, its
// loop head running the test's tasks between frames.
class InProcessPlayer {
public:
    InProcessPlayer(const std::string& configPath, const std::string& project) : args_{"kavo_zirodava"} {
        switches_.headless = true;
        switches_.project = project;
        EngineTestHooks hooks;
        hooks.skipCrashHandler = true;
        hooks.keepLibrariesRunning = true;
        engine = Engine::New::create(configPath, "Kavo Zirodava", ApplicationType::zirodava, switches_, &hooks);
        if (!engine.isValid()) {
            return;
        }
        engine.getWindow()->releaseContext();
        context_ = std::make_unique<RenderThreadContext>(RenderThreadContext{engine, switches_, args_, running_, {}, {}});
        context_->frameHook = [this] { return atHead(); };
        render_ = std::thread([this] { render_thread_main(*context_); });
    }
    ~InProcessPlayer() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        if (render_.joinable()) {
            while (running_.load()) {
                engine.getWindow()->pumpEvents();
            }
            render_.join();
        }
        engine = Engine();
    }
    bool valid() const { return render_.joinable(); }

    // Runs fn at the next loop head and waits for it, pumping the window's
    // events on this (its main) thread meanwhile; false when the loop ended first.
    bool atHead(const std::function<void()>& fn) {
        bool done = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back([&] {
                fn();
                done = true;
            });
        }
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (done) {
                    return true;
                }
                if (!running_.load()) {
                    return false;
                }
            }
            engine.getWindow()->pumpEvents();
        }
    }

    Engine engine;

private:
    bool atHead() {
        std::unique_lock lock(mutex_);
        while (!tasks_.empty()) {
            tasks_.front()();
            tasks_.pop_front();
        }
        return !quit_;
    }

    CommandLineSwitches switches_;
    std::vector<std::string> args_;
    std::atomic<bool> running_{true};
    std::unique_ptr<RenderThreadContext> context_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    std::thread render_;
};

class AutoPackingTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        setenv("XDG_DATA_HOME", path("player_data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", path("player_data").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + path("no_sound_server")).c_str(), 1);
        unsetenv("DISPLAY");
    }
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
    e2e::LoopbackVariant variant;
    variant.width = kVideoWidth;
    variant.height = kVideoHeight;
    variant.playerListenPort = e2e::free_udp_port();
    variant.playerPort = variant.playerListenPort;
    variant.streamerPort = e2e::free_udp_port();
    std::string why;
    const std::string streamerPath = path("streamer.qproj");
    const std::string playerPath = path("player.qproj");
    ASSERT_TRUE(e2e::write_streamer_variant(streamerPath, variant, &why)) << why;
    ASSERT_TRUE(e2e::write_player_variant(playerPath, variant, &why)) << why;
    Option<Config::ProjectSettings> streamerProject = Config::ProjectSettings::New::load(streamerPath.c_str());
    Option<Config::ProjectSettings> playerProject = Config::ProjectSettings::New::load(playerPath.c_str());
    ASSERT_TRUE(streamerProject && playerProject);
    add_second_streamer_video(*streamerProject);
    const Uuid hidden = add_second_player_video(*playerProject);
    const Uuid remote = e2e::player_remote_entity(*playerProject).uuid;
    ASSERT_TRUE(streamerProject->save(streamerPath.c_str(), false));
    ASSERT_TRUE(playerProject->save(playerPath.c_str(), false));

    Program streamer(root(), {"--headless", "--project", streamerPath});
    ASSERT_TRUE(streamer.started());
    InProcessPlayer player(path("player_data/kavo/kavo.conf"), playerPath);
    ASSERT_TRUE(player.valid());

    // Each packed video the player has, as the last frame left it.
    auto packedVideos = [&] {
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
    };
    auto find = [](const std::vector<PackedVideo>& videos, u8 index) {
        for (const PackedVideo& v : videos) {
            if (v.index == index) {
                return v;
            }
        }
        return PackedVideo{};
    };
    // Frames run until `done` holds for the packed videos, at most `bound`.
    auto awaitPacking = [&](const std::function<bool(const std::vector<PackedVideo>&)>& done,
                            std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        std::vector<PackedVideo> videos;
        while (std::chrono::steady_clock::now() < until) {
            videos = packedVideos();
            if (done(videos)) {
                break;
            }
            player.atHead([] {}); // the next frame
        }
        return videos;
    };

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

} // namespace
} // namespace Kavo::test
