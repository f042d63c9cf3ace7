#pragma once
// Kavo::PluginManager: finds plug-in libraries, binds them (version 13,
// registration of entity, global entity and video capture types), keeps every
// bound library as a Kavo::RegisteredPlugin with its registrations by
// generation, hot-reloads rebuilt libraries, runs the global plug-in
// instances and holds the named data that plug-ins share.
//
// The engine is reached only through Kavo::PluginHost. Render thread, except
// the global function table, whose functions any thread may call.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kavo_plugin_abi.h"
#include "services/plugin_manager/plugin_remote_calibration.h"
#include "utils/dynamic_library/dynamic_library.h"
#include "utils/types.h"

namespace Kavo {

namespace Config {
struct EntitySettings;
struct SceneSettings;
struct KavoSettings;
struct ProjectSettings;
}
class ComChannelManager;
class ComChannelManagerThreadedApi;
class FileWatcher;
class ImDraw;
class PluginDownloadSource;
class PluginLinkList;
class PlaybackControlsThreadedApi;
class PluginManager;
class PluginNeuralNetworks;
class PluginVideoSource;
class PluginView;
class PluginApplication;
class PluginCapture;
struct Uuid;

// One entry of a plug-in instance's settings (the `options` of its entity).
struct PluginOption {
    enum Type : i32 { string = 0, int32 = 1, float32 = 2 };
    std::string key;
    Type type = string;
    std::string text;
    i32 integer = 0;
    r32 real = 0.0f;
    bool operator==(const PluginOption&) const = default;
};

// The settings of one plug-in instance that the host keeps.
struct PluginInstanceSettings {
    std::string uuid;     // the instance's own uuid text (may be empty)
    std::string typeId;   // plug-in type uuid text
    std::string typeName; // expected type name
    bool disabled = false;
    std::vector<PluginOption> options;
    std::string recordingPath; // raw recording whose blocks of this type play back into the instance
    bool operator==(const PluginInstanceSettings&) const = default;
};

// A plug-in entity or global entity type as registered.
struct PluginEntityType {
    std::string uuid;
    std::string name;
    KavoPluginInitFn init = nullptr;
    KavoPluginShutdownFn shutdown = nullptr;
    KavoPluginUpdateFn update = nullptr;
    KavoPluginDrawFn draw = nullptr;
    KavoPluginGuiFn gui = nullptr;
    KavoPluginPlaybackDataFn playbackData = nullptr;
    KavoPluginSettingsFn saveSettings = nullptr;
    KavoPluginSettingsFn loadSettings = nullptr;
    u32 settingsSize = 0;
    u32 generation = 0;
};

struct VideoCaptureType {
    std::string uuid;
    std::string name;
    KavoPluginFn init = nullptr;
    KavoPluginFn shutdown = nullptr;
    KavoPluginFn update = nullptr;
    KavoPluginFn gui = nullptr;
    u32 generation = 0;
};

// One binding of a library: its generation, the loaded library and what it registered.
struct PluginRegistration {
    u32 generation = 0;
    DynamicLibrary library;
    std::vector<std::unique_ptr<PluginEntityType>> entityTypes;
    std::vector<std::unique_ptr<PluginEntityType>> globalTypes;
    std::vector<std::unique_ptr<VideoCaptureType>> captureTypes;
};

struct RegisteredPlugin {
    std::string path; // the library file as found
    std::unique_ptr<PluginRegistration> current;
    std::vector<std::unique_ptr<PluginRegistration>> history; // oldest first
    u32 generationCounter = 0;
};

// One value of the named data that plug-ins share.
struct NamedDataEntry {
    std::vector<u8> bytes; // the value followed by one zero byte that is not part of it
    u64 publishTimeNanos = 0;
    i32 frameNumber = 0;
    i32 size() const { return bytes.empty() ? 0 : static_cast<i32>(bytes.size() - 1); }
};
using NamedDataRegistry = std::map<std::string, NamedDataEntry, std::less<>>;
// Stores size bytes (and the trailing zero) under name.
void named_data_publish(NamedDataRegistry& registry, const std::string& name, const void* data, i32 size,
                        u64 timeNanos, i32 frameNumber);

// Callbacks a plug-in instance registered; each behind its own mutex, shared
// with the threads that call them. A detached registration keeps its record
// with null function and user data.
struct RegisteredImageCallback {
    // Guards selector, callback and userData; held while the callback runs, so a detach waits for a call in
    // progress.
    std::mutex mutex;
    std::string selector; // "<entity id>:<stream index>"
    KavoImageCallbackFn callback = nullptr;
    void* userData = nullptr;
};
struct RegisteredShutdownCallback {
    std::mutex mutex; // guards callback and userData; held while the callback runs
    KavoShutdownCallbackFn callback = nullptr;
    void* userData = nullptr;
};
using ImageCallbackList = std::vector<std::shared_ptr<RegisteredImageCallback>>;
using ShutdownCallbackList = std::vector<std::shared_ptr<RegisteredShutdownCallback>>;

// A running plug-in instance as the manager sees it (the plug-in entity).
class PluginInstanceBase {
public:
    virtual ~PluginInstanceBase() = default;
    virtual const std::string& pluginTypeId() const = 0;
    virtual u32 pluginGeneration() const = 0;
    virtual void updateGlobal(r64 deltaSeconds) = 0;
    // Shuts the plug-in down now (its settings block saved) and hands the
    // block over; the instance makes no more calls.
    virtual std::vector<u8> retire() = 0;
    // Property GUI: the plug-in's own gui callback, its state, "Reload Plugin".
    virtual void drawPluginGui() = 0;
    virtual bool isBound() const = 0;
    virtual bool hasCrashed() const = 0;
    virtual void reloadAfterCrash() = 0;
    // Plays back the blocks of the recording the settings name (types with a
    // playback callback only).
    virtual void startRecordingPlayback() {}
    virtual const ImageCallbackList& imageCallbacks() const = 0;
    virtual const ShutdownCallbackList& shutdownCallbacks() const = 0;
};

// What the plug-in host needs of the engine.
class PluginHost {
public:
    virtual ~PluginHost() = default;
    virtual std::string applicationName() = 0; // "Kavo Zirodava"
    virtual i32 applicationType() = 0;         // 0 player, 2 streamer
    virtual bool hasActiveScene() = 0;
    virtual i32 frameNumber() = 0;
    virtual std::string projectPath() = 0; // empty when none
    // True once the window was asked to close (stays true).
    virtual bool isClosing() { return false; }
    // A plug-in entity's update callback took `seconds` (wall time), listed
    // under the type's name among the frame statistics.
    virtual void reportUpdateTime(const std::string& /*typeName*/, r64 /*seconds*/) {}
    // The crash question after a plug-in callback failed; true ends the
    // program through the crash handler. Hosts without a GUI answer false.
    virtual bool askCloseAfterPluginCrash(const std::string& caption, const std::string& text) = 0;
    // Makes the entity of a global instance (initialises the plug-in).
    // settingsBlock: what the instance's previous binding saved (may be empty).
    virtual std::unique_ptr<PluginInstanceBase> createGlobalInstance(PluginManager& manager,
                                                                     PluginInstanceSettings* settings,
                                                                     std::vector<u8> settingsBlock) = 0;
    // Reads and writes the settings file of a global instance (by default an
    // entity settings file: read_plugin_instance_settings, write_...).
    virtual bool readInstanceSettings(const std::string& path, PluginInstanceSettings* out);
    virtual bool writeInstanceSettings(const std::string& path, const PluginInstanceSettings& settings);
    // Every live plug-in entity of every scene (hot reload keeps their registrations).
    virtual void forEachSceneInstance(const std::function<void(PluginInstanceBase&)>& visit) = 0;

