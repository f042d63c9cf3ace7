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
// than width x 3, an image name that is not a plain file name or an image
// named twice refuse the whole file with an error (nothing is imported). A
// missing PNG, or one of another size, drops its record and logs why: pixel
// memory comes only from images on disk, each read once, never from the
// sizes a record claims. Parsing is linear in the text.
//
// An import checks more before anything is read: the data file's start must
// be a capture header and the file at most kSavedCaptureFileMaxBytes; a
// capture set holds at most one picture of each of the rig's cameras (a
// record of another camera, or a second of one, is not read), and each must
// fit its camera's picture in the project (or, for a camera whose size is
// not known, kSavedImageMaxPixels), judged from the record and then the
// PNG's header alone; the PNG is decoded row by row through the shared
// picture decoder and its bound (graphics/texture/image_decode.h). Missing
// and refused images are logged under a rate limit and summed up once at the
// end.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/kavo_settings.h"
#include "processing/calibration/calibration_state.h"
#include "processing/calibration/capture_image.h"
#include "utils/log_rate_limit.h"

namespace Kavo {

class Calibration;

inline constexpr i32 kSavedBoardHeaderMarker = 987654;
inline constexpr i32 kSavedImageMaxSide = 16384;
// An imported image of a camera whose picture size is not known may hold at
// most this many pixels (8K UHD fits).
inline constexpr i64 kSavedImageMaxPixels = i64{1} << 25;
// A capture-set data file is text of about 100 bytes per image: anything
// larger than this is no export.
inline constexpr i64 kSavedCaptureFileMaxBytes = i64{64} << 20;

// What the project allows an imported image to be: each camera's picture
// (0 x 0 while its size is not known), by camera id.
struct SavedImageLimits {
    struct Size {
        i32 width = 0;
        i32 height = 0;
    };
    std::map<i32, Size> cameras;
};
SavedImageLimits saved_image_limits(Config::PanoramaVideoSettings& settings);

// The images of one import that were missing or refused: logged under a
// rate limit as they come, summed up by finish_saved_image_report.
struct SavedImageReport {
    i32 images = 0;
    i32 failed = 0;
    LogRateLimit lines;
};
// "<failed> of <images> images of <path> not imported (missing or refused)", when any.
void finish_saved_image_report(const SavedImageReport& report, const std::string& path);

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

// One image record as written: the name begins with "/".
struct SavedImageRecord {
    i32 id = -1;
    i32 width = 0;
    i32 height = 0;
    i32 stride = 0;
    std::string name;
};

struct SavedCapture {
    bool presetForm = false;
    i32 presetIndex = -1;
    Config::CalibrationBoard board; // the preset's board with the file's square length for the preset form
    std::vector<SavedImageRecord> records;
    std::vector<CaptureImage> images; // of the records whose PNG loaded, in record order
};

// The PNG of one record from the folder (ending in "/"); false (logged) when
// it is missing or not of the record's size, or, with limits, when the
// record or the PNG's header does not fit them (nothing read then). With a
// report the log lines go under its rate limit and are counted there.
bool read_saved_image(const SavedImageRecord& record, const std::string& folder, CaptureImage* out,
                      const SavedImageLimits* limits = nullptr, SavedImageReport* report = nullptr);
// One image record; loads its PNG. False with *error for a malformed record,
// false without for a missing or mismatched PNG.
bool parse_bgr_frame(const std::string& record, const std::string& folder, CaptureImage* out, std::string* error);
// Fills capture->images from its records (limits and report as read_saved_image).
void load_saved_capture_images(SavedCapture* capture, const std::string& folder,
                               const SavedImageLimits* limits = nullptr, SavedImageReport* report = nullptr);
// One capture (header and image records), its images loaded.
bool parse_saved_capture(const std::string& text, const std::string& folder, SavedCapture* out, std::string* error);
// Every capture of a file's text, no image read; a capture without its
// closing separator is ignored.
bool parse_calibration_layout(std::string_view text, std::vector<SavedCapture>* out, std::string* error);
// The same with every capture's images loaded.
bool parse_calibration_captures(const std::string& text, const std::string& folder, std::vector<SavedCapture>* out,
                                std::string* error);

// Reads and checks a whole file (no image read): false, with the reason
// logged, for a path that is not a readable regular file, a file larger than
// kSavedCaptureFileMaxBytes or not beginning with a capture header (refused
// from its size and first bytes), a malformed text or a board that cannot be
// used.
bool read_calibration_file(const std::string& path, std::vector<SavedCapture>* out);

// Imports every capture of the file (library kavo_calibration): the first capture's header sets the
// board, each capture goes through the ordinary capture-set path and is
// detected again. Blocks until every capture is detected; the panel uses
// Calibration::importCaptures instead. Returns the number of captures handed over.
i32 load_calibration_from_file(Calibration& calibration, Config::PanoramaVideoSettings& settings,
                               const std::string& path);

} // namespace Kavo
