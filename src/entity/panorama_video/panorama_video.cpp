/*
 * Runs a video entity: it keeps the streams in the settings, their captures and the one renderer
 * for the entity's kind in step. Streams and captures are matched by stream id, not by position,
 * because a stream can be without a capture. An edit changes the settings first, then rebuilds the
 * renderer, then the capture, and ends with updateFrameCacheManagers. Each frame doUpdate runs the
 * renderer, the captures, clone syncing, read-back and frame extraction, and doDraw shows the
 * result. getDownloadedImage asks for a read-back through a frame counter in Impl, which doUpdate
 * works off.
 */
#include "entity/panorama_video/panorama_video.h"

#include <algorithm>
#include <cstring>

#include "config/panorama_video_settings_helpers.h"
#include "entity/entity_factory.h"
#include "entity/panorama_video/panorama_video_gui.h"
#include "entity/panorama_video/stitched_video_ray.h"
#include "entity/remote_zirodava.h"
#include "entity/remote_zirodava_ids.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "modules/video_capture/video_capture_factory.h"
#include "processing/raw_recording/raw_recorder.h"
#include "processing/raw_recording/raw_recorder_panel.h"
#include "renderer/equirectangular_video.h"
#include "renderer/renderer_env.h"
#include "entity/video_cube/video_cube.h"
#include "renderer/virtual_screen.h"
#include "scene/scene.h"
#include "scene/scene_events.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "services/entity_register/stream_selector.h"
#include "sync/texture_downloader.h"
#include "utils/file.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/str.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Kavo {

namespace {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;
using VideoType = Config::PanoramaVideoType;

// First stream with the id, without the unavailable-kind log of the shared
// lookup (this runs every frame).
Config::PanoramaVideoStream* stream_by_id(Config::PanoramaVideoSettings& pv, i32 id) {
    // The pointer leads into pv.streams, so adding or removing a stream makes it invalid.
    for (Config::PanoramaVideoStream& stream : pv.streams) {
        if (stream.id == id) {
            return &stream;
        }
    }
    return nullptr;
}

// A new input: the clone kind with its three sync switches on.
void make_clone_input(Config::PanoramaVideoStream* stream) {
    Config::PanoramaVideoStreamCaptureVideo& capture = stream->typeData.video.capture;
    // The whole record is reset first, so no setting of an earlier input kind survives the change
    // to a clone.
    capture = Config::PanoramaVideoStreamCaptureVideo{};
    capture.impl = Kind::clone;
    capture.implData.clone.sync_calibration = true;
    capture.implData.clone.sync_crop_and_vignetting = true;
    capture.implData.clone.sync_stream_name_from_zirodava = true;
}

} // namespace

// A new video type needs a case both here and in panorama_video_kind_icon; a value without one
// ends the program.
const char* panorama_video_kind_name(VideoType type) {
    switch (type) {
    case VideoType::panorama_video_config: return "Stitched Video";
    case VideoType::equirectangular_video_config: return "Equirectangular Video";
    case VideoType::flat_video_config: return "2D Video";
    default: dump_core_and_abort("Invalid enum value");
    }
}

const char* panorama_video_kind_icon(VideoType type) {
    switch (type) {
    case VideoType::panorama_video_config: return "\xee\x90\x8e";        // U+E40E
    case VideoType::equirectangular_video_config: return "\xee\xa1\xb7"; // U+E877
    case VideoType::flat_video_config: return "\xef\x85\x92";            // U+F152
    default: dump_core_and_abort("Invalid enum value");
    }
}

struct PanoramaVideo::Impl {
    SceneHost* host = nullptr;
    std::unique_ptr<VideoRenderer> renderer;
    std::vector<std::unique_ptr<VideoCaptureBase>> captures;
    // Counts the pictures written so far and numbers their files. It lives in Impl, so rebuild
    // starts it again at 0.
    i32 extractedFrames = 0;
    Texture downloadTexture;
    std::unique_ptr<TextureDownloader> downloader;
    // Read-back steps still to run. getDownloadedImage raises it to 4 and readBackStep takes one
    // off each time; doUpdate does no read-back once it is used up.
    i32 downloadFramesLeft = 0;

    ~Impl() {
        captures.clear(); // captures first: they may still hold the renderer's frame cache manager
        downloader.reset();
        downloadTexture = Texture();
        renderer.reset();
    }
};

