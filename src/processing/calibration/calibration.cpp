/*
 * Runs the life cycle of a rig calibration: camera parameters are loaded from the settings,
 * capture sets are detected on one worker, and a solve refines the live state on another thread.
 * The solve and the detection exclude each other through the calibrating and detectionIdle flags,
 * since they take the live-state and data locks in opposite orders. Capture sets have to be added
 * before a solve, which starts from the first history entry combined with the current rig
 * settings. Results go back to the rig views in single precision, after every value has been
 * checked.
 */
#include "processing/calibration/calibration.h"

#include <array>
#include <cmath>
#include <limits>

#include "config/panorama_video_settings_helpers.h"
#include "graphics/gl/global.h"
#include "graphics/graphics_host.h"
#include "graphics/mesh/mesh_factory.h"
#include "config/lens_coefficients.h"
#include "config/lens_projection.h"
#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "math/rotation.h"
#include "processing/auto_calibration/auto_calibration_views.h"
#include "processing/calibration/calibration_auto.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/calibration_values.h"
#include "processing/calibration/marker_panel.h"
#include "processing/calibration/rig_operations.h"
#include "processing/calibration/staged_solve.h"
#include "scene/scene_host.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

// Stands in for a camera without a rig view, so that its parameters are still filled, from the
// view type's defaults.
Config::CameraRigSettingsView default_view(i32 no) {
    Config::CameraRigSettingsView v;
    v.no = no;
    return v;
}

} // namespace

// Works in units of half the image height, so the full image is 2 high and t wide, with y pointing
// up. For a 1000 x 1000 video t is 2; cropping 0.25 off the left gives 0.75 + 0.5 - 1 = 0.25 for
// x, and cropping 0.2 off the top gives 0.8 + 0 - 1 = -0.2 for y. The height must not be zero.
Vec2 crop_centre_offset(const Config::PanoramaVideoStream& stream) {
    const Config::PanoramaVideoStreamVideo& video = stream.typeData.video;
    const Config::CropData& c = video.crop;
    const r32 t = static_cast<r32>(video.width) / static_cast<r32>(video.height) * 2.0f;
    // Half the window width plus its left edge, measured from the image centre. The clamp turns a
    // crop that removes more than the full width into a window of width zero.
    const r32 x = std::max((1.0f - c.left - c.right) * t, 0.0f) * 0.5f + t * c.left - t * 0.5f;
    const r32 y = std::max((1.0f - c.up - c.down) * 2.0f, 0.0f) * 0.5f + c.down * 2.0f - 1.0f;
    return Vec2{x, y};
}

// Two passes: all values of all cameras are checked before the first is written, so a bad value in
// the last camera cannot leave the rig half updated.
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
        // A camera without a rig view is skipped and does not make the call fail.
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
        // Derived from the lens coefficients, so it has to be renewed whenever k changes.
        view->max_theta = static_cast<r32>(lens_max_theta(c.k));
    }
    return true;
}

