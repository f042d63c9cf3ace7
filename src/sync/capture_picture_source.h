#pragma once
// Kavo::CapturePictureSource: one capture's picture as readers outside the
// captures see it (the calibration's read-back and its feature detectors):
// the id of the stream the capture serves, and the image transfer its
// pictures arrive in for that stream's record. Every video capture is one
// (VideoCaptureBase); readers hold non-owning pointers for one frame.
// Render thread.

#include "utils/types.h"

namespace Kavo {

namespace Config {
struct PanoramaVideoStream;
}
class ImageTransferApi;

class CapturePictureSource {
public:
    virtual ~CapturePictureSource() = default;
    // The id of the panorama video stream the capture serves.
    virtual i32 getStreamId() const = 0;
    // The transfer that holds the capture's picture as `stream` shows it;
    // null while the capture has none.
    virtual ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) = 0;
};

} // namespace Kavo
