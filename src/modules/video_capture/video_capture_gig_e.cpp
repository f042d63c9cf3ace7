#include "modules/video_capture/video_capture_gig_e.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "modules/video_capture/video_capture_gig_e_impl.h"
#include "network/threaded_udp_interface.h"
#include "services/device_discover/device_discover.h"
#include "sync/image_transfer.h"
#include "utils/log.h"
#include "utils/network_utils.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

constexpr r64 kStallSeconds = 2.0;
// Acquiring without a first frame for this long is a stall too (a camera that
// kept an old destination, a stream the network does not pass).
constexpr r64 kFirstFrameSeconds = 3.0;
// The bounds follow the camera's frame period: a stall is this many periods
// without a frame. Before a period is known, each restart for want of a first
// frame doubles the first-frame bound (a slow camera gets its frame), up to
// kMaxFirstFrameSeconds.
constexpr r64 kStallPeriods = 3.0;
constexpr r64 kMaxFirstFrameSeconds = 120.0;
constexpr i32 kCaptureWaitMs = 300;
// After another camera answered at a camera's address, how long discovery's
// record of that address is passed over.
constexpr r64 kRefusedAddressSeconds = 5.0;

Config::PanoramaVideoStreamCaptureVideoGigE& gige_record(Config::PanoramaVideoStreamVideo& v) {
    return v.capture.implData.gig_e;
}

bool is_multicast(const std::string& address) {
    const std::size_t dot = address.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    const long first = std::strtol(address.substr(0, dot).c_str(), nullptr, 10);
    return first >= 224 && first <= 239;
}

} // namespace

VideoCaptureGigE::VideoCaptureGigE(CaptureEngine* engine, const Config::PanoramaVideoStream* stream,
                                   CaptureOwner* owner)
    : VideoCaptureBase(stream->id, stream->uuid, engine,
                       instance_image_transfer(engine != nullptr ? engine->getImageTransferHost() : nullptr,
                                               stream->typeData.video.capture.implData.gig_e.pixel_format,
                                               Vec2i{stream->typeData.video.width, stream->typeData.video.height})),
      impl_(std::make_unique<Impl>()) {
    impl_->engine = engine;
    impl_->owner = owner;
    impl_->threadData.shared = &impl_->sharedData;
    impl_->lastPixelFormat = stream->typeData.video.capture.implData.gig_e.pixel_format;
}

VideoCaptureGigE::~VideoCaptureGigE() {
    Impl& m = *impl_;
    m.commandChannel->stopAcquisition();
    m.stopThread();
    m.closeSocket();
    m.commandChannel.reset();
    m.selectedCamera.reset();
}

void VideoCaptureGigE::setBrightnessAutoTarget(i32 target) {
    impl_->brightnessTarget = target;
    impl_->brightnessTargetPending = true;
}

const Config::GenicamSettings& VideoCaptureGigE::getGenicamCopy() const { return impl_->genicamCopy; }

GigEChannelState VideoCaptureGigE::getChannelState() const { return impl_->commandChannel->getState(); }

i64 VideoCaptureGigE::getDeliveredFrames() const { return impl_->delivered.load(); }

i64 VideoCaptureGigE::getRestarts() const {
    return impl_->restarts;
}

i64 VideoCaptureGigE::getWrongCameras() const {
    return impl_->wrongCameras;
}

VideoCaptureGigE::StreamCounts VideoCaptureGigE::getStreamCounts() const {
    auto stats = impl_->sharedData.stats.lock();
    return {stats->issuedFrames, stats->incompleteFrames, stats->droppedFrames};
}

