/*
 * Captures pictures from a Lucid camera through the Arena runtime and copies them into the
 * stream's image transfer and frame cache. One background thread lists cameras on request; another
 * opens the chosen camera, streams from it and ends by itself on failure or a size mismatch.
 * Neither thread restarts anything: they leave results in two mutex-guarded slots and a few atomic
 * flags, which update polls to pick the device, replace the transfer and start the next run. The
 * panel edits the settings and sets the same request flags. The capture thread must be joined
 * before its transfer is replaced.
 */
#include "modules/video_capture/video_capture_lucid.h"

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>

#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "modules/video_capture/camera_panel_widgets.h"
#include "services/camera_sdk/camera_sdk_tables.h"
#include "sync/image_transfer_factory.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/str.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

constexpr u64 kLucidTextCapacity = 256;
constexpr u64 kLucidErrorCapacity = 512;
// Waits in milliseconds: how long a device scan may search, and how long one buffer fetch may
// block. The second also bounds how quickly stop() returns, since the capture thread looks at its
// running flag only between fetches.
constexpr u64 kLucidUpdateTimeoutMs = 1000;
constexpr u64 kLucidBufferTimeoutMs = 2000;
// Shortest time between two automatic attempts of update, be it a new scan for a missing camera or
// a reconnect.
constexpr r64 kLucidListSeconds = 5.0;

// A size the capture thread found to differ from the transfer's. There is one slot, not a queue:
// update applies it and clears pending.
struct LucidFormatChange {
    bool pending = false;
    i32 width = 0;
    i32 height = 0;
    VideoCaptureFormat format = VideoCaptureFormat::raw;
};

// The formats the panel offers. lucid_pixel_format_name knows bgr as well and sends any other
// value, raw included, to a Bayer name; those can come from the stored settings but not from this
// list.
constexpr CameraPixelFormatEntry kLucidPanelFormats[] = {
    {VideoCaptureFormat::mono8, "Mono8"},
    {VideoCaptureFormat::rgb, "RGB"},
    {VideoCaptureFormat::uyvy, "YCbCr422 (UYVY)"},
    {VideoCaptureFormat::uyyvyy, "YCbCr411 (UYYVYY)"},
};

const Config::PanoramaVideoStreamCaptureVideoLucid& lucid_record(const Config::PanoramaVideoStreamVideo& v) {
    return v.capture.implData.lucid;
}

// A size the runtime reports, as i32; 0 when it does not fit.
i32 lucid_size(u64 v) {
    // Compared as u64 before the cast, so 2147483647 passes and 2147483648 gives 0 instead of a
    // negative number.
    return v <= static_cast<u64>(std::numeric_limits<i32>::max()) ? static_cast<i32>(v) : 0;
}
// The same rule for signed node values: negative or too large gives 0, which callers read as "size
// not known".
i32 lucid_size(i64 v) {
    return v >= 0 && v <= std::numeric_limits<i32>::max() ? static_cast<i32>(v) : 0;
}

// A text of the runtime (256-byte buffer; the size that comes back counts the NUL).
bool lucid_text(i32 (*get)(void*, u64, char*, u64*), void* system, u64 index, std::string* out) {
    char text[kLucidTextCapacity] = {};
    u64 size = kLucidTextCapacity;
    if (get(system, index, text, &size) != 0) {
        return false;
    }
    // Terminated by hand and measured with a bound, so a text that fills the buffer cannot be read
    // past its end. On failure *out is left untouched.
    text[kLucidTextCapacity - 1] = '\0';
    *out = std::string(text, strnlen(text, kLucidTextCapacity));
    return true;
}

// A node that cannot be read gives 0, the same as a node whose value is 0; the callers treat both
// as unknown.
i64 lucid_read_integer(LucidInterface* api, void* nodeMap, const char* node) {
    i64 value = 0;
    return api->acNodeMapGetIntegerValue(nodeMap, node, &value) == 0 ? value : 0;
}

} // namespace

// The PixelFormat entry to set on the camera. Both the scan and the capture go through it, so the
// sizes listed for a format belong to the mode that is streamed later.
const char* lucid_pixel_format_name(VideoCaptureFormat format) {
    switch (format) {
    case VideoCaptureFormat::rgb:
        return "RGB8";
    case VideoCaptureFormat::bgr:
        return "BGR8";
    case VideoCaptureFormat::uyvy:
        return "YCbCr422_8_CbYCrY";
    case VideoCaptureFormat::mono8:
        return "Mono8";
    case VideoCaptureFormat::uyyvyy:
        return "YCbCr411_8_CbYYCrYY";
    default:
        return "BayerRG8";
    }
}

