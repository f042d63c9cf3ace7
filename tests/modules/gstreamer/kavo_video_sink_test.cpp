// kavovideosink in real pipelines (videotestsrc, x264enc) with fake capture
// sides: raw buffers reach the transfer once each in the layout of their
// caps, forward-every-nth-frame, one format change request for caps that
// differ (buffers dropped meanwhile), coded buffers without a decoder and AV1
// caps end in an error, metadata and property of the element; CUDA-memory
// and NVMM buffers (system memory announced so, as an application source
// gives them) through their transfers.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <vector>

#include "modules/gstreamer/kavo_video_sink.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "sync/image_transfer_api.h"
#include "sync/image_transfer_cuda_memory.h"
#include "types/frame_cache_manager.h"

namespace Kavo {
namespace {

// One slot in the configured format and size; counts commits and keeps the last picture.
class FakeTransfer : public ImageTransferThreadedApi {
public:
    // The slot gets one buffer per plane of the format, sized from the layout; since resize fills
    // them with zeros, a copy that stops short shows up as zeros in the picture.
    FakeTransfer(VideoCaptureFormat format, i32 w, i32 h) : owned() {
        const i32 total = frame_total_bytes(format, w, h);
        std::vector<u8> zeros(static_cast<size_t>(total));
        const PlaneLayout l = frame_get_plane_layout(format, w, h);
        i32 sizes[3] = {0, 0, 0}, strides[3] = {0, 0, 0};
        u8* planes[3] = {nullptr, nullptr, nullptr};
        // Formats with fewer than three planes leave the remaining sizes and strides at 0 and the
        // remaining pointers null.
        for (int i = 0; i < frame_plane_count(format); ++i) {
            bytes[i].resize(static_cast<size_t>(l.rowBytes[i]) * l.rows[i]);
            sizes[i] = static_cast<i32>(bytes[i].size());
            strides[i] = l.rowBytes[i];
            planes[i] = bytes[i].data();
        }
        // The plane pointers lead into the bytes vectors, so those must not be resized once they
        // have been handed over here.
        slot = frame_new_from_external_data(format, w, h, sizes, strides, planes);
    }
    VideoCaptureFormat getFormat() override { return slot.format; }
    void requestFrameSize(Vec2i) override { ++sizeRequests; }
    // The same slot is lent out every time and never refused, so each picture overwrites the one
    // before, and after a run the slot shows the last one copied.
    Frame* acquireFrame() override { return &slot; }
    bool analyseFrame(const Frame&) override { return true; }
    void commitFrame(OptionalFrameMetadata) override { ++commits; }

    OwnedFrame owned;
    std::vector<u8> bytes[3];
    Frame slot;
    i32 commits = 0;
    i32 sizeRequests = 0;
};

// With api left null the target exists but offers no transfer for raw pictures, which the coded,
// AV1 and CUDA cases rely on.
struct FakeTarget : KavoVideoSinkTarget {
    ImageTransferThreadedApi* api = nullptr;
    std::mutex mutex;
    std::vector<std::array<i32, 4>> requests; // width, height, format, memory kind
    ImageTransferThreadedApi* getThreadedApi() override { return api; }
    std::shared_ptr<FrameCacheManager> getFrameCacheManager() override { return nullptr; }
    i32 getStreamId() override { return 3; }
    void requestFormatChange(i32 w, i32 h, VideoCaptureFormat f, i32 kind) override {
        // Requests may arrive on a streaming thread. The tests read the list without the lock, but
        // only after the pipeline has gone to NULL and its threads have stopped.
        std::lock_guard<std::mutex> g(mutex);
        requests.push_back({w, h, static_cast<i32>(f), kind});
    }
};

class KavoVideoSinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GStreamer must be initialised before an element type can be registered, and
        // gst_parse_launch finds kavovideosink by name only after that registration.
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(register_kavo_video_sink());
    }

