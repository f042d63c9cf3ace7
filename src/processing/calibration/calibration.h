#pragma once
// Kavo::Calibration: the board-and-marker calibration of one stitched camera
// rig, owned by the stitched renderer (VideoCube), which calls update, draw
// and drawGui every frame on the render thread.
//
// It keeps the capture sets and their detected points (CalibrationData,
// lock "Calibration::data"), the rig state shown and applied
// (CalibrationState, lock "Calibration::liveState") and the marker
// description of checks ("Calibration::calibrationCheckData"). Detection of
// a capture set runs as an asynchronous task polled each frame; the staged
// solve runs on its own thread "Calibration". Lock order: data, then live
// state for the solve; live state, then data for a capture-set commit, so
// the two are never allowed to run at the same time (a solve is refused
// while a detection is pending, a capture set while a solve runs).
//
// Each frame, a live state marked valid is written into the rig's views, so
// the panorama is re-stitched with the solve as it goes; a state with values
// that are not finite or beyond the float range is logged and not applied.

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "config/kavo_settings.h"
#include "config/panorama_video_settings.h"
#include "graphics/mesh/mesh_handle.h"
#include "gui/gui_open_file.h"
#include "graphics/shader/shader.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"
#include "processing/calibration/board_detection.h"
#include "processing/calibration/calibration_state.h"
#include "processing/calibration/capture_set_import.h"
#include "processing/calibration/marker_check.h"
#include "scene/remote_rig_follower.h"

namespace Kavo {

class CalibrationAuto;
class CudaDevice;
class GraphicsHost;
class SceneHost;
class CapturePictureSource;
struct UpdateParameters;

// Rig views of inputs that clone a virtual camera (the stitched renderer
// supplies these; the calibration panel offers the button when `has` says so).
struct VirtualCameraRigTools {
    std::function<bool(Config::PanoramaVideoSettings&)> has;
    std::function<void(Config::PanoramaVideoSettings&)> calculate;
};

// What the calibration uses of the program. Without application settings
// the object keeps its own board (and looks for markers of 0.1 m); without
// graphics it makes no meshes, shaders or textures; without the CUDA device
// it runs no continuous calibration. The remote calibration is made by the
// scene host (none where the host has no remote links).
struct CalibrationEnv {
    SceneHost* scene = nullptr;
    GraphicsHost* graphics = nullptr;
    Config::KavoSettings* settings = nullptr;
    VirtualCameraRigTools virtualCameras;
    // The engine's CUDA device, as the image transfers' host gives it.
    const CudaDevice* cuda = nullptr;
};

class Calibration {
public:
    struct Fields; // the whole state, for the panel and tests

    Calibration(CalibrationEnv env, Config::PanoramaVideoSettings& settings);
    ~Calibration();
    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;

    void update(UpdateParameters* params, const Mat4& world, Config::PanoramaVideoSettings& settings,
                const std::vector<CapturePictureSource*>& captures);
    // The boards, markers and cameras under viewProjection x world; the
    // continuous calibration's views (its dog bones without the world matrix).
    void draw(const Mat4& viewProjection, const Mat4& world, Config::PanoramaVideoSettings& settings);
    // The panel; rigEditor draws the renderer's rig parameter editor.
    void drawGui(const std::function<void()>& rigEditor, Config::PanoramaVideoSettings& settings);

    void updateCamerasFromSettings(Config::PanoramaVideoSettings& settings);
    // False (with an error) when refused: a detection is pending, a solve
    // runs, or there is no capture set.
    bool startCalibration(Config::PanoramaVideoSettings& settings);
    // Clears keepCalibrating: the running solve restores the rig and ends.
    void cancelCalibration();
    bool isCalibrating() const;
    // Joins a solve thread that has ended (tests; the panel never waits).
    void waitForCalibration();

    // Starts the detection of one capture set; false when refused.
    bool addCaptureSet(std::vector<CaptureImage> images, Config::PanoramaVideoSettings& settings);
    // addCaptureSet, then waits for the detection; true when a board set was added.
    bool addCaptureSetAndWait(std::vector<CaptureImage> images, Config::PanoramaVideoSettings& settings);

    // Starts importing a capture-set file: a worker reads and decodes it,
    // and each update hands the next decoded capture to addCaptureSet once
    // the previous detection has ended (and no solve runs); the first
    // capture's header sets the board. False (logged) while an import runs.
    bool importCaptures(const std::string& path);
    // An import started by importCaptures has not yet handed over every capture.
    bool isImporting() const;
    // The board of a file's first capture (its board or its preset).
    void applyImportedBoard(const SavedCapture& capture);

