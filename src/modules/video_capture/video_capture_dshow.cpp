/*
 * Captures from a local device by building a graph that opens it, lists its capabilities and
 * starts the one the stream settings name. Samples then arrive on the device's thread and go
 * either to a hardware decoder or, unpacked plane by plane, into the raw image transfer; the
 * stored subtype decides which of the two exists. Several conditions in update (a waiting device
 * listed again, a lost device, a changed rate) only set one recreate flag, and a single step at
 * its end does the rebuild. The sample callback holds plain pointers to the graph, the capture and
 * the decoder, so the graph has to go before any of them is replaced or destroyed.
 */
#include "modules/video_capture/video_capture_dshow.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "modules/video_capture/video_capture_dshow_impl.h"
#include "services/capture_devices/dshow_device_list.h"
#include "sync/image_transfer_factory.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

// Least time between two rebuilds. The constructor starts this timer too, so the first rebuild
// also comes more than a second after construction.
constexpr r64 kDshowRecreateSeconds = 1.0;
constexpr r64 kDshowRateDebounceSeconds = 0.4;

// Each side falls back on its own: a stored 0 x 720 gives 1920 x 720. Negative sizes pass through
// here and are turned down by dshow_make_transfer.
Vec2i dshow_transfer_size(const Config::PanoramaVideoStream& stream) {
    const i32 w = stream.typeData.video.width;
    const i32 h = stream.typeData.video.height;
    return {w != 0 ? w : 1920, h != 0 ? h : 1080};
}

// The stored subtype; false when its fields do not form one (logged).
bool dshow_stored_subtype(const Config::PanoramaVideoStreamCaptureVideoDshow& s, DshowGuid* subtype) {
    return dshow_guid_from_settings(s.pixel_format, subtype);
}

// A subtype that cannot be formed counts as not coded, so callers take the raw path, where
// dshow_make_transfer then returns null.
bool dshow_stored_is_coded(const Config::PanoramaVideoStreamCaptureVideoDshow& s) {
    DshowGuid subtype;
    return dshow_guid_from_settings(s.pixel_format, &subtype) && dshow_subtype_codec(subtype) >= 0;
}

std::unique_ptr<ImageTransfer> dshow_make_transfer(CaptureEngine* engine, const Config::PanoramaVideoStream& stream) {
    const auto& s = stream.typeData.video.capture.implData.dshow;
    DshowGuid subtype;
    if (!dshow_stored_subtype(s, &subtype)) {
        return nullptr;
    }
    const Vec2i size = dshow_transfer_size(stream);
    // The sign tests come first, so frame_layout_fits is only asked about sizes of zero or more.
    if (size.x < 0 || size.y < 0 || !frame_layout_fits(dshow_subtype_format(subtype), size.x, size.y)) {
        KAVO_LOG_ERROR("No picture of %d x %d pixels in %s", size.x, size.y, subtype_guid_to_string(subtype));
        return nullptr;
    }
    return instance_image_transfer(engine->getImageTransferHost(), dshow_subtype_format(subtype), size);
}

// fps of an interval in 100 ns units, in single precision as devices state it; 0 without one.
r32 dshow_interval_fps(i64 interval) {
    // Dividing by 10000 turns 100 ns units into milliseconds: 333333 becomes 33.3333 ms, which
    // gives about 30 fps.
    return interval > 0 ? 1000.0f / (static_cast<r32>(interval) / 10000.0f) : 0.0f;
}

// Folds the device's flat capability list into a tree of size, then subtype, then rate ranges.
// Entries keep the order in which they first appear until create sorts the sizes.
void dshow_add_capability(std::vector<DshowResolution>* resolutions, i32 width, i32 height,
                          const DshowGuid& subtype, const DshowFrameRateRange& range) {
    auto res = std::find_if(resolutions->begin(), resolutions->end(),
                            [&](const DshowResolution& r) { return r.width == width && r.height == height; });
    if (res == resolutions->end()) {
        resolutions->push_back(DshowResolution{width, height, {}});
        // push_back may move the vector's storage, so the iterator is taken again from the new
        // end; the same holds for format below.
        res = resolutions->end() - 1;
    }
    auto format = std::find_if(res->formats.begin(), res->formats.end(),
                               [&](const DshowPixelFormat& f) { return f.subtype == subtype; });
    if (format == res->formats.end()) {
        res->formats.push_back(DshowPixelFormat{subtype, {}});
        format = res->formats.end() - 1;
    }
    // Ranges are the same when both intervals match; the first one's default_fps then stays. H.264
    // modes come with an all-zero range, so repeats of one size collapse into a single entry.
    const bool known = std::any_of(format->rates.begin(), format->rates.end(), [&](const DshowFrameRateRange& r) {
        return r.min_interval == range.min_interval && r.max_interval == range.max_interval;
    });
    if (!known) {
        format->rates.push_back(range);
    }
}

