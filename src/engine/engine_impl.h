#pragma once
// Kavo::Engine::Impl: the members of the engine in declaration order (the
// destruction order is the reverse). Private to src/engine.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "camera/camera_host.h"
#include "collision_mesh/collision_mesh_factory.h"
#include "common/cuda/cuda_device.h"
#include "common/cuda/cuda_kernels.h"
#include "engine/link_report.h"
#include "engine/engine.h"
#include "engine/project_reader.h"
#include "graphics/gl/gl_async_worker.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/texture/texture.h"
#include "graphics/texture/texture_factory.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "gui/cubemap_background.h"
#include "entity/remote_zirodava.h"
#include "gui/gui_host.h"
#include "modules/inference/tensorrt/inference_panel.h"
#include "modules/inference/tensorrt/tensorrt_inference.h"
#include "modules/video_capture/video_capture.h"
#include "network/network_manager_service.h"
#include "platform/fs.h"
#include "renderer/cylindrical_renderer.h"
#include "renderer/dome_renderer.h"
#include "scene/scene_host.h"
#include "services/capture_devices/dshow_device_list.h"
#include "services/capture_devices/ndi_device_list.h"
#include "services/fault_handler/fault_handler.h"
#include "services/force_feedback/force_feedback.h"
#include "services/input_sync/input_sync.h"
#include "entity/plugin_entity/plugin_capture_sources.h"
#include "services/plugin_manager/plugin_manager.h"
#include "services/plugin_manager/plugin_application.h"
#include "services/plugin_manager/plugin_captures.h"
#include "services/plugin_manager/plugin_image_sources.h"
#include "services/plugin_manager/plugin_link_list.h"
#include "services/plugin_manager/plugin_neural_networks.h"
#include "services/plugin_manager/plugin_view.h"
#include "services/statistics/statistics.h"
#include "sync/image_transfer_host.h"
#include "utils/file_watcher.h"
#include "utils/retry_backoff.h"

namespace Kavo {

// The viewer camera's view of the engine: live settings mirrored from and
// back into the project and application records, and the window's input.
// The plug-in manager as frame cache managers reach it from capture threads
// (engine_recording.cpp); null once closed.
struct PluginImageGate;

class EngineCameraHost : public CameraHost {
public:
    explicit EngineCameraHost(Engine::Impl* impl) : impl(impl) {}
    CameraProjectSettings& projectSettings() override;
    CameraWindowSettings& windowSettings() override;
    Vec2i getCursorPosition() override;
    Vec2i getWindowSize() override;
    Vec2i getRenderSize() override;
    bool isMouseButtonDown(i32 button) override;
    bool wasMouseButtonPressed(i32 button) override;
    bool isKeyHeld(i32 glfwKey) override;
    bool isShiftDown() override;
    bool isAltDown() override;
    bool isCtrlDown() override;
    void injectMouseClick(i32 /*button*/) override {}
    CameraScrollDelta getScrollDelta() override;
    std::vector<CameraTouchPoint> getTouchPoints() override { return {}; }
    std::vector<Vec4i> getMonitorRects() override { return {}; }
    SceneKey getActiveSceneId() override;
    // ResetView (0) and InhibitMouseLook (1) of the active scene's events.
    bool isSceneEventRaised(i32 id) override;
    void raiseSceneEvent(i32 id) override;
    ShaderFactory& getShaderFactory() override;
    MeshFactory& getMeshFactory() override;
    // The entity tree of the scene being drawn: the stream scene (what the
    // output shows), else the active scene.
    bool entityTreeCoversView(const CameraDrawParameters& dp) override;
    void drawEntityTree(const CameraDrawParameters& dp, const Mat4& viewProjection) override;
    void drawCubemapBackground(const Mat4& mvp) override;
    // What the drawn scene's entities drew immediately in their last update.
    void drawSceneImDraw(const CameraDrawParameters& dp, const Mat4& viewProjection) override;
    // The active scene's gizmo handles, then its draw list is released.
    void drawGizmo(const CameraDrawParameters& dp, const Mat4& viewProjection) override;

