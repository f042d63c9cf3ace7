/*
 * Draws several camera streams as one stitched panorama on a selectable geometry. create builds
 * the whole state in an Impl or returns an inactive cube without one, which most methods test for
 * first. Each frame, update swaps the stream textures, refreshes the geometry, colour, neighbour
 * and adjustment state and rebuilds the shader programs when a compiled-in switch or count has
 * changed; draw then picks the program for the eye and fills its per-stream uniform arrays. The
 * GUI pass edits the settings and leaves behind the hovered camera pair, which the next update and
 * draw use for previews and highlights.
 */
#include "entity/video_cube/video_cube.h"
#include "entity/video_cube/video_cube_gui.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/panorama_video_settings_helpers.h"
#include "entity/entity.h"
#include "entity/entity_graphics.h"
#include "entity/video_cube/gpu_auto.h"
#include "graphics/gl/global.h"
#include "graphics/im_draw/im_draw.h"
#include "utils/checked_cast.h"
#include "modules/video_capture/video_capture.h"
#include "entity/virtual_camera_rig.h"
#include "processing/calibration/calibration.h"
#include "entity/remote_zirodava_ids.h"
#include "renderer/panorama_video_utils.h"
#include "scene/camera_control.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "math/color.h"
#include "utils/log.h"
#include "window/imgui_compat.h"

namespace Kavo {

namespace {

// Climbs to the topmost ancestor; a null entity gives null, which callers must handle.
Entity* tree_root(Entity* e) {
    while (e != nullptr && e->getParent() != nullptr) {
        e = e->getParent();
    }
    return e;
}

// Elements 12 to 14 are the translation of a column-major matrix.
Vec3 translation_of(const Mat4& m) {
    return Vec3{m.m[12], m.m[13], m.m[14]};
}

} // namespace

struct VideoCube::Impl {
    RendererEnv env;
    Entity* owner = nullptr;
    Shader shaderAll;
    Shader shaderLeft;
    Shader shaderRight;
    // Handed out as a shared pointer by getFrameCacheManager, so it can outlive the cube.
    std::shared_ptr<FrameCacheManager> frameCache;
    // Unique ids in stream order. The position in this list, or in the left or right list for an
    // eye's program, is the stream's index in the shader arrays.
    std::vector<i32> streamIds;
    std::vector<i32> leftStreamIds;
    std::vector<i32> rightStreamIds;
    ColorState color;
    std::vector<std::unique_ptr<GeometryProvider>> providers;
    // Position in providers for the GUI. update and draw look the provider up by the geometry type
    // in the settings instead, so the two must agree.
    i32 geometryIndex = 0;
    std::unique_ptr<ManualAdjustment> manualAdjustment;
    // What the current programs were built with. update compares against it to decide on a
    // rebuild, and draw consults it before setting optional uniforms.
    VideoCubeProgramConfig compiled;
    std::vector<Vec4> spaceSharingPositions; // x, y, z and distance, nearest first
    // Camera ids of the stitch adjustment under the mouse, in the order cam_id_1, cam_id_2;
    // written at the end of the GUI pass.
    Vec2i hoveredPair{-1, -1};
    VideoCubeGuiState gui;
    VideoCubeHorizon horizon;
    Texture missingPicture;     // 1 x 1 RGB for a stream no capture serves
    Texture pixelIdPlaceholder; // 1 x 1 RGBA16UI where a source has no pixel-id texture
    i32 programBuilds = 0;
    std::unique_ptr<Calibration> calibration;
    // What the horizon tool's marker measurement sees in this frame.
    Config::PanoramaVideoSettings* measureSettings = nullptr;
    std::vector<CapturePictureSource*> measureCaptures;

    Impl(RendererEnv e, const Config::PanoramaVideoSettings& s) : env(e), color(e, s) {}

    // Every live stitched renderer, for space sharing (render thread only).
    static std::vector<Impl*>& live() {
        static std::vector<Impl*> cubes;
        return cubes;
    }

