// What the statistics panel of the loopback pair's player draws from: the
// streamer runs as a process of its own, the player's render loop in this
// process (headless). Beside the run.sh player's remote streamer and the 2D
// video cloning its packed video 1, the player's project holds a file
// playing in a loop, a video cloning that file's stream and (in the
// project's folder) the probe plug-in, whose global instance the player
// updates every frame. The programs run once for all cases; each reads the
// streams (`Engine::getStatisticsStreams`, what the panel draws) and the
// plug-in timings of the running player. The operator tests draw the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/loopback_projects.h"
#include "engine/engine.h"
#include "kavo_zirodava/in_process_player.h"
#include "kavo_zirodava/program_process.h"
#include "services/statistics/statistics.h"
#include "utils/uuid.h"

namespace Kavo::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kProbeName = "Program Probe"; // the probe's global instance type
constexpr int kClipSeconds = 20;

// A copy of the player's 2D video `like` with identities of its own (its
// stream named `name`), drawn outside the output: the output stays the
// clone's picture.
Config::EntitySettings video_like(const Config::EntitySettings& like, const char* id, const char* name) {
    Config::EntitySettings video = like;
    video.id = id;
    video.uuid = generate_uuid();
    auto& fixed = video.typeData.panorama_video.pv.typeData.flat_video_config.view_fixed_data;
    fixed.top_left_corner = Vec2i{8000, 8000};
    fixed.size = Vec2i{16, 16};
    Config::PanoramaVideoStream& stream = video.typeData.panorama_video.pv.streams.at(0);
    stream.uuid = generate_uuid();
    stream.name = name;
    return video;
}

class StatisticsPanelTest : public ::testing::Test {
protected:
    // The pair, started before the first case and kept for the others.
    struct Run {
        std::string root;
        std::string clone; // the panel's name of the 2D video cloning packed video 1
        std::string file;  // ... of the file
        std::string copy;  // ... of the video cloning the file
        std::unique_ptr<Program> streamer;
        std::unique_ptr<InProcessPlayer> player;
        bool ready = false;
    };
    static Run* run;

    static void SetUpTestSuite() {
        run = new Run;
        run->root = make_process_temp_folder("statistics");
        ASSERT_FALSE(run->root.empty());
        const std::string& root = run->root;
        setenv("XDG_DATA_HOME", (root + "/player_data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/player_data").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + root + "/no_sound_server").c_str(), 1);
        unsetenv("DISPLAY");

        const std::string folder = root + "/player";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(KAVO_PROBE_PLUGIN, folder + "/probe_plugin.so");
        const std::string clip = folder + "/clip.avi";
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x64:r=10:d=" +
                               std::to_string(kClipSeconds) + " -c:v mjpeg -pix_fmt yuvj420p -y " + clip)
                                  .c_str()),
                  0);

        const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
        const std::string streamerPath = root + "/streamer.qproj";
        const std::string playerPath = folder + "/player.qproj";
        std::string why;
        ASSERT_TRUE(e2e::write_streamer_variant(streamerPath, variant, &why)) << why;
        ASSERT_TRUE(e2e::write_player_variant(playerPath, variant, &why)) << why;
        Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(playerPath.c_str());
        ASSERT_TRUE(project.has_value());
        const Config::EntitySettings forward = e2e::player_video_entity(*project);
        auto& children = project->scene_manager.scenes.at(0).root_entity.children;
        // A file playing in a loop.
        Config::EntitySettings file = video_like(forward, "file", "clip");
        Config::PanoramaVideoStream& fileStream = file.typeData.panorama_video.pv.streams.at(0);
        fileStream.typeData.video.width = 64;
        fileStream.typeData.video.height = 64;
        fileStream.typeData.video.fps = 10.0f;
        fileStream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::ffmpeg;
        auto& input = fileStream.typeData.video.capture.implData.ffmpeg;
        input.file = clip;
        input.live = false;
        input.loop = true;
        children.push_back(file);
        // A video cloning the file's stream (a 2D video of this project).
        Config::EntitySettings copy = video_like(forward, "copy", "copy");
        Config::PanoramaVideoStream& copyStream = copy.typeData.panorama_video.pv.streams.at(0);
        copyStream.typeData.video.capture.implData.clone.clone_stream = uuid_to_string(fileStream.uuid);
        children.push_back(copy);
        ASSERT_TRUE(project->save(playerPath.c_str(), false));

        run->streamer = std::make_unique<Program>(
            root, std::vector<std::string>{"--headless", "--project", streamerPath});
        ASSERT_TRUE(run->streamer->started());
        run->player = std::make_unique<InProcessPlayer>(root + "/player_data/kavo/kavo.conf", playerPath);
        ASSERT_TRUE(run->player->valid());
        run->player->atHead([&] {
            EntityRegister& entities = run->player->engine.getEntityRegister();
            run->clone = entities.getDisplayName(forward.typeData.panorama_video.pv.streams.at(0).uuid);
            run->file = entities.getDisplayName(fileStream.uuid);
            run->copy = entities.getDisplayName(copyStream.uuid);
        });
        run->ready = true;
    }
    static void TearDownTestSuite() {
        run->player.reset();
        if (run->streamer) {
            run->streamer->signal(SIGTERM);
            EXPECT_EQ(run->streamer->waitExit(Program::kShutdownBound), 0) << run->streamer->err();
        }
        delete run;
        run = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(run != nullptr && run->ready) << "the pair did not start"; }

    Engine& engine() { return run->player->engine; }

    // Frames run until `done` (at the loop head, on the render thread) holds,
    // at most `bound`.
    bool awaitAtHead(const std::function<bool()>& done, std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        bool met = false;
        while (!met && std::chrono::steady_clock::now() < until) {
            if (!run->player->atHead([&] { met = done(); })) {
                return false;
            }
        }
        return met;
    }
    // The panel's line of the stream named `name` as the panel draws it now
    // (an empty name when there is none).
    StatisticsStream stream(const std::string& name) {
        StatisticsStream found;
        run->player->atHead([&] {
            for (StatisticsStream& s : engine().getStatisticsStreams()) {
                if (s.name == name) {
                    found = std::move(s);
                }
            }
        });
        return found;
    }
    // Frames run until the line of `name` has at least `arrivals` arrival
    // times (at most `bound`); that line then.
    StatisticsStream awaitArrivals(const std::string& name, size_t arrivals, std::chrono::seconds bound) {
        StatisticsStream line;
        awaitAtHead(
            [&] {
                for (StatisticsStream& s : engine().getStatisticsStreams()) {
                    if (s.name == name) {
                        line = std::move(s);
                    }
                }
                return line.framesTransferred && line.arrivals.size() >= arrivals;
            },
            bound);
        return line;
    }
};

