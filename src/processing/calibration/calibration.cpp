#include "processing/calibration/calibration.h"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "config/panorama_video_settings_helpers.h"
#include "graphics/gl/global.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/mesh/mesh_factory.h"
#include "config/lens_coefficients.h"
#include "config/lens_projection.h"
#include "math/checked_cast.h"
#include "math/matrix.h"
#include "math/rotation.h"
#include "processing/auto_calibration/auto_calibration_views.h"
#include "processing/calibration/calibration_auto.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/marker_panel.h"
#include "processing/calibration/rig_operations.h"
#include "processing/calibration/staged_solve.h"
#include "scene/scene_host.h"
#include "scene/update_parameters.h"
#include "utils/color.h"
#include "sync/image_transfer_host.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

constexpr r32 kNearlyEqual = 0.00011920929f;

bool fits_r32(r64 v) {
    return std::isfinite(v) && std::fabs(v) <= static_cast<r64>(std::numeric_limits<r32>::max());
}

Quat view_quat(const Config::CameraRigSettingsView& view) {
    return view.rotation.toQuat(RotationOrder::z_y_x);
}

Config::CameraRigSettingsView default_view(i32 no) {
    Config::CameraRigSettingsView v;
    v.no = no;
    return v;
}

Quat rig_global_quat(const Config::CameraRigSettings& rig) {
    return rig.global_rotation.kind == 0 ? Quat{1, 0, 0, 0} : rig.global_rotation.toQuat(RotationOrder::z_y_x);
}

Quat quat_of(const r64 q[4]) {
    return Quat{static_cast<r32>(q[0]), static_cast<r32>(q[1]), static_cast<r32>(q[2]), static_cast<r32>(q[3])};
}

// The last check result, when it has a marker seen at least once.
const MarkerCheckResult* drawable_check_result(const CalibrationCheckData& check) {
    if (!check.hasResult || check.results.empty()) {
        return nullptr;
    }
    const MarkerCheckResult& last = check.results.back();
    if (last.markers.empty() || last.markers.back().views.empty()) {
        return nullptr;
    }
    return &last;
}

// Each marker corner's viewing ray from every camera that saw it, and rings
// at the measured corners.
void draw_marker_rays(ImDraw* list, const Mat4& world, Config::PanoramaVideoSettings& settings,
                      const MarkerCheckResult& result) {
    const Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    const Quat global = rig_global_quat(rig);
    const Vec4 cornerColours[4] = {{0.902f, 0.188f, 0.776f, 1}, {0.188f, 0.420f, 0.902f, 1},
                                   {0.902f, 0.671f, 0.188f, 1}, {0.188f, 0.902f, 0.314f, 1}};
    list->pushTransform(world);
    for (const MarkerEstimate& marker : result.markers) {
        for (const MarkerView& view : marker.views) {
            const Config::CameraRigSettingsView* rigView = find_camera_rig_view(settings, view.camera);
            if (rigView == nullptr) {
                continue;
            }
            const r32 h = static_cast<r32>(view.height);
            for (size_t j = 0; j < view.imagePoints.size(); ++j) {
                const Vec2 p = view.imagePoints[j];
                const CameraViewRay ray = camera_view_pixel_to_ray(*rigView, view.width, view.height, rig.global_position,
                                                                   global, Vec2{p.x / h, 1.0f - p.y / h});
                const Vec4 colour = j < 4 ? cornerColours[j] : color_text();
                const Vec3 end = ray.origin + ray.direction * 50.0f;
                Vec3 side = cross(ray.direction, Vec3{0, 1, 0});
                if (length(side) < 1e-4f) {
                    side = Vec3{1, 0, 0};
                }
                side = normalize(side);
                list->drawLine(ray.origin, end, side, 0.0005f, colour);
                list->drawLine(ray.origin, end, cross(ray.direction, side), 0.0005f, colour);
            }
        }
        list->pushTransform(quat_to_mat4(global));
        r32 grey = 0.1f;
        for (const Vec3& corner : marker.corners) {
            const r32 l = length(corner);
            const Vec3 normal = l > 0.0f ? corner * (-1.0f / l) : Vec3{0, 0, 1};
            list->drawCircle(corner, 0.01f, 0.005f, normal, Vec4{grey, grey, grey, 1}, 16);
            grey += 0.2f;
        }
        list->popTransform();
    }
    list->popTransform();
}