PanoramaVideo::PanoramaVideo(SceneHost* host, Config::EntitySettings* settings, VideoCaptureMaker maker)
    : Entity(host, settings), maker_(std::move(maker)), rawRecorder_(RawRecorder::New::create()),
      recorderPanel_(std::make_unique<RawRecorderPanel>()) {
    // An empty maker is replaced by the factory's, so createVideoCaptureFor can call maker_
    // without testing it.
    if (!maker_) {
        maker_ = [](CaptureEngine* engine, i32 id, CaptureOwner* owner, Config::PanoramaVideoSettings& pv) {
            return instance_video_capture(engine, id, owner, pv);
        };
    }
}

PanoramaVideo::~PanoramaVideo() = default;

std::unique_ptr<PanoramaVideo> PanoramaVideo::create(SceneHost* host, Config::EntitySettings* settings,
                                                     VideoCaptureMaker maker) {
    // The constructor builds neither renderer nor captures; buildImpl does. An entity without that
    // second step has no impl_, and doUpdate and doDraw return at once.
    std::unique_ptr<PanoramaVideo> entity(new PanoramaVideo(host, settings, std::move(maker)));
    entity->buildImpl();
    return entity;
}

void PanoramaVideo::buildImpl() {
    impl_ = std::make_unique<Impl>();
    impl_->host = getHost();
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    // Without settings impl_ exists but stays empty: no renderer and no captures.
    if (pv == nullptr) {
        return;
    }
    // Standalone LLTP inputs are gone: remote streams come through the remote streamer entity.
    auto lltp = [](const Config::PanoramaVideoStream& s) {
        if (s.type == Config::PanoramaVideoStreamType::video && s.typeData.video.capture.impl == Kind::lltp) {
            KAVO_LOG_ERROR("Standalone LLTP inputs are no longer supported. Please use the Remote Zirodava entity "
                           "instead.");
            return true;
        }
        return false;
    };
    // The order matters from here on. Dropping these streams can empty the list, and
    // ensureSingleInput then fills it for the single-input kinds: a 2D video whose only stream was
    // of this kind ends up with one clone input of id 1. Only after that do the renderer and the
    // captures see the list.
    pv->streams.erase(std::remove_if(pv->streams.begin(), pv->streams.end(), lltp), pv->streams.end());
    ensureSingleInput();
    recreateRenderer(true);
    for (Config::PanoramaVideoStream* stream : get_panorama_video_streams(*pv)) {
        createVideoCaptureFor(stream);
    }
    // Comes last because it needs both the finished renderer and the full list of captures.
    updateFrameCacheManagers();
}

void PanoramaVideo::rebuild() {
    // The old captures and renderer are destroyed before new ones are made, so the two sets never
    // exist side by side. The raw recorder belongs to the entity and lives on.
    impl_.reset();
    buildImpl();
}

void PanoramaVideo::ensureSingleInput() {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    // A stitched video may have no streams at all. The other two kinds get a renderer only with
    // exactly one stream, so an empty list is given one here.
    if (pv == nullptr || pv->type == VideoType::panorama_video_config || !pv->streams.empty()) {
        return;
    }
    Config::PanoramaVideoStream stream;
    stream.id = 1;
    make_clone_input(&stream);
    pv->streams.push_back(std::move(stream));
}

const char* PanoramaVideo::getTypeName() {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    return pv != nullptr ? panorama_video_kind_name(pv->type) : "2D Video";
}

const char* PanoramaVideo::getIcon() {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    return pv != nullptr ? panorama_video_kind_icon(pv->type) : "";
}

bool PanoramaVideo::showsPostRotation() {
    return impl_ != nullptr && impl_->renderer != nullptr && impl_->renderer->wantsPostRotation();
}

Config::PanoramaVideoSettings* PanoramaVideo::getPanoramaVideoSettings() {
    Config::EntitySettings* settings = getSettings();
    // Null without entity settings, which is why the callers test it. The record belongs to the
    // settings, not to this entity.
    return settings != nullptr ? &settings->typeData.panorama_video.pv : nullptr;
}

VideoRenderer* PanoramaVideo::getVideoRenderer() {
    return impl_ != nullptr ? impl_->renderer.get() : nullptr;
}