    // Copies the camera fields of the project into the mirror (each frame
    // before the camera update) and back (after it).
    void pullFromProject();
    void pushToProject();
    // Only the grid and background behaviour (every engine update).
    void pullDrawBehaviour();

private:
    Engine::Impl* impl;
    CameraProjectSettings project;
    CameraWindowSettings window;
};

// The scene model's view of the engine.
class EngineSceneHost : public SceneHost {
public:
    explicit EngineSceneHost(Engine::Impl* impl) : impl(impl) {}
    SceneManager* getSceneManager() override;
    EntityRegister* getEntityRegister() override;
    Config::ProjectSettings& getProjectSettings() override;
    Config::ProjectSettings& getSavedProjectSettings() override;
    bool saveProject() override;
    i32 getApplicationType() override;
    Window* getWindow() override;
    Vec2i getViewSize() override;
    bool isMouseLookInhibited() override;
    Vec2i getOutputSize() override;
    ComChannelSink* getComChannel() override;
    CaptureEngine* getCaptureEngine() override;
    void collectEntityMessages(const Uuid& entity, bool errors, bool recursive,
                               std::vector<std::string>* out) override;
    void addEntityMessage(const Uuid& entity, bool error, const std::string& text) override;
    CameraControl* getCameraControl() override;
    Config::KavoSettings* getApplicationSettings() override;
    bool isGuiVisible() override;
    ImDrawRenderer* getImDrawRenderer() override;
    // The output alignment's automatic video packer (engine_services.cpp).
    i32 getComChannelMessageCount(const char* name) override;
    std::vector<u8> getComChannelMessage(const char* name, i32 index) override;
    FrameState* getFrameState() override;
    // The recording manager (engine_recording.cpp).
    RawRecorderPanelHost* getRawRecorderPanelHost() override;
    // A remote calibration over the engine's remote links (engine_plugin_services.cpp).
    std::unique_ptr<RemoteRigFollower> makeRemoteRigFollower() override;

private:
    Engine::Impl* impl;
};

// The engine as video captures and their image transfers see it: the
// graphics factories, the placeholder texture, the entity register's
// captures, the exclusive start slot and the process clock.
class EngineCaptureHost : public CaptureEngine, public ImageTransferHost {
public:
    explicit EngineCaptureHost(Engine::Impl* impl) : impl(impl) {}
    // ImageTransferHost
    ShaderFactory& getShaderFactory() override;
    MeshFactory& getMeshFactory() override;
    TextureFactory* getTextureFactory() override;
    Texture getPlaceholderTexture() override;
    ImageTransferApi* getVideoCaptureWithOwner(const Uuid& captureUuid) override;
    GpuVendor getGpuVendor() override;
    i32 getPreferredHwdecApi() override;
    std::unique_ptr<GlContext> createSharedContext() override;
    const CudaDevice* getCudaDevice() override;
    const NvdecConvertKernels* getNvdecConvertKernels() override;
    std::vector<std::pair<Uuid, std::string>> getVideoCaptureChoices() override;
    std::string getDisplayName(const Uuid& uuid) override;
    void atFrameEnd(std::function<void()> work) override;
    // CaptureEngine
    ImageTransferHost* getImageTransferHost() override { return this; }
    void removeCapture(const Uuid& captureUuid) override;
    VideoCaptureBase* findCapture(const Uuid& captureUuid) override;
    std::string getProjectPath() override;
    bool requestExclusiveStart(const Uuid& key, r32 durationSeconds, i32 priority) override;
    r64 now() override;
    Texture loadPictureTexture(const std::string& path, const std::string& namedBy) override;
    PlaybackControlsThreadedApi* getPlaybackControls() override;
    IdsInterface* getIdsInterface() override;
    std::vector<IdsCameraInfo> scanIdsCameras() override;
    DshowDeviceList* getDshowDeviceList() override;
    NdiDeviceList* getNdiDeviceList() override;
    SpinnakerInterface* getSpinnakerInterface() override;
    DeviceDiscover* getDeviceDiscover() override;
    LucidInterface* getLucidInterface() override;
    void* getLucidSystem() override;
    // The plug-in manager's video source types (null without a manager).
    PluginCaptureHost* getPluginCaptureHost() override;
    // A handle on the plug-in manager's image callbacks (engine_recording.cpp).
    std::unique_ptr<PluginImageDispatch> makePluginImageDispatch() override;

private:
    Engine::Impl* impl;
};

// The engine as the recording manager sees it: the project, the scenes'
// entity trees, the com channels (engine_recording.cpp).
class EngineRecordingHost : public RecordingManagerHost {
public:
    explicit EngineRecordingHost(Engine::Impl* impl) : impl(impl) {}
    ~EngineRecordingHost() override;
    Config::ProjectSettings& projectSettings() override;
    std::string projectFolder() override;
    ApplicationType applicationType() override;
    bool writeDefaults() override;
    std::vector<std::unique_ptr<RecordingEntityNode>> sceneRoots() override;
    void sendMessage(const Uuid& link, const char* channel, const std::string& text) override;
    std::vector<ReceivedText> receiveMessages(const Uuid& link, const char* channel) override;
    Uuid firstRemoteStreamer() override;
    std::string displayName(const Uuid& entity) override;
    void setClipboardText(const std::string& text) override;
    void openFolder(const std::string& folder) override;
    std::vector<std::pair<std::string, Uuid>> remoteStreamers() override;

private:
    Engine::Impl* impl;
};

// Entity messages (the output alignment's) to every link of the com channels.
class EngineComChannelSink : public ComChannelSink {
public:
    explicit EngineComChannelSink(Engine::Impl* impl) : impl(impl) {}
    void sendMessage(const char* messageId, const std::string& text) override;

private:
    Engine::Impl* impl;
};

// The remote streamer entities' view of the com channels.
class EngineRemoteChannels : public RemoteZirodavaChannels {
public:
    explicit EngineRemoteChannels(Engine::Impl* impl) : impl(impl) {}
    void addLink(const Uuid& networkManagerUuid, NetworkManagerThreadedApi* network, const Uuid& linkUuid) override;
    void removeLink(const Uuid& networkManagerUuid) override;
    void sendMessage(const Uuid& linkUuid, const char* name, const u8* data, i32 size) override;
    i32 getMessageCount(const Uuid& linkUuid, const char* name) override;
    std::vector<u8> getMessage(const Uuid& linkUuid, const char* name, i32 index) override;

private:
    Engine::Impl* impl;
};

// The GUI manager's and the shortcuts' view of the engine.
class EngineGuiHost : public GuiHost {
public:
    explicit EngineGuiHost(Engine::Impl* impl) : impl(impl) {}
    Window* getWindow() override;
    Config::KavoSettings& getSettings() override;
    Config::ProjectSettings& getProjectSettings() override;
    SceneManager* getSceneManager() override;
    SceneHost* getSceneHost() override;
    i32 getApplicationType() override;
    std::string getApplicationName() override;
    std::string getProjectPath() override;
    std::string getProjectDirectory() override;
    std::string getDocsDirectory() override;
    std::string getSettingsDirectory() override;
    bool hasUnsavedChanges() override;
    bool saveProject(const std::string& path) override;
    void requestLoadProject(const std::string& path) override;
    void requestCloseProject() override;
    bool importTemplate(const std::string& path) override;
    bool exportTemplate(const std::string& path) override;
    bool convertRecordingToLive(const std::string& path) override;
    Config::CameraRigSettings* getSelectedCameraRig() override;
    bool setSelectedCameraRig(const Config::CameraRigSettings& rig) override;
    bool isConfiguratorConnected() override;
    r64 getFramesPerSecond() override;
    void drawStatisticsGui() override;
    bool canUndo() override;
    bool canRedo() override;
    std::string getGlInfo(i32 which) override;
    void requestScreenshot(bool copyToClipboard) override;
    std::string getRawRecordingStatus() override;
    void drawRawRecordingGui() override;
    void setForceFeedbackEnabled(bool enabled) override;
    void drawForceFeedbackGui() override;
    void drawInputSyncGui() override;
    bool isRemoteStreamer(Entity& entity) override;
    void drawVideoPackingInfo(Entity& entity) override;
    std::vector<SceneChoice> getSceneChoices() override;
    std::vector<Entity*> getActiveSceneRemoteStreamers() override;
    // The output projections (engine_output_renderers.cpp).
    bool isDomeRendererAvailable() override;
    void drawDomeRendererGui() override;
    bool isCylindricalRendererAvailable() override;
    void drawCylindricalRendererGui() override;

private:
    Engine& engine();
    Engine::Impl* impl;
};

// The main window, GUI, active scene and viewer camera as plug-ins reach
// them (engine_plugins.cpp).
class EnginePluginView final : public PluginView {
public:
    explicit EnginePluginView(Engine::Impl* impl) : impl(impl) {}
    void cursorPosition(r32* x, r32* y) override;
    void cursorPositionPixels(i32* x, i32* y) override;
    void windowSize(i32* width, i32* height) override;
    void renderSize(i32* width, i32* height) override;
    bool mousePressedSinceLastSwap(i32 button) override;
    bool mouseReleasedSinceLastSwap(i32 button) override;
    std::vector<PluginMonitorRect> monitorRects() override;
    bool isGuiVisible() override;
    r32 guiScale() override;
    void setGuiHidden(bool hidden) override;
    bool guiWantsMouse() override;
    bool resetViewOfActiveScene() override;
    void setFov(r32 degrees) override;
    void setFovRange(r32 a, r32 b) override;
    void setPose(const r32 position[3]) override;
    void setHmdValue(r32 value) override;
    PluginCameraState getViewInfo() override;
    void setViewInfo(const PluginCameraState& state) override;
    i32 getEyeMode() override;
    void setEyeMode(i32 mode) override;
    void multiplyTransform(const r32 m[16]) override;
    bool getHmdMatrix(bool cameraPose, r32 out[16]) override;
    // Window input and the close veto.
    void setSceneCursor(i32 cursor) override;
    bool interceptWindowClose() override;
    bool windowCloseIntercepted() override;
    bool keyDown(i32 key, const PluginModifiers& modifiers) override;
    bool keyPressed(i32 key, const PluginModifiers& modifiers) override;
    std::vector<PluginKey> pressedKeys() override;
    std::vector<PluginWindowEvent> windowEvents() override;

private:
    Engine::Impl* impl;
};

// A virtual camera entity as plug-ins steer it (engine_plugin_application.cpp).
class VirtualCamera;
class EnginePluginVirtualCamera final : public PluginVirtualCamera {
public:
    void setPosition(const r32 position[3]) override;
    void setRotation(const r32 eulerRadians[3]) override;
    void setFov(r32 degrees) override;
    void setResolution(i32 width, i32 height) override;
    void setCircularCrop(r32 value) override;
    VirtualCamera* camera = nullptr;
};

// Projects, scenes, entities, streamer, recording, playback and audio as
// plug-ins drive them (engine_plugin_application.cpp).
class EnginePluginApplication final : public PluginApplication {
public:
    explicit EnginePluginApplication(Engine::Impl* impl) : impl(impl) {}
    std::string projectDirectory() override;
    void requestLoadProject(const std::string& path) override;
    void requestCloseProject() override;
    bool saveProject() override;
    bool projectHasUnsavedChanges() override;
    bool importTemplate(const std::string& path) override;
    bool importSceneFile(const std::string& path, i32 ids[2]) override;
    std::vector<i32> sceneIds() override;
    i32 activeSceneId() override;
    bool requestActiveScene(i32 id) override;
    std::string sceneName(i32 id) override;
    void requestRemoveScene(i32 id) override;
    bool sceneOfEntity(const Uuid& entity, i32* id) override;
    bool entityExists(const std::string& selector, const Uuid& from) override;
    const char* entityKindName(const std::string& selector, const Uuid& from) override;
    std::vector<Uuid> entityUuids() override;
    Config::RawRecorderSettings* rawRecorderSettings(const std::string& selector, const Uuid& from) override;
    void setZirodavaRunning(bool run) override;
    bool zirodavaRunState() override;
    r32 zirodavaStateValue() override;
    void setBandwidthPreset(i32 preset) override;
    i32 bandwidthPreset() override;
    bool startRecording() override;
    void stopRecording() override;
    bool isRecording(const Uuid& entity) override;
    std::string recordingDirectory() override;
    bool isPlaybackRunning() override;
    void resumePlayback() override;
    void pausePlayback() override;
    void playbackTimes(r64* start, r64* end, r64* current) override;
    void seekPlayback(r64 seconds) override;
    void setPlaybackLoop(bool loop) override;
    bool requestAudio(const std::string& selector, bool sending, bool enable) override;
    void inhibitMouseLook() override;
    void setHmdFlag(bool value) override;
    void setForceFeedbackAngle(r32 angle) override;
    void setForceFeedbackForce(r32 force) override;
    bool outputSize(i32* width, i32* height) override;
    bool requestOutputSize(i32 width, i32 height) override;
    void requestScreenshot() override;
    bool sceneEntityUuids(i32 id, std::vector<Uuid>* out) override;
    Config::EntitySettings* entitySettings(const std::string& selector, const Uuid& from) override;
    bool entityEnabled(const std::string& selector, const Uuid& from, bool* enabled) override;
    std::string defaultRecordingFolder() override;
    bool windowFocus() override;
    void focusWindow() override;
    void inhibitShortcuts() override;
    bool entityUuid(const std::string& selector, const Uuid& from, Uuid* out) override;
    bool parentUuid(const std::string& selector, const Uuid& from, Uuid* out) override;
    // Entities plug-ins add and remove, and external geometry.
    bool addEntity(Config::EntitySettings record, const char* parent, Uuid* uuid) override;
    RemoveResult removeEntity(const std::string& selector, const Uuid& from) override;
    bool setExternalGeometry(const std::string& selector, const Uuid& from, const r32* vertices, i32 count) override;
    // Camera rigs, entity transforms, virtual cameras and faults.
    bool isPanoramaVideo(const std::string& selector, const Uuid& from) override;
    bool setModelFile(const std::string& selector, const Uuid& from, const std::string& path) override;
    Config::PanoramaVideoSettings* panoramaVideoSettings(const std::string& selector, const Uuid& from) override;
    bool replacePanoramaVideoSettings(const std::string& selector, const Uuid& from,
                                      const Config::PanoramaVideoSettings& settings) override;
    bool entityName(const std::string& path, const Uuid& from, std::string* out) override;
    bool entityLocalMatrix(const std::string& path, const Uuid& from, r32 out[16]) override;
    bool setEntityLocalMatrix(const std::string& path, const Uuid& from, const r32 m[16]) override;
    bool setEntityEnabled(const std::string& path, const Uuid& from, bool enabled) override;
    PluginVirtualCamera* virtualCamera(const std::string& selector, const Uuid& from) override;
    std::vector<i32> faultCodes() override;
    Config::OutputAlignmentData* outputAlignmentData(const std::string& selector, const Uuid& from) override;
    // Captures and models listed by the scene parameters.
    bool captureLabel(const std::string& selector, const Uuid& from, i32 index, bool* found,
                      std::string* out) override;
    bool cloneSourceOwner(const std::string& source, const Uuid& from, Uuid* out) override;
    std::vector<const Config::EntitySettings*> gltfModels() override;
    bool remoteStreamSizes(const std::string& selector, const Uuid& from, std::vector<StreamSize>* out) override;
    bool flexboxItems(const std::string& selector, const Uuid& from, std::vector<FlexboxItem>* out) override;
    i32 rayVideoHits(const std::string& selector, const Uuid& from, const r32 ray[6], bool intersect, i32* kind,
                     i32* streams, std::vector<VideoRayHit>* hits) override;
    i32 hwDecodeHistory(const std::string& selector, const Uuid& from, i32 index,
                        std::vector<DecodedPicture>* out) override;

private:
    Engine::Impl* impl;
    EnginePluginVirtualCamera virtualCamera_;
};

// One video capture of an entity as plug-ins steer it (engine_plugin_application.cpp).
class EnginePluginCapture final : public PluginCapture {
public:
    bool captureState(i32* state) override;
    bool setRunning(bool running) override;
    bool textureSize(i32* width, i32* height) override;
    bool frameStatistics(r32* fps, r32* deviceReading, u64* lastChangeNs) override;
    void setBrightnessTarget(i32 value) override;
    bool lastUploadedMetadata(std::vector<u8>* bytes, u64* value) override;
    VideoCaptureBase* capture = nullptr;
    HasVideoCaptures* owner = nullptr;
    i32 streamId = 0;
};

// The plug-in host's view of the engine: identity, active scene, frame count,
// project, the closing flag, global instances as plug-in entities and the
// plug-in entities of every scene (engine_plugins.cpp).
class EnginePluginHost : public PluginHost {
public:
    explicit EnginePluginHost(Engine::Impl* impl) : impl(impl) {}
    std::string applicationName() override;
    i32 applicationType() override;
    bool hasActiveScene() override;
    i32 frameNumber() override;
    std::string projectPath() override;
    bool isClosing() override;
    // Into the frame statistics' named timings.
    void reportUpdateTime(const std::string& typeName, r64 seconds) override;
    // No modal question can be asked from inside a frame here: the crash is
    // logged and the program goes on without the failed instance.
    bool askCloseAfterPluginCrash(const std::string& caption, const std::string& text) override;
    std::unique_ptr<PluginInstanceBase> createGlobalInstance(PluginManager& manager, PluginInstanceSettings* settings,
                                                             std::vector<u8> settingsBlock) override;
    void forEachSceneInstance(const std::function<void(PluginInstanceBase&)>& visit) override;
    // Recording playback into plug-ins follows the engine's playback controls.
    PlaybackControlsThreadedApi* playbackControls() override;
    PluginView* view() override { return &view_; }
    PluginApplication* application() override { return &application_; }
    PluginCapture* capture(const std::string& selector, i32 index) override;
    PluginCapture* captureOfStream(const std::string& selector, i32 streamId) override;
    std::vector<std::string> cameraSerialTexts() override;
    ComChannelManager* comChannelManager() override;
    Config::KavoSettings* applicationSettings() override;
    Config::ProjectSettings* projectSettings() override;
    // Links, pictures, the draw list of global instances, neural networks,
    // the GUI lock, scene options, quitting and the title (engine_plugin_services.cpp).
    PluginLinkList* projectLinks() override;
    PluginLinkList* remoteZirodavaLinks(const std::string& selector) override;
    bool isZirodavaRunning() override;
    PluginVideoSource* videoSource(const std::string& selector) override;
    PluginDownloadSource* downloadSource(const std::string& selector) override;
    ImDraw* drawList() override;
    PluginNeuralNetworks* neuralNetworks() override;
    bool setGuiForcedHidden(bool hidden) override;
    Config::SceneSettings* sceneSettings(const std::string& sceneName) override;
    bool requestExit(bool withoutPrompt) override;
    bool setWindowTitle(const char* title) override;
    std::unique_ptr<PluginRemoteCalibration> createRemoteCalibration(const Uuid& first, const Uuid& second) override;

private:
    Engine::Impl* impl;
    EnginePluginView view_{impl};
    EnginePluginApplication application_{impl};
    EnginePluginCapture capture_;
    PluginLinkList* cachedLinkList(std::vector<Config::LinkSettings>* links, NetworkManagerThreadedApi* network,
                                   const Uuid& receiver = Uuid{});
    // The last answers handed out (valid until the next call of their kind).
    std::unique_ptr<PluginLinkList> linkList_;
    std::vector<Config::LinkSettings>* linkListLinks_ = nullptr;
    NetworkManagerThreadedApi* linkListNetwork_ = nullptr;
    Uuid linkListReceiver_; // the remote streamer entity whose capture gives the receive statistics
    std::unique_ptr<PluginVideoSource> videoSource_;
    std::unique_ptr<PluginDownloadSource> downloadSource_;
    std::unique_ptr<PluginNeuralNetworks> neuralNetworks_;
};

// The inference service's view of the engine: the project folder and the
// current picture of each video capture (engine_inference.cpp).
class EngineInferencePictures : public InferencePictureSource {
public:
    explicit EngineInferencePictures(Engine::Impl* impl) : impl(impl) {}
    std::string projectFolder() override;
    bool currentPicture(const Uuid& capture, InferenceInputPicture* picture) override;

private:
    Engine::Impl* impl;
};

// The inference panel's view of the engine: manual pages, the video
// captures to feed networks with, the clipboard and the web browser.
class EngineInferencePanelHost : public InferencePanelHost {
public:
    explicit EngineInferencePanelHost(Engine::Impl* impl) : impl(impl) {}
    std::string docsDirectory() override;
    std::vector<InferenceStreamChoice> videoStreams() override;
    void setClipboardText(const std::string& text) override;
    void openWebsite(const std::string& url) override;

private:
    Engine::Impl* impl;
};

// The input sync service's view of the engine: vsync, the project, and the
// video captures it can pace the frames by (engine_services.cpp).
class EngineInputSyncHost : public InputSyncHost {
public:
    explicit EngineInputSyncHost(Engine::Impl* impl) : impl(impl) {}
    bool isVsyncOn() override;
    Config::ProjectSettings* getProjectSettings() override;
    InputSyncSource* findSyncSource(const Uuid& captureUuid) override;
    std::vector<SyncSourceChoice> listSyncSources() override;
    bool captureExists(const Uuid& captureUuid) override;
    std::vector<SyncStatsCapture> listOtherCaptures(const Uuid& sourceUuid) override;

private:
    Engine::Impl* impl;
    std::unique_ptr<ImageTransferSyncSource> source_; // the last one asked for
};

// Saves kavo.conf and remembers what the write left on disk.
bool engine_save_settings_file(Engine::Impl& e, const Config::KavoSettings& settings);
// kavo.conf is as this program's last write left it.
bool engine_settings_file_is_own_write(const Engine::Impl& e);

// Settings loaded by the file watcher's callback, taken over by the next update.
struct ReloadedSettings {
    std::mutex mutex; // "configWatcher"
    Config::KavoSettings settings;
    bool pending = false;
};

struct Engine::Impl : public UndoHost {
    // The open project's folder (empty without a saved project).
    std::string projectDirectory() const;

