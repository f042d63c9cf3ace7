#pragma once
// Kavo::Engine: the one object that owns every long-lived service of the
// program (settings, project, window, graphics factories, scenes, GUI,
// network-facing services...). Made once on the main thread by
// Engine::New::create, driven by the render thread (startRenderThread, then
// per frame keepRunning and update, then shutdownRenderThread), destroyed on
// the main thread after the render thread has been joined.
//
// Accessors return references to the owners, so callers can test and use
// them; none checks that the engine is valid.

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "engine/command_line.h"
#include "engine/bandwidth_mode_store.h"
#include "engine/entity_messages.h"
#include "engine/exclusive_start_scheduler.h"
#include "audio/audio_system.h"
#include "engine/standins/services_standin.h"
#include "engine/undo_history.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "services/com_channel/com_channel_manager.h"
#include "services/entity_register/entity_register.h"
#include "window/window.h"
#include "math/ray.h"
#include "utils/application_type.h"
#include "utils/option.h"
#include "utils/types.h"

namespace Kavo {

class FileWatcher;
class MeshFactory;
class CollisionMeshFactory;
class ShaderFactory;
class TextureFactory;
class GlAsyncWorker;
class FaultHandler;
class NetworkManagerThreadedApi;
class Texture;
class CameraHost;
class CaptureEngine;
class ImageTransferHost;
class NetworkManager;
class CudaDevice;
class PluginManager;
class InputSync;
class Statistics;
struct StatisticsStream;
class ForceFeedback;
class TensorRtInference;
class Camera;
class GuiHost;
class DomeRenderer;
class CylindricalRenderer;

// Observes engine creation and teardown (tests): the name of each created
// service, and of each destroyed one; `failAt` names a creation step that
// fails as if its factory had returned nothing.
struct EngineTestHooks {
    std::function<void(const char* service)> created;
    std::function<void(const char* service)> destroyed;
    std::string failAt;
    // In-process tests run without the crash handler server, and keep the
    // imported libraries running past each engine (GStreamer cannot be
    // started again in a process once it was stopped).
    bool skipCrashHandler = false;
    bool keepLibrariesRunning = false;
    // Milliseconds shutdownRenderThread stalls before it returns (the
    // watchdog test); 0 in normal runs.
    i64 holdShutdownMs = 0;
    // The engine's clock in seconds (the retry waits of failed saves, the
    // undo history's timing); the process clock when empty.
    std::function<r64()> clock;
    // The monitors (x, y, width, height) the dome calibration lays its desktop
    // over, in place of the window's (a headless or Xvfb run has at most one).
    std::optional<std::vector<Vec4i>> monitorRects;
};

// Left mouse button flags of a frame.
struct MouseButtonState {
    bool pressed = false;
    bool held = false;
};

// Points the video streams of entity (and its children) back at their live
// sources: what a raw recording moved into capture_src returns to capture.
void restore_live_captures(Config::EntitySettings& entity);

class Engine {
public:
    struct New {
        // Runs the creation chain; an engine without implementation when a
        // step failed (everything built so far is destroyed again);
        // *failureExitCode then receives the process status to end with.
        static Engine create(const std::string& configPath, const std::string& appName, ApplicationType type,
                             const CommandLineSwitches& switches, const EngineTestHooks* hooks = nullptr,
                             int* failureExitCode = nullptr);
    };

    Engine();
    ~Engine();
    Engine(Engine&& other) noexcept;
    Engine& operator=(Engine&& other) noexcept;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    bool isValid() const { return impl != nullptr; }

    // --- Run state (render thread) ---
    bool startRenderThread();
    bool keepRunning();
    void update(const Ray& cursorRay, const Ray& cameraRay, MouseButtonState leftButton);
    void shutdownRenderThread();

    // --- Application settings ---
    Config::KavoSettings& getSettings();
    Config::KavoSettings& getSavedSettings();
    // Writes kavo.conf now; false when the write failed (the save stays pending).
    bool saveSettings();
    bool hasUnsavedSettings();
    void markSettingsReset();
    const std::string& getConfigPath() const;

    // --- Project ---
    Config::ProjectSettings& getProjectSettings();
    Config::ProjectSettings& getSavedProjectSettings();
    const std::string& getProjectPath() const;
    std::string getProjectDirectory() const;
    void setProjectPath(const std::string& path);
    // True when the file was written.
    bool saveProject(const std::string& path);
    // Both replace the open project and take its scenes with it (their
    // entities point into its records); rebuildScenes builds the new one's.
    // A file that does not read changes nothing.
    bool loadProject(const std::string& path);
    void resetProject();
    bool hasUnsavedProjectChanges();
    void requestOpenProject(const std::string& path);
    void requestNewProject();
    void requestProjectSettings(Config::ProjectSettings settings);
    void processProjectChangeRequest(std::function<void()> beforeChange, std::function<void(bool)> afterChange,
                                     std::function<void()> afterReset, bool zirodavaState);
    // True when the template was found and applied.
    bool importTemplate(const std::string& path);
    // True when the template file was written.
    bool exportTemplate(const std::string& path);
    // True when the live copy was written.
    bool convertRecordingToLive(const std::string& path);

    // --- Identity and counters ---
    const std::string& getApplicationName() const;
    const std::string& getApplicationDirectory() const;
    std::string getDocsDirectory() const;
    ApplicationType getApplicationType() const;
    const CommandLineSwitches& getSwitches() const;
    bool isHotReloadEnabled() const;
    r64 getSecondsSinceStart() const;
    i32 getUpdateCount() const;
    void setApplicationTitleOverride(const char* title);
    const std::string& getCurrentTitle() const;