    // Records the switches and counts in compiled first, because the defines of all three programs
    // come from it. spaceSharingCount is not set here: update stores it before calling, and other
    // callers reuse the last value.
    void buildPrograms(const Config::PanoramaVideoSettings& s) {
        compiled.color = color.switches();
        compiled.gammaCorrection = s.typeData.panorama_video_config.use_gamma_correction;
        compiled.spaceSharing = s.typeData.panorama_video_config.use_space_sharing;
        compiled.stitchAdjustments = KAVO_CAST(i32, s.typeData.panorama_video_config.stitch_adjustments.size());
        ShaderFactory& shaders = env.graphics->getShaderFactory();
        // The stream count is part of the defines, so each eye list needs its own program even
        // though the shader source is the same.
        auto build = [&](const std::vector<i32>& ids) {
            const std::vector<std::string> defines = video_cube_defines(KAVO_CAST(i32, ids.size()), compiled);
            return shaders.instanceVertFrag("video_cube_rgb", defines, defines);
        };
        shaderAll = build(streamIds);
        shaderLeft = build(leftStreamIds);
        shaderRight = build(rightStreamIds);
        ++programBuilds;
    }

    GeometryProvider* provider(GeometryType type) {
        for (auto& p : providers) {
            if (p->getInfo().type == type) {
                return p.get();
            }
        }
        return nullptr;
    }

    // One texture per id: the first capture of the stream that has an image
    // transfer; the 1 x 1 placeholder where none does.
    std::vector<Texture> streamTextures(Config::PanoramaVideoSettings& s, const CaptureList& captures,
                                        const std::vector<i32>& ids) {
        // The result has exactly one entry per id, in the same order; draw relies on this when it
        // indexes textures and ids together.
        std::vector<Texture> out;
        for (i32 id : ids) {
            Texture found;
            Config::PanoramaVideoStream* stream = find_video_stream(&s, id);
            for (VideoCaptureBase* capture : captures) {
                if (capture == nullptr || capture->getStreamId() != id || stream == nullptr) {
                    continue;
                }
                // The search ends at the first capture that offers a transfer, even if its texture
                // turns out invalid; the placeholder then steps in.
                if (ImageTransferApi* transfer = capture->getImageTransfer(stream)) {
                    found = transfer->getTexture(stream->typeData.video.image_transfer, false);
                    break;
                }
            }
            if (!found.isValid()) {
                // Created on first need and kept, so the GUI can recognise a missing stream by
                // this texture's handle.
                if (!missingPicture.isValid()) {
                    missingPicture = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGB,
                                                     TextureFilter::Linear, TextureWrap::ClampToEdge);
                }
                found = missingPicture;
            }
            out.push_back(found);
        }
        return out;
    }

    // Other stitched panoramas of the owner's entity tree, nearest first.
    std::vector<Vec4> collectSpaceSharing(const Mat4& world) {
        std::vector<Vec4> out;
        Entity* root = tree_root(owner);
        if (root == nullptr) {
            return out;
        }
        const Vec3 self = translation_of(world);
        for (Impl* other : live()) {
            // Skips this cube, cubes without an owner and cubes in another entity tree.
            if (other == this || other->owner == nullptr || tree_root(other->owner) != root) {
                continue;
            }
            const Vec3 p = translation_of(other->owner->getLocalTransform());
            out.push_back(Vec4{p.x, p.y, p.z, length(p - self)});
        }
        // The stable sort leaves equally distant neighbours in registration order, so their
        // indices do not swap between frames.
        std::stable_sort(out.begin(), out.end(), [](const Vec4& a, const Vec4& b) { return a.w < b.w; });
        return out;
    }
};

// A null impl makes an inactive cube, which is never registered. The Impl lives on the heap, so
// the registered address stays valid when the unique pointer is moved.
VideoCube::VideoCube(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    if (impl_ != nullptr) {
        Impl::live().push_back(impl_.get());
    }
}

// Unregisters before the impl_ member is destroyed, so that no other cube's collectSpaceSharing
// finds a dangling pointer.
VideoCube::~VideoCube() {
    if (impl_ != nullptr) {
        auto& live = Impl::live();
        live.erase(std::remove(live.begin(), live.end(), impl_.get()), live.end());
    }
}