// True for result 0. Otherwise it asks the runtime for its last error text, so it has to be called
// right after the failing operation, before another runtime call can replace that text.
bool lucid_check(i32 result, LucidInterface* api, const char* operation) {
    if (result == 0) {
        return true;
    }
    char text[kLucidErrorCapacity] = {};
    u64 size = kLucidErrorCapacity;
    api->acGetLastErrorMessage(text, &size);
    text[kLucidErrorCapacity - 1] = '\0';
    KAVO_LOG_ERROR("Lucid %s failed (%d): %s", operation, result, text);
    return false;
}

// Blocks for the scan and then opens each camera in turn, so it belongs on a background thread. A
// failed scan or count gives an empty list, which update takes for "no news" rather than "no
// cameras".
std::vector<LucidDeviceInfo> lucid_enumerate_devices(LucidInterface* api, void* system,
                                                     VideoCaptureFormat format) {
    std::vector<LucidDeviceInfo> devices;
    u64 count = 0;
    if (!lucid_check(api->acSystemUpdateDevices(system, kLucidUpdateTimeoutMs), api,
                     "acSystemUpdateDevices") ||
        !lucid_check(api->acSystemGetNumDevices(system, &count), api, "acSystemGetNumDevices")) {
        return devices;
    }
    for (u64 i = 0; i < count; ++i) {
        LucidDeviceInfo info;
        if (!lucid_text(api->acSystemGetDeviceSerial, system, i, &info.serial)) {
            // Without a serial the camera could not be told apart or found again, so it is left
            // out. A missing model or IP only costs display text and is tolerated.
            KAVO_LOG_WARN("Lucid: Failed to get serial for device %zu, skipping", static_cast<size_t>(i));
            continue;
        }
        if (!lucid_text(api->acSystemGetDeviceModel, system, i, &info.model)) {
            KAVO_LOG_WARN("Lucid: Failed to get model for device %zu", static_cast<size_t>(i));
        }
        if (!lucid_text(api->acSystemGetDeviceIpAddressStr, system, i, &info.ip)) {
            KAVO_LOG_WARN("Lucid: Failed to get IP for device %zu", static_cast<size_t>(i));
        }
        void* device = nullptr;
        void* nodeMap = nullptr;
        // The camera is opened briefly just to read its sizes. If that fails, for instance because
        // it is in use elsewhere, it still goes into the list, only without sizes.
        if (api->acSystemCreateDevice(system, i, &device) == 0) {
            if (api->acDeviceGetNodeMap(device, &nodeMap) == 0 && nodeMap != nullptr) {
                // Set before the reads, so that the sizes are those the camera reports under the
                // wanted format. The result is not checked: an unsupported format leaves the
                // camera's current one in effect.
                api->acNodeMapSetEnumerationValue(nodeMap, "PixelFormat", lucid_pixel_format_name(format));
                info.width = lucid_size(lucid_read_integer(api, nodeMap, "Width"));
                info.height = lucid_size(lucid_read_integer(api, nodeMap, "Height"));
                info.maxWidth = lucid_size(lucid_read_integer(api, nodeMap, "WidthMax"));
                info.maxHeight = lucid_size(lucid_read_integer(api, nodeMap, "HeightMax"));
            }
            api->acSystemDestroyDevice(system, device);
        }
        devices.push_back(std::move(info));
    }
    return devices;
}

// Index of the first camera that fits both settings, or -1. An empty setting fits every camera, so
// a serial alone is enough. With both set, camera 0 sharing only the serial and camera 1 only the
// IP leave the message about the IP match and give -1; if camera 2 fits both, the message is
// cleared and 2 is returned.
i32 lucid_find_device(const std::vector<LucidDeviceInfo>& devices, const std::string& serial,
                      const std::string& ip, std::string* message) {
    if (serial.empty() && ip.empty()) {
        if (!devices.empty()) {
            *message = "Lucid camera IP and serial setting is empty";
        }
        return -1;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        const bool serialMatches = serial.empty() || devices[i].serial == serial;
        const bool ipMatches = ip.empty() || devices[i].ip == ip;
        if (serialMatches && ipMatches) {
            // A partial match met earlier does not describe the camera found.
            message->clear();
            return static_cast<i32>(i);
        }
        if (serialMatches) {
            *message = "Found Lucid Camera serial but has a different IP.";
        } else if (ipMatches) {
            *message = "Found Lucid Camera IP but has a different serial.";
        }
    }
    if (message->empty()) {
        *message = "No camera was found with IP:" + ip + " and Serial: " + serial;
    }
    return -1;
}

