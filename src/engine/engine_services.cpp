// The engine as the host of video captures and image transfers, as the com
// channel sink of entities, and the owner of the project's network manager.
#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "engine/window_adapter.h"
#include "entity/im_draw_test.h"
#include "entity/image.h"
#include "entity/gltf_model.h"
#include "entity/model_light_source.h"
#include "entity/obj_model.h"
#include "entity/remote_zirodava_audio.h"
#include "entity/calibration_sphere.h"
#include "entity/cubemap.h"
#include "entity/encoder_test.h"
#include "entity/equirectangular_image.h"
#include "entity/external_scene.h"
#include "entity/flexbox.h"
#include "entity/panorama_video/panorama_video.h"
#include "entity/remote_stitched_video.h"
#include "entity/video_composition.h"
#include "entity/virtual_camera.h"
#include "entity/zirodava_configurator.h"
#include "entity/particle_system.h"
#include "entity/persistence_map.h"
#include "entity/scene_mirror.h"
#include "entity/text.h"
#include "graphics/gl/gl_context.h"
#include "modules/video_capture/video_capture_encoder_test.h"
#include "net/shadertoy/shadertoy.h"
#include "net/p2p/p2p_negotiator.h"
#include "net/lltp/lltp_sender.h"
#include "utils/chrono.h"
#include "utils/log.h"

