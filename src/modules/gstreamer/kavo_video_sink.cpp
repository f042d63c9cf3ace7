/*
 * Registers a GStreamer video sink that hands buffers to the capture side. Negotiation
 * (sink_set_caps) sorts the stream by memory kind and codec and stores the result in SinkState;
 * sink_show_frame then uses that state to drop a buffer or route it to show_cuda, show_raw or
 * show_coded. The destinations come from kavo_video_sink_configure, and without a target the sink
 * still negotiates but drops what it gets. Raw caps that differ from the configuration trigger a
 * format change request, after which buffers are dropped until the sink is configured again.
 */
#include "modules/gstreamer/kavo_video_sink.h"

#include <gst/gst.h>
#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "video_bitstream/metadata_utils.h"
#include "sync/image_transfer_api.h"
#include "sync/image_transfer_cuda_memory.h"
#include "types/frame_cache_manager.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

// CUDA memory is offered as RGBA only, and show_cuda relies on that for its 4 bytes per pixel.
// H.264 and H.265 must arrive as byte-stream with alignment au, so that one buffer holds one whole
// access unit.
const char* const kavo_video_sink_caps =
    "video/x-raw(memory:CUDAMemory), format = (string) RGBA, width = (int) [ 1, max ], height = (int) [ 1, max ], "
    "framerate = (fraction) [ 0, max ];"
    "video/x-raw(memory:NVMM), format = (string) { UYVY, NV12, I420, YUY2 }, width = (int) [ 1, max ], height = "
    "(int) [ 1, max ], framerate = (fraction) [ 0, max ];"
    "video/x-raw, format = (string) { I420, NV12, RGB, RGBA, ARGB, v210, BGR, BGRx, BGRA, YUY2, UYVY }, width = "
    "(int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ 0, max ];"
    "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; "
    "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au; "
    "video/x-av1, stream-format=(string)obu-stream, alignment=(string)obu; "
    "image/jpeg, width=(int)[1, 9999], height=(int)[1, 9999]";

