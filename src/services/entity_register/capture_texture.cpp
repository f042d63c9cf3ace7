// The entity register's capture texture lookup: the capture's image transfer
// read with its owner's stream record.
#include "entity/entity.h"
#include "modules/video_capture/video_capture.h"
#include "services/entity_register/entity_register.h"
#include "sync/image_transfer_api.h"

namespace Kavo {

Texture EntityRegister::getCaptureTexture(const Uuid& captureUuid) const {
    // rebuild() stores captures under whatever uuid they report, nil included, so the nil uuid has
    // to be refused here and not left to the lookup.
    if (captureUuid == Uuid{}) {
        return Texture();
    }
    VideoCaptureBase* capture = getVideoCapture(captureUuid);
    HasVideoCaptures* owner = getVideoCaptureOwner(captureUuid);
    if (capture == nullptr || owner == nullptr) {
        return Texture();
    }
    // The stream record may be null. It is passed on as it is, and default transfer settings take
    // its place below, so a missing record alone does not empty the result.
    const Config::PanoramaVideoStream* stream = owner->getStreamSettings(capture->getStreamId());
    ImageTransferApi* transfer = capture->getImageTransfer(stream);
    if (transfer == nullptr) {
        return Texture();
    }
    const ImageTransferSettings defaults;
    return transfer->getTexture(stream != nullptr ? stream->typeData.video.image_transfer : defaults, false);
}

} // namespace Kavo
