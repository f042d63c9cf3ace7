// Engine creation, teardown and accessors.
#include "engine/engine.h"

#include <EGL/egl.h>

#include "config/kavo_settings_support.h"
#include "config/key_codes.h"
#include "config/settings_text_limits.h"
#include "engine/crash_handler_info.h"
#include "engine/engine_impl.h"
#include "modules/video_decoder/ffmpeg_input_opener.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "engine/engine_signals.h"
#include "engine/exit_codes.h"
#include "engine/init_libraries.h"
#include "engine/window_settings_upgrade.h"
#include "engine/window_adapter.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/quit_signal.h"
#include "platform/system_error.h"
#include "utils/build_info.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/path.h"

namespace Kavo {

// --- Impl -----------------------------------------------------------------------

Engine::Impl::Impl(std::string appName, std::string appDirectory, std::string config, ApplicationType type,
                   const CommandLineSwitches& sw, const EngineTestHooks* testHooks)
    : applicationName(std::move(appName)),
      currentTitle(applicationName),
      applicationDirectory(std::move(appDirectory)),
      applicationType(type),
      switches(sw),
      configPath(std::move(config)),
      startTime(std::chrono::steady_clock::now()) {
    if (testHooks != nullptr) {
        hooks = *testHooks;
    }
}

Engine::Impl::~Impl() {
    // The services go first: the window library's windows must be destroyed
    // before the library itself is stopped.
    destroyServicesInReverse();
    if (librariesInitialised && !hooks.keepLibrariesRunning) {
        deinit_libraries(switches.headless);
    }
}

void Engine::Impl::reportCreated(const char* service) {
    if (hooks.created) {
        hooks.created(service);
    }
}

void Engine::Impl::reportDestroyed(const char* service) {
    // One line per step: where a slow shutdown spends its time.
    KAVO_LOG_DEBUG("Shutdown: %s stopped", service);
    if (hooks.destroyed) {
        hooks.destroyed(service);
    }
}

bool Engine::Impl::failInjected(const char* service) const {
    return !hooks.failAt.empty() && hooks.failAt == service;
}

void Engine::Impl::destroyServicesInReverse() {
    fallbackTextureB = Texture();
    fallbackTextureA = Texture();
    dropHandle(exclusiveStartScheduler, "exclusive start scheduler");
    drop(inferenceService, "inference service");
    cudaDevice.reset();
    dropHandle(entityMessages, "entity messages");
    drop(printScreen, "print screen");
    engine_stop_output_renderers(*this);
    drop(idsDeviceList, "IDS device list");
    drop(ndiDeviceList, "NDI device list");
    drop(dshowDeviceList, "DirectShow device list");
    drop(deviceDiscover, "device discovery");
    drop(remoteEntityServer, "remote entity server");
    drop(inputSync, "input sync");
    engine_release_scene_plugins(*this);
    pluginCaptureSources.reset();
    engine_close_plugin_image_gate(*this);
    drop(pluginManager, "plug-in manager");
    dropHandle(changeHistory, "change history");
    drop(statistics, "statistics");
    drop(faultHandler, "fault handler");
    drop(recordingManager, "recording manager");
    engine_stop_network(*this);
    drop(comChannelManager, "com channel manager");
    drop(glAsyncWorker, "GL worker");
    drop(sceneManager, "scene manager");
    drop(playbackControls, "playback controls"); // after every reader of a recording
    drop(guiManager, "GUI manager");
    drop(libraryManager, "library manager");
    dropHandle(bandwidthModeStore, "bandwidth mode store");
    drop(frameState, "frame state");
    drop(cameraControl, "camera control");
    drop(audioSystem, "audio system");
    drop(cubemapBackground, "cube-map background");
    drop(shortcuts, "shortcuts");
    drop(textureFactory, "texture factory");
    drop(shaderFactory, "shader factory");
    drop(collisionMeshFactory, "collision mesh factory");
    drop(meshFactory, "mesh factory");
    drop(fileWatcher, "file watcher");
    drop(forceFeedback, "force feedback");
    drop(window, "window");
    drop(configuratorServer, "configurator server");
}

UndoRequest Engine::Impl::getUndoRequest() {
    UndoInput input;
    if (window) {
        // The modifiers as the key event carried them: Ctrl+Z and Ctrl+Shift+Z,
        // Alt and Super up.
        const bool undoKeys = window->wasKeyPressed(key_code(Key::key_z), modifier_held, modifier_not_held, modifier_not_held,
                                                    modifier_not_held);
        const bool redoKeys =
            window->wasKeyPressed(key_code(Key::key_z), modifier_held, modifier_held, modifier_not_held, modifier_not_held);
        input.zPressed = undoKeys || redoKeys;
        input.ctrlHeld = input.zPressed;
        input.shiftHeld = redoKeys;
    }
    input.guiVisible = guiManager && guiManager->isGuiVisible();
    // A text field (or any widget) that owns the keyboard keeps Ctrl+Z.
    input.guiWantsKeyboard = guiManager && guiManager->wantsKeyboard();
    if (sceneManager) {
        SceneEventsApi& events = sceneManager->getActiveSceneEvents();
        input.undoEventRaised = events.happened(SceneEventType::Undo);
        input.redoEventRaised = events.happened(SceneEventType::Redo);
    }
    return undo_request_from_input(input);
}

r64 Engine::Impl::nowSeconds() {
    return hooks.clock ? hooks.clock() : time_now_seconds();
}

bool engine_save_settings_file(Engine::Impl& e, const Config::KavoSettings& settings) {
    if (!settings.save(e.configPath.c_str(), true)) {
        return false;
    }
    platform::file_status(e.configPath.c_str(), &e.ownSettingsWrite);
    return true;
}

bool engine_settings_file_is_own_write(const Engine::Impl& e) {
    platform::FileStatus now;
    const platform::FileStatus& own = e.ownSettingsWrite;
    return platform::file_status(e.configPath.c_str(), &now) == 0 && own.is_file && now.size == own.size &&
           now.modified_seconds == own.modified_seconds && now.modified_nanoseconds == own.modified_nanoseconds;
}

void Engine::Impl::requestProjectSettings(const Config::ProjectSettings& requested) {
    replaceRequested = true;
    requestedProjectSettings = requested;
}

// --- Creation --------------------------------------------------------------------

namespace {

// "<config>.unreadable-20261214T121500Z": beside the unreadable file.
std::string keep_unreadable_copy(const std::string& configPath) {
    u64 seconds = 0;
    u32 nanos = 0;
    time_system_time_now(&seconds, &nanos);
    char stamp[32] = {};
    if (!time_format_date(static_cast<i64>(seconds), 0, "%Y%m%dT%H%M%SZ", stamp, sizeof(stamp))) {
        std::snprintf(stamp, sizeof(stamp), "%llu", static_cast<unsigned long long>(seconds));
    }
    const std::string copy = configPath + ".unreadable-" + stamp;
    // Through the opener of named files (a pipe or device at the name is
    // refused without waiting on it), and no more of it than any settings
    // document may hold: the settings are replaced by defaults after this,
    // so an unreadable file is copied once, not at each start.
    u64 size = 0;
    const int error = platform::copy_file(configPath.c_str(), copy.c_str(), Config::kMaxSettingsTextBytes, &size);
    if (error != 0) {
        const bool refused = error == platform::kNotRegularFile || error == EISDIR || error == ENOENT;
        KAVO_LOG_WARN("No copy of the unreadable settings is kept: %s",
                      refused ? platform::regular_file_refusal_text(error, configPath, size, 0).c_str()
                              : (copy + ": " + platform::error_text(error)).c_str());
        return std::string();
    }
    if (size > Config::kMaxSettingsTextBytes) {
        KAVO_LOG_WARN("%s holds %llu bytes, more than any settings document may; %s keeps its first %llu",
                      configPath.c_str(), static_cast<unsigned long long>(size), copy.c_str(),
                      static_cast<unsigned long long>(Config::kMaxSettingsTextBytes));
    }
    return copy;
}

// The software renderer (llvmpipe) starts one rasterizer thread per processor
// in every process that draws. A streamer and a player on one machine would
// bring two per processor, and they compete with the encoder's and
// decoder's threads for the frames they draw. Unless the user chose a count,
// each program takes half the processors it may run on (none on a single
// processor: the drawing thread rasterizes itself). Read when the first GL
// display starts, so this runs before any.
void limit_software_renderer_threads() {
    std::string chosen;
    if (platform::environment_lookup("LP_NUM_THREADS", &chosen)) {
        return;
    }
    const std::string count = std::to_string(platform::usable_processor_count() / 2);
    platform::environment_set("LP_NUM_THREADS", count.c_str());
}

void log_to_stderr(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

// 1..6: environment, signals, crash handler, a first start's default
// kavo.conf, then the program's folder as the working directory. 0, or the
// exit code of the failure.
int prepare_process(const std::string& configPath, ApplicationType type, const EngineTestHooks* hooks,
                    std::string* appDirectory) {
    const bool failSignals = hooks != nullptr && hooks->failAt == "signal handler";
    platform::environment_set("CUDA_MODULE_LOADING", "LAZY");
    limit_software_renderer_threads();
    if (failSignals || !engine_install_signal_handling()) {
        KAVO_LOG_ERROR("Failed to set signal handler");
        return kExitEngineCreationFailed;
    }
    const std::string executablePath = get_executable_path();
    if (hooks == nullptr || !hooks->skipCrashHandler) {
        start_crash_handler(type);
    }

    if (!is_file(configPath)) {
        const std::string dir = path_directory(configPath);
        if (!path::create_dir_all(dir.c_str())) {
            KAVO_LOG_ERROR("Failed to create dir: %s", dir.c_str());
            return kExitEngineCreationFailed;
        }
        Config::KavoSettings defaults;
        defaults.save(configPath.c_str(), true);
    }

    *appDirectory = path_directory(executablePath);
    if (change_directory(*appDirectory) != 0) {
        KAVO_LOG_ERROR("Failed to change working directory to: %s", appDirectory->c_str());
        return kExitEngineCreationFailed;
    }
    return 0;
}

// 8..10: the settings. An unreadable file is kept beside before defaults
// replace it; an upgraded record is saved.
void load_settings(Engine::Impl& e, const std::string& configPath) {
    Option<Config::KavoSettings> loaded = Config::KavoSettings::New::load(configPath.c_str());
    if (loaded) {
        e.settings = *loaded;
        e.savedSettings = e.settings;
    } else {
        e.unreadableSettingsCopy = keep_unreadable_copy(configPath);
        e.settings = Config::KavoSettings{};
        e.savedSettings = e.settings;
        engine_save_settings_file(e, e.settings);
        e.settingsWereReset = true;
    }
    if (Config::upgrade_kavo_settings(&e.settings)) {
        if (engine_save_settings_file(e, e.settings)) {
            e.savedSettings = e.settings;
        }
    }
    std::lock_guard<std::mutex> lock(e.reloaded.mutex);
    e.reloaded.settings = e.settings;
}

// 12, 13: watch kavo.conf; a changed file is loaded on the watcher's thread
// and handed over to the next update. False when the watcher cannot start.
bool watch_settings_file(Engine::Impl& e, const std::string& configPath) {
    e.fileWatcher = std::make_unique<FileWatcher>(FileWatcher::create());
    if (!e.fileWatcher->isValid() || e.failInjected("file watcher")) {
        return false;
    }
    e.reportCreated("file watcher");
    Engine::Impl* implPtr = &e;
    e.fileWatcher->watch(configPath, [implPtr, path = configPath] {
        if (engine_settings_file_is_own_write(*implPtr)) {
            return; // the notice of our own save
        }
        Option<Config::KavoSettings> changed = Config::KavoSettings::New::load(path.c_str());
        if (!changed) {
            return; // the loader logged why; the live settings stay
        }
        KAVO_LOG_INFO("%s changed on disk: taking it over", path.c_str());
        std::lock_guard<std::mutex> lock(implPtr->reloaded.mutex);
        implPtr->reloaded.settings = std::move(*changed);
        implPtr->reloaded.pending = true;
    });
    return true;
}

// 17: recently opened projects whose file is gone leave the list.
void drop_missing_recent_projects(Config::KavoSettings& settings) {
    auto& recent = settings.recently_opened_projects;
    std::vector<Config::RecentlyOpenedProject> kept;
    for (auto& entry : recent) {
        if (is_file(entry.project_path)) {
            kept.push_back(std::move(entry));
        }
    }
    recent = std::move(kept);
}

// 18..22: configurator, remote entities, the window, OpenGL and the GPU
// check. 0, or the exit code of the failure. The software renderer stands in
// for a GPU on this platform and is accepted with a warning (logged by the
// graphics layer).
int open_window(Engine::Impl& e, const std::string& appName, ApplicationType type,
                const CommandLineSwitches& switches) {
    e.configuratorServer = ConfiguratorServer::create();
    if (!e.configuratorServer || e.failInjected("configurator server")) {
        return kExitEngineCreationFailed;
    }
    e.reportCreated("configurator server");
    e.remoteEntityServer = RemoteEntityServer::create();
    if (!e.remoteEntityServer || e.failInjected("remote entity server")) {
        return kExitEngineCreationFailed;
    }
    e.reportCreated("remote entity server");
    std::string windowError;
    // Older per-monitor flags become today's rendering mode (saved by the first update).
    upgrade_legacy_window_settings(e.settings.window);
    e.window = Window::New::create(type, appName, e.settings.window,
                                   WindowSwitches{switches.headless, switches.windowless},
                                   e.configuratorServer.get(), &windowError);
    if (!e.window || e.failInjected("window")) {
        const bool noDisplay = !switches.headless && !e.window;
        if (noDisplay) {
            log_to_stderr(("The window cannot open: " + windowError +
                           " (start with --headless to run without a display)").c_str());
        }
        return noDisplay ? kExitNoDisplay : kExitEngineCreationFailed;
    }
    e.reportCreated("window");

    e.window->makeContextCurrent();
    init_graphics_for_window(*e.window);
    if (type == ApplicationType::zirodava && !gl_gpu_accepted()) {
        const char* message = "Kavo Zirodava requires an NVIDIA GPU";
        KAVO_LOG_ERROR("%s", message);
        if (!switches.headless) {
            platform::show_message_box(message, message);
        }
        log_flush();
        platform::quick_exit_process(kExitEngineCreationFailed);
    }
    return 0;
}

// 23..48: the services, each must exist; false at the first that does not.
// 49: the ones that are not checked.
bool create_services(Engine::Impl& e, ApplicationType type, const CommandLineSwitches& switches) {
#define KAVO_ENGINE_MAKE(member, name, expr)                                                                     \
    e.member = (expr);                                                                                            \
    if (!e.member || e.failInjected(name)) {                                                                      \
        return false;                                                                                             \
    }                                                                                                             \
    e.reportCreated(name)
#define KAVO_ENGINE_MAKE_HANDLE(member, name, expr)                                                              \
    e.member = (expr);                                                                                            \
    if (!e.member.isValid() || e.failInjected(name)) {                                                            \
        return false;                                                                                             \
    }                                                                                                             \
    e.reportCreated(name)

    KAVO_ENGINE_MAKE(meshFactory, "mesh factory", std::make_unique<MeshFactory>());
    {
        CollisionMeshFactory collision = CollisionMeshFactory::New::create();
        std::unique_ptr<CollisionMeshFactory> owner;
        if (collision.isValid()) {
            owner = std::make_unique<CollisionMeshFactory>(std::move(collision));
        }
        KAVO_ENGINE_MAKE(collisionMeshFactory, "collision mesh factory", std::move(owner));
    }
    KAVO_ENGINE_MAKE(shaderFactory, "shader factory", std::make_unique<ShaderFactory>());
    {
        TextureFactory textures = TextureFactory::create();
        std::unique_ptr<TextureFactory> owner;
        if (textures) {
            owner = std::make_unique<TextureFactory>(std::move(textures));
        }
        KAVO_ENGINE_MAKE(textureFactory, "texture factory", std::move(owner));
    }
    KAVO_ENGINE_MAKE(shortcuts, "shortcuts", Shortcuts::create());
    KAVO_ENGINE_MAKE(cubemapBackground, "cube-map background", CubemapBackground::New::create());
    KAVO_ENGINE_MAKE(audioSystem, "audio system", std::make_unique<AudioSystem>(AudioSystem::create()));
    KAVO_ENGINE_MAKE(cameraControl, "camera control", CameraControl::create());
    KAVO_ENGINE_MAKE(frameState, "frame state", FrameState::create());
    KAVO_ENGINE_MAKE_HANDLE(bandwidthModeStore, "bandwidth mode store", BandwidthModeStore::New::create());
    KAVO_ENGINE_MAKE(libraryManager, "library manager", LibraryManager::create());
    KAVO_ENGINE_MAKE(inputSync, "input sync", InputSync::New::create());
    KAVO_ENGINE_MAKE(guiManager, "GUI manager", GuiManager::create(e.window.get()));
    KAVO_ENGINE_MAKE(sceneManager, "scene manager", std::make_unique<SceneManager>());
    e.sceneManager->attach(&e.sceneHost);
    KAVO_ENGINE_MAKE(glAsyncWorker, "GL worker", std::make_unique<GlAsyncWorker>());
    {
        Option<ComChannelManager> channels = ComChannelManager::New::create();
        std::unique_ptr<ComChannelManager> owner;
        if (channels) {
            owner = std::make_unique<ComChannelManager>(std::move(*channels));
        }
        KAVO_ENGINE_MAKE(comChannelManager, "com channel manager", std::move(owner));
    }
    KAVO_ENGINE_MAKE(pluginManager, "plug-in manager",
                     PluginManager::create(e.pluginHost, e.comChannelManager->getThreadedApi(), switches.pluginParams));
    e.pluginCaptureSources = std::make_unique<PluginCaptureSources>(*e.pluginManager);
    engine_register_plugin_entity_kind(e);
    KAVO_ENGINE_MAKE(playbackControls, "playback controls", PlaybackControls::create());
    KAVO_ENGINE_MAKE(recordingManager, "recording manager", RecordingManager::New::create(&e.recordingHost));
    KAVO_ENGINE_MAKE(faultHandler, "fault handler", FaultHandler::create());
    KAVO_ENGINE_MAKE(statistics, "statistics", Statistics::New::create(type));
    KAVO_ENGINE_MAKE_HANDLE(changeHistory, "change history", UndoHistory::New::create());
    KAVO_ENGINE_MAKE(deviceDiscover, "device discovery",
                     DeviceDiscover::create(e.libraryManager->getSpinnakerInterface()));
    KAVO_ENGINE_MAKE(dshowDeviceList, "DirectShow device list", std::make_unique<DshowDeviceList>());
    KAVO_ENGINE_MAKE(ndiDeviceList, "NDI device list", std::make_unique<NdiDeviceList>());
    KAVO_ENGINE_MAKE(idsDeviceList, "IDS device list", IdsDeviceList::create(e.libraryManager->getIdsInterface()));
#undef KAVO_ENGINE_MAKE
#undef KAVO_ENGINE_MAKE_HANDLE

    e.printScreen = PrintScreen::create();
    e.reportCreated("print screen");
    e.entityMessages = EntityMessages::New::create();
    e.reportCreated("entity messages");
    e.exclusiveStartScheduler = ExclusiveStartScheduler::New::create();
    e.reportCreated("exclusive start scheduler");
    return true;
}

} // namespace

Engine Engine::New::create(const std::string& configPath, const std::string& appName, ApplicationType type,
                           const CommandLineSwitches& switches, const EngineTestHooks* hooks, int* failureExitCode) {
    Engine engine;
    auto fail = [&](int code) {
        if (failureExitCode != nullptr) {
            *failureExitCode = code;
        }
        engine.impl.reset();
        return Engine();
    };
    std::string appDirectory;
    if (const int code = prepare_process(configPath, type, hooks, &appDirectory); code != 0) {
        return fail(code);
    }

    // 7
    engine.impl = std::make_unique<Impl>(appName, appDirectory, configPath, type, switches, hooks);
    Impl& e = *engine.impl;
    e.owner = &engine;
    load_settings(e, configPath);

    // 11: logging.
    const LogSettings logSettings = Config::to_log_settings(e.settings.log);
    log_init(&logSettings, application_log_tag(type).c_str());
    Config::apply_decoded_pictures_total(e.settings);
    Config::apply_document_bounds(e.settings);
    // A save killed before its rename left its new file beside kavo.conf.
    std::vector<std::string> abandoned;
    platform::remove_abandoned_replacements(configPath.c_str(), &abandoned);
    for (const std::string& file : abandoned) {
        KAVO_LOG_INFO("Removed %s, left by a save of the settings that did not finish", file.c_str());
    }
    set_ffmpeg_filter_graph_inputs(e.settings.ffmpeg_filter_graph_inputs);
    if (!watch_settings_file(e, configPath)) {
        return fail(kExitEngineCreationFailed);
    }

    // 14, 15
    KAVO_LOG_INFO("%s %s", application_type_name(type), build_version());
    KAVO_LOG_INFO("GitHash: %s", build_git_hash());
    e.librariesInitialised = true; // parts may have started even when the window library failed
    if (!init_libraries(switches.headless)) {
        log_to_stderr("The window library cannot start (no display?): start with --headless to run without one");
        return fail(kExitNoDisplay);
    }

    // 16
    e.hotReloadEnabled = e.settings.hot_reloading_enabled;
    drop_missing_recent_projects(e.settings);
    if (const int code = open_window(e, appName, type, switches); code != 0) {
        return fail(code);
    }
    if (!create_services(e, type, switches)) {
        return fail(kExitEngineCreationFailed);
    }

    // 50
    update_crash_handler_info(type);
    return engine;
}

// --- Handle -----------------------------------------------------------------------

Engine::Engine() = default;
Engine::~Engine() = default;
Engine::Engine(Engine&& other) noexcept : impl(std::move(other.impl)) {
    if (impl) {
        impl->owner = this;
    }
}
Engine& Engine::operator=(Engine&& other) noexcept {
    impl = std::move(other.impl);
    if (impl) {
        impl->owner = this;
    }
    return *this;
}

// --- Accessors ----------------------------------------------------------------------

Config::KavoSettings& Engine::getSettings() { return impl->settings; }
Config::KavoSettings& Engine::getSavedSettings() { return impl->savedSettings; }
void Engine::markSettingsReset() { impl->settingsWereReset = true; }
const std::string& Engine::getConfigPath() const { return impl->configPath; }
Config::ProjectSettings& Engine::getProjectSettings() { return impl->projectSettings; }
Config::ProjectSettings& Engine::getSavedProjectSettings() { return impl->savedProjectSettings; }
const std::string& Engine::getProjectPath() const { return impl->projectPath; }
std::string Engine::Impl::projectDirectory() const {
    return projectPath.empty() ? std::string() : path_directory(projectPath);
}

std::string Engine::getProjectDirectory() const { return impl->projectDirectory(); }
void Engine::setProjectPath(const std::string& path) { impl->projectPath = path; }
const std::string& Engine::getApplicationName() const { return impl->applicationName; }
const std::string& Engine::getApplicationDirectory() const { return impl->applicationDirectory; }
std::string Engine::getDocsDirectory() const { return impl->applicationDirectory + "docs/"; }
ApplicationType Engine::getApplicationType() const { return impl->applicationType; }
const CommandLineSwitches& Engine::getSwitches() const { return impl->switches; }
bool Engine::isHotReloadEnabled() const { return impl->hotReloadEnabled; }
r64 Engine::getSecondsSinceStart() const {
    const auto elapsed = std::chrono::steady_clock::now() - impl->startTime;
    return static_cast<r64>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) * 1e-9;
}
i32 Engine::getUpdateCount() const { return impl->updateCount; }
void Engine::setApplicationTitleOverride(const char* title) {
    if (title == nullptr) {
        impl->titleOverride.reset();
    } else {
        impl->titleOverride = Option<std::string>(std::string(title));
    }
}
const std::string& Engine::getCurrentTitle() const { return impl->currentTitle; }

std::unique_ptr<Window>& Engine::getWindow() { return impl->window; }
std::unique_ptr<GuiManager>& Engine::getGuiManager() { return impl->guiManager; }
std::unique_ptr<SceneManager>& Engine::getSceneManager() { return impl->sceneManager; }
EntityRegister& Engine::getEntityRegister() { return impl->entityRegister; }
SceneHost* Engine::getSceneHost() { return &impl->sceneHost; }

void Engine::rebuildScenes(const std::function<void()>& addDefaultScene) {
    Impl& e = *impl;
    e.sceneManager->clearScenes();
    if (e.projectSettings.scene_manager.scenes.empty() && addDefaultScene) {
        addDefaultScene();
    }
    e.sceneManager->loadScenesFromProject();
    e.entityRegister.rebuild(*e.sceneManager);
}

bool Engine::setActiveSceneByUuid(const Uuid& uuid) {
    Scene* scene = impl->sceneManager->findSceneByUuid(uuid);
    if (scene == nullptr) {
        return false;
    }
    impl->sceneManager->setActiveSceneId(scene->getId());
    return true;
}
std::unique_ptr<MeshFactory>& Engine::getMeshFactory() { return impl->meshFactory; }
std::unique_ptr<CollisionMeshFactory>& Engine::getCollisionMeshFactory() { return impl->collisionMeshFactory; }
std::unique_ptr<ShaderFactory>& Engine::getShaderFactory() { return impl->shaderFactory; }
std::unique_ptr<TextureFactory>& Engine::getTextureFactory() { return impl->textureFactory; }
std::unique_ptr<Shortcuts>& Engine::getShortcuts() { return impl->shortcuts; }
std::unique_ptr<AudioSystem>& Engine::getAudioSystem() { return impl->audioSystem; }
std::unique_ptr<CameraControl>& Engine::getCameraControl() { return impl->cameraControl; }
std::unique_ptr<FrameState>& Engine::getFrameState() { return impl->frameState; }
BandwidthModeStore& Engine::getBandwidthModeStore() { return impl->bandwidthModeStore; }
std::unique_ptr<LibraryManager>& Engine::getLibraryManager() { return impl->libraryManager; }
std::unique_ptr<IdsDeviceList>& Engine::getIdsDeviceList() { return impl->idsDeviceList; }
std::unique_ptr<GlAsyncWorker>& Engine::getGlAsyncWorker() { return impl->glAsyncWorker; }
std::unique_ptr<ComChannelManager>& Engine::getComChannelManager() { return impl->comChannelManager; }
std::unique_ptr<PlaybackControls>& Engine::getPlaybackControls() { return impl->playbackControls; }
std::unique_ptr<RecordingManager>& Engine::getRecordingManager() { return impl->recordingManager; }
std::unique_ptr<FaultHandler>& Engine::getFaultHandler() { return impl->faultHandler; }
std::unique_ptr<Statistics>& Engine::getStatistics() { return impl->statistics; }
std::unique_ptr<FileWatcher>& Engine::getFileWatcher() { return impl->fileWatcher; }
std::unique_ptr<PluginManager>& Engine::getPluginManager() { return impl->pluginManager; }
std::unique_ptr<InputSync>& Engine::getInputSync() { return impl->inputSync; }
UndoHistory& Engine::getChangeHistory() { return impl->changeHistory; }
std::unique_ptr<ConfiguratorServer>& Engine::getConfiguratorServer() { return impl->configuratorServer; }
std::unique_ptr<RemoteEntityServer>& Engine::getRemoteEntityServer() { return impl->remoteEntityServer; }
std::unique_ptr<ForceFeedback>& Engine::getForceFeedback() { return impl->forceFeedback; }
std::unique_ptr<PrintScreen>& Engine::getPrintScreen() { return impl->printScreen; }
EntityMessages& Engine::getEntityMessages() { return impl->entityMessages; }
ExclusiveStartScheduler& Engine::getExclusiveStartScheduler() { return impl->exclusiveStartScheduler; }
NetworkManagerThreadedApi* Engine::getNetworkManagerThreadedApi() { return impl->networkManagerThreadedApi; }
void Engine::setNetworkManagerThreadedApi(NetworkManagerThreadedApi* api) { impl->networkManagerThreadedApi = api; }
void Engine::endComChannelFrame() { impl->comChannelManager->endFrame(); }

void Engine::drawComChannelsPanel() {
    if (impl->comChannelManager) {
        impl->comChannelManager->drawGui(&impl->projectSettings.com_manager);
    }
}
void Engine::runFrameEndWork() {
    std::vector<std::function<void()>> work;
    work.swap(impl->frameEndWork);
    for (std::function<void()>& w : work) {
        w();
    }
}
Texture Engine::getFallbackTextureA() { return impl->fallbackTextureA; }
Texture Engine::getFallbackTextureB() { return impl->fallbackTextureB; }
CameraHost& Engine::getCameraHost() { return impl->cameraHost; }

} // namespace Kavo
