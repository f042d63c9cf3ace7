#pragma once
// Pieces of the calibration panel that other panels and tests reach: the
// board size limits, capture-set deletion and review, the status wording,
// camera rig presets, and the export and import of capture sets.

#include <string>
#include <vector>

#include "processing/calibration/calibration.h"

namespace Kavo {

// Euler angles (radians, Rotation::fromEulerRad) of a marker's world
// rotation, for aligning a quad with it; the two poles as the panel fixes them.
Vec3 marker_euler_rad(Quat q);

// ".png" appended unless the path ends in it (case-sensitive).
std::string png_path(const std::string& path);

// Upper limits of the panel's "Cols" and "Rows" (squares) for a board: the
// dictionary's highest marker id over the other side's squares.
struct CalibrationBoardLimits {
    i32 maxCols = 0;
    i32 maxRows = 0;
};
CalibrationBoardLimits calibration_board_limits(const Config::CalibrationBoard& board);

// "Calibration Completed Ok" (< 1.5 px, green), "Calibration Completed"
// (< 5 px, orange), "Possible Calibration Failure" (red).
const char* calibration_status_text(r32 meanError, Vec4* color);

// Removes a capture set's observations, reprojections and pose (data lock,
// then live-state lock); history becomes the single live state.
void delete_capture_set(Calibration::Fields& fields, i32 id);

// One captured set as the review lists it.
struct CaptureSetSummary {
    i32 id = 0;
    std::string title;                // "Image Set k (input a, b, err e px)###_cal_cap_k"
    std::vector<std::string> inputs;  // per camera, sorted by camera number
};
// Under the calibration's locks (data, then live state).
std::vector<CaptureSetSummary> capture_set_summaries(const CalibrationData& data, const CalibrationState& live);

// The "Captured Image Sets" node with deletion and inspection.
void draw_capture_set_review(Calibration& calibration);

// Camera rig presets: the built-in calibrations (none are built in yet), then
// the ".camera" files of the folder.
struct CalibrationPreset {
    std::string name;
    std::string path; // a ".camera" file; empty for a built-in one
    Config::CameraRigSettings rig;
};
std::vector<CalibrationPreset> list_calibration_presets(const std::string& folder);
// Replaces the rig; a file that cannot be loaded logs and changes nothing.
bool apply_calibration_preset(const CalibrationPreset& preset, Config::PanoramaVideoSettings& settings);

// The panel's "Import Captures" (the calibration data and live state are
// reset first; the file is read on the calibration's import worker) and "Export Captures" (live state, then data locked).
void import_captures(Calibration& calibration, const std::string& path);
void export_captures(Calibration& calibration, const std::string& folder);

} // namespace Kavo
