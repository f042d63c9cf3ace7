// The operator's program as a streamer: the scene it sends, received and
// decoded on loopback, while the operator works in another.

#include "operator_fixture.h"

namespace Kavo::test {
namespace {

// The operator's program as a streamer: a project of two scenes, a red and
// a green video filling the output, sent as H.264 over LLTP to a receiver
// of this test. The stream follows the active scene until Stream-Scene
// Control is enabled in the Scenes panel; then it keeps sending the scene
// chosen while the operator works in the other one.
class OperatorStreamTest : public OperatorTest {
protected:
    static constexpr i32 kWidth = 320;
    static constexpr i32 kHeight = 180;

    void beforeStart() override {
        receivePort = e2e::free_udp_port();
        e2e::LoopbackVariant variant;
        variant.width = kWidth;
        variant.height = kHeight;
        variant.playerPort = receivePort;
        variant.playerListenPort = receivePort;
        variant.streamerPort = e2e::free_udp_port();
        variant.sourcePipeline = solid(4);
        const std::string projectPath = path("two_scenes.qproj");
        std::string why;
        ASSERT_TRUE(e2e::write_streamer_variant(projectPath, variant, &why)) << why;
        Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(projectPath.c_str());
        ASSERT_TRUE(project.has_value());
        // This receiver sends no feedback: key frames throughout, no regulator.
        e2e::realtime_settings(*project).encoder_settings.all_i_fast_start = true;
        project->stream_settings.bandwidth_control.enable = false;
        // A plain colour is a picture that never changes, which the drop
        // detector covers with its "No Signal" card after its time-out: the
        // detector is off for these test pictures.
        for (EntitySettingsIterator it(&project->scene_manager.scenes.at(0).root_entity); it.current != nullptr;
             it.next()) {
            for (Config::PanoramaVideoStream& stream : it.current->typeData.panorama_video.pv.streams) {
                stream.typeData.video.image_transfer.black_frame_timeout_ms = -1.0f;
            }
        }
        // The second scene: the first one's tree with identities of its own, green.
        Config::SceneSettings green = project->scene_manager.scenes.at(0);
        green.scene_id = project->scene_manager.next_scene_id++;
        green.uuid = generate_uuid();
        for (EntitySettingsIterator it(&green.root_entity); it.current != nullptr; it.next()) {
            it.current->uuid = generate_uuid();
            for (Config::PanoramaVideoStream& stream : it.current->typeData.panorama_video.pv.streams) {
                stream.uuid = generate_uuid();
                stream.typeData.video.capture.implData.gstreamer.pipeline = solid(5);
            }
        }
        green.root_entity.id = "Green";
        project->scene_manager.scenes.at(0).root_entity.id = "Red";
        project->scene_manager.scenes.push_back(green);
        project->startup_scene = project->scene_manager.scenes.at(0).uuid;
        ASSERT_TRUE(project->save(projectPath.c_str(), false));
        switches.project = projectPath;
    }
    void SetUp() override {
        OperatorTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The receiving side lives on the render thread, as a player's links do.
        atRender([&] {
            receiver = std::make_unique<NetworkManager>(
                NetworkManager::create({.streamerApplication = false, .projectPath = {}}));
            receiverLinks = {loopback_receiver_link(receivePort)};
            receiver->update(receiverLinks);
            net::lltp::DepaySettings depay{};
            depayer = lltp_depay_wrapper_new(receiver->getThreadedApi().getHandle(), &Frames::onFrame, &frames,
                                             &Frames::onStats, &Frames::onReset, &frames, &depay);
        });
        ASSERT_NE(depayer, nullptr);
    }
    void TearDown() override {
        if (receiver) {
            atRender([&] {
                lltp_depay_wrapper_free(depayer);
                depayer = nullptr;
                receiver.reset();
            });
        }
        OperatorTest::TearDown();
    }

    // videotestsrc's plain colours: 4 red, 5 green.
    static std::string solid(i32 pattern) {
        return "videotestsrc pattern=" + std::to_string(pattern) +
               " is-live=true ! video/x-raw, width=" + std::to_string(kWidth) + ", height=" + std::to_string(kHeight);
    }