StatisticsPanelTest::Run* StatisticsPanelTest::run = nullptr;

// The picture the player shows is a clone of the remote streamer's packed
// video 1: its line gives the frames that arrive, not "no frames
// transferred".
TEST_F(StatisticsPanelTest, TheShownCloneOfAPackedRemoteVideoReportsItsFrames) {
    const StatisticsStream clone = awaitArrivals(run->clone, 10, 120s);
    ASSERT_EQ(clone.name, run->clone) << "no line for the clone";
    EXPECT_TRUE(clone.framesTransferred) << clone.name << ": no frames transferred\n"
                                         << run->streamer->log().substr(0, 2000);
    ASSERT_GE(clone.arrivals.size(), 10u);
    // Arrival times, oldest first, as the streamer's pictures come.
    EXPECT_TRUE(std::is_sorted(clone.arrivals.begin(), clone.arrivals.end()));
    EXPECT_GT(clone.arrivals.back(), clone.arrivals.front());
}

// A video cloning another 2D video of the project finds its source and
// reports that source's frames.
TEST_F(StatisticsPanelTest, ACloneOfALocalVideoReportsItsSourcesFrames) {
    const StatisticsStream copy = awaitArrivals(run->copy, 5, 60s);
    ASSERT_EQ(copy.name, run->copy) << "no line for the copy";
    EXPECT_TRUE(copy.framesTransferred) << copy.name << ": no frames transferred";
    EXPECT_GE(copy.arrivals.size(), 5u);
    EXPECT_EQ(copy.width, 64);
    EXPECT_EQ(copy.height, 64);
}

// A file playing: its line shows the position, the duration and what is
// left ("%s / %s (%s)", each a time position), and the position moves on.
TEST_F(StatisticsPanelTest, AFilePlayingShowsItsPositionDurationAndWhatIsLeft) {
    std::string first;
    ASSERT_TRUE(awaitAtHead(
        [&] {
            for (const StatisticsStream& s : engine().getStatisticsStreams()) {
                if (s.name == run->file) {
                    first = s.playbackPosition;
                }
            }
            return !first.empty();
        },
        60s))
        << "no position for " << run->file;
    double position = -1.0;
    double duration = -1.0;
    double left = -1.0;
    ASSERT_EQ(std::sscanf(first.c_str(), "%lf / %lf (%lf)", &position, &duration, &left), 3) << first;
    EXPECT_NEAR(duration, kClipSeconds, 0.15) << first;
    EXPECT_GE(position, 0.0) << first;
    EXPECT_LE(position, duration) << first;
    EXPECT_NEAR(left, duration - position, 0.011) << first;
    std::string later;
    EXPECT_TRUE(awaitAtHead(
        [&] {
            for (const StatisticsStream& s : engine().getStatisticsStreams()) {
                if (s.name == run->file) {
                    later = s.playbackPosition;
                }
            }
            return !later.empty() && later != first;
        },
        60s))
        << "the position stayed at " << first;
}

// The probe plug-in's update callback is timed every frame, under its name.
TEST_F(StatisticsPanelTest, APlugInsUpdateIsTimedUnderItsName) {
    NamedTiming timing;
    ASSERT_TRUE(awaitAtHead(
        [&] {
            for (const NamedTiming& t : engine().getStatistics()->getNamedTimings()) {
                if (t.name == kProbeName && t.values.size() >= 10) {
                    timing = t;
                    return true;
                }
            }
            return false;
        },
        60s))
        << "no timing named " << kProbeName;
    // Wall times of one callback each: none negative, none of a frame's
    // length or more.
    for (r64 v : timing.values) {
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 10.0);
    }
}

} // namespace
} // namespace Kavo::test
