/*
 * Writes capture sets as a separator-delimited text file beside PNG images, and reads them back in
 * two stages, layout first and pictures afterwards. The layout stage is strict: the first bad
 * value in a header or record refuses the whole file and leaves no captures. The picture stage is
 * lenient: a missing or refused image is logged and skipped, and the others stay.
 * read_calibration_file ends after the layout, so its caller has to load the pictures with
 * load_saved_capture_images, where the rig's limits and a shared report can be given.
 */
#include "processing/calibration/capture_set_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string_view>

#include "config/panorama_video_settings_helpers.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/calibration_png.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {
namespace {

// A capture is its header fields, each closed by kHeaderSplit, then its records, each closed by
// kRecordSplit, and at the end kCaptureSplit. Inside a record kRecordFieldSplit stands between the
// fields. Saved files contain these strings, so changing one makes existing files unreadable.
constexpr const char* kHeaderSplit = "#capturedatasplit#";
constexpr const char* kRecordFieldSplit = "#bgrframedatasplit#";
constexpr const char* kRecordSplit = "#bgrframesplit#";
constexpr const char* kCaptureSplit = "#capturesplit#";

// The text up to the next separator (or the end), taken off the front of the
// view: the text itself is never copied or moved, so parsing stays linear.
std::string take(std::string_view* text, std::string_view separator) {
    // From "8#capturedatasplit#5" the first call returns "8" and leaves "5", the second returns
    // "5" and empties the view, and a third returns an empty string, which the number parsers
    // refuse. Missing fields are found that way.
    const size_t at = text->find(separator);
    const std::string field(text->substr(0, at));
    text->remove_prefix(at == std::string_view::npos ? text->size() : at + separator.size());
    return field;
}

// Like take, but only when the separator follows; false at the end.
bool take_closed(std::string_view* text, std::string_view separator, std::string_view* part) {
    // On false the view is left untouched, so the callers' loops end there and ignore an unclosed
    // tail. The part points into the original text and is valid only as long as that text.
    const size_t at = text->find(separator);
    if (at == std::string_view::npos) {
        return false;
    }
    *part = text->substr(0, at);
    text->remove_prefix(at + separator.size());
    return true;
}

// Needs a number at the start of the field; what follows its digits is not looked at. An empty
// field leaves end at begin and is refused. On failure out keeps its value, and the message quotes
// at most 40 characters of the field.
bool to_i32(const std::string& field, const char* what, i32* out, std::string* error) {
    const char* begin = field.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old ERANGE would otherwise refuse a good number.
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        *error = std::string("not a whole number for ") + what + ": \"" + field.substr(0, 40) + "\"";
        return false;
    }
    *out = static_cast<i32>(v);
    return true;
}

// A number too large for a float comes back as infinity, so the finite test catches it without
// errno, along with a literal "inf" or "nan".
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
    // The name is read from the data file and appended to a folder: "/a.png" passes, "/../a.png"
    // and "/sub/a.png" do not. A zero byte is refused because it would end the path early for
    // calls that take a C string.
    return file != "." && file != ".." && file.find('/') == std::string::npos &&
           file.find('\\') == std::string::npos && file.find('\0') == std::string::npos;
}

// The first bytes of a data file (up to 64): empty, or a whole number (a
// board header or preset) followed by the header separator, or, when the
// file is shorter, a beginning of that.
bool is_capture_file_start(std::string_view head) {
    if (head.empty()) {
        return true;
    }
    size_t digits = head[0] == '-' ? 1 : 0;
    const size_t first = digits;
    // Eleven digits at most, one more than an i32 can need, so a long run of digits fails at the
    // separator test.
    while (digits < head.size() && digits - first < 11 && std::isdigit(static_cast<unsigned char>(head[digits]))) {
        ++digits;
    }
    // No digit although other text follows. A lone "-" passes, as the possible beginning of a
    // negative number.
    if (digits == first && digits < head.size()) {
        return false;
    }
    const std::string_view rest = head.substr(digits);
    const std::string_view split = kHeaderSplit;
    // Text shorter than the separator has to match its beginning: "3#capt" passes, "3;4" does not.
    // In a full 64-byte head the sign, 11 digits and the 18-character separator fit whole, so
    // there the separator is compared completely.
    return rest.size() >= split.size() ? rest.substr(0, split.size()) == split : split.substr(0, rest.size()) == rest;
}

} // namespace