namespace {

GST_DEBUG_CATEGORY_STATIC(kavo_video_sink_debug);
#define GST_CAT_DEFAULT kavo_video_sink_debug

// GObject reserves property id 0, so real properties start at 1.
enum : guint { PROP_0 = 0, PROP_FORWARD_EVERY_NTH_FRAME = 1 };

// GStreamer's CUDA map flag (gst/cuda's GST_MAP_CUDA): the mapped pointer is
// device memory. The CUDA stand-in's device memory is host memory, so a
// buffer of system memory announced as CUDA memory maps the same way here.
constexpr GstMapFlags map_cuda = static_cast<GstMapFlags>(GST_MAP_FLAG_LAST << 1);

// Codec of coded caps as the decoders number them; -1 for raw caps.
constexpr i32 codec_raw = -1;
constexpr i32 codec_av1 = 3;

// C++ state of one sink, kept on the heap because GObject hands out zeroed memory and runs no
// constructors for it. sink_instance_init creates it and sink_finalize deletes it.
struct SinkState {
    bool capsValid = false;
    // Filled for raw caps only; coded caps leave the former value in place, and show_coded does
    // not read it.
    GstVideoInfo info{};
    // 0 is system memory, 1 NVMM and 2 CUDA memory. The same numbers are compared with
    // config.memoryKind and passed to requestFormatChange.
    i32 memoryKind = 0;
    std::string capsName;
    i32 codec = codec_raw;
    // Set by sink_set_caps when it asks for another format, cleared by kavo_video_sink_configure.
    // While it is set, sink_show_frame drops buffers and no second request goes out.
    std::atomic<bool> formatChangePending{false};
    KavoVideoSinkConfig config;
    std::atomic<i32> forwardEveryNth{1};
    // Advances only while forwardEveryNth is 2 or more.
    std::atomic<u64> frameCounter{0};
    std::atomic<u64> unhandled{0};
};

// Counts a buffer the sink has no path for; the first is logged.
void count_unhandled(SinkState* s, const char* why) {
    // fetch_add returns the old value, so just the call that moves the count from 0 to 1 logs,
    // even with several threads.
    if (s->unhandled.fetch_add(1) == 0) {
        KAVO_LOG_WARN("kavovideosink: %s; such buffers are dropped", why);
    }
}

struct GstKavoVideoSink {
    // Must stay the first member: GObject casts the instance pointer between this struct and its
    // base types.
    GstVideoSink parent;
    SinkState* state;
};

struct GstKavoVideoSinkClass {
    GstVideoSinkClass parentClass;
};

// Set in sink_class_init and needed by sink_finalize and sink_constructed to chain up to the base
// class.
GstVideoSinkClass* parent_class = nullptr;

SinkState* state_of(gpointer object) {
    return reinterpret_cast<GstKavoVideoSink*>(object)->state;
}

// A format without an entry gives `invalid`, for which sink_set_caps sends no format change
// request.
VideoCaptureFormat map_format(GstVideoFormat format) {
    switch (format) {
    case GST_VIDEO_FORMAT_I420: return VideoCaptureFormat::yuv;
    case GST_VIDEO_FORMAT_NV12: return VideoCaptureFormat::nv12;
    case GST_VIDEO_FORMAT_YUY2: return VideoCaptureFormat::yuyv;
    case GST_VIDEO_FORMAT_UYVY: return VideoCaptureFormat::uyvy;
    case GST_VIDEO_FORMAT_RGB: return VideoCaptureFormat::rgb;
    case GST_VIDEO_FORMAT_BGR: return VideoCaptureFormat::bgr;
    case GST_VIDEO_FORMAT_RGBA: return VideoCaptureFormat::rgba;
    // BGRx has the byte layout of BGRA with an unused fourth byte, so both share one format.
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_BGRA: return VideoCaptureFormat::bgra;
    case GST_VIDEO_FORMAT_ARGB: return VideoCaptureFormat::argb;
    case GST_VIDEO_FORMAT_v210: return VideoCaptureFormat::v210;
    default: return VideoCaptureFormat::invalid;
    }
}

// These numbers must agree with codec_name and with the decoder's getCodec(), which show_coded
// compares them to.
i32 coded_codec(const char* name) {
    if (g_str_has_prefix(name, "video/x-h264")) {
        return 0;
    }
    if (g_str_has_prefix(name, "video/x-h265")) {
        return 1;
    }
    if (g_str_has_prefix(name, "image/jpeg")) {
        return 2;
    }
    if (g_str_has_prefix(name, "video/x-av1")) {
        return codec_av1;
    }
    return codec_raw;
}

const char* codec_name(i32 codec) {
    switch (codec) {
    case 0: return "H.264";
    case 1: return "HEVC (H.265)";
    case 2: return "MJPEG";
    case codec_av1: return "AV1";
    default: return "raw";
    }
}

gboolean sink_set_caps(GstBaseSink* sink, GstCaps* caps) {
    set_thread_name("KavoVideoSink");
    SinkState* s = state_of(sink);
    // Cleared first, so that each early FALSE below leaves the sink refusing buffers instead of
    // using the state of earlier caps.
    s->capsValid = false;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    if (structure == nullptr) {
        KAVO_LOG_WARN("Could not parse video info");
        GST_DEBUG_OBJECT(sink, "invalid caps");
        return FALSE;
    }
    // The memory type is a caps feature, not a field of the structure. With neither feature
    // present the kind stays 0, system memory.
    GstCapsFeatures* features = gst_caps_get_features(caps, 0);
    i32 memoryKind = 0;
    if (features != nullptr && gst_caps_features_contains(features, "memory:CUDAMemory")) {
        memoryKind = 2;
    } else if (features != nullptr && gst_caps_features_contains(features, "memory:NVMM")) {
        memoryKind = 1;
    }
    s->capsName = gst_structure_get_name(structure);
    s->codec = coded_codec(s->capsName.c_str());
    if (s->codec == codec_av1) {
        // No decoder of this program takes AV1: refuse rather than feed it to another codec's decoder.
        KAVO_LOG_ERROR("kavovideosink: AV1 video cannot be decoded, caps refused");
        GST_ELEMENT_ERROR(sink, STREAM, CODEC_NOT_FOUND, ("AV1 video cannot be decoded"), (nullptr));
        return FALSE;
    }
    // Coded caps are done here: they need no GstVideoInfo and never ask for a format change.
    // Whether the decoder fits the codec is tested per buffer in show_coded.
    if (s->codec != codec_raw) {
        s->memoryKind = memoryKind;
        s->capsValid = true;
        return TRUE;
    }
    GstVideoInfo info;
    gst_video_info_init(&info);
    if (!gst_video_info_from_caps(&info, caps)) {
        KAVO_LOG_WARN("Could not parse video info");
        GST_DEBUG_OBJECT(sink, "invalid caps");
        return FALSE;
    }
    const VideoCaptureFormat format = map_format(GST_VIDEO_INFO_FORMAT(&info));
    const i32 width = GST_VIDEO_INFO_WIDTH(&info);
    const i32 height = GST_VIDEO_INFO_HEIGHT(&info);
    // One differing property is enough. Configured for 1280x720 NV12 in system memory, caps of
    // 1920x1080 NV12 differ in size and lead to requestFormatChange(1920, 1080, nv12, 0).
    if (s->config.target != nullptr && format != VideoCaptureFormat::invalid &&
        (width != s->config.width || height != s->config.height || format != s->config.format ||
         memoryKind != s->config.memoryKind) &&
        !s->formatChangePending.load()) {
        // Set before the request, so that a reconfiguration made within that call can clear it and
        // is not overwritten afterwards.
        s->formatChangePending = true;
        s->config.target->requestFormatChange(width, height, format, memoryKind);
    }
    // The caps are accepted even with a change pending, so the stream goes on and its buffers can
    // be used once the sink is reconfigured.
    s->info = info;
    s->memoryKind = memoryKind;
    s->capsValid = true;
    return TRUE;
}

// Unmaps on every path out of show_frame.
struct MappedBuffer {
    GstBuffer* buffer;
    GstMapInfo map{};
    bool mapped = false;
    // The destructor unmaps only if this succeeded, so the caller must test `mapped` before it
    // uses `map`.
    explicit MappedBuffer(GstBuffer* b) : buffer(b) { mapped = gst_buffer_map(buffer, &map, GST_MAP_READ) != 0; }
    ~MappedBuffer() {
        if (mapped) {
            gst_buffer_unmap(buffer, &map);
        }
    }
};

// Wraps the mapped planes in a Frame view without copying, checks them against the layout, then
// copies into a slot of the transfer. An unusable buffer is dropped with GST_FLOW_OK, so one bad
// frame does not stop the stream.
GstFlowReturn show_raw(SinkState* s, GstBuffer* buffer, const MappedBuffer& m) {
    KavoVideoSinkTarget* target = s->config.target;
    ImageTransferThreadedApi* api = target != nullptr ? target->getThreadedApi() : nullptr;
    if (api == nullptr) {
        return GST_FLOW_OK;
    }
    const GstVideoInfo& info = s->info;
    const i32 planeCount = static_cast<i32>(GST_VIDEO_INFO_N_PLANES(&info));
    gsize offsets[3] = {0, 0, 0};
    i32 strides[3] = {0, 0, 0};
    // Video meta describes how this very buffer is laid out, padding included, so it takes
    // precedence over the offsets and strides computed from the caps.
    const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    for (i32 i = 0; i < planeCount && i < 3; ++i) {
        offsets[i] = meta != nullptr ? meta->offset[i] : GST_VIDEO_INFO_PLANE_OFFSET(&info, i);
        strides[i] = meta != nullptr ? meta->stride[i] : GST_VIDEO_INFO_PLANE_STRIDE(&info, i);
    }
    // The caps' total size only applies to the default layout. With meta present, the per-plane
    // checks further down decide.
    if (meta == nullptr && m.map.size < GST_VIDEO_INFO_SIZE(&info)) {
        KAVO_LOG_WARN("kavovideosink: dropped a buffer of %zu bytes, smaller than its %zu-byte frame",
                      static_cast<size_t>(m.map.size), static_cast<size_t>(GST_VIDEO_INFO_SIZE(&info)));
        return GST_FLOW_OK;
    }
    u8* planes[3] = {nullptr, nullptr, nullptr};
    i32 sizes[3] = {0, 0, 0};
    for (i32 i = 0; i < planeCount && i < 3; ++i) {
        // Also keeps the unsigned subtraction below from wrapping around.
        if (offsets[i] >= m.map.size) {
            KAVO_LOG_WARN("kavovideosink: dropped a buffer whose plane %d starts past its end", i);
            return GST_FLOW_OK;
        }
        planes[i] = m.map.data + offsets[i];
        // Bytes from the plane's start to the end of the buffer, an upper bound and not the
        // plane's own size. Tightly packed I420 of 1920x1080 has 3110400 bytes and offsets 0,
        // 2073600 and 2592000, which gives 3110400, 1036800 and 518400. The cast fits because
        // sink_show_frame turns away buffers above INT_MAX.
        sizes[i] = static_cast<i32>(m.map.size - offsets[i]);
    }
    Frame view = frame_new_from_external_data(s->config.format, GST_VIDEO_INFO_WIDTH(&info),
                                              GST_VIDEO_INFO_HEIGHT(&info), sizes, strides, planes);
    // Must pass before the view goes to the cache or the copy, as both read through its plane
    // pointers.
    if (!frame_planes_hold_layout(view)) {
        KAVO_LOG_WARN("kavovideosink: dropped a buffer smaller than its caps' frame");
        return GST_FLOW_OK;
    }
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        view.timestamp = GST_BUFFER_PTS(buffer);
    }
    // Taken before the cache push, so a frame for which no slot is free is left out of the cache
    // as well.
    Frame* slot = api->acquireFrame();
    if (slot == nullptr) {
        return GST_FLOW_OK;
    }
    std::shared_ptr<FrameCacheManager> cache = target->getFrameCacheManager();
    if (cache != nullptr && cache->isValid()) {
        cache->pushFrame(view, target->getStreamId(), Option<std::vector<u8>>());
    }
    // When the copy fails, the transfer is asked for slots of this frame's size. The acquired slot
    // is committed in both cases.
    if (!frame_copy_image_data(view, slot)) {
        api->requestFrameSize({view.width, view.height});
    }
    api->commitFrame(OptionalFrameMetadata());
    return GST_FLOW_OK;
}