// The frame interval that starts a capability at the stored rate, clamped to
// its range; the capability's own default when the rate gives none.
i64 dshow_start_interval(r32 captureRate, const DshowFrameRateRange& range, i64 defaultInterval) {
    // A stored 60 with a range of 5 to 30 fps becomes 30, and the interval below then comes out as
    // 333333.
    const r32 rate = std::min(std::max(captureRate, range.min_fps), range.max_fps);
    const r32 interval = 1000.0f / rate * 10000.0f;
    // Written as a negated range test so that NaN fails it as well. A rate of 0 gives an infinite
    // interval and also ends up at the default.
    if (!(interval >= 1.0f && interval <= static_cast<r32>(INT32_MAX))) {
        KAVO_LOG_ERROR("Frame rate %f gives no usable frame interval; the device's default is used",
                       static_cast<double>(captureRate));
        return defaultInterval;
    }
    return static_cast<i64>(static_cast<i32>(interval));
}

// One sample on the device's thread.
i32 dshow_buffer_callback(VideoCaptureDshow* capture, ImageTransferHwDecThreadedApi* decoder, const u8* data,
                          i32 length) {
    set_thread_name("DShow callback");
    if (data == nullptr || length < 0) {
        return 0;
    }
    // Coded samples end here and never reach the raw code below. With a decoder that is null or
    // not valid, the sample falls through to the raw path.
    if (decoder != nullptr && decoder->isValid()) {
        decoder->pushCodedFrame(Slice<const u8>{data, length}, OptionalFrameMetadata::none());
        // The local shared_ptr keeps the cache manager alive during the push, even if the capture
        // lets go of it meanwhile.
        std::shared_ptr<FrameCacheManager> cache = capture->getFrameCacheManager();
        if (cache != nullptr && cache->isValid()) {
            cache->pushCodedFrame(Slice<const u8>{data, length}, decoder->getCodec(), capture->getStreamId());
        }
        return 0;
    }
    ImageTransferThreadedApi* api = capture->getThreadedApi();
    if (api == nullptr) {
        return 0;
    }
    // Without a slot the sample is dropped. Once a slot is acquired, every way out below commits
    // it, the error returns included; a new return has to do the same.
    Frame* slot = api->acquireFrame();
    if (slot == nullptr) {
        return 0;
    }
    const VideoCaptureFormat format = api->getFormat();
    const i32 w = slot->width;
    const i32 h = slot->height;
    // The sample is packed: its planes follow each other without row padding.
    const PlaneLayout packed = frame_get_plane_layout(format, w, h);
    // Widened to 64 bits before multiplying. For NV12 at 1920 x 1080 the planes take 2073600 and
    // 1036800 bytes, so 3110400 are expected. A longer sample is accepted and its tail ignored.
    const i64 size0 = static_cast<i64>(packed.rowBytes[0]) * packed.rows[0];
    const i64 size1 = static_cast<i64>(packed.rowBytes[1]) * packed.rows[1];
    const i64 expected = size0 + size1 + static_cast<i64>(packed.rowBytes[2]) * packed.rows[2];
    if (length < expected) {
        KAVO_LOG_ERROR("Received data smaller than expected (received %ld, expected %d)", static_cast<long>(length),
                       static_cast<i32>(expected));
        api->commitFrame(OptionalFrameMetadata::none());
        return 0;
    }
    u8* buffer = const_cast<u8*>(data);
    u8* planes[3] = {nullptr, nullptr, nullptr};
    i32 strides[3] = {0, 0, 0};
    switch (format) {
    case VideoCaptureFormat::bgr:
        // The rows arrive bottom-up, so the view starts at the last row and steps backwards. At
        // 640 x 480 it starts at byte 479 * 1920 = 919680 with a stride of -1920, and reading it
        // in order gives an upright picture.
        planes[0] = buffer + static_cast<i64>(h - 1) * 3 * w;
        strides[0] = -3 * w;
        break;
    case VideoCaptureFormat::yuv: // YV12: Y, V, U
        // Plane 1 of the view is U, which the sample stores last. At 1920 x 1080, V starts at byte
        // 2073600 and U at 2592000, hence the crossed offsets.
        planes[0] = buffer;
        planes[1] = buffer + size0 + size1;
        planes[2] = buffer + size0;
        strides[0] = w;
        strides[1] = strides[2] = w / 2;
        break;
    case VideoCaptureFormat::nv12:
        planes[0] = buffer;
        planes[1] = buffer + size0;
        // The chroma rows hold interleaved pairs, half as many samples of two bytes each, so both
        // planes share the stride w.
        strides[0] = strides[1] = w;
        break;
    case VideoCaptureFormat::yuyv:
    case VideoCaptureFormat::uyvy:
        planes[0] = buffer;
        strides[0] = 2 * w;
        break;
    default:
        KAVO_LOG_ERROR("Got unsupported pixel format");
        api->commitFrame(OptionalFrameMetadata::none());
        return -1;
    }
    Frame view = frame_new_from_strides(format, w, h, strides, planes);
    // Time of arrival on this machine, set before the cache push so that the cached frame carries
    // it.
    view.timestamp = time_now_nanos();
    std::shared_ptr<FrameCacheManager> cache = capture->getFrameCacheManager();
    if (cache != nullptr && cache->isValid()) {
        cache->pushFrame(view, capture->getStreamId(), Option<std::vector<u8>>());
    }
    frame_copy_image_data(view, slot);
    api->commitFrame(OptionalFrameMetadata::none());
    return 0;
}

} // namespace