    void setBoard(const Config::CalibrationBoard& board);
    // False (nothing changed) for an index outside the presets.
    bool setBoardPreset(i32 index, r32 squareLength);
    Config::CalibrationBoard currentBoard() const;
    // The application's marker description (reset values without one).
    Config::MarkerSettings currentMarkerSettings() const;

    // Asks for a marker check at the next update ("Check Calibration Using Marker").
    void requestMarkerCheck();
    // The remote calibration this object owns (null where the host has none).
    RemoteRigFollower* getRemoteCalibration();

    Mutex<CalibrationData>& data();
    Mutex<CalibrationState>& liveState();
    Fields& fields();
    // The continuous auto calibration of this rig; null without a CUDA device.
    CalibrationAuto* autoCalibration();

private:
    std::unique_ptr<Fields> f_;
};

struct Calibration::Fields {
    CalibrationEnv env;
    std::thread calibrationThread;
    std::atomic<bool> keepCalibrating{false};
    std::atomic<bool> calibrating{false};
    Mutex<CalibrationData> data{"Calibration::data"};
    Mutex<CalibrationState> liveState{"Calibration::liveState"};
    Mutex<CalibrationCheckData> checkData{"Calibration::calibrationCheckData"};
    std::shared_ptr<MeshHandleBase> boardMesh;
    std::shared_ptr<MeshHandleBase> markerMesh;
    std::shared_ptr<MeshHandleBase> cameraMesh;
    Shader boardShader;
    Shader cameraShader;
    bool showBoards = false;
    bool showMarkers = false;
    bool markerImages = false;
    bool showCameras = false;
    std::map<i32, Texture> markerTextures;
    std::map<i32, Texture> inspectTextures;
    Texture inspectTexture;
    i64 inspectSet = 0;
    i64 inspectSetShown = 0;
    i64 inspectInput = 0;
    bool captureRequested = false;
    bool detectionIdle = true;
    std::future<DetectedBoardsAndMarkers> detection;
    DetectionSummary lastBoardResult;
    DetectionSummary lastMarkerResult;
    Texture boardTexture;
    Config::CalibrationBoard boardTextureSource;
    bool boardTextureFailed = false; // for boardTextureSource: not tried again until the board changes
    bool forceNonLinear = true;
    bool lockedCameraForward = false;
    Config::CalibrationBoard ownBoard;
    i32 presetIndex = -1;
    GuiOpenFile boardSaveDialog;
    Texture markerPreview;
    GuiOpenFile markerSaveDialog;
    bool markerCheckRequested = false;
    i32 checkResultIndex = -1;
    bool showRays = false;
    GuiOpenFile exportDialog;
    GuiOpenFile importDialog;
    std::unique_ptr<CaptureSetImport> import; // while "Import Captures" runs
    SavedImageLimits importLimits;            // the cameras' pictures, from the last update
    bool importBoardSet = false;
    i32 importHanded = 0;
    i32 rigApplyFailures = 0; // states refused because of values beyond float range
    std::unique_ptr<RemoteRigFollower> remoteCalibration;
    // Continuous auto calibration (calibration_auto.h); empty without a CUDA device.
    std::unique_ptr<CalibrationAuto> autoCalibration;
};

// One marker measured with the rig (horizon levelling): position and
// rotation in the rig frame, mean residual in pixels.
struct MeasuredMarkerPose {
    Vec3 position;
    Quat rotation;
    r32 residual = 0.0f;
};

// Reads back every capture and runs the marker check into `checkData`.
void calibration_marker_check(Mutex<CalibrationCheckData>* checkData, Config::PanoramaVideoSettings& settings,
                              const std::vector<CapturePictureSource*>& captures,
                              const std::vector<CameraParameters>& cameras, r32 markerSide, bool forceNonLinear);

// Measures the first marker of `marker`'s dictionary seen by the rig (ray
// intersection where two cameras see it, else a pose fit); false when none.
bool measure_marker_pose(Calibration& calibration, Config::PanoramaVideoSettings& settings,
                         const Config::MarkerSettings& marker, const std::vector<CapturePictureSource*>& captures,
                         MeasuredMarkerPose* out);

// Writes a solved state's cameras into the rig views (lens, offset,
// position, rotation, max_theta). False, with nothing written, when any
// value is not finite or beyond the float range.
bool apply_state_to_rig(const CalibrationState& state, Config::PanoramaVideoSettings& settings);

// The lens centre of a stream's crop window in half image heights.
Vec2 crop_centre_offset(const Config::PanoramaVideoStream& stream);

} // namespace Kavo