    // --- Services ---
    std::unique_ptr<Window>& getWindow();
    std::unique_ptr<GuiManager>& getGuiManager();
    std::unique_ptr<SceneManager>& getSceneManager();
    EntityRegister& getEntityRegister();
    // The engine as the scene model's host (entities and scenes keep it).
    SceneHost* getSceneHost();
    // One scene per project scene; `addDefaultScene` adds one to the project
    // first when it has none. The last scene becomes active.
    void rebuildScenes(const std::function<void()>& addDefaultScene);
    // Activates the scene with the uuid; false when there is none.
    bool setActiveSceneByUuid(const Uuid& uuid);
    std::unique_ptr<MeshFactory>& getMeshFactory();
    std::unique_ptr<CollisionMeshFactory>& getCollisionMeshFactory();
    std::unique_ptr<ShaderFactory>& getShaderFactory();
    std::unique_ptr<TextureFactory>& getTextureFactory();
    std::unique_ptr<Shortcuts>& getShortcuts();
    std::unique_ptr<AudioSystem>& getAudioSystem();
    std::unique_ptr<CameraControl>& getCameraControl();
    std::unique_ptr<FrameState>& getFrameState();
    BandwidthModeStore& getBandwidthModeStore();
    std::unique_ptr<LibraryManager>& getLibraryManager();
    std::unique_ptr<IdsDeviceList>& getIdsDeviceList();
    std::unique_ptr<GlAsyncWorker>& getGlAsyncWorker();
    std::unique_ptr<ComChannelManager>& getComChannelManager();
    std::unique_ptr<PlaybackControls>& getPlaybackControls();
    std::unique_ptr<RecordingManager>& getRecordingManager();
    std::unique_ptr<FaultHandler>& getFaultHandler();
    std::unique_ptr<Statistics>& getStatistics();
    // The statistics panel's video streams as it draws them now: every
    // capture of the capture owners but remote streamers' own (render thread).
    std::vector<StatisticsStream> getStatisticsStreams();
    std::unique_ptr<FileWatcher>& getFileWatcher();
    std::unique_ptr<PluginManager>& getPluginManager();
    std::unique_ptr<InputSync>& getInputSync();
    UndoHistory& getChangeHistory();
    std::unique_ptr<ConfiguratorServer>& getConfiguratorServer();
    std::unique_ptr<RemoteEntityServer>& getRemoteEntityServer();
    std::unique_ptr<ForceFeedback>& getForceFeedback();
    std::unique_ptr<PrintScreen>& getPrintScreen();
    EntityMessages& getEntityMessages();
    ExclusiveStartScheduler& getExclusiveStartScheduler();
    NetworkManagerThreadedApi* getNetworkManagerThreadedApi();
    void setNetworkManagerThreadedApi(NetworkManagerThreadedApi* api);
    // The network manager of the project's links: made by startRenderThread
    // (registered with the com channel manager, its threaded interface set as
    // the one above), gone after shutdownRenderThread; null outside.
    NetworkManager* getNetworkManager();
    // Render thread, once per frame: brings the running links in line with
    // `links` and logs each link as it comes up, or its error (a taken port
    // included) once per new error text.
    void updateNetworkLinks(const std::vector<Config::LinkSettings>& links);
    // What entities create their video captures with (also the scene host's
    // answer), and the image transfer host the captures' transfers use.
    CaptureEngine* getCaptureEngine();
    ImageTransferHost* getImageTransferHost();
    // The CUDA device of the encoder (the software stand-in without NVIDIA
    // hardware); null before startRenderThread or when none could be made.
    const CudaDevice* getCudaDevice();
    // The inference service (made with a valid CUDA device when TensorRT or
    // its CPU stand-in can be bound; remade for each project); may be empty.
    std::unique_ptr<TensorRtInference>& getInferenceService();
    // The "Inference" section of the player GUI (inside its sidebar): the
    // project's networks, or the installation note without the service.
    void drawInferencePanel();
    // The "Com Channels" section of the player GUI: the com channel
    // manager's statistics and the project's com_manager settings.
    void drawComChannelsPanel();
    // The "Plugins" section (bound libraries and their types, plug-in folders,
    // hot reload) and the sections of the global plug-in instances.
    void drawPluginsPanel();
    void endComChannelFrame();
    // The work captures held back to the end of the frame (render thread,
    // after the buffer swap). The update runs what a loop left behind first.
    void runFrameEndWork();
    Texture getFallbackTextureA();
    Texture getFallbackTextureB();
    // The viewer cameras' view of the engine.
    CameraHost& getCameraHost();

    // The GUI manager's and the shortcuts' view of the engine.
    GuiHost& getGuiHost();

    // --- Output projections (render thread) ---
    // At most one dome and one cylindrical renderer; either may be empty.
    std::unique_ptr<DomeRenderer>& getDomeRenderer();
    std::unique_ptr<CylindricalRenderer>& getCylindricalRenderer();
    // Draws the scene through the renderer the window settings' rendering
    // mode names, in place of the ordinary window output: the cylindrical
    // panorama into area (x, y, width, height of the bound framebuffer), the
    // dome picture over the whole render size (not in windowed mode). False
    // when the mode asks for no projection or its renderer is missing.
    bool drawProjectedOutput(Camera& camera, Vec4i area);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
