/*
 * Captures frames from a FLIR camera through the Spinnaker wrapper on a thread of its own. update
 * looks for the configured serial in the discovery list, and on a start request it joins the old
 * thread, replaces the image transfer and starts a new thread with a copy of the settings. That
 * thread opens and configures the camera, then moves each frame into the transfer and feeds the
 * exposure control until running is cleared or a call fails. Both sides meet in the atomics and
 * the locked Bayer change of Impl. The panel edits settings and mostly leaves requests for update.
 */
#include "modules/video_capture/video_capture_spinnaker.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "modules/video_capture/camera_panel_widgets.h"
#include "services/camera_sdk/camera_sdk_tables.h"
#include "modules/video_capture/exposure_algo.h"
#include "services/device_discover/device_discover.h"
#include "sync/image_transfer_factory.h"
#include "math/color.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/str.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

constexpr const char* kSpinnakerDocs = "kavo-docs/reference/video-inputs.html#flir-spinnaker";
// Compared for equality: a link with any other reported speed is treated as not SuperSpeed in the
// log and the panel.
constexpr i64 kSpinnakerSuperSpeedMbps = 5000;
constexpr i32 kSpinnakerErrorTextCapacity = 512;

struct SpinnakerResolution {
    i32 width;
    i32 height;
    const char* label;
};
constexpr SpinnakerResolution kSpinnakerResolutions[] = {
    {5472, 3648, "5472 x 3648"}, {3072, 2048, "3072 x 2048"}, {3072, 1620, "3072 x 1620"},
    {2560, 2048, "2560 x 2048"}, {2048, 1536, "2048 x 1536"}, {1920, 1200, "1920 x 1200"},
    {1920, 1080, "1920 x 1080"}, {1600, 1200, "1600 x 1200"}, {1024, 1024, "1024 x 1024"},
    {800, 600, "800 x 600"},     {640, 480, "640 x 480"},
};

// Each format offered here needs a code in spinnaker_pixel_format_code, or the capture refuses to
// start with it.
constexpr CameraPixelFormatEntry kSpinnakerPixelFormats[] = {
    {VideoCaptureFormat::raw, "Raw"},     {VideoCaptureFormat::mono8, "Mono8"},
    {VideoCaptureFormat::raw10, "Raw10"}, {VideoCaptureFormat::uyvy, "UYVY"},
    {VideoCaptureFormat::rgb, "RGB"},     {VideoCaptureFormat::bgr, "BGR"},
};

// Carries the Bayer pattern from the capture thread to update. The thread sets changed after
// configuring, and update clears it once it has taken the pattern over.
struct SpinnakerBayerChange {
    bool changed = false;
    i32 pattern = 0;
};

const Config::PanoramaVideoStreamCaptureVideoSpinnaker&
spinnaker_record(const Config::PanoramaVideoStreamVideo& v) {
    return v.capture.implData.spinnaker;
}

// The camera's serial is a fixed-size field, so the comparison is bounded by its size. The length
// test rejects a longer configured serial that merely begins with the same bytes.
bool spinnaker_serial_equals(const SpinnakerCameraInfo& camera, const std::string& serial) {
    return std::strncmp(camera.serial, serial.c_str(), sizeof(camera.serial)) == 0 &&
           serial.size() < sizeof(camera.serial);
}

// Reads at most capacity bytes, so a field filled to its end without a terminator is handled too.
std::string spinnaker_text(const char* field, size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}

std::string spinnaker_last_error(SpinnakerInterface* api, SpinnakerCameraHandle camera) {
    char text[kSpinnakerErrorTextCapacity] = {};
    api->spinnaker_wrapper_get_last_error_description(camera, text, kSpinnakerErrorTextCapacity);
    // Ends the text even if the wrapper filled the whole buffer.
    text[kSpinnakerErrorTextCapacity - 1] = '\0';
    return text;
}

} // namespace

// These are the wrapper's own numbers, not the enum's values. -1 marks a format the wrapper path
// does not support, and spinnaker_settings_create refuses it.
i32 spinnaker_pixel_format_code(VideoCaptureFormat format) {
    switch (format) {
    case VideoCaptureFormat::raw:
        return 0;
    case VideoCaptureFormat::raw10:
        return 1;
    case VideoCaptureFormat::mono8:
        return 4;
    case VideoCaptureFormat::uyvy:
        return 5;
    case VideoCaptureFormat::rgb:
        return 7;
    case VideoCaptureFormat::bgr:
        return 8;
    default:
        return -1;
    }
}