// --- The graph ---

DshowCaptureGraph::~DshowCaptureGraph() {
    // The device's callback holds a plain pointer to this graph, so the device is stopped before
    // any member goes away. It is null when create returned before opening one.
    if (device != nullptr) {
        device->stop();
    }
}

// Returns a graph in every case, never null; failure shows only as running staying false.
// dshow_is_waiting relies on this to tell a device that did not start from a graph that was never
// built. The resolutions stay empty if an exit comes before the capabilities are read.
std::unique_ptr<DshowCaptureGraph> DshowCaptureGraph::create(VideoCaptureDshow* capture,
                                                             ImageTransferHwDecThreadedApi* decoder,
                                                             Config::PanoramaVideoStream* stream) {
    auto graph = std::make_unique<DshowCaptureGraph>();
    graph->capture = capture;
    graph->decoder = decoder;
    auto& s = stream->typeData.video.capture.implData.dshow;
    DshowGuid stored;
    if (!dshow_stored_subtype(s, &stored)) {
        return graph;
    }
    if (dshow_subtype_to_v4l2(stored) == 0) {
        KAVO_LOG_ERROR("Unsupported pixel format (%s)", subtype_guid_to_string(stored));
        return graph;
    }
    if (s.device_path.empty() && s.device_name.empty()) {
        return graph;
    }
    // Capture and preview come from the same V4L2 stream: the mode picks nothing here.
    graph->device = create_dshow_device(s.device_path, s.device_name);
    if (graph->device == nullptr) {
        KAVO_LOG_ERROR("Failed to get dshow device: \"%s\" (%s)", s.device_name.c_str(), s.device_path.c_str());
        return graph;
    }
    std::vector<platform::CaptureDeviceCapability> caps;
    if (graph->device->capabilities(&caps) != 0) {
        KAVO_LOG_ERROR("Failed to get capabilities info");
        return graph;
    }
    bool chosen = false;
    platform::CaptureDeviceCapability choice;
    i64 choiceInterval = 0;
    const i32 width = stream->typeData.video.width;
    const i32 height = stream->typeData.video.height;
    // The loop goes on after a match, because resolutions must list everything the device offers
    // and not just the chosen mode.
    for (const platform::CaptureDeviceCapability& cap : caps) {
        DshowGuid subtype;
        if (!dshow_subtype_from_v4l2(cap.fourcc, &subtype)) {
            continue; // not one of the supported subtypes
        }
        // H.264 modes carry no frame intervals; the device keeps its own rate.
        const bool h264 = dshow_subtype_codec(subtype) == static_cast<i32>(Config::NvdecCodec::h264);
        DshowFrameRateRange range;
        if (!h264) {
            range.min_interval = cap.minInterval;
            range.max_interval = cap.maxInterval;
            // The bounds cross over: the longest interval gives the lowest rate, the shortest the
            // highest.
            range.min_fps = dshow_interval_fps(cap.maxInterval);
            range.max_fps = dshow_interval_fps(cap.minInterval);
            range.default_fps = dshow_interval_fps(cap.defaultInterval);
        }
        dshow_add_capability(&graph->resolutions, cap.width, cap.height, subtype, range);
        // The first capability that fits wins; later ones are only listed.
        if (chosen || cap.width != width || cap.height != height || subtype != stored) {
            continue;
        }
        // Both stored intervals must match exactly. H.264 has none to compare, so size and subtype
        // are enough there.
        if (!h264 && (s.min_interval != range.min_interval || s.max_interval != range.max_interval)) {
            continue;
        }
        chosen = true;
        choice = cap;
        choiceInterval = h264 || cap.minInterval == 0 ? 0
                                                       : dshow_start_interval(s.capture_rate, range, cap.defaultInterval);
    }
    std::sort(graph->resolutions.begin(), graph->resolutions.end(), [](const DshowResolution& a, const DshowResolution& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    if (!chosen) {
        return graph; // built, not started: the panel offers the device's capabilities
    }
    // A failure here is only logged, and the start below is still tried.
    if (graph->device->setFormat(choice.fourcc, choice.width, choice.height, choiceInterval) != 0) {
        KAVO_LOG_ERROR("Failed to set stream caps");
    }
    // The object stays in place when the unique_ptr is returned, so this pointer holds for as long
    // as the graph lives. Samples may arrive before create returns and impl_->graph is set, which
    // is why the lambda reaches the decoder through the graph itself.
    DshowCaptureGraph* self = graph.get();
    const int failed = graph->device->start("DShow callback", [self](const uint8_t* data, int32_t size) {
        dshow_buffer_callback(self->capture, self->decoder, data, size);
    });
    if (failed != 0) {
        KAVO_LOG_ERROR("Failed to open device");
        return graph;
    }
    graph->running = true;
    return graph;
}

// --- The capture ---

bool dshow_is_waiting(const VideoCaptureDshow::Impl& m, const Config::PanoramaVideoStreamCaptureVideoDshow& s) {
    // A stored path alone is not enough, the name must be set too. Not running also covers a
    // device that opened but had no matching capability. Without any graph this is false, so the
    // first build needs the recreate flag from elsewhere.
    return !s.device_name.empty() && m.graph != nullptr && !m.graph->running && s.retry_until_connected;
}

// Opens no device; it only prepares the raw transfer, or none for a coded subtype. The graph is
// built later, in update.
VideoCaptureDshow::VideoCaptureDshow(CaptureEngine* engine, const Config::PanoramaVideoStream* stream,
                                     CaptureOwner* owner, DshowDeviceList* devices)
    : VideoCaptureBase(stream->id, stream->uuid, engine,
                       dshow_stored_is_coded(stream->typeData.video.capture.implData.dshow)
                           ? nullptr
                           : dshow_make_transfer(engine, *stream)),
      impl_(std::make_unique<Impl>()) {
    impl_->engine = engine;
    impl_->capture = this;
    impl_->owner = owner;
    impl_->devices = devices;
    impl_->rateTimerStart = engine->now();
    impl_->recreateTimerStart = engine->now();
}

VideoCaptureDshow::~VideoCaptureDshow() {
    // The graph goes first, since stopping the device ends the callbacks that use the decoder. The
    // base class, with the raw transfer, is destroyed after this body.
    impl_->graph.reset();
    impl_->decoder.reset();
}

bool VideoCaptureDshow::hasGraph() const {
    return impl_->graph != nullptr;
}

bool VideoCaptureDshow::isRunning() const {
    return impl_->graph != nullptr && impl_->graph->running;
}

bool VideoCaptureDshow::isRecreatePending() const {
    return impl_->recreate;
}

const std::vector<DshowResolution>& VideoCaptureDshow::getResolutions() const {
    // Gives the returned reference something to bind to when there is no graph. Otherwise the
    // reference points into the graph and is valid only until the next rebuild.
    static const std::vector<DshowResolution> none;
    return impl_->graph != nullptr ? impl_->graph->resolutions : none;
}

i32 VideoCaptureDshow::bufferCallback(const u8* data, i32 length) {
    return dshow_buffer_callback(this, impl_->graph != nullptr ? impl_->graph->decoder : nullptr, data, length);
}

ImageTransferApi* VideoCaptureDshow::getImageTransfer(const Config::PanoramaVideoStream* stream) {
    // Decided by the settings as they are now, not by the running graph: after a switch from a raw
    // to a coded subtype this gives null until a rebuild has made a valid decoder.
    if (dshow_stored_is_coded(stream->typeData.video.capture.implData.dshow)) {
        return impl_->decoder != nullptr && impl_->decoder->isValid() ? impl_->decoder.get() : nullptr;
    }
    return VideoCaptureBase::getImageTransfer(stream);
}

void VideoCaptureDshow::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    auto& s = stream->typeData.video.capture.implData.dshow;
    const r64 now = m.engine->now();

    // 1. Waiting for the stored device to be listed.
    if (dshow_is_waiting(m, s)) {
        const std::vector<DshowDeviceInfo> devices =
            m.devices != nullptr ? m.devices->getDevices() : std::vector<DshowDeviceInfo>();
        bool matched = false;
        i32 named = 0;
        for (const DshowDeviceInfo& device : devices) {
            // A stored path takes precedence; names are compared only when there is no path.
            matched = matched || (!s.device_path.empty() ? device.path == s.device_path : device.name == s.device_name);
            named += device.name == s.device_name ? 1 : 0;
        }
        // A device whose path has changed is still accepted if exactly one listed device has the
        // stored name. With two of that name and no matching path the choice would be ambiguous,
        // so another scan is requested instead.
        if (matched || named == 1) {
            m.recreate = true;
        } else if (m.devices != nullptr) {
            m.devices->requestScan(false);
        }
    }

    // 2. Device events.
    if (m.graph != nullptr && m.graph->running && m.graph->device != nullptr && m.graph->device->takeDeviceLost()) {
        KAVO_LOG_ERROR("DirectShow device disconnected");
        // The old graph stays until step 4 replaces it. If the device cannot be started then, the
        // new graph is not running and step 1 takes over, provided retry_until_connected is set.
        m.recreate = true;
        if (m.devices != nullptr) {
            m.devices->requestScan(false);
        }
    }

    // 3. Frame-rate slider debounce.
    if (m.rateChanged && now - m.rateTimerStart > kDshowRateDebounceSeconds) {
        m.recreate = true;
        m.rateChanged = false;
    }

    // 4. Rebuild, at most once a second.
    if (!m.recreate || now - m.recreateTimerStart <= kDshowRecreateSeconds) {
        // A request that comes too early is not lost: the flag stays set and a later update
        // carries it out.
        return;
    }
    // Cleared before the attempt, so a failed rebuild is not repeated by itself; it takes one of
    // the steps above to ask again.
    m.recreate = false;
    m.recreateTimerStart = now;
    m.graph.reset(); // stops the device: no callback runs past this point
    m.decoder.reset();
    DshowGuid subtype;
    const bool formed = dshow_stored_subtype(s, &subtype);
    const i32 codec = formed ? dshow_subtype_codec(subtype) : -1;
    if (codec >= 0) {
        // Written into the stream first, because the decoder is created from these image_transfer
        // settings on the next line.
        stream->typeData.video.image_transfer.nvdec_codec = static_cast<Config::NvdecCodec>(codec);
        m.decoder = ImageTransferHwDecoder::create(m.engine->getImageTransferHost(), stream->typeData.video.image_transfer);
        setImageTransfer(nullptr);
    } else {
        setImageTransfer(formed ? dshow_make_transfer(m.engine, *stream) : nullptr);
        if (m.owner != nullptr) {
            m.owner->updateFrameCacheManagers();
        }
    }
    // Built last, because samples can arrive as soon as the device starts and the callback needs
    // the decoder or raw transfer in place by then.
    m.graph = DshowCaptureGraph::create(this, m.decoder.get(), stream);
}

} // namespace Kavo