    enum class Seen { red, green, other };
    // Frames run until `count` pictures decoded after this call show `wanted`
    // in a row (pictures of another colour start the count again).
    bool streamShows(Seen wanted, int count) {
        int inRow = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < until) {
            step();
            for (const std::vector<u8>& frame : frames.take()) {
                decoder.decode(frame.data(), frame.size());
            }
            for (const DecodedPicture& picture : decoder.pictures()) {
                inRow = centre(picture) == wanted ? inRow + 1 : 0;
                last = centre(picture);
                ++decoded;
                const size_t at = (static_cast<size_t>(picture.height / 2) * static_cast<size_t>(picture.width) +
                                   static_cast<size_t>(picture.width / 2)) * 4;
                if (picture.rgba.size() >= at + 3) {
                    lastRgb = std::to_string(picture.rgba[at]) + "," + std::to_string(picture.rgba[at + 1]) + "," +
                              std::to_string(picture.rgba[at + 2]);
                }
            }
            decoder.pictures().clear();
            if (inRow >= count) {
                return true;
            }
        }
        return false;
    }
    static Seen centre(const DecodedPicture& picture) {
        const size_t at = (static_cast<size_t>(picture.height / 2) * static_cast<size_t>(picture.width) +
                           static_cast<size_t>(picture.width / 2)) * 4;
        if (picture.rgba.size() < at + 3) {
            return Seen::other;
        }
        const i32 r = picture.rgba[at], g = picture.rgba[at + 1], b = picture.rgba[at + 2];
        if (r > 180 && g < 80 && b < 80) {
            return Seen::red;
        }
        if (g > 180 && r < 80 && b < 80) {
            return Seen::green;
        }
        return Seen::other;
    }

    // Whole frames the depayloader delivered since the last take.
    struct Frames {
        std::mutex mutex;
        std::vector<std::vector<u8>> pending;
        static void onFrame(void* context, const u8* data, u64 len, u16) {
            auto* self = static_cast<Frames*>(context);
            std::lock_guard lock(self->mutex);
            self->pending.emplace_back(data, data + len);
        }
        static void onStats(void*, const net::lltp::LltpFrameStats*, const i32*, u32, const u8*, u32, bool, u32, u16,
                            i32) {}
        static void onReset(void*) {}
        std::vector<std::vector<u8>> take() {
            std::lock_guard lock(mutex);
            return std::exchange(pending, {});
        }
    };

    u16 receivePort = 0;
    std::unique_ptr<NetworkManager> receiver;
    std::vector<Config::LinkSettings> receiverLinks;
    LltpDepayWrapper* depayer = nullptr;
    Frames frames;
    H264Decoder decoder;
    Seen last = Seen::other;
    i64 decoded = 0;
    std::string lastRgb; // the centre of the last picture
    std::string seen() const {
        return std::to_string(decoded) + " pictures decoded, the last centre " + lastRgb;
    }
};

TEST_F(OperatorStreamTest, TheStreamSendsTheChosenSceneWhileTheOperatorViewsAnother) {
    SceneManager* scenes = engine.getSceneManager().get();
    ASSERT_TRUE(streamShows(Seen::red, 5)) << "the red scene never arrived: " << seen();

    startProbing();
    clickItem(scenes_title_prefix());
    clickItem("2: Green"); // the stream follows the active scene
    ASSERT_TRUE(streamShows(Seen::green, 5)) << "the stream did not follow the active scene: " << seen();

    clickItem("Stream-Scene Control");
    clickItem("Enabled"); // the green scene, active now, is the one streamed
    clickItem("1: Red");  // the operator goes back to work in the red one
    atRender([&] {
        EXPECT_EQ(scenes->getActiveScene()->getRootEntity()->getName(), "Red");
        EXPECT_TRUE(scenes->isStreamSceneSeparate());
        EXPECT_EQ(scenes->getStreamScene()->getRootEntity()->getName(), "Green");
    });
    stopProbing();
    // Pictures encoded since stay green (a red one would restart the count;
    // the first steps above show the stream turns within a few frames).
    EXPECT_TRUE(streamShows(Seen::green, 30)) << seen();
    atRender([&] { EXPECT_EQ(scenes->getActiveScene()->getRootEntity()->getName(), "Red"); });
}

} // namespace
} // namespace Kavo::test