// Besides building the cube, this writes to the settings: streams without a rig view get a default
// one, and an unknown geometry is replaced. On failure the caller receives a cube without an Impl
// rather than a null pointer.
std::unique_ptr<VideoCube> VideoCube::create(RendererEnv env, Config::PanoramaVideoSettings* settings, Entity* owner,
                                             RawRecorderThreadedApi* recorder,
                                             std::unique_ptr<PluginImageDispatch> plugins, bool layoutNewViews) {
    auto invalid = [] { return std::unique_ptr<VideoCube>(new VideoCube(nullptr)); };
    if (!env.isComplete() || settings == nullptr || recorder == nullptr) {
        return invalid();
    }
    std::vector<Config::PanoramaVideoStream*> streams = get_panorama_video_streams(*settings);
    if (streams.empty()) {
        KAVO_LOG_ERROR("Can't have a video cube when there are no streams");
        return invalid();
    }
    Config::PanoramaVideoPanoramaVideoConfig& config = settings->typeData.panorama_video_config;
    bool appended = false;
    for (Config::PanoramaVideoStream* stream : streams) {
        if (find_camera_rig_view(*settings, stream->id) == nullptr) {
            config.camera_rig.views.push_back(default_camera_view(stream->id));
            appended = true;
        }
    }
    // The ring layout runs only when a view was added and the caller asked for it, so a rig that
    // already has a view for each stream keeps its arrangement.
    if (appended && layoutNewViews) {
        arrange_camera_rig_views_in_ring(&config.camera_rig, std::numeric_limits<i32>::min());
    }

    auto impl = std::make_unique<Impl>(env, *settings);
    impl->owner = owner;
    impl->frameCache = std::make_shared<FrameCacheManager>(FrameCacheManager::createImpl(recorder, std::move(plugins)));
    for (Config::PanoramaVideoStream* stream : streams) {
        const i32 id = stream->id;
        // A repeated id would take a second slot in the shader arrays. With ids 1, 2, 2, 3 the
        // list becomes 1, 2, 3 and the repeat is logged.
        if (std::find(impl->streamIds.begin(), impl->streamIds.end(), id) != impl->streamIds.end()) {
            KAVO_LOG_ERROR("Got duplicate stream ids: %d", id);
            continue;
        }
        impl->streamIds.push_back(id);
        // A stream visible in both eyes enters both lists. Since ids are appended in stream order,
        // each eye list is an ordered subset of streamIds.
        if (stream->typeData.video.visible_in_eye == Config::StereoEye::both || stream->typeData.video.visible_in_eye == Config::StereoEye::left) {
            impl->leftStreamIds.push_back(id);
        }
        if (stream->typeData.video.visible_in_eye == Config::StereoEye::both || stream->typeData.video.visible_in_eye == Config::StereoEye::right) {
            impl->rightStreamIds.push_back(id);
        }
        if (find_camera_rig_view(*settings, id) == nullptr) {
            KAVO_LOG_WARN("Failed to find view for panorama video in camera file: %d, using defaults", id);
            config.camera_rig.views.push_back(default_camera_view(id));
        }
    }

    impl->providers.push_back(Sphere::create(env, *settings));
    impl->providers.push_back(
        GpuAuto::create(env, KAVO_CAST(i32, impl->streamIds.size()), settings, impl->streamIds, "GPU Auto"));
    impl->providers.push_back(ModelGeometry::create(env, *settings));
    impl->providers.push_back(ExternalGeometry::create(env));
    // -1 marks "not found" during the search; after the fallback below, the index is valid.
    impl->geometryIndex = -1;
    for (size_t i = 0; i < impl->providers.size(); ++i) {
        if (impl->providers[i]->getInfo().type == config.geometry) {
            impl->geometryIndex = KAVO_CAST(i32, i);
            break;
        }
    }
    if (impl->geometryIndex < 0) {
        impl->geometryIndex = 0;
        // The settings are corrected along with the index; otherwise update and draw would look
        // for the old type, find no provider and show nothing.
        config.geometry = impl->providers.front()->getInfo().type;
        KAVO_LOG_WARN("Specified geometry not found, setting to %s", impl->providers.front()->getInfo().name);
    }

    impl->manualAdjustment = ManualAdjustment::create();
    CalibrationEnv calibrationEnv{env.scene, env.graphics, env.scene->getApplicationSettings(), {}};
    ImageTransferHost* transfers = entity_graphics(env.scene);
    calibrationEnv.cuda = transfers != nullptr ? transfers->getCudaDevice() : nullptr;
    SceneHost* host = env.scene;
    // The callbacks capture only the scene pointer and ask for the register and the scene manager
    // on every call, so either may be null at that time.
    calibrationEnv.virtualCameras.has = [host](Config::PanoramaVideoSettings& s) {
        return host->getEntityRegister() != nullptr && host->getSceneManager() != nullptr &&
               !virtual_camera_view_ids(*host->getEntityRegister(), *host->getSceneManager(), s).empty();
    };
    calibrationEnv.virtualCameras.calculate = [host](Config::PanoramaVideoSettings& s) {
        if (host->getEntityRegister() != nullptr && host->getSceneManager() != nullptr) {
            calculate_rig_from_virtual_cameras(*host->getEntityRegister(), *host->getSceneManager(), &s);
        }
    };
    impl->calibration = std::make_unique<Calibration>(calibrationEnv, *settings);
    impl->horizon.setGraphics(env.graphics);
    // The callback may keep this raw pointer: the horizon tool that stores it is a member of the
    // same Impl, whose address does not change when ownership passes to the VideoCube.
    Impl* cube = impl.get();
    impl->horizon.setMarkerMeasure([cube]() -> std::optional<HorizonMarkerMeasurement> {
        // Without measureSettings the call comes from outside horizon.update, and there are no
        // pictures to measure.
        if (cube->calibration == nullptr || cube->measureSettings == nullptr) {
            return std::nullopt;
        }
        Config::PanoramaVideoSettings& s = *cube->measureSettings;
        MeasuredMarkerPose pose;
        if (!measure_marker_pose(*cube->calibration, s, s.typeData.panorama_video_config.horizon_marker,
                                 cube->measureCaptures, &pose)) {
            return std::nullopt;
        }
        return HorizonMarkerMeasurement{pose.position, pose.rotation, pose.residual};
    });
    impl->pixelIdPlaceholder = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA16UI,
                                               TextureFilter::Nearest, TextureWrap::ClampToEdge);
    impl->buildPrograms(*settings);
    // All three programs must build, even if one eye has no streams. The discarded Impl was not
    // yet registered, as only the VideoCube constructor does that.
    if (!impl->shaderAll.isValid() || !impl->shaderLeft.isValid() || !impl->shaderRight.isValid()) {
        return invalid();
    }
    return std::unique_ptr<VideoCube>(new VideoCube(std::move(impl)));
}

