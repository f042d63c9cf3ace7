#pragma once
// The stamped source: stamped frames (stamped_feed.h) from an appsrc into a
// shmsink at a socket path; the streamer reads them through a free-text
// GStreamer pipeline from shmsrc (reader_pipeline).

#include <memory>
#include <string>

#include "e2e/stamped_feed.h"

namespace Kavo::e2e {

class StampedSource {
public:
    // Builds and plays the pipeline; null with the reason in *error. A stale
    // socket file at the path is removed first.
    static std::unique_ptr<StampedSource> create(const std::string& socketPath, i32 width, i32 height, i32 fps,
                                                 std::string* error);
    ~StampedSource();
    StampedSource(const StampedSource&) = delete;
    StampedSource& operator=(const StampedSource&) = delete;

    StampedFeed& feed() { return *feed_; }

    // The streamer's capture pipeline for this source, exactly:
    //   "shmsrc socket-path=PATH is-live=true do-timestamp=true ! video/x-raw, format=RGBA, width=W, height=H, framerate=F/1"
    static std::string reader_pipeline(const std::string& socketPath, i32 width, i32 height, i32 fps);

private:
    StampedSource() = default;
    GstElement* pipeline_ = nullptr;
    std::unique_ptr<StampedFeed> feed_;
    std::string socketPath_;
};

} // namespace Kavo::e2e
