#pragma once
// The import of a capture-set file, split between two threads: a worker the
// import owns ("Calibration import") reads the file, checks it and decodes
// each capture's PNG files; the render thread takes the decoded captures in
// its updates and hands them to the calibration (board, detection), which
// touches the settings and GL there. The worker keeps at most
// kImportCapturesAhead decoded captures waiting, so a long file never holds
// all its pictures in memory at once.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "processing/calibration/capture_set_files.h"

namespace Kavo {

inline constexpr size_t kImportCapturesAhead = 2;

class CaptureSetImport {
public:
    // Starts the worker on `path`; its images must fit `limits` (the project's cameras).
    CaptureSetImport(std::string path, SavedImageLimits limits);
    // Stops the worker after the capture it is decoding and joins it.
    ~CaptureSetImport();
    CaptureSetImport(const CaptureSetImport&) = delete;
    CaptureSetImport& operator=(const CaptureSetImport&) = delete;

    // The next decoded capture, when one is waiting (any thread; the
    // calibration calls it on the render thread).
    std::optional<SavedCapture> take();
    // The worker has ended and every capture has been taken.
    bool finished();
    const std::string& path() const { return path_; }

private:
    void run();

    const std::string path_;
    const SavedImageLimits limits_;
    std::mutex mutex_; // guards ready_, stop_ and done_; room_ waits on it
    std::condition_variable room_; // signalled when a capture is taken or the import stops
    std::deque<SavedCapture> ready_;
    bool stop_ = false;
    bool done_ = false;
    std::thread thread_;
};

} // namespace Kavo