// Returns null both for an inactive cube and for a cache that reports itself invalid, so callers
// need a single check.
std::shared_ptr<FrameCacheManager> VideoCube::getFrameCacheManager() {
    if (impl_ == nullptr || impl_->frameCache == nullptr || !impl_->frameCache->isValid()) {
        return nullptr;
    }
    return impl_->frameCache;
}

GeometryProvider* VideoCube::getGeometryProvider(GeometryType type) {
    if (impl_ == nullptr) {
        return nullptr;
    }
    GeometryProvider* p = impl_->provider(type);
    if (p == nullptr) {
        KAVO_LOG_ERROR("Unable to find specified geometry");
    }
    return p;
}

// For setting changes that update does not detect itself, such as a new number of stitch
// adjustments or a toggled gamma correction.
void VideoCube::rebuildPrograms(const Config::PanoramaVideoSettings& settings) {
    if (impl_ != nullptr) {
        impl_->buildPrograms(settings);
    }
}

// Dereferences impl_ without a test, unlike the accessors below: call it only on a cube whose
// creation succeeded.
VideoCubeHorizon& VideoCube::horizon() {
    return impl_->horizon;
}

i32 VideoCube::programBuilds() const {
    return impl_ != nullptr ? impl_->programBuilds : 0;
}

const std::vector<i32>& VideoCube::streamIds() const {
    // A static empty list lets an inactive cube return a reference that stays valid.
    static const std::vector<i32> none;
    return impl_ != nullptr ? impl_->streamIds : none;
}

