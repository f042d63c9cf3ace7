#include "processing/calibration/capture_set_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "processing/calibration/calibration_board.h"
#include "processing/calibration/calibration_png.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {
namespace {

constexpr const char* kHeaderSplit = "#capturedatasplit#";
constexpr const char* kRecordFieldSplit = "#bgrframedatasplit#";
constexpr const char* kRecordSplit = "#bgrframesplit#";
constexpr const char* kCaptureSplit = "#capturesplit#";

// The text up to the next separator (or the end), removed from the front.
std::string take(std::string* text, const char* separator) {
    const size_t at = text->find(separator);
    std::string field;
    if (at == std::string::npos) {
        field = *text;
        text->clear();
    } else {
        field = text->substr(0, at);
        text->erase(0, at + std::string(separator).size());
    }
    return field;
}

bool to_i32(const std::string& field, const char* what, i32* out, std::string* error) {
    const char* begin = field.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        *error = std::string("not a whole number for ") + what + ": \"" + field.substr(0, 40) + "\"";
        return false;
    }
    *out = static_cast<i32>(v);
    return true;
}

bool to_r32(const std::string& field, const char* what, r32* out, std::string* error) {
    const char* begin = field.c_str();
    char* end = nullptr;
    const r32 v = std::strtof(begin, &end);
    if (end == begin || !std::isfinite(v)) {
        *error = std::string("not a number for ") + what + ": \"" + field.substr(0, 40) + "\"";
        return false;
    }
    *out = v;
    return true;
}

// "/name.png" with a plain file name: nothing that leaves the folder.
bool is_plain_image_name(const std::string& name) {
    if (name.size() < 2 || name[0] != '/') {
        return false;
    }
    const std::string file = name.substr(1);
    return file != "." && file != ".." && file.find('/') == std::string::npos &&
           file.find('\\') == std::string::npos && file.find('\0') == std::string::npos;
}

} // namespace

SavedCaptureText format_calibration_captures(const std::vector<Observation>& observations,
                                             const std::vector<CaptureSetPose>& poses,
                                             const Config::CalibrationBoard& board, const std::string& stamp) {
    SavedCaptureText out;
    std::ostringstream text;
    char number[64];
    i32 n = 0;
    for (const CaptureSetPose& pose : poses) {
        text << kSavedBoardHeaderMarker << kHeaderSplit << board.rows << kHeaderSplit << board.cols << kHeaderSplit
             << board.dictionary << kHeaderSplit;
        std::snprintf(number, sizeof number, "%f", static_cast<r64>(board.square_length));
        text << number << kHeaderSplit;
        std::snprintf(number, sizeof number, "%f", static_cast<r64>(board.marker_fill_ratio));
        text << number << kHeaderSplit;
        for (const Observation& o : observations) {
            if (o.captureSet != pose.id) {
                continue;
            }
            const std::string name = "/saved_calibration_" + stamp + "_image_" + std::to_string(n++) + ".png";
            out.images.emplace_back(name, &o);
            text << o.camera << kRecordFieldSplit << o.width << kRecordFieldSplit << o.height << kRecordFieldSplit
                 << o.width * 3 << kRecordFieldSplit << name << kRecordSplit;
        }
        text << kCaptureSplit;
    }
    out.text = text.str();
    return out;
}

std::string save_calibration_captures(const std::vector<Observation>& observations,
                                      const std::vector<CaptureSetPose>& poses, const Config::CalibrationBoard& board,
                                      const std::string& folder) {
    const std::string stamp = random_digits6();
    const SavedCaptureText saved = format_calibration_captures(observations, poses, board, stamp);
    for (const auto& [name, o] : saved.images) {
        if (o->width > 0 && o->height > 0 &&
            o->image.size() == static_cast<size_t>(o->width) * static_cast<size_t>(o->height) * 3) {
            write_png_rgb(folder + name, o->width, o->height, o->image.data(), o->width * 3);
        }
    }
    const std::string path = folder + "/saved_calibration_" + stamp + ".kavodata";
    return write_text_file(path, saved.text) ? path : std::string();
}

