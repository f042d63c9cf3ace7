/*
 * Runs an IDS camera on a capture thread of its own and copies each received image into the frame
 * slots of the stream's image transfer. The thread opens and configures the camera from a private
 * copy of the stream settings, then loops between applying changed parameters and waiting for the
 * next image. Wanted parameters are the shared state: update and the stream panel write them, and
 * the thread compares them with what it last applied. A size the sensor cannot deliver travels the
 * other way, as a format change request that update answers by restarting the capture. Changing
 * the size, format or device means destroying the Impl, which joins the thread, before the
 * transfer is replaced.
 */
#include "modules/video_capture/video_capture_ids.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "services/camera_sdk/camera_sdk_errors.h"
#include "modules/video_capture/ids_camera.h"
#include "sync/gpu_drop_detector.h"
#include "sync/image_transfer_factory.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/str.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

constexpr i32 kIdsStatusTimedOut = 122;
constexpr i32 kIdsStatusTransferError = 3;
// The score has to exceed this limit. Four time-outs in a row give 4 * 250 = 1000, which is not
// enough; the fifth gives 1250 and starts the reconnect sequence.
constexpr i32 kIdsErrorScoreLimit = 1000;
constexpr i32 kIdsTimeoutScore = 250;
constexpr i32 kIdsTransferErrorScore = 1;
// A good image takes this much off the error score: ten good images undo one
// time-out, so only reception that keeps failing reaches the limit.
constexpr i32 kIdsGoodImageScore = 25;
// Also bounds how long a stop can take in the capture loop, since the wait for an image is not
// woken by `wake`: the loop looks at `running` again after at most about this time.
constexpr u32 kIdsWaitMs = 500;
constexpr u32 kIdsDeviceInfoTemperature = 0x02010001;
constexpr size_t kIdsDeviceInfoBytes = 640;
// Leaves room for 256 counters of four bytes behind the 64 bytes that ids_counter skips: 64 + 4 *
// 256 = 1088.
constexpr size_t kIdsCaptureStatusBytes = 1088;
constexpr size_t kIdsSensorInfoBytes = 80;
constexpr i32 kIdsRateHistory = 100;
// Larger than the 65536 that init accepts as a sensor size, so a newly picked device always
// exceeds its sensor and is restarted at the size the sensor reports.
constexpr i32 kIdsPickedDeviceSize = 90000;

struct IdsCounterRow {
    i32 index;
    const char* name;
};
constexpr IdsCounterRow kIdsCaptureStatusCounters[] = {
    {162, "api_no_dest_mem"},     {163, "api_conversion_failed"}, {165, "api_image_locked"},
    {178, "drv_out_of_buffers"},  {180, "drv_device_not_ready"},  {199, "usb_transfer_failed"},
    {229, "dev_missed_images"},   {214, "dev_timeout"},           {217, "dev_frame_capture_failed"},
    {228, "eth_buffer_overrun"},  {229, "eth missed_images"},
};

// The index must be below 256 and the buffer kIdsCaptureStatusBytes long, as neither is checked
// here. Index 162 reads the four bytes at 64 + 4 * 162 = 712. The copy avoids an unaligned read.
u32 ids_counter(const std::vector<u8>& status, i32 index) {
    u32 value = 0;
    std::memcpy(&value, status.data() + 64 + 4 * static_cast<size_t>(index), sizeof(value));
    return value;
}

VideoCaptureFormat ids_format(const Config::PanoramaVideoStreamCaptureVideoIds& ids) {
    return ids.raw ? VideoCaptureFormat::raw : VideoCaptureFormat::rgb;
}

// Returns null without an engine or with a size below 1. The capture then has no transfer of its
// own, and handOff drops images for which it gets no slot.
std::unique_ptr<ImageTransfer> ids_make_transfer(CaptureEngine* engine, bool raw, i32 width, i32 height) {
    if (engine == nullptr || width <= 0 || height <= 0) {
        return nullptr;
    }
    return instance_image_transfer(engine->getImageTransferHost(),
                                   raw ? VideoCaptureFormat::raw : VideoCaptureFormat::rgb, Vec2i{width, height});
}

} // namespace

// The low four bits count sixteenths of a degree and the next seven bits whole degrees. For
// example 0x0195 gives 0x19 = 25 plus 5 * 0.0625, so 25.3125.
r32 ids_temperature_from_word(u16 word) {
    const r32 sign = (word & 0x8000) != 0 ? -1.0f : 1.0f;
    return static_cast<r32>((word >> 4) & 0x7F) * sign + static_cast<r32>(word & 0xF) * 0.0625f;
}

// Carries the sensor size from the capture thread to update, which clears `pending` when it takes
// the request.
struct IdsFormatChange {
    bool pending = false;
    i32 width = 0;
    i32 height = 0;
};