// The pointers are borrowed from Impl. removeStream, setInputType and rebuild destroy captures, so
// do not keep a list across those calls.
std::vector<VideoCaptureBase*> PanoramaVideo::getCaptureList() {
    std::vector<VideoCaptureBase*> out;
    if (impl_ != nullptr) {
        for (const auto& capture : impl_->captures) {
            out.push_back(capture.get());
        }
    }
    return out;
}

std::vector<i32> PanoramaVideo::getRemoteZirodavaVpIds(Config::PanoramaVideoSettings* settings) {
    return get_remote_zirodava_vp_ids(settings, getHost(), this);
}

i32 PanoramaVideo::getRemoteZirodavaId(Config::PanoramaVideoSettings* settings) {
    return remote_zirodava_id(settings, getHost(), this);
}

std::vector<VideoCaptureInfo> PanoramaVideo::getVideoCaptures() {
    std::vector<VideoCaptureInfo> out;
    for (VideoCaptureBase* capture : getCaptureList()) {
        out.push_back(VideoCaptureInfo{capture, capture->getCaptureUuid(), capture->getStreamId(), capture->getName()});
    }
    return out;
}

VideoCaptureBase* PanoramaVideo::getVideoCapture(i32 streamId) {
    for (VideoCaptureBase* capture : getCaptureList()) {
        if (capture->getStreamId() == streamId) {
            return capture;
        }
    }
    return nullptr;
}

std::string PanoramaVideo::getName() {
    return Entity::getName();
}

std::string PanoramaVideo::getCaptureOwnerLabel() {
    std::string scene;
    EntityRegister* reg = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    if (Scene* s = reg != nullptr ? reg->findSceneOfEntity(getUuid()) : nullptr) {
        scene = s->getDisplayName();
    }
    const std::string name = getName();
    // Gives "Main@Cam" for an entity "Cam" in the scene "Main", "@Cam" when no scene is found, and
    // "Main@(unnamed)" without a name.
    return scene + "@" + (name.empty() ? "(unnamed)" : name);
}

CaptureSourceFinder* PanoramaVideo::getCaptureSourceFinder() {
    return getHost();
}

Uuid PanoramaVideo::getUuid() {
    return Entity::getUuid();
}

std::vector<std::pair<i32, std::string>> PanoramaVideo::getStreams() {
    std::vector<std::pair<i32, std::string>> out;
    if (Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings()) {
        for (const Config::PanoramaVideoStream& stream : pv->streams) {
            out.emplace_back(stream.id, stream.name);
        }
    }
    return out;
}

Config::PanoramaVideoStream* PanoramaVideo::getStreamSettings(i32 streamId) {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    return pv != nullptr ? stream_by_id(*pv, streamId) : nullptr;
}

// A size of 0 by 0 stands for a missing capture, stream or transfer, so callers must be ready for
// it before dividing by the size.
Vec2i PanoramaVideo::getStreamTextureSize(i32 streamId) {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    VideoCaptureBase* capture = getVideoCapture(streamId);
    if (pv == nullptr || capture == nullptr) {
        return {0, 0};
    }
    Config::PanoramaVideoStream* stream = stream_by_id(*pv, streamId);
    ImageTransferApi* transfer = capture->getImageTransfer(stream);
    if (transfer == nullptr || stream == nullptr) {
        return {0, 0};
    }
    return texture_size(transfer->getTexture(stream->typeData.video.image_transfer, false));
}

// Replaces the renderer by one that fits the video's type and number of streams. Callers follow it
// with updateFrameCacheManagers, because the captures have to be given the new renderer's frame
// cache manager.
void PanoramaVideo::recreateRenderer(bool layoutNewViews) {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    if (impl_ == nullptr || pv == nullptr) {
        return;
    }
    std::vector<Config::PanoramaVideoStream*> streams = get_panorama_video_streams(*pv);
    // The old renderer goes before the new one is created, so a failed creation leaves none rather
    // than the previous one.
    impl_->renderer.reset();
    std::unique_ptr<VideoRenderer> made;
    // Each renderer's frame cache manager gets a fresh handle on the plug-in host.
    CaptureEngine* engine = getHost() != nullptr ? getHost()->getCaptureEngine() : nullptr;
    auto plugins = [engine] { return engine != nullptr ? engine->makePluginImageDispatch() : nullptr; };
    RawRecorder* recorder = rawRecorder_.get();
    // The 2D and equirectangular renderers are built for one stream id and need exactly one
    // stream; the stitched one takes any number above zero. With any other combination `made`
    // stays null.
    if (pv->type == VideoType::flat_video_config && streams.size() == 1) {
        made = VirtualScreen::create(RendererEnv::from(getHost()), streams.front()->id, pv, this, recorder,
                                     plugins());
    }
    if (pv->type == VideoType::panorama_video_config && !streams.empty()) {
        made = VideoCube::create(RendererEnv::from(getHost()), pv, this, recorder, plugins(), layoutNewViews);
    }
    if (pv->type == VideoType::equirectangular_video_config && streams.size() == 1) {
        made = EquirectangularVideo::create(RendererEnv::from(getHost()), streams.front()->id, pv, this, recorder,
                                            plugins());
    }
    // A renderer that reports itself invalid is thrown away. impl_->renderer is then null, doDraw
    // draws nothing, and doUpdate still updates the captures.
    if (made != nullptr && made->isValid()) {
        impl_->renderer = std::move(made);
    }
}