    // What the host functions of plug-ins reach; each answers "not available"
    // (null, false) until the host drives its owner.
    // The streamer project's own links (null outside the streamer or without a project).
    virtual PluginLinkList* projectLinks() { return nullptr; }
    // The links of the remote streamer entity the selector names (a uuid text
    // or "scene/entity"); null for any other selector.
    virtual PluginLinkList* remoteZirodavaLinks(const std::string& /*selector*/) { return nullptr; }
    virtual bool isZirodavaRunning() { return false; }
    // The entity the selector names, as an entity with video captures or
    // with a downloaded image (plugin_image_sources.h); null otherwise.
    virtual PluginVideoSource* videoSource(const std::string& /*selector*/) { return nullptr; }
    virtual PluginDownloadSource* downloadSource(const std::string& /*selector*/) { return nullptr; }
    // The draw list plug-ins draw into during their update call (null: drawing does nothing).
    virtual ImDraw* drawList() { return nullptr; }
    // The open project's neural networks and the inference service (null: not available).
    virtual PluginNeuralNetworks* neuralNetworks() { return nullptr; }
    // The clock that recording playback follows; null: each playback runs
    // on a clock of its own from its first block.
    virtual PlaybackControlsThreadedApi* playbackControls() { return nullptr; }
    // The main window, GUI, active scene and viewer camera (null: not available).
    virtual PluginView* view() { return nullptr; }
    // Projects, scenes, streamer, recording, playback and audio (null: not available).
    virtual PluginApplication* application() { return nullptr; }
    // Capture `index` of the entity the selector names (null: none, or not
    // available). Valid until the next call.
    virtual PluginCapture* capture(const std::string& /*selector*/, i32 /*index*/) { return nullptr; }
    // The capture serving stream `streamId` of the entity the selector names
    // (null: none, or not available). Valid until the next call.
    virtual PluginCapture* captureOfStream(const std::string& /*selector*/, i32 /*streamId*/) { return nullptr; }
    // Serial-number texts of the cameras found: the IDS device list, then the
    // GigE Vision discovery list (every camera, claimed or not); the first
    // call starts both searches.
    virtual std::vector<std::string> cameraSerialTexts() { return {}; }
    // The com channels of the render thread's frame (null: not available).
    virtual ComChannelManager* comChannelManager() { return nullptr; }
    // The live application settings, and the open project's (null without one).
    virtual Config::KavoSettings* applicationSettings() { return nullptr; }
    virtual Config::ProjectSettings* projectSettings() { return nullptr; }
    // The GUI's lock flag: while set, requests to show or hide the GUI are
    // ignored; setting it hides the GUI. False: not available.
    virtual bool setGuiForcedHidden(bool /*hidden*/) { return false; }
    // The project settings of the scene of that name (empty: the active
    // scene); null when there is none.
    virtual Config::SceneSettings* sceneSettings(const std::string& /*sceneName*/) { return nullptr; }
    // Quits after the frame (withoutPrompt) or asks the user first, as the
    // menu does. False: not available.
    virtual bool requestExit(bool /*withoutPrompt*/) { return false; }
    // A custom window title (null: back to the built one). False: not available.
    virtual bool setWindowTitle(const char* /*title*/) { return false; }
    // A remote calibration session between the two stations (null: not available).
    virtual std::unique_ptr<PluginRemoteCalibration> createRemoteCalibration(const Uuid& /*first*/,
                                                                            const Uuid& /*second*/) {
        return nullptr;
    }
};

struct GlobalEntityInstance {
    std::string settingsPath;
    PluginInstanceSettings settings;
    PluginInstanceSettings saved;
    std::unique_ptr<PluginInstanceBase> entity;
    // Saved by an instance whose type went away with its library.
    std::vector<u8> settingsBlock;
    // A recorded project asked for playback before the entity existed.
    bool playRecording = false;
};

class PluginManager {
public:
    // Builds the global function table (com channels through comChannels,
    // which may be null) and seeds the named data with the --plugin-param
    // pairs (the first of a key wins).
    static std::unique_ptr<PluginManager> create(PluginHost& host, ComChannelManagerThreadedApi* comChannels,
                                                 const std::vector<std::pair<std::string, std::string>>& params);
    ~PluginManager();
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    const KavoPluginGlobalFunctions_s* globalFunctions() const { return &globalFunctions_; }
    PluginHost& host() { return host_; }

