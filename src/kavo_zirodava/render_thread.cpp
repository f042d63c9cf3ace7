#include "kavo_zirodava/render_thread.h"

#include <algorithm>
#include <clocale>
#include <locale>
#include <memory>
#include <mutex>
#include <string>

#include "config/kavo_settings_support.h"
#include "engine/engine.h"
#include "engine/exit_codes.h"
#include "services/plugin_manager/plugin_manager.h"
#include "engine/entity_tree_queries.h"
#include "engine/link_report.h"
#include "gui_manager/gui_manager.h"
#include "gui/imgui_user.h"
#include "scene/scene_manager.h"
#include "math/color.h"
#include "graphics/print_screen/print_screen.h"
#include "entity/output_alignment.h"
#include "graphics/gl/global.h"
#include "kavo_zirodava/configurator_stream.h"
#include "kavo_zirodava/frame_pacing.h"
#include "kavo_zirodava/output_rendering.h"
#include "kavo_zirodava/player_gui_extras.h"
#include "kavo_zirodava/run_report.h"
#include "kavo_zirodava/stamp/stamp_probe.h"
#include "kavo_zirodava/streamer_audio.h"
#include "kavo_zirodava/video_sync.h"
#include "kavo_zirodava/viewer_camera.h"
#include "utils/checked_cast.h"
#include "modules/bandwidth_control/zirodava_bandwidth_control.h"
#include "modules/realtime_output/realtime_video_zirodava.h"
#include "modules/video_capture/video_capture.h"
#include "net/link/network_manager.h"
#include "network/links_panel.h"
#include "network/network_manager_service.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "services/entity_register/stream_selector.h"
#include "services/input_sync/input_sync.h"
#include "services/statistics/statistics.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/log.h"
#include "graphics/print_screen/print_screen.h"
#include "utils/thread.h"
#include "utils/timer.h"
#include "utils/uuid.h"

namespace Kavo {

namespace {

void set_c_locale() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
}

Config::RealtimeZirodavaSettings& realtime(Config::ProjectSettings& ps) {
    return ps.stream_settings.typeData.realtime_nvenc_gstreamer;
}

// What the streamer application writes into every project.
void force_streamer_project(Config::ProjectSettings& ps) {
    ps.stereo_mode = Config::OutputStereoMode::mono;
    ps.stream_settings.type = Config::StreamType::realtime_nvenc_gstreamer;
}

void apply_streamer_defaults(Config::ProjectSettings& ps) {
    ps.background_behaviour = Config::CameraBackgroundBehaviour::hide;
    force_streamer_project(ps);
    realtime(ps).encoder_settings = make_video_encoder_settings();
}

Config::EntitySettings output_alignment_entity() {
    Config::EntitySettings entity;
    entity.type = Config::EntityType::output_alignment;
    entity.typeData.output_alignment.snapToOutputPixels = false;
    entity.typeData.output_alignment.z_postion = -5.0f;
    return entity;
}

// The start-up project: --project, else the word right after the switches.
std::string startup_project_path(const RenderThreadContext& context) {
    return startup_project_argument(context.switches, context.args);
}

// The region records of the scene's first output alignment entity, the
// frame's metadata (absent without such an entity or when it has no regions
// this frame). More than one such entity is warned about once per scene.
FrameMetadataItems alignment_metadata(Scene* scene, i32* warnedScene) {
    const std::vector<OutputAlignment*> entities = collect_output_alignment_entities(scene->getRootEntity());
    if (entities.size() > 1 && *warnedScene != scene->getId()) {
        KAVO_LOG_WARN("Using more than one OutputAlignment entity per scene is not supported");
        *warnedScene = scene->getId();
    }
    FrameMetadataItems metadata;
    if (entities.empty()) {
        return metadata;
    }
    std::vector<OutputRegion> regions;
    if (entities.front()->getOutputRegions(&regions) != 0) {
        return metadata;
    }
    metadata.present = true;
    metadata.items = OutputAlignment::regionBytes(regions);
    return metadata;
}

// Whether the output's frames go anywhere: every link of the output sends
// them, a sender link to its destination and a responder link to the peer
// that reached it (the operator station of a streamer that answers).
bool has_output_link(const Config::RealtimeZirodavaSettings& rt) {
    return !rt.net_settings.links.empty();
}

// Everything the loop owns besides the engine, destroyed in reverse.
struct RenderLoop {
    Engine& engine;
    std::unique_ptr<ViewerCamera> camera;
    OutputObjects output;
    // What the streamer asks of the configurator server; made before the
    // streamer that holds it and gone after it.
    std::unique_ptr<ConfiguratorStream> configuratorStream;
    std::unique_ptr<RealtimeVideoZirodava> zirodava;
    // The end-to-end harness's reader of frame stamps (off unless it asks).
    std::unique_ptr<StampProbe> stampProbe;
    std::unique_ptr<RealtimeAudioLink> audioLink;
    std::unique_ptr<ZirodavaBandwidthControl> bandwidthControl;
    RunReport report;
    i32 warnedAlignmentScene = -1;
    bool projectLoaded = false;
    // Late and dropped frames of the video source the output is synced to.
    SyncCounters syncCounters;
    PlayerGuiExtrasState guiExtras;
    LinksPanelData linksPanel;

