/*
 * Keeps the frame-time history and the two upload stamps for captures with nothing to upload, and
 * reports them as statistics.
 */
#include "modules/video_capture/rendered_picture_transfer.h"

#include "utils/chrono.h"

namespace Kavo {

RenderedPictureTransfer::RenderedPictureTransfer(const char* historyName) : frameTimeHistory(historyName) {
    const r64 now = time_now_seconds();
    *frameTimeHistory.lock() = PodRingbuf<r64>(kHistory, now);
    lastPush.store(now);
    lastUpload.store(now);
}

ImageTransferStatistics RenderedPictureTransfer::getStatistics() {
    ImageTransferStatistics statistics;
    // Hands out the member's address, so the statistics must not be used after this object is
    // gone.
    statistics.frameTimeHistory = &frameTimeHistory;
    statistics.receiving = live;
    return statistics;
}

r64 RenderedPictureTransfer::stampUpload() {
    const r64 now = time_now_seconds();
    lastPush.store(now);
    lastUpload.store(now);
    return now;
}

} // namespace Kavo