    // Binds the libraries of folders (program plug-ins). fileWatcher may be
    // null; with hotReload every library is loaded through a copy and watched.
    void loadProgramPlugins(const std::vector<std::string>& folders, FileWatcher* fileWatcher, bool hotReload);
    // Binds the project's libraries: its paths resolved against projectFolder,
    // and projectFolder itself; folders already searched for the program are skipped.
    void loadProjectPlugins(const std::string& projectFolder, const std::vector<std::string>& projectPaths,
                            const std::vector<std::string>& programFolders, FileWatcher* fileWatcher,
                            bool hotReload);
    void unloadProjectPlugins();
    // A recorded project was loaded: every enabled global instance plays back
    // "<projectFolder>raw_recording_<type uuid>.qraw".
    void playRecordingInGlobalEntities(const std::string& projectFolder);
    // Per frame: global instances, dropping unused old registrations.
    void update(r64 deltaSeconds);

    // Streamer frame metadata from plug-ins, one block per engine frame:
    // false (block dropped) when one was already set in frameNumber. A block
    // of an earlier frame that no encoded frame took is replaced.
    // The bytes are copied into the slot's own buffer, which keeps its
    // capacity from block to block (no allocation per frame once grown).
    bool setZirodavaFrameMetadata(const u8* bytes, size_t size, i32 frameNumber);
    bool setZirodavaFrameMetadata(const std::vector<u8>& bytes, i32 frameNumber) {
        return setZirodavaFrameMetadata(bytes.data(), bytes.size(), frameNumber);
    }
    // The pending block, emptied (the streamer, once per encoded frame).
    std::vector<u8> takeZirodavaFrameMetadata();
    // The same into *out (its earlier content dropped), which swaps buffers
    // with the slot: a caller that keeps *out allocates nothing. False when
    // none was pending (*out then empty).
    bool takeZirodavaFrameMetadata(std::vector<u8>* out);
    void setBandwidthRequest(r32 value);
    bool getBandwidthRequest(r32* value) const;
    // The image callbacks of every scene instance, collected each update (any thread).
    ImageCallbackList getImageCallbacks() const;
    // Calls, on the calling (capture) thread, each callback whose selector is
    // exactly "<entityId>:<streamIndex>", under its own mutex.
    void dispatchImage(const std::string& entityId, i32 streamIndex, const KavoPluginImage_s& image) const;

