#pragma once
// The staged calibration solve: each camera's lens fitted on its own with
// the capture sets placed around it, then the cameras joined into one rig one
// at a time through the capture set that links them best, then one final
// adjustment of everything. Every solver iteration is recorded (bounded, see
// HistoryRecorder) and shown; a cancel restores the rig as it was.
//
// Holds the "Calibration::data" lock for the whole run and takes the live
// state's lock briefly inside it (data, then live state). The caller must
// keep capture-set commits (live state, then data) from running meanwhile.

#include <atomic>

#include "processing/calibration/calibration_state.h"

namespace Kavo {

struct CalibrationRunFlags {
    std::atomic<bool>* keepCalibrating = nullptr; // cleared by Cancel
    std::atomic<bool>* calibrating = nullptr;     // cleared here when the run ends, whatever the path
    i32 maxIterationStates = kDefaultMaxIterationStates;
};

// Runs the whole solve on the calling thread.
void do_calibration(Mutex<CalibrationData>* data, Mutex<CalibrationState>* live, CalibrationRunFlags flags);

inline constexpr const char* kCalibrationPlacementFailure =
    "Calibration Error:\nNot enough info to place next camera during calibration\n(previous state restored)";

} // namespace Kavo
