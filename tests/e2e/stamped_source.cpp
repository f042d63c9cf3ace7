/*
 * Runs a pipeline that carries stamped frames from an appsrc to a shared-memory socket, and gives
 * the text of the pipeline that reads them. create() checks the elements and the path, starts the
 * pipeline and attaches a feed to its appsrc; no frame flows until the caller starts that feed.
 */
#include "e2e/stamped_source.h"

#include <cstdio>

namespace Kavo::e2e {

std::unique_ptr<StampedSource> StampedSource::create(const std::string& socketPath, i32 width, i32 height, i32 fps,
                                                     std::string* error) {
    if (!gstreamer_ready({"appsrc", "shmsink"}, error)) {
        return nullptr;
    }
    // The path goes unquoted into the pipeline text, where a space would end the value and '!'
    // would link elements.
    if (socketPath.empty() || socketPath.find_first_of(" !\"'") != std::string::npos) {
        *error = "the socket path must be non-empty, without spaces, quotes or '!'";
        return nullptr;
    }
    std::remove(socketPath.c_str());
    // Room for a few frames, so a slow reader does not stall the feed.
    const u64 shmSize = static_cast<u64>(width) * height * 4 * 8;
    // shm-size holds eight RGBA frames: 29491200 bytes at 1280x720.
    const std::string text = "appsrc name=feed is-live=true format=time block=false caps=" +
                             stamped_caps(width, height, fps) + " ! shmsink socket-path=" + socketPath +
                             " shm-size=" + std::to_string(shmSize) + " wait-for-connection=false sync=false";
    GstElement* pipeline = launch_pipeline(text, error);
    if (pipeline == nullptr) {
        return nullptr;
    }
    // The object owns the pipeline from here, so the failure return below also stops and releases
    // it.
    std::unique_ptr<StampedSource> source(new StampedSource());
    source->pipeline_ = pipeline;
    source->socketPath_ = socketPath;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = "the source pipeline does not play (socket path " + socketPath + ")";
        return nullptr;
    }
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "feed");
    source->feed_ = std::make_unique<StampedFeed>(appsrc, width, height, fps);
    // The feed holds its own reference by now.
    gst_object_unref(appsrc);
    return source;
}

StampedSource::~StampedSource() {
    // Joins the pushing thread before the pipeline is stopped and released.
    feed_.reset();
    if (pipeline_ != nullptr) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    if (!socketPath_.empty()) {
        std::remove(socketPath_.c_str());
    }
}

std::string StampedSource::reader_pipeline(const std::string& socketPath, i32 width, i32 height, i32 fps) {
    return "shmsrc socket-path=" + socketPath + " is-live=true do-timestamp=true ! video/x-raw, format=RGBA, width=" +
           std::to_string(width) + ", height=" + std::to_string(height) + ", framerate=" + std::to_string(fps) +
           "/1";
}

} // namespace Kavo::e2e