// One run of the camera: the constructor starts the thread and the destructor joins it. An Impl is
// never reconfigured for another size, format or device; the owner replaces it as a whole.
struct VideoCaptureIds::Impl {
    CaptureEngine* engine = nullptr;
    IdsInterface* table = nullptr;
    VideoCaptureIds* owner = nullptr;
    std::atomic<bool> initialised{false};
    std::atomic<bool> running{true};
    std::thread thread;
    IdsCamera camera;
    IdsImageSequence images;
    // The only way parameter edits reach a running thread. The capture loop compares this record
    // with the last one it applied and passes on the differences.
    IdsWantedParameters desiredParameters;
    std::atomic<i32> wbTemperatureMin{2000};
    std::atomic<i32> wbTemperatureMax{10000};
    std::atomic<i32> frameCounter{0};
    Timer rateTimer;
    std::atomic<r64> measuredRate{0.0};
    // Newest value first, one entry per measuring period of a little over a second, in the order
    // PlotLines reads it.
    std::vector<r32> rateHistory = std::vector<r32>(kIdsRateHistory, 0.0f);
    r32 temperature = 0.0f;
    std::vector<u8> captureStatus = std::vector<u8>(kIdsCaptureStatusBytes, 0);
    Timer settingsTimer;
    Mutex<IdsFormatChange> formatChangeRequest{"VideoCaptureIds::formatChangeRequest"};
    // Both limits are plain values written by init. Readers on other threads must check
    // `initialised` first, which is set after them. They stay 0 when the camera does not report a
    // range, and the panel then uses fixed limits.
    r64 minFrameTime = 0.0;
    r64 maxFrameTime = 0.0;
    std::atomic<bool> cameraInUse{false};
    std::mutex wakeMutex; // pairs the stop (running cleared) with the capture thread's timed waits on `wake`
    std::condition_variable wake;
    Timer inUseTimer;
    // Taken once at construction. Later edits to the stream's own settings, such as the ramp or
    // reconnect switches, do not reach it until the capture is restarted.
    Config::PanoramaVideoStream settings; // the thread's copy
    IdsCameraControl control;

    Impl(CaptureEngine* engine_, IdsInterface* table_, VideoCaptureIds* owner_, const Config::PanoramaVideoStream& stream)
        : engine(engine_), table(table_), owner(owner_), settings(stream) {
        rateTimer.start();
        settingsTimer.start();
        // Started in the constructor body, when every member is initialised, including those
        // declared after `thread`. The thread uses them at once.
        thread = std::thread([this] { capture(); });
    }
    ~Impl() {
        {
            // Clearing the flag under the mutex keeps a stop from falling between the check in
            // pause and its sleep, where the notification would be lost and the full wait would
            // run out.
            std::lock_guard<std::mutex> lock(wakeMutex);
            running = false;
        }
        wake.notify_all();
        if (thread.joinable()) {
            // The join comes before any member is destroyed, so the images and the camera go away
            // only when the thread no longer uses them. The images go first, being declared after
            // the camera.
            thread.join();
        }
    }

    Config::PanoramaVideoStreamCaptureVideoIds& ids() { return settings.typeData.video.capture.implData.ids; }
    // Waits up to milliseconds unless the capture is being destroyed.
    bool pause(i64 milliseconds) {
        std::unique_lock<std::mutex> lock(wakeMutex);
        wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !running.load(); });
        return running;
    }
    bool init();
    void capture();
    void handOff(char* image);
};