// Turns the stream's settings into the wrapper's configuration, or returns none after logging the
// reason. The capture thread calls it before it opens the camera, so bad settings do not touch the
// device.
Option<SpinnakerCameraConfig> spinnaker_settings_create(const char* serial,
                                                        const Config::PanoramaVideoStreamVideo& video) {
    const auto& s = spinnaker_record(video);
    const i32 code = spinnaker_pixel_format_code(s.pixel_format);
    if (code < 0) {
        KAVO_LOG_WARN("Selected pixel format is not supported.");
        return {};
    }
    // The configuration's fields are unsigned and cannot hold a negative value, so all of these
    // are tested before the casts below.
    if (video.width < 0 || video.height < 0 || s.offset_x < 0 || s.offset_y < 0 || s.binning_x < 0 ||
        s.binning_y < 0 || s.buffer_count < 0) {
        KAVO_LOG_ERROR(
            "Camera %s: negative size %dx%d, offset %d,%d, binning %dx%d or buffer count %d; not started",
            serial, video.width, video.height, s.offset_x, s.offset_y, s.binning_x, s.binning_y,
            s.buffer_count);
        return {};
    }
    SpinnakerCameraConfig c;
    std::memset(&c, 0, sizeof(c));
    c.width = KAVO_CAST(u32, video.width);
    c.height = KAVO_CAST(u32, video.height);
    c.centerImage = s.center_image;
    c.offsetX = KAVO_CAST(u32, s.offset_x);
    c.offsetY = KAVO_CAST(u32, s.offset_y);
    c.binningX = KAVO_CAST(u32, s.binning_x);
    c.binningY = KAVO_CAST(u32, s.binning_y);
    c.pixelFormat = KAVO_CAST(u32, code);
    c.autoFrameRate = s.use_auto_frame_rate;
    c.frameRate = video.fps;
    c.autoExposure = s.use_auto_exposure;
    c.exposureTimeUs = s.exposure_time;
    c.gain = s.gain;
    c.autoWhiteBalance = s.use_auto_white_balance;
    c.redBalance = s.red_balance;
    c.blueBalance = s.blue_balance;
    c.reserved = 0;
    c.bufferCount = KAVO_CAST(u32, s.buffer_count);
    c.autoExposureLimits = s.set_auto_exposure_time_limits;
    c.autoExposureLowerUs = s.auto_exposure_time_lower_limit;
    c.autoExposureUpperUs = s.auto_exposure_time_upper_limit;
    return c;
}

// State shared by the owner's side and the capture thread. The thread touches the atomics, the
// Bayer change and the wrapper; the camera list, the chosen camera, the timer and startRequested
// belong to the owner's side and have no lock.
struct VideoCaptureSpinnaker::Impl {
    CaptureEngine* engine = nullptr;
    CaptureOwner* owner = nullptr;
    SpinnakerInterface* api = nullptr;
    DeviceDiscover* discover = nullptr;
    // Set by start, cleared by stop to ask the thread to end, and cleared by the thread itself
    // when it finishes.
    std::atomic<bool> running{false};
    // True while frames are being acquired. running without started is what the panel shows as
    // connecting.
    std::atomic<bool> started{false};
    std::thread thread;
    Mutex<SpinnakerBayerChange> bayerFormatChange{"VideoCaptureSpinnaker::bayerFormatChange"};
    std::atomic<i64> throughput{0};
    std::vector<SpinnakerCameraInfo> cameraList;
    Option<SpinnakerCameraInfo> camera;
    // Set by the panel, requestStart or update, and consumed in update, so that the transfer is
    // replaced in one place.
    bool startRequested = false;
    // Whether update may start without the user. Atomic because the thread changes it after a
    // failed open or configuration.
    std::atomic<bool> connectAllowed{false};
    Timer listTimer;
    // Set from the settings in the constructor alone, so a capture object does the startup reset
    // at most once.
    bool resetOnStartupPending = false;
    ExposureAlgo exposureAlgo;

    bool usable() const { return api != nullptr && !api->wrongVersion; }
    void registerInterest(i32 kind) {
        if (discover != nullptr) {
            discover->registerInterest(kind);
        }
    }
    void refreshCameraList() {
        if (discover != nullptr) {
            cameraList = discover->getSpinnakerCameraList();
        }
    }
    void resetCamera();
};

