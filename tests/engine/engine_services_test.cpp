// The engine as capture host (what entities make their captures with), its
// network manager with the project's links and the link report, on the
// headless EGL context and real loopback sockets.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/engine_fixture.h"
#include "engine/link_report.h"
#include "entity/remote_stitched_video.h"
#include "processing/raw_recording/raw_recorder.h"
#include "graphics/gl/gl_context.h"
#include "modules/video_capture/video_capture.h"
#include "network/network_manager_service.h"
#include "services/force_feedback/force_feedback.h"
#include "services/statistics/statistics.h"
#include "scene/scene_host.h"
#include "sync/image_transfer_host.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace Kavo::test {
namespace {

using EngineServicesTest = EngineTest;

TEST_F(EngineServicesTest, EntitiesFindTheCaptureHostThroughTheSceneHost) {
    start();
    CaptureEngine* captures = engine.getSceneHost()->getCaptureEngine();
    ASSERT_NE(captures, nullptr);
    EXPECT_EQ(captures, engine.getCaptureEngine());
    ImageTransferHost* host = captures->getImageTransferHost();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host, engine.getImageTransferHost());
    EXPECT_EQ(&host->getShaderFactory(), engine.getShaderFactory().get());
    EXPECT_EQ(&host->getMeshFactory(), engine.getMeshFactory().get());
    const Texture placeholder = host->getPlaceholderTexture();
    ASSERT_TRUE(placeholder.isValid());
    EXPECT_EQ(placeholder.getSize().x, 1);
    EXPECT_EQ(placeholder.getSize().y, 1);
    // No capture is registered under a nil or unknown uuid; forgetting one is harmless.
    EXPECT_EQ(host->getVideoCaptureWithOwner(Uuid{}), nullptr);
    const Uuid unknown = generate_uuid();
    EXPECT_EQ(host->getVideoCaptureWithOwner(unknown), nullptr);
    captures->removeCapture(unknown);
    // The texture downloader's context shares with the render thread's.
    std::unique_ptr<GlContext> shared = host->createSharedContext();
    EXPECT_NE(shared, nullptr);
    // The clock runs on.
    const r64 before = captures->now();
    EXPECT_GE(captures->now(), before);
    EXPECT_NE(engine.getSceneHost()->getComChannel(), nullptr);
}