// Runs on the capture thread. False ends that thread, and nothing retries until the Impl is
// replaced. Failed tuning calls (processing options, delays, frame time range) are only logged,
// while a failure to open, reset, size or buffer the camera is final.
bool VideoCaptureIds::Impl::init() {
    Config::PanoramaVideoStreamCaptureVideoIds& s = ids();
    Config::PanoramaVideoStreamVideo& video = settings.typeData.video;
    cameraInUse = false;
    if (!s.raw) {
        i32 enable = 1;
        if (table->is_Configuration(7, &enable, sizeof(enable)) != 0) {
            KAVO_LOG_ERROR("Failed to enable openmp");
        }
    }
    i32 powerState = 3;
    if (table->is_Configuration(4, &powerState, sizeof(powerState)) != 0) {
        KAVO_LOG_ERROR("Failed to disable low power state");
    }
    if (s.serial.empty()) {
        return false;
    }
    const char* serial = s.serial.c_str();
    camera = IdsCamera::fromSerial(table, s.serial);
    inUseTimer.start();
    // A camera held elsewhere is tried again about every 500 ms for as long as the capture lives.
    // Using pause rather than a sleep lets a stop end this wait at once.
    while (running && camera.inUse) {
        pause(kIdsWaitMs);
        if (!running) {
            break;
        }
        camera = IdsCamera::fromSerial(table, s.serial);
        // Published only after three seconds, so a camera that is released quickly, for example
        // during a restart, does not bring up the panel's warning. Later rounds refresh the flag,
        // which clears it once the camera is obtained.
        if (inUseTimer.elapsedSeconds() > 3.0) {
            cameraInUse = camera.inUse;
        }
    }
    if (!camera.isValid()) {
        KAVO_LOG_ERROR("Unable to open camera with serial %s", serial);
        if (camera.inUse) {
            KAVO_LOG_ERROR("Camera with serial no: %s is already in use, mabye another application is using the camera",
                           serial);
        }
        return false;
    }
    const IdsHandle handle = camera.handle;
    // Everything below builds on the default state, so values left in the camera by an earlier
    // user do not mix with these settings.
    i32 status = table->is_ResetToDefault(handle);
    if (status != 0) {
        KAVO_LOG_ERROR("Failed to reset to default parameters of camera with serial %s: %s", serial,
                       ids_error_text(status).c_str());
        return false;
    }
    status = table->is_SetDisplayMode(handle, 1);
    if (status != 0) {
        KAVO_LOG_ERROR("Failed to set display mode of camera with serial %s: %s", serial, ids_error_text(status).c_str());
        return false;
    }
    // The colour mode must agree with the one or three bytes per pixel used for the image buffers
    // below and for the byte count in handOff.
    status = table->is_SetColorMode(handle, s.raw ? 11 : 129);
    if (status != 0) {
        KAVO_LOG_ERROR("Failed to set color mode of camera with serial %s: %s", serial, ids_error_text(status).c_str());
        return false;
    }
    std::vector<u8> sensor(kIdsSensorInfoBytes, 0);
    // If this query fails, the size check is skipped and the configured size goes to the camera as
    // it is; is_AOI then decides whether it is accepted.
    if (table->is_GetSensorInfo(handle, sensor.data()) == 0) {
        u32 maxWidth = 0;
        u32 maxHeight = 0;
        std::memcpy(&maxWidth, sensor.data() + 36, 4);
        std::memcpy(&maxHeight, sensor.data() + 40, 4);
        // Rejects sizes of zero or beyond 65536, which also keeps the casts to i32 within range.
        const bool usable = maxWidth > 0 && maxHeight > 0 && maxWidth <= 65536 && maxHeight <= 65536;
        // One side being too large replaces both. With a sensor of 1920x1200, a request for
        // 90000x90000 becomes 1920x1200 at offset 0,0; after the restart neither side is larger
        // and init goes on.
        if (usable && (video.width > static_cast<i32>(maxWidth) || video.height > static_cast<i32>(maxHeight))) {
            s.offset_x = 0;
            s.offset_y = 0;
            video.width = static_cast<i32>(maxWidth);
            video.height = static_cast<i32>(maxHeight);
            KAVO_LOG_INFO("Camera resolution set to %dx%d", video.width, video.height);
            // The transfer was created for the old size and cannot be exchanged from this thread.
            // The request is left for update, which restarts the capture with a matching transfer.
            auto request = formatChangeRequest.lock();
            *request = IdsFormatChange{true, video.width, video.height};
            return false;
        }
    }
    if (video.width <= 0 || video.height <= 0) {
        KAVO_LOG_ERROR("Failed to set camera size parameter of camera with serial %s: %s", serial, "size below 1");
        return false;
    }
    i32 rect[4] = {s.offset_x, s.offset_y, video.width, video.height};
    status = table->is_AOI(handle, 1, rect, sizeof(rect));
    if (status != 0) {
        KAVO_LOG_ERROR("Failed to set camera size parameter of camera with serial %s: %s", serial,
                       ids_error_text(status).c_str());
        return false;
    }
    u32 clockRange[3] = {0, 0, 0};
    status = table->is_PixelClock(handle, 3, clockRange, sizeof(clockRange));
    if (status != 0) {
        KAVO_LOG_ERROR("Failed to get pixel clock range of camera with serial %s: %s", serial,
                       ids_error_text(status).c_str());
        return false;
    }
    // Writes back the second of the three values just queried as the clock. The frame time range
    // is read further down because it should reflect this clock and the area set above.
    status = table->is_PixelClock(handle, 6, &clockRange[1], sizeof(clockRange[1]));
    if (status != 0) {
        KAVO_LOG_ERROR("Failed to set pixel clock to %u of camera with serial %s: %s", clockRange[1], serial,
                       ids_error_text(status).c_str());
        return false;
    }
    // At least one and at most 64 buffers are allocated, whatever the setting says: 0 becomes 1
    // and 100 becomes 64.
    images = IdsImageSequence::allocate(table, handle, video.width, video.height, s.raw ? 1 : 3,
                                        std::clamp(s.buffer_count, 1, 64));
    if (!images.isValid()) {
        return false;
    }
    if (s.imagedelay_us != 0 && table->is_Transfer(handle, 1000, &s.imagedelay_us, sizeof(s.imagedelay_us)) != 0) {
        KAVO_LOG_WARN("Failed to set imagedelay");
    }
    if (s.packetinterval_us != 0 &&
        table->is_Transfer(handle, 1005, &s.packetinterval_us, sizeof(s.packetinterval_us)) != 0) {
        KAVO_LOG_WARN("Failed to set packetinterval");
    }
    r64 interval = 0.0;
    if (table->is_GetFrameTimeRange(handle, &minFrameTime, &maxFrameTime, &interval) != 0) {
        KAVO_LOG_WARN("Failed to get framerate");
    }
    // A rate of 0 means none was chosen. The default stays below the camera's maximum by allowing
    // 1.2 times the shortest frame time: 0.01 s gives 1 / 0.012, about 83 images per second.
    if (s.capture_rate == 0.0f && minFrameTime > 0.0) {
        s.capture_rate = 1.0f / (static_cast<r32>(minFrameTime) * 1.2f);
    }
    // Holds pointers to members of this Impl, so the control must not outlive it.
    control = IdsCameraControl{table, handle, &desiredParameters, &wbTemperatureMin, &wbTemperatureMax, minFrameTime};
    const IdsParameters params = ids_parameters_from_settings(s, video);
    desiredParameters.store(params);
    // Writes every parameter, whatever its value. With ramping the rate starts at half, which
    // matches the factor the capture loop computes at time zero.
    control.updateParameters(IdsParameterChanges::all(), params, s, s.ramp_capture_rate ? 0.5f : 1.0f);
    // Puts the settings back as the wanted values after the first write, except for the exposure
    // and gain found in the record.
    desiredParameters.update([&](IdsParameters& p) {
        // What the camera reported back (auto exposure, auto gain) stays.
        const IdsParameters reported = p;
        p = params;
        p.exposureMs = reported.exposureMs;
        p.gain = reported.gain;
    });
    // Set last. update and the panel use the camera handle and the frame time limits only after
    // seeing this flag.
    initialised = true;
    return true;
}