    explicit RenderLoop(Engine& e) : engine(e) {}

    Config::ProjectSettings& ps() { return engine.getProjectSettings(); }

    void createOutputs(bool autoStart) {
        RealtimeStreamerServices services;
        services.network = engine.getNetworkManagerThreadedApi();
        services.cuda = engine.getCudaDevice();
        services.runState = engine.getFrameState()->zirodavaStateFlag();
        if (configuratorStream == nullptr) {
            configuratorStream = std::make_unique<ConfiguratorStream>(engine.getConfiguratorServer().get());
        }
        services.configurator = configuratorStream.get();
        Engine* e = &engine;
        services.activeSceneId = [e]() -> std::optional<i32> {
            Scene* scene = e->getSceneManager() ? e->getSceneManager()->getStreamScene() : nullptr;
            return scene != nullptr ? std::optional<i32>(scene->getId()) : std::nullopt;
        };
        services.scenes = [e]() -> std::vector<std::unique_ptr<Scene>>* {
            return e->getSceneManager() ? &e->getSceneManager()->getScenes() : nullptr;
        };
        // The size the output alignment's packer (or a plug-in) requested.
        services.automaticOutputSize = [e]() -> std::optional<Vec2i> { return e->getFrameState()->getFixedOutputSize(); };
        // What a plug-in set for this frame rides the encoded frame as its metadata unit.
        services.takePluginMetadata = [e]() -> std::optional<std::vector<u8>> {
            if (!e->getPluginManager()) {
                return std::nullopt;
            }
            std::vector<u8> bytes = e->getPluginManager()->takeZirodavaFrameMetadata();
            return bytes.empty() ? std::nullopt : std::optional<std::vector<u8>>(std::move(bytes));
        };
        engine.getFrameState()->setZirodavaState(autoStart);
        zirodava = RealtimeVideoZirodava::New::create(std::move(services), ps().stream_settings, autoStart);
        audioLink = create_streamer_audio_link(engine, autoStart, realtime(ps()).audio_zirodava_settings);
    }

    void stopOutput() {
        zirodava.reset();
        audioLink.reset();
    }

    void restartOutput(bool autoStart) {
        stopOutput();
        createOutputs(autoStart);
        auto& links = realtime(ps()).net_settings.links;
        if (links.empty()) {
            links.push_back(default_link_settings());
        }
    }

    void addDefaultScene() {
        apply_streamer_defaults(ps());
        Config::SceneSettings scene;
        scene.scene_id = ps().scene_manager.next_scene_id;
        ps().scene_manager.next_scene_id += 1;
        scene.uuid = generate_uuid();
        scene.root_entity.children.push_back(output_alignment_entity());
        ps().scene_manager.scenes.push_back(std::move(scene));
    }

    // Where the window shows the output: beside the GUI while it is shown
    // locally and the settings ask for it.
    Vec4i windowArea() {
        const bool besideGui = engine.getGuiManager()->isGuiVisible() &&
                               !engine.getConfiguratorServer()->isConnected() &&
                               engine.getSettings().window.shrink_view_when_gui_visible;
        return window_presentation_area(engine.getWindow()->getFramebufferSize(), besideGui);
    }