bool same_texture_source(const Config::CalibrationBoard& a, const Config::CalibrationBoard& b) {
    return a.rows == b.rows && a.cols == b.cols && a.dictionary == b.dictionary &&
           std::fabs(a.marker_fill_ratio - b.marker_fill_ratio) < kNearlyEqual;
}

} // namespace

Vec2 crop_centre_offset(const Config::PanoramaVideoStream& stream) {
    const Config::PanoramaVideoStreamVideo& video = stream.typeData.video;
    const Config::CropData& c = video.crop;
    const r32 t = static_cast<r32>(video.width) / static_cast<r32>(video.height) * 2.0f;
    const r32 x = std::max((1.0f - c.left - c.right) * t, 0.0f) * 0.5f + t * c.left - t * 0.5f;
    const r32 y = std::max((1.0f - c.up - c.down) * 2.0f, 0.0f) * 0.5f + c.down * 2.0f - 1.0f;
    return Vec2{x, y};
}

bool apply_state_to_rig(const CalibrationState& state, Config::PanoramaVideoSettings& settings) {
    for (const CameraParameters& c : state.cameras) {
        const r64* groups[4] = {c.k, c.position, c.offset, c.rotation};
        const i32 sizes[4] = {5, 3, 2, 4};
        for (i32 g = 0; g < 4; ++g) {
            for (i32 i = 0; i < sizes[g]; ++i) {
                if (!fits_r32(groups[g][i])) {
                    return false;
                }
            }
        }
    }
    for (const CameraParameters& c : state.cameras) {
        Config::CameraRigSettingsView* view = find_camera_rig_view(settings, c.no);
        if (view == nullptr) {
            continue;
        }
        view->k.resize(5);
        for (i32 i = 0; i < 5; ++i) {
            view->k[static_cast<size_t>(i)] = KAVO_CAST(r32, c.k[i]);
        }
        view->position = Vec3{KAVO_CAST(r32, c.position[0]), KAVO_CAST(r32, c.position[1]), KAVO_CAST(r32, c.position[2])};
        view->offset = Vec2{KAVO_CAST(r32, c.offset[0]), KAVO_CAST(r32, c.offset[1])};
        view->rotation = Rotation::fromQuat(Quat{KAVO_CAST(r32, c.rotation[0]), KAVO_CAST(r32, c.rotation[1]),
                                                 KAVO_CAST(r32, c.rotation[2]), KAVO_CAST(r32, c.rotation[3])});
        view->max_theta = static_cast<r32>(lens_max_theta(c.k));
    }
    return true;
}

Calibration::Calibration(CalibrationEnv env, Config::PanoramaVideoSettings& settings)
    : f_(std::make_unique<Fields>()) {
    Fields& f = *f_;
    f.env = env;
    f.boardTextureSource = Config::CalibrationBoard{};
    const std::vector<Config::CameraRigSettingsView>& views = settings.typeData.panorama_video_config.camera_rig.views;
    if (!views.empty()) {
        auto d = f.data.lock();
        d->lockedCameraChoice = 1;
        d->lockedCamera = views.front().no;
        d->lockedForward = view_quat(views.front());
    }
    if (env.graphics != nullptr) {
        const Config::CalibrationBoard board = currentBoard();
        MeshFactory& meshes = env.graphics->getMeshFactory();
        f.boardMesh = meshes.instanceGenerated(MeshGenerator::calibrationBoard(board.cols, board.rows, board.square_length));
        const r32 side = env.settings != nullptr ? env.settings->marker_settings.marker_side_m : 0.1f;
        f.markerMesh = meshes.instanceGenerated(MeshGenerator::calibrationBoard(2, 2, side));
        f.cameraMesh = meshes.instanceGenerated(MeshGenerator::camera(90.0f, 1.7777778f, 6.0f, false));
        f.boardShader = env.graphics->getShaderFactory().instanceVertFrag("lines");
        f.cameraShader = env.graphics->getShaderFactory().instanceVertFrag("lines");
    }
    if (env.scene != nullptr) {
        f.remoteCalibration = env.scene->makeRemoteRigFollower();
    }
    updateCamerasFromSettings(settings);
    const bool cuda = env.graphics != nullptr && env.graphics->getCudaDevice() != nullptr;
    if (cuda) {
        auto continuous = std::make_unique<CalibrationAuto>(env.scene, true);
        if (continuous->autoCalibration().isValid()) {
            ShaderFactory& shaders = env.graphics->getShaderFactory();
            continuous->autoCalibration().setViews(std::make_unique<AutoCalibrationViews>(
                shaders.instanceVertFrag("lines_instanced"), shaders.instanceVertFrag("dog_bone"),
                env.graphics->getMeshFactory().instanceLines("line")));
            f.autoCalibration = std::move(continuous);
        }
    }
}