// Writes one capture per pose, even for a pose without observations; observations whose capture
// set has no pose are left out. The returned images point into observations, which must stay alive
// and unchanged while they are used.
SavedCaptureText format_calibration_captures(const std::vector<Observation>& observations,
                                             const std::vector<CaptureSetPose>& poses,
                                             const Config::CalibrationBoard& board, const std::string& stamp) {
    SavedCaptureText out;
    std::ostringstream text;
    char number[64];
    // Runs on across all captures, because the reader refuses a file that names an image twice.
    // With the stamp 123456 the third picture is "/saved_calibration_123456_image_2.png".
    i32 n = 0;
    for (const CaptureSetPose& pose : poses) {
        text << kSavedBoardHeaderMarker << kHeaderSplit << board.rows << kHeaderSplit << board.cols << kHeaderSplit
             << board.dictionary << kHeaderSplit;
        // Six decimals are kept: 0.0254 is written as 0.025400, and anything finer is rounded
        // away.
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
            // The stride is written as width x 3, the packed row length of Observation::image and
            // the one value parse_record accepts.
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
        // A picture whose bytes do not match its size is not written, since the PNG writer would
        // read past its end. The text still names it.
        if (o->width > 0 && o->height > 0 &&
            o->image.size() == static_cast<size_t>(o->width) * static_cast<size_t>(o->height) * 3) {
            write_png_rgb(folder + name, o->width, o->height, o->image.data(), o->width * 3);
        }
    }
    // Written after the images, under the same stamp. An empty return value means that this text
    // file could not be written.
    const std::string path = folder + "/saved_calibration_" + stamp + ".kavodata";
    return write_text_file(path, saved.text) ? path : std::string();
}

namespace {

bool parse_record(std::string_view record, SavedImageRecord* out, std::string* error) {
    std::string_view rest = record;
    // The || chain takes the fields in file order and stops at the first bad one, whose message
    // stays in error.
    if (!to_i32(take(&rest, kRecordFieldSplit), "the camera id", &out->id, error) ||
        !to_i32(take(&rest, kRecordFieldSplit), "the width", &out->width, error) ||
        !to_i32(take(&rest, kRecordFieldSplit), "the height", &out->height, error) ||
        !to_i32(take(&rest, kRecordFieldSplit), "the stride", &out->stride, error)) {
        return false;
    }
    // Tested before the stride, so that the product width x 3 is taken from a bounded width.
    if (out->width < 1 || out->height < 1 || out->width > kSavedImageMaxSide ||
        out->height > kSavedImageMaxSide) {
        *error =
            "image size " + std::to_string(out->width) + "x" + std::to_string(out->height) + " out of range";
        return false;
    }
    if (out->stride != out->width * 3) {
        *error = "image stride " + std::to_string(out->stride) + " is not width x 3";
        return false;
    }
    // The name is all that remains of the record, so an extra field separator becomes part of the
    // name and does not start a new field.
    out->name = std::string(rest);
    if (!is_plain_image_name(out->name)) {
        *error =
            "image name \"" + out->name.substr(0, 80) + "\" is not a file name in the data file's folder";
        return false;
    }
    return true;
}

// Header and records of one capture, no image read.
bool parse_capture_layout(std::string_view text, SavedCapture* out, std::string* error) {
    *out = SavedCapture{};
    std::string_view rest = text;
    i32 first = 0;
    if (!to_i32(take(&rest, kHeaderSplit), "the board header", &first, error)) {
        return false;
    }
    // The first number selects the form: the marker value announces a board spelled out field by
    // field, any other number is a preset index followed by a square length.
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
        // Checked before the lookup below, because the index comes straight from the file.
        if (!is_calibration_board_preset(first)) {
            *error = "board preset " + std::to_string(first) + " does not exist";
            return false;
        }
        out->presetForm = true;
        out->presetIndex = first;
        out->board = calibration_board_preset(first).board;
        // Only the square length is stored in the preset form; rows, cols, dictionary and fill
        // ratio stay as the preset has them.
        if (!to_r32(take(&rest, kHeaderSplit), "square_length", &out->board.square_length, error)) {
            return false;
        }
    }
    std::string_view record;
    // Text after the last record separator is ignored, and a capture without records is accepted.
    while (take_closed(&rest, kRecordSplit, &record)) {
        SavedImageRecord parsed;
        if (!parse_record(record, &parsed, error)) {
            return false;
        }
        out->records.push_back(std::move(parsed));
    }
    return true;
}

} // namespace

