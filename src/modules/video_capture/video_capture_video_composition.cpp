#include "modules/video_capture/video_capture_video_composition.h"

#include <atomic>

#include "utils/chrono.h"
#include "utils/timer.h"

namespace Kavo {

class VideoCaptureVideoComposition::Impl final : public ImageTransferApi {
public:
    static constexpr i32 kHistory = 200;

    Impl() {
        const r64 now = time_now_seconds();
        *frameTimeHistory.lock() = PodRingbuf<r64>(kHistory, now);
        lastPush.store(now);
        lastUpload.store(now);
        timer.setStartSeconds(now);
        texture = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::LinearMipmap,
                                  TextureWrap::ClampToEdge);
    }

    void set(Texture next) {
        texture = std::move(next);
        const r64 now = time_now_seconds();
        frameTimeHistory.lock()->pushBack(now);
        lastPush.store(now);
        lastUpload.store(now);
        live = true;
        const r64 gap = timer.lapSeconds();
        interval = static_cast<r32>(gap * 0.5 + static_cast<r64>(interval) * 0.5);
    }

    bool swapTextures(const ImageTransferSettings&, r64) override { return true; }
    Texture getTexture(const ImageTransferSettings&, bool secondary) override {
        return secondary ? Texture() : texture;
    }
    i32 getWidth() override { return getSize().x; }
    i32 getHeight() override { return getSize().y; }
    Vec2i getSize() override { return texture.isValid() ? texture.getSize() : Vec2i{0, 0}; }
    ImageTransferStatistics getStatistics() override {
        ImageTransferStatistics statistics;
        statistics.frameTimeHistory = &frameTimeHistory;
        statistics.receiving = live;
        return statistics;
    }
    r32 getFrameInterval() override { return interval; }
    r64 getLastPushTime() override { return lastPush.load(); }
    r64 getLastUploadTime() override { return lastUpload.load(); }
    OptionalFrameMetadata getLastUploadedMetadata() override { return OptionalFrameMetadata::none(); }
    NewFrameSignal* getNewFrameSignal() override { return nullptr; }
    i32 takeNewFrameCount() override { return 0; }
    void drawGui(ImageTransferSettings&) override {}
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return nullptr; }
    const char* getFormatName() override { return "Video Composition"; }

private:
    Texture texture;
    bool live = false;
    Mutex<PodRingbuf<r64>> frameTimeHistory{"VideoCaptureVideoComposition::Impl::frameTimeHistory"};
    Timer timer;
    r32 interval = 0.0f;
    std::atomic<r64> lastPush{0.0};
    std::atomic<r64> lastUpload{0.0};
};

VideoCaptureVideoComposition::VideoCaptureVideoComposition(CaptureEngine* engine, Uuid captureUuid)
    : VideoCaptureBase(0, captureUuid, engine, nullptr), impl_(std::make_unique<Impl>()) {}

VideoCaptureVideoComposition::~VideoCaptureVideoComposition() = default;

void VideoCaptureVideoComposition::setTexture(Texture texture) {
    impl_->set(std::move(texture));
}

ImageTransferApi* VideoCaptureVideoComposition::getImageTransfer(const Config::PanoramaVideoStream*) {
    return impl_.get();
}

} // namespace Kavo