    // The window shows the encoded picture, or, while a scene is streamed
    // apart from the active one, the active scene through the viewer's camera
    // (the operator keeps working in it).
    void presentWindow(Scene* streamScene, Texture outputTexture) {
        SceneManager& scenes = *engine.getSceneManager();
        Scene* active = scenes.getActiveScene();
        const Vec4i area = windowArea();
        // A dome or cylindrical projection of the scene, when the window
        // settings' rendering mode asks for one the engine holds.
        if (engine.drawProjectedOutput(camera->base(), area)) {
            return;
        }
        if (!scenes.isStreamSceneSeparate() || streamScene == active) {
            present_output(output, outputTexture, area, ps().stream_settings.background_color,
                           ps().background_color);
            return;
        }
        gl_set_viewport(area.x, area.y, area.z, area.w);
        gl_set_clear_color(color_background());
        gl_clear_all();
        if (active == nullptr || !active->isValid()) {
            return;
        }
        scenes.setDrawActiveScene(true);
        camera->renderView(area, stream_scene_projection(camera->getFov(), static_cast<r32>(area.z) /
                                                                                static_cast<r32>(area.w)));
        scenes.setDrawActiveScene(false);
    }

    void start(const RenderThreadContext& context);
    void frame();
    void logFigures();
    void teardown();
};

void RenderLoop::start(const RenderThreadContext& context) {
    camera = std::make_unique<ViewerCamera>(engine.getCameraHost());
    engine.getWindow()->setVsync(false);
    output = OutputObjects::create(engine);

    apply_streamer_defaults(ps());
    // The default project's scene, with its output alignment entity.
    engine.rebuildScenes([this] { addDefaultScene(); });
    engine.getSavedProjectSettings() = ps();

    const std::string path = startup_project_path(context);
    if (!path.empty()) {
        projectLoaded = engine.loadProject(path);
        engine.rebuildScenes([this] { addDefaultScene(); });
        engine.setActiveSceneByUuid(ps().startup_scene);
        if (!engine.getSettings().auto_apply_template_path.empty()) {
            engine.importTemplate(engine.getSettings().auto_apply_template_path);
        }
    }
    if (path.empty()) {
        KAVO_LOG_INFO("Project: (new project)");
    } else if (projectLoaded) {
        KAVO_LOG_INFO("Project: %s", path.c_str());
    } else {
        KAVO_LOG_WARN("Project: (new project; \"%s\" could not be loaded)", path.c_str());
    }
    convert_legacy_links(ps().stream_settings);

    if (context.switches.configurator) {
        engine.getConfiguratorServer()->setTlsFiles(
            configurator::tls_files_from_settings(engine.getSettings(), configurator::TlsRole::server));
        engine.getConfiguratorServer()->start(Config::configurator_port(engine.getSettings()));
    }
    // The engine's network manager (made by startRenderThread) carries the
    // project's links; a project without a link has no output link.
    const auto& links = realtime(ps()).net_settings.links;
    if (links.empty()) {
        KAVO_LOG_INFO("No output link");
    }
    for (size_t i = 0; i < links.size(); ++i) {
        KAVO_LOG_INFO("Link %d: %s", static_cast<i32>(i) + 1, describe_link(links[i]).c_str());
    }
    createOutputs(projectLoaded);
    bandwidthControl = ZirodavaBandwidthControl::New::create(engine.getNetworkManagerThreadedApi(), nullptr);
    stampProbe = StampProbe::New::fromEnvironment();
}

void RenderLoop::frame() {
    Config::ProjectSettings& project = ps();
    Config::StreamSettings& stream = project.stream_settings;
    Config::RealtimeZirodavaSettings& rt = realtime(project);
    Scene* streamScene = engine.getSceneManager()->getStreamScene();
    Vec2i outputSize{0, 0};
    if (streamScene != nullptr) {
        outputSize = zirodava->getOutputSizeForScene(rt.encoder_settings, streamScene->getId());
    }

    // Camera update: the mouse steers the view only while it is over no GUI
    // window (scrolling the console does not zoom).
    GuiManager* gui = engine.getGuiManager().get();
    const bool mouseFree = gui == nullptr || !gui->isMouseOverGui();
    camera->update(engine.getSceneManager()->getFrameTime(), outputSize, mouseFree);

    // Bandwidth control, fed with what the streamer sent.
    if (engine.getFrameState()->takeBandwidthReset()) {
        bandwidthControl->resetFeedback();
    }
    // A plug-in's bytes-in-flight target holds from its request on.
    r32 pluginTarget = 0.0f;
    if (engine.getPluginManager() && engine.getPluginManager()->getBandwidthRequest(&pluginTarget)) {
        bandwidthControl->setPluginTargetUsage(pluginTarget);
    }
    bandwidthControl->update(stream.bandwidth_control, rt.encoder_settings.bitrate, rt.net_settings.links,
                             zirodava->fetchSendStatistics());
    const r32 resolutionScale = bandwidthControl->getResolutionScale(stream.bandwidth_control);
    if (streamScene != nullptr && streamScene->isValid()) {
        // The alignment places its videos for the camera that renders the output.
        const r32 fov = camera->getFov();
        for (OutputAlignment* alignment : collect_output_alignment_entities(streamScene->getRootEntity())) {
            alignment->setOutputScale(resolutionScale);
            alignment->setCameraFieldOfView(fov);
        }
    }

    // Deferred project changes, around which the outputs are rebuilt.
    engine.processProjectChangeRequest([this] { stopOutput(); }, [this](bool autoStart) { restartOutput(autoStart); },
                                       [this] { addDefaultScene(); }, engine.getFrameState()->getZirodavaState());
    // A client's view is served within what the encoder and the output's
    // players take.
    engine.getConfiguratorServer()->setViewSizeBound(zirodava->getMaxResolution(), outputSize);
    engine.getConfiguratorServer()->update(
        engine.getNetworkManager() != nullptr ? engine.getNetworkManagerThreadedApi()->getHandle() : nullptr,
        engine.getComChannelManager().get());

    // The cursor ray of the 3D view, which the GUI's side panel and top bar
    // shift while it is shown beside them.
    Vec2 cursorOffset{0.0f, 0.0f};
    if (gui != nullptr && gui->isGuiVisible() && engine.getSettings().window.shrink_view_when_gui_visible) {
        cursorOffset = Vec2{static_cast<r32>(-KAVO_CAST(i32, KavoGuiWideWidth())),
                            static_cast<r32>(-KAVO_CAST(i32, KavoGuiRowHeight()))};
    }
    MouseButtonState mouse;
    camera->getLeftMouseButtonState(&mouse.pressed, &mouse.held);
    engine.update(camera->getRayFromCursor(cursorOffset), camera->getForwardRay(), mouse);
    engine.getCameraControl()->applyToCamera(camera->get());
    engine.getStatistics()->signalEndOfUpdate();

    // Output: the stream scene into the encoder's texture, shown, encoded, sent.
    streamScene = engine.getSceneManager()->getStreamScene();
    bool outputRendered = false;
    Texture outputTexture;
    if (streamScene != nullptr) {
        if (zirodava->state() != ZirodavaState::Stopped) {
            outputTexture = zirodava->beginFrame(stream, bandwidthControl->getBitrateFactor(stream.bandwidth_control),
                                                 resolutionScale);
        }
        OutputRenderOptions options;
        options.separateStreamScene = engine.getSceneManager()->isStreamSceneSeparate();
        options.defaultFov = project.default_camera_state.state.fov;
        options.configuratorConnected = engine.getConfiguratorServer()->isConnected();
        options.besideGui = engine.getGuiManager()->isGuiVisible() &&
                            engine.getSettings().window.shrink_view_when_gui_visible;
        GuiManager* gui = engine.getGuiManager().get();
        options.renderGui = [gui] { gui->renderDrawData(); };
        outputRendered = render_output(output, engine, *camera, streamScene, outputTexture, stream.background_color,
                                       rt.grayscale_output, options);
        if (stampProbe && outputRendered) {
            stampProbe->onOutputRendered(outputTexture,
                                         collect_player_counters(engine.getEntityRegister()).picturesDecoded);
        }
        FrameMetadataItems metadata;
        if (outputRendered && !options.configuratorConnected) {
            metadata = alignment_metadata(streamScene, &warnedAlignmentScene);
        }
        Window& window = *engine.getWindow();
        if (!window.isWindowless()) {
            presentWindow(streamScene, outputTexture);
        }
        engine.getStatistics()->signalEndOfDraw();
        // Without a link nor a dump nobody takes the frames: they are shown
        // but not encoded (a player's own output).
        const bool wanted = has_output_link(rt) || rt.coded_output_enable;
        if (zirodava->state() == ZirodavaState::Stopping || (outputTexture.isValid() && wanted)) {
            u64 feedbackAge = 0;
            const std::vector<ZirodavaLinkFeedbackRecord> feedback = bandwidthControl->getLinkFeedback(&feedbackAge);
            zirodava->requestStartPoint(bandwidthControl->takeStartPointWanted());
            zirodava->encodeAndStream(stream, metadata, feedback, feedbackAge, bandwidthControl->getMode());
        }
        engine.getStatistics()->signalEndOfEncode();
        audioLink->update(rt.audio_zirodava_settings);
        zirodava->do_start(stream);
        engine.updateNetworkLinks(rt.net_settings.links);
    } else {
        engine.getStatistics()->signalEndOfDraw();
        engine.getStatistics()->signalEndOfEncode();
    }

    // GUI.
    Window& window = *engine.getWindow();
    if (!window.isWindowless() || engine.getConfiguratorServer()->isConnected()) {
        if (!outputRendered && !window.isWindowless()) {
            present_output(output, Texture(), windowArea(), stream.background_color, project.background_color);
        }
        PlayerGuiExtrasInputs extras;
        extras.stream = &stream;
        extras.zirodava = zirodava.get();
        if (outputTexture.isValid()) {
            extras.outputSize = Vec2i{outputTexture.getWidth(), outputTexture.getHeight()};
        }
        extras.syncCounters = &syncCounters;
        extras.bandwidthPanel = [this, &stream] { bandwidthControl->drawGui(stream.bandwidth_control); };
        extras.regulatorInputs = &bandwidthControl->getRegulatorInputs();
        extras.network = engine.getNetworkManager();
        extras.linksPanel = &linksPanel;
        if (audioLink) {
            extras.audioLabel = audioLink->getGuiLabel(false);
            extras.audioPanel = [this, &rt] { audioLink->drawGui(rt.audio_zirodava_settings); };
        }
        extras.alignmentPanels = [this] {
            SceneManager* manager = engine.getSceneManager().get();
            Scene* active = manager != nullptr ? manager->getActiveScene() : nullptr;
            if (active == nullptr || !active->isValid()) {
                return;
            }
            for (OutputAlignment* alignment : collect_output_alignment_entities(active->getRootEntity())) {
                alignment->drawZirodavaGui();
            }
        };
        engine.getGuiManager()->drawPlayerGui(camera->get(), nullptr, 1,
                                              [this, &extras] {
                                                  draw_player_gui_extras(guiExtras, extras);
                                                  engine.drawInferencePanel();
                                                  engine.drawComChannelsPanel();
                                                  engine.drawPluginsPanel();
                                              },
                                              {});
    }
    engine.getStatistics()->signalEndOfGui();
    engine.endComChannelFrame();
    const bool started = zirodava->state() == ZirodavaState::Started;
    engine.getFrameState()->commit(outputSize, started ? zirodava->smoothedFrameRate() : -1.0f);
    StreamerAudioSwitch audioSwitch(*audioLink, rt.audio_zirodava_settings);
    engine.getFrameState()->applyAudioReceive(audioSwitch);
    engine.getFrameState()->applyAudioSend(audioSwitch);
    engine.getPrintScreen()->finishFrame(!window.isWindowless());
    window.swapBuffers();
    engine.runFrameEndWork();
    engine.getConfiguratorServer()->endFrame();
    engine.getStatistics()->signalEndOfFrame(engine.getSettings().statistics);
    logFigures();
}

void RenderLoop::logFigures() {
    const r64 now = time_now_seconds();
    if (!report.due(now)) {
        return;
    }
    Config::StreamSettings& stream = ps().stream_settings;
    StreamerFigures streamer;
    const Vec2i size = zirodava->state() == ZirodavaState::Started
                           ? zirodava->encodeSize()
                           : zirodava->getOutputSizeForScene(realtime(ps()).encoder_settings, std::nullopt);
    streamer.header = plain_output_header(zirodava->getHeaderText(size));
    streamer.bitrateFactor = bandwidthControl->getBitrateFactor(stream.bandwidth_control);
    streamer.roundTripMs = bandwidthControl->publishedStatistics().roundTripMs;
    streamer.startPoints = zirodava->startPoints().startPointsSent();
    streamer.lossPenaltyKb = bandwidthControl->lossPenaltyKb();
    streamer.bitsAsked = zirodava->bitsAskedOfTheEncoder();
    const PlayerCounters player = collect_player_counters(engine.getEntityRegister());
    report.update(now, streamer, player);
}

void RenderLoop::teardown() {
    if (zirodava) {
        report.logTotals(zirodava->framesSent(), collect_player_counters(engine.getEntityRegister()));
    }
    stampProbe.reset(); // holds GL objects
    bandwidthControl.reset();
    audioLink.reset();
    KAVO_LOG_DEBUG("Shutdown: audio link stopped");
    zirodava.reset();
    KAVO_LOG_DEBUG("Shutdown: realtime video stopped");
    output.grayTarget = RenderTarget();
    output.grayTexture = Texture();
    output.grayShader = Shader();
    output.target = RenderTarget();
    output.outputShader = Shader();
    output.quad.reset();
    camera.reset();
}

// The image transfer of the video the output is synced to, as the wait sees it.
class TransferSyncSource : public SyncSource {
public:
    explicit TransferSyncSource(ImageTransferApi* transfer) : transfer(transfer) {}
    i32 takeFramesReceived() override { return std::max(transfer->takeNewFrameCount(), 0); }
    NewFrameSignal* getNewFrameSignal() override { return transfer->getNewFrameSignal(); }

private:
    ImageTransferApi* transfer;
};

// A sync source named the old way (the entity's name alone) is rewritten to
// "<scene>@<name>:0"; a name no entity carries is warned about every frame.
void upgrade_sync_source_id(Engine& engine, Config::RealtimeZirodavaSettings& rt) {
    if (!is_legacy_sync_source_id(rt.sync_video_source_id)) {
        return;
    }
    SceneManager& manager = *engine.getSceneManager();
    std::vector<SyncSourceScene> scenes;
    for (Config::SceneSettings& record : engine.getProjectSettings().scene_manager.scenes) {
        SyncSourceScene scene;
        scene.displayName = manager.getSceneName(record.scene_id, false);
        for (const Config::EntitySettings* entity : collect_entities_with_video_captures(&record.root_entity)) {
            scene.captureEntityNames.push_back(entity->id);
        }
        scenes.push_back(std::move(scene));
    }
    if (!upgrade_legacy_sync_source_id(&rt.sync_video_source_id, scenes)) {
        KAVO_LOG_WARN("Failed to convert sync entity \"%s\" to new settings format", rt.sync_video_source_id.c_str());
    }
}

// The transfer of the stream named by the sync setting, or null when none
// (yet) delivers pictures.
ImageTransferApi* sync_source_transfer(Engine& engine, Config::RealtimeZirodavaSettings& rt) {
    if (!rt.sync_to_video_source || rt.sync_video_source_id.empty() || engine.getSceneManager() == nullptr) {
        return nullptr;
    }
    upgrade_sync_source_id(engine, rt);
    VideoCaptureBase* capture = find_video_capture_by_selector(
        engine.getEntityRegister(), *engine.getSceneManager(), nullptr, rt.sync_video_source_id.c_str());
    return capture != nullptr ? capture->getImageTransfer(nullptr) : nullptr;
}

// Links whose address another program holds, as the network side reports
// them (on its link creation threads): the first one, until the render
// thread takes it.
class BindRefusals {
public:
    BindRefusals() {
        net::network_manager::set_bind_refusal_listener([this](const std::string& address, const std::string& error) {
            std::lock_guard lock(mutex_);
            if (!pending_ && !taken_) {
                address_ = address;
                error_ = error;
                pending_ = true;
            }
        });
    }
    ~BindRefusals() { net::network_manager::set_bind_refusal_listener({}); }
    BindRefusals(const BindRefusals&) = delete;
    BindRefusals& operator=(const BindRefusals&) = delete;

