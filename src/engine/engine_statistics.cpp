// The statistics panel's view of the video streams. Render thread only.
#include <string>
#include <vector>

#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "modules/video_capture/video_capture.h"
#include "modules/video_capture/video_capture_ffmpeg.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "services/statistics/statistics.h"

namespace Kavo {

// Every capture of the register's capture owners except those of remote
// streamers (their own panel shows them), with its picture size, a copy of
// its transfer's arrival times and, for a file playing, its position.
std::vector<StatisticsStream> Engine::getStatisticsStreams() {
    std::vector<StatisticsStream> streams;
    for (Entity* entity : impl->entityRegister.getEntities()) {
        auto* owner = dynamic_cast<HasVideoCaptures*>(entity);
        if (owner == nullptr) {
            continue;
        }
        for (const VideoCaptureInfo& info : owner->getVideoCaptures()) {
            if (info.capture == nullptr ||
                dynamic_cast<VideoCaptureRemoteZirodava*>(info.capture) != nullptr) {
                continue;
            }
            StatisticsStream stream;
            stream.name = impl->entityRegister.getDisplayName(info.captureUuid);
            const Vec2i size = owner->getStreamTextureSize(info.streamId);
            stream.width = size.x;
            stream.height = size.y;
            if (ImageTransferApi* transfer =
                    info.capture->getImageTransfer(owner->getStreamSettings(info.streamId))) {
                const ImageTransferStatistics statistics = transfer->getStatistics();
                stream.framesTransferred = statistics.receiving;
                if (statistics.frameTimeHistory != nullptr) {
                    auto history = statistics.frameTimeHistory->lock();
                    for (i32 i = 0; i < history->len; ++i) {
                        stream.arrivals.push_back(history->at(i));
                    }
                }
            }
            if (auto* file = dynamic_cast<VideoCaptureFfmpeg*>(info.capture)) {
                r64 position = 0.0;
                r64 duration = 0.0;
                if (file->getPosition(&position) && file->getDuration(&duration)) {
                    stream.playbackPosition = playback_position_label(position, duration);
                }
            }
            streams.push_back(std::move(stream));
        }
    }
    return streams;
}

} // namespace Kavo