SavedImageLimits saved_image_limits(Config::PanoramaVideoSettings& settings) {
    SavedImageLimits limits;
    for (const Config::PanoramaVideoStream* stream : get_panorama_video_streams(settings)) {
        // Negative sizes become 0, which fits_limits treats as unknown, so such a camera falls
        // back to the general pixel limit. If two streams share an id, the later one counts.
        limits.cameras[stream->id] = {std::max(stream->typeData.video.width, 0),
                                      std::max(stream->typeData.video.height, 0)};
    }
    return limits;
}

void finish_saved_image_report(const SavedImageReport& report, const std::string& path) {
    // failed also includes the images whose own log line was held back, so this total is complete
    // where the single lines may not be.
    if (report.failed > 0) {
        KAVO_LOG_ERROR("%d of %d images of %s not imported (missing or refused)", report.failed, report.images,
                       path.c_str());
    }
}

namespace {

// One missing or refused image: counted, and logged under the report's limit.
#define SAVED_IMAGE_ERROR(report, format, ...)                                                                  \
    do {                                                                                                      \
        u64 held_ = 0;                                                                                        \
        if ((report) == nullptr) {                                                                            \
            KAVO_LOG_ERROR(format, __VA_ARGS__);                                                              \
        } else if (++(report)->failed, (report)->lines.allow(&held_)) {                                       \
            KAVO_LOG_ERROR(format "%s", __VA_ARGS__, log_suppressed_note(held_).c_str());                     \
        }                                                                                                     \
    } while (0)

// The record's picture against its camera's: what it may cost is known
// before its file is opened.
bool fits_limits(const SavedImageRecord& record, const std::string& path, const SavedImageLimits* limits,
                 SavedImageReport* report) {
    // Without limits only the side lengths checked by parse_record bound the picture.
    if (limits == nullptr) {
        return true;
    }
    const auto camera = limits->cameras.find(record.id);
    if (camera != limits->cameras.end() && camera->second.width > 0 && camera->second.height > 0) {
        // Each side is compared by itself: for a 1920x1080 camera a 1280x720 picture passes, while
        // 1080x1920 is refused for its height although it has the same number of pixels.
        if (record.width > camera->second.width || record.height > camera->second.height) {
            SAVED_IMAGE_ERROR(report, "File \"%s\": %dx%d is larger than the %dx%d picture of camera %d; not read",
                              path.c_str(), record.width, record.height, camera->second.width,
                              camera->second.height, record.id);
            return false;
        }
        return true;
    }
    // For a camera that is unknown or has no size. The product is formed in 64 bits, so it cannot
    // wrap round and slip under the limit.
    if (i64{record.width} * record.height > kSavedImageMaxPixels) {
        SAVED_IMAGE_ERROR(report, "File \"%s\": %dx%d is more than %lld pixels; not read", path.c_str(),
                          record.width, record.height, static_cast<long long>(kSavedImageMaxPixels));
        return false;
    }
    return true;
}

} // namespace