    // The first refusal not yet taken: its address and the link's error.
    bool take(std::string* address, std::string* error) {
        std::lock_guard lock(mutex_);
        if (!pending_) {
            return false;
        }
        pending_ = false;
        taken_ = true;
        *address = address_;
        *error = error_;
        return true;
    }

private:
    std::mutex mutex_;
    std::string address_;
    std::string error_;
    bool pending_ = false;
    bool taken_ = false;
};

// While a streamer starts its project its links are the project's; a link
// a user adds later that cannot bind is that link's error in the panel.
constexpr r64 kStartupLinksSeconds = 10.0;

// A link that cannot bind because another program holds its port: a player
// (its receive link is what it shows) and a streamer of the start-up
// project end with kExitLinkPortTaken naming it; a streamer started with
// --multiple-streamers, which asks to run beside another, says so once and
// runs on (the link's error shows in the links panel). True when the loop ends.
bool ends_for_a_taken_port(BindRefusals& refusals, RenderThreadContext& context, r64 runningSeconds) {
    std::string address;
    std::string error;
    if (!refusals.take(&address, &error)) {
        return false;
    }
    const CommandLineSwitches& switches = context.switches;
    if (switches.player || (!switches.multipleZirodavas && runningSeconds < kStartupLinksSeconds)) {
        KAVO_LOG_ERROR("Another program holds %s, which a link of this %s binds (%s): the %s ends",
                       address.c_str(), switches.player ? "player" : "streamer", error.c_str(),
                       switches.player ? "player" : "streamer");
        context.exitStatus = kExitLinkPortTaken;
        return true;
    }
    KAVO_LOG_WARN("Another program holds %s, which a link of this streamer binds (%s): it runs on without that "
                  "link%s; the link's error shows in the links panel",
                  address.c_str(), error.c_str(),
                  switches.multipleZirodavas ? ", as --multiple-streamers asks" : "");
    return false;
}

} // namespace