namespace {

// What the capture thread needs; copied at start.
struct SpinnakerThreadContext {
    // Both pointers are borrowed. They stay valid because stop joins the thread before the capture
    // or its Impl is destroyed.
    VideoCaptureSpinnaker* capture;
    VideoCaptureSpinnaker::Impl* m;
    // A copy, so edits in the panel do not reach a running thread; they count from the next start.
    Config::PanoramaVideoStreamVideo video;
    ExposureAlgoThreadedApi* exposure;
    i32 streamId;
};

// Loops until running is cleared or a call fails. The caller has begun the acquisition and ends it
// afterwards, so every exit here is a plain break.
void spinnaker_capture_frames(const SpinnakerThreadContext& ctx, SpinnakerCameraHandle camera,
                              SpinnakerFrame* frame) {
    VideoCaptureSpinnaker::Impl* m = ctx.m;
    SpinnakerInterface* api = m->api;
    const VideoCaptureFormat format = spinnaker_record(ctx.video).pixel_format;
    const i32 width = ctx.video.width;
    const i32 height = ctx.video.height;
    // Bytes of picture data in one row, without padding; the wrapper's stride may be larger.
    const i64 rowBytes = frame_get_plane_layout(format, width, height).rowBytes[0];
    while (m->running) {
        if (api->spinnaker_wrapper_get_next_frame(camera, frame) != 0) {
            KAVO_LOG_ERROR("Error getting frame (%s)", spinnaker_last_error(api, camera).c_str());
            break;
        }
        // The stride comes from the wrapper: rows at it must lie inside our buffer.
        const u64 stride = frame->stride;
        // The last row needs no padding behind it: 4 rows of 100 bytes at stride 128 need 3 * 128
        // + 100 = 484 bytes. Computed in 64 bits so that the product is not cut off before the
        // comparison.
        const u64 needed = stride * static_cast<u64>(height - 1) + static_cast<u64>(rowBytes);
        // A stride below the row size would make rows overlap, and one above the i32 range could
        // not be passed on below. Such a frame is skipped and the loop goes on with the next one.
        if (stride < static_cast<u64>(rowBytes) ||
            stride > static_cast<u64>(std::numeric_limits<i32>::max()) || needed > frame->bufferSize) {
            KAVO_LOG_ERROR(
                "Frame dropped: stride %llu for %d rows of %lld bytes does not fit the %u byte buffer",
                static_cast<unsigned long long>(stride), height, static_cast<long long>(rowBytes),
                frame->bufferSize);
            continue;
        }
        ImageTransferThreadedApi* transfer = ctx.capture->getThreadedApi();
        if (transfer == nullptr) {
            KAVO_LOG_ERROR("Transfer is null");
            break;
        }
        Frame* slot = transfer->acquireFrame();
        if (slot == nullptr) {
            KAVO_LOG_ERROR("Failed to get a mapped frame");
            break;
        }
        // Only the first plane is filled in, as the formats in the panel's list keep their pixels
        // in a single plane.
        const i32 sizes[3] = {KAVO_CAST(i32, frame->bufferSize), 0, 0};
        const i32 strides[3] = {KAVO_CAST(i32, stride), 0, 0};
        u8* const planes[3] = {frame->buffer, nullptr, nullptr};
        const Frame view = frame_new_from_external_data(format, width, height, sizes, strides, planes);
        if (std::shared_ptr<FrameCacheManager> cache = ctx.capture->getFrameCacheManager()) {
            cache->pushFrame(view, ctx.streamId, Option<std::vector<u8>>());
        }
        transfer->analyseFrame(view);
        // A failed copy is logged but does not leave the loop, so that the acquired slot still
        // reaches commitFrame.
        if (!frame_copy_image_data(view, slot)) {
            KAVO_LOG_ERROR("Failed to transfer frame.");
        }
        // Drawn on the transfer's slot and not on view, which keeps the overlay out of the cached
        // frame and of the exposure estimate below.
        ctx.exposure->drawRegions(slot);
        transfer->commitFrame(OptionalFrameMetadata(FrameMetadata()));

        const ExposureGainEstimate estimate = ctx.exposure->estimate(view);
        // The estimate is in milliseconds and the wrapper works in microseconds: 8 ms is passed as
        // 8000. Without a valid estimate both values are -1.
        r64 exposureUs = estimate.valid ? static_cast<r64>(estimate.exposureMs) * 1000.0 : -1.0;
        r64 gain = estimate.valid ? static_cast<r64>(estimate.gain) : -1.0;
        // Both values go in by pointer and are read again afterwards, so setExposure and setGain
        // receive what the wrapper left there.
        if (api->spinnaker_wrapper_set_exposure_gain(camera, &exposureUs, &gain) != 0) {
            KAVO_LOG_ERROR("Error setting exposure, gain (%f, %f): %s", exposureUs, gain,
                           spinnaker_last_error(api, camera).c_str());
        }
        // Values the wrapper reports that no float holds are not taken over.
        if (std::abs(exposureUs * 0.001) <= static_cast<r64>(std::numeric_limits<r32>::max()) &&
            std::abs(gain) <= static_cast<r64>(std::numeric_limits<r32>::max())) {
            ctx.exposure->setExposure(KAVO_CAST(r32, exposureUs * 0.001));
            ctx.exposure->setGain(KAVO_CAST(r32, gain));
        }
    }
}

// The thread's body. It builds the configuration, opens, configures and starts the camera, runs
// the frame loop, and then undoes the steps in reverse. A failed step is logged and falls through
// to the cleanup at the end.
void spinnaker_capture(SpinnakerThreadContext ctx) {
    set_thread_info("Spinnaker Capture", thread_role_other);
    VideoCaptureSpinnaker::Impl* m = ctx.m;
    SpinnakerInterface* api = m->api;
    const auto& s = spinnaker_record(ctx.video);
    const bool autoConnect = s.auto_connect;
    // stop may have been called before the thread got to run; then the camera is not opened at
    // all.
    if (!m->running) {
        return;
    }
    SpinnakerCameraInfo info;
    std::memset(&info, 0, sizeof(info));
    // The precision cuts the configured serial to 47 characters, and the field was zeroed before.
    std::snprintf(info.serial, sizeof(info.serial), "%.47s", s.uuid.c_str());

    std::vector<u8> buffer;
    // An unusable picture size leaves the buffer empty, which is checked before the camera is
    // opened.
    if (frame_layout_fits(s.pixel_format, ctx.video.width, ctx.video.height)) {
        buffer.resize(
            static_cast<size_t>(frame_total_bytes(s.pixel_format, ctx.video.width, ctx.video.height)));
    }
    SpinnakerFrame frame;
    std::memset(&frame, 0, sizeof(frame));
    // The frame borrows the vector's memory, so the vector must not be resized after this and has
    // to outlive the frame loop.
    frame.buffer = buffer.data();
    frame.bufferSize = static_cast<u32>(buffer.size());

    const Option<SpinnakerCameraConfig> config = spinnaker_settings_create(info.serial, ctx.video);
    if (config.has_value() && buffer.empty()) {
        KAVO_LOG_ERROR("Camera %s: a %dx%d picture has no usable size; not started", info.serial,
                       ctx.video.width, ctx.video.height);
    } else if (config.has_value()) {
        SpinnakerCameraHandle camera = nullptr;
        if (api->spinnaker_wrapper_init_camera(&camera, &info) != 0) {
            KAVO_LOG_ERROR("Could not initialize the chosen Spinnaker device");
            // A failed open may leave no handle, and the error text is fetched only when there is
            // one.
            if (camera != nullptr) {
                KAVO_LOG_ERROR("Last error from Spinnaker: %s", spinnaker_last_error(api, camera).c_str());
            }
            // With auto connect on, update tries again at its next one-second step. Otherwise the
            // user has to press Start.
            m->connectAllowed = autoConnect;
        } else {
            i32 pattern = -1;
            const int configured = api->spinnaker_wrapper_configure_camera(camera, &*config, &pattern);
            {
                // The inner block holds the lock for these few assignments only; kept longer, it
                // would stall update for the whole acquisition.
                auto change = m->bayerFormatChange.lock();
                change->changed = true;
                // The wrapper's values 0, 2 and 3 are translated to the settings' pattern types.
                // Any other value leaves the stored pattern as it is.
                if (pattern == 0) {
                    change->pattern = static_cast<i32>(Config::BayerPattern::type1);
                } else if (pattern == 2) {
                    change->pattern = static_cast<i32>(Config::BayerPattern::type2);
                } else if (pattern == 3) {
                    change->pattern = static_cast<i32>(Config::BayerPattern::type3);
                }
            }
            if (configured != 0) {
                KAVO_LOG_ERROR("Could not configure camera with the chosen settings: %s",
                               spinnaker_last_error(api, camera).c_str());
                // Trying again with the same settings would fail the same way, so update is kept
                // from restarting by itself.
                m->connectAllowed = false;
            } else if (api->spinnaker_wrapper_begin_acquisition(camera) != 0) {
                KAVO_LOG_ERROR("Could not begin image acquisition: %s",
                               spinnaker_last_error(api, camera).c_str());
            } else {
                // Stays 0 if the wrapper does not fill it in, and the panel shows no throughput
                // line for 0.
                i64 throughput = 0;
                api->spinnaker_wrapper_get_throughput(camera, &throughput);
                m->throughput = throughput;
                m->started = true;
                spinnaker_capture_frames(ctx, camera, &frame);
                // Sits in this branch because only an acquisition that was begun has to be ended.
                if (api->spinnaker_wrapper_end_acquisition(camera) != 0) {
                    KAVO_LOG_WARN("Failed to end acquisition");
                }
            }
        }
        // Outside the branches, so the camera is given back after a failed configuration or start
        // as well as after a normal run.
        api->spinnaker_wrapper_deinit_camera(camera);
    }
    m->started = false;
    // Once this is false update may start again. start joins this thread first, so two capture
    // threads do not overlap.
    m->running = false;
}

} // namespace