void VideoCaptureGigE::update(const CaptureUpdateParams& /*params*/, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoGigE& g = gige_record(video);
    applyStreamSettings(video, g);
    if (m.selectedCamera && m.selectedCamera->camera().serialNumber != g.serial) {
        m.commandChannel->stopAcquisition();
        m.selectedCamera.reset();
        m.restartPending = true;
    }
    const r64 now = m.engine != nullptr ? m.engine->now() : 0.0;
    if (!selectCamera(g, now)) {
        return;
    }
    const GigEDeviceInfo camera = m.selectedCamera->camera();
    const bool exclusive = g.access_mode == Config::GigEAccessMode::exclusive;
    r64 stallGap = 0.0;
    if (restartWanted(g, camera, exclusive, now, &stallGap)) {
        restartCapture(g, camera, exclusive, stallGap);
    }
    if (!exclusive && !m.monitorJoined && m.commandChannel->getState() == GigEChannelState::Acquiring) {
        joinMonitorGroup(g, camera);
    }
    stepCommandChannel(g, camera, now);
}

void VideoCaptureGigE::replaceTransfer(const Config::PanoramaVideoStreamVideo& video, VideoCaptureFormat format) {
    Impl& m = *impl_;
    ImageTransferHost* host = m.engine != nullptr ? m.engine->getImageTransferHost() : nullptr;
    // The capture thread copies into the transfer under frameLock.
    std::unique_ptr<ImageTransfer> transfer = instance_image_transfer(host, format, Vec2i{video.width, video.height});
    {
        std::lock_guard<std::mutex> lock(m.sharedData.frameLock);
        setImageTransfer(std::move(transfer));
    }
    if (m.owner != nullptr) {
        m.owner->updateFrameCacheManagers();
    }
}

// The pixel format, the feature copy, the brightness target and the size
// changes the capture thread saw.
void VideoCaptureGigE::applyStreamSettings(Config::PanoramaVideoStreamVideo& video,
                                           Config::PanoramaVideoStreamCaptureVideoGigE& g) {
    Impl& m = *impl_;
    m.sharedData.pixelFormat = static_cast<i32>(g.pixel_format);
    m.threadData.pixelFormat = static_cast<i32>(g.pixel_format);
    if (g.pixel_format != m.lastPixelFormat) {
        m.lastPixelFormat = g.pixel_format;
        replaceTransfer(video, g.pixel_format);
    }
    if (m.brightnessTargetPending) {
        for (Config::GenicamIntegerConfig& c : g.genicam_config.integer_configs) {
            if (c.name == "BrightnessAutoTarget") {
                c.value_a = m.brightnessTarget;
                c.value_b = m.brightnessTarget < 0 ? -1 : 0;
            }
        }
        m.brightnessTargetPending = false;
    }
    m.genicamCopy = g.genicam_config;
    // The new transfer is installed before the request is cleared: until then
    // the capture thread holds back frames of the new size (taking the request
    // lock inside frameLock, so it is never held here while frameLock is taken).
    GigEFormatChangeRequest change = *m.threadData.formatChangeRequest.lock();
    if (change.pending) {
        video.width = change.width;
        video.height = change.height;
        if (change.pixelFormat != -1) {
            g.pixel_format = static_cast<VideoCaptureFormat>(change.pixelFormat);
        }
        replaceTransfer(video, g.pixel_format);
        auto request = m.threadData.formatChangeRequest.lock();
        if (request->width == change.width && request->height == change.height) { // else a newer size waits
            request->pending = false;
            request->pixelFormat = -1;
        }
    }
    // A leader may announce at most a margin over the configured picture.
    m.sharedData.frameBytesLimit = gvsp_frame_bytes_limit(g.pixel_format, video.width, video.height);
}

bool VideoCaptureGigE::selectCamera(const Config::PanoramaVideoStreamCaptureVideoGigE& g, r64 now) {
    Impl& m = *impl_;
    DeviceDiscover* discover = m.engine != nullptr ? m.engine->getDeviceDiscover() : nullptr;
    if (!m.selectedCamera && discover != nullptr && !g.serial.empty()) {
        discover->registerInterest(discovery_kind_gig_e);
        for (const GigEDeviceInfo& camera : discover->getDeviceList(true)) {
            // An address where another camera answered is passed over for a while.
            const bool refused = camera.ipAddress == m.refusedAddress && now < m.refusedUntil;
            if (camera.serialNumber == g.serial && !refused) {
                m.selectedCamera = discover->registerGigECameraUser(camera);
                m.restartPending = true;
            }
        }
    }
    return m.selectedCamera != nullptr;
}