void VideoCaptureIds::Impl::capture() {
    set_thread_info("IDS Capture", thread_role_other);
    // Without a driver table or after a failed init the thread simply ends. The object stays
    // usable but uninitialised, and a format change request may be waiting for update.
    if (table == nullptr || !init()) {
        return;
    }
    Config::PanoramaVideoStreamCaptureVideoIds& s = ids();
    // init has already written these values, so the first comparison finds only what was changed
    // since.
    IdsParameters applied = desiredParameters.load();
    Timer rampTimer;
    rampTimer.start();
    bool ramping = s.ramp_capture_rate;
    i32 errorScore = 0;
    while (running) {
        if (errorScore > kIdsErrorScoreLimit) {
            KAVO_LOG_WARN("Lost connection to camera, trying to reconnect ...");
            // Read before the loop so that the last step returns to the mode the user wants.
            const i32 wantedMode = desiredParameters.load().triggerMode;
            for (const i32 mode : {2, 0, wantedMode}) {
                IdsParameters record = desiredParameters.load();
                record.triggerMode = mode;
                IdsParameterChanges changes = compare_ids_parameters(record, applied);
                // Forced because the comparison with `applied` reports no change when a step's
                // mode equals the one already applied, and that step would then write nothing.
                changes.triggerMode = true;
                control.updateParameters(changes, record, s, 1.0f);
                pause(500);
            }
            errorScore = 0;
        }
        bool apply = false;
        // During the first ten seconds of a ramp each pass applies, regardless of the update
        // interval, so the rate rises in small steps. Afterwards an interval of 0 means every
        // pass.
        if (s.ramp_capture_rate && rampTimer.elapsedSeconds() < 10.0) {
            apply = true;
        } else if (s.settings_update_time_ms != 0) {
            apply = settingsTimer.elapsedMillis() > static_cast<r64>(s.settings_update_time_ms);
        } else {
            apply = true;
        }
        if (apply) {
            r32 rateFactor = 1.0f;
            bool forceRate = false;
            if (s.ramp_capture_rate) {
                // Rises linearly from 0.5 at the start to 1.0 after ten seconds; after five
                // seconds it is 5 / 20 + 0.5 = 0.75.
                rateFactor = static_cast<r32>(std::min(std::max(rampTimer.elapsedSeconds() / 20.0 + 0.5, 0.0), 1.0));
                // The factor is not part of the compared record, so the rate has to be marked as
                // changed by hand. `ramping` is still set on the first pass that reaches 1.0,
                // which ensures that the full rate is written once before forcing stops.
                if (rateFactor < 1.0f || ramping) {
                    forceRate = true;
                }
                if (rateFactor >= 1.0f) {
                    ramping = false;
                }
            }
            settingsTimer.start();
            const IdsParameters record = desiredParameters.load();
            IdsParameterChanges changes = compare_ids_parameters(record, applied);
            changes.captureRate = changes.captureRate || forceRate;
            control.updateParameters(changes, record, s, rateFactor);
            applied = record;
        }
        char* image = nullptr;
        i32 imageId = 0;
        const i32 status = table->is_WaitForNextImage(camera.handle, kIdsWaitMs, &image, &imageId);
        if (status == kIdsStatusTimedOut) {
            // With reconnecting switched off the score stays at 0, so the sequence above never
            // starts.
            errorScore += s.attempt_reconnect_on_receive_error ? kIdsTimeoutScore : 0;
        } else if (status == kIdsStatusTransferError) {
            errorScore += s.attempt_reconnect_on_receive_error ? kIdsTransferErrorScore : 0;
        } else if (status == 0 && image == nullptr) {
            table->is_UnlockSeqBuf(camera.handle, -1, nullptr);
        } else if (status == 0) {
            frameCounter += 1;
            // Floored at 0, so a long good period does not build up credit that would delay a
            // later reconnect.
            errorScore = std::max(0, errorScore - kIdsGoodImageScore);
            handOff(image);
        }
    }
}