void render_thread_main(RenderThreadContext& context) {
    set_c_locale();
    set_thread_info("Kavo Render", thread_role_render);
    Timer frameTimer;
    Engine& engine = context.engine;
    engine.getWindow()->makeContextCurrent();
    if (!engine.startRenderThread()) {
        context.running.exchange(false);
        return;
    }
    {
        BindRefusals refusals;
        Timer running;
        RenderLoop loop(engine);
        FramePacer pacer;
        loop.start(context);
        KAVO_LOG_INFO("Render loop started");
        log_flush();
        while (true) {
            engine.getStatistics()->signalBeginOfFrame();
            force_streamer_project(loop.ps());
            set_c_locale();
            if (!engine.keepRunning()) {
                break;
            }
            if (context.frameHook && !context.frameHook()) {
                break;
            }
            if (ends_for_a_taken_port(refusals, context, running.elapsedSeconds())) {
                break;
            }
            // Paced by the video source the output is synced to while it
            // delivers pictures, else at a fixed rate.
            Config::ProjectSettings& project = loop.ps();
            Config::RealtimeZirodavaSettings& rt = realtime(project);
            const i32 skip = loop.bandwidthControl->getFramesToSkip(project.stream_settings.bandwidth_control,
                                                                    rt.encoder_settings.all_i_fast_start);
            ImageTransferApi* transfer = sync_source_transfer(engine, rt);
            TransferSyncSource source(transfer);
            // A player project paces by its chosen capture ("Video Sync") or
            // its idle cap when the output is not synced itself.
            std::function<bool()> playerSync;
            if (!project.player_sync_source.isNil() || project.use_idle_framerate_cap) {
                playerSync = [&engine, &frameTimer] {
                    return engine.getInputSync()->waitForSync(frameTimer);
                };
            }
            pace_frame(rt, skip, transfer != nullptr ? &source : nullptr, playerSync, frameTimer, pacer,
                       &loop.syncCounters);
            engine.getStatistics()->signalEndOfPacing();
            frameTimer.lapSeconds();
            if (context.pacedHook) {
                context.pacedHook();
            }
            loop.frame();
        }
        loop.teardown();
    }
    KAVO_LOG_INFO("Render loop ended, shutting down");
    engine.shutdownRenderThread();
    context.running.exchange(false);
}

} // namespace Kavo
