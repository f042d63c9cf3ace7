/*
 * Holds the most recent texture given to setTexture and serves it through the image transfer,
 * updating the arrival statistics in the same call. Picture and statistics therefore change only
 * on a hand-over; until the first one a 1x1 texture is served.
 */
#include "modules/video_capture/video_capture_video_composition.h"

#include "modules/video_capture/rendered_picture_transfer.h"
#include "utils/timer.h"

namespace Kavo {

class VideoCaptureVideoComposition::Impl final : public RenderedPictureTransfer {
public:
    Impl() : RenderedPictureTransfer("VideoCaptureVideoComposition::Impl::frameTimeHistory") {
        // Starts the timer at the stored last push time, so the first gap measured in set has a
        // defined beginning.
        timer.setStartSeconds(lastPush.load());
        texture = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::LinearMipmap,
                                  TextureWrap::ClampToEdge);
    }

    void set(Texture next) {
        texture = std::move(next);
        const r64 now = stampUpload();
        frameTimeHistory.lock()->pushBack(now);
        live = true;
        const r64 gap = timer.lapSeconds();
        // With an interval of 0.040 s, a gap of 0.020 s gives 0.030 s and a second one 0.025 s, so
        // a single late picture loses half its influence with each arrival after it.
        interval = static_cast<r32>(gap * 0.5 + static_cast<r64>(interval) * 0.5);
    }

    Texture getTexture(const ImageTransferSettings&, bool secondary) override {
        return secondary ? Texture() : texture;
    }
    Vec2i getSize() override { return texture.isValid() ? texture.getSize() : Vec2i{0, 0}; }
    const char* getFormatName() override { return "Video Composition"; }

private:
    Texture texture;
    Timer timer;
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