TEST_F(EngineServicesTest, WorkHeldBackToTheFrameEndRunsThereOnceOrAtTheNextUpdate) {
    start();
    ImageTransferHost* host = engine.getImageTransferHost();
    std::vector<int> ran;
    host->atFrameEnd([&] { ran.push_back(1); });
    host->atFrameEnd([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    onRenderThread([&] { engine.runFrameEndWork(); });
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    onRenderThread([&] { engine.runFrameEndWork(); });
    EXPECT_EQ(ran.size(), 2u);
    // A loop that never ends its frames: the next update runs what was left.
    host->atFrameEnd([&] { ran.push_back(3); });
    frame();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    // Work still held when the render thread shuts down is dropped, not run.
    host->atFrameEnd([&] { ran.push_back(4); });
    onRenderThread([&] { engine.shutdownRenderThread(); });
    engine.runFrameEndWork();
    EXPECT_EQ(ran.size(), 3u);
    engine = Engine();
}

TEST_F(EngineServicesTest, RecordingReadersShareThePlaybackControlsAndAProjectRecordingLeavesItsCopy) {
    start();
    PlaybackControlsThreadedApi* clock = engine.getCaptureEngine()->getPlaybackControls();
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock, engine.getPlaybackControls()->getThreadedApi());
    {
        PlaybackSourceHandle reader = clock->registerSource(2000000000, 9000000000);
        EXPECT_TRUE(engine.getPlaybackControls()->isActive());
        EXPECT_NEAR(engine.getPlaybackControls()->getTimes().startSeconds, 2.0, 1e-9);
    }
    EXPECT_FALSE(engine.getPlaybackControls()->isActive());

    engine.getProjectSettings().default_recording_path = path("recordings/");
    engine.getProjectSettings().raw_rec_create_new_folder = true;
    RecordingManager& recordings = *engine.getRecordingManager();
    recordings.startRecording();
    if (!engine.getSceneManager()->getScenes().empty()) {
        ASSERT_TRUE(recordings.isRecording());
        const std::string folder = recordings.getRecordingFolder();
        recordings.stopRecording();
        EXPECT_TRUE(is_file(folder + "/raw_recording.qproj")) << folder;
        EXPECT_EQ(recordings.getRecordings(), std::vector<std::string>{folder});
    } else {
        EXPECT_FALSE(recordings.isRecording());
    }
}

// A project recording starts the recorder that a remote stitched video owns
// and names it among the recorded entities of its scene.
TEST_F(EngineServicesTest, AProjectRecordingStartsTheRecorderOfARemoteStitchedVideo) {
    start();
    Config::EntitySettings remote;
    remote.type = Config::EntityType::remote_stitched_video;
    remote.id = "far camera";
    Config::SceneSettings scene;
    scene.root_entity.children.push_back(remote);
    Config::ProjectSettings project;
    project.scene_manager.scenes = {scene};
    ASSERT_TRUE(project.save(path("far.qproj").c_str(), true));
    ASSERT_TRUE(engine.loadProject(path("far.qproj")));
    engine.rebuildScenes({});
    frame();
    auto* entity = dynamic_cast<RemoteStitchedVideo*>(engine.getEntityRegister().getEntity(remote.uuid));
    ASSERT_NE(entity, nullptr) << "the entity was not added";
    ASSERT_NE(entity->getRawRecorder(), nullptr);

    engine.getProjectSettings().default_recording_path = path("recordings/");
    engine.getProjectSettings().raw_rec_create_new_folder = true;
    RecordingManager& recordings = *engine.getRecordingManager();
    recordings.startRecording();
    ASSERT_TRUE(recordings.isRecording());
    EXPECT_TRUE(entity->getRawRecorder()->isRecording());
    recordings.stopRecording();
    EXPECT_FALSE(entity->getRawRecorder()->isRecording());
}

// The panorama video and the remote streamer own their recorders: a project
// recording starts both, names them per scene and leaves their files; their
// solo sections reach the recording manager through the scene host, and
// their frame cache managers reach the plug-in host.
TEST_F(EngineServicesTest, AProjectRecordingStartsTheRecordersOfPanoramaVideosAndRemoteStreamers) {
    start();
    Config::EntitySettings video;
    video.type = Config::EntityType::panorama_video;
    video.id = "camera";
    video.typeData.panorama_video.pv.type = Config::PanoramaVideoType::flat_video_config;
    Config::EntitySettings remote;
    remote.type = Config::EntityType::remote_zirodava;
    remote.id = "far streamer";
    Config::SceneSettings scene;
    scene.root_entity.children = {video, remote};
    Config::ProjectSettings project;
    project.scene_manager.scenes = {scene};
    ASSERT_TRUE(project.save(path("two.qproj").c_str(), true));
    ASSERT_TRUE(engine.loadProject(path("two.qproj")));
    engine.rebuildScenes({}); // no frame runs: the streamer's links stay closed
    std::vector<RawRecorder*> recorders;
    for (const Uuid& uuid : {video.uuid, remote.uuid}) {
        auto* recordable = dynamic_cast<HasRawRecorder*>(engine.getEntityRegister().getEntity(uuid));
        ASSERT_NE(recordable, nullptr) << uuid_to_string(uuid);
        ASSERT_NE(recordable->getRawRecorder(), nullptr);
        recorders.push_back(recordable->getRawRecorder());
    }
    EXPECT_EQ(engine.getSceneHost()->getRawRecorderPanelHost(), engine.getRecordingManager().get());
    EXPECT_NE(engine.getCaptureEngine()->makePluginImageDispatch(), nullptr);

    engine.getProjectSettings().default_recording_path = path("recordings/");
    engine.getProjectSettings().raw_rec_create_new_folder = true;
    RecordingManager& recordings = *engine.getRecordingManager();
    recordings.startRecording();
    ASSERT_TRUE(recordings.isRecording());
    EXPECT_TRUE(recorders[0]->isRecording());
    EXPECT_TRUE(recorders[1]->isRecording());
    const std::string folder = recordings.getRecordingFolder();
    recordings.stopRecording();
    EXPECT_FALSE(recorders[0]->isRecording());
    EXPECT_FALSE(recorders[1]->isRecording());
    EXPECT_TRUE(is_file(folder + "/raw_recording_s0_e0_camera_1_0.qraw")) << folder;
    EXPECT_TRUE(is_file(folder + "/raw_recording_s0_e1_remote_zirodava_0.qraw")) << folder;
    EXPECT_TRUE(is_file(folder + "/raw_recording.qproj"));
}

TEST_F(EngineServicesTest, ProjectPathIsTheOpenProjectsFolder) {
    start();
    CaptureEngine* captures = engine.getCaptureEngine();
    EXPECT_EQ(captures->getProjectPath(), "");
    engine.setProjectPath(path("shows/demo.qproj"));
    EXPECT_EQ(captures->getProjectPath(), path("shows/"));
}

TEST_F(EngineServicesTest, WithoutCameraRuntimesTheLibraryManagerHandsOutNoTables) {
    start();
    std::unique_ptr<LibraryManager>& libraries = engine.getLibraryManager();
    ASSERT_NE(libraries, nullptr);
    EXPECT_EQ(libraries->getIdsInterface(), nullptr);
    EXPECT_EQ(libraries->getSpinnakerInterface(), nullptr);
    EXPECT_EQ(libraries->getLucidInterface(), nullptr);
    EXPECT_EQ(libraries->idsError(), "Failed to load 'uEye_api_64'");
    EXPECT_EQ(libraries->spinnakerError(), "Failed to load 'kavo_spinnaker_wrapper'");
    EXPECT_EQ(libraries->lucidError(), "Failed to load 'ArenaC_v140'");
}

TEST_F(EngineServicesTest, ExclusiveStartsGoOneAtATimeThroughTheScheduler) {
    start();
    CaptureEngine* captures = engine.getCaptureEngine();
    const Uuid a = generate_uuid();
    const Uuid b = generate_uuid();
    // Both wait; the frame's update hands the slot to the higher priority.
    EXPECT_FALSE(captures->requestExclusiveStart(a, 30.0f, 1));
    EXPECT_FALSE(captures->requestExclusiveStart(b, 30.0f, 5));
    engine.getExclusiveStartScheduler().update();
    EXPECT_TRUE(captures->requestExclusiveStart(b, 30.0f, 5));
    EXPECT_FALSE(captures->requestExclusiveStart(a, 30.0f, 1));
    // A capture without a key cannot be recognised again: it starts at once.
    EXPECT_TRUE(captures->requestExclusiveStart(Uuid{}, 30.0f, 1));
}

TEST_F(EngineServicesTest, TheNetworkManagerLivesFromRenderThreadStartToShutdown) {
    std::vector<std::string> created;
    std::vector<std::string> destroyed;
    EngineTestHooks hooks;
    hooks.created = [&](const char* s) { created.emplace_back(s); };
    hooks.destroyed = [&](const char* s) { destroyed.emplace_back(s); };
    start(hooks);
    ASSERT_NE(engine.getNetworkManager(), nullptr);
    EXPECT_EQ(engine.getNetworkManagerThreadedApi(), &engine.getNetworkManager()->getThreadedApi());
    EXPECT_NE(engine.getCudaDevice(), nullptr) << "the software CUDA stand-in serves the encoder";
    engine.shutdownRenderThread();
    EXPECT_EQ(engine.getNetworkManager(), nullptr);
    EXPECT_EQ(engine.getNetworkManagerThreadedApi(), nullptr);
    // Gone before the com channel manager that borrowed it.
    const auto at = [&](const char* name) { return std::find(destroyed.begin(), destroyed.end(), name); };
    EXPECT_NE(at("network manager"), destroyed.end());
    EXPECT_LT(at("network manager"), at("com channel manager"));
    // The rest goes now, while the lists the hooks fill still exist.
    engine = Engine();
}

TEST_F(EngineServicesTest, FrameStatisticsRecordTheMarkedPhasesWithTheirGpuTime) {
    start();
    Statistics& statistics = *engine.getStatistics();
    EXPECT_EQ(statistics.getFrames().size(), 0);
    // The first end of frame after construction records nothing; each later one a frame.
    for (int i = 0; i < 3; ++i) {
        statistics.signalBeginOfFrame();
        statistics.signalEndOfPacing();
        frame();
        statistics.signalEndOfUpdate();
        statistics.signalEndOfDraw();
        statistics.signalEndOfEncode();
        statistics.signalEndOfGui();
        statistics.signalEndOfFrame(engine.getSettings().statistics);
    }
    EXPECT_EQ(statistics.getFrames().size(), 2);
    const FrameTimes last = statistics.getLastFrameTimes();
    EXPECT_GT(last.frame, 0.0);
    EXPECT_GE(last.frame, last.update);
    EXPECT_GT(statistics.getSmoothedFps(), 0.0f);
}

TEST_F(EngineServicesTest, AProjectWithForceFeedbackGetsTheServiceOthersKeepNone) {
    start();
    Config::ProjectSettings project;
    ASSERT_TRUE(project.save(path("plain.qproj").c_str(), true));
    ASSERT_TRUE(engine.loadProject(path("plain.qproj")));
    EXPECT_EQ(engine.getForceFeedback(), nullptr);
    project.force_feedback.enabled = true;
    ASSERT_TRUE(project.save(path("wheel.qproj").c_str(), true));
    ASSERT_TRUE(engine.loadProject(path("wheel.qproj")));
    ASSERT_NE(engine.getForceFeedback(), nullptr);
    frame(); // updated each frame; without a wheel it does nothing
    engine.resetProject();
    EXPECT_EQ(engine.getForceFeedback(), nullptr);
}

Config::LinkSettings loopback_receiver(u16 port) {
    Config::LinkSettings link;
    link.mode = Config::LinkMode::receiver;
    link.bind_ip = "127.0.0.1";
    link.receive_port = port;
    link.p2p_settings.enable = false;
    return link;
}

// Runs frames' link updates until the report shows both links settled; false after 20 s.
bool settle(Engine& engine, const std::vector<Config::LinkSettings>& links, const std::string& logNeedle) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        engine.updateNetworkLinks(links);
        if (count_in_log(logNeedle) > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The links part of the test, on a thread in the render thread's role (the
// one that drives the network manager in the program).
void taken_port_is_reported(Engine& engine);

TEST_F(EngineServicesTest, TwoLinksOnOnePortTheSecondReportsTheErrorWithThePort) {
    start();
    std::thread render([this] {
        set_thread_info("Kavo Render", thread_role_render);
        taken_port_is_reported(engine);
    });
    render.join();
}

void taken_port_is_reported(Engine& engine) {
    // The first link takes a port the system chooses.
    std::vector<Config::LinkSettings> links{loopback_receiver(0)};
    ASSERT_TRUE(settle(engine, links, "Link 1 (receiver on 127.0.0.1:0) running, bound to 127.0.0.1:"))
        << "the first link did not come up within 20 s";
    NetworkManagerThreadedApi& api = *engine.getNetworkManagerThreadedApi();
    i32 index = -1;
    ASSERT_TRUE(api.getLinkIndex(links[0].uuid, &index));
    // Its port, as the log names it.
    const std::string log = log_of_this_case();
    const std::string bound = "running, bound to 127.0.0.1:";
    const size_t at = log.rfind(bound);
    ASSERT_NE(at, std::string::npos);
    const u16 port = static_cast<u16>(std::stoi(log.substr(at + bound.size())));
    ASSERT_GT(port, 0);

    // A second link on that port fails, and says which port.
    links.push_back(loopback_receiver(port));
    const std::string portText = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(settle(engine, links, "Link 2 (receiver on " + portText + ") error: "))
        << "no error reported for the taken port within 20 s";
    char* text = nullptr;
    ASSERT_EQ(api.getLinkError(links[1].uuid, &text), 2);
    const std::string error = text;
    api.freeLinkError(text);
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_NE(error.find("binding " + portText), std::string::npos) << error;
    // Reported once, however many frames ask; the first link runs on.
    for (int i = 0; i < 20; ++i) {
        engine.updateNetworkLinks(links);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * static_cast<int>(LinkReport::kPollSeconds * 1000)));
    engine.updateNetworkLinks(links);
    EXPECT_EQ(count_in_log("Link 2 (receiver on " + portText + ") error: "), 1);
    EXPECT_TRUE(api.getLinkIndex(links[0].uuid, &index));

    // Once the port is free again (the first link removed) the second comes up.
    links.erase(links.begin());
    ASSERT_TRUE(settle(engine, links, "Link 1 (receiver on " + portText + ") running"))
        << "the retried link did not come up within 20 s";
}

} // namespace
} // namespace Kavo::test