    Impl(std::string appName, std::string appDirectory, std::string configPath, ApplicationType type,
         const CommandLineSwitches& switches, const EngineTestHooks* hooks);
    ~Impl() override;

    // UndoHost
    Config::ProjectSettings& getProjectSettings() override { return projectSettings; }
    void requestProjectSettings(const Config::ProjectSettings& settings) override;
    UndoRequest getUndoRequest() override;
    r64 nowSeconds() override;

    void reportCreated(const char* service);
    bool failInjected(const char* service) const;
    // Destroys one service and reports it; an empty owner is skipped.
    template <typename T> void drop(std::unique_ptr<T>& owner, const char* service) {
        if (owner) {
            owner.reset();
            reportDestroyed(service);
        }
    }
    template <typename T> void dropHandle(T& handle, const char* service) {
        if (handle.isValid()) {
            handle.reset();
            reportDestroyed(service);
        }
    }
    void reportDestroyed(const char* service);
    void destroyServicesInReverse();
    void addRecentProject(const std::string& path);

    // 1..6: identity
    std::string applicationName;
    std::string currentTitle;
    Option<std::string> titleOverride;
    std::string applicationDirectory;
    ApplicationType applicationType;
    // The uuid index of the scene model; outlives the scene manager, whose
    // scenes and entities unregister themselves from it.
    EntityRegister entityRegister;
    CommandLineSwitches switches;
    // 7..11: application settings
    Config::KavoSettings settings;
    Config::KavoSettings savedSettings;
    ReloadedSettings reloaded;
    // kavo.conf as this program's last write left it (size, modification
    // time): the watcher's notice of that write is no edit to take over.
    platform::FileStatus ownSettingsWrite;
    // A save of kavo.conf that failed (a full disk) is tried again 1 s, 2 s,
    // 4 s ... at most a minute later, not every frame.
    RetryBackoff settingsSaveBackoff{1.0, 60.0};
    std::string configPath;
    bool settingsWereReset = false;
    std::string unreadableSettingsCopy; // where an unreadable kavo.conf was kept, for the reset message
    // 12..18: project
    Config::ProjectSettings projectSettings;
    Config::ProjectSettings savedProjectSettings;
    std::string projectPath;
    bool openRequested = false;
    bool newRequested = false;
    std::string requestedPath;
    bool replaceRequested = false;
    Config::ProjectSettings requestedProjectSettings;
    // A large project file being read beside the frames: opened in the frame
    // its reading ends, unless a newer change came first.
    ProjectReader projectReader;
    bool projectReadPending = false;
    u64 projectReadFrames = 0; // frames that went on while it was read
    // 19..21
    bool hotReloadEnabled = false;
    std::chrono::steady_clock::time_point startTime;
    i32 updateCount = 0;
    // 22..61: services
    std::unique_ptr<ConfiguratorServer> configuratorServer;
    std::unique_ptr<Window> window;
    // The wheels force feedback opens (evdev), made with the first project that asks.
    std::unique_ptr<ForceFeedbackBackend> forceFeedbackBackend;
    std::unique_ptr<ForceFeedback> forceFeedback;
    std::unique_ptr<FileWatcher> fileWatcher;
    std::unique_ptr<MeshFactory> meshFactory;
    std::unique_ptr<CollisionMeshFactory> collisionMeshFactory;
    std::unique_ptr<ShaderFactory> shaderFactory;
    // Baked when the render thread starts, drawn behind the scene.
    std::unique_ptr<CubemapBackground> cubemapBackground;
    // The immediate renderer the scenes' gizmos draw with (render thread; may stay null).
    std::unique_ptr<ImDrawRenderer> imDrawRenderer;
    std::unique_ptr<TextureFactory> textureFactory;
    std::unique_ptr<Shortcuts> shortcuts;
    std::unique_ptr<AudioSystem> audioSystem;
    std::unique_ptr<CameraControl> cameraControl;
    std::unique_ptr<FrameState> frameState;
    BandwidthModeStore bandwidthModeStore;
    std::unique_ptr<LibraryManager> libraryManager;
    std::unique_ptr<GuiManager> guiManager;
    std::unique_ptr<SceneManager> sceneManager;
    std::unique_ptr<GlAsyncWorker> glAsyncWorker;
    std::unique_ptr<ComChannelManager> comChannelManager;
    std::unique_ptr<PlaybackControls> playbackControls;
    std::unique_ptr<RecordingManager> recordingManager;
    RecordingManagerPanel recordingPanel; // its "Raw Recording" tab
    std::unique_ptr<FaultHandler> faultHandler;
    std::unique_ptr<Statistics> statistics;
    UndoHistory changeHistory;
    std::unique_ptr<PluginManager> pluginManager;
    std::unique_ptr<PluginCaptureSources> pluginCaptureSources; // over pluginManager, dropped before it
    // What frame cache managers reach the plug-in manager through; closed
    // before the manager goes, while captures may still push.
    std::shared_ptr<PluginImageGate> pluginImageGate;
    std::unique_ptr<InputSync> inputSync;
    std::unique_ptr<RemoteEntityServer> remoteEntityServer;
    std::unique_ptr<DeviceDiscover> deviceDiscover;
    std::unique_ptr<DshowDeviceList> dshowDeviceList;
    std::unique_ptr<NdiDeviceList> ndiDeviceList;
    std::unique_ptr<IdsDeviceList> idsDeviceList;
    NetworkManagerThreadedApi* networkManagerThreadedApi = nullptr;
    // Render-thread part: made by startRenderThread, gone in shutdownRenderThread.
    std::unique_ptr<CudaDevice> cudaDevice;
    std::unique_ptr<NvdecConvertKernels> nvdecKernels; // with a valid device only
    std::unique_ptr<TensorRtInference> inferenceService; // with a valid device and TensorRT only
    std::unique_ptr<NetworkManager> networkManager;
    LinkReport linkReport;
    // Output projections: empty unless made on the render thread
    // (engine_output_renderers.cpp); destroyed there, the dome first.
    // The cube both capture the scene into (one of them draws in a frame).
    std::unique_ptr<SharedCubemapRenderer> outputCubes;
    std::unique_ptr<DomeRenderer> domeRenderer;
    std::unique_ptr<CylindricalRenderer> cylindricalRenderer;
    std::unique_ptr<PrintScreen> printScreen;
    EntityMessages entityMessages;
    ExclusiveStartScheduler exclusiveStartScheduler;
    Texture fallbackTextureA;
    Texture fallbackTextureB;
    // Render-thread work held back to the frame's end (Engine::runFrameEndWork).
    std::vector<std::function<void()>> frameEndWork;

