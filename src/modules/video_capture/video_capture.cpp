/*
 * Gives every video input its shared parts: a stream id and uuid, an owned image transfer and the
 * frame cache manager that capture threads copy. Statistics are worked out from whatever transfer
 * the virtual getImageTransfer returns, so back-ends with another upload object get them too.
 * Hooks that a back-end does not override do nothing.
 */
#include "modules/video_capture/video_capture.h"

#include <algorithm>

#include "sync/gpu_drop_detector.h"
#include "utils/kavo_assert.h"
#include "utils/thread.h"

namespace Kavo {

const char* capture_state_name(CaptureState state) {
    switch (state) {
    case CaptureState::None: return "None";
    case CaptureState::Stopped: return "Stopped";
    case CaptureState::Running: return "Running";
    case CaptureState::Paused: return "Paused";
    }
    dump_core_and_abort("Invalid enum value");
}

void check_capture_command(CaptureCommand command) {
    const i32 value = static_cast<i32>(command);
    if (value < 0 || value > 3) {
        dump_core_and_abort("Invalid enum value");
    }
}

VideoCaptureBase::VideoCaptureBase(i32 streamId, Uuid captureUuid, CaptureEngine* engine,
                                   std::unique_ptr<ImageTransfer> transfer)
    : engine_(engine), streamId_(streamId), captureUuid_(captureUuid), transfer_(std::move(transfer)) {}

VideoCaptureBase::~VideoCaptureBase() {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    // The register forgets the uuid first, so a lookup through the engine no longer reaches a
    // capture whose parts are being torn down.
    if (engine_ != nullptr) {
        engine_->removeCapture(captureUuid_);
    }
    setFrameCacheManager(nullptr);
    transfer_.reset();
}

ImageTransferApi* VideoCaptureBase::getImageTransfer(const Config::PanoramaVideoStream*) {
    return transfer_.get();
}

void VideoCaptureBase::update(const CaptureUpdateParams&, Config::PanoramaVideoStream*) {}

void VideoCaptureBase::drawStreamGui(Config::PanoramaVideoStream*) {}

void VideoCaptureBase::setBrightnessAutoTarget(i32) {}

Option<CaptureFrameStatistics> VideoCaptureBase::getFrameStatistics(const Config::PanoramaVideoStream* stream) {
    ImageTransferApi* transfer = getImageTransfer(stream);
    // A negative black_frame_timeout_ms turns the statistics off; a null stream skips that test.
    if (transfer == nullptr ||
        (stream != nullptr && stream->typeData.video.image_transfer.black_frame_timeout_ms < 0.0f)) {
        return {};
    }
    CaptureFrameStatistics statistics;
    const r32 interval = transfer->getFrameInterval();
    // An interval of 0.04 s gives 25 fps; zero or less gives 0 instead of a division by zero.
    statistics.fps = interval > 0.0f ? 1.0f / interval : 0.0f;
    std::unique_ptr<GpuDropDetector>* detector = transfer->getDropDetector();
    if (detector == nullptr || *detector == nullptr) {
        return {};
    }
    // The signed time is cut off at 0, since a negative value would turn into a huge unsigned one.
    statistics.lastValidTimestamp = static_cast<u64>(std::max<i64>((*detector)->getLastChangeTime(), 0));
    statistics.temperature = -1.0f;
    return Option<CaptureFrameStatistics>(statistics);
}

ImageTransferThreadedApi* VideoCaptureBase::getThreadedApi() {
    return transfer_.get();
}

void VideoCaptureBase::setImageTransfer(std::unique_ptr<ImageTransfer> transfer) {
    std::unique_ptr<ImageTransfer> previous = std::move(transfer_);
    transfer_ = std::move(transfer);
    previous.reset();
}

// The copy keeps its manager alive even if setFrameCacheManager replaces it meanwhile.
std::shared_ptr<FrameCacheManager> VideoCaptureBase::getFrameCacheManager() {
    return frameCache_.copy();
}

void VideoCaptureBase::setFrameCacheManager(std::shared_ptr<FrameCacheManager> manager) {
    std::shared_ptr<FrameCacheManager> previous;
    {
        // Only pointer moves happen under the lock, so a slow manager destructor cannot hold up a
        // capture thread waiting for its copy.
        auto guard = frameCache_.lock();
        previous = std::move(*guard);
        *guard = std::move(manager);
    } // the previous manager goes outside the lock
}

} // namespace Kavo
