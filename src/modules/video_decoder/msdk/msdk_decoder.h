#pragma once
// Kavo::MsdkDecoder ("Intel"): H.264, HEVC and Motion JPEG with the Intel
// media runtime through the oneVPL dispatcher, on a decode thread of its
// own, into NV12 surfaces in system memory. Each finished picture is copied
// into an NV12 image transfer, which converts it to RGB on the render thread.
// Without an Intel GPU (or its runtime) create fails with a logged reason.
//
// A decoder whose thread can no longer publish (the runtime handed back a
// surface the decoder did not give it) drops the frame and reports
// hasFailed(); the owner may replace it.

#include <memory>

#include "modules/video_decoder/decoder.h"
#include "sync/image_transfer_host.h"

namespace Kavo {

// The text of a media status ("MFX_ERR_NONE: no error", ... "Unknown Error").
const char* mfx_status_name(i32 status);

class MsdkDecoder final : public Decoder {
public:
    // Render thread. Empty when the dispatcher or a session cannot be made.
    static std::unique_ptr<MsdkDecoder> create(ImageTransferHost* engine, i32 codec, i32 textureFilter,
                                               DecoderNotifyCallback notify, void* notifyContext);
    ~MsdkDecoder() override;

    bool isValid() override { return impl != nullptr; }
    void decode(CodedFrame frame, i32 timeoutMs) override;
    void tryDecode(CodedFrame frame) override;
    bool uploadDecodedImageToGl() override;
    Texture getTexture() override;
    bool isReady() override;
    const char* getColorFormatName() override;
    OptionalFrameMetadata getLastMetadata() override;
    const char* getName() override { return "Intel"; }
    bool getFrameStatus() override;
    bool hasFailed() override;

    struct Impl;

private:
    explicit MsdkDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