namespace Kavo {

// --- Capture host ------------------------------------------------------------------

ShaderFactory& EngineCaptureHost::getShaderFactory() { return *impl->shaderFactory; }
// Dereferenced without a test, like the shader factory: shutdownRenderThread drops both, so
// neither may be asked for after that.
MeshFactory& EngineCaptureHost::getMeshFactory() { return *impl->meshFactory; }
TextureFactory* EngineCaptureHost::getTextureFactory() {
    // Two tests: the pointer must be set and the factory itself must report that it is usable. A
    // caller therefore needs just one null check.
    return impl->textureFactory != nullptr && *impl->textureFactory ? impl->textureFactory.get() : nullptr;
}
// This is the one-texel texture made at the end of startRenderThread and emptied early in
// shutdownRenderThread, so it has content only between those two points.
Texture EngineCaptureHost::getPlaceholderTexture() { return impl->fallbackTextureA; }

// Stricter than findCapture: the capture must also have a registered owner. A nil uuid, an unknown
// one and a capture without an owner all give null.
ImageTransferApi* EngineCaptureHost::getVideoCaptureWithOwner(const Uuid& captureUuid) {
    if (captureUuid.isNil()) {
        return nullptr;
    }
    VideoCaptureBase* capture = impl->entityRegister.getVideoCapture(captureUuid);
    if (capture == nullptr || impl->entityRegister.getVideoCaptureOwner(captureUuid) == nullptr) {
        return nullptr;
    }
    return capture->getImageTransfer(nullptr);
}

GpuVendor EngineCaptureHost::getGpuVendor() { return gl_gpu_vendor; }

IdsInterface* EngineCaptureHost::getIdsInterface() {
    return impl->libraryManager != nullptr ? impl->libraryManager->getIdsInterface() : nullptr;
}

// Each call requests another scan and then returns what the list holds at that moment. Without a
// device list the result is empty.
std::vector<IdsCameraInfo> EngineCaptureHost::scanIdsCameras() {
    if (impl->idsDeviceList == nullptr) {
        return {};
    }
    impl->idsDeviceList->requestScan();
    return impl->idsDeviceList->getDevices();
}
const CudaDevice* EngineCaptureHost::getCudaDevice() {
    // The device object exists even when no CUDA device could be opened, so validity is tested too
    // and callers see a plain null.
    return impl->cudaDevice && impl->cudaDevice->isValid() ? impl->cudaDevice.get() : nullptr;
}
// Null when startRenderThread found no valid CUDA device, because the kernels are created only in
// the other branch.
const NvdecConvertKernels* EngineCaptureHost::getNvdecConvertKernels() { return impl->nvdecKernels.get(); }

// The pairs hold the uuid first and the name second, the reverse of the register's selector items
// that listSyncSources reads.
std::vector<std::pair<Uuid, std::string>> EngineCaptureHost::getVideoCaptureChoices() {
    std::vector<std::pair<Uuid, std::string>> out;
    for (VideoCaptureBase* capture : impl->entityRegister.getVideoCaptures()) {
        const Uuid uuid = capture->getCaptureUuid();
        out.emplace_back(uuid, impl->entityRegister.getDisplayName(uuid));
    }
    return out;
}
std::string EngineCaptureHost::getDisplayName(const Uuid& uuid) {
    return impl->entityRegister.getDisplayName(uuid);
}
// The work waits in frameEndWork until runFrameEndWork, which Engine::update also calls near its
// start. Shutdown clears the queue without running it, so do not queue work that must happen in
// every case.
void EngineCaptureHost::atFrameEnd(std::function<void()> work) { impl->frameEndWork.push_back(std::move(work)); }

DshowDeviceList* EngineCaptureHost::getDshowDeviceList() { return impl->dshowDeviceList.get(); }
NdiDeviceList* EngineCaptureHost::getNdiDeviceList() { return impl->ndiDeviceList.get(); }

i32 EngineCaptureHost::getPreferredHwdecApi() {
    return static_cast<i32>(impl->settings.window.preferred_hwdec_api);
}

std::unique_ptr<GlContext> EngineCaptureHost::createSharedContext() {
    // Built by the same function that supplies the GL worker's context. The caller owns the result
    // and gets null when there is no window.
    return impl->window ? create_worker_context(*impl->window) : nullptr;
}

void EngineCaptureHost::removeCapture(const Uuid& captureUuid) { impl->entityRegister.unregisterUuid(captureUuid); }

// Finds a capture whether or not it has an owner; use getVideoCaptureWithOwner where the owner
// matters.
VideoCaptureBase* EngineCaptureHost::findCapture(const Uuid& captureUuid) {
    return captureUuid.isNil() ? nullptr : impl->entityRegister.getVideoCapture(captureUuid);
}

std::string EngineCaptureHost::getProjectPath() { return impl->projectDirectory(); }

Texture EngineCaptureHost::loadPictureTexture(const std::string& path, const std::string& namedBy) {
    if (impl->textureFactory == nullptr || !*impl->textureFactory) {
        // An empty texture stands for "no usable factory", so this case needs no separate error
        // path in the caller.
        return Texture();
    }
    return impl->textureFactory->instanceFromPath(path, namedBy, TextureFilter::LinearMipmap, TextureWrap::ClampToEdge,
                                                  TextureWrap::ClampToEdge, false);
}

// True lets the caller go ahead. A missing scheduler also answers true, since nothing would be
// there to grant the start later.
bool EngineCaptureHost::requestExclusiveStart(const Uuid& key, r32 durationSeconds, i32 priority) {
    if (key.isNil() || !impl->exclusiveStartScheduler.isValid()) {
        // Without a key the caller could never be recognised again: it starts at once.
        return true;
    }
    Uuid id = key;
    return impl->exclusiveStartScheduler.request(id, static_cast<r64>(durationSeconds), priority);
}

r64 EngineCaptureHost::now() { return time_now_seconds(); }

// --- Com channel sink -----------------------------------------------------------------

void EngineComChannelSink::sendMessage(const char* messageId, const std::string& text) {
    if (impl->comChannelManager) {
        // The size leaves out the terminating NUL: the text "ok" goes out as 2 bytes, so a
        // receiver must use the size and not look for an end mark.
        impl->comChannelManager->sendMessage(Uuid{}, messageId, reinterpret_cast<const u8*>(text.data()),
                                             static_cast<i32>(text.size()));
    }
}

ComChannelSink* EngineSceneHost::getComChannel() { return &impl->comChannelSink; }

// Every link's messages (nil link uuid), as the output alignment's packer reads them.
i32 EngineSceneHost::getComChannelMessageCount(const char* name) {
    return impl->comChannelManager ? impl->comChannelManager->getMessageCount(Uuid{}, name) : 0;
}

std::vector<u8> EngineSceneHost::getComChannelMessage(const char* name, i32 index) {
    if (!impl->comChannelManager) {
        return {};
    }
    const ComChannelBytes bytes = impl->comChannelManager->getMessage(Uuid{}, name, index);
    // Both tests guard the copy below: a null start or a negative size would give the vector an
    // invalid range. A message of size 0 therefore looks the same as a missing one.
    if (bytes.data == nullptr || bytes.size <= 0) {
        return {};
    }
    // Copies the bytes, so the result no longer depends on the channel manager's memory. With size
    // 3 the range is data to data + 3, three elements.
    return std::vector<u8>(bytes.data, bytes.data + bytes.size);
}

FrameState* EngineSceneHost::getFrameState() { return impl->frameState.get(); }
CaptureEngine* EngineSceneHost::getCaptureEngine() { return &impl->captureHost; }

// --- Remote streamer entities' com channels ---------------------------------------------

void EngineRemoteChannels::addLink(const Uuid& networkManagerUuid, NetworkManagerThreadedApi* network,
                                   const Uuid& linkUuid) {
    if (impl->comChannelManager) {
        impl->comChannelManager->addLink(networkManagerUuid, network, linkUuid);
    }
}

// At shutdown the scene manager is dropped before the com channel manager, so entities destroyed
// with their scenes can still take their links out here. Once the manager is gone the call does
// nothing.
void EngineRemoteChannels::removeLink(const Uuid& networkManagerUuid) {
    if (impl->comChannelManager) {
        impl->comChannelManager->removeLink(networkManagerUuid);
    }
}

void EngineRemoteChannels::sendMessage(const Uuid& linkUuid, const char* name, const u8* data, i32 size) {
    if (impl->comChannelManager) {
        impl->comChannelManager->sendMessage(linkUuid, name, data, size);
    }
}

i32 EngineRemoteChannels::getMessageCount(const Uuid& linkUuid, const char* name) {
    return impl->comChannelManager ? impl->comChannelManager->getMessageCount(linkUuid, name) : 0;
}

// Like getComChannelMessage, but for the link the caller names instead of the nil one.
std::vector<u8> EngineRemoteChannels::getMessage(const Uuid& linkUuid, const char* name, i32 index) {
    if (!impl->comChannelManager) {
        return {};
    }
    const ComChannelBytes bytes = impl->comChannelManager->getMessage(linkUuid, name, index);
    if (bytes.data == nullptr || bytes.size <= 0) {
        return {};
    }
    return std::vector<u8>(bytes.data, bytes.data + bytes.size);
}

// --- Input sync -------------------------------------------------------------------

bool EngineInputSyncHost::isVsyncOn() { return impl->settings.window.vsync; }
Config::ProjectSettings* EngineInputSyncHost::getProjectSettings() { return &impl->projectSettings; }

InputSyncSource* EngineInputSyncHost::findSyncSource(const Uuid& captureUuid) {
    ImageTransferApi* transfer = impl->captureHost.getVideoCaptureWithOwner(captureUuid);
    if (transfer == nullptr) {
        return nullptr;
    }
    // There is one slot for the adapter, so each successful call destroys the one handed out
    // before. Callers must not keep the pointer across calls. A failed lookup returns earlier and
    // leaves the slot as it was.
    source_ = std::make_unique<ImageTransferSyncSource>(transfer);
    return source_.get();
}

std::vector<SyncSourceChoice> EngineInputSyncHost::listSyncSources() {
    std::vector<SyncSourceChoice> choices;
    for (const EntityRegister::Item& item : impl->entityRegister.videoCaptureSelectorItems({})) {
        // A selector item without a uuid names no capture and cannot be chosen as a source, so it
        // is left out.
        if (!item.second.isNil()) {
            choices.push_back(SyncSourceChoice{item.second, item.first});
        }
    }
    return choices;
}

bool EngineInputSyncHost::captureExists(const Uuid& captureUuid) {
    return impl->entityRegister.getVideoCapture(captureUuid) != nullptr;
}

// Starts from listSyncSources and so shares its filter. With captures A, B and C and source B the
// result is A and C; a nil source removes nothing, because nil uuids never enter that list.
std::vector<SyncStatsCapture> EngineInputSyncHost::listOtherCaptures(const Uuid& sourceUuid) {
    std::vector<SyncStatsCapture> others;
    for (const SyncSourceChoice& choice : listSyncSources()) {
        if (choice.captureUuid != sourceUuid) {
            SyncStatsCapture capture;
            capture.captureUuid = choice.captureUuid;
            capture.name = choice.name;
            others.push_back(std::move(capture));
        }
    }
    return others;
}

// --- Network manager ------------------------------------------------------------------

namespace {

// On a failed fetch *code keeps its old content, so the caller must go by the return value.
bool engine_fetch_shadertoy_code(const std::string& id, std::string* code) {
    PodVec<u8> buffer;
    if (!shadertoy::fetch_shader_code(id.c_str(), &buffer)) {
        return false;
    }
    code->assign(reinterpret_cast<const char*>(buffer.data), static_cast<size_t>(buffer.len - 1)); // without the NUL
    return true;
}

} // namespace

// Called once the factories and the com channel manager exist, because the code below uses them.
// Transport, negotiator and entity kinds are set up before the manager is created; if that
// creation fails, they stay registered and the false result makes startRenderThread fail as well.
bool engine_start_network(Engine::Impl& e) {
    // Frames of this program go out through the low-latency transport.
    net::lltp::install_lltp_frame_sender();
    // Links with peer-to-peer settings negotiate a direct path.
    net::link::p2p::install_p2p_negotiator();
    // The encoder-test source renders shaders downloaded from the Shadertoy service.
    set_shadertoy_fetch(engine_fetch_shadertoy_code);
    // The entity kinds whose classes need the engine's services: the panorama
    // video (captures through the capture host), the remote streamer and the
    // remote stitched video (com channels through the engine's manager), and
    // the kinds that render pictures or drive a streamer's GUI. All are
    // destroyed with the scenes, before these services.
    register_panorama_video_entity();
    // Kinds that need nothing beyond the scene host, one per line.
    register_image_entity_kind();
    register_scene_mirror_entity_kind();
    register_text_entity_kind();
    register_particle_system_entity_kind();
    register_persistence_map_entity_kind();
    register_im_draw_test_entity_kind();
    register_calibration_sphere_entity_kind();
    register_encoder_test_entity_kind();
    register_equirectangular_image_entity_kind();
    register_flexbox_entity_kinds();
    register_external_scene_entity_kind();
    register_cubemap_entity_kind();
    // The callbacks below are kept after this function returns. They hold this pointer and look up
    // the window, audio system and project directory when they run, so the Impl must outlive them.
    Engine::Impl* impl = &e;
    RemoteZirodavaServices remote;
    remote.channels = &e.remoteChannels;
    remote.renderSize = [impl]() -> Vec2i {
        return impl->window ? impl->window->getRenderSize() : Vec2i{1920, 1080};
    };
    // Each remote streamer's audio on the realtime audio link, through the
    // engine's audio system (looked up when the entity is made).
    remote.makeAudio = [impl](NetworkManagerThreadedApi* network, const Config::RealtimeAudioSettings& settings,
                              RawRecorder* recorder) -> std::unique_ptr<RemoteZirodavaAudio> {
        // Without an audio system the entity gets no audio object, so its code has to accept null.
        if (!impl->audioSystem) {
            return nullptr;
        }
        // The maker returns a callable, which is invoked at once with this entity's network,
        // settings and recorder.
        return remote_zirodava_audio_maker(impl->audioSystem->getThreadedApi())(network, settings, recorder);
    };
    register_remote_zirodava_entity_kind(std::move(remote));
    register_virtual_camera_entity_kind();
    register_video_composition_entity_kind();
    register_remote_stitched_video_entity_kind(RemoteStitchedVideoServices{&e.remoteChannels});
    register_zirodava_configurator_entity_kind();
    // Models: shaders and meshes from the engine, images through its texture factory.
    const GltfModelServices models{e.captureHost.getImageTransferHost(), e.textureFactory.get(),
                                   [impl] { return impl->projectDirectory(); }};
    // Both model kinds share one services record. Its texture factory pointer was read just now,
    // so the factory must already exist, while the project directory is asked for again at each
    // call.
    register_gltf_model_entity_kind(models);
    register_obj_model_entity_kind(models);
    register_model_light_source_entity_kind();
    NetworkManager::Options options;
    options.streamerApplication = true;
    options.projectPath = [impl] { return impl->projectDirectory(); };
    NetworkManager manager = NetworkManager::create(std::move(options));
    // Creation reports failure through isValid, so this test must come before the manager is
    // stored or its uuid is used.
    if (!manager.isValid()) {
        KAVO_LOG_ERROR("The network manager could not start");
        return false;
    }
    e.networkManager = std::make_unique<NetworkManager>(std::move(manager));
    // Taken from the manager in its final place on the heap, after the move; the local one ends
    // with this function, and a pointer obtained from it could dangle.
    e.networkManagerThreadedApi = &e.networkManager->getThreadedApi();
    // The engine's own network is entered under the nil link uuid, the same one that
    // EngineSceneHost's message functions pass.
    e.comChannelManager->addLink(e.networkManager->getUuid(), e.networkManagerThreadedApi, Uuid{});
    e.linkReport.clear();
    e.reportCreated("network manager");
    return true;
}

// Does nothing when the network never started. shutdownRenderThread calls it while the com channel
// manager still stands, so that the link can be removed.
void engine_stop_network(Engine::Impl& e) {
    if (!e.networkManager) {
        return;
    }
    if (e.comChannelManager) {
        // The link goes first, since the channel manager was given a pointer into the network
        // manager. The engine's own copy is cleared next, and only then is the manager destroyed.
        e.comChannelManager->removeLink(e.networkManager->getUuid());
    }
    e.networkManagerThreadedApi = nullptr;
    e.drop(e.networkManager, "network manager");
}

NetworkManager* Engine::getNetworkManager() { return impl->networkManager.get(); }

void Engine::updateNetworkLinks(const std::vector<Config::LinkSettings>& links) {
    Impl& e = *impl;
    if (!e.networkManager) {
        return;
    }
    e.networkManager->update(links);
    // The report follows the update, so it looks at the network after the new link settings were
    // passed on.
    e.linkReport.update(e.networkManager->getThreadedApi(), links, time_now_seconds());
}

CaptureEngine* Engine::getCaptureEngine() { return &impl->captureHost; }
// The same object as getCaptureEngine returns, seen through its other interface.
ImageTransferHost* Engine::getImageTransferHost() { return &impl->captureHost; }
const CudaDevice* Engine::getCudaDevice() {
    return impl->cudaDevice && impl->cudaDevice->isValid() ? impl->cudaDevice.get() : nullptr;
}

// --- The File menu's camera files and recorded projects ---

namespace {

// The stitched video (a panorama video of the camera-rig kind) selected in
// the active scene, with its settings; null when there is none.
PanoramaVideoApi* selected_stitched_video(Engine::Impl* impl, Config::PanoramaVideoSettings** settings) {
    Scene* scene = impl->sceneManager ? impl->sceneManager->getActiveScene() : nullptr;
    Entity* selected = scene != nullptr && scene->isValid() ? scene->getSelectedEntity() : nullptr;
    // The cast of a null entity gives null, so no scene, no selection and a selection of another
    // kind all end at the single test below.
    auto* video = dynamic_cast<PanoramaVideoApi*>(selected);
    Config::PanoramaVideoSettings* pv = video != nullptr ? video->getPanoramaVideoSettings() : nullptr;
    // Callers go on to use the panorama_video_config part of typeData, which belongs to this type
    // alone. *settings is written only after the test, so callers set their pointer to null
    // beforehand.
    if (pv == nullptr || pv->type != Config::PanoramaVideoType::panorama_video_config) {
        return nullptr;
    }
    *settings = pv;
    return video;
}

} // namespace

bool EngineGuiHost::convertRecordingToLive(const std::string& path) {
    // An empty path is answered with false before the engine is asked.
    return !path.empty() && engine().convertRecordingToLive(path);
}

// Points into the selected entity's live settings and is no copy, so fetch it again rather than
// keep it: the selection may change or the entity may go.
Config::CameraRigSettings* EngineGuiHost::getSelectedCameraRig() {
    Config::PanoramaVideoSettings* pv = nullptr;
    return selected_stitched_video(impl, &pv) != nullptr ? &pv->typeData.panorama_video_config.camera_rig : nullptr;
}

bool EngineGuiHost::setSelectedCameraRig(const Config::CameraRigSettings& rig) {
    Config::PanoramaVideoSettings* pv = nullptr;
    PanoramaVideoApi* video = selected_stitched_video(impl, &pv);
    if (video == nullptr) {
        return false;
    }
    // The rig is stored before the renderer is recreated, so that the rebuild finds the new
    // values; the frame cache managers are updated last. Writing through getSelectedCameraRig's
    // pointer skips both of these steps.
    pv->typeData.panorama_video_config.camera_rig = rig;
    video->recreateRenderer(false);
    video->updateFrameCacheManagers();
    return true;
}

} // namespace Kavo