const std::vector<i32>& VideoCube::leftStreamIds() const {
    static const std::vector<i32> none;
    return impl_ != nullptr ? impl_->leftStreamIds : none;
}

const std::vector<i32>& VideoCube::rightStreamIds() const {
    static const std::vector<i32> none;
    return impl_ != nullptr ? impl_->rightStreamIds : none;
}

ColorState* VideoCube::colorState() {
    return impl_ != nullptr ? &impl_->color : nullptr;
}

Calibration* VideoCube::getCalibration() {
    return impl_ != nullptr ? impl_->calibration.get() : nullptr;
}

// Per-frame work that must precede draw. The order counts: textures are swapped before the
// geometry provider receives them, and colour switches and neighbours are settled before the one
// possible program rebuild.
void VideoCube::update(UpdateParameters* params, const Mat4& world, Config::EntitySettings* entitySettings,
                       Config::PanoramaVideoSettings* settings, const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    for (VideoCaptureBase* capture : captures) {
        if (capture == nullptr) {
            continue;
        }
        Config::PanoramaVideoStream* stream = find_video_stream(settings, capture->getStreamId());
        if (stream == nullptr) {
            continue;
        }
        // Streams for which this is false are left alone here.
        if (!stream_swaps_textures(*stream)) {
            continue;
        }
        if (ImageTransferApi* transfer = capture->getImageTransfer(stream)) {
            transfer->swapTextures(stream->typeData.video.image_transfer, params != nullptr ? params->time : 0.0);
        }
    }
    // The captures as the calibration reads them (stream id and picture).
    const std::vector<CapturePictureSource*> pictures(captures.begin(), captures.end());
    m.measureSettings = settings;
    m.measureCaptures = pictures;
    m.horizon.update(params, world, settings, m.gui.dragToAdjust);
    m.measureSettings = nullptr;
    m.measureCaptures.clear();
    ImDraw* drawList = params != nullptr ? params->drawList : nullptr;
    if (drawList != nullptr && settings->typeData.panorama_video_config.show_camera_ids) {
        // Each camera's id a hand's breadth in front of the viewer, in the camera's direction.
        CameraControl* control = m.env.scene != nullptr ? m.env.scene->getCameraControl() : nullptr;
        // The labels are placed around the viewer, or around the origin when the scene has no
        // camera control.
        const Vec3 viewer = control != nullptr ? control->getPose() : Vec3{0, 0, 0};
        drawList->pushTransform(camera_label_transform(world, viewer));
        for (const CameraLabel& label : camera_labels(*settings, m.streamIds, color_accent())) {
            // The label's position is also its direction from the viewer, so its negative points
            // back at the viewer.
            drawList->drawLabelFacing(label.text.c_str(), label.position, -label.position, 0.01f, label.colour);
        }
        drawList->popTransform();
    }
    if (m.frameCache != nullptr && m.frameCache->isValid() && entitySettings != nullptr) {
        m.frameCache->setEntityId(entitySettings->id);
    }
    bool changed = m.color.refresh(*settings); // also refills the curve texture
    // Catches switches that differ from the compiled ones even when refresh reported no change.
    if (!(m.color.switches() == m.compiled.color)) {
        changed = true;
    }
    const Config::PanoramaVideoPanoramaVideoConfig& config = settings->typeData.panorama_video_config;
    if (config.use_space_sharing) {
        // Collected anew each frame because the panoramas can move. Movement only alters uniforms;
        // a rebuild is needed when the count changes, for instance from 2 neighbours to 3, or to 0
        // when sharing is turned off.
        m.spaceSharingPositions = m.collectSpaceSharing(world);
    } else {
        m.spaceSharingPositions.clear();
    }
    const i32 sharing = KAVO_CAST(i32, m.spaceSharingPositions.size());
    if (sharing != m.compiled.spaceSharingCount) {
        m.compiled.spaceSharingCount = sharing;
        changed = true;
    }
    // Gathers all reasons into one rebuild, so a colour and a neighbour change in the same frame
    // compile the programs once.
    if (changed) {
        m.buildPrograms(*settings);
    }
    // Only the selected provider is updated. It receives the textures of all streams, whatever eye
    // is drawn later.
    if (GeometryProvider* p = m.provider(config.geometry)) {
        p->update(params, settings, world, m.streamTextures(*settings, captures, m.streamIds), m.owner);
    }
    m.manualAdjustment->update(config.manual_adjustment);
    m.color.matte().update(settings->matte_key);
    if (m.frameCache != nullptr && m.frameCache->isValid()) {
        m.calibration->update(params, world, *settings, pictures);
    }
    if (drawList != nullptr) {
        // The plane of the adjustment whose controls the mouse is over.
        for (const Config::StitchAdjustment& a : config.stitch_adjustments) {
            // The ids must match in order: an adjustment stored as (2, 1) is not previewed for a
            // hovered pair (1, 2).
            if (a.use_plane_adjustment && a.cam_id_1 == m.hoveredPair.x && a.cam_id_2 == m.hoveredPair.y) {
                drawList->pushTransform(stitch_plane_preview_transform(a.plane_adjustment));
                drawList->drawRect(Vec3{0, 0, a.plane_adjustment.z}, Vec2{100, 100}, Vec4{0.4f, 0.1f, 0.1f, 0.4f});
                drawList->popTransform();
            }
        }
    }
}