// State shared by update, the panel and the two threads. deviceList, selectedDevice, message,
// startRequested and listTimer are plain members because neither thread touches them; whatever a
// thread does touch is atomic, behind a Mutex, or fixed once the constructor has finished.
struct VideoCaptureLucid::Impl {
    CaptureEngine* engine = nullptr;
    CaptureOwner* owner = nullptr;
    LucidInterface* api = nullptr;
    void* system = nullptr;
    // running is set by start() and falls when a stop is asked for or the thread ends; started is
    // true only while the camera streams. Running without started is what the panel shows as
    // "Connecting".
    std::atomic<bool> running{false};
    std::atomic<bool> started{false};
    std::thread thread;
    std::vector<LucidDeviceInfo> deviceList;
    // Index into deviceList, -1 for none. A new list can be shorter than the old one, so the panel
    // checks the range before using it.
    i32 selectedDevice = -1;
    std::string message;
    bool startRequested = false;
    // Whether update may start a run again on its own. It is taken from the auto_connect setting
    // when a run starts and cleared by the panel's Stop.
    std::atomic<bool> connectAllowed{false};
    Timer listTimer;
    Mutex<LucidFormatChange> formatChangeRequest{"VideoCaptureLucid::formatChangeRequest"};
    std::atomic<bool> enumerateRunning{true};
    std::atomic<bool> enumerateRequested{false};
    std::atomic<i32> enumerateFormat{static_cast<i32>(VideoCaptureFormat::raw)};
    Mutex<std::vector<LucidDeviceInfo>> enumerateResult{"VideoCaptureLucid::enumerateResult"};
    std::thread enumerateThread;