// Takes over a locked image from the camera's ring. Both ways out unlock it; an image kept locked
// would be lost to the ring, which would in time have none left to fill.
void VideoCaptureIds::Impl::handOff(char* image) {
    ImageTransferThreadedApi* threaded = owner->getThreadedApi();
    Frame* slot = threaded != nullptr ? threaded->acquireFrame() : nullptr;
    // No transfer or no free slot means this image is dropped, so a slow consumer does not hold up
    // reception.
    if (slot == nullptr) {
        table->is_UnlockSeqBuf(camera.handle, -1, image);
        return;
    }
    const Config::PanoramaVideoStreamCaptureVideoIds& s = ids();
    const i32 width = settings.typeData.video.width;
    const i32 height = settings.typeData.video.height;
    // Widened before multiplying, so the product cannot overflow 32 bits. An RGB image of
    // 1920x1200 takes 6912000 bytes.
    const i64 imageBytes = static_cast<i64>(width) * height * (s.raw ? 1 : 3);
    // The slot is sized by the transfer, the image by the camera's ring: copy
    // only what both hold.
    const i64 copyBytes = std::min<i64>(slot->sizes[0], imageBytes);
    std::shared_ptr<FrameCacheManager> cache = owner->getFrameCacheManager();
    if (cache != nullptr && cache->isValid()) {
        const i32 sizes[3] = {static_cast<i32>(copyBytes), 0, 0};
        const i32 strides[3] = {s.raw ? width : 3 * width, 0, 0};
        u8* const planes[3] = {reinterpret_cast<u8*>(image), nullptr, nullptr};
        // The view is given the camera's own plane pointer, so it is pushed before the unlock
        // below hands that memory back to the ring.
        Frame view = frame_new_from_external_data(ids_format(s), width, height, sizes, strides, planes);
        view.timestamp = time_now_nanos();
        cache->pushFrame(view, settings.id, Option<std::vector<u8>>());
    }
    if (copyBytes > 0 && slot->planes[0] != nullptr) {
        std::memcpy(slot->planes[0], image, static_cast<size_t>(copyBytes));
    }
    // An acquired slot is committed even if nothing was copied into it.
    threaded->commitFrame(OptionalFrameMetadata::none());
    table->is_UnlockSeqBuf(camera.handle, -1, image);
}

// --- The capture ------------------------------------------------------------------------

VideoCaptureIds::VideoCaptureIds(CaptureEngine* engine, const Config::PanoramaVideoStream* stream, CaptureOwner* owner)
    : VideoCaptureBase(stream->id, stream->uuid, engine,
                       ids_make_transfer(engine, stream->typeData.video.capture.implData.ids.raw,
                                         stream->typeData.video.width, stream->typeData.video.height)),
      table_(engine != nullptr ? engine->getIdsInterface() : nullptr), owner_(owner) {
    // Created in the body, once the base class and its transfer exist, because the new thread
    // calls back into this object.
    impl_ = std::make_unique<Impl>(engine, table_, this, *stream);
}

VideoCaptureIds::~VideoCaptureIds() {
    // Joins the thread while the base class, through which handOff gets its slots, is still
    // intact.
    impl_.reset();
}

// The order matters: the old thread must be gone before its transfer is replaced, and the new
// transfer and frame caches must be in place before the new thread delivers images. Pointers and
// references into the old Impl are invalid afterwards.
void VideoCaptureIds::restart(const Config::PanoramaVideoStream& stream) {
    impl_.reset();
    setImageTransfer(ids_make_transfer(engine_, stream.typeData.video.capture.implData.ids.raw,
                                       stream.typeData.video.width, stream.typeData.video.height));
    if (owner_ != nullptr) {
        owner_->updateFrameCacheManagers();
    }
    impl_ = std::make_unique<Impl>(engine_, table_, this, stream);
}

bool VideoCaptureIds::isInitialised() const {
    return impl_ != nullptr && impl_->initialised;
}
bool VideoCaptureIds::isCameraInUse() const {
    return impl_ != nullptr && impl_->cameraInUse;
}
r64 VideoCaptureIds::getMeasuredRate() const {
    return impl_ != nullptr ? impl_->measuredRate.load() : 0.0;
}
r32 VideoCaptureIds::getTemperature() const {
    return impl_ != nullptr ? impl_->temperature : 0.0f;
}
IdsParameters VideoCaptureIds::getWantedParameters() const {
    return impl_ != nullptr ? impl_->desiredParameters.load() : IdsParameters{};
}

