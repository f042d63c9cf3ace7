// The engine's services as plug-ins reach them beside the application
// (engine_plugin_application.cpp): the link lists of the streamer and of
// remote streamer entities with their network managers, the pictures of
// streams and virtual cameras, the draw list of global instances, the
// project's neural networks with the inference service, the GUI's lock, the
// scenes' options, quitting and the window title.
#include <cstring>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "entity/gltf_model.h"
#include "entity/panorama_video/panorama_video.h"
#include "entity/plugin_entity/plugin_api_links.h"
#include "entity/remote_zirodava.h"
#include "entity/virtual_camera.h"
#include "gui_manager/gui_manager.h"
#include "math/rotation.h"
#include "modules/video_capture/video_capture.h"
#include "modules/video_capture/video_capture_lltp.h"
#include "entity/remote_calibration.h"
#include "scene/camera_control.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "services/plugin_manager/plugin_image_sources.h"
#include "services/plugin_manager/plugin_neural_networks.h"
#include "sync/image_transfer_api.h"

namespace Kavo {

// --- Links ---------------------------------------------------------------------------

PluginLinkList* EnginePluginHost::projectLinks() {
    // Links of its own exist only in an application of type zirodava; for every other type the
    // answer is null, which callers have to expect.
    if (impl->applicationType != ApplicationType::zirodava) {
        return nullptr;
    }
    // The address of this vector is part of the key in cachedLinkList, so the same project keeps
    // getting the same list object as long as the settings stay where they are.
    auto& links = impl->projectSettings.stream_settings.typeData.realtime_nvenc_gstreamer.net_settings.links;
    return cachedLinkList(&links, impl->networkManagerThreadedApi);
}

// The list is made again only when its owner changed (a hot path: every link call asks).
// A remote streamer's list reads the receive statistics of the entity's main
// capture, found by uuid at each call (the capture comes and goes with the
// stream).
PluginLinkList* EnginePluginHost::cachedLinkList(std::vector<Config::LinkSettings>* links,
                                                 NetworkManagerThreadedApi* network, const Uuid& receiver) {
    // One list is kept at a time, keyed by vector, network manager and receiver. Asking for
    // another owner destroys the previous list: a pointer from projectLinks() is dead once
    // remoteZirodavaLinks() has made its own, and alternating between the two makes a new list at
    // every call.
    if (!linkList_ || linkListLinks_ != links || linkListNetwork_ != network || !(linkListReceiver_ == receiver)) {
        NetworkLinkList::ReceiveStatsSource receiveStats;
        // With a nil receiver the function stays empty, so such a list gets no source of receive
        // statistics.
        if (!receiver.isNil()) {
            // The lambda takes the engine pointer and a copy of the uuid, never the entity itself,
            // so an entity deleted later is simply not found instead of being reached through a
            // stale pointer.
            Engine::Impl* engine = impl;
            receiveStats = [engine, receiver]() -> std::vector<SenderReceiveStats> {
                auto* remote = dynamic_cast<RemoteZirodava*>(engine->entityRegister.getEntity(receiver));
                // A missing entity, an entity of another kind and a stream without a main capture
                // all end in the same empty vector.
                VideoCaptureLltp* capture = remote != nullptr ? remote->getMainCapture() : nullptr;
                return capture != nullptr ? capture->getReceiveStatistics(false).senders
                                          : std::vector<SenderReceiveStats>{};
            };
        }
        // The list is made before the key fields below are set, so if making it throws, the old
        // list and its old key still belong together.
        linkList_ = std::make_unique<NetworkLinkList>(links, network, std::move(receiveStats));
        linkListLinks_ = links;
        linkListNetwork_ = network;
        linkListReceiver_ = receiver;
    }
    return linkList_.get();
}

PluginLinkList* EnginePluginHost::remoteZirodavaLinks(const std::string& selector) {
    // dynamic_cast turns both an unresolved selector and an entity of another kind into null, so
    // one test on the settings covers these cases too.
    auto* remote = dynamic_cast<RemoteZirodava*>(plugin_app_entity(*impl, selector, Uuid{}));
    Config::EntitySettings* settings = remote != nullptr ? remote->getSettings() : nullptr;
    if (settings == nullptr) {
        return nullptr;
    }
    // Settings that are not null imply that `remote` is not null, hence the unguarded use here.
    // Passing its uuid is what gives this list receive statistics.
    return cachedLinkList(&settings->typeData.remote_zirodava.net_settings.links, remote->getNetworkManagerThreadedApi(),
                          remote->getUuid());
}

// Before the frame state exists the streamer counts as not running.
bool EnginePluginHost::isZirodavaRunning() { return impl->frameState && impl->frameState->getZirodavaState(); }

// --- Pictures ------------------------------------------------------------------------

namespace {

// The current texture of an entity's stream, as the stream's own image
// transfer settings present it.
class EngineVideoSource final : public PluginVideoSource {
public:
    // The entity is borrowed, not owned: the source may be used only while the entity lives.
    explicit EngineVideoSource(HasVideoCaptures* owner) : owner_(owner) {}
    // Walks from stream id to capture, from there to the stream's settings, then to the image
    // transfer and its texture. If one step finds nothing, the rest is skipped and an empty
    // Texture comes back.
    Texture currentTexture(u32 streamId) override {
        VideoCaptureBase* capture = owner_->getVideoCapture(static_cast<i32>(streamId));
        // The settings are looked up by the id the capture reports, not by the id passed in, so
        // settings and capture belong to the same stream.
        const Config::PanoramaVideoStream* stream =
            capture != nullptr ? owner_->getStreamSettings(capture->getStreamId()) : nullptr;
        ImageTransferApi* transfer = stream != nullptr ? capture->getImageTransfer(stream) : nullptr;
        return transfer != nullptr ? transfer->getTexture(stream->typeData.video.image_transfer, false) : Texture();
    }

private:
    HasVideoCaptures* owner_;
};

// What a virtual camera read back of its last render.
class EngineDownloadSource final : public PluginDownloadSource {
public:
    // Borrowed like the owner of a video source: the camera has to outlive this object.
    explicit EngineDownloadSource(VirtualCamera* camera) : camera_(camera) {}
    bool downloadedImage(const void** pixels, Vec2i* size) override {
        const VirtualCamera::DownloadedImage image = camera_->getImage();
        // Without pixels or with an empty size the call fails before it writes, so the caller's
        // outputs keep their old values.
        if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
            return false;
        }
        *pixels = image.pixels;
        *size = Vec2i{image.width, image.height};
        return true;
    }
    bool rayForImageCoord(r32 x, r32 y, r32 ray[6]) override {
        const std::optional<VirtualCameraRay> r = camera_->getRayForDownloadedImageCoord(Vec2{x, y});
        if (!r) {
            return false;
        }
        // The ray is laid out flat: elements 0 to 2 are the origin, 3 to 5 the direction. `ray`
        // needs room for all six and stays untouched when there is no ray.
        const r32 values[6] = {r->origin.x, r->origin.y, r->origin.z, r->direction.x, r->direction.y, r->direction.z};
        std::memcpy(ray, values, sizeof(values));
        return true;
    }

private:
    VirtualCamera* camera_;
};

} // namespace

