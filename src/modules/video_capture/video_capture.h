#pragma once
// Kavo::VideoCaptureBase: the common base of every video input. One capture
// serves one configured stream (a Config::PanoramaVideoStream) of an entity
// that owns captures; it receives pictures on threads of its own and hands
// them to its image transfer (or its own decoder transfer), and every frame
// also to the owner's frame cache manager.
//
// The owner calls update once per frame on the render thread, draws
// drawStreamGui in its stream panel, reads the picture through
// getImageTransfer and destroys the capture on the render thread (the
// destructor checks). Capture threads use only getThreadedApi and
// getFrameCacheManager. Readers outside the captures (the calibration) see a
// capture as its CapturePictureSource: stream id and image transfer.
//
// Kavo::HasCaptureState: running state and Start/Stop/Pause commands of the
// back-ends that have them (reached by dynamic_cast from the base).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/panorama_video_settings.h"
#include "modules/video_capture/ids_camera.h"
#include "sync/capture_picture_source.h"
#include "sync/image_transfer.h"
#include "types/frame_cache_manager.h"
#include "utils/mutex.h"
#include "utils/option.h"
#include "utils/uuid.h"

namespace Kavo {

class CaptureSourceFinder;
class DshowDeviceList;
class DeviceDiscover;
class ImageTransferHost;
class NdiDeviceList;
class PlaybackControlsThreadedApi;
class PluginCaptureHost;
class VideoCaptureBase;
struct LucidInterface;
struct SpinnakerInterface;

enum class CaptureState : i32 { None = 0, Stopped = 1, Running = 2, Paused = 3 };
enum class CaptureCommand : i32 { None = 0, Stop = 1, Start = 2, Pause = 3 };
const char* capture_state_name(CaptureState state);

struct CaptureFrameStatistics {
    r32 fps = 0.0f;
    u64 lastValidTimestamp = 0;
    r32 temperature = -1.0f;
};

// The owner's per-frame update parameters as captures use them.
struct CaptureUpdateParams {
    r64 frameIntervalSeconds = 0.0;
    r64 timeSeconds = 0.0; // frame time on the time_now_seconds clock
    // Draw steps the owner runs later in the same frame, after every capture
    // of the scene was updated (clone copies read other captures' pictures).
    // Null: a capture runs its step at the end of its own update. Steps run
    // before any capture of the frame is destroyed.
    std::vector<std::function<void()>>* deferredDraws = nullptr;
    // The owner's scene made a transition (became active or streamed) this frame.
    bool sceneTransition = false;
};

// What captures need of the engine. The engine implements it; tests use a
// small fake. Render thread only.
class CaptureEngine {
public:
    virtual ~CaptureEngine() = default;
    virtual ImageTransferHost* getImageTransferHost() = 0;
    // The entity register forgets the capture (called by its destructor).
    virtual void removeCapture(const Uuid& captureUuid) = 0;
    // Path of the open project ("%LOCAL%" in pipeline texts).
    virtual std::string getProjectPath() = 0;
    // The exclusive start slot: true when the capture (by key) may start now.
    virtual bool requestExclusiveStart(const Uuid& key, r32 durationSeconds, i32 priority) = 0;
    // Clock of restart timers and pacing, in seconds (time_now_seconds in the engine).
    virtual r64 now() = 0;
    // The registered capture with this uuid (the entity register's); null when none.
    virtual VideoCaptureBase* findCapture(const Uuid& /*captureUuid*/) { return nullptr; }
    // The shared clock of recording readers (the playback controls); null
    // when there is none (raw recording playback then runs on its own clock).
    virtual PlaybackControlsThreadedApi* getPlaybackControls() { return nullptr; }
    // The texture of a picture file (PNG, JPEG, TGA), linear filtering with
    // mipmaps, clamped at the edges; the engine's texture factory may fill it
    // later. Empty when the engine cannot load pictures. namedBy: the setting
    // that names the file, for a refusal.
    virtual Texture loadPictureTexture(const std::string& /*path*/, const std::string& /*namedBy*/) {
        return Texture();
    }
    // The plug-in host's video sources; null without a plug-in host.
    virtual PluginCaptureHost* getPluginCaptureHost() { return nullptr; }
    // The uEye runtime's table (the library manager's); null without the runtime.
    virtual IdsInterface* getIdsInterface() { return nullptr; }
    // Asks the IDS device list for a scan and returns the cameras it last listed.
    virtual std::vector<IdsCameraInfo> scanIdsCameras() { return {}; }
    // The engine's list of local capture devices; null without one.
    virtual DshowDeviceList* getDshowDeviceList() { return nullptr; }
    // The engine's list of NDI sources; null without one.
    virtual NdiDeviceList* getNdiDeviceList() { return nullptr; }
    // The Spinnaker wrapper's table (library manager); null without the wrapper.
    virtual SpinnakerInterface* getSpinnakerInterface() { return nullptr; }
    // The device discovery service (GigE Vision and Spinnaker cameras); null without it.
    virtual DeviceDiscover* getDeviceDiscover() { return nullptr; }
    // The Arena runtime's table and its one open system (library manager); null without them.
    virtual LucidInterface* getLucidInterface() { return nullptr; }
    virtual void* getLucidSystem() { return nullptr; }
    // A fresh handle on the plug-in host's image callbacks, for the frame
    // cache manager of a recording entity; null without a plug-in host.
    virtual std::unique_ptr<PluginImageDispatch> makePluginImageDispatch() { return nullptr; }
};

// The entity that owns captures (the panorama video).
class CaptureOwner {
public:
    virtual ~CaptureOwner() = default;
    // Hands every capture of the owner its current frame cache manager again.
    virtual void updateFrameCacheManagers() = 0;
    // The owner's panorama video settings (camera rig and video type), read
    // by clone captures each frame; null for owners without them.
    virtual Config::PanoramaVideoSettings* getPanoramaVideoSettings() { return nullptr; }
    // The owner's captures in creation order, and the one of a stream id (null
    // when none); owners without a list give none.
    virtual std::vector<VideoCaptureBase*> listCaptures() { return {}; }
    // "<scene>@<entity>" naming the owner in pickers of its captures (empty
    // when unknown).
    virtual std::string getCaptureOwnerLabel() { return {}; }
    virtual VideoCaptureBase* findCaptureByStreamId(i32 /*streamId*/) { return nullptr; }
    // Where the owner's clone captures look their sources up (an entity's
    // scene host); null: they find none.
    virtual CaptureSourceFinder* getCaptureSourceFinder() { return nullptr; }
};

class VideoCaptureBase : public CapturePictureSource {
public:
    VideoCaptureBase(i32 streamId, Uuid captureUuid, CaptureEngine* engine, std::unique_ptr<ImageTransfer> transfer);
    // Render thread only (aborts elsewhere); removes the uuid from the entity register.
    virtual ~VideoCaptureBase();
    VideoCaptureBase(const VideoCaptureBase&) = delete;
    VideoCaptureBase& operator=(const VideoCaptureBase&) = delete;