void PanoramaVideo::createVideoCaptureFor(Config::PanoramaVideoStream* stream) {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    SceneHost* host = getHost();
    CaptureEngine* engine = host != nullptr ? host->getCaptureEngine() : nullptr;
    std::unique_ptr<VideoCaptureBase> capture;
    if (engine != nullptr && pv != nullptr) {
        capture = maker_(engine, stream->id, this, *pv);
    }
    // A failure leaves the stream in the settings without a capture. It can still be edited, and
    // setInputType tries again to make its capture.
    if (capture == nullptr) {
        KAVO_LOG_WARN("Failed to instantiate stream: %d", stream->id);
        return;
    }
    impl_->captures.push_back(std::move(capture));
}

RawRecorder* PanoramaVideo::getRawRecorder() { return rawRecorder_.get(); }

void PanoramaVideo::drawRawRecorderGui() {
    Config::EntitySettings* settings = getSettings();
    if (settings != nullptr) {
        recorderPanel_->draw(*rawRecorder_, getHost() != nullptr ? getHost()->getRawRecorderPanelHost() : nullptr,
                             *settings);
    }
}

void PanoramaVideo::updateFrameCacheManagers() {
    if (impl_ == nullptr || impl_->renderer == nullptr) {
        return;
    }
    // Has to run after each change of the renderer or the captures, since a new capture is given
    // its manager only here.
    for (const auto& capture : impl_->captures) {
        capture->setFrameCacheManager(impl_->renderer->getFrameCacheManager());
    }
}

i32 PanoramaVideo::addStream() {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    if (impl_ == nullptr || pv == nullptr) {
        return 0;
    }
    // The new id is one above the highest in use: with captures 1 and 3 and a further stream 4
    // that has no capture, it is 5. Ids here start at 1, so the 0 returned on failure cannot be
    // mistaken for a stream.
    i32 id = 1;
    for (const auto& capture : impl_->captures) {
        id = std::max(id, capture->getStreamId() + 1);
    }
    // Streams whose capture could not be made keep their ids reserved:
    // find_stream_by_id answers the first stream of an id, so a repeated id
    // would hide the new stream behind the old one.
    for (const Config::PanoramaVideoStream& stream : pv->streams) {
        id = std::max(id, stream.id + 1);
    }
    Config::PanoramaVideoStream stream;
    stream.id = id;
    stream.color = color_random_hue(176.0f / 255.0f, 250.0f / 255.0f);
    make_clone_input(&stream);
    pv->streams.push_back(std::move(stream));
    recreateRenderer(true);
    // The pointer is taken from the list after the insertion: the local `stream` has been moved
    // from, and push_back may have moved the older streams in memory.
    createVideoCaptureFor(&pv->streams.back());
    updateFrameCacheManagers();
    return id;
}

bool PanoramaVideo::removeStream(i32 streamId) {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    if (impl_ == nullptr || pv == nullptr) {
        return false;
    }
    auto it = std::find_if(pv->streams.begin(), pv->streams.end(),
                           [&](const Config::PanoramaVideoStream& s) { return s.id == streamId; });
    if (it == pv->streams.end()) {
        return false;
    }
    // The stream leaves the settings before the renderer is rebuilt, so the new renderer is made
    // for the remaining streams only. Removing the last one leaves no renderer.
    pv->streams.erase(it);
    recreateRenderer(true);
    // Finding no capture is not an error, because the stream may never have had one.
    auto capture = std::find_if(impl_->captures.begin(), impl_->captures.end(),
                                [&](const auto& c) { return c->getStreamId() == streamId; });
    if (capture != impl_->captures.end()) {
        impl_->captures.erase(capture);
    }
    updateFrameCacheManagers();
    return true;
}