PluginVideoSource* EnginePluginHost::videoSource(const std::string& selector) {
    auto* owner = dynamic_cast<HasVideoCaptures*>(plugin_app_entity(*impl, selector, Uuid{}));
    if (owner == nullptr) {
        return nullptr;
    }
    // Each successful call replaces the source made before, so only the newest pointer is valid. A
    // call that finds no owner returns null but leaves the earlier source alive.
    videoSource_ = std::make_unique<EngineVideoSource>(owner);
    return videoSource_.get();
}

PluginDownloadSource* EnginePluginHost::downloadSource(const std::string& selector) {
    auto* camera = dynamic_cast<VirtualCamera*>(plugin_app_entity(*impl, selector, Uuid{}));
    if (camera == nullptr) {
        return nullptr;
    }
    // Same lifetime as in videoSource(): asking for a second camera ends the source of the first.
    downloadSource_ = std::make_unique<EngineDownloadSource>(camera);
    return downloadSource_.get();
}

// Global instances draw into the active scene's immediate list, drawn with it.
ImDraw* EnginePluginHost::drawList() {
    // Without a scene manager or an active scene there is nothing to draw into, and the caller
    // gets null.
    Scene* scene = impl->sceneManager ? impl->sceneManager->getActiveScene() : nullptr;
    return scene != nullptr ? scene->getImDraw() : nullptr;
}

// --- Neural networks -------------------------------------------------------------------