bool VideoCaptureGigE::restartWanted(Config::PanoramaVideoStreamCaptureVideoGigE& g, const GigEDeviceInfo& camera,
                                     bool exclusive, r64 now, r64* stallGap) {
    Impl& m = *impl_;
    bool restart = m.restartPending;
    m.restartPending = false;
    if (m.commandChannel->getState() == GigEChannelState::AccessDenied) {
        restart = true;
    }
    if (g.capture_type != Config::GigECaptureType::socket) {
        KAVO_LOG_ERROR("Gige input type not available: %s", Config::gig_e_capture_type_name(g.capture_type));
        g.capture_type = Config::GigECaptureType::socket;
    }
    if (exclusive) {
        char local[16] = {};
        if (m.streamSocket == nullptr || !udp_is_receiving(m.streamSocket) ||
            (udp_get_socket_info(m.streamSocket, nullptr, local) && camera.adapterAddress != local)) {
            restart = true;
        }
        const r64 last = m.threadData.lastFrameTime.load();
        const r64 period = m.threadData.framePeriod.load();
        const bool acquiring = m.commandChannel->getState() == GigEChannelState::Acquiring;
        if (acquiring && m.acquiringSince <= 0.0) {
            m.acquiringSince = now;
        }
        if (period > 0.0) {
            m.firstFrameSeconds = std::max(kFirstFrameSeconds, kStallPeriods * period);
        }
        // Until a period is known, a frame is awaited as long as the first was.
        const r64 stallSeconds =
            period > 0.0 ? std::max(kStallSeconds, kStallPeriods * period) : std::max(kStallSeconds, m.firstFrameSeconds);
        if (acquiring && last > 0.0 && now - last > stallSeconds && g.restart_on_stall) {
            KAVO_LOG_WARN("Capture stall detected, restarting GigE camera (last frame age: %f s)", now - last);
            if (period <= 0.0) { // one frame, no period yet: perhaps a slow camera
                m.firstFrameSeconds = std::min(m.firstFrameSeconds * 2.0, kMaxFirstFrameSeconds);
            }
            // The camera may be slower than its recent gaps said (frames that
            // came close together): the time without a frame is a gap too.
            *stallGap = now - last;
            restart = true;
        } else if (acquiring && last <= 0.0 && now - m.acquiringSince > m.firstFrameSeconds &&
                   g.restart_on_stall) {
            KAVO_LOG_WARN(
                "Capture stall detected, restarting GigE camera (no frame %f s after acquisition start)",
                now - m.acquiringSince);
            m.firstFrameSeconds = std::min(m.firstFrameSeconds * 2.0, kMaxFirstFrameSeconds);
            restart = true;
        }
    }
    if (m.commandChannel->getState() != GigEChannelState::Acquiring) {
        m.threadData.lastFrameTime = 0.0;
        m.acquiringSince = 0.0;
    }
    return restart;
}