bool PanoramaVideo::setInputType(i32 streamId, Kind kind, bool resetRecord) {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    Config::PanoramaVideoStream* stream = pv != nullptr ? stream_by_id(*pv, streamId) : nullptr;
    if (impl_ == nullptr || stream == nullptr) {
        return false;
    }
    // Without resetRecord `kind` is not used: the capture is made anew from the record as it
    // stands, for instance after its settings were edited. With it, everything in the record but
    // the kind is lost, and a clone also gets its sync switches.
    if (resetRecord) {
        Config::PanoramaVideoStreamCaptureVideo& capture = stream->typeData.video.capture;
        capture = Config::PanoramaVideoStreamCaptureVideo{};
        capture.impl = kind;
        if (kind == Kind::clone) {
            make_clone_input(stream);
        }
    }
    recreateRenderer(true);
    auto old = std::find_if(impl_->captures.begin(), impl_->captures.end(),
                            [&](const auto& c) { return c->getStreamId() == streamId; });
    if (old != impl_->captures.end()) {
        // The old capture is removed before its successor is added, because getVideoCapture
        // answers the first capture with an id and would keep finding the old one.
        impl_->captures.erase(old);
    }
    createVideoCaptureFor(stream);
    updateFrameCacheManagers();
    return true;
}

i32 PanoramaVideo::getExtractedFrameCount() const {
    return impl_ != nullptr ? impl_->extractedFrames : 0;
}

void PanoramaVideo::doUpdate(UpdateParameters* params, const Mat4* world) {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    if (impl_ == nullptr || pv == nullptr) {
        return;
    }
    const std::vector<VideoCaptureBase*> captures = getCaptureList();
    rawRecorder_->update();
    // The panel's preview texture is released on the frame its countdown goes from 1 to 0; at 0
    // the first test skips it.
    if (panel_.previewFramesLeft > 0 && --panel_.previewFramesLeft == 0) {
        panel_.previewTexture = Texture();
    }
    // The renderer is updated before the captures in each frame.
    if (impl_->renderer != nullptr) {
        impl_->renderer->update(params, world != nullptr ? *world : Mat4::identity(), getSettings(), pv, captures);
    }
    CaptureUpdateParams captureParams;
    if (params != nullptr) {
        captureParams.frameIntervalSeconds = params->dt;
        captureParams.timeSeconds = params->time;
        captureParams.sceneTransition =
            params->events != nullptr && params->events->happened(SceneEventType::Transition);
    }
    for (VideoCaptureBase* capture : captures) {
        // The stream is looked up by id every frame, so an edit of the list cannot leave a stale
        // pointer behind.
        Config::PanoramaVideoStream* stream = stream_by_id(*pv, capture->getStreamId());
        if (stream == nullptr) {
            continue; // its stream is gone from the settings
        }
        capture->update(captureParams, stream);
        // Runs after the capture's own update, and only for clones, whose union member syncClone
        // reads.
        if (std::strcmp(capture->getName(), "Clone") == 0) {
            syncClone(capture, *stream);
        }
        if (pv->type == VideoType::flat_video_config && impl_->downloadFramesLeft > 0) {
            readBackStep(capture, stream);
        }
    }
    // Extraction comes after the capture loop, so the pictures are taken from captures already
    // updated for this step. Only the entity chosen in the project settings writes files.
    if (params != nullptr && params->events != nullptr && params->events->happened(SceneEventType::PlaybackStep) &&
        getHost() != nullptr &&
        getUuid() == getHost()->getProjectSettings().raw_rec_extraction_settings.extraction_entity_selection) {
        extractFrames();
    }
    // Chroma key master: another panorama video's key is copied each frame.
    if (!pv->chroma_key_master.isNil() && getHost() != nullptr && getHost()->getEntityRegister() != nullptr) {
        Entity* master = getHost()->getEntityRegister()->getEntity(pv->chroma_key_master);
        if (auto* api = dynamic_cast<PanoramaVideoApi*>(master)) {
            if (Config::PanoramaVideoSettings* source = api->getPanoramaVideoSettings()) {
                // Only the key's parameters are copied, not whether the key is on or which master
                // it follows. In a chain of masters a change may need a frame for each link,
                // depending on the order in which the entities update.
                pv->chroma_key = source->chroma_key;
            }
        }
    }
}

