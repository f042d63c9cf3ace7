#pragma once
// The harness's stamped frames: a moving picture with a frame stamp in its
// top-left corner, pushed into a GStreamer appsrc at a fixed rate. Feeds the
// stamped source (appsrc into shmsink, read by the streamer through shmsrc)
// and the reference chain of the benchmark alike, so both see the same frames.

#include <gst/gst.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kavo_zirodava/stamp/frame_stamp.h"

namespace Kavo::e2e {

// gst_init once per process; false (with the reason) when GStreamer or one of
// the named elements is missing.
bool gstreamer_ready(const std::vector<const char*>& elements, std::string* why);

// gst_parse_launch with the parser's message in *error (null then).
GstElement* launch_pipeline(const std::string& text, std::string* error);

// Caps of the frames: "video/x-raw,format=RGBA,width=W,height=H,framerate=F/1".
std::string stamped_caps(i32 width, i32 height, i32 fps);

// Draws frame `counter`: moving colour bars and a sliding checker band (some
// work for an encoder, the same for every run).
void draw_moving_picture(u8* rgba, i32 width, i32 height, u32 counter);
// The moving picture with the stamp at (0, 0).
void draw_stamped_frame(u8* rgba, i32 width, i32 height, const FrameStamp& stamp);

// Pushes stamped frames into an appsrc on its own thread, one every 1/fps
// seconds on absolute deadlines; each frame's stamp time is taken just before
// its push. The appsrc must belong to a playing pipeline.
class StampedFeed {
public:
    StampedFeed(GstElement* appsrc, i32 width, i32 height, i32 fps);
    ~StampedFeed();
    StampedFeed(const StampedFeed&) = delete;
    StampedFeed& operator=(const StampedFeed&) = delete;

    // firstCounter: the counter of the first frame (a restarted source goes on).
    void start(u32 firstCounter = 0);
    void stop();
    u32 framesPushed() const { return pushed_.load(); }
    // Counter of the last pushed frame + 1.
    u32 nextCounter() const { return next_.load(); }

private:
    void run();

    GstElement* appsrc_;
    i32 width_;
    i32 height_;
    i32 fps_;
    std::atomic<bool> running_{false};
    std::atomic<u32> pushed_{0};
    std::atomic<u32> next_{0};
    std::thread thread_;
};

} // namespace Kavo::e2e