    // Launches the text, configures its sink and plays it to the end; the
    // bus message that ended it (EOS or ERROR), or nothing after 60 s.
    GstMessageType play(const std::string& text, const KavoVideoSinkConfig& config, std::string* error = nullptr) {
        GError* parseError = nullptr;
        GstElement* pipeline = gst_parse_launch(text.c_str(), &parseError);
        EXPECT_EQ(parseError, nullptr) << (parseError != nullptr ? parseError->message : "");
        if (parseError != nullptr) {
            g_error_free(parseError);
            return GST_MESSAGE_UNKNOWN;
        }
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        EXPECT_TRUE(is_kavo_video_sink(sink));
        // Configured before the state change, so that the target and expected format are in place
        // when the first caps arrive.
        kavo_video_sink_configure(sink, config);
        gst_object_unref(sink);
        // The returned state is not looked at: the change can finish asynchronously, and the wait
        // on the bus below turns a missing outcome into a failure.
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        // Messages of other types are discarded while waiting, so the first EOS or ERROR decides
        // the result.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        GstMessageType type = GST_MESSAGE_UNKNOWN;
        if (message != nullptr) {
            type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_ERROR && error != nullptr) {
                GError* e = nullptr;
                gst_message_parse_error(message, &e, nullptr);
                *error = e->message;
                g_error_free(e);
            }
            gst_message_unref(message);
        } else {
            ADD_FAILURE() << "no end of stream or error within 60 s: " << text;
        }
        gst_object_unref(bus);
        // An element must be in NULL before its last reference goes. This also stops the streaming
        // threads, so the fakes, which live on the calling test's stack, are no longer used once
        // play returns.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return type;
    }
};

TEST_F(KavoVideoSinkTest, ElementMetadataPropertyAndCaps) {
    GstElement* sink = gst_element_factory_make("kavovideosink", nullptr);
    ASSERT_NE(sink, nullptr);
    // The factory is borrowed from the element, unlike the pad and the caps further down, and so
    // is not unreferenced.
    GstElementFactory* factory = gst_element_get_factory(sink);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME), "KavoVideoSink");
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS), "Sink/Video");
    gint n = 0;
    g_object_get(sink, "forward-every-nth-frame", &n, nullptr);
    EXPECT_EQ(n, 1);
    g_object_set(sink, "forward-every-nth-frame", 4, nullptr);
    g_object_get(sink, "forward-every-nth-frame", &n, nullptr);
    EXPECT_EQ(n, 4);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    GstCaps* caps = gst_pad_get_pad_template_caps(pad);
    // This counts the structures in the pad template, not the formats: one structure may list
    // several formats, and adding or merging structures changes the number.
    EXPECT_EQ(gst_caps_get_size(caps), 7u);
    gst_caps_unref(caps);
    gst_object_unref(pad);
    gst_object_unref(sink);
}

struct RawCase {
    const char* gstFormat;
    VideoCaptureFormat format;
};

TEST_F(KavoVideoSinkTest, RawBuffersReachTheTransferInTheirLayout) {
    const RawCase cases[] = {{"RGBA", VideoCaptureFormat::rgba}, {"BGRx", VideoCaptureFormat::bgra},
                             {"RGB", VideoCaptureFormat::rgb},   {"I420", VideoCaptureFormat::yuv},
                             {"NV12", VideoCaptureFormat::nv12}, {"YUY2", VideoCaptureFormat::yuyv},
                             {"UYVY", VideoCaptureFormat::uyvy}, {"v210", VideoCaptureFormat::v210}};
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.gstFormat);
        // An odd width pads the rows of most formats.
        const i32 w = 70, h = 30;
        // GStreamer rounds the rows of several formats up to 4 bytes: RGB at width 70 has 210
        // bytes of pixels in a 212 byte row, I420 luma 70 in 72. The slot's strides come from
        // frame_get_plane_layout instead, so source and destination strides need not agree.
        FakeTransfer transfer(c.format, w, h);
        FakeTarget target;
        target.api = &transfer;
        // Size and format repeat what the caps in the pipeline text say; a difference would lead
        // to a format change request instead of commits.
        KavoVideoSinkConfig config;
        config.target = &target;
        config.width = w;
        config.height = h;
        config.format = c.format;
        const std::string text = std::string("videotestsrc num-buffers=5 pattern=17 foreground-color=0xffc08040 ! "
                                             "video/x-raw,format=") +
                                 c.gstFormat + ",width=70,height=30 ! kavovideosink name=sink sync=false";
        EXPECT_EQ(play(text, config), GST_MESSAGE_EOS);
        EXPECT_EQ(transfer.commits, 5);
        EXPECT_EQ(transfer.sizeRequests, 0);
        EXPECT_TRUE(target.requests.empty());
        if (c.format == VideoCaptureFormat::rgba) {
            // The source's foreground colour is written as ARGB, so 0xffc08040 is red c0, green
            // 80, blue 40 and alpha ff, stored here in RGBA order.
            const u8 expected[4] = {0xc0, 0x80, 0x40, 0xff};
            for (int i = 0; i < 4; ++i) {
                // The very last pixel is read, bytes 8396 to 8399 of 8400, because it is the one
                // missed first if rows or bytes at the end are not copied.
                EXPECT_EQ(transfer.slot.planes[0][static_cast<size_t>(w * h - 1) * 4 + i], expected[i]);
            }
        }
    }
}