void VideoCaptureIds::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    if (stream == nullptr || impl_ == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::PanoramaVideoStreamCaptureVideoIds& s = stream->typeData.video.capture.implData.ids;
    {
        // Handled before the `initialised` check, since a thread that asks for another size has
        // left init without setting that flag.
        auto request = m.formatChangeRequest.lock();
        if (request->pending) {
            request->pending = false;
            stream->typeData.video.width = request->width;
            stream->typeData.video.height = request->height;
            s.offset_x = 0;
            s.offset_y = 0;
            // The lock belongs to the Impl that restart destroys, so it has to be released first.
            // For the same reason `m` is not used after the restart.
            request.unlock();
            restart(*stream);
            return;
        }
    }
    if (!m.initialised) {
        return;
    }
    if (m.rateTimer.elapsedSeconds() > 1.0) {
        const r64 seconds = m.rateTimer.lapSeconds();
        // Reading and clearing in one step keeps an image counted by the capture thread in between
        // from being lost. For example 51 images in 1.02 s give a rate of 50.
        const i32 frames = m.frameCounter.exchange(0);
        m.measuredRate = seconds > 0.0 ? frames / seconds : 0.0;
        // Over reverse iterators this moves each entry one place towards the end and brings the
        // oldest to index 0, where the next line overwrites it.
        std::rotate(m.rateHistory.rbegin(), m.rateHistory.rbegin() + 1, m.rateHistory.rend());
        m.rateHistory[0] = static_cast<r32>(m.measuredRate.load());
    }
    const IdsHandle handle = m.camera.handle;
    std::vector<u8> info(kIdsDeviceInfoBytes, 0);
    // When the query fails, the last temperature is kept.
    if (m.table->is_DeviceInfo(handle, kIdsDeviceInfoTemperature, info.data(), kIdsDeviceInfoBytes) == 0) {
        u16 word = 0;
        std::memcpy(&word, info.data() + 36, sizeof(word));
        m.temperature = ids_temperature_from_word(word);
    }
    if (s.log_ids_error_counters) {
        std::vector<u8> status(kIdsCaptureStatusBytes, 0);
        if (m.table->is_CaptureStatus(handle, 2, status.data(), kIdsCaptureStatusBytes) == 0) {
            for (const IdsCounterRow& row : kIdsCaptureStatusCounters) {
                const u32 now = ids_counter(status, row.index);
                // Only counters that differ from the previous reading are logged. The stored
                // status starts as zeros, so the first reading logs those that are not zero.
                if (now != ids_counter(m.captureStatus, row.index)) {
                    KAVO_LOG_INFO("Camera (%d) got %s: %u", stream->id, row.name, now);
                }
            }
            m.captureStatus = status;
        }
    }
    VideoCaptureIds* master = nullptr;
    if (s.slave_to != -1 && owner_ != nullptr) {
        // The cast gives null when the stream's capture is not an IDS camera. That case, and a
        // stream naming itself, is treated as having no master.
        master = dynamic_cast<VideoCaptureIds*>(owner_->findCaptureByStreamId(s.slave_to));
        if (master == this) {
            master = nullptr;
        }
    }
    if (master != nullptr) {
        // Until the master is ready nothing is copied, and this camera keeps its present values.
        if (master->isInitialised()) {
            const IdsParameters theirs = master->getWantedParameters();
            m.desiredParameters.update([&](IdsParameters& p) {
                IdsParameters next = theirs;
                // Automatic control stays off here so that the exposure and gain copied from the
                // master are not readjusted by this camera. Trigger mode and exposure region
                // remain its own.
                next.autoExposure = false;
                next.autoGain = false;
                next.triggerMode = p.triggerMode;
                next.regionWidth = p.regionWidth;
                next.regionHeight = p.regionHeight;
                next.regionX = p.regionX;
                next.regionY = p.regionY;
                p = next;
            });
            // The wanted gamma is in hundredths: 160 becomes 1.6 in the transfer's settings.
            stream->typeData.video.image_transfer.gamma = static_cast<r32>(theirs.gamma) / 100.0f;
        }
    } else {
        i32 gamma = 0;
        if (ids_gamma_from_transfer(stream->typeData.video.image_transfer.gamma, &gamma)) {
            m.desiredParameters.update([&](IdsParameters& p) { p.gamma = gamma; });
        }
    }
    // Copies the wanted parameters back into the stream's settings on each update, after the
    // master's or the transfer's values have been merged in.
    ids_parameters_to_settings(m.desiredParameters.load(), &s);
}