    EngineCameraHost cameraHost{this};
    EngineSceneHost sceneHost{this};
    EngineGuiHost guiHost{this};
    Engine* owner = nullptr; // the handle holding this Impl (kept current when it moves)
    EngineCaptureHost captureHost{this};
    EngineRecordingHost recordingHost{this};
    EngineComChannelSink comChannelSink{this};
    EngineRemoteChannels remoteChannels{this};
    EnginePluginHost pluginHost{this};
    EngineInferencePictures inferencePictures{this};
    EngineInputSyncHost inputSyncHost{this};
    EngineInferencePanelHost inferencePanelHost{this};
    InferencePanel inferencePanel;
    bool closing = false;          // the window was asked to close (stays set)
    r64 lastPluginUpdate = -1.0;   // time of the plug-in manager's last update
    EngineTestHooks hooks;
    bool librariesInitialised = false;
};

// The entity a plug-in's selector names: a uuid text, or a path looked up
// from the calling entity (from), else from the active scene's root.
Entity* plugin_app_entity(Engine::Impl& e, const std::string& selector, const Uuid& from);

// The plug-in entity kind of the scenes (runs on the engine's plug-in
// manager); its instances are let go, and the kind returns to the
// placeholder, before the manager goes.
void engine_register_plugin_entity_kind(Engine::Impl& e);
void engine_release_scene_plugins(Engine::Impl& e);
// The raw recorder of a plug-in entity of a scene (null for other entities
// and for types that record nothing).
RawRecorder* engine_plugin_entity_recorder(Entity* entity);
// Frame cache managers made so far no longer reach the plug-in manager.
void engine_close_plugin_image_gate(Engine::Impl& e);
// The program plug-in folders: the program's own, then additional_plugin_path.
std::vector<std::string> engine_program_plugin_folders(Engine::Impl& e);

// The inference service: made (or made anew for another project) when the
// CUDA device is valid; left empty, with one log line, without TensorRT.
void engine_renew_inference(Engine::Impl& e);

// The output projections: made by the render-thread start (the dome only
// when the window settings ask for it), the dome also when its `enabled`
// flag is set later, destroyed at render-thread shutdown, dome first.
void engine_start_output_renderers(Engine::Impl& e);
void engine_update_output_renderers(Engine::Impl& e);
void engine_stop_output_renderers(Engine::Impl& e);

// The project's network manager, made on the render thread and registered
// with the com channel manager (false when it cannot start); and its end.
bool engine_start_network(Engine::Impl& e);
void engine_stop_network(Engine::Impl& e);

} // namespace Kavo