// Forgets the chosen camera whether or not the reset worked. It has to be found again, by update
// through discovery or by the panel from its list, before a start is possible.
void VideoCaptureSpinnaker::Impl::resetCamera() {
    if (!camera.has_value()) {
        return;
    }
    if (api->spinnaker_reset_camera(&*camera) != 0) {
        KAVO_LOG_WARN("Failed to reset camera");
    }
    camera.reset();
}

// Prepares the transfer, the wrapper and discovery but does not open a camera; that is left to
// update. A null engine is accepted and leaves a capture that cannot start.
VideoCaptureSpinnaker::VideoCaptureSpinnaker(CaptureEngine* engine, const Config::PanoramaVideoStream* stream,
                                             CaptureOwner* owner)
    : VideoCaptureBase(
          stream->id, stream->uuid, engine,
          instance_image_transfer(engine != nullptr ? engine->getImageTransferHost() : nullptr,
                                  spinnaker_record(stream->typeData.video).pixel_format,
                                  Vec2i{stream->typeData.video.width, stream->typeData.video.height})),
      impl_(std::make_unique<Impl>()) {
    const Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Impl& m = *impl_;
    m.engine = engine;
    m.owner = owner;
    m.api = engine != nullptr ? engine->getSpinnakerInterface() : nullptr;
    m.discover = engine != nullptr ? engine->getDeviceDiscover() : nullptr;
    m.resetOnStartupPending = spinnaker_record(video).reset_camera_on_startup;
    m.exposureAlgo = ExposureAlgo(video.exposure_algo);
    if (m.api == nullptr) {
        KAVO_LOG_WARN("Stream %d: the Spinnaker wrapper is not available; no FLIR camera can be opened",
                      stream->id);
        return;
    }
    if (m.usable()) {
        // The flag lives in the engine's interface object and not in this capture, so several
        // captures share one library initialisation.
        if (!m.api->initialised) {
            m.api->spinnaker_wrapper_init_library();
            m.api->initialised = true;
        }
        m.registerInterest(discovery_kind_spinnaker);
    }
}

