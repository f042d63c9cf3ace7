// The import of a capture-set file into a calibration (its panel's "Import Captures").
#include <fstream>
#include <sstream>

#include "processing/calibration/calibration.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/capture_set_files.h"
#include "utils/log.h"
#include "utils/path.h"

namespace Kavo {

i32 load_calibration_from_file(Calibration& calibration, Config::PanoramaVideoSettings& settings,
                               const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        KAVO_LOG_ERROR("load_calibration_from_file: Failed to read file %s", path.c_str());
        return 0;
    }
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string text = buffer.str();
    std::vector<SavedCapture> captures;
    std::string error;
    if (!parse_calibration_layout(text, &captures, &error)) {
        KAVO_LOG_ERROR("load_calibration_from_file: %s is not a valid capture file (%s); nothing imported",
                       path.c_str(), error.c_str());
        return 0;
    }
    // The board is checked before anything is imported: it is drawn and
    // detected with OpenCV, which asserts on boards it cannot build.
    if (!captures.empty() && !captures[0].presetForm && !is_valid_calibration_board(captures[0].board)) {
        KAVO_LOG_ERROR("load_calibration_from_file: %s names a board that cannot be used; nothing imported",
                       path.c_str());
        return 0;
    }
    i32 handed = 0;
    for (size_t i = 0; i < captures.size(); ++i) {
        if (i == 0) {
            if (captures[i].presetForm) {
                calibration.setBoardPreset(captures[i].presetIndex, captures[i].board.square_length);
            } else {
                calibration.setBoard(captures[i].board);
            }
        }
        // One capture's pixels at a time: they are read just before the
        // calibration takes them.
        load_saved_capture_images(&captures[i], path_directory(path));
        calibration.addCaptureSetAndWait(std::move(captures[i].images), settings);
        ++handed;
    }
    return handed;
}

} // namespace Kavo