bool read_saved_image(const SavedImageRecord& record, const std::string& folder, CaptureImage* out,
                      const SavedImageLimits* limits, SavedImageReport* report) {
    *out = CaptureImage{};
    // Set before any check, so a failed read leaves a record with the RGB format but id -1 and no
    // pixels.
    out->format = 3;
    if (report != nullptr) {
        ++report->images;
    }
    // The name brings its own leading slash, so the path holds two in a row, which POSIX reads as
    // one.
    const std::string path = folder + "/" + record.name;
    if (!fits_limits(record, path, limits, report)) {
        return false;
    }
    if (!is_file(path)) {
        SAVED_IMAGE_ERROR(report, "File not found \"%s\"", path.c_str());
        return false;
    }
    // Decoded only up to the record's size: the file's header is checked
    // before any pixel memory, so a record claims nothing the file does not hold.
    i32 w = 0;
    i32 h = 0;
    std::vector<u8> rgb;
    std::string decodeError;
    read_png_rgb(path, record.width, record.height, &w, &h, &rgb, &decodeError);
    // Judges the decode by its size. w and h start at 0 and a parsed record's sides are at least
    // 1, so a decode that sets neither is refused here as well.
    if (w != record.width || h != record.height) {
        SAVED_IMAGE_ERROR(report, "File \"%s\": %dx%d != %dx%d", path.c_str(), w, h, record.width, record.height);
        return false;
    }
    // Filled only after the last check, so callers do not see a half-filled picture.
    out->id = record.id;
    out->width = record.width;
    out->height = record.height;
    out->stride = record.stride;
    out->pixels = std::move(rgb);
    return true;
}

// Parses and reads a single record without limits or report; the file is touched only if the
// record's text is valid. A picture that cannot be read returns false but leaves error as it was,
// since that reason goes to the log.
bool parse_bgr_frame(const std::string& record, const std::string& folder, CaptureImage* out,
                     std::string* error) {
    SavedImageRecord parsed;
    *out = CaptureImage{};
    out->format = 3;
    return parse_record(record, &parsed, error) && read_saved_image(parsed, folder, out);
}

void load_saved_capture_images(SavedCapture* capture, const std::string& folder, const SavedImageLimits* limits,
                               SavedImageReport* report) {
    // Emptied first, so a second call replaces the pictures and does not append to them.
    capture->images.clear();
    std::set<i32> cameras; // of this capture set's pictures
    for (const SavedImageRecord& record : capture->records) {
        // With limits (an import), a capture set holds at most one picture
        // of each of the rig's cameras, each within its camera's size: what
        // its pictures hold is bounded by the rig, however many it names.
        if (limits != nullptr && !limits->cameras.count(record.id)) {
            if (report != nullptr) {
                // Counted here because read_saved_image, which otherwise counts, is not reached;
                // the total stays one per record.
                ++report->images;
            }
            SAVED_IMAGE_ERROR(report, "File \"%s\": camera %d is not one of the rig's; not read",
                              (folder + "/" + record.name).c_str(), record.id);
            continue;
        }
        // The first record of a camera claims its place before its file is read. If that file is
        // then missing, a later record of the same camera is still refused.
        if (limits != nullptr && !cameras.insert(record.id).second) {
            if (report != nullptr) {
                ++report->images;
            }
            SAVED_IMAGE_ERROR(report,
                              "File \"%s\": a second picture of camera %d in one capture set (it holds one picture "
                              "of each camera); not read",
                              (folder + "/" + record.name).c_str(), record.id);
            continue;
        }
        CaptureImage image;
        // The set can end up with fewer pictures than records, or with none, and keeps their
        // order.
        if (read_saved_image(record, folder, &image, limits, report)) {
            capture->images.push_back(std::move(image));
        }
    }
}

// False only for a bad layout. Pictures that could not be read are merely absent from out->images,
// so success does not mean that there are any.
bool parse_saved_capture(const std::string& text, const std::string& folder, SavedCapture* out,
                         std::string* error) {
    if (!parse_capture_layout(text, out, error)) {
        return false;
    }
    load_saved_capture_images(out, folder);
    return true;
}