// Each part of the environment may be absent, and what depends on it is then left empty. The
// cameras are loaded after the data lock above is released, because updateCamerasFromSettings may
// take that lock itself.
Calibration::Calibration(CalibrationEnv env, Config::PanoramaVideoSettings& settings)
    : f_(std::make_unique<Fields>()) {
    Fields& f = *f_;
    f.env = env;
    f.boardTextureSource = Config::CalibrationBoard{};
    const std::vector<Config::CameraRigSettingsView>& views = settings.typeData.panorama_video_config.camera_rig.views;
    if (!views.empty()) {
        auto d = f.data.lock();
        // The choice counts from 1, so this selects the first view; startCalibration treats 0 as
        // no locked camera.
        d->lockedCameraChoice = 1;
        d->lockedCamera = views.front().no;
        d->lockedForward = camera_rig_view_quat(views.front());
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
    const bool cuda = env.graphics != nullptr && env.cuda != nullptr;
    if (cuda) {
        auto continuous = std::make_unique<CalibrationAuto>(env.scene, true);
        // An instance that did not become valid is discarded, so autoCalibration() then returns
        // null and callers must test for it.
        if (continuous->autoCalibration().isValid()) {
            ShaderFactory& shaders = env.graphics->getShaderFactory();
            continuous->autoCalibration().setViews(std::make_unique<AutoCalibrationViews>(
                shaders.instanceVertFrag("lines_instanced"), shaders.instanceVertFrag("dog_bone"),
                env.graphics->getMeshFactory().instanceLines("line")));
            f.autoCalibration = std::move(continuous);
        }
    }
}

// Whatever still uses Fields must end before Fields is destroyed. The solve thread holds pointers
// into it and the detection task a reference to it.
Calibration::~Calibration() {
    Fields& f = *f_;
    f.import.reset();
    f.autoCalibration.reset(); // its detectors' queued work drains before the solve thread below ends
    // Cleared before the join, so that the solve is told to stop instead of being waited for to
    // its natural end. The join is required: destroying a joinable std::thread terminates the
    // program.
    f.keepCalibrating.exchange(false);
    if (f.calibrationThread.joinable()) {
        f.calibrationThread.join();
    }
    f.remoteCalibration.reset();
    // The future is valid only while a result has not been collected; waiting on an empty one is
    // not allowed.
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

// Returns at once. The thread stays joinable and is joined by waitForCalibration, the next start
// or the destructor.
void Calibration::cancelCalibration() {
    f_->keepCalibrating.exchange(false);
}

// Does not ask the solve to stop, so it blocks for as long as a running solve needs.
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

// Reads from the same place setBoard writes to: the application settings if there are any, else
// ownBoard.
Config::CalibrationBoard Calibration::currentBoard() const {
    return f_->env.settings != nullptr ? f_->env.settings->calibration_board : f_->ownBoard;
}

void Calibration::setBoard(const Config::CalibrationBoard& board) {
    Fields& f = *f_;
    if (f.env.settings == nullptr) {
        f.ownBoard = board;
        return;
    }
    // The board mesh is built from the board's dimensions, so it is replaced along with the
    // setting.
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
    // The preset supplies everything but the square length, which depends on the printed size and
    // comes from the caller.
    Config::CalibrationBoard board = calibration_board_preset(index).board;
    board.square_length = squareLength;
    setBoard(board);
    return true;
}

// Overwrites the live camera parameters with those of the settings, one entry per stream in stream
// order. Takes the live-state lock and, for a reset, the data lock inside it, so callers must hold
// neither.
void Calibration::updateCamerasFromSettings(Config::PanoramaVideoSettings& settings) {
    Fields& f = *f_;
    std::vector<Config::PanoramaVideoStream*> streams = get_panorama_video_streams(settings);
    f.importLimits = saved_image_limits(settings);
    auto live = f.liveState.lock();
    // Stored observations and poses belong to the old camera set, so a changed count discards them
    // all. An empty list is the first fill and not a change.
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
        // Stored as w, x, y, z, the order in which apply_state_to_rig reads it back.
        const Quat q = camera_rig_view_quat(view);
        c.rotation[0] = q.w;
        c.rotation[1] = q.x;
        c.rotation[2] = q.y;
        c.rotation[3] = q.z;
        c.offset[0] = view.offset.x;
        c.offset[1] = view.offset.y;
        // An offset of practically zero counts as not set, and the lens centre is then taken from
        // the crop window. An uncropped stream gets zero again. The height test guards the
        // division in crop_centre_offset.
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
    // The previous solve has finished, but its thread may still be joinable, and assigning a new
    // thread over it would terminate the program.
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
        // Data first, then live state, the order the solve uses too. Both are released before
        // updateCamerasFromSettings takes them again.
        auto live = f.liveState.lock();
        *live = d->history.front();
    }
    // The history entry brings back the capture set poses; the camera values in it are then
    // replaced by those of the rig, so the solve starts from the current settings.
    updateCamerasFromSettings(settings);
    {
        auto d = f.data.lock();
        const std::vector<Config::CameraRigSettingsView>& views =
            settings.typeData.panorama_video_config.camera_rig.views;
        // Counts from 1: choice 2 reads views[1]. Zero, or a number past the last view, gives the
        // identity rotation.
        const i32 choice = d->lockedCameraChoice;
        d->lockedForward = choice > 0 && choice <= static_cast<i32>(views.size())
                               ? camera_rig_view_quat(views[static_cast<size_t>(choice - 1)])
                               : Quat{1, 0, 0, 0};
    }
    // Both flags are raised before the thread exists. A second start is refused at once, and the
    // solve cannot mistake the cleared flag for a cancel.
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

// Returns once the detection is started. The outcome is collected later from f.detection, and
// until detectionIdle is set again further sets and solves are refused.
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
            // Only logged: the image of an unknown camera still goes to the detection.
            if (!known) {
                KAVO_LOG_ERROR("Did not find settings for camera %d", image.id);
            }
        }
        // Raised before the task starts, because the detection labels its observations and pose
        // with the current value.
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
        // Passed on as OpenCV's corner refinement method for the board search: 3 is
        // CORNER_REFINE_APRILTAG, 0 is CORNER_REFINE_NONE.
        refinement = f.env.settings->marker_settings.use_april_tag_detection ? 3 : 0;
    }
    // Streams and board are copied, so the worker does not depend on settings that may change
    // meanwhile. Fields is captured by reference, which is why the destructor waits for the task.
    // The lambda is mutable so that it can move the images on.
    f.detection = std::async(std::launch::async, [images = std::move(images), streams = settings.streams, board, &f,
                                                  lookForMarkers, markerSide, refinement]() mutable {
        set_thread_info("Board Detection", thread_role_other);
        return detect_boards_and_markers(std::move(images), streams, board, &f.liveState, &f.data, &f.checkData,
                                         lookForMarkers, markerSide, refinement);
    });
    f.detectionIdle = false;
    return true;
}

bool Calibration::importCaptures(const std::string& path) {
    Fields& f = *f_;
    if (f.import != nullptr) {
        KAVO_LOG_ERROR("Import of %s still running; %s not imported", f.import->path().c_str(), path.c_str());
        return false;
    }
    // The limits come from the last updateCamerasFromSettings. The two resets below make the new
    // import begin with its own board and a count of zero.
    f.import = std::make_unique<CaptureSetImport>(path, f.importLimits);
    f.importBoardSet = false;
    f.importHanded = 0;
    return true;
}

bool Calibration::isImporting() const {
    return f_->import != nullptr;
}

void Calibration::applyImportedBoard(const SavedCapture& capture) {
    // The preset form carries just an index and a square length. An index outside the presets is
    // logged and leaves the current board in place.
    if (capture.presetForm) {
        setBoardPreset(capture.presetIndex, capture.board.square_length);
    } else {
        setBoard(capture.board);
    }
}

// A set in which only markers were found is stored too, but the result is still false.
bool Calibration::addCaptureSetAndWait(std::vector<CaptureImage> images, Config::PanoramaVideoSettings& settings) {
    Fields& f = *f_;
    if (!addCaptureSet(std::move(images), settings)) {
        return false;
    }
    // get() blocks until the task ends and leaves the future empty, so the result is kept in the
    // two summaries before the next set is allowed.
    const DetectedBoardsAndMarkers result = f.detection.get();
    f.lastBoardResult = result.boards;
    f.lastMarkerResult = result.markers;
    f.detectionIdle = true;
    return result.boards.searched && result.boards.found;
}

} // namespace Kavo