    const std::vector<std::unique_ptr<RegisteredPlugin>>& programPlugins() const { return programPlugins_; }
    const std::vector<std::unique_ptr<RegisteredPlugin>>& projectPlugins() const { return projectPlugins_; }
    std::vector<GlobalEntityInstance>& globalInstances() { return globalInstances_; }
    NamedDataRegistry& namedData() { return namedData_; }

    const PluginEntityType* findCurrentPluginEntity(const std::string& uuid) const;
    const PluginEntityType* findCurrentGlobalEntity(const std::string& uuid) const;
    const VideoCaptureType* findCurrentVideoCapture(const std::string& uuid) const;
    const PluginEntityType* findPluginEntity(const std::string& uuid, u32 generation) const;
    const PluginEntityType* findGlobalEntity(const std::string& uuid, u32 generation) const;
    const VideoCaptureType* findVideoCapture(const std::string& uuid, u32 generation) const;
    // Path of the library providing the entity type, or "(not found)".
    std::string getPluginPathOfType(const std::string& uuid) const;

    // The reload action of a watched library (public for hosts that watch themselves).
    void reloadPlugin(RegisteredPlugin& plugin);

    struct Impl;

private:
    PluginManager(PluginHost& host);
    void bindFile(const std::string& path, std::vector<std::unique_ptr<RegisteredPlugin>>& list);
    void dropUnusedRegistrations();

    KavoPluginGlobalFunctions_s globalFunctions_; // first member: handed to every library
    PluginHost& host_;
    std::vector<std::unique_ptr<RegisteredPlugin>> programPlugins_;
    std::vector<std::unique_ptr<RegisteredPlugin>> projectPlugins_;
    // Unloaded project libraries whose types instances still use.
    std::vector<std::unique_ptr<RegisteredPlugin>> retiredPlugins_;
    NamedDataRegistry namedData_;
    std::vector<GlobalEntityInstance> globalInstances_;
    FileWatcher* fileWatcher_ = nullptr;
    bool hotReload_ = false;
    std::vector<u8> frameMetadata_;
    i32 frameMetadataFrame_ = 0; // engine frame the pending block was set in
    bool bandwidthRequested_ = false;
    r32 bandwidthRequest_ = 0.0f;
    mutable std::mutex imageCallbacksMutex_; // "PluginManager::imageCallbacks"
    ImageCallbackList imageCallbacks_;
    // "Plugin Call Watch": names a plug-in callback that does not return.
    std::mutex watchMutex_; // guards watchStop_; watchWake_ waits on it
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    std::thread watchThread_;
};

// The instance settings held by a plug-in entity's record (uuid, disabled,
// type and options), and back into a record (its other fields kept).
PluginInstanceSettings plugin_instance_settings_from_entity(const Config::EntitySettings& entity);
void plugin_instance_settings_to_entity(const PluginInstanceSettings& settings, Config::EntitySettings* entity);

// A global instance's settings file: the libconfig text of one plug-in
// entity's entity settings (values equal to their defaults are not written).
bool read_plugin_instance_settings(const std::string& path, PluginInstanceSettings* out);
bool write_plugin_instance_settings(const std::string& path, const PluginInstanceSettings& settings);

// Discovery: the ".so" files of the folders (no recursion), skipping the
// runtime libraries that are never plug-ins; each file once.
std::vector<std::string> discover_plugin_files(const std::vector<std::string>& folders, i32 applicationType);

} // namespace Kavo