Calibration::~Calibration() {
    Fields& f = *f_;
    f.import.reset();
    f.autoCalibration.reset(); // its detectors' queued work drains before the solve thread below ends
    f.keepCalibrating.exchange(false);
    if (f.calibrationThread.joinable()) {
        f.calibrationThread.join();
    }
    f.remoteCalibration.reset();
    if (f.detection.valid()) {
        f.detection.wait();
    }
}

Mutex<CalibrationData>& Calibration::data() {
    return f_->data;
}

Mutex<CalibrationState>& Calibration::liveState() {
    return f_->liveState;
}

Calibration::Fields& Calibration::fields() {
    return *f_;
}

CalibrationAuto* Calibration::autoCalibration() {
    return f_->autoCalibration.get();
}

bool Calibration::isCalibrating() const {
    return f_->calibrating.load();
}

void Calibration::cancelCalibration() {
    f_->keepCalibrating.exchange(false);
}

void Calibration::waitForCalibration() {
    if (f_->calibrationThread.joinable()) {
        f_->calibrationThread.join();
    }
}

Config::MarkerSettings Calibration::currentMarkerSettings() const {
    return f_->env.settings != nullptr ? f_->env.settings->marker_settings : Config::MarkerSettings{};
}

void Calibration::requestMarkerCheck() {
    f_->markerCheckRequested = true;
}

RemoteRigFollower* Calibration::getRemoteCalibration() {
    return f_->remoteCalibration.get();
}

Config::CalibrationBoard Calibration::currentBoard() const {
    return f_->env.settings != nullptr ? f_->env.settings->calibration_board : f_->ownBoard;
}

void Calibration::setBoard(const Config::CalibrationBoard& board) {
    Fields& f = *f_;
    if (f.env.settings == nullptr) {
        f.ownBoard = board;
        return;
    }
    f.env.settings->calibration_board = board;
    if (f.env.graphics != nullptr) {
        f.boardMesh = f.env.graphics->getMeshFactory().instanceGenerated(
            MeshGenerator::calibrationBoard(board.cols, board.rows, board.square_length));
    }
}

bool Calibration::setBoardPreset(i32 index, r32 squareLength) {
    if (!is_calibration_board_preset(index)) {
        KAVO_LOG_ERROR("Invalid calibration board preset %d", index);
        return false;
    }
    Config::CalibrationBoard board = calibration_board_preset(index).board;
    board.square_length = squareLength;
    setBoard(board);
    return true;
}

