// The import of a capture-set file into a calibration (its panel's "Import Captures").
#include "processing/calibration/capture_set_import.h"

#include "processing/calibration/calibration.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace Kavo {

// Feeds saved captures to a calibration in two ways: a blocking loop that loads one capture's
// images, hands them over and waits, or a worker thread behind a small queue. In the queued form
// run() sleeps while two decoded captures are waiting, take() removes one and wakes it, and
// finished() turns true once the worker has ended and the queue is empty. mutex_ guards the queue
// and both flags, while decoding happens outside it so that take() is not held up.
i32 load_calibration_from_file(Calibration& calibration, Config::PanoramaVideoSettings& settings,
                               const std::string& path) {
    std::vector<SavedCapture> captures;
    if (!read_calibration_file(path, &captures)) {
        return 0;
    }
    const SavedImageLimits limits = saved_image_limits(settings);
    SavedImageReport report;
    i32 handed = 0;
    for (size_t i = 0; i < captures.size(); ++i) {
        if (i == 0) {
            calibration.applyImportedBoard(captures[i]);
        }
        // One capture's pixels at a time: they are read just before the
        // calibration takes them.
        load_saved_capture_images(&captures[i], path_directory(path), &limits, &report);
        calibration.addCaptureSetAndWait(std::move(captures[i].images), settings);
        ++handed;
    }
    finish_saved_image_report(report, path);
    return handed;
}

CaptureSetImport::CaptureSetImport(std::string path, SavedImageLimits limits)
    : path_(std::move(path)), limits_(std::move(limits)) {
    // Started in the body, once the members are initialised, because run() uses them at once.
    thread_ = std::thread([this] { run(); });
}

CaptureSetImport::~CaptureSetImport() {
    {
        // stop_ changes under the mutex so run() cannot miss the wake-up between testing its
        // condition and going to sleep. The join then waits out a file read or decode still in
        // progress.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    thread_.join();
}

void CaptureSetImport::run() {
    set_thread_info("Calibration import", thread_role_other);
    std::vector<SavedCapture> captures;
    read_calibration_file(path_, &captures); // a refused file has logged why and yields nothing
    const std::string folder = path_directory(path_);
    SavedImageReport report;
    for (SavedCapture& capture : captures) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [this] { return stop_ || ready_.size() < kImportCapturesAhead; });
            if (stop_) {
                break;
            }
        }
        load_saved_capture_images(&capture, folder, &limits_, &report);
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(std::move(capture));
    }
    finish_saved_image_report(report, path_);
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
}

std::optional<SavedCapture> CaptureSetImport::take() {
    std::optional<SavedCapture> out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ready_.empty()) {
            return out;
        }
        out = std::move(ready_.front());
        ready_.pop_front();
    }
    room_.notify_all();
    return out;
}

bool CaptureSetImport::finished() {
    // done_ alone is not enough: the worker can end with captures still queued.
    std::lock_guard<std::mutex> lock(mutex_);
    return done_ && ready_.empty();
}

} // namespace Kavo
