#pragma once
// Kavo::RenderedPictureTransfer: the image transfer face of captures whose
// picture an entity renders on the render thread (video composition, virtual
// camera): nothing to upload or swap, no metadata, no frame signal, no drop
// detector; a frame-time history of 200 entries filled with the creation
// time, the smoothed frame interval and the two upload times (atomic).
// Subclasses give the texture, the size and the format name.
#include <atomic>

#include "sync/image_transfer.h"
#include "utils/mutex.h"
#include "utils/pod_ringbuf.h"

namespace Kavo {

class RenderedPictureTransfer : public ImageTransferApi {
public:
    static constexpr i32 kHistory = 200;

    // historyName: the name of the history's mutex.
    explicit RenderedPictureTransfer(const char* historyName);

    bool swapTextures(const ImageTransferSettings&, r64) override { return true; }
    i32 getWidth() override { return getSize().x; }
    i32 getHeight() override { return getSize().y; }
    ImageTransferStatistics getStatistics() override;
    r32 getFrameInterval() override { return interval; }
    r64 getLastPushTime() override { return lastPush.load(); }
    r64 getLastUploadTime() override { return lastUpload.load(); }
    OptionalFrameMetadata getLastUploadedMetadata() override { return OptionalFrameMetadata::none(); }
    NewFrameSignal* getNewFrameSignal() override { return nullptr; }
    i32 takeNewFrameCount() override { return 0; }
    void drawGui(ImageTransferSettings&) override {}
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return nullptr; }

protected:
    // Both upload times to now; returns now.
    r64 stampUpload();

    bool live = false;
    Mutex<PodRingbuf<r64>> frameTimeHistory;
    r32 interval = 0.0f;
    std::atomic<r64> lastPush{0.0};
    std::atomic<r64> lastUpload{0.0};
};

} // namespace Kavo
