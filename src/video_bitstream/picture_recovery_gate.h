#pragma once
// Kavo::PictureRecoveryGate: decides whether the picture of a coded frame of
// a predicted stream (H.264, HEVC) may be shown as whole. A coded frame that
// never reached the decoder (lost on the network, given up by the repair, or
// dropped in front of the decoder) or that the decoder could not decode
// leaves every later picture that references it damaged, until the stream
// recovers: at an IDR (HEVC: IRAP) picture, or at the frame that a recovery
// point SEI names (gradual intra refresh: the SEI opens a refresh wave and
// names how many frames later the picture is whole again). Until then the
// frames are still decoded, since they rebuild the references, but their
// pictures are held back. A new gate waits for such a start point too.
// Motion JPEG pictures stand alone: every one is shown.
//
// Not thread-safe: the decode thread owns one gate per stream.

#include "video_bitstream/video_codec.h"
#include "utils/types.h"

namespace Kavo {

// What a coded frame offers as a start point for decoding.
struct RecoveryPoint {
    bool intra = false;          // an IDR / IRAP picture: whole at once
    bool recoverySei = false;    // a recovery point SEI
    u32 recoveryFrameCount = 0;  // its frame count (HEVC: its picture order count, at least 0)
};

// Scans an Annex B access unit (start codes 00 00 01 or 00 00 00 01) for
// the NAL units above. Any bytes: a malformed SEI is ignored.
RecoveryPoint find_recovery_point(VideoCodec codec, const u8* data, i32 length);

// Whether decoding can begin at this coded frame: an IDR / IRAP picture or a
// recovery point SEI (whole once its count has passed); every Motion JPEG
// picture. What a decoder that falls behind goes on at, and what a
// recording of coded pictures begins with.
bool opens_decoding(VideoCodec codec, const u8* data, i32 length);

class PictureRecoveryGate {
public:
    explicit PictureRecoveryGate(VideoCodec codec);

    // A coded frame is missing between the last frame admitted and the next.
    void noteGap();
    // Before one coded frame is decoded: true when its picture may be shown.
    bool admit(const u8* data, i32 length);
    // The frame just admitted could not be decoded whole (decoder error,
    // concealed damage): it and the frames after it wait for a start point.
    void noteDamaged();

    // Waiting for a start point or counting down to the recovery frame.
    bool recovering() const { return broken_; }
    // Pictures not shown since the gate was made.
    u64 heldBack() const { return heldBack_; }

private:
    VideoCodec codec_;
    bool broken_ = true;
    bool counting_ = false; // a recovery point SEI was seen since the stream broke
    u32 framesToRecovery_ = 0;
    u64 heldBack_ = 0;
};

} // namespace Kavo