void PanoramaVideo::doDraw(DrawParameters* params, const Mat4* model, const Mat4* projection) {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    if (impl_ == nullptr || pv == nullptr || impl_->renderer == nullptr) {
        return;
    }
    const std::vector<VideoCaptureBase*> captures = getCaptureList();
    const Mat4 m = model != nullptr ? *model : Mat4::identity();
    // The matrix arrives as `projection` but is used as the combined view and projection, here and
    // for the visible regions.
    const Mat4 vp = projection != nullptr ? *projection : Mat4::identity();
    impl_->renderer->draw(params, m, vp, pv, captures);
    reportStitchedVisibleRegions(vp, captures);
    auto* screen = dynamic_cast<VirtualScreen*>(impl_->renderer.get());
    // The view-fixed pass is left out of offscreen draws and for disabled entities. doCoversView
    // repeats these conditions, so a change here has to be made there too.
    const bool offscreen = params != nullptr && params->offscreen != 0;
    if (screen != nullptr && !offscreen && getSettings() != nullptr && !getSettings()->disabled) {
        screen->drawViewFixed(pv, captures);
    }
}

void PanoramaVideo::reportStitchedVisibleRegions(const Mat4& viewProjection,
                                                 const std::vector<VideoCaptureBase*>& captures) {
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    SceneHost* host = getHost();
    // The regions are worked out only when they can matter: for a stitched video, with automatic
    // packing on and at least one clone among its captures. The cheap tests come first.
    if (pv == nullptr || pv->type != Config::PanoramaVideoType::panorama_video_config || host == nullptr ||
        !host->getProjectSettings().automatic_video_packing ||
        std::none_of(captures.begin(), captures.end(),
                     [](VideoCaptureBase* c) { return std::strcmp(c->getName(), "Clone") == 0; })) {
        return;
    }
    // Despite its name this is the highest stream id, not the number of streams, because the
    // regions are indexed by id minus one. With ids 1 and 4 it is 4, and stream 4 finds its region
    // at index 3.
    i32 streamCount = 0;
    for (const Config::PanoramaVideoStream& stream : pv->streams) {
        streamCount = std::max(streamCount, stream.id);
    }
    const std::vector<ScreenVisibleRegion> regions = stitched_video_visible_regions(this, viewProjection, streamCount);
    for (VideoCaptureBase* capture : captures) {
        const i32 id = capture->getStreamId();
        if (id >= 1 && id <= static_cast<i32>(regions.size())) {
            report_visible_region({capture}, *pv, regions[static_cast<size_t>(id - 1)]);
        }
    }
}

bool PanoramaVideo::doCoversView(const DrawParameters& params) {
    // The conditions doDraw draws the view-fixed pass under.
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    if (impl_ == nullptr || pv == nullptr || params.offscreen != 0 || getSettings() == nullptr ||
        getSettings()->disabled) {
        return false;
    }
    auto* screen = dynamic_cast<VirtualScreen*>(impl_->renderer.get());
    // A renderer of another kind has no view-fixed pass and so never covers the view.
    return screen != nullptr && screen->viewFixedCoversView(pv, getCaptureList());
}