namespace {

class EngineNeuralNetworks final : public PluginNeuralNetworks {
public:
    explicit EngineNeuralNetworks(Engine::Impl* impl) : impl(impl) {}
    // This is the project's live record, not a copy; trigger() hands the same one to the inference
    // service.
    Config::InferenceSettings& settings() override { return impl->projectSettings.inference_settings; }
    // Returns 0 on success, otherwise the number of the InferenceStatus. `out` is written only on
    // success, so a caller must check the result before reading it.
    i32 tensor(const Uuid& network, const char* name, KavoPluginTensor_s* out) override {
        InferenceTensorData data;
        const InferenceStatus status = getTensorData(impl->inferenceService.get(), network, name, &data);
        if (status != InferenceStatus::success) {
            return static_cast<i32>(status);
        }
        // Clearing the whole record first leaves unused dimension entries at zero: a tensor of 3
        // dimensions fills entries 0 to 2 and the others stay 0.
        std::memset(static_cast<void*>(out), 0, sizeof(*out));
        out->name = data.name;
        out->data_type = static_cast<u32>(data.dataType);
        // At most 8 dimensions are handed over, which also bounds the loop below; a tensor with 10
        // would be reported with its first 8.
        out->dimension_count = std::min<i32>(data.nbDims, 8);
        for (i32 i = 0; i < out->dimension_count; ++i) {
            out->dimensions[i] = data.dims[i];
        }
        out->layout = 0;
        // Only the address is passed on, the tensor's contents are not copied.
        out->data = data.data;
        out->size = static_cast<u64>(data.length);
        out->run = data.run;
        return 0;
    }
    i32 trigger(const Uuid& network, i32* run) override {
        return static_cast<i32>(
            triggerNetwork(impl->inferenceService.get(), network, impl->projectSettings.inference_settings, run));
    }
    bool captureUuid(const std::string& selector, i32 streamIndex, Uuid* out) override {
        auto* owner = dynamic_cast<HasVideoCaptures*>(plugin_app_entity(*impl, selector, Uuid{}));
        // `streamIndex` is a position in the list of captures, counted from 0, and not a stream id
        // as in currentTexture().
        if (owner == nullptr || streamIndex < 0) {
            return false;
        }
        const std::vector<VideoCaptureInfo> captures = owner->getVideoCaptures();
        // The size test has to come first, as the second half indexes the vector. With two
        // captures, index 2 stops here and `out` stays as it was.
        if (static_cast<size_t>(streamIndex) >= captures.size() ||
            captures[static_cast<size_t>(streamIndex)].capture == nullptr) {
            return false;
        }
        *out = captures[static_cast<size_t>(streamIndex)].capture->getCaptureUuid();
        return true;
    }

private:
    Engine::Impl* impl;
};

} // namespace

PluginNeuralNetworks* EnginePluginHost::neuralNetworks() {
    // Made at the first request and kept, so the pointer stays the same from call to call. The
    // object looks up the service through `impl` each time and holds no state of its own that
    // could go stale.
    if (!neuralNetworks_) {
        neuralNetworks_ = std::make_unique<EngineNeuralNetworks>(impl);
    }
    return neuralNetworks_.get();
}

// --- Entities of a kind ----------------------------------------------------------------

bool EnginePluginApplication::isPanoramaVideo(const std::string& selector, const Uuid& from) {
    // Unlike the host's methods above, which pass a nil uuid, the application's methods pass on
    // the `from` they were given.
    return dynamic_cast<PanoramaVideo*>(plugin_app_entity(*impl, selector, from)) != nullptr;
}

bool EnginePluginApplication::setModelFile(const std::string& selector, const Uuid& from, const std::string& path) {
    auto* model = dynamic_cast<GltfModel*>(plugin_app_entity(*impl, selector, from));
    // False means either that the selector names no model or that loading the file failed; the
    // caller can't tell which.
    return model != nullptr && model->loadModelFile(path);
}

// --- GUI, scenes, quitting, title ------------------------------------------------------

bool EnginePluginHost::setGuiForcedHidden(bool hidden) {
    if (!impl->guiManager) {
        return false;
    }
    // This sets the lock of the GUI, a different call from setGuiHidden(), which EnginePluginView
    // uses.
    impl->guiManager->setGuiLocked(hidden);
    return true;
}

Config::SceneSettings* EnginePluginHost::sceneSettings(const std::string& sceneName) {
    if (!impl->sceneManager) {
        return nullptr;
    }
    // An empty name stands for the active scene. A name that matches no scene gives null rather
    // than falling back to the active one.
    i32 id = impl->sceneManager->getActiveSceneId();
    if (!sceneName.empty()) {
        Scene* scene = impl->sceneManager->findSceneByName(sceneName);
        if (scene == nullptr) {
            return nullptr;
        }
        id = scene->getId();
    }
    // Scenes and their records are matched by id, not by position or name. The result points into
    // this vector, so it must not be kept across changes to the number of scenes.
    for (Config::SceneSettings& scene : impl->projectSettings.scene_manager.scenes) {
        if (scene.scene_id == id) {
            return &scene;
        }
    }
    return nullptr;
}

