#pragma once
// Capture-set files: one text file "saved_calibration_<stamp>.kavodata"
// describing every capture set (its board and its images), and one PNG per
// camera image beside it. The text has no line breaks; fields end with
// separators ("#capturedatasplit#" after header fields,
// "#bgrframedatasplit#" after an image record's numbers, "#bgrframesplit#"
// after an image record, "#capturesplit#" after a capture). A header is
// either 987654 and the five board values, or a preset index and a square
// length. Numbers use "C" conventions.
//
// Reading is strict: a header or record field that is not a number, a
// preset index outside the presets, sizes outside 1..16384, a stride other
// than width x 3 or an image name that is not a plain file name refuse the
// whole file with an error (nothing is imported). A missing or mismatched
// PNG keeps the record with zero pixels and logs why.

#include <string>
#include <vector>

#include "config/kavo_settings.h"
#include "processing/calibration/calibration_state.h"
#include "processing/calibration/capture_image.h"

namespace Kavo {

class Calibration;

inline constexpr i32 kSavedBoardHeaderMarker = 987654;
inline constexpr i32 kSavedImageMaxSide = 16384;

// The text of an export and the image files it names (name, observation).
struct SavedCaptureText {
    std::string text;
    std::vector<std::pair<std::string, const Observation*>> images;
};
SavedCaptureText format_calibration_captures(const std::vector<Observation>& observations,
                                             const std::vector<CaptureSetPose>& poses,
                                             const Config::CalibrationBoard& board, const std::string& stamp);

// Writes "<folder>/saved_calibration_<stamp>.kavodata" and the PNG files;
// returns the data file's path (empty when it could not be written).
std::string save_calibration_captures(const std::vector<Observation>& observations,
                                      const std::vector<CaptureSetPose>& poses, const Config::CalibrationBoard& board,
                                      const std::string& folder);

struct SavedCapture {
    bool presetForm = false;
    i32 presetIndex = -1;
    Config::CalibrationBoard board; // the preset's board with the file's square length for the preset form
    std::vector<CaptureImage> images;
};

// One image record; loads its PNG from the folder (ending in "/").
bool parse_bgr_frame(const std::string& record, const std::string& folder, CaptureImage* out, std::string* error);
// One capture (header and image records).
bool parse_saved_capture(const std::string& text, const std::string& folder, SavedCapture* out, std::string* error);
// Every capture of a file's text; a capture without its closing separator is ignored.
bool parse_calibration_captures(const std::string& text, const std::string& folder, std::vector<SavedCapture>* out,
                                std::string* error);

// Imports every capture of the file (library kavo_calibration): the first capture's header sets the
// board, each capture goes through the ordinary capture-set path and is
// detected again. Returns the number of captures handed over.
i32 load_calibration_from_file(Calibration& calibration, Config::PanoramaVideoSettings& settings,
                               const std::string& path);

} // namespace Kavo