void VideoCaptureIds::drawStreamGui(Config::PanoramaVideoStream* stream) {
    if (stream == nullptr || impl_ == nullptr) {
        return;
    }
    const Vec4 orange = color_orange();
    const ImVec4 orangeText(orange.x, orange.y, orange.z, orange.w);
    if (table_ == nullptr) {
        ImGui::TextColored(orangeText, "No IDS driver installed");
        return;
    }
    Impl& m = *impl_;
    Config::PanoramaVideoStreamCaptureVideoIds& s = stream->typeData.video.capture.implData.ids;
    const std::vector<IdsCameraInfo> devices = engine_->scanIdsCameras();
    std::vector<std::string> serials;
    // Index into `serials`, which runs parallel to `devices`. If the configured serial is not
    // among them, a placeholder is appended and selected, so the index is valid in either case;
    // the list below offers only real devices.
    i32 selected = -1;
    for (const IdsCameraInfo& device : devices) {
        if (device.serial == s.serial) {
            selected = static_cast<i32>(serials.size());
        }
        serials.push_back(device.serial);
    }
    const bool listed = selected >= 0;
    if (selected < 0) {
        selected = static_cast<i32>(serials.size());
        serials.emplace_back("No Input Selected");
        if (!s.serial.empty()) {
            ImGui::TextColored(orangeText, "Camera not found: \"%s\"", s.serial.c_str());
        }
    }
    if (devices.empty()) {
        ImGui::TextColored(orangeText, "No IDS cameras found");
    } else if (ImGui::BeginCombo("Device", serials[static_cast<size_t>(selected)].c_str())) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if (ImGui::Selectable(serials[i].c_str(), static_cast<i32>(i) == selected) &&
                static_cast<i32>(i) != selected) {
                s.serial = serials[i];
                stream->typeData.video.width = kIdsPickedDeviceSize;
                stream->typeData.video.height = kIdsPickedDeviceSize;
                // Copied with the new serial and the oversized dimensions, which are what make
                // init ask for the sensor's size.
                Config::PanoramaVideoStream next = *stream;
                // The transfer starts small; the oversized request makes the
                // camera restart at its sensor size.
                impl_.reset();
                setImageTransfer(ids_make_transfer(engine_, s.raw, 640, 480));
                if (owner_ != nullptr) {
                    owner_->updateFrameCacheManagers();
                }
                impl_ = std::make_unique<Impl>(engine_, table_, this, next);
                // BeginCombo needs its EndCombo on this early way out too. Returning is required
                // because `m` refers to the Impl just destroyed.
                ImGui::EndCombo();
                return;
            }
        }
        ImGui::EndCombo();
    }
    const r32 column = 140.0f * ImGui::GetIO().FontGlobalScale;
    if (m.initialised) {
        // Keeps widgets with equal labels apart when panels of several cameras are drawn in one
        // window.
        ImGui::PushID(this);
        IdsParameters p = m.desiredParameters.load();
        ImGui::TextUnformatted("Framerate");
        ImGui::SameLine(column);
        // Leaves a fifth of headroom above the fastest rate: a shortest frame time of 0.01 s gives
        // a top of 120.
        const r32 top = m.minFrameTime > 0.0 ? static_cast<r32>(1.2 / m.minFrameTime) : 100.0f;
        ImGui::PlotLines("##rate", m.rateHistory.data(), kIdsRateHistory, 0, nullptr, 0.0f, top,
                         ImVec2(235.0f * ImGui::GetIO().FontGlobalScale, 0.0f));
        ImGui::TextUnformatted("Exposure AOI");
        ImGui::SameLine(column);
        ImGui::Text("x %d y %d w %d h %d", p.regionX, p.regionY, p.regionWidth, p.regionHeight);
        if (s.slave_to == -1) {
            const r32 slowest = m.maxFrameTime > 0.0 ? static_cast<r32>(1.0 / m.maxFrameTime) : 1.0f;
            const r32 fastest = m.minFrameTime > 0.0 ? static_cast<r32>(1.0 / m.minFrameTime) : 100.0f;
            if (ImGui::SliderFloat("Capture rate", &s.capture_rate, slowest, fastest, "%.3f",
                                   ImGuiSliderFlags_AlwaysClamp)) {
                p.captureRate = s.capture_rate;
            }
            ImGui::Checkbox("Auto Exposure", &p.autoExposure);
            if (p.autoExposure) {
                ImGui::Text("Exposure %.2f", static_cast<r64>(p.exposureMs));
            } else {
                // An exposure cannot last longer than one frame period, in milliseconds: at 50
                // images per second the slider ends at 20.
                const r32 longest = s.capture_rate > 0.0f ? 1000.0f / s.capture_rate : 1000.0f;
                ImGui::SliderFloat("Exposure Time", &p.exposureMs, 0.01f, longest, "%.3f");
            }
            ImGui::Checkbox("Auto Gain", &p.autoGain);
            if (p.autoGain) {
                ImGui::Text("Gain %d", p.gain);
            } else {
                ImGui::SliderInt("Gain", &p.gain, 0, 100);
            }
            if (p.autoExposure || p.autoGain) {
                ImGui::SliderInt("Reference", &p.brightnessReference, 0, 255);
                ImGui::SliderInt("Auto Speed", &p.autoSpeed, 0, 100);
                ImGui::SliderInt("Auto Hysteresis", &p.autoHysteresis, 0, 10);
            }
            const char* wbNames[ids_white_balance_mode_count];
            for (i32 i = 0; i < ids_white_balance_mode_count; ++i) {
                wbNames[i] = ids_white_balance_modes[i].name;
            }
            // The value indexes the mode table directly below, so it is brought into range first.
            p.wbMode = std::clamp(p.wbMode, 0, ids_white_balance_mode_count - 1);
            ImGui::Combo("White Balance", &p.wbMode, wbNames, ids_white_balance_mode_count);
            if (ids_white_balance_modes[p.wbMode].setsTemperature) {
                ImGui::SliderInt("Color Temp", &p.wbTemperature, m.wbTemperatureMin.load(), m.wbTemperatureMax.load());
            }
        } else {
            ImGui::Text("Exposure %.2f", static_cast<r64>(p.exposureMs));
            ImGui::Text("Gain %d", p.gain);
            ImGui::Text("Gamma %.2f", static_cast<r64>(p.gamma) / 100.0);
        }
        // Offered to slaved cameras as well, since update keeps each camera's own trigger mode.
        const char* triggerNames[ids_trigger_mode_count];
        for (i32 i = 0; i < ids_trigger_mode_count; ++i) {
            triggerNames[i] = ids_trigger_modes[i].name;
        }
        p.triggerMode = std::clamp(p.triggerMode, 0, ids_trigger_mode_count - 1);
        ImGui::Combo("Trigger Mode", &p.triggerMode, triggerNames, ids_trigger_mode_count);
        std::vector<std::pair<i32, std::string>> masters = {{-1, "None"}};
        if (owner_ != nullptr) {
            for (VideoCaptureBase* other : owner_->listCaptures()) {
                if (other != this && dynamic_cast<VideoCaptureIds*>(other) != nullptr) {
                    masters.emplace_back(other->getStreamId(), std::to_string(other->getStreamId()));
                }
            }
        }
        auto current = std::find_if(masters.begin(), masters.end(),
                                    [&](const std::pair<i32, std::string>& e) { return e.first == s.slave_to; });
        // The chosen master may have been removed or may no longer be an IDS capture. The setting
        // then falls back to none.
        if (current == masters.end()) {
            s.slave_to = -1;
            current = masters.begin();
        }
        if (ImGui::BeginCombo("Slave to", current->second.c_str())) {
            for (const auto& entry : masters) {
                if (ImGui::Selectable(entry.second.c_str(), entry.first == s.slave_to)) {
                    s.slave_to = entry.first;
                }
            }
            ImGui::EndCombo();
        }
        // The widgets above edited a copy. Storing it makes the edits visible to the capture loop,
        // which applies them at its next settings pass.
        m.desiredParameters.store(p);
        ImGui::PopID();
    } else if (listed) {
        ImGui::Text("%s%s", "Initing", busy_dots_text());
        if (m.cameraInUse) {
            ImGui::TextColored(orangeText, "Camera is already in use,");
            ImGui::TextColored(orangeText, "mabye another application is using the camera");
        }
        // Also shown after init has failed, when the thread has ended; restarting is then the way
        // to try the same device again. `m` must not be used after it.
        if (ImGui::Button("Re-init")) {
            restart(*stream);
        }
    }
}