GstFlowReturn show_coded(GstKavoVideoSink* sink, SinkState* s, GstBuffer* buffer, const MappedBuffer& m) {
    // The PTS is preferred, then the pipeline clock's current time; with neither it stays 0.
    // gst_element_get_clock returns a reference, which has to be dropped again.
    u64 timestamp = 0;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        timestamp = GST_BUFFER_PTS(buffer);
    } else if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(sink))) {
        timestamp = gst_clock_get_time(clock);
        gst_object_unref(clock);
    }
    const i32 length = static_cast<i32>(m.map.size);
    OptionalFrameMetadata metadata;
    // With extraction off the metadata starts out empty, but take_viewport_block can still add to
    // it.
    if (s->config.extractSei) {
        metadata = extract_sei_metadata(m.map.data, length, timestamp);
    }
    const i32 viewportBytes = take_viewport_block(m.map.data, length, &metadata);
    ImageTransferHwDecThreadedApi* decoder = s->config.decoderInput;
    if (decoder == nullptr || !decoder->isValid()) {
        KAVO_LOG_WARN("Coded frame received, but no valid decoder handle found");
        GST_ELEMENT_ERROR(sink, STREAM, DECODE, ("Coded frame received, but no valid decoder handle found"),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    // Coded data must not reach a decoder set up for another codec. The mismatch is posted as an
    // element error and ends the stream, unlike the dropped buffers of show_raw.
    if (decoder->getCodec() != s->codec) {
        KAVO_LOG_WARN("kavovideosink: %s frame received, but the decoder expects %s", codec_name(s->codec),
                      codec_name(decoder->getCodec()));
        GST_ELEMENT_ERROR(sink, STREAM, DECODE, ("%s frame received, but the decoder expects %s",
                                                 codec_name(s->codec), codec_name(decoder->getCodec())),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    // The viewport block sits at the end of the buffer and is cut off before decoding and caching.
    // With 1000 mapped bytes and a block of 24, the decoder gets the first 976.
    const Slice<const u8> coded{m.map.data, length - viewportBytes};
    decoder->pushCodedFrame(coded, metadata);
    if (KavoVideoSinkTarget* target = s->config.target) {
        std::shared_ptr<FrameCacheManager> cache = target->getFrameCacheManager();
        if (cache != nullptr && cache->isValid()) {
            cache->pushCodedFrame(coded, s->codec == 1 || s->codec == 2 ? s->codec : 0, target->getStreamId());
        }
    }
    return GST_FLOW_OK;
}

// RGBA in CUDA memory: handed to the CUDA-memory transfer without a copy;
// the buffer stays mapped and referenced until the transfer releases it.
GstFlowReturn show_cuda(SinkState* s, GstBuffer* buffer) {
    ImageTransferCudaMemoryThreadedApi* input = s->config.cudaInput;
    // Counted and dropped with GST_FLOW_OK, so the stream keeps running;
    // kavo_video_sink_unhandled_buffers reports the count.
    if (input == nullptr || !input->isValid()) {
        count_unhandled(s, "CUDA-memory buffer received without a CUDA-memory transfer");
        return GST_FLOW_OK;
    }
    // On the heap because the mapping outlives this call: unmapping needs the same GstMapInfo, and
    // the release callback does that later.
    auto* map = new GstMapInfo{};
    if (!gst_buffer_map(buffer, map, static_cast<GstMapFlags>(GST_MAP_READ | map_cuda))) {
        delete map;
        count_unhandled(s, "Failed to map CUDAMemory buffer with GST_MAP_CUDA");
        KAVO_LOG_WARN("Failed to map CUDAMemory buffer with GST_MAP_CUDA");
        return GST_FLOW_ERROR;
    }
    const GstVideoInfo& info = s->info;
    const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    const i32 pitch = meta != nullptr ? meta->stride[0] : GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    const i32 width = GST_VIDEO_INFO_WIDTH(&info);
    const i32 height = GST_VIDEO_INFO_HEIGHT(&info);
    // A row needs 4 bytes per pixel, so at 1920x1080 the pitch must be at least 7680 and the
    // mapping at least 8294400 bytes. The product is taken in gsize so that it cannot overflow
    // i32.
    if (pitch < width * 4 || map->size < static_cast<gsize>(pitch) * static_cast<gsize>(height)) {
        gst_buffer_unmap(buffer, map);
        delete map;
        KAVO_LOG_WARN("kavovideosink: dropped a CUDA-memory buffer smaller than its caps' frame");
        return GST_FLOW_OK;
    }
    // The caller's reference only lasts for this call; this extra one keeps the memory alive until
    // `release` runs.
    gst_buffer_ref(buffer);
    const CUdeviceptr data = reinterpret_cast<CUdeviceptr>(map->data);
    // Has to run exactly once, as it deletes the map info and drops the reference. It unmaps
    // first, while the buffer is still held.
    auto release = [buffer, map] {
        gst_buffer_unmap(buffer, map);
        delete map;
        gst_buffer_unref(buffer);
    };
    return input->pushCudaFrame(data, width, height, pitch, release) ? GST_FLOW_OK : GST_FLOW_ERROR;
}

GstFlowReturn sink_show_frame(GstVideoSink* videoSink, GstBuffer* buffer) {
    GstKavoVideoSink* sink = reinterpret_cast<GstKavoVideoSink*>(videoSink);
    SinkState* s = sink->state;
    // Tested before capsValid, so buffers are dropped quietly and not answered with an error while
    // the capture reconfigures.
    if (s->formatChangePending.load()) {
        return GST_FLOW_OK;
    }
    if (!s->capsValid) {
        GST_DEBUG_OBJECT(sink, "unknown format");
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const i32 n = s->forwardEveryNth.load();
    // With n = 3 the counter values 0, 3, 6 pass and 1, 2, 4, 5 are dropped. The property's
    // minimum is 1, and 1 skips the counter altogether.
    if (n >= 2) {
        const u64 taken = s->frameCounter.fetch_add(1);
        if (taken % static_cast<u64>(n) != 0) {
            return GST_FLOW_OK;
        }
    }
    if (s->config.target == nullptr) {
        return GST_FLOW_OK; // not configured by a capture: negotiates and drops
    }
    // CUDA memory goes first because it needs its own map flag and a mapping that outlives this
    // call, which MappedBuffer cannot give.
    if (s->memoryKind == 2) {
        return show_cuda(s, buffer);
    }
    // System memory and NVMM (whose mapping gives the picture's planes).
    MappedBuffer m(buffer);
    if (!m.mapped) {
        KAVO_LOG_WARN("Failed to map gstreamer buffer!");
        return GST_FLOW_ERROR;
    }
    // show_raw and show_coded keep sizes in i32; this limit makes their casts lossless.
    if (m.map.size > static_cast<gsize>(INT_MAX)) {
        KAVO_LOG_WARN("kavovideosink: dropped a buffer of %zu bytes (over 2 GiB)", static_cast<size_t>(m.map.size));
        return GST_FLOW_OK;
    }
    return s->codec == codec_raw ? show_raw(s, buffer, m) : show_coded(sink, s, buffer, m);
}

gboolean sink_start(GstBaseSink*) {
    return TRUE;
}

gboolean sink_stop(GstBaseSink* sink) {
    // The transfer gives back every buffer it still holds while the pipeline can take them.
    if (ImageTransferCudaMemoryThreadedApi* input = state_of(sink)->config.cudaInput) {
        input->releaseHeldBuffers();
    }
    return TRUE;
}

void sink_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    if (id == PROP_FORWARD_EVERY_NTH_FRAME) {
        // Atomic, so it can change while the stream runs and applies from the next buffer on.
        // GObject has already forced the value into the range given in sink_class_init.
        state_of(object)->forwardEveryNth = g_value_get_int(value);
        return;
    }
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void sink_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    if (id == PROP_FORWARD_EVERY_NTH_FRAME) {
        g_value_set_int(value, state_of(object)->forwardEveryNth.load());
        return;
    }
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

// The state goes first, while the instance memory still exists; the parent's finalize must come
// last.
void sink_finalize(GObject* object) {
    GstKavoVideoSink* sink = reinterpret_cast<GstKavoVideoSink*>(object);
    delete sink->state;
    sink->state = nullptr;
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

void sink_constructed(GObject* object) {
    // Chained up before the property is set, so the base class has finished its own construction
    // by then.
    if (G_OBJECT_CLASS(parent_class)->constructed != nullptr) {
        G_OBJECT_CLASS(parent_class)->constructed(object);
    }
    // Every buffer reaches the capture once: the preroll buffer is shown when it renders.
    g_object_set(object, "show-preroll-frame", FALSE, nullptr);
}

// Runs once for the type. The overrides put in the class tables here are how the base classes
// reach the functions above.
void sink_class_init(gpointer klass, gpointer) {
    parent_class = static_cast<GstVideoSinkClass*>(g_type_class_peek_parent(klass));
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = sink_set_property;
    objectClass->get_property = sink_get_property;
    objectClass->finalize = sink_finalize;
    objectClass->constructed = sink_constructed;
    g_object_class_install_property(
        objectClass, PROP_FORWARD_EVERY_NTH_FRAME,
        g_param_spec_int("forward-every-nth-frame", "Forward Every Nth Frame",
                         "Only forward every Nth frame (1 = all frames, 2 = half fps, 3 = third fps, etc.)", 1,
                         G_MAXINT, 1, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(elementClass, "KavoVideoSink", "Sink/Video",
                                          "A video sink that forwards video to Kavo", "Kavo developers");
    gst_element_class_add_pad_template(
        elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(kavo_video_sink_caps)));
    GstBaseSinkClass* baseClass = GST_BASE_SINK_CLASS(klass);
    baseClass->start = sink_start;
    baseClass->stop = sink_stop;
    baseClass->set_caps = sink_set_caps;
    GST_VIDEO_SINK_CLASS(klass)->show_frame = sink_show_frame;
}

// Runs for each new sink before its properties can be set, so the other functions can count on a
// non-null state.
void sink_instance_init(GTypeInstance* instance, gpointer) {
    reinterpret_cast<GstKavoVideoSink*>(instance)->state = new SinkState();
}

// The static local makes registration happen once, even when several threads call first. The debug
// category is set up in the same step, before an instance can log to it.
GType kavo_video_sink_get_type() {
    static GType type = [] {
        GST_DEBUG_CATEGORY_INIT(kavo_video_sink_debug, "kavovideosink", 0, "kavovideosink");
        GTypeInfo info{};
        info.class_size = sizeof(GstKavoVideoSinkClass);
        info.class_init = sink_class_init;
        info.instance_size = sizeof(GstKavoVideoSink);
        info.instance_init = sink_instance_init;
        return g_type_register_static(GST_TYPE_VIDEO_SINK, "GstKavoVideoSink", &info, static_cast<GTypeFlags>(0));
    }();
    return type;
}

} // namespace

bool register_kavo_video_sink() {
    static const bool registered = [] {
        // GST_RANK_NONE keeps automatic element selection from picking this sink; it has to be
        // created by name.
        if (!gst_element_register(nullptr, "kavovideosink", GST_RANK_NONE, kavo_video_sink_get_type())) {
            KAVO_LOG_ERROR("Failed to register kavovideosink");
            return false;
        }
        return true;
    }();
    // The outcome of the first call is kept, so a failed registration is not tried again.
    return registered;
}

// Accepts null. Functions that take a plain GstElement use this test before state_of, whose cast
// checks nothing.
bool is_kavo_video_sink(GstElement* element) {
    return element != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(element, kavo_video_sink_get_type());
}

void kavo_video_sink_configure(GstElement* sink, const KavoVideoSinkConfig& config) {
    if (!is_kavo_video_sink(sink)) {
        return;
    }
    SinkState* s = state_of(sink);
    // Ends the dropping begun by a format change request. Whoever handles requestFormatChange must
    // get here again, even if the configuration stays the same, or no further buffer is forwarded.
    s->formatChangePending = false;
    s->config = config;
}

u64 kavo_video_sink_unhandled_buffers(GstElement* sink) {
    // An element of another type, or null, reports 0.
    return is_kavo_video_sink(sink) ? state_of(sink)->unhandled.load() : 0;
}

} // namespace Kavo
