#pragma once
// Kavo::SoftwareVideoDecoder ("Software"): H.264, HEVC and Motion JPEG
// decoded by libavcodec on the CPU, on a decode thread of its own, in low
// delay mode, fed from a short queue of coded frames (the oldest dropped
// when it is full); pictures that depend on a missing or damaged frame are
// held back until the stream recovers (PictureRecoveryGate). Each picture
// is handed by reference (to libavcodec's buffer) to a planar YUV or NV12
// image transfer, whose upload on the render thread reads it in place and
// converts it to RGB on the GPU: the decode thread copies nothing. Pictures
// in other layouts (4:2:2, 4:4:4, 10-bit) are converted to 8-bit 4:2:0 with
// libswscale first.
//
// The render thread creates (and replaces) the transfer at the picture's
// size and layout; pictures decoded before it exists are dropped. The colour
// format follows the stream: BT.709 -> HD, BT.601 -> SD, full or limited range
// by the colour range, anything else HD limited.

#include <deque>
#include <memory>

#include "modules/video_decoder/decoder.h"
#include "video_bitstream/video_codec.h"
#include "sync/image_transfer_host.h"

namespace Kavo {

// The decode thread's catch-up rule, on the coded frames waiting for it
// (front first, the frame to decode next among them): when more than four
// wait, the decoder has fallen behind and decoding them all would show every
// later picture that much late. The frames before the newest refresh point
// among them (an intra picture or a recovery point, where pictures become
// whole again) are dropped and the refresh point marked as following a gap.
// Returns how many were dropped; none without such a point, or for Motion
// JPEG (every picture stands alone, none is behind another).
size_t skip_to_refresh_point(std::deque<CodedFrame>& frames, VideoCodec codec);

class SoftwareVideoDecoder final : public Decoder {
public:
    // Render thread. Empty for a codec outside H.264, HEVC, MJPEG.
    static std::unique_ptr<SoftwareVideoDecoder> create(ImageTransferHost* engine, i32 codec, i32 textureFilter,
                                                        DecoderNotifyCallback notify, void* notifyContext);
    ~SoftwareVideoDecoder() override;

    bool isValid() override { return impl != nullptr; }
    void decode(CodedFrame frame, i32 timeoutMs) override;
    void tryDecode(CodedFrame frame) override;
    bool uploadDecodedImageToGl() override;
    Texture getTexture() override;
    bool isReady() override;
    const char* getColorFormatName() override;
    OptionalFrameMetadata getLastMetadata() override;
    const char* getName() override { return "Software"; }
    bool getFrameStatus() override;
    bool hasFailed() override;
    DecoderCounters getCounters() override;
    void setOutcomeListener(FrameOutcomeListener listener) override;
    bool awaitsStartPoint() override;

    struct Impl;

private:
    explicit SoftwareVideoDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