// True says that the wish reached the GUI manager, not that the program has ended; without a GUI
// manager nothing happens.
bool EnginePluginHost::requestExit(bool withoutPrompt) {
    if (!impl->guiManager) {
        return false;
    }
    if (withoutPrompt) {
        impl->guiManager->forceQuit();
    } else {
        impl->guiManager->requestQuit();
    }
    return true;
}

bool EnginePluginHost::setWindowTitle(const char* title) {
    // Null removes the override. An empty string does not: it is stored as an override of its own.
    if (title == nullptr) {
        impl->titleOverride.reset();
    } else {
        // The text is copied, so the caller may free its buffer after the call.
        impl->titleOverride = Option<std::string>(std::string(title));
    }
    return true;
}

// --- Remote calibration ------------------------------------------------------------

namespace {

// A plug-in's remote calibration session: the rig of the remote stitched video
// `video` on the streamer whose RemoteZirodava entity is `streamer` (nil: the
// scene's first one). Status 0 while no rig arrived yet, 1 once one did.
class EnginePluginRemoteCalibration final : public PluginRemoteCalibration {
public:
    EnginePluginRemoteCalibration(RemoteCalibrationServices services, const Uuid& streamer, const Uuid& video)
        : session_(std::move(services)), streamer_(streamer), video_(video) {}
    // The result tells about this call alone, while `received_` remembers: if three calls return
    // false, true, false, status() gives 0, 1, 1 after them.
    bool update() override {
        const bool received = session_.update(&streamer_, &video_, &rig_);
        received_ = received_ || received;
        return received;
    }
    i32 status() override { return received_ ? 1 : 0; }
    // Converts the rig held in `rig_` into a new list at each call, so the caller owns the result
    // and a later update() does not alter it.
    std::vector<PluginRemoteCameraView> views() override {
        std::vector<PluginRemoteCameraView> out;
        for (const Config::CameraRigSettingsView& v : rig_.views) {
            PluginRemoteCameraView view;
            view.k = v.k;
            view.offset[0] = v.offset.x, view.offset[1] = v.offset.y;
            view.position[0] = v.position.x, view.position[1] = v.position.y, view.position[2] = v.position.z;
            put_quat(v.rotation, view.rotation);
            view.maxTheta = v.max_theta;
            out.push_back(std::move(view));
        }
        return out;
    }
    void globalPose(r32 position[3], r32 rotation[4]) override {
        position[0] = rig_.global_position.x, position[1] = rig_.global_position.y;
        position[2] = rig_.global_position.z;
        put_quat(rig_.global_rotation, rotation);
    }

private:
    static void put_quat(const Rotation& r, r32 out[4]) {
        // A rotation of kind 0 is not converted; a default Quat takes its place. The output puts w
        // first: w, x, y, z.
        const Quat q = r.kind == 0 ? Quat{} : r.toQuat(RotationOrder::z_y_x);
        out[0] = q.w, out[1] = q.x, out[2] = q.y, out[3] = q.z;
    }

    RemoteCalibration session_;
    Uuid streamer_;
    Uuid video_;
    Config::CameraRigSettings rig_;
    bool received_ = false;
};

} // namespace

std::unique_ptr<RemoteRigFollower> EngineSceneHost::makeRemoteRigFollower() {
    // The services are pointers to members of the engine, so the follower must not outlive it. No
    // streamer or video is fixed here, unlike in createRemoteCalibration().
    RemoteCalibrationServices services;
    services.channels = &impl->remoteChannels;
    services.entities = &impl->entityRegister;
    return std::make_unique<RemoteCalibration>(std::move(services));
}

std::unique_ptr<PluginRemoteCalibration> EnginePluginHost::createRemoteCalibration(const Uuid& first,
                                                                                  const Uuid& second) {
    RemoteCalibrationServices services;
    services.channels = &impl->remoteChannels;
    services.entities = &impl->entityRegister;
    // The order of the ids matters and both have the same type: `first` becomes the streamer,
    // `second` the video.
    return std::make_unique<EnginePluginRemoteCalibration>(std::move(services), first, second);
}

} // namespace Kavo
