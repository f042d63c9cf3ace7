// Frames per second of videotestsrc 1080p I420 into kavovideosink (one copy
// into a transfer slot in CPU memory per buffer) beside the same pipeline
// into fakesink. Goal: the sink keeps at least 80 % of fakesink's rate.

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <string>
#include <vector>

#include "modules/gstreamer/kavo_video_sink.h"
#include "sync/image_transfer_api.h"
#include "types/frame_cache_manager.h"

namespace Kavo {
namespace {

// Each timed iteration builds, plays and tears down a whole pipeline of kBuffers frames through
// play(), so the rates include start and stop costs for both sinks alike. For kavovideosink,
// play() also hands over a Target, whose SlotTransfer offers one frame in CPU memory again and
// again and counts the commits. The count shows afterwards that frames really went through the
// slot.
constexpr i32 kSinkWidth = 1920, kSinkHeight = 1080, kBuffers = 120;

class SlotTransfer : public ImageTransferThreadedApi {
public:
    SlotTransfer() {
        const PlaneLayout l = frame_get_plane_layout(VideoCaptureFormat::yuv, kSinkWidth, kSinkHeight);
        i32 sizes[3], strides[3];
        u8* planes[3];
        for (int i = 0; i < 3; ++i) {
            bytes[i].resize(static_cast<size_t>(l.rowBytes[i]) * l.rows[i]);
            sizes[i] = static_cast<i32>(bytes[i].size());
            strides[i] = l.rowBytes[i];
            planes[i] = bytes[i].data();
        }
        // The slot is built over the storage of the three vectors, so they get their full size
        // first and must not be resized while the slot is in use.
        slot = frame_new_from_external_data(VideoCaptureFormat::yuv, kSinkWidth, kSinkHeight, sizes, strides, planes);
    }
    VideoCaptureFormat getFormat() override { return VideoCaptureFormat::yuv; }
    void requestFrameSize(Vec2i) override {}
    // The same slot is handed out on every call, so the sink is not held up here waiting for a
    // free one.
    Frame* acquireFrame() override { return &slot; }
    bool analyseFrame(const Frame&) override { return true; }
    void commitFrame(OptionalFrameMetadata) override { ++commits; }
    std::vector<u8> bytes[3];
    Frame slot;
    i64 commits = 0;
};

struct Target : KavoVideoSinkTarget {
    SlotTransfer transfer;
    ImageTransferThreadedApi* getThreadedApi() override { return &transfer; }
    std::shared_ptr<FrameCacheManager> getFrameCacheManager() override { return nullptr; }
    i32 getStreamId() override { return 0; }
    void requestFormatChange(i32, i32, VideoCaptureFormat, i32) override {}
};

// GStreamer started and the sink registered, once, before the first timed pipeline.
void start_gstreamer() {
    // A static local is initialised once, so whichever benchmark runs first does the work and
    // later calls pass straight through.
    static const bool started = [] {
        gst_init(nullptr, nullptr);
        register_kavo_video_sink();
        return true;
    }();
    (void)started;
}

// Runs the pipeline to its end; false when it failed to build or ended in an error.
bool play(const std::string& sink, Target* target) {
    // num-buffers makes the source end the stream by itself, which is what play() waits for. With
    // sync=false the sink does not hold buffers back until their timestamps, so the rate shows the
    // work done and not the video's frame rate.
    const std::string text = "videotestsrc num-buffers=" + std::to_string(kBuffers) +
                             " ! video/x-raw,format=I420,width=1920,height=1080 ! " + sink + " name=sink sync=false";
    GstElement* pipeline = gst_parse_launch(text.c_str(), nullptr);
    if (pipeline == nullptr) {
        return false;
    }
    if (target != nullptr) {
        // gst_bin_get_by_name() returns a new reference, hence the unref below. The sink gets its
        // target before the pipeline starts to play, and the caller's Target outlives the
        // pipeline, which is gone when play() returns.
        GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        KavoVideoSinkConfig config;
        config.target = target;
        config.width = kSinkWidth;
        config.height = kSinkHeight;
        config.format = VideoCaptureFormat::yuv;
        kavo_video_sink_configure(element, config);
        gst_object_unref(element);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits without a time limit for whichever comes first, end of stream or an error; only the
    // former counts as success.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message != nullptr) {
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // GStreamer wants an element in the NULL state before its last reference goes. This also stops
    // the streaming threads, so the commit count can be read after play() returns.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended;
}

void BM_FakeSink1080p(benchmark::State& state) {
    start_gstreamer();
    for (auto _ : state) {
        if (!play("fakesink", nullptr)) {
            state.SkipWithError("the pipeline failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBuffers);
}

void BM_KavoVideoSink1080p(benchmark::State& state) {
    start_gstreamer();
    Target target;
    for (auto _ : state) {
        if (!play("kavovideosink", &target)) {
            state.SkipWithError("the pipeline failed");
            break;
        }
    }
    // A pipeline can reach its end without the sink having copied anything, and its rate would
    // then mean nothing, so zero commits over all iterations is reported as an error.
    if (state.iterations() > 0 && target.transfer.commits == 0) {
        state.SkipWithError("the sink committed no frame");
    }
    state.SetItemsProcessed(state.iterations() * kBuffers);
    state.counters["committed"] = static_cast<r64>(target.transfer.commits);
}

// Most of the work runs on the pipeline's own threads while this one waits on the bus. Wall time
// is therefore the base for items per second; CPU time of the waiting thread would make the rate
// far too high.
BENCHMARK(BM_FakeSink1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KavoVideoSink1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace Kavo