// Relies on the state left by the last update. Apart from the mesh transform, all uniforms are set
// once, before the mesh loop.
void VideoCube::draw(DrawParameters* params, const Mat4& world, const Mat4& viewProjection,
                     Config::PanoramaVideoSettings* settings, const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::PanoramaVideoPanoramaVideoConfig& config = settings->typeData.panorama_video_config;
    GeometryProvider* provider = m.provider(config.geometry);
    if (provider == nullptr) {
        return;
    }
    // Without parameters, or in view mode 1, every stream is drawn. Otherwise eye 1 selects the
    // left program and eye 2 the right one, and any other eye value falls back to all streams.
    const bool allStreams = params == nullptr || params->viewMode == 1;
    const i32 eye = params != nullptr ? params->eye : 0;
    Shader* shader = &m.shaderAll;
    const std::vector<i32>* ids = &m.streamIds;
    if (!allStreams && eye == 2) {
        shader = &m.shaderRight;
        ids = &m.rightStreamIds;
    } else if (!allStreams && eye == 1) {
        shader = &m.shaderLeft;
        ids = &m.leftStreamIds;
    }
    // An eye with no visible streams draws nothing, not even the debug and calibration overlays at
    // the end.
    if (ids->empty()) {
        return;
    }
    Shader& s = *shader;
    const Texture fallback = m.env.graphics->getPlaceholderTexture();
    const Texture depth = provider->getDepthTexture();

    s.setMat4("mvp", viewProjection * world);
    s.setInt("show_stitch", config.show_stitch_zones ? 1 : 0);
    s.setInt("enable_depth", depth.isValid() ? 1 : 0);
    // Samplers are always bound (the fallback when off) so that no sampler
    // of another type shares a texture unit with them.
    s.setTexture("depth_texture", depth.isValid() ? depth : fallback);
    const bool manual = ManualAdjustment::isActive(config.manual_adjustment);
    s.setInt("enable_manual_adjustment", manual ? 1 : 0);
    s.setTexture("manual_adjustment_texture", manual ? m.manualAdjustment->getTexture() : fallback);
    const std::vector<Texture> textures = m.streamTextures(*settings, captures, *ids);
    s.setTextures("textures", textures);
    const i32 adjustments = KAVO_CAST(i32, config.stitch_adjustments.size());
    if (m.compiled.spaceSharingCount > 0 || m.compiled.stitchAdjustments > 0) {
        s.setMat4("world_matrix", world);
    }
    // The arrays are uploaded only if their length equals the count compiled into the program.
    // After an adjustment is added, they are skipped until the programs are rebuilt.
    if (adjustments > 0 && adjustments == m.compiled.stitchAdjustments) {
        // Takes the ids of the chosen eye, since the program numbers its cameras by position in
        // that list.
        const StitchAdjustmentUniforms a = stitch_adjustment_uniforms(config.stitch_adjustments, *ids, eye, m.hoveredPair);
        s.setIntArray("adjust_stitch_cam_id_1", a.camId1);
        s.setIntArray("adjust_stitch_cam_id_2", a.camId2);
        s.setFloatArray("adjust_stitch_amount", a.amount);
        s.setVec3Array("adjust_stitch_amount_asymmetric", a.asymmetric);
        s.setVec4Array("adjust_stitch_plane", a.plane);
        s.setIntArray("adjust_stitch_highlight", a.highlight);
    }
    const CameraUniforms cams = camera_uniforms(*settings, *ids);
    s.setMat4Array("video_view_projection_matrices", cams.worldToCamera);
    s.setVec2Array("offsets", cams.offsets);
    s.setFloatArray("max_theta", cams.maxTheta);
    std::vector<r32> aspects;
    // One array per crop property, indexed by stream, as the uniforms expect. Two streams with
    // left crops 0.1 and 0.2 give crops[0] = {0.1, 0.2}.
    std::vector<r32> crops[7];
    for (size_t i = 0; i < ids->size(); ++i) {
        aspects.push_back(stream_aspect(textures[i].isValid() ? textures[i].getSize() : Vec2i{0, 0}));
        const Config::PanoramaVideoStream* stream = find_video_stream(settings, (*ids)[i]);
        // An id without a stream gets default crop values, so that later streams keep their index.
        const Config::CropData crop = stream != nullptr ? stream->typeData.video.crop : Config::CropData{};
        // The order must match cropNames below, because the two are paired by index alone.
        const r32 values[7] = {crop.left,     crop.right,  crop.up, crop.down, crop.circular,
                               crop.vignetting_compensation, crop.vignetting_linearity};
        for (int c = 0; c < 7; ++c) {
            crops[c].push_back(values[c]);
        }
    }
    s.setFloatArray("aspects", aspects);
    const char* cropNames[7] = {"video_crop_left",   "video_crop_right",        "video_crop_up",
                                "video_crop_down",   "video_crop_circular",     "vignetting_compensation",
                                "vignetting_linearity"};
    for (int c = 0; c < 7; ++c) {
        s.setFloatArray(cropNames[c], crops[c]);
    }
    s.setFloat("blend_distance", clamp_unit_interval(config.blend_distance));
    s.setFloat("blend_curve", clamp_unit_interval(config.blend_curve));
    s.setFloatArray("k", cams.k);
    // Needs both the current setting and the compiled switch, as the two can differ until the next
    // rebuild.
    if (settings->basic_color_adjustments && m.compiled.color.basic) {
        s.setVec3Array("color_gain", cams.colorGain);
    }
    m.color.setUniforms(s, *settings, m.compiled.color.matte);
    if (m.compiled.spaceSharingCount > 0) {
        // The w component only served for sorting; the shader receives positions, nearest first.
        std::vector<Vec3> positions;
        for (const Vec4& p : m.spaceSharingPositions) {
            positions.push_back(Vec3{p.x, p.y, p.z});
        }
        if (KAVO_CAST(i32, positions.size()) == m.compiled.spaceSharingCount) {
            s.setVec3Array("space_sharing_pos", positions);
        }
    }
    std::vector<i32> vpIds = get_remote_zirodava_vp_ids(settings, m.env.scene, m.owner);
    // Brings the list to one entry per stream of this program, padding with 0.
    vpIds.resize(ids->size(), 0);
    s.setIntArray("remote_zirodava_vp_id", vpIds);
    s.setInt("remote_zirodava_id", remote_zirodava_id(settings, m.env.scene, m.owner));
    std::vector<Texture> pixels = get_capture_pixel_id_textures(captures, settings);
    std::vector<i32> allocated;
    for (Texture& t : pixels) {
        allocated.push_back(t.isValid() ? 1 : 0);
        // An invalid texture is replaced by one of the same integer format, and its flag stays 0
        // so the shader can tell the two apart.
        if (!t.isValid()) {
            t = m.pixelIdPlaceholder;
        }
    }
    // One entry per stream of the program: entries without a pixel-id source
    // are placeholders marked unallocated.
    pixels.resize(ids->size(), m.pixelIdPlaceholder);
    allocated.resize(ids->size(), 0);
    s.setTextures("pixel_tex", pixels);
    s.setIntArray("pixel_tex_allocated", allocated);

    // Any one of these makes the picture partly transparent. The blend is source + destination x
    // (1 - source alpha), which suits colour already multiplied by its alpha; it is switched off
    // again after the meshes.
    const bool blend = video_alpha(*settings) != 1.0f || settings->use_chroma_key || MatteKey::isActive(settings->matte_key);
    if (blend) {
        gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    }
    // The pixel-id attachment exists only on the output targets.
    const bool pixelIds = m.env.scene->getProjectSettings().automatic_video_packing && gl_get_draw_framebuffer() != 0;
    if (pixelIds) {
        gl_set_draw_buffers(0x3);
    }
    for (const MeshWithTransform& mesh : provider->getMeshWithTransforms(settings)) {
        if (mesh.mesh == nullptr) {
            continue;
        }
        s.setMat4("mesh_transform", mesh.transform);
        mesh.mesh->draw(s);
    }
    // Reset before the debug and calibration drawing, so those run with the first draw buffer
    // alone.
    if (pixelIds) {
        gl_set_draw_buffers(0x1);
    }
    if (blend) {
        gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    }
    provider->drawDebug(viewProjection * world);
    m.calibration->draw(viewProjection, world, *settings);
}

