#pragma once
// Kavo::Nvdec ("NVDEC"): H.264, HEVC and Motion JPEG through the CUVID video
// parser and decoder on a decode thread of its own ("NVDEC Decode"), with the
// engine's CUDA context. The render thread converts the newest decoded NV12
// picture with the nv12_to_rgb kernel of its colour format into a GL pixel
// buffer registered with CUDA, then copies that into the output texture.
// Without an NVIDIA driver the CUDA and CUVID stand-ins serve the same calls.
//
// A decoder whose thread ended on a CUDA failure reports hasFailed(); decode
// then drops frames at once and the owner may replace the decoder.

#include <memory>

#include "modules/video_decoder/decoder.h"
#include "sync/image_transfer_host.h"

namespace Kavo {

class Nvdec final : public Decoder {
public:
    // Render thread. Empty without a CUDA binding, a device or CUVID.
    static std::unique_ptr<Nvdec> create(ImageTransferHost* engine, i32 codec, i32 textureFilter,
                                         DecoderNotifyCallback notify, void* notifyContext);
    ~Nvdec() override;

    bool isValid() override { return impl != nullptr; }
    void decode(CodedFrame frame, i32 timeoutMs) override;
    void tryDecode(CodedFrame frame) override;
    bool uploadDecodedImageToGl() override;
    Texture getTexture() override;
    bool isReady() override;
    const char* getColorFormatName() override;
    OptionalFrameMetadata getLastMetadata() override;
    const char* getName() override { return "NVDEC"; }
    bool getFrameStatus() override;
    bool hasFailed() override;
    void setOutcomeListener(FrameOutcomeListener listener) override;
    bool fallsBackToSoftware() override { return true; }
    // The size of the pictures the CUVID decoder makes now ((0, 0) before it exists).
    Vec2i getPictureSize();

    struct Impl;

private:
    explicit Nvdec(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