VideoCaptureSpinnaker::~VideoCaptureSpinnaker() {
    // The thread uses Impl through a raw pointer and must have ended before impl_ is destroyed.
    stop();
}

// Clears the flag first, then waits, so it can block until the wrapper call in progress returns.
// It also joins a thread that ended by itself, because assigning to a std::thread that is still
// joinable would terminate the program.
void VideoCaptureSpinnaker::stop() {
    impl_->running = false;
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

void VideoCaptureSpinnaker::requestStart() {
    impl_->startRequested = true;
}

bool VideoCaptureSpinnaker::isRunning() const {
    return impl_->running;
}
bool VideoCaptureSpinnaker::isStarted() const {
    return impl_->started;
}
bool VideoCaptureSpinnaker::isConnectAllowed() const {
    return impl_->connectAllowed;
}
Option<SpinnakerCameraInfo> VideoCaptureSpinnaker::getChosenCamera() const {
    return impl_->camera;
}
i64 VideoCaptureSpinnaker::getThroughput() const {
    return impl_->throughput;
}

// Called by update after it has replaced the transfer. It returns silently without a usable
// wrapper, a chosen camera or a width.
void VideoCaptureSpinnaker::start(const Config::PanoramaVideoStreamVideo& video) {
    Impl& m = *impl_;
    stop();
    if (!m.usable() || !m.camera.has_value() || video.width == 0) {
        return;
    }
    // The first start only resets the camera and gives up. The reset clears the chosen camera;
    // when update finds it again it allows connecting, and that second start runs normally.
    if (m.resetOnStartupPending) {
        m.resetCamera();
        m.registerInterest(discovery_kind_spinnaker);
        m.resetOnStartupPending = false;
        return;
    }
    const SpinnakerCameraInfo& camera = *m.camera;
    // This is a hint in the log and not a refusal: the capture starts on a slower link too.
    if (camera.linkSpeedMbps != kSpinnakerSuperSpeedMbps) {
        KAVO_LOG_ERROR(
            "%s - %s (%s) is probably not running at SuperSpeed. Does the USB port support USB3? Have you "
            "tried another port?",
            spinnaker_text(camera.vendor, sizeof(camera.vendor)).c_str(),
            spinnaker_text(camera.model, sizeof(camera.model)).c_str(),
            spinnaker_text(camera.serial, sizeof(camera.serial)).c_str());
    }
    // Has to be set before the thread is created, since spinnaker_capture returns at once when it
    // finds the flag cleared.
    m.running = true;
    SpinnakerThreadContext ctx{this, &m, video, m.exposureAlgo.getThreadedApi(), getStreamId()};
    m.thread = std::thread(spinnaker_capture, std::move(ctx));
}

// Takes over a reported Bayer pattern, searches for the configured camera, decides on an automatic
// start, and finally carries out a pending start request. Nothing starts unless this is called
// regularly.
void VideoCaptureSpinnaker::update(const CaptureUpdateParams& /*params*/,
                                   Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    const auto& s = spinnaker_record(video);
    // Builds a transfer for the current format and size. Without an engine the host is null.
    auto replaceTransfer = [&] {
        ImageTransferHost* host = m.engine != nullptr ? m.engine->getImageTransferHost() : nullptr;
        setImageTransfer(instance_image_transfer(host, s.pixel_format, Vec2i{video.width, video.height}));
    };
    {
        auto change = m.bayerFormatChange.lock();
        // With another pixel format the change stays pending and is applied once the format is
        // raw.
        if (s.pixel_format == VideoCaptureFormat::raw && change->changed) {
            change->changed = false;
            video.image_transfer.bayer_pattern = static_cast<Config::BayerPattern>(change->pattern);
            // The transfer reads the pattern from the settings at every swap;
            // a running thread keeps the transfer it fills.
            if (!m.running) {
                // Released first, so the lock is not held while a new transfer is being built.
                change.unlock();
                replaceTransfer();
            }
        }
    }
    // Evaluated once and used for both the search and the automatic start, which therefore happen
    // about once a second and can both happen in the same call.
    const bool onceASecond = m.listTimer.elapsedSeconds() > 1.0;
    if (onceASecond) {
        m.listTimer.start();
    }
    if (!s.uuid.empty() && video.width != 0 && video.height != 0 && !m.camera.has_value() && onceASecond) {
        m.registerInterest(discovery_kind_spinnaker);
        m.refreshCameraList();
        for (const SpinnakerCameraInfo& camera : m.cameraList) {
            if (spinnaker_serial_equals(camera, s.uuid)) {
                m.camera = camera;
                // A camera that has just been found may connect even with auto connect off; that
                // setting decides about later attempts.
                m.connectAllowed = true;
            }
        }
    }
    if (!m.running && m.camera.has_value() && m.connectAllowed && video.width != 0 && video.height != 0 &&
        onceASecond) {
        m.startRequested = true;
    }
    if (m.startRequested) {
        m.startRequested = false;
        // From here on the setting rules: if this attempt fails or the camera is lost, update
        // starts again by itself only with auto connect on.
        m.connectAllowed = s.auto_connect;
        // The thread ends before its transfer is replaced.
        stop();
        replaceTransfer();
        // Told after the transfer is replaced and before the new thread starts, as that thread
        // asks for the cache manager with each frame.
        if (m.owner != nullptr) {
            m.owner->updateFrameCacheManagers();
        }
        const Config::PanoramaVideoStreamVideo copy = video;
        start(copy);
    }
}

// Used both before and during a capture. A throughput of 0 or -1 hides its line, and the panel
// passes -1 while nothing is running.
void draw_spinnaker_camera_info(const SpinnakerCameraInfo& camera, i64 throughput) {
    const float column = KavoGuiScale(140.0f);
    const ImVec4 text = im(color_text());
    const ImVec4 red = im(color_red());
    camera_info_row("Vendor", spinnaker_text(camera.vendor, sizeof(camera.vendor)));
    camera_info_row("Model", spinnaker_text(camera.model, sizeof(camera.model)));
    camera_info_row("Serial", spinnaker_text(camera.serial, sizeof(camera.serial)));
    if (camera.linkSpeedMbps != 0) {
        ImGui::TextColored(text, "Reported LinkSpeed");
        KavoSameLineAt(column);
        // A speed from the wrapper that no i32 holds is shown saturated.
        const i64 speed = std::max<i64>(std::numeric_limits<i32>::min(),
                                        std::min<i64>(camera.linkSpeedMbps, std::numeric_limits<i32>::max()));
        ImGui::Text("%d Mbps", KAVO_CAST(i32, speed));
        ImGui::SameLine();
        if (camera.linkSpeedMbps == kSpinnakerSuperSpeedMbps) {
            ImGui::TextColored(text, "(SuperSpeed)");
        } else {
            ImGui::TextColored(red, "(HighSpeed)");
        }
    }
    if (throughput > 0 || throughput < -1) {
        ImGui::Spacing();
        ImGui::TextColored(text, "Throughput");
        KavoSameLineAt(column);
        ImGui::Text("%lld Mbps", static_cast<long long>(throughput));
        // Warns at 480 Mbps or less when the link itself reports 5000, so a slow transfer shows
        // although the link speed looks right.
        if (throughput < 481 && camera.linkSpeedMbps == kSpinnakerSuperSpeedMbps) {
            ImGui::SameLine();
            ImGui::TextColored(red, "Probably not SuperSpeed!");
        }
    }
    ImGui::Spacing();
}

namespace {

// Hands out a pointer into the list's element, which holds only while the list is not refreshed.
bool spinnaker_camera_combo_item(void* data, int index, const char** text) {
    const auto* cameras = static_cast<const std::vector<SpinnakerCameraInfo>*>(data);
    *text = (*cameras)[static_cast<size_t>(index)].model;
    return true;
}

bool spinnaker_resolution_combo_item(void*, int index, const char** text) {
    *text = kSpinnakerResolutions[index].label;
    return true;
}

// Both sides must match exactly: 1920 x 1080 gives 6, while 1919 x 1080 gives -1 and the combo
// shows no preset.
i32 spinnaker_resolution_index(i32 width, i32 height) {
    for (i32 i = 0; i < static_cast<i32>(std::size(kSpinnakerResolutions)); ++i) {
        if (kSpinnakerResolutions[i].width == width && kSpinnakerResolutions[i].height == height) {
            return i;
        }
    }
    return -1;
}

// Drawn while no capture runs, so these edits are picked up by the next start. The reset button is
// the exception and acts at once.
void draw_spinnaker_advanced(VideoCaptureSpinnaker::Impl& m,
                             Config::PanoramaVideoStreamCaptureVideoSpinnaker& s) {
    if (!ImGui::TreeNode("Advanced##Spinnaker")) {
        return;
    }
    KavoCheckbox("Center Image", &s.center_image);
    if (!s.center_image) {
        KavoDragInt("Offset X", &s.offset_x, 0.1f, 0, 10000, "%d");
        KavoDragInt("Offset Y", &s.offset_y, 0.1f, 0, 10000, "%d");
    }
    // The widget edits two neighbouring ints, so both settings go through an array and are written
    // back only after a change.
    int binning[2] = {s.binning_x, s.binning_y};
    if (KavoDragInt2("Binning", binning, 0.1f, 1, 100, "%d")) {
        s.binning_x = binning[0];
        s.binning_y = binning[1];
    }
    KavoTooltipWithDocs(kSpinnakerDocs, "Combine pixels horizontally or vertically");
    KavoCheckbox("Auto Exposure", &s.use_auto_exposure);
    if (s.use_auto_exposure) {
        // The result is kept so that the tooltip belongs to the node's heading, also while it is
        // closed. TreePop may follow only an opened node.
        const bool open = ImGui::TreeNode("Auto Exposure Limits");
        KavoTooltip("Set lower and upper auto exposure limits in microseconds");
        if (open) {
            KavoCheckbox("Enable", &s.set_auto_exposure_time_limits);
            KavoTooltipWithDocs(
                kSpinnakerDocs,
                "For some cameras this need to be enable for them to reach their highest framerate.");
            if (s.set_auto_exposure_time_limits) {
                KavoDragFloat("Lower", &s.auto_exposure_time_lower_limit, 0.1f, 0.0f, 0.0f, "%.1f us");
                KavoDragFloat("Upper", &s.auto_exposure_time_upper_limit, 0.1f, 0.0f, 0.0f, "%.1f us");
            } else {
                KavoInactiveDragFloat("Lower", s.auto_exposure_time_lower_limit, "%.1f us");
                KavoInactiveDragFloat("Upper", s.auto_exposure_time_upper_limit, "%.1f us");
            }
            ImGui::TreePop();
        }
    } else {
        KavoDragFloat("Exposure Time", &s.exposure_time, 0.01f, 0.0f, 10000000.0f, "%.3f");
        KavoDragFloat("Gain", &s.gain, 0.001f, 0.0f, 100.0f, "%.3f");
    }
    KavoCheckbox("Auto WB", &s.use_auto_white_balance);
    KavoTooltip("Automatically perform white balancing.");
    if (!s.use_auto_white_balance) {
        KavoDragFloat("Red Balance", &s.red_balance, 0.01f, 0.0f, 3.0f, "%.3f");
        KavoDragFloat("Blue Balance", &s.blue_balance, 0.01f, 0.0f, 3.0f, "%.3f");
    }
    KavoDragInt("Buffer Count", &s.buffer_count, 0.01f, 0, 50, "%d");
    KavoTooltipWithDocs(kSpinnakerDocs,
                        "Number of frames the camera is allowed to buffer. This will not affect "
                        "latency as the software will always consume frames as fast as possible.");
    KavoCheckbox("Reset on Startup", &s.reset_camera_on_startup);
    KavoTooltipWithDocs(kSpinnakerDocs,
                        "Reset the camera at startup of capture. See docs for more information");
    if (m.camera.has_value()) {
        ImGui::Spacing();
        if (ImGui::Button("Reset Camera")) {
            m.resetCamera();
            // The reset dropped the chosen camera, so discovery is asked to look for it again.
            m.registerInterest(discovery_kind_spinnaker);
        }
        KavoTooltip(
            "Reset the camera if it is misbehaving in some way. Please wait while the camera is restarting");
        ImGui::Spacing();
    }
    ImGui::TreePop();
}

} // namespace

// Shows one of several panels: wrapper missing, wrong version, connecting, running, or stopped
// with all settings. Starting is left to update, while Stop joins the thread right here.
void VideoCaptureSpinnaker::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    auto& s = video.capture.implData.spinnaker;
    if (m.api == nullptr) {
        ImGui::TextColored(im(color_red()), "Driver not found");
        KavoTooltip(
            "A specific version of the Spinnaker SDK is required.\nPlease contact Trelma to get the correct "
            "driver installer version.");
        return;
    }
    // Replaces the list on each draw, so indices and references into it are good for this call
    // only.
    m.refreshCameraList();
    if (m.api->wrongVersion) {
        ImGui::TextColored(im(color_red()), "%s", m.api->versionMessage.c_str());
        return;
    }
    KavoCheckbox("Try to Reconnect", &s.auto_connect);
    if (m.running && !m.started) {
        ImGui::Text("%s%s", "Connecting", busy_dots_text());
    } else if (m.started) {
        KAVO_ASSERT(m.camera.has_value());
        if (ImGui::Button("Stop")) {
            // Cleared before stopping, or update would start the camera again at its next
            // one-second step.
            m.connectAllowed = false;
            stop();
        }
        if (m.camera.has_value()) {
            draw_spinnaker_camera_info(*m.camera, m.throughput);
        }
        m.exposureAlgo.drawGui(video.exposure_algo);
    } else {
        if (m.camera.has_value() && video.width != 0 && video.height != 0) {
            if (ImGui::Button("Start")) {
                m.startRequested = true;
            }
        } else {
            ImGui::TextUnformatted("Choose a device and a resolution");
        }
        ImGui::Spacing();
        if (ImGui::Button("Rescan Devices")) {
            m.registerInterest(discovery_kind_spinnaker);
        }
        ImGui::SameLine();
        if (ImGui::Button("Rescan Devices and Interfaces")) {
            m.registerInterest(discovery_kind_spinnaker_rescan);
        }
        ImGui::Spacing();
        // Looked up by serial each time, since the list's order and content may change between
        // draws.
        i32 index = -1;
        for (size_t i = 0; i < m.cameraList.size(); ++i) {
            if (spinnaker_serial_equals(m.cameraList[i], s.uuid)) {
                index = static_cast<i32>(i);
                break;
            }
        }
        if (index >= 0) {
            m.camera = m.cameraList[static_cast<size_t>(index)];
        } else {
            // A camera that left the list is no longer chosen, which also removes the Start
            // button. The configured serial stays, so the camera is recognised when it returns.
            m.camera.reset();
        }
        if (KavoCombo("Device", &index, spinnaker_camera_combo_item, &m.cameraList,
                      static_cast<int>(m.cameraList.size())) &&
            index >= 0) {
            const SpinnakerCameraInfo& chosen = m.cameraList[static_cast<size_t>(index)];
            m.camera = chosen;
            s.uuid = spinnaker_text(chosen.serial, sizeof(chosen.serial));
            // Cameras that report no maximum size keep the size set before.
            if (chosen.maxWidth != 0 && chosen.maxHeight != 0) {
                video.width = chosen.maxWidth;
                video.height = chosen.maxHeight;
                // A sensor size without a preset switches to the manual fields, where it can be
                // shown and edited.
                if (spinnaker_resolution_index(video.width, video.height) < 0) {
                    s.use_manual_resolution = true;
                }
            }
        }
        if (m.camera.has_value()) {
            draw_spinnaker_camera_info(*m.camera, -1);
        }
        KavoCheckbox("Custom Resolution", &s.use_manual_resolution);
        if (s.use_manual_resolution) {
            KavoDragInt("Width", &video.width, 0.1f, 1, 10000, "%d");
            KavoDragInt("Height", &video.height, 0.1f, 1, 10000, "%d");
        } else {
            // Derived from the size on each draw and not stored. -1 leaves the combo without a
            // selection, and the size changes only when an entry is picked.
            i32 resolution = spinnaker_resolution_index(video.width, video.height);
            if (KavoCombo("Resolution", &resolution, spinnaker_resolution_combo_item, nullptr,
                          static_cast<int>(std::size(kSpinnakerResolutions))) &&
                resolution >= 0) {
                video.width = kSpinnakerResolutions[resolution].width;
                video.height = kSpinnakerResolutions[resolution].height;
            }
        }
        camera_pixel_format_combo("Pixel Format", &s.pixel_format, kSpinnakerPixelFormats,
                                  static_cast<i32>(std::size(kSpinnakerPixelFormats)));
        KavoCheckbox("Auto Frame Rate", &s.use_auto_frame_rate);
        if (!s.use_auto_frame_rate) {
            KavoDragFloat("Frame Rate", &video.fps, 0.01f, 0.0f, 1000.0f, "%.3f");
        }
        draw_spinnaker_advanced(m, s);
    }
    ImGui::Spacing();
}

} // namespace Kavo