// Hands the GUI pointers into the Impl and callbacks that refer to this call's arguments. parts is
// therefore built anew for each call, and its callbacks must not be kept beyond it.
void VideoCube::drawRendererGui(GuiParameters* /*gui*/, Config::PanoramaVideoSettings* settings,
                                const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        drawInactiveVideoCubeGui();
        return;
    }
    Impl& m = *impl_;
    VideoCubeGuiParts parts;
    parts.providers = &m.providers;
    parts.geometryIndex = &m.geometryIndex;
    parts.streamIds = m.streamIds;
    parts.color = &m.color;
    parts.horizon = &m.horizon;
    parts.manualAdjustment = m.manualAdjustment.get();
    // Compiles at once, inside the GUI pass, so the draw that follows already uses programs that
    // match the edited settings.
    parts.rebuildPrograms = [&m, settings] { m.buildPrograms(*settings); };
    parts.streamSize = [&m, settings, &captures](i32 id) {
        const std::vector<Texture> t = m.streamTextures(*settings, captures, {id});
        // The placeholder is a valid 1 x 1 texture, so its handle is compared to report 0 x 0 for
        // a stream without a picture.
        const bool known = !t.empty() && t[0].isValid() && t[0].getHandle() != m.missingPicture.getHandle();
        return known ? Vec2i{t[0].getWidth(), t[0].getHeight()} : Vec2i{0, 0};
    };
    Calibration* calibration = m.calibration.get();
    parts.calibrationPanel = [calibration, settings](const std::function<void()>& rigEditor) {
        calibration->drawGui(rigEditor, *settings);
    };
    draw_video_cube_gui(m.gui, parts, settings);
    // Read after the GUI has run, because that call updates the hovered adjustment.
    m.hoveredPair = Vec2i{m.gui.hoveredAdjustment.cam_id_1, m.gui.hoveredAdjustment.cam_id_2};
}

} // namespace Kavo