void PanoramaVideo::syncClone(VideoCaptureBase* capture, Config::PanoramaVideoStream& stream) {
    const Config::PanoramaVideoStreamCaptureVideoClone& clone = stream.typeData.video.capture.implData.clone;
    // With all three switches off the register is not searched, which matters as this runs for
    // every clone on every frame.
    if (!clone.sync_stream_name_from_zirodava && !clone.sync_calibration && !clone.sync_crop_and_vignetting) {
        return;
    }
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    SceneHost* host = getHost();
    EntityRegister* reg = host != nullptr ? host->getEntityRegister() : nullptr;
    SceneManager* scenes = host != nullptr ? host->getSceneManager() : nullptr;
    if (pv == nullptr || reg == nullptr || scenes == nullptr) {
        return;
    }
    const char* selector = clone.clone_stream.c_str();
    // Both lookups take the same selector: one gives the entity that owns the source, the other
    // its capture. The name needs the first, while calibration and crop need both.
    HasVideoCaptures* entity = find_entity_by_selector(*reg, *scenes, this, selector);
    VideoCaptureBase* source = find_video_capture_by_selector(*reg, *scenes, this, selector);
    if (clone.sync_stream_name_from_zirodava) {
        auto* remote = dynamic_cast<RemoteZirodava*>(entity);
        auto* remoteCapture = dynamic_cast<VideoCaptureRemoteZirodava*>(source);
        // For a remote source the name comes from the alignment entry whose id equals the
        // capture's stream index. A 2D video also takes it as its entity's own id; a stitched
        // video renames only the stream.
        if (remote != nullptr && remoteCapture != nullptr) {
            for (const Config::AlignmentData& data : remote->getAlignmentData()) {
                if (data.id != remoteCapture->getUuidStreamIndex()) {
                    continue;
                }
                stream.name = data.name;
                if (pv->type == VideoType::flat_video_config && getSettings() != nullptr) {
                    getSettings()->id = data.name;
                }
            }
        } else if (pv->type == VideoType::panorama_video_config && entity != nullptr) {
            Entity* found = reg->getEntity(entity->getUuid());
            if (found != nullptr && found->getSettings() != nullptr) {
                stream.name = found->getSettings()->id;
            }
        }
    }
    if (!clone.sync_calibration && !clone.sync_crop_and_vignetting) {
        return;
    }
    auto* video = dynamic_cast<PanoramaVideoApi*>(entity);
    Config::PanoramaVideoSettings* from = video != nullptr ? video->getPanoramaVideoSettings() : nullptr;
    // Calibration and crop are copied only between two stitched videos, and only once the source
    // capture has been found.
    if (from == nullptr || source == nullptr || pv->type != VideoType::panorama_video_config ||
        from->type != VideoType::panorama_video_config) {
        return;
    }
    if (clone.sync_calibration) {
        Config::CameraRigSettingsView* view = find_camera_rig_view(*pv, capture->getStreamId());
        const Config::CameraRigSettingsView* sourceView = find_camera_rig_view(*from, source->getStreamId());
        if (view != nullptr && sourceView != nullptr && view != sourceView) {
            // The view's own number is put back after the copy: view 2 that copies from view 5
            // takes its calibration but stays number 2.
            const i32 no = view->no;
            *view = *sourceView;
            view->no = no;
        }
    }
    if (clone.sync_crop_and_vignetting) {
        if (const Config::PanoramaVideoStream* sourceStream = stream_by_id(*from, source->getStreamId())) {
            stream.typeData.video.crop = sourceStream->typeData.video.crop;
        }
    }
}

void PanoramaVideo::readBackStep(VideoCaptureBase* capture, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    if (ImageTransferApi* transfer = capture->getImageTransfer(stream)) {
        Texture texture = transfer->getTexture(stream->typeData.video.image_transfer, false);
        if (m.downloadTexture.isValid() && texture.isValid() && !(m.downloadTexture.getSize() == texture.getSize())) {
            // A new picture size starts the read-back over at the next request.
            m.downloadFramesLeft = 0;
            m.downloader.reset();
            m.downloadTexture = Texture();
        }
        m.downloadTexture = texture;
    }
    CaptureEngine* engine = getHost() != nullptr ? getHost()->getCaptureEngine() : nullptr;
    // The downloader is made on first use, so a video whose picture is never asked for has none.
    if (m.downloader == nullptr && engine != nullptr && engine->getImageTransferHost() != nullptr) {
        m.downloader = std::make_unique<TextureDownloader>(TextureDownloader::create(engine->getImageTransferHost()));
    }
    if (m.downloader != nullptr && m.downloadTexture.isValid()) {
        // Video textures hold the picture's top row at t = 0 (GL row 0):
        // the copy layout keeps that order, so the image comes top row first.
        m.downloader->update(m.downloadTexture, TextureDownloadFormat::CopyRgb, 2);
    }
    --m.downloadFramesLeft;
}