bool parse_calibration_layout(std::string_view text, std::vector<SavedCapture>* out, std::string* error) {
    out->clear();
    // Shared by all captures of the file, so a name repeated in a different capture is refused
    // too.
    std::set<std::string> names;
    std::string_view rest = text;
    std::string_view capture;
    // Only closed captures count: text after the last capture separator is dropped, and a text
    // without any separator gives an empty list and true.
    while (take_closed(&rest, kCaptureSplit, &capture)) {
        SavedCapture parsed;
        if (!parse_capture_layout(capture, &parsed, error)) {
            *error = "capture " + std::to_string(out->size() + 1) + ": " + *error;
            // Captures parsed before the bad one are discarded too, so a failed call leaves
            // nothing to import.
            out->clear();
            return false;
        }
        // An export names every image once: one file read many times would
        // let a small file claim any amount of memory.
        for (const SavedImageRecord& record : parsed.records) {
            if (!names.insert(record.name).second) {
                *error = "capture " + std::to_string(out->size() + 1) + ": image \"" +
                         record.name.substr(0, 80) + "\" named twice";
                out->clear();
                return false;
            }
        }
        out->push_back(std::move(parsed));
    }
    return true;
}

bool parse_calibration_captures(const std::string& text, const std::string& folder,
                                std::vector<SavedCapture>* out, std::string* error) {
    if (!parse_calibration_layout(text, out, error)) {
        return false;
    }
    // Loads the pictures of all captures, so they are in memory together, and without limits.
    // Callers that want one capture at a time use the layout and load_saved_capture_images.
    for (SavedCapture& capture : *out) {
        load_saved_capture_images(&capture, folder);
    }
    return true;
}

bool read_calibration_file(const std::string& path, std::vector<SavedCapture>* out) {
    out->clear();
    // Only a regular file (the opener of named files): a pipe or device
    // would hold its reader until a writer appears, or never end.
    FileRefusal refusal = FileRefusal::none;
    const NamedFile file = NamedFile::open(path, FileNaming{"capture file", ~u64{0}, ""}, &refusal);
    if (!file.isOpen()) {
        KAVO_LOG_ERROR("load_calibration_from_file: Failed to read file %s", path.c_str());
        return false;
    }
    // Its size and its first bytes decide before the rest is read: a foreign
    // file picked by mistake costs a few bytes.
    const u64 size = file.size();
    // Compared before the buffer below is allocated, so the size of the file picked cannot demand
    // more memory than this limit.
    if (size > static_cast<u64>(kSavedCaptureFileMaxBytes)) {
        KAVO_LOG_ERROR("load_calibration_from_file: %s is not a capture file (%lld bytes, more than %lld); nothing "
                       "imported",
                       path.c_str(), static_cast<long long>(size), static_cast<long long>(kSavedCaptureFileMaxBytes));
        return false;
    }
    std::string text(static_cast<size_t>(size), '\0');
    // A file shorter than 64 bytes is its own head: with 40 bytes this is 40, and the second read
    // below asks for 0 bytes.
    const size_t headBytes = std::min<size_t>(text.size(), 64);
    std::string error;
    if (!file.readAt(0, text.data(), headBytes) || !is_capture_file_start(text.substr(0, headBytes))) {
        KAVO_LOG_ERROR("load_calibration_from_file: %s is not a capture file (no capture header at its start); "
                       "nothing imported",
                       path.c_str());
        return false;
    }
    if (!file.readAt(headBytes, text.data() + headBytes, text.size() - headBytes)) {
        KAVO_LOG_ERROR("load_calibration_from_file: Failed to read file %s", path.c_str());
        return false;
    }
    if (!parse_calibration_layout(text, out, &error)) {
        KAVO_LOG_ERROR("load_calibration_from_file: %s is not a valid capture file (%s); nothing imported",
                       path.c_str(), error.c_str());
        out->clear();
        return false;
    }
    // The board is checked before anything is imported: it is drawn and
    // detected with OpenCV, which asserts on boards it cannot build.
    if (!out->empty() && !(*out)[0].presetForm && !is_valid_calibration_board((*out)[0].board)) {
        // Only the first capture's board is tested, the one the import applies. A preset board
        // skips the test, since its index was already looked up during parsing.
        KAVO_LOG_ERROR("load_calibration_from_file: %s names a board that cannot be used; nothing imported",
                       path.c_str());
        out->clear();
        return false;
    }
    // The captures hold records but no pictures yet, and the list may be empty if the file had no
    // closed capture.
    return true;
}

} // namespace Kavo
