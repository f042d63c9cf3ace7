#pragma once
// Kavo::SoftwarePictureDecoder: the CPU half of the software decoder.
// libavcodec (H.264, HEVC, Motion JPEG) in low delay mode on one thread,
// coded bytes in, pictures out as 8-bit 4:2:0 frames (planar YUV or NV12;
// 4:2:2, 4:4:4 and 10-bit pictures are converted with libswscale first).
// No GL: the software decoder publishes the pictures into an image
// transfer, the fuzz target feeds it outside bytes.
//
// Not thread-safe: one thread calls decode at a time.

#include <functional>
#include <memory>

#include "types/frame.h"
#include "math/color.h"

namespace Kavo {

// A decoded picture. Its planes are valid during the callback, and for as
// long after as a copy of `owner` is kept: the owner holds a reference to
// libavcodec's buffers (it never writes into a picture it handed out while a
// reference is held), let go with the last copy, on any thread. The colour
// format follows the stream: BT.709 -> HD, BT.601 -> SD, full or limited
// range by the colour range, anything else HD limited.
struct DecodedPicture {
    Frame frame; // VideoCaptureFormat::yuv or ::nv12
    std::shared_ptr<const void> owner; // empty when no reference could be made
    ColorFormat colorFormat = ColorFormat::y_cb_cr_hd_reduced;
    // libavcodec concealed errors in it or marks it corrupt (a reference was missing).
    bool damaged = false;
};

struct PictureDecodeResult {
    bool failed = false; // libavcodec refused the data or reported an error
    i32 pictures = 0;    // pictures handed to the callback
    // The coded size (before cropping) the decoder works at after this unit:
    // what its pictures and tables are allocated for (0 before a sequence).
    i32 codedWidth = 0;
    i32 codedHeight = 0;
};

class SoftwarePictureDecoder {
public:
    // codec: a VideoCodec value. Empty (logged) for another codec or when
    // libavcodec cannot open the decoder.
    static std::unique_ptr<SoftwarePictureDecoder> create(i32 codec);
    ~SoftwarePictureDecoder();
    SoftwarePictureDecoder(const SoftwarePictureDecoder&) = delete;
    SoftwarePictureDecoder& operator=(const SoftwarePictureDecoder&) = delete;

    // Decodes one access unit (any bytes: bad data is dropped and decoding
    // recovers at the next keyframe) and hands each picture it completes to
    // onPicture. A picture whose layout cannot be converted is logged and
    // skipped.
    PictureDecodeResult decode(const u8* data, i32 length, const std::function<void(const DecodedPicture&)>& onPicture);

    struct Impl;

private:
    explicit SoftwarePictureDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

// The codec's libavcodec decoder exists for these values of VideoCodec.
bool software_decoder_supports_codec(i32 codec);

} // namespace Kavo
