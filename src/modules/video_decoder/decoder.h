#pragma once
// Kavo::Decoder: the interface every video decoder implements, so that the
// hardware-decoder image transfer drives any of them the same way. A capture
// thread hands over coded frames (decode, tryDecode), the decoder decodes on
// a thread of its own, and the render thread pulls the newest picture into a
// GL texture (uploadDecodedImageToGl).
//
// Hand-over contract: one pending frame, the newest. decode waits (1 ms
// steps) while the previous frame is still pending, at most its timeout, then
// replaces it; tryDecode never waits and drops the frame when the slot is
// busy. A decoder whose thread ended on a fatal error reports hasFailed();
// from then on decode returns at once (dropping the frame) instead of waiting
// out its timeout, and the owner may replace the decoder.

#include <memory>

#include "graphics/texture/texture.h"
#include "modules/video_decoder/video_codec.h"
#include "types/frame_metadata.h"
#include "utils/pod_vec.h"

namespace Kavo {

// One coded access unit (Annex B for H.264/HEVC, one JPEG picture for MJPEG)
// with the metadata that travelled with it. Moved into the decoder.
struct CodedFrame {
    PodVec<u8> bytes;
    OptionalFrameMetadata metadata;
};

// Called on the decode thread once per picture made available to the render thread.
using DecoderNotifyCallback = void (*)(void* context);

class DecoderThreadedApi {
public:
    virtual ~DecoderThreadedApi() = default;
    virtual bool isValid() = 0;
    virtual void decode(CodedFrame frame, i32 timeoutMs) = 0;
    virtual void tryDecode(CodedFrame frame) = 0;
};

class Decoder : public DecoderThreadedApi {
public:
    // Render thread: true only when a new picture arrived since the last call.
    virtual bool uploadDecodedImageToGl() = 0;
    // The output texture; the placeholder while there is none.
    virtual Texture getTexture() = 0;
    virtual bool isReady() = 0;
    virtual const char* getColorFormatName() = 0;
    // Metadata of the coded frame whose picture is in the output texture.
    virtual OptionalFrameMetadata getLastMetadata() = 0;
    virtual const char* getName() = 0;
    virtual bool getFrameStatus() = 0;
    // The decode thread ended on a fatal error: no picture will come again.
    virtual bool hasFailed() = 0;
};

} // namespace Kavo