    bool usable() const { return api != nullptr && system != nullptr; }
    // The format is stored before the flag is raised, so the thread that sees the flag reads this
    // format or a newer one. Requests made before the thread looks merge into one scan with the
    // latest format.
    void requestEnumeration(VideoCaptureFormat format) {
        enumerateFormat = static_cast<i32>(format);
        enumerateRequested = true;
    }
    void enumerate() {
        set_thread_info("Lucid Enumerate", thread_role_other);
        while (enumerateRunning) {
            // exchange takes the request and clears it in one step, so one raised during a scan is
            // kept for the next round. A request met while a capture runs is consumed without a
            // scan, because scanning would open the camera that is streaming.
            if (enumerateRequested.exchange(false) && !running) {
                // The slow scan runs before the lock is taken; the result is then moved in under a
                // short lock, replacing an older list that update has not fetched yet.
                std::vector<LucidDeviceInfo> devices = lucid_enumerate_devices(
                    api, system, static_cast<VideoCaptureFormat>(enumerateFormat.load()));
                *enumerateResult.lock() = std::move(devices);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

namespace {

// What one run works with. video is a copy, so edits in the panel during a run do not reach the
// thread until the next start. The pointers stay valid because the destructor joins the thread
// before the members go.
struct LucidThreadContext {
    VideoCaptureLucid* capture;
    VideoCaptureLucid::Impl* m;
    Config::PanoramaVideoStreamVideo video;
    i32 streamId;
};

void lucid_post_format_change(VideoCaptureLucid::Impl* m, i32 width, i32 height, VideoCaptureFormat format) {
    auto change = m->formatChangeRequest.lock();
    change->pending = true;
    change->width = width;
    change->height = height;
    change->format = format;
}

// Stream settings that help but are not essential: newest picture first, so that a slow consumer
// does not fall behind, a negotiated packet size and resending of lost packets. A refusal is only
// logged and the run goes on.
void lucid_configure_stream(LucidInterface* api, void* streamMap) {
    i32 r = api->acNodeMapSetEnumerationValue(streamMap, "StreamBufferHandlingMode", "NewestOnly");
    if (r != 0) {
        KAVO_LOG_WARN("Lucid: Failed to set StreamBufferHandlingMode to NewestOnly (%d)", r);
    }
    if ((r = api->acNodeMapSetBooleanValue(streamMap, "StreamAutoNegotiatePacketSize", 1)) != 0) {
        KAVO_LOG_WARN("Lucid: Failed to set StreamAutoNegotiatePacketSize (%d)", r);
    }
    if ((r = api->acNodeMapSetBooleanValue(streamMap, "StreamPacketResendEnable", 1)) != 0) {
        KAVO_LOG_WARN("Lucid: Failed to set StreamPacketResendEnable (%d)", r);
    }
}

// The camera settings; false when the pixel format could not be set.
bool lucid_configure_camera(LucidInterface* api, void* nodeMap,
                            const Config::PanoramaVideoStreamVideo& video) {
    const auto& s = lucid_record(video);
    if (!lucid_check(api->acNodeMapSetEnumerationValue(nodeMap, "PixelFormat",
                                                       lucid_pixel_format_name(s.pixel_format)),
                     api, "set PixelFormat")) {
        return false;
    }
    // Apart from the pixel format, results are not checked here. The camera may clamp or refuse a
    // size, which is why lucid_capture reads Width and Height back afterwards. Values of 0 or less
    // are not sent and leave the camera's own.
    if (video.width > 0) {
        api->acNodeMapSetIntegerValue(nodeMap, "Width", video.width);
    }
    if (video.height > 0) {
        api->acNodeMapSetIntegerValue(nodeMap, "Height", video.height);
    }
    if (s.offset_x > 0) {
        api->acNodeMapSetIntegerValue(nodeMap, "OffsetX", s.offset_x);
    }
    if (s.offset_y > 0) {
        api->acNodeMapSetIntegerValue(nodeMap, "OffsetY", s.offset_y);
    }
    api->acNodeMapSetEnumerationValue(nodeMap, "AcquisitionMode", "Continuous");
    if (!s.use_auto_frame_rate && s.frame_rate > 0.0f) {
        // The switch comes before the value, since cameras commonly accept a frame rate only while
        // manual control is enabled. The manual exposure and gain below follow the same order:
        // automatic mode off first, then the number.
        api->acNodeMapSetBooleanValue(nodeMap, "AcquisitionFrameRateEnable", 1);
        api->acNodeMapSetFloatValue(nodeMap, "AcquisitionFrameRate", static_cast<r64>(s.frame_rate));
    } else {
        api->acNodeMapSetBooleanValue(nodeMap, "AcquisitionFrameRateEnable", 0);
    }
    if (s.use_auto_exposure) {
        api->acNodeMapSetEnumerationValue(nodeMap, "ExposureAuto", "Continuous");
        api->acNodeMapSetEnumerationValue(nodeMap, "GainAuto", "Continuous");
    } else {
        api->acNodeMapSetEnumerationValue(nodeMap, "ExposureAuto", "Off");
        api->acNodeMapSetFloatValue(nodeMap, "ExposureTime", static_cast<r64>(s.exposure_time));
        api->acNodeMapSetEnumerationValue(nodeMap, "GainAuto", "Off");
        api->acNodeMapSetFloatValue(nodeMap, "Gain", static_cast<r64>(s.gain));
    }
    api->acNodeMapSetEnumerationValue(nodeMap, "BalanceWhiteAuto",
                                      s.use_auto_white_balance ? "Continuous" : "Off");
    return true;
}

// One buffer into the transfer; false when the run must end.
bool lucid_take_buffer(const LucidThreadContext& ctx, void* device, void* buffer) {
    VideoCaptureLucid::Impl* m = ctx.m;
    LucidInterface* api = m->api;
    const VideoCaptureFormat format = lucid_record(ctx.video).pixel_format;
    LucidBool hasData = 0;
    // A buffer without usable picture data costs one frame, not the run: true means "go on with
    // the next buffer".
    if (api->acBufferHasImageData(buffer, &hasData) != 0 || hasData == 0) {
        KAVO_LOG_WARN("Lucid: Buffer has no image data, skipping frame");
        return true;
    }
    u64 width = 0, height = 0, size = 0, bpp = 0, padding = 0;
    u8* data = nullptr;
    api->acImageGetWidth(buffer, &width);
    api->acImageGetHeight(buffer, &height);
    api->acImageGetData(buffer, &data);
    api->acBufferGetSizeFilled(buffer, &size);
    api->acImageGetBitsPerPixel(buffer, &bpp);
    api->acImageGetPaddingX(buffer, &padding);
    const i32 w = lucid_size(width);
    const i32 h = lucid_size(height);
    if (w == 0 || h == 0 || size == 0 || data == nullptr || bpp == 0) {
        KAVO_LOG_WARN("Lucid: Invalid buffer (w=%zu h=%zu size=%zu bpp=%zu)", static_cast<size_t>(width),
                      static_cast<size_t>(height), static_cast<size_t>(size), static_cast<size_t>(bpp));
        return true;
    }
    // The transfer was made for the size in ctx.video, so another size cannot be copied into it.
    // The new size is posted and the run ends; update then builds a matching transfer. A change
    // already pending is kept as it is.
    if (w != ctx.video.width || h != ctx.video.height) {
        auto change = m->formatChangeRequest.lock();
        if (!change->pending) {
            KAVO_LOG_WARN("Lucid: Buffer %dx%d differs from ImageTransfer %dx%d, requesting resize", w, h,
                          ctx.video.width, ctx.video.height);
            change->pending = true;
            change->width = w;
            change->height = h;
            change->format = format;
        }
        return false;
    }
    // Stride and plane from the runtime's figures: they must fit 32 bits and
    // the rows must lie inside what the buffer holds.
    const u64 strideBytes = (bpp <= 64 && padding <= (1ull << 32)) ? padding + width * bpp / 8 : ~0ull;
    // Row and picture size in bytes, with ~0 marking "unusable". A 1920x1080 picture at 16 bits
    // per pixel without padding has rows of 1920 * 16 / 8 = 3840 bytes and needs 3840 * 1080 =
    // 4147200 in all. Bounding bpp, padding and stride first keeps both products within 64 bits.
    const u64 planeBytes =
        strideBytes <= static_cast<u64>(std::numeric_limits<i32>::max()) ? strideBytes * height : ~0ull;
    if (planeBytes > size || planeBytes > static_cast<u64>(std::numeric_limits<i32>::max())) {
        KAVO_LOG_WARN("Lucid: Buffer of %zu bytes cannot hold %d rows of %zu bytes, skipping frame",
                      static_cast<size_t>(size), h, static_cast<size_t>(strideBytes));
        return true;
    }
    // Fetched anew for each buffer. It does not change during a run, because update joins this
    // thread before it sets another transfer.
    ImageTransferThreadedApi* transfer = ctx.capture->getThreadedApi();
    if (transfer == nullptr) {
        KAVO_LOG_ERROR("Lucid: Transfer is null");
        return false;
    }
    // The checks that can skip a frame stand above this call: once a slot is acquired, no return
    // lies between here and commitFrame.
    Frame* slot = transfer->acquireFrame();
    if (slot == nullptr) {
        KAVO_LOG_ERROR("Lucid: Failed to get a mapped frame");
        return false;
    }
    // One plane only: the packed formats keep all their samples in the first, and the other two
    // stay empty. The view is built on the runtime's own buffer memory, so the copy into the slot
    // has to finish before lucid_stream requeues the buffer.
    const i32 sizes[3] = {static_cast<i32>(planeBytes), 0, 0};
    const i32 strides[3] = {static_cast<i32>(strideBytes), 0, 0};
    u8* const planes[3] = {data, nullptr, nullptr};
    const Frame view =
        frame_new_from_external_data(format, ctx.video.width, ctx.video.height, sizes, strides, planes);
    if (std::shared_ptr<FrameCacheManager> cache = ctx.capture->getFrameCacheManager()) {
        cache->pushFrame(view, ctx.streamId, Option<std::vector<u8>>());
    }
    transfer->analyseFrame(view);
    if (!frame_copy_image_data(view, slot)) {
        KAVO_LOG_ERROR(
            "Lucid: frame_copy_image_data failed: src(%dx%d fmt=%d stride=%d size=%d) dst(%dx%d fmt=%d "
            "stride=%d size=%d)",
            view.width, view.height, static_cast<i32>(view.format), view.strides[0], view.sizes[0],
            slot->width, slot->height, static_cast<i32>(slot->format), slot->strides[0], slot->sizes[0]);
        // Every acquired slot is committed; the picture it holds is the previous one.
    }
    transfer->commitFrame(OptionalFrameMetadata(FrameMetadata()));
    return true;
}

// Runs until running falls, the camera is gone or a buffer ends the run. It stops the stream on
// each of these ways out; the device itself is left for lucid_capture to destroy.
void lucid_stream(const LucidThreadContext& ctx, void* device) {
    VideoCaptureLucid::Impl* m = ctx.m;
    LucidInterface* api = m->api;
    while (m->running) {
        void* buffer = nullptr;
        const i32 r = api->acDeviceGetBuffer(device, kLucidBufferTimeoutMs, &buffer);
        // A timeout is normal when the camera sends nothing, for example while it waits for a
        // trigger. As long as the device is still connected the loop goes round and checks running
        // again.
        if (r != 0 || buffer == nullptr) {
            LucidBool connected = 0;
            api->acDeviceIsConnected(device, &connected);
            if (connected != 0) {
                KAVO_LOG_WARN("Lucid: Failed to get buffer (%d)", r);
                continue;
            }
            KAVO_LOG_ERROR("Lucid: Device disconnected");
            break;
        }
        const bool goOn = lucid_take_buffer(ctx, device, buffer);
        // Given back whether or not the picture was used; otherwise the runtime would run short of
        // buffers to fill.
        api->acDeviceRequeueBuffer(device, buffer);
        if (!goOn) {
            break;
        }
    }
    if (api->acDeviceStopStream(device) != 0) {
        KAVO_LOG_WARN("Lucid: Failed to stop stream");
    }
}

// Body of the capture thread: scan, find the configured camera, open and configure it, stream,
// clean up. It makes its own scan instead of using the panel's list, so a camera that has gone
// since then is noticed here.
void lucid_capture(LucidThreadContext ctx) {
    set_thread_info("Lucid Capture", thread_role_other);
    VideoCaptureLucid::Impl* m = ctx.m;
    LucidInterface* api = m->api;
    const auto& s = lucid_record(ctx.video);
    if (!m->running) {
        return;
    }
    // For runs that fail before a device is open: it renews the permission to reconnect from the
    // setting and then drops running. The permission comes first because update looks at it once
    // running is false.
    auto end = [&] {
        m->connectAllowed = s.auto_connect;
        m->running = false;
    };
    const std::vector<LucidDeviceInfo> devices = lucid_enumerate_devices(api, m->system, s.pixel_format);
    std::string message;
    const i32 index = lucid_find_device(devices, s.serial, s.ip, &message);
    if (index < 0) {
        KAVO_LOG_ERROR("Lucid: Device not found (serial='%s', ip='%s')", s.serial.c_str(), s.ip.c_str());
        end();
        return;
    }
    if (!message.empty()) {
        KAVO_LOG_WARN("%s", message.c_str());
        end();
        return;
    }
    void* device = nullptr;
    if (!lucid_check(api->acSystemCreateDevice(m->system, static_cast<u64>(index), &device), api,
                     "acSystemCreateDevice")) {
        end();
        return;
    }
    void* nodeMap = nullptr;
    void* streamMap = nullptr;
    if (lucid_check(api->acDeviceGetNodeMap(device, &nodeMap), api, "acDeviceGetNodeMap") &&
        lucid_check(api->acDeviceGetTLStreamNodeMap(device, &streamMap), api, "acDeviceGetTLStreamNodeMap")) {
        lucid_configure_stream(api, streamMap);
        if (lucid_configure_camera(api, nodeMap, ctx.video)) {
            const i32 w = lucid_size(lucid_read_integer(api, nodeMap, "Width"));
            const i32 h = lucid_size(lucid_read_integer(api, nodeMap, "Height"));
            // Compares what the camera accepted with what the transfer was made for. If 5000x3000
            // was asked for and the camera settled on 4096x3000, that size is posted and no stream
            // is started; update stores it in the settings, and the next run matches.
            if (w > 0 && h > 0 && (w != ctx.video.width || h != ctx.video.height)) {
                KAVO_LOG_WARN(
                    "Lucid: Camera clamped resolution from %dx%d to %dx%d, requesting ImageTransfer resize",
                    ctx.video.width, ctx.video.height, w, h);
                lucid_post_format_change(m, w, h, s.pixel_format);
            } else if (lucid_check(api->acDeviceStartStream(device), api, "acDeviceStartStream")) {
                m->started = true;
                lucid_stream(ctx, device);
            }
        }
    }
    // Reached however the configuration or the stream ended, so an opened device is destroyed
    // exactly once.
    if (api->acSystemDestroyDevice(m->system, device) != 0) {
        KAVO_LOG_WARN("Lucid: Failed to destroy device");
    }
    m->started = false;
    // Falls last, after the device is released: the list thread opens cameras as soon as it sees
    // running false.
    m->running = false;
}

} // namespace

// The base class gets a transfer of the configured format and size even when the runtime is
// missing, so the stream has one from the start. A null engine is accepted and leaves the capture
// unusable.
VideoCaptureLucid::VideoCaptureLucid(CaptureEngine* engine, const Config::PanoramaVideoStream* stream,
                                     CaptureOwner* owner)
    : VideoCaptureBase(
          stream->id, stream->uuid, engine,
          instance_image_transfer(engine != nullptr ? engine->getImageTransferHost() : nullptr,
                                  lucid_record(stream->typeData.video).pixel_format,
                                  Vec2i{stream->typeData.video.width, stream->typeData.video.height})),
      impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.engine = engine;
    m.owner = owner;
    m.api = engine != nullptr ? engine->getLucidInterface() : nullptr;
    m.system = engine != nullptr && m.api != nullptr ? engine->getLucidSystem() : nullptr;
    if (!m.usable()) {
        KAVO_LOG_WARN("Stream %d: the Lucid Arena SDK is not available; no Lucid camera can be opened",
                      stream->id);
        return;
    }
    // Started only for a usable runtime, since the scan uses api and system unchecked. The first
    // request follows at once; its result is what lets update start an already configured camera
    // without a click.
    m.enumerateThread = std::thread([&m] { m.enumerate(); });
    m.requestEnumeration(lucid_record(stream->typeData.video).pixel_format);
}

// Both threads use impl_, so they are joined before it is destroyed. Joining can take a while: a
// scan in progress or a buffer wait has to finish first.
VideoCaptureLucid::~VideoCaptureLucid() {
    impl_->enumerateRunning = false;
    if (impl_->enumerateThread.joinable()) {
        impl_->enumerateThread.join();
    }
    stop();
}

// Can be called repeatedly and without a run. The join is needed even when the thread has already
// ended by itself, because a finished thread stays joinable. It must not be called from the
// capture thread, which would wait for itself.
void VideoCaptureLucid::stop() {
    impl_->running = false;
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

bool VideoCaptureLucid::isRunning() const {
    return impl_->running;
}
bool VideoCaptureLucid::isStarted() const {
    return impl_->started;
}
bool VideoCaptureLucid::isConnectAllowed() const {
    return impl_->connectAllowed;
}
i32 VideoCaptureLucid::getSelectedDevice() const {
    return impl_->selectedDevice;
}
std::string VideoCaptureLucid::getMessage() const {
    return impl_->message;
}

void VideoCaptureLucid::start(const Config::PanoramaVideoStreamVideo& video) {
    Impl& m = *impl_;
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // run is joined first.
    stop();
    if (!m.usable() || m.selectedDevice < 0 || video.width == 0) {
        return;
    }
    // Set before the thread exists: lucid_capture returns at once when it finds running false.
    m.running = true;
    m.thread = std::thread(lucid_capture, LucidThreadContext{this, &m, video, getStreamId()});
}

// Called regularly, it turns what the threads and the panel left behind into action, in this
// order: apply a size change, take a new camera list, ask for a scan or a reconnect, then carry
// out a requested start. Several reasons to start within one call give a single start.
void VideoCaptureLucid::update(const CaptureUpdateParams& /*params*/, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    auto& s = video.capture.implData.lucid;
    // Makes a transfer for the current settings and tells the owner, whose frame cache managers
    // depend on it. Both uses call stop() first, as the capture thread could otherwise still be
    // writing to the old transfer.
    auto replaceTransfer = [&] {
        ImageTransferHost* host = m.engine != nullptr ? m.engine->getImageTransferHost() : nullptr;
        setImageTransfer(instance_image_transfer(host, s.pixel_format, Vec2i{video.width, video.height}));
        if (m.owner != nullptr) {
            m.owner->updateFrameCacheManagers();
        }
    };
    {
        auto change = m.formatChangeRequest.lock();
        if (change->pending) {
            video.width = change->width;
            video.height = change->height;
            s.pixel_format = change->format;
            change->pending = false;
            // Released before the join in stop(): the capture thread takes this lock to post a
            // change, and joining it while holding the lock could wait forever.
            change.unlock();
            // The thread that posted the change has ended or is ending.
            stop();
            replaceTransfer();
        }
    }
    // Taken once per call, so the scan and the reconnect below share the same five-second beat.
    const bool listTurn = m.listTimer.elapsedSeconds() > kLucidListSeconds;
    if (listTurn) {
        m.listTimer.start();
    }
    const bool configured = !s.serial.empty() || !s.ip.empty();
    {
        // tryLock keeps this thread from waiting for the list thread; a missed list is fetched on
        // the next call. An empty list is ignored, so a failed scan does not wipe the cameras
        // already shown.
        auto result = m.enumerateResult.tryLock();
        if (result.ownsLock() && !result->empty()) {
            m.deviceList = std::move(*result);
            result->clear();
            result.unlock();
            if (configured) {
                m.selectedDevice = lucid_find_device(m.deviceList, s.serial, s.ip, &m.message);
                if (!m.message.empty()) {
                    KAVO_LOG_WARN("%s", m.message.c_str());
                }
                // A configured camera found by a scan is started without asking connectAllowed.
                // This is how the first start after loading the settings comes about.
                if (m.selectedDevice >= 0 && video.width != 0 && video.height != 0) {
                    m.startRequested = true;
                }
            }
        }
    }
    // Keeps looking for a configured camera that is not there yet, one scan per beat, until a list
    // contains it.
    if (configured && video.width != 0 && video.height != 0 && m.selectedDevice < 0 && listTurn &&
        m.usable()) {
        m.requestEnumeration(s.pixel_format);
    }
    // Starts again after a run ended by itself, through a lost camera or a size change, provided
    // that connectAllowed permits it.
    if (!m.running && m.selectedDevice >= 0 && m.connectAllowed && video.width != 0 && video.height != 0 &&
        listTurn) {
        m.startRequested = true;
    }
    if (m.startRequested) {
        m.startRequested = false;
        // Takes up the setting again, which also lifts the block left by an earlier Stop in the
        // panel.
        m.connectAllowed = s.auto_connect;
        stop();
        replaceTransfer();
        const Config::PanoramaVideoStreamVideo copy = video;
        start(copy);
    }
    if (m.running) {
        m.message.clear();
    }
}

namespace {

void lucid_device_rows(const LucidDeviceInfo& d) {
    camera_info_row("Model", d.model);
    camera_info_row("Serial", d.serial);
    camera_info_row("IP", d.ip);
}

std::string lucid_device_label(const LucidDeviceInfo& d) {
    return d.model + " (" + d.serial + ") [" + d.ip + "]";
}

// The returned pointer refers to a string in the caller's vector, so that vector has to stay alive
// and unchanged while the combo is drawn. The index is not checked; the combo is given the
// vector's size as its count.
bool lucid_device_combo_item(void* data, int index, const char** text) {
    const auto* labels = static_cast<const std::vector<std::string>*>(data);
    *text = (*labels)[static_cast<size_t>(index)].c_str();
    return true;
}

} // namespace

void VideoCaptureLucid::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    auto& s = video.capture.implData.lucid;
    if (!m.usable()) {
        ImGui::TextColored(im(color_red()), "Lucid Arena SDK not found");
        KavoTooltip(
            "The Lucid Arena SDK could not be loaded.\nPlease install the Lucid Vision Labs Arena SDK.");
        return;
    }
    const bool selected = m.selectedDevice >= 0 && m.selectedDevice < static_cast<i32>(m.deviceList.size());
    if (!m.message.empty()) {
        ImGui::TextColored(im(color_orange()), "%s", m.message.c_str());
    }
    KavoCheckbox("Auto Reconnect", &s.auto_connect);
    // Three states: connecting, streaming and idle. The camera settings are drawn only when idle,
    // since a running thread works on its own copy of them.
    if (m.running && !m.started) {
        ImGui::Text("%s%s", "Connecting", busy_dots_text());
        if (ImGui::Button("Cancel")) {
            m.connectAllowed = false;
            stop();
        }
    } else if (m.started) {
        if (ImGui::Button("Stop")) {
            // Cleared before the stop, or update would reconnect on its next beat. A run that was
            // already streaming does not set this flag again when it ends.
            m.connectAllowed = false;
            stop();
        }
        if (selected) {
            ImGui::Spacing();
            lucid_device_rows(m.deviceList[static_cast<size_t>(m.selectedDevice)]);
        }
    } else {
        if ((m.selectedDevice >= 0 || !s.ip.empty()) && video.width != 0 && video.height != 0) {
            if (ImGui::Button("Start")) {
                m.startRequested = true;
            }
        } else {
            ImGui::TextUnformatted("Choose a device and a resolution");
        }
        ImGui::Spacing();
        if (ImGui::Button("Rescan Devices")) {
            m.requestEnumeration(s.pixel_format);
        }
        ImGui::Spacing();
        std::vector<std::string> labels;
        for (const LucidDeviceInfo& d : m.deviceList) {
            labels.push_back(lucid_device_label(d));
        }
        // A selection that no longer fits the list is shown as no choice instead of indexing past
        // its end.
        i32 index = selected ? m.selectedDevice : -1;
        if (KavoCombo("Device", &index, lucid_device_combo_item, &labels, static_cast<int>(labels.size())) &&
            index >= 0) {
            const LucidDeviceInfo& d = m.deviceList[static_cast<size_t>(index)];
            // Serial and IP are stored along with the index, because the index only holds for this
            // list; later scans find the camera again by those two. The resolution becomes the
            // camera's largest when both limits are known, else its current size, else it stays as
            // it was.
            m.selectedDevice = index;
            s.serial = d.serial;
            s.ip = d.ip;
            if (d.maxWidth > 0 && d.maxHeight > 0) {
                video.width = d.maxWidth;
                video.height = d.maxHeight;
            } else if (d.width > 0 && d.height > 0) {
                video.width = d.width;
                video.height = d.height;
            }
        }
        if (m.selectedDevice >= 0 && m.selectedDevice < static_cast<i32>(m.deviceList.size())) {
            lucid_device_rows(m.deviceList[static_cast<size_t>(m.selectedDevice)]);
        }
        KavoInputText("IP", &s.ip);
        KavoDragInt("Width", &video.width, 0.1f, 1, 10000, "%d");
        KavoDragInt("Height", &video.height, 0.1f, 1, 10000, "%d");
        if (camera_pixel_format_combo("Pixel Format", &s.pixel_format, kLucidPanelFormats,
                                      static_cast<i32>(std::size(kLucidPanelFormats)))) {
            // The listed sizes were read under the previous format, so the cameras are scanned
            // again with the new one.
            m.requestEnumeration(s.pixel_format);
        }
        KavoCheckbox("Auto Frame Rate", &s.use_auto_frame_rate);
        if (!s.use_auto_frame_rate) {
            KavoDragFloat("Frame Rate", &s.frame_rate, 0.1f, 0.1f, 1000.0f, "%.1f");
        }
        if (ImGui::TreeNode("Advanced##Lucid")) {
            KavoDragInt("Offset X", &s.offset_x, 0.1f, 0, 10000, "%d");
            KavoDragInt("Offset Y", &s.offset_y, 0.1f, 0, 10000, "%d");
            KavoCheckbox("Auto Exposure", &s.use_auto_exposure);
            if (!s.use_auto_exposure) {
                KavoDragFloat("Exposure Time (us)", &s.exposure_time, 0.01f, 0.0f, 10000000.0f, "%.3f");
                KavoDragFloat("Gain", &s.gain, 0.001f, 0.0f, 100.0f, "%.3f");
            }
            KavoCheckbox("Auto White Balance", &s.use_auto_white_balance);
            KavoDragInt("Buffer Count", &s.buffer_count, 0.01f, 1, 100, "%d");
            ImGui::TreePop();
        }
    }
    ImGui::Spacing();
}

} // namespace Kavo
