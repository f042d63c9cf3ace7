#pragma once
// Kavo::AutoCalibration: continuous auto calibration of a stitched video's
// camera rotations while it runs. Every frame one feature detector per
// camera finds SIFT features; when the key camera's view has changed enough
// a keyframe (matches between every camera pair) is captured one pair per
// frame; its matches score the current and the hypothesis rig and feed the
// observation ring; a full ring is solved on the thread "Auto Calibration
// Solver"; a better hypothesis replaces the rig automatically or on request.
//
// Render thread only, except the solver thread, which touches only the
// shared job. Nothing in update() waits for the GPU or the solver: CUDA work
// is polled through two events on a lowest-priority stream.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/panorama_video_settings.h"
#include "processing/auto_calibration/auto_calibration_solver.h"
#include "processing/auto_calibration/feature_detector.h"
#include "utils/pod_ringbuf.h"

struct ImDrawList;

namespace Kavo {

// One camera's last 100 median intersection errors (x 1000) for one rig.
struct CameraQualityHistory {
    i32 camera = 0;
    PodRingbuf<r32> errors{100};
};

// 0 for an empty ring; the median (mean of the middle two for an even count).
r32 ring_median(const PodRingbuf<r32>& ring);
// Driven by the worst camera: m = the largest median; (1 - log10(m + 1) /
// 2.77815)^2 with the base clamped at 0, so errors past ~599 score 0.
r32 calibration_quality(const std::vector<CameraQualityHistory>& histories);

// "%s: %.01f%%" once every history is full, else the calculating text
// with the gathered and total counts.
std::string quality_label_text(const char* label, const std::vector<CameraQualityHistory>& histories);
// Writes trace step `step`'s rotations into the rig; with `flip`, views
// outside that step's solve turn half about y (they face backwards).
void preview_auto_calibration_step(const AutoCalibrationResult& result, i32 step, bool flip,
                                   Config::PanoramaVideoSettings& settings);

// Two crossing lines of half size `halfSize` around `centre` (colour to 8-bit
// RGBA), thickness 1, into `list` (an ImDrawList).
void draw_cross_marker(::ImDrawList* list, Vec2 centre, r32 halfSize, Vec4 colour);

// One capture of the video as continuous calibration sees it.
struct AutoCalibrationCapture {
    i32 streamId = 0;
    FeatureDetectorSource* source = nullptr;
};

// What continuous calibration needs of the program: saving the project after
// an automatic apply.
class AutoCalibrationHost {
public:
    virtual ~AutoCalibrationHost() = default;
    virtual void saveProject() = 0;
};

class AutoCalibrationViews;

class AutoCalibration {
public:
    AutoCalibration();
    ~AutoCalibration();
    AutoCalibration(AutoCalibration&&) noexcept;
    AutoCalibration& operator=(AutoCalibration&&) noexcept;

    // Empty unless the CUDA device is valid (and the SIFT kernels load).
    static AutoCalibration create(AutoCalibrationHost* host, bool cudaDeviceValid, u32 randomSeed = 5489u);
    bool isValid() const { return impl_ != nullptr; }

    // Once per rendered frame. Writes settings.typeData...camera_rig when a
    // hypothesis is applied and auto_calibration.key_camera_number when it
    // names no detector; switches `active` off after a CUDA failure.
    void update(Config::PanoramaVideoSettings& settings, const std::vector<AutoCalibrationCapture>& captures);
    // The current rig's quality; progress (when given): how full the histories are.
    r32 getQuality(r32* progress) const;

    // The panel's controls and views read these.
    const AutoCalibrationResult& hypothesis() const;
    void applyHypothesis(Config::PanoramaVideoSettings& settings);
    i32 observationCount() const;
    void clearObservations();
    bool readyToSolve() const;
    void setReadyToSolve(bool ready);
    const std::vector<CameraQualityHistory>& currentHistories() const;
    const std::vector<CameraQualityHistory>& hypothesisHistories() const;
    i32 keyframesTaken() const;
    // The cameras' pictures at the last keyframe, by stream number.
    const std::map<i32, Texture>& keyframeImages() const;
    i32 solvesRequested() const;
    // (stream number, features of its last detection), in stream order.
    std::vector<std::pair<i32, i32>> detectionCounts() const;

    // The "Continuous Calibration" section of the calibration panel
    // (auto_calibration_gui.cpp); nothing while `active` is off.
    void drawGui(Config::PanoramaVideoSettings& settings);
    // The GL side of the 3D views (absent in tests without GL).
    void setViews(std::unique_ptr<AutoCalibrationViews> views);
    // The "Hedgehog" and "Dog Bone" views of the hypothesis at the selected
    // step (auto_calibration_views.cpp), each when switched on in the panel
    // and the trace has more than one entry; nothing while `active` is off.
    // world: the video's world matrix (applied to the hedgehog lines only).
    void draw(const Config::PanoramaVideoSettings& settings, const Mat4& world, const Mat4& viewProjection);
    // The modal "Inspect" window (inside drawGui): the keyframe pictures with
    // the solve's observations (green) and the selected step's ray meetings
    // projected into both cameras (blue).
    void drawInspectWindow(Config::PanoramaVideoSettings& settings);
    // The panel's choices that outlive a frame.
    struct PanelState {
        bool showHedgehog = false;
        bool showDogBone = false;
        i32 selectedStep = 0;
        i32 selectedCamera = -1;
    };
    // The "Inspect" window's layout of the last frame: each image's top-left
    // corner on the screen by stream number, and the scale.
    struct InspectLayout {
        std::map<i32, Vec2> corners;
        r32 scale = 0.0f;
        i32 greenCrosses = 0;
        i32 blueCrosses = 0;
    };
    InspectLayout inspectLayout;
    PanelState panel;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<AutoCalibrationViews> views_;
};

} // namespace Kavo
