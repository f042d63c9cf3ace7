/*
 * Forwards every picture request to the registered source and stores no texture itself. Two paths
 * run independently: update only stamps the upload time, even when there is no picture, while
 * getTexture and getSize ask the source at the moment of the call.
 */
#include "modules/video_capture/video_capture_virtual_camera.h"

#include "modules/video_capture/rendered_picture_transfer.h"

namespace Kavo {

class VideoCaptureVirtualCamera::Impl final : public RenderedPictureTransfer {
public:
    // Never reports live reception; the interval stays 0.
    explicit Impl(bool persistence)
        : RenderedPictureTransfer("VideoCaptureVirtualCamera::Impl::frameTimeHistory"), persistenceMap(persistence) {}

    // The time stampUpload returns is dropped here; this class adds nothing to the history itself.
    void stamp() { stampUpload(); }

    Texture sourceTexture(i32 selector) {
        // Other selectors never reach the source. Without a source the empty texture returned here
        // is also what makes getSize report 0 x 0.
        if (source == nullptr || selector < 0 || selector > 1) {
            return Texture();
        }
        return source->getDownloadTexture(selector);
    }

    Texture getTexture(const ImageTransferSettings&, bool secondary) override {
        return sourceTexture(secondary ? 1 : 0);
    }
    Vec2i getSize() override {
        const Texture t = sourceTexture(0);
        return t.isValid() ? t.getSize() : Vec2i{0, 0};
    }
    const char* getFormatName() override { return persistenceMap ? "Persistence Map" : "Virtual Camera"; }

    // Dereferenced on each request, so the entity must outlive the requests or be replaced by null
    // through setTextureSource first.
    HasDownloader* source = nullptr;

private:
    bool persistenceMap = false;
};

VideoCaptureVirtualCamera::VideoCaptureVirtualCamera(CaptureEngine* engine, Uuid captureUuid, bool persistenceMap)
    : VideoCaptureBase(0, captureUuid, engine, nullptr), impl_(std::make_unique<Impl>(persistenceMap)) {}

VideoCaptureVirtualCamera::~VideoCaptureVirtualCamera() = default;

void VideoCaptureVirtualCamera::setTextureSource(HasDownloader* source) { impl_->source = source; }

ImageTransferApi* VideoCaptureVirtualCamera::getImageTransfer(const Config::PanoramaVideoStream*) {
    return impl_.get();
}

void VideoCaptureVirtualCamera::update(const CaptureUpdateParams&, Config::PanoramaVideoStream*) { impl_->stamp(); }

} // namespace Kavo