void Calibration::updateCamerasFromSettings(Config::PanoramaVideoSettings& settings) {
    Fields& f = *f_;
    std::vector<Config::PanoramaVideoStream*> streams = get_panorama_video_streams(settings);
    auto live = f.liveState.lock();
    if (!live->cameras.empty() && live->cameras.size() != streams.size()) {
        KAVO_LOG_ERROR("Number of cameras has changed. Resetting calibration data");
        *live = CalibrationState{};
        auto d = f.data.lock();
        *d = CalibrationData{};
    }
    live->cameras.resize(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        CameraParameters& c = live->cameras[i];
        c.no = streams[i]->id;
        const Config::CameraRigSettingsView* found = find_camera_rig_view(settings, c.no);
        const Config::CameraRigSettingsView view = found != nullptr ? *found : default_view(c.no);
        const std::array<r32, 5> k = Config::lens_coefficients(view.k);
        for (i32 j = 0; j < 5; ++j) {
            c.k[j] = k[static_cast<size_t>(j)];
        }
        c.position[0] = view.position.x;
        c.position[1] = view.position.y;
        c.position[2] = view.position.z;
        const Quat q = view_quat(view);
        c.rotation[0] = q.w;
        c.rotation[1] = q.x;
        c.rotation[2] = q.y;
        c.rotation[3] = q.z;
        c.offset[0] = view.offset.x;
        c.offset[1] = view.offset.y;
        if (std::fabs(c.offset[0]) < 1e-11 && std::fabs(c.offset[1]) < 1e-11 && streams[i]->typeData.video.height > 0) {
            const Vec2 o = crop_centre_offset(*streams[i]);
            c.offset[0] = o.x;
            c.offset[1] = o.y;
        }
    }
}

bool Calibration::startCalibration(Config::PanoramaVideoSettings& settings) {
    Fields& f = *f_;
    if (f.calibrating.load()) {
        KAVO_LOG_ERROR("A calibration is already running");
        return false;
    }
    // A pending detection commits under the live-state lock, then the data
    // lock; the solve takes them the other way round.
    if (!f.detectionIdle) {
        KAVO_LOG_ERROR("Cannot start calibration while a capture set is being detected");
        return false;
    }
    f.keepCalibrating.exchange(false);
    if (f.calibrationThread.joinable()) {
        f.calibrationThread.join();
    }
    {
        auto d = f.data.lock();
        if (d->history.empty()) {
            KAVO_LOG_ERROR("Cannot start calibration without capture sets");
            return false;
        }
        auto live = f.liveState.lock();
        *live = d->history.front();
    }
    updateCamerasFromSettings(settings);
    {
        auto d = f.data.lock();
        const std::vector<Config::CameraRigSettingsView>& views =
            settings.typeData.panorama_video_config.camera_rig.views;
        const i32 choice = d->lockedCameraChoice;
        d->lockedForward = choice > 0 && choice <= static_cast<i32>(views.size())
                               ? view_quat(views[static_cast<size_t>(choice - 1)])
                               : Quat{1, 0, 0, 0};
    }
    f.keepCalibrating.exchange(true);
    f.calibrating.exchange(true);
    Fields* fields = &f;
    f.calibrationThread = std::thread([fields] {
        set_thread_info("Calibration", thread_role_other);
        CalibrationRunFlags flags;
        flags.keepCalibrating = &fields->keepCalibrating;
        flags.calibrating = &fields->calibrating;
        do_calibration(&fields->data, &fields->liveState, flags);
    });
    return true;
}

bool Calibration::addCaptureSet(std::vector<CaptureImage> images, Config::PanoramaVideoSettings& settings) {
    Fields& f = *f_;
    if (!f.detectionIdle) {
        KAVO_LOG_INFO("Wait for capture to complete");
        return false;
    }
    if (f.calibrating.load()) {
        KAVO_LOG_ERROR("Cannot add capture set while calibrating");
        return false;
    }
    updateCamerasFromSettings(settings);
    {
        auto live = f.liveState.lock();
        auto d = f.data.lock();
        for (const CaptureImage& image : images) {
            bool known = false;
            for (const CameraParameters& c : live->cameras) {
                known = known || c.no == image.id;
            }
            if (!known) {
                KAVO_LOG_ERROR("Did not find settings for camera %d", image.id);
            }
        }
        ++d->captureSetCounter;
    }
    Config::CalibrationBoard board = f.ownBoard;
    bool lookForMarkers = true;
    r32 markerSide = 0.1f;
    i32 refinement = 0;
    if (f.env.settings != nullptr) {
        board = f.env.settings->calibration_board;
        lookForMarkers = f.env.settings->marker_settings.look_for_markers_during_capture;
        markerSide = f.env.settings->marker_settings.marker_side_m;
        refinement = f.env.settings->marker_settings.use_april_tag_detection ? 3 : 0;
    }
    f.detection = std::async(std::launch::async, detect_boards_and_markers, std::move(images), settings.streams, board,
                             &f.liveState, &f.data, &f.checkData, lookForMarkers, markerSide, refinement);
    f.detectionIdle = false;
    return true;
}

