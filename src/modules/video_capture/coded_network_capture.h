#pragma once
// Kavo::CodedNetworkCapture: what the RTP and RTSP captures share. Neither
// decodes anything itself: every coded frame their receiver delivers goes,
// on the receiver's thread, into a hardware-decoder transfer (the capture's
// only picture) and to the owner's frame cache manager. The twins differ in
// the receiver handle, in what starts reception (a port or a URL), in their
// panels and in their names.
//
// Reception starts on the first update when the source is set, on a Start
// command at the next update, or at once from the panel's "Start". A failed
// start is not retried until the next start request. Stopping reception
// always comes before the decoder is released, so no frame reaches a freed
// decoder. Render thread, except the frame callback.
#include <memory>
#include <string>

#include "modules/video_capture/video_capture.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"

namespace Kavo {

// Handed to the receiver as its callback context; lives in the capture.
struct CodedFrameContext {
    ImageTransferHwDecThreadedApi* decoder = nullptr;
    VideoCaptureBase* capture = nullptr;
    i32 codec = 0; // Config::NvdecCodec at the start
};

// The receivers' frame callback: into the decoder (no metadata), then to the frame cache.
void push_coded_network_frame(void* context, const u8* data, u32 size);

class CodedNetworkCapture : public VideoCaptureBase, public HasCaptureState {
public:
    CodedNetworkCapture(CaptureEngine* engine, Config::PanoramaVideoStream* stream);
    // Stops reception (receiverStop of the most derived class runs first).
    ~CodedNetworkCapture() override;

    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;

    CaptureState getCaptureState() override;
    bool sendCaptureCommand(CaptureCommand command) override;

    // Starts reception; false (logged) when the source is unset or unusable,
    // the codec is not H.264 or MJPEG, the decoder cannot be made or the
    // receiver does not start.
    bool init(Config::PanoramaVideoStream* stream);

protected:
    // Whether update may start by itself (a port or URL is set).
    virtual bool hasSource(const Config::PanoramaVideoStream& stream) = 0;
    // Why the source cannot be used, or null when it can.
    virtual const char* sourceError(const Config::PanoramaVideoStream& stream) = 0;
    virtual const char* codecError() = 0;
    // How log lines name where the coded frames come from.
    virtual std::string sourceName(const Config::PanoramaVideoStream& stream) = 0;
    virtual bool receiverStart(const Config::PanoramaVideoStream& stream, CodedFrameContext* context, bool isH264) = 0;
    virtual void receiverStop() = 0;
    virtual bool receiverRunning() = 0;
    // Stop reception, then release the decoder (the panel's "Stop", the Stop command).
    void stopReception();
    const char* codecName(const Config::PanoramaVideoStream& stream) const;

private:
    std::unique_ptr<ImageTransferHwDecoder> decoder_;
    bool restartRequested_ = true;
    CodedFrameContext context_;
};

} // namespace Kavo