void VideoCaptureGigE::restartCapture(const Config::PanoramaVideoStreamCaptureVideoGigE& g,
                                      const GigEDeviceInfo& camera, bool exclusive, r64 stallGap) {
    Impl& m = *impl_;
    // The camera stops before its stream port closes: one that latched
    // this port would otherwise stream on to it, deaf to the next start.
    m.commandChannel->stopAcquisition();
    ++m.restarts;
    m.acquiringSince = 0.0;
    m.closeSocket();
    m.stopThread();
    if (stallGap > 0.0) {
        gvsp_note_frame_gap(m.threadData, stallGap);
    }
    m.commandChannel = GigECommandChannel::create();
    m.commandChannel->setExpectedSerial(camera.serialNumber);
    m.receiveState.reset();
    m.receiveState.cameraAddress = camera.ipAddress;
    m.genicamCopy = Config::GenicamSettings{};
    m.brightnessTargetPending = false;
    m.threadData.lastFrameTime = 0.0;
    m.monitorJoined = false;
    *m.sharedData.completionSettings.lock() = g.frame_completion_settings;
    m.running = true;
    const i32 streamId = getStreamId();
    m.captureThread = std::thread([this, &m, ip = camera.ipAddress, streamId] {
        set_thread_name("GigE Capture %s", ip.c_str());
        use_short_time_slices(); // woken once per assembled frame
        while (m.running) {
            std::shared_ptr<FrameCacheManager> cache = getFrameCacheManager();
            if (gvsp_take_frame(m.threadData, [this] { return getThreadedApi(); }, kCaptureWaitMs, cache.get(),
                                streamId)) {
                ++m.delivered;
            }
        }
    });
    if (exclusive) {
        if (m.openStreamSocket("GigE UDP Rx " + camera.ipAddress, camera.adapterAddress, 0, false, "")) {
            if (!udp_get_socket_info(m.streamSocket, &m.rxPort, nullptr)) {
                KAVO_LOG_ERROR("Failed to get rx port");
                m.rxPort = -1;
                m.stopThread();
            }
        }
    }
}

// Monitor mode joins the group the other controller streams to.
void VideoCaptureGigE::joinMonitorGroup(const Config::PanoramaVideoStreamCaptureVideoGigE& g,
                                        const GigEDeviceInfo& camera) {
    Impl& m = *impl_;
    std::string group;
    i32 port = 0;
    if (!m.commandChannel->getStreamDestination(&group, &port)) {
        return;
    }
    const std::string local = g.multicast_interface.empty() ? camera.adapterAddress : g.multicast_interface;
    if (!is_multicast(group)) {
        KAVO_LOG_ERROR("Monitor mode: stream destination %s is unicast but pcap is not available. Multicast "
                       "streaming is required, or build with pcap support.",
                       group.c_str());
        return;
    }
    if (m.openStreamSocket("GigE Monitor Rx " + camera.ipAddress, local, port, true, group)) {
        m.rxPort = port;
        m.monitorJoined = true;
        KAVO_LOG_INFO("Monitor mode: joined multicast group %s on port %d (interface %s)", group.c_str(), port,
                      local.c_str());
    } else {
        KAVO_LOG_ERROR("Monitor mode: failed to join multicast group %s on port %d (interface %s)", group.c_str(),
                       port, local.c_str());
    }
}

// The master's settings and one step of the command channel; another camera
// at the address (named by the channel) is let go of, and the camera meant
// looked for elsewhere.
void VideoCaptureGigE::stepCommandChannel(Config::PanoramaVideoStreamCaptureVideoGigE& g,
                                          const GigEDeviceInfo& camera, r64 now) {
    Impl& m = *impl_;
    const Config::GenicamSettings* master = nullptr;
    if (!g.master_camera.isNil() && m.owner != nullptr) {
        for (VideoCaptureBase* other : m.owner->listCaptures()) {
            auto* gige = dynamic_cast<VideoCaptureGigE*>(other);
            if (gige != nullptr && gige != this && other->getCaptureUuid() == g.master_camera) {
                master = &gige->getGenicamCopy();
            }
        }
    }
    m.commandChannel->update(m.engine, camera.adapterAddress, camera.ipAddress, m.streamEnabled ? m.rxPort : -1,
                             g.genicam_config, master, g.access_mode);
    if (m.commandChannel->answersForAnotherCamera()) {
        m.refusedAddress = camera.ipAddress;
        m.refusedUntil = now + kRefusedAddressSeconds;
        m.stopThread();
        m.closeSocket();
        m.commandChannel = GigECommandChannel::create();
        m.selectedCamera.reset();
        ++m.wrongCameras;
    }
}

} // namespace Kavo
