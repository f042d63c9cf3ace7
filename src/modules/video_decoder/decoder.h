#pragma once
// Kavo::Decoder: the interface every video decoder implements, so that the
// hardware-decoder image transfer drives any of them the same way. A capture
// thread hands over coded frames (decode, tryDecode), the decoder decodes on
// a thread of its own, and the render thread pulls the newest picture into a
// GL texture (uploadDecodedImageToGl).
//
// Hand-over contract: decode waits (1 ms steps) while the decoder cannot take
// the frame, at most its timeout, then makes room by dropping a frame;
// tryDecode never waits and drops the frame when the decoder is busy. A frame
// dropped here, or marked `followsGap` by its producer, leaves the pictures
// after it damaged: a decoder that can tell (the software decoder) holds
// them back until the stream recovers (PictureRecoveryGate). A decoder whose
// thread ended on a fatal error reports hasFailed(); from then on decode
// returns at once (dropping the frame) instead of waiting out its timeout,
// and the owner may replace the decoder.

#include <functional>
#include <memory>
#include <optional>

#include "graphics/texture/texture.h"
#include "video_bitstream/video_codec.h"
#include "types/frame_metadata.h"
#include "utils/pod_vec.h"

namespace Kavo {

// One coded access unit (Annex B for H.264/HEVC, one JPEG picture for MJPEG)
// with the metadata that travelled with it. Moved into the decoder.
struct CodedFrame {
    PodVec<u8> bytes;
    OptionalFrameMetadata metadata;
    // A frame of the stream is missing in front of this one (lost or given
    // up on the way): the pictures that reference it are damaged.
    bool followsGap = false;
    // The producer's tag (the LLTP frame number): a decoder that can tell
    // reports under it whether the frame gave a picture (FrameOutcomeListener).
    std::optional<u32> outcomeTag;
};

// What a tagged coded frame gave: a whole picture (shown, or held back only
// because an earlier frame is missing), or none (refused, damaged, nothing
// decoded). Called on the decode thread once per tagged frame decoded; a
// frame the decoder dropped (busy, fallen behind) is not reported.
using FrameOutcomeListener = std::function<void(u32 tag, bool picture)>;

// Where coded frames went missing or pictures were held back inside a
// decoder; totals since it was made.
struct DecoderCounters {
    u64 framesDropped = 0;   // dropped at the hand-over (decoder busy)
    u64 decodeErrors = 0;    // frames the decoder refused or decoded with damage
    u64 picturesHeldBack = 0; // decoded but not shown: damaged by a missing reference
    u64 framesSkipped = 0;    // left undecoded: the decoder fell behind and went on at a refresh point
    // Refused before any decoder saw them: their sequence's pictures were
    // larger than the stream allows (also counted in decodeErrors).
    u64 framesRefused = 0;
    // Pictures handed to the render thread (the notify callback), and of
    // them those it uploaded for drawing: the pictures shown (a picture
    // handed over and replaced by a newer before the next frame is never
    // shown). Counted by the image transfer that owns the decoders; a
    // decoder reports zero here.
    u64 picturesDecoded = 0;
    u64 picturesShown = 0;
};

// Adds every counter of c to sum (totals over decoders or transfers).
inline void add_decoder_counters(DecoderCounters& sum, const DecoderCounters& c) {
    sum.framesDropped += c.framesDropped;
    sum.decodeErrors += c.decodeErrors;
    sum.picturesHeldBack += c.picturesHeldBack;
    sum.framesSkipped += c.framesSkipped;
    sum.framesRefused += c.framesRefused;
    sum.picturesDecoded += c.picturesDecoded;
    sum.picturesShown += c.picturesShown;
}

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
    // A failed decoder of this kind is replaced by the software decoder
    // rather than by another of its own kind (its failures come from the
    // machine: kernels the driver refuses, pictures the hardware rejects).
    virtual bool fallsBackToSoftware() { return false; }
    // Any thread. Decoders that do not count report zeros.
    virtual DecoderCounters getCounters() { return {}; }
    // Render thread, before the decoder is handed its first frame: where
    // tagged frames' outcomes go. Decoders that cannot tell report nothing.
    virtual void setOutcomeListener(FrameOutcomeListener listener) { (void)listener; }
    // Any thread: the pictures are held back until the stream gives a start
    // point (a frame went missing or could not be decoded, or none came
    // yet). Decoders that hold nothing back report false.
    virtual bool awaitsStartPoint() { return false; }
    // Render thread: whether uploads make the output's mip levels (the
    // stream's `generate_mipmaps`); without, the output samples level 0 only.
    void setGenerateMipmaps(bool generate) { generateMipmaps_ = generate; }

protected:
    bool generateMipmaps_ = true;
};

} // namespace Kavo