Option<CaptureFrameStatistics> VideoCaptureIds::getFrameStatistics(const Config::PanoramaVideoStream* stream) {
    ImageTransferApi* transfer = getImageTransfer(stream);
    // A negative black frame timeout switches the statistics off for this stream.
    if (transfer == nullptr || impl_ == nullptr ||
        (stream != nullptr && stream->typeData.video.image_transfer.black_frame_timeout_ms < 0.0f)) {
        return {};
    }
    std::unique_ptr<GpuDropDetector>* detector = transfer->getDropDetector();
    if (detector == nullptr || *detector == nullptr) {
        return {};
    }
    CaptureFrameStatistics statistics;
    statistics.fps = static_cast<r32>(impl_->measuredRate.load());
    // Limited to 0 before the cast, because a negative time would turn into a huge unsigned one.
    statistics.lastValidTimestamp = static_cast<u64>(std::max<i64>((*detector)->getLastChangeTime(), 0));
    statistics.temperature = impl_->temperature;
    return Option<CaptureFrameStatistics>(statistics);
}

void VideoCaptureIds::setBrightnessAutoTarget(i32 target) {
    if (impl_ != nullptr) {
        // Changes only the wanted record, so it may be called before the camera is ready; however,
        // init then replaces the value with the one from the settings.
        impl_->desiredParameters.update([&](IdsParameters& p) { p.brightnessReference = target; });
    }
}

} // namespace Kavo