TEST_F(KavoVideoSinkTest, ForwardEveryNthFrame) {
    const struct {
        // The first buffer counts as forwarded, so the result is buffers / n rounded up: with n =
        // 3 and 10 buffers, numbers 0, 3, 6 and 9 pass, which makes 4; with n = 5 and 3 buffers
        // only number 0 does.
        i32 n, buffers, expected;
    } cases[] = {{1, 12, 12}, {2, 12, 6}, {3, 10, 4}, {5, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        FakeTransfer transfer(VideoCaptureFormat::rgba, 16, 16);
        FakeTarget target;
        target.api = &transfer;
        // The braces fill the fields by position, so a field added to or moved within
        // KavoVideoSinkConfig has to be followed in each such list. The seventh value is the
        // memory kind: 0 here, 1 with the NVMM caps and 2 with the CUDA caps below.
        KavoVideoSinkConfig config{nullptr, &target, 16, 16, VideoCaptureFormat::rgba, false, 0};
        const std::string text = "videotestsrc num-buffers=" + std::to_string(c.buffers) +
                                 " ! video/x-raw,format=RGBA,width=16,height=16 ! kavovideosink name=sink "
                                 "sync=false forward-every-nth-frame=" +
                                 std::to_string(c.n);
        EXPECT_EQ(play(text, config), GST_MESSAGE_EOS);
        EXPECT_EQ(transfer.commits, c.expected);
    }
}

TEST_F(KavoVideoSinkTest, DifferentCapsRequestOneFormatChangeAndDropBuffers) {
    FakeTransfer transfer(VideoCaptureFormat::yuv, 1280, 720);
    FakeTarget target;
    target.api = &transfer;
    // Both size and format differ from the caps below. Four buffers arrive but a single request is
    // expected, and the run still ends in EOS: dropped buffers are not a pipeline error.
    KavoVideoSinkConfig config{nullptr, &target, 1280, 720, VideoCaptureFormat::yuv, false, 0};
    EXPECT_EQ(play("videotestsrc num-buffers=4 ! video/x-raw,format=NV12,width=64,height=32 ! kavovideosink "
                   "name=sink sync=false",
                   config),
              GST_MESSAGE_EOS);
    EXPECT_EQ(transfer.commits, 0);
    ASSERT_EQ(target.requests.size(), 1u);
    // The request carries the size and format of the arriving caps, not the configured ones; the
    // final 0 is the memory kind for system memory.
    EXPECT_EQ(target.requests[0], (std::array<i32, 4>{64, 32, static_cast<i32>(VideoCaptureFormat::nv12), 0}));
}

TEST_F(KavoVideoSinkTest, BuffersSmallerThanTheirCapsAreDropped) {
    FakeTransfer transfer(VideoCaptureFormat::rgba, 32, 32);
    FakeTarget target;
    target.api = &transfer;
    // The configuration agrees with the announced caps, so no format change is requested and only
    // the buffer's size can give it away: 16 x 16 x 4 = 1024 bytes where 32 x 32 x 4 = 4096 are
    // needed.
    KavoVideoSinkConfig config{nullptr, &target, 32, 32, VideoCaptureFormat::rgba, false, 0};
    // 16 x 16 pictures announced as 32 x 32.
    EXPECT_EQ(play("videotestsrc num-buffers=3 ! video/x-raw,format=RGBA,width=16,height=16 ! "
                   "capssetter caps=\"video/x-raw,width=32,height=32\" ! kavovideosink name=sink sync=false",
                   config),
              GST_MESSAGE_EOS);
    EXPECT_EQ(transfer.commits, 0);
    EXPECT_TRUE(target.requests.empty());
}

TEST_F(KavoVideoSinkTest, UnconfiguredSinkNegotiatesAndDrops) {
    // No target is set, and that alone separates the coded pipeline here from the one in
    // CodedBuffersWithoutDecoderEndInAnError: without a target the sink lets everything pass by,
    // with one it has to fail.
    KavoVideoSinkConfig config;
    EXPECT_EQ(play("videotestsrc num-buffers=3 ! video/x-raw,width=64,height=64 ! x264enc ! h264parse ! "
                   "kavovideosink name=sink sync=false",
                   config),
              GST_MESSAGE_EOS);
    EXPECT_EQ(play("videotestsrc num-buffers=3 ! kavovideosink name=sink sync=false", config), GST_MESSAGE_EOS);
}

TEST_F(KavoVideoSinkTest, CodedBuffersWithoutDecoderEndInAnError) {
    FakeTarget target;
    KavoVideoSinkConfig config;
    // A target makes the sink count as configured, while no decoder is given for the H.264
    // buffers.
    config.target = &target;
    std::string error;
    EXPECT_EQ(play("videotestsrc num-buffers=30 ! video/x-raw,width=64,height=64 ! x264enc ! h264parse ! "
                   "kavovideosink name=sink sync=false",
                   config, &error),
              GST_MESSAGE_ERROR);
}

TEST_F(KavoVideoSinkTest, Av1CapsAreRefused) {
    FakeTarget target;
    KavoVideoSinkConfig config;
    config.target = &target;
    std::string error;
    // The stream is really H.264: capssetter with replace=true discards the incoming fields and
    // relabels it as AV1. The refusal therefore has to come from the caps, and no AV1 encoder is
    // needed.
    EXPECT_EQ(play("videotestsrc num-buffers=1 ! video/x-raw,width=64,height=64 ! x264enc ! "
                   "capssetter replace=true caps=\"video/x-av1,stream-format=obu-stream,alignment=obu\" ! "
                   "kavovideosink name=sink sync=false",
                   config, &error),
              GST_MESSAGE_ERROR);
    EXPECT_FALSE(error.empty());
}

// A CUDA-memory transfer's thread side: keeps each picture's first pixel
// and its release callable until releaseHeldBuffers.
class FakeCudaInput : public ImageTransferCudaMemoryThreadedApi {
public:
    // The tests pass ordinary host memory as the device pointer, which is why its first pixel can
    // be read directly; real device memory could not be. Returning true tells the sink that the
    // picture was taken, and the release callable is then owed one call.
    bool pushCudaFrame(CUdeviceptr data, i32 width, i32 height, i32 pitch, std::function<void()> release) override {
        const u8* p = reinterpret_cast<const u8*>(data);
        pictures.push_back({width, height, pitch, p[0], p[1], p[2], p[3]});
        held.push_back(std::move(release));
        return true;
    }
    // Each callable runs once and is then dropped, so a repeated call finds nothing held and adds
    // 0 to the count.
    void releaseHeldBuffers() override {
        for (std::function<void()>& release : held) {
            release();
        }
        released += static_cast<i32>(held.size());
        held.clear();
    }
    bool isValid() override { return true; }

    std::vector<std::array<i32, 7>> pictures; // width, height, pitch, first pixel's R G B A
    std::vector<std::function<void()>> held;
    i32 released = 0;
};

// An application source with the given caps, `count` buffers of `bytes`
// bytes filled with `fill`, into a configured sink; `atEnd` sees the sink
// after the end of stream, before the pipeline stops.
void push_through_appsrc(const std::string& caps, i32 count, size_t bytes, u8 fill, const KavoVideoSinkConfig& config,
                         const std::function<void(GstElement*)>& atEnd) {
    // format=time makes the source work with the nanosecond timestamps set below; the quotes keep
    // the caps, with their parentheses and commas, together as one property value.
    const std::string text = "appsrc name=src format=time caps=\"" + caps + "\" ! kavovideosink name=sink sync=false";
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(text.c_str(), &parseError);
    ASSERT_EQ(parseError, nullptr) << parseError->message;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    kavo_video_sink_configure(sink, config);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (i32 i = 0; i < count; ++i) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_memset(buffer, 0, fill, bytes);
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(i) * GST_SECOND / 30;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
        // The push-buffer action signal takes its own reference, unlike the function
        // gst_app_src_push_buffer, which takes over the caller's; so ours is given back here.
        gst_buffer_unref(buffer);
        EXPECT_EQ(flow, GST_FLOW_OK);
    }
    GstFlowReturn flow = GST_FLOW_OK;
    // Without this the source would wait for more buffers and no EOS would reach the bus.
    g_signal_emit_by_name(src, "end-of-stream", &flow);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(message, nullptr) << "no end of stream within 60 s";
    EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
    gst_message_unref(message);
    gst_object_unref(bus);
    // A sink posts EOS only after it has dealt with the buffers before it, so the counts are final
    // here. It has to run before the change to NULL, because stopping makes the sink release what
    // the transfer holds.
    atEnd(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

TEST_F(KavoVideoSinkTest, CudaMemoryBuffersReachTheCudaTransferAndAreReleasedAtStop) {
    const i32 w = 16, h = 8;
    const std::string caps = "video/x-raw(memory:CUDAMemory),format=RGBA,width=16,height=8,framerate=30/1";
    FakeCudaInput input;
    FakeTarget target;
    KavoVideoSinkConfig config{nullptr, &target, w, h, VideoCaptureFormat::rgba, false, 2, &input};
    push_through_appsrc(caps, 3, static_cast<size_t>(w) * h * 4, 0x5a, config, [&](GstElement* sink) {
        EXPECT_EQ(kavo_video_sink_unhandled_buffers(sink), 0u);
        ASSERT_EQ(input.pictures.size(), 3u);
        // The pitch is the row size of RGBA at width 16, 16 x 4 = 64 bytes, and the fill byte 0x5a
        // appears in all four channels.
        EXPECT_EQ(input.pictures[0], (std::array<i32, 7>{w, h, w * 4, 0x5a, 0x5a, 0x5a, 0x5a}));
        EXPECT_EQ(input.held.size(), 3u); // the buffers stay referenced while the transfer holds them
    });
    // Read after push_through_appsrc has returned, and so after the pipeline went to NULL; the
    // three callables held at the end of stream have all been called by then.
    EXPECT_EQ(input.released, 3); // stopping the sink released them
    EXPECT_TRUE(target.requests.empty());
}

// Buffers the sink has no path for are counted and the first is logged,
// never taken silently: CUDA memory without a CUDA transfer.
TEST_F(KavoVideoSinkTest, CudaMemoryWithoutACudaTransferIsCounted) {
    FakeTarget target;
    // Size, format and memory kind agree with the caps and only the CUDA transfer is null, so the
    // count can come from nothing else. The helper also expects EOS, so such buffers must not stop
    // the pipeline.
    KavoVideoSinkConfig config{nullptr, &target, 16, 8, VideoCaptureFormat::rgba, false, 2, nullptr};
    push_through_appsrc("video/x-raw(memory:CUDAMemory),format=RGBA,width=16,height=8,framerate=30/1", 4,
                        16 * 8 * 4, 0x11, config,
                        [&](GstElement* sink) { EXPECT_EQ(kavo_video_sink_unhandled_buffers(sink), 4u); });
}

// NVMM buffers are mapped like system memory and copied into the transfer.
TEST_F(KavoVideoSinkTest, NvmmBuffersAreCopiedLikeSystemMemory) {
    FakeTransfer transfer(VideoCaptureFormat::nv12, 16, 8);
    FakeTarget target;
    target.api = &transfer;
    KavoVideoSinkConfig config{nullptr, &target, 16, 8, VideoCaptureFormat::nv12, false, 1, nullptr};
    // NV12 takes 3/2 bytes per pixel: 128 bytes of luma and 64 of interleaved chroma, 192 in all
    // for 16 x 8.
    push_through_appsrc("video/x-raw(memory:NVMM),format=NV12,width=16,height=8,framerate=30/1", 2, 16 * 8 * 3 / 2,
                        0x77, config, [&](GstElement* sink) { EXPECT_EQ(kavo_video_sink_unhandled_buffers(sink), 0u); });
    EXPECT_EQ(transfer.commits, 2);
    EXPECT_EQ(transfer.slot.planes[0][0], 0x77);
    EXPECT_TRUE(target.requests.empty());
}

} // namespace
} // namespace Kavo
