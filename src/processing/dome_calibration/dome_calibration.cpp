/*
 * Runs a calibration as a state machine that update() moves on by at most one stage per call: put
 * the next marker board on the canvas, photograph it once the wait is over, or finish when the
 * worker has ended. startCalibration() fills steps_, takeCapture() turns each step into a capture
 * and starts the worker thread after the last one, and finishRun() joins it and publishes the
 * result. The worker shares data_, run_ and workerState_ with the render thread, so the entries
 * sit behind a lock and the two flags are atomic.
 */
#include "processing/dome_calibration/dome_calibration.h"

#include <climits>

#include "graphics/im_draw/im_draw_renderer.h"
#include "utils/log.h"

namespace Kavo {

namespace {
// Counted from the start of the run or the previous capture, not from the drawing of the board,
// which follows in the next update().
constexpr r64 kCaptureSeconds = 1.5;
}

DomeCalibration::DomeCalibration(DomeCalibrationHost& host, std::string defaultPath)
    : host_(host), path_(std::move(defaultPath)) {
    monitors_ = host_.monitorRects();
    timerStart_ = host_.nowSeconds();
    // The desktop is the bounding box of the monitors and may begin at negative coordinates.
    // Monitors at x = -1920 (1920 wide) and x = 0 (2560 wide) give minX = -1920 and maxX = 2560,
    // so desktop_.x is 4480 and origin_.x is 1920.
    i32 minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (const DomeMonitorRect& m : monitors_) {
        minX = std::min(minX, m.x);
        minY = std::min(minY, m.y);
        maxX = std::max(maxX, m.x + m.width);
        maxY = std::max(maxY, m.y + m.height);
    }
    // Without monitors the INT_MAX and INT_MIN start values would remain and the subtraction below
    // would overflow.
    if (monitors_.empty()) {
        minX = minY = maxX = maxY = 0;
    }
    desktop_ = {maxX - minX, maxY - minY};
    origin_ = {-minX, -minY};
    {
        auto guard = data_.lock();
        guard->assign(static_cast<size_t>(std::max(0, desktop_.x)) * static_cast<size_t>(std::max(0, desktop_.y)),
                      Vec3{0, 0, 0});
    }
    if (desktop_.x > 0 && desktop_.y > 0) {
        canvas_ = Texture::create(desktop_, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::LinearMipmap,
                                  TextureWrap::ClampToEdge);
        dataTexture_ = Texture::create(desktop_, TextureKind::Tex2d, TextureFormat::RGB32, TextureFilter::Nearest,
                                       TextureWrap::ClampToEdge);
    }
    if (host_.fullscreen()) {
        if (const std::optional<DomeMosaicTopology> topo = host_.mosaicTopology()) {
            if (topo->overlapX > 0 || topo->overlapY > 0) {
                KAVO_LOG_ERROR("Dome calibration does not support Surround/Mosaic pixel overlap");
            } else if (topo->groups != 1) {
                KAVO_LOG_WARN("Dome calibration only supports one active NVIDIA Surround/Mosaic topology");
            } else if (topo->cols > 0 && topo->rows > 0) {
                const i32 tw = desktop_.x / topo->cols;
                const i32 th = desktop_.y / topo->rows;
                monitors_.clear();
                // Tiles are added column by column: 2 x 2 tiles over 3840 x 2160 make index 1 the
                // tile {0, 1080, 1920, 1080}. The index also goes into the inspection image names,
                // so changing this order would mismatch saved images.
                for (i32 i = 0; i < topo->cols; ++i) {
                    for (i32 j = 0; j < topo->rows; ++j) {
                        monitors_.push_back({i * tw, j * th, tw, th});
                    }
                }
            }
        }
    }
    // Sized only after the tiles have replaced the monitors: load_inspection_images() aborts
    // unless each table has three textures for every monitor.
    captured_.assign(monitors_.size(), std::vector<Texture>(3));
    boardImages_.assign(monitors_.size(), std::vector<Texture>(3));
    rebuildBoards();
    // Validity is tested first because the loader aborts the program on an invalid texture, which
    // is what an empty desktop leaves here.
    if (dataTexture_.isValid() && load_calibration_data_from_disk(path_, data_, desktop_, dataTexture_)) {
        state_ = DomeCalibrationState::Calibrated;
        inspectionValid_ = load_inspection_images(dome_inspection_base(path_), static_cast<i32>(monitors_.size()),
                                                  captured_, boardImages_);
    } else {
        state_ = DomeCalibrationState::NotCalibrated;
    }
}

// Keeps boards_ parallel to monitors_, so one index serves both.
void DomeCalibration::rebuildBoards() {
    boards_.clear();
    for (const DomeMonitorRect& m : monitors_) {
        boards_.push_back(find_board_options(m, state_, errorMessage_, maxMarker_, minMarker_));
    }
}

DomeCalibration::~DomeCalibration() {
    // The flag drops before the join so that the worker can stop early. The join is required: the
    // worker uses members of this object, and destroying a joinable std::thread terminates the
    // program.
    run_ = false;
    if (worker_.joinable()) {
        worker_.join();
    }
}

// Leaves the GUI hidden or shown as it is; the Error branch of update() brings it back.
void DomeCalibration::fail(const char* message) {
    state_ = DomeCalibrationState::Error;
    errorMessage_ = message;
}

void DomeCalibration::startCalibration(Config::DomeOutputSettings& settings) {
    if (state_ == DomeCalibrationState::Calibrating) {
        return;
    }
    std::vector<DomeCaptureStep> steps;
    for (size_t i = 0; i < monitors_.size(); ++i) {
        if (static_cast<i32>(i) == settings.gui_monitor_index) {
            continue;
        }
        const DomeMonitorBoards& b = boards_[i];
        // Position j - selected + 1 is 0, 1 or 2, with the selected option at 1. If option 0 is
        // selected, j = -1 is skipped and only positions 1 and 2 are queued.
        for (i32 j = b.selected - 1; j <= b.selected + 1; ++j) {
            if (j < 0 || j >= static_cast<i32>(b.options.size())) {
                continue;
            }
            const DomeBoardOption& o = b.options[static_cast<size_t>(j)];
            steps.push_back({static_cast<i32>(i), j - b.selected + 1, o.cols, o.rows, o.marker_size, o.gap, o.label});
        }
    }
    // A run without a single board would keep the GUI hidden with nothing to capture.
    if (steps.empty()) {
        KAVO_LOG_ERROR("Dome calibration not started: no monitor has a board to show");
        fail("No monitor to calibrate: every monitor is the GUI monitor or has no board options.");
        return;
    }
    // A refused start has returned by now, so it leaves the earlier calibration entries untouched.
    settings.draw_to_gui_monitor = false;
    timerStart_ = host_.nowSeconds();
    {
        auto guard = data_.lock();
        std::fill(guard->begin(), guard->end(), Vec3{0, 0, 0});
    }
    captures_.clear();
    steps_ = std::move(steps);
    boardShown_ = false;
    host_.setGuiHidden(true);
    state_ = DomeCalibrationState::Calibrating;
}

// Only asks the worker to stop; the state changes later, when update() sees that the worker has
// ended.
void DomeCalibration::cancel() { run_ = false; }

void DomeCalibration::finishRun() {
    run_ = false;
    if (worker_.joinable()) {
        worker_.join();
    }
    if (workerState() == DomeWorkerState::Done) {
        state_ = DomeCalibrationState::Calibrated;
    } else {
        fail("Calibration Aborted");
    }
    // A leftover Done could make update() finish the next run right after its last capture, before
    // the new worker has reported anything.
    workerState_ = static_cast<i32>(DomeWorkerState::Idle);
    {
        auto guard = data_.lock();
        dataTexture_.uploadFloats(
            Slice<const r32>{reinterpret_cast<const r32*>(guard->data()), static_cast<i32>(guard->size() * 3)});
    }
    save_calibration_data_to_disk(path_, data_, desktop_);
    // Reads from the same base name that takeCapture() passed to the worker.
    inspectionValid_ = load_inspection_images(dome_inspection_base(path_), static_cast<i32>(monitors_.size()),
                                              captured_, boardImages_);
}

void DomeCalibration::takeCapture(Config::DomeOutputSettings& settings) {
    std::optional<DomeCameraShot> shot = host_.readCalibrationCamera(settings.calibration_camera_id);
    if (!shot) {
        fail("Calibration camera is invalid.");
        boardShown_ = false;
        return;
    }
    // steps_.back() is the board now on the canvas, so it is paired with the image before it is
    // popped.
    captures_.push_back({steps_.back(), shot->image});
    steps_.pop_back();
    timerStart_ = host_.nowSeconds();
    boardShown_ = false;
    if (!steps_.empty()) {
        return;
    }
    // The view and rotation of the last shot serve for all captures of the run; earlier shots are
    // not checked for a view.
    if (!shot->view) {
        fail("Calibration camera is invalid.");
        return;
    }
    // An earlier thread must be joined before worker_ is assigned, since assigning over a joinable
    // std::thread terminates the program. run_ rises only afterwards, so the old worker cannot
    // take the new run's flag for its own.
    run_ = false;
    if (worker_.joinable()) {
        worker_.join();
    }
    run_ = true;
    const DomeDictionary dictionary = to_opencv_dictionary(settings.dictionary);
    DomeWorkerInput input;
    input.captures = std::move(captures_);
    captures_.clear();
    input.monitors = monitors_;
    input.desktopWidth = desktop_.x;
    input.origin = origin_;
    input.view = *shot->view;
    input.globalRotation = shot->globalRotation;
    input.base = dome_inspection_base(path_);
    input.cornerRefinement = dictionary.cornerRefinement;
    input.predefinedDictionary = dictionary.predefined;
    worker_ = std::thread([this, input = std::move(input)]() mutable {
        dome_calibration_worker(run_, workerState_, std::move(input), data_,
                                [this] { return host_.makeSurfaceFit(); });
    });
    host_.setGuiHidden(false);
}

void DomeCalibration::update(Config::DomeOutputSettings& settings) {
    if (state_ == DomeCalibrationState::Calibrating) {
        const DomeWorkerState worker = workerState();
        // Drawing and capturing happen in separate calls, which lets draw() show the board in
        // between.
        if (!boardShown_ && !steps_.empty()) {
            const DomeCaptureStep& step = steps_.back();
            const DomeBoardOption board{step.cols, step.rows, step.marker_size, step.gap, step.label};
            draw_board_to_canvas(board, monitors_[static_cast<size_t>(step.monitor)], origin_, desktop_, canvas_,
                                 to_opencv_dictionary(settings.dictionary).predefined);
            boardShown_ = true;
        } else if (!boardShown_ && steps_.empty() &&
                   (worker == DomeWorkerState::Done || worker == DomeWorkerState::Aborted)) {
            finishRun();
        } else if (boardShown_ && host_.nowSeconds() - timerStart_ > kCaptureSeconds) {
            takeCapture(settings);
        }
    }
    if (state_ == DomeCalibrationState::Error) {
        host_.setGuiHidden(false);
    }
    if (const std::optional<std::string> path = host_.takeImportRequest()) {
        if (load_calibration_data_from_disk(*path, data_, desktop_, dataTexture_)) {
            state_ = DomeCalibrationState::Calibrated;
            const i32 count = static_cast<i32>(monitors_.size());
            inspectionValid_ = load_inspection_images(dome_inspection_base(*path), count, captured_, boardImages_);
            // The imported pictures are already in the textures, so the old files can go. They are
            // deleted first because saving skips pairs without valid textures, which would leave
            // outdated files under those names.
            delete_inspection_images(dome_inspection_base(path_), count);
            save_calibration_data_to_disk(path_, data_, desktop_);
            save_inspection_images(dome_inspection_base(path_), captured_, boardImages_);
        } else {
            state_ = DomeCalibrationState::NotCalibrated;
        }
    }
    if (const std::optional<std::string> path = host_.takeExportRequest()) {
        // The request has been taken by now, so in any other state it is dropped rather than kept
        // for later.
        if (state_ == DomeCalibrationState::Calibrated) {
            save_calibration_data_to_disk(*path, data_, desktop_);
            save_inspection_images(dome_inspection_base(*path), captured_, boardImages_);
        }
    }
}

} // namespace Kavo
