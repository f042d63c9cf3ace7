/*
 * Draws numbered test pictures and pushes them into an appsrc from the feed's own thread. Each
 * pass of run() waits for its deadline, draws the picture of the current counter into a new
 * buffer, stamps it and pushes it. At a given size the counter alone decides the picture, so a
 * counter repeats the same pixels in another run. gstreamer_ready() has to come before the other
 * GStreamer calls, as it initialises the library. The controlling thread and run() share their
 * changing state through atomics.
 */
#include "e2e/stamped_feed.h"

#include <gst/app/gstappsrc.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace Kavo::e2e {

bool gstreamer_ready(const std::vector<const char*>& elements, std::string* why) {
    static std::once_flag once;
    static bool initialised = false;
    // Later callers reuse the first result, so a failed initialisation is not tried again.
    std::call_once(once, [] {
        GError* error = nullptr;
        initialised = gst_init_check(nullptr, nullptr, &error) != 0;
        if (error != nullptr) {
            g_error_free(error);
        }
    });
    if (!initialised) {
        *why = "GStreamer could not be initialised";
        return false;
    }
    for (const char* name : elements) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory == nullptr) {
            *why = std::string("GStreamer element ") + name + " is not installed";
            return false;
        }
        // The lookup returns a reference; only the element's existence matters, so it is dropped
        // at once.
        gst_object_unref(factory);
    }
    return true;
}

GstElement* launch_pipeline(const std::string& text, std::string* error) {
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(text.c_str(), &parseError);
    // The parser can report an error and still return a pipeline, so the error is checked before
    // the pointer.
    if (parseError != nullptr) {
        *error = "pipeline \"" + text + "\": " + parseError->message;
        g_error_free(parseError);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline); // a partial pipeline is not played
        }
        return nullptr;
    }
    if (pipeline == nullptr) {
        *error = "pipeline \"" + text + "\" could not be built";
    }
    return pipeline;
}

std::string stamped_caps(i32 width, i32 height, i32 fps) {
    return "video/x-raw,format=RGBA,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=" + std::to_string(fps) + "/1";
}

void draw_moving_picture(u8* rgba, i32 width, i32 height, u32 counter) {
    static constexpr u8 kBars[8][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                       {192, 0, 192},   {192, 0, 0},   {0, 0, 192},   {16, 16, 16}};
    if (width <= 0 || height <= 0) {
        return;
    }
    // Four pixels per frame, wrapped at the width: at width 640, counter 161 gives 644 % 640 = 4.
    // A shift below the width keeps the copied pixels inside the doubled row.
    const i32 shift = static_cast<i32>(counter * 4u % static_cast<u32>(width));
    const i32 bandTop = height / 2;
    const i32 bandBottom = height * 3 / 4;
    // Every row is one of three rows (the bars, the band's checks of either
    // phase) moved left by `shift`: each is drawn once, twice over, and a
    // row of the picture is the `width` pixels from `shift` on.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<u8> rows(rowBytes * 2 * 3);
    for (i32 i = 0; i < 2 * width; ++i) {
        const i32 sx = i % width;
        u8* bars = rows.data() + static_cast<size_t>(i) * 4;
        // Scales the column to a bar from 0 to 7: at width 640, column 639 gives 5112 / 640 = 7.
        const u8* bar = kBars[sx * 8 / width];
        bars[0] = bar[0];
        bars[1] = bar[1];
        bars[2] = bar[2];
        bars[3] = 255;
        for (i32 phase = 0; phase < 2; ++phase) {
            u8* check =
                rows.data() + rowBytes * 2 * static_cast<size_t>(1 + phase) + static_cast<size_t>(i) * 4;
            const bool on = (((sx / 8) + phase) & 1) != 0;
            check[0] = check[1] = check[2] = on ? 220 : 40;
            check[3] = 255;
        }
    }
    for (i32 y = 0; y < height; ++y) {
        // At height 480 the band covers rows 240 to 359; row 240 takes phase 0 (30 is even), row
        // 248 phase 1.
        const size_t which = y >= bandTop && y < bandBottom ? static_cast<size_t>(1 + ((y / 8) & 1)) : 0;
        std::memcpy(rgba + static_cast<i64>(y) * width * 4,
                    rows.data() + rowBytes * 2 * which + static_cast<size_t>(shift) * 4, rowBytes);
    }
}

void draw_stamped_frame(u8* rgba, i32 width, i32 height, const FrameStamp& stamp) {
    draw_moving_picture(rgba, width, height, stamp.counter);
    // Stamped after drawing, since the picture overwrites every pixel.
    write_frame_stamp(stamp, rgba, width, height, static_cast<i64>(width) * 4);
}

StampedFeed::StampedFeed(GstElement* appsrc, i32 width, i32 height, i32 fps)
    : appsrc_(appsrc), width_(width), height_(height), fps_(fps) {
    gst_object_ref(appsrc_);
}

StampedFeed::~StampedFeed() {
    // The thread uses appsrc_, so it is joined before the reference is dropped.
    stop();
    gst_object_unref(appsrc_);
}

void StampedFeed::start(u32 firstCounter) {
    // An earlier thread must be joined first: assigning over a joinable std::thread ends the
    // program.
    stop();
    next_ = firstCounter;
    // Set before the thread exists, or run() could find it false and return at once.
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void StampedFeed::stop() {
    // The thread notices this at its next loop check, so the join can last about a frame period.
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void StampedFeed::run() {
    using Clock = std::chrono::steady_clock;
    // Whole nanoseconds, rounded down: 30 fps gives 33333333. fps_ must be above zero.
    const auto period = std::chrono::nanoseconds(1000000000LL / fps_);
    const gsize size = static_cast<gsize>(width_) * height_ * 4;
    auto deadline = Clock::now();
    u64 index = 0;
    while (running_) {
        std::this_thread::sleep_until(deadline);
        // Counted from the previous deadline, not from now, so drawing time does not slow the
        // rate.
        deadline += period;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
        GstMapInfo map;
        if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            if (buffer != nullptr) {
                gst_buffer_unref(buffer);
            }
            continue;
        }
        const u32 counter = next_.load();
        draw_moving_picture(map.data, width_, height_, counter);
        // The capture time is taken last, right before the frame leaves.
        write_frame_stamp(FrameStamp{counter, stamp_clock_nanos()}, map.data, width_, height_, static_cast<i64>(width_) * 4);
        gst_buffer_unmap(buffer, &map);
        // Timestamps start at zero with each run, whatever the first counter; a refused frame
        // still uses up its slot.
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(index) * static_cast<GstClockTime>(period.count());
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(period.count());
        ++index;
        next_ += 1;
        // Refused while flushing or stopped: the frame is gone, the counter moves on.
        if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK) {
            // The push takes over the buffer whatever it returns, so a refused one is not
            // unreferenced here.
            pushed_ += 1;
        }
        // Late by more than a frame (a loaded machine): skip ahead rather than burst.
        if (Clock::now() > deadline + period) {
            deadline = Clock::now();
        }
    }
}

} // namespace Kavo::e2e