bool parse_bgr_frame(const std::string& record, const std::string& folder, CaptureImage* out, std::string* error) {
    *out = CaptureImage{};
    out->format = 3;
    std::string rest = record;
    i32 id = 0;
    i32 width = 0;
    i32 height = 0;
    i32 stride = 0;
    if (!to_i32(take(&rest, kRecordFieldSplit), "the camera id", &id, error) ||
        !to_i32(take(&rest, kRecordFieldSplit), "the width", &width, error) ||
        !to_i32(take(&rest, kRecordFieldSplit), "the height", &height, error) ||
        !to_i32(take(&rest, kRecordFieldSplit), "the stride", &stride, error)) {
        return false;
    }
    if (width < 1 || height < 1 || width > kSavedImageMaxSide || height > kSavedImageMaxSide) {
        *error = "image size " + std::to_string(width) + "x" + std::to_string(height) + " out of range";
        return false;
    }
    if (stride != width * 3) {
        *error = "image stride " + std::to_string(stride) + " is not width x 3";
        return false;
    }
    if (!is_plain_image_name(rest)) {
        *error = "image name \"" + rest.substr(0, 80) + "\" is not a file name in the data file's folder";
        return false;
    }
    out->id = id;
    out->width = width;
    out->height = height;
    out->stride = stride;
    out->pixels.assign(static_cast<size_t>(height) * static_cast<size_t>(stride), 0);
    const std::string path = folder + "/" + rest;
    if (!is_file(path)) {
        KAVO_LOG_ERROR("File not found \"%s\"", path.c_str());
        return true;
    }
    i32 w = 0;
    i32 h = 0;
    std::vector<u8> rgb;
    std::string decodeError;
    read_png_rgb(path, kSavedImageMaxSide, &w, &h, &rgb, &decodeError);
    if (w != width || h != height) {
        KAVO_LOG_ERROR("File \"%s\": %dx%d != %dx%d", path.c_str(), w, h, width, height);
        return true;
    }
    out->pixels = std::move(rgb);
    return true;
}

bool parse_saved_capture(const std::string& text, const std::string& folder, SavedCapture* out, std::string* error) {
    *out = SavedCapture{};
    std::string rest = text;
    i32 first = 0;
    if (!to_i32(take(&rest, kHeaderSplit), "the board header", &first, error)) {
        return false;
    }
    if (first == kSavedBoardHeaderMarker) {
        Config::CalibrationBoard& b = out->board;
        if (!to_i32(take(&rest, kHeaderSplit), "rows", &b.rows, error) ||
            !to_i32(take(&rest, kHeaderSplit), "cols", &b.cols, error) ||
            !to_i32(take(&rest, kHeaderSplit), "dictionary", &b.dictionary, error) ||
            !to_r32(take(&rest, kHeaderSplit), "square_length", &b.square_length, error) ||
            !to_r32(take(&rest, kHeaderSplit), "marker_fill_ratio", &b.marker_fill_ratio, error)) {
            return false;
        }
    } else {
        if (!is_calibration_board_preset(first)) {
            *error = "board preset " + std::to_string(first) + " does not exist";
            return false;
        }
        out->presetForm = true;
        out->presetIndex = first;
        out->board = calibration_board_preset(first).board;
        if (!to_r32(take(&rest, kHeaderSplit), "square_length", &out->board.square_length, error)) {
            return false;
        }
    }
    for (size_t at = rest.find(kRecordSplit); at != std::string::npos; at = rest.find(kRecordSplit)) {
        const std::string record = rest.substr(0, at);
        rest.erase(0, at + std::string(kRecordSplit).size());
        CaptureImage image;
        if (!parse_bgr_frame(record, folder, &image, error)) {
            return false;
        }
        out->images.push_back(std::move(image));
    }
    return true;
}

bool parse_calibration_captures(const std::string& text, const std::string& folder, std::vector<SavedCapture>* out,
                                std::string* error) {
    out->clear();
    std::string rest = text;
    for (size_t at = rest.find(kCaptureSplit); at != std::string::npos; at = rest.find(kCaptureSplit)) {
        const std::string capture = rest.substr(0, at);
        rest.erase(0, at + std::string(kCaptureSplit).size());
        SavedCapture parsed;
        if (!parse_saved_capture(capture, folder, &parsed, error)) {
            *error = "capture " + std::to_string(out->size() + 1) + ": " + *error;
            out->clear();
            return false;
        }
        out->push_back(std::move(parsed));
    }
    return true;
}

} // namespace Kavo
