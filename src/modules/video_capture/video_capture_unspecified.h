#pragma once
// Kavo::VideoCaptureUnspecified: the capture of a stream without a working
// input (kind `unspecified`, kinds this build cannot open, back-ends not
// built yet). It delivers nothing and has no image transfer.
#include "modules/video_capture/video_capture.h"

namespace Kavo {

class VideoCaptureUnspecified final : public VideoCaptureBase {
public:
    VideoCaptureUnspecified(CaptureEngine* engine, const Config::PanoramaVideoStream* stream)
        : VideoCaptureBase(stream->id, stream->uuid, engine, nullptr) {}
    const char* getName() override { return "Unspecified"; }
};

} // namespace Kavo