bool Calibration::importCaptures(const std::string& path) {
    Fields& f = *f_;
    if (f.import != nullptr) {
        KAVO_LOG_ERROR("Import of %s still running; %s not imported", f.import->path().c_str(), path.c_str());
        return false;
    }
    f.import = std::make_unique<CaptureSetImport>(path);
    f.importBoardSet = false;
    f.importHanded = 0;
    return true;
}

bool Calibration::isImporting() const {
    return f_->import != nullptr;
}

void Calibration::applyImportedBoard(const SavedCapture& capture) {
    if (capture.presetForm) {
        setBoardPreset(capture.presetIndex, capture.board.square_length);
    } else {
        setBoard(capture.board);
    }
}

bool Calibration::addCaptureSetAndWait(std::vector<CaptureImage> images, Config::PanoramaVideoSettings& settings) {
    Fields& f = *f_;
    if (!addCaptureSet(std::move(images), settings)) {
        return false;
    }
    const DetectedBoardsAndMarkers result = f.detection.get();
    f.lastBoardResult = result.boards;
    f.lastMarkerResult = result.markers;
    f.detectionIdle = true;
    return result.boards.searched && result.boards.found;
}

void Calibration::update(UpdateParameters* params, const Mat4& world, Config::PanoramaVideoSettings& settings,
                         const std::vector<VideoCaptureBase*>& captures) {
    Fields& f = *f_;
    if (f.remoteCalibration != nullptr) {
        Config::PanoramaVideoPanoramaVideoConfig& config = settings.typeData.panorama_video_config;
        f.remoteCalibration->update(&config.remote_calibration_remote_zirodava,
                                    &config.remote_calibration_remote_stitched_video, &config.camera_rig);
    }
    if (f.autoCalibration != nullptr) {
        f.autoCalibration->update(settings, captures);
    }
    if (params != nullptr && params->events != nullptr && params->events->happened(SceneEventType::CalibrationCapture)) {
        f.captureRequested = true;
    }
    if (f.captureRequested) {
        f.captureRequested = false;
        std::vector<CaptureImage> images = download_capture_images(get_panorama_video_streams(settings), captures);
        addCaptureSet(std::move(images), settings); // a refusal has logged why
    }
    if (!f.detectionIdle && f.detection.valid() &&
        f.detection.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const DetectedBoardsAndMarkers result = f.detection.get();
        f.lastBoardResult = result.boards;
        f.lastMarkerResult = result.markers;
        f.detectionIdle = true;
    }
    // One imported capture per update, each after the previous detection.
    if (f.import != nullptr && f.detectionIdle && !f.calibrating.load()) {
        if (std::optional<SavedCapture> capture = f.import->take()) {
            if (!f.importBoardSet) {
                f.importBoardSet = true;
                applyImportedBoard(*capture);
            }
            addCaptureSet(std::move(capture->images), settings); // a refusal has logged why
            ++f.importHanded;
        } else if (f.import->finished()) {
            KAVO_LOG_INFO("Imported %d capture sets from %s", f.importHanded, f.import->path().c_str());
            f.import.reset();
        }
    }
    {
        auto live = f.liveState.lock();
        if (live->valid) {
            live->valid = false;
            if (!apply_state_to_rig(*live, settings)) {
                ++f.rigApplyFailures;
                KAVO_LOG_ERROR("Calibration state \"%s\" has values beyond the float range; the rig keeps its values",
                               live->label.c_str());
            }
        }
    }
    if (!f.calibrating.load() && f.env.graphics != nullptr) {
        const Config::CalibrationBoard board = currentBoard();
        const bool sameSource = same_texture_source(board, f.boardTextureSource);
        if ((!f.boardTexture.isValid() && !(sameSource && f.boardTextureFailed)) || !sameSource) {
            i32 w = (board.rows + 1) * 32;
            i32 h = (board.cols + 1) * 32;
            const cv::Mat image = render_board_image(board, &w, &h);
            f.boardTextureFailed = image.empty();
            if (image.empty()) {
                KAVO_LOG_ERROR("Failed to create board image");
                f.boardTexture = Texture();
            } else {
                f.boardTexture = Texture::create(Vec2i{image.cols, image.rows}, TextureKind::Tex2d, TextureFormat::RGB,
                                                 TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
                cv::Mat packed = image.isContinuous() ? image : image.clone();
                f.boardTexture.uploadBytes(Slice<const u8>{packed.data, KAVO_CAST(i32, packed.total() * 3)});
                f.boardTexture.generateMipmaps();
            }
            f.boardTextureSource = board;
        }
    }
    if (f.markerCheckRequested) {
        f.markerCheckRequested = false;
        updateCamerasFromSettings(settings);
        const Config::MarkerSettings marker = currentMarkerSettings();
        {
            auto check = f.checkData.lock();
            check->results.clear();
            check->markerSettings = marker;
        }
        f.checkResultIndex = -1;
        auto live = f.liveState.lock();
        const std::vector<CameraParameters> cameras = live->cameras;
        calibration_marker_check(&f.checkData, settings, captures, cameras, marker.marker_side_m, f.forceNonLinear);
    }
    ImDraw* list = params != nullptr ? params->drawList : nullptr;
    if (list != nullptr && (f.showRays || f.markerImages)) {
        auto check = f.checkData.lock();
        const MarkerCheckResult* result = drawable_check_result(*check);
        if (result != nullptr && f.showRays) {
            draw_marker_rays(list, world, settings, *result);
        }
        if (result != nullptr && f.markerImages && f.env.graphics != nullptr) {
            const Config::MarkerSettings marker = currentMarkerSettings();
            const Mat4 rigRotation = quat_to_mat4(rig_global_quat(settings.typeData.panorama_video_config.camera_rig));
            for (const MarkerEstimate& m : result->markers) {
                Texture& texture = f.markerTextures[m.id];
                if (!texture.isValid()) {
                    update_marker_texture(&texture, m.id, marker.dictionary_size, marker.bits);
                }
                const Mat4 model = world * rigRotation * Mat4::translation(board_point_from_position(m.position)) *
                                   quat_to_mat4(quat_of(m.rotation));
                list->pushTransform(model);
                const r32 size = -4.0f / 3.0f * marker.marker_side_m;
                list->drawImage(Vec3{0, 0, 0}, Vec2{size, size}, texture, Vec2{0, 1}, Vec2{1, 0});
                list->popTransform();
            }
        }
    }
}

void Calibration::draw(const Mat4& projection, const Mat4& world, Config::PanoramaVideoSettings& settings) {
    Fields& f = *f_;
    if (f.env.graphics == nullptr) {
        return;
    }
    if (f.autoCalibration != nullptr) {
        f.autoCalibration->autoCalibration().draw(settings, world, projection);
    }
    const Mat4 viewProjection = projection * world;
    const Mat4 rigRotation = quat_to_mat4(rig_global_quat(settings.typeData.panorama_video_config.camera_rig));
    if (f.showBoards && f.boardMesh != nullptr && f.markerMesh != nullptr && f.boardShader.isValid()) {
        auto live = f.liveState.lock();
        for (const CaptureSetPose& p : live->captureSetPoses) {
            const Vec3 origin = board_point_from_position(p.position);
            const Mat4 model = rigRotation * Mat4::translation(origin) * quat_to_mat4(quat_to_r32(p.rotation));
            f.boardShader.setMat4("mvp", viewProjection * model);
            f.boardShader.setVec4("line_color", p.isMarker ? Vec4{0.2f, 0.7f, 0.3f, 1} : Vec4{0.2f, 0.3f, 0.7f, 1});
            (p.isMarker ? f.markerMesh : f.boardMesh)->draw(f.boardShader);
        }
    }
    if (f.showMarkers && f.markerMesh != nullptr && f.boardShader.isValid()) {
        auto check = f.checkData.lock();
        if (!check->results.empty()) {
            const bool inRange = f.checkResultIndex >= 0 && f.checkResultIndex < static_cast<i32>(check->results.size());
            const MarkerCheckResult& result =
                inRange ? check->results[static_cast<size_t>(f.checkResultIndex)] : check->results.back();
            for (const MarkerEstimate& m : result.markers) {
                const Mat4 model = rigRotation * Mat4::translation(board_point_from_position(m.position)) *
                                   quat_to_mat4(quat_of(m.rotation));
                f.boardShader.setMat4("mvp", viewProjection * model);
                f.boardShader.setVec4("line_color", Vec4{0.2f, 0.7f, 0.3f, 1});
                f.markerMesh->draw(f.boardShader);
            }
        }
    }
    if (f.showCameras && f.cameraMesh != nullptr && f.cameraShader.isValid()) {
        for (Config::PanoramaVideoStream* stream : get_panorama_video_streams(settings)) {
            const Config::CameraRigSettingsView* view = find_camera_rig_view(settings, stream->id);
            if (view == nullptr) {
                continue; // no view of this stream yet: nothing to place
            }
            Mat4 worldToCamera;
            camera_view_world_transform(&worldToCamera, &settings, view);
            Mat4 scale;
            scale.m[0] = scale.m[5] = scale.m[10] = 0.1f;
            f.cameraShader.setMat4("mvp", viewProjection * mat4_inverse(worldToCamera) * scale);
            f.cameraShader.setVec4("line_color", stream->color);
            f.cameraMesh->draw(f.cameraShader);
        }
    }
}

void calibration_marker_check(Mutex<CalibrationCheckData>* checkData, Config::PanoramaVideoSettings& settings,
                              const std::vector<VideoCaptureBase*>& captures, const std::vector<CameraParameters>& cameras,
                              r32 markerSide, bool forceNonLinear) {
    const std::vector<CaptureImage> images = download_capture_images(get_panorama_video_streams(settings), captures);
    run_marker_check(checkData, settings, images, cameras, markerSide, forceNonLinear);
}

bool measure_marker_pose(Calibration& calibration, Config::PanoramaVideoSettings& settings,
                         const Config::MarkerSettings& marker, const std::vector<VideoCaptureBase*>& captures,
                         MeasuredMarkerPose* out) {
    calibration.updateCamerasFromSettings(settings);
    Mutex<CalibrationCheckData> check{"Marker"};
    check.lock()->markerSettings = marker;
    {
        auto live = calibration.liveState().lock();
        const std::vector<CameraParameters> cameras = live->cameras;
        calibration_marker_check(&check, settings, captures, cameras, marker.marker_side_m, false);
    }
    auto result = check.lock();
    if (!result->hasResult || result->results.empty() || result->results.back().markers.empty()) {
        return false;
    }
    const MarkerEstimate& e = result->results.back().markers.front();
    for (r64 v : {e.rotation[0], e.rotation[1], e.rotation[2], e.rotation[3], e.position[0], e.position[1], e.position[2]}) {
        if (!fits_r32(v)) {
            KAVO_LOG_ERROR("Marker measurement beyond the float range; not used");
            return false;
        }
    }
    out->position = board_point_from_position(e.position);
    out->rotation = quat_of(e.rotation);
    r32 sum = 0.0f;
    for (const MarkerView& v : e.views) {
        sum += v.meanError;
    }
    out->residual = e.views.empty() ? 0.0f : sum / static_cast<r32>(e.views.size());
    return true;
}

} // namespace Kavo