    // The owned image transfer (null when empty); back-ends with another upload object return that.
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    virtual void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream);
    virtual void drawStreamGui(Config::PanoramaVideoStream* stream);
    virtual Option<CaptureFrameStatistics> getFrameStatistics(const Config::PanoramaVideoStream* stream);
    virtual void setBrightnessAutoTarget(i32 target);
    virtual const char* getName() = 0;

    i32 getStreamId() const override { return streamId_; }
    Uuid getCaptureUuid() const { return captureUuid_; }
    // The last byte of the capture uuid (a remote streamer's packed video index).
    u8 getUuidStreamIndex() const { return captureUuid_.bytes[15]; }
    // Producer side of the owned image transfer, or null. Capture threads.
    ImageTransferThreadedApi* getThreadedApi();
    // Installs the new transfer, then destroys the previous one.
    void setImageTransfer(std::unique_ptr<ImageTransfer> transfer);
    // A copy of the shared pointer (capture threads take one per frame).
    std::shared_ptr<FrameCacheManager> getFrameCacheManager();
    void setFrameCacheManager(std::shared_ptr<FrameCacheManager> manager);

protected:
    CaptureEngine* engine_;

private:
    i32 streamId_;
    Uuid captureUuid_;
    std::unique_ptr<ImageTransfer> transfer_;
    Mutex<std::shared_ptr<FrameCacheManager>> frameCache_{"VideoCaptureBase::frameCacheManager"};
};

class HasCaptureState {
public:
    virtual ~HasCaptureState() = default;
    virtual CaptureState getCaptureState() = 0;
    // True when the back-end took the command; a value outside 0..3 aborts ("Invalid enum value").
    virtual bool sendCaptureCommand(CaptureCommand command) = 0;
};

// Aborts with "Invalid enum value" for a command outside 0..3.
void check_capture_command(CaptureCommand command);

} // namespace Kavo