PanoramaVideo::DownloadedView PanoramaVideo::getDownloadedImage() {
    DownloadedView view;
    if (impl_ == nullptr) {
        return view;
    }
    Impl& m = *impl_;
    // A counter at 0 means that the last request has run out, so the picture still held from then
    // is released before a new read-back begins.
    if (m.downloadFramesLeft == 0 && m.downloader != nullptr) {
        m.downloader->releaseDownloadedImage();
    }
    // Each call keeps the read-back going for four more steps. A caller that asks every frame
    // never lets it run out, and one that stops asking ends it without a further call.
    m.downloadFramesLeft = std::max(m.downloadFramesLeft, 4);
    if (m.downloader != nullptr && getSettings() != nullptr) {
        const DownloadedImage image = m.downloader->getDownloadedImage();
        const Vec2i size = m.downloader->getDownloadedImageSize();
        // Only a complete picture of three bytes per pixel is passed on: 640 by 360 must give
        // 691200 bytes. Until then the view stays empty, so callers have to ask again in later
        // frames. The 3ll makes the product 64 bits wide.
        if (image.size > 0 && image.size == 3ll * size.x * size.y) {
            view = DownloadedView{image.data, size.x, size.y};
        }
    }
    return view;
}

Texture PanoramaVideo::getDownloadTexture(i32 index) {
    return index == 0 && impl_ != nullptr ? impl_->downloadTexture : Texture();
}

// doUpdate has already tested the host, the settings and impl_, and this method relies on that.
void PanoramaVideo::extractFrames() {
    SceneHost* host = getHost();
    Config::PanoramaVideoSettings* pv = getPanoramaVideoSettings();
    std::string folder = host->getProjectSettings().raw_rec_extraction_settings.extraction_path;
    // The folder is chosen in this order: the extraction path of the settings, the project's
    // directory, then the user's videos directory.
    if (folder.empty()) {
        folder = path_directory(RendererEnv::from(host).projectFolder());
    }
    if (folder.empty()) {
        folder = get_videos_dir();
    }
    // The stamp is taken once, so the pictures that all streams write in one step carry the same
    // time.
    const std::string stamp = time_stamp_for_file_name();
    for (VideoCaptureBase* capture : getCaptureList()) {
        Config::PanoramaVideoStream* stream = stream_by_id(*pv, capture->getStreamId());
        ImageTransferApi* transfer = capture->getImageTransfer(stream);
        if (stream == nullptr || transfer == nullptr) {
            continue;
        }
        Texture texture = transfer->getTexture(stream->typeData.video.image_transfer, false);
        if (!texture.isValid() || texture.getWidth() <= 0 || texture.getHeight() <= 0) {
            continue;
        }
        // Each stream gets a folder named by its id, so the files of stream 2 go to "<folder>/2/".
        const std::string directory = folder + "/" + std::to_string(capture->getStreamId()) + "/";
        if (!is_directory(directory) && !create_directories(directory)) {
            KAVO_LOG_ERROR("Unable to create the frame extraction folder %s", directory.c_str());
            continue;
        }
        const i32 w = texture.getWidth();
        const i32 h = texture.getHeight();
        // The 4 is provisional for formats other than RGB; the test below lets only RGBA and SRGBA
        // through with it.
        const i32 bpp = texture.getFormat() == TextureFormat::RGB ? 3 : 4;
        std::vector<u8> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp));
        if (bpp == 3 || texture.getFormat() == TextureFormat::RGBA || texture.getFormat() == TextureFormat::SRGBA) {
            texture.download({pixels.data(), static_cast<i32>(pixels.size())});
        } else {
            continue; // formats without an 8-bit read-back are not extracted
        }
        // The stamp has one-second resolution: the frame index keeps pictures
        // extracted within one second apart.
        const std::string file =
            directory + stamp + "_" + string_format("%06d", impl_->extractedFrames) + ".tga";
        EncodedFile tga;
        // The picture is encoded into memory first and written to disk in one go. A failure of
        // either step is logged, and the loop goes on with the next stream.
        if (stbi_write_tga_to_func(EncodedFile::append, &tga, w, h, bpp, pixels.data()) == 0 || !tga.saveTo(file)) {
            KAVO_LOG_ERROR("Unable to write the extracted frame %s", file.c_str());
            continue;
        }
        // Counts only pictures that were saved, across all streams: if stream 1 writes number
        // 000007, stream 2 writes 000008 in the same step.
        ++impl_->extractedFrames;
    }
}

void PanoramaVideo::doDrawGuiProperties(GuiParameters* gui) {
    draw_panorama_video_gui(*this, gui);
}

void register_panorama_video_entity(VideoCaptureMaker maker) {
    // The lambda holds its own copy of the maker and gives one to each entity it creates, so the
    // caller's object need not outlive this call.
    register_entity_kind(Config::EntityType::panorama_video,
                         [maker](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return PanoramaVideo::create(host, settings, maker);
                         });
}

} // namespace Kavo
