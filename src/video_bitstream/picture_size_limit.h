#pragma once
// The size of the pictures a coded stream may bring into a decoder, checked
// before any decoder sees its parameter sets.
//
// A decoder sets aside memory for the coded size (before cropping) of the
// sequence parameter set its slices name: reference pictures, per-block
// tables, a pool of output pictures. Whoever sends the stream chooses that
// size, so every H.264 and HEVC sequence parameter set of an access unit
// (every id, wherever it stands in the unit) is read here and held against
// the stream's bound: the size the stream declared (its settings) with a
// margin, or a fixed ceiling (the largest level of H.264 and HEVC) where
// nothing was declared. A Motion JPEG picture's frame header is held to the
// same bound. CodedSequenceCheck is the one gate every path into a
// decoder goes through: the hardware-decoder transfer (every capture of coded
// video), the configurator client's picture, the FFmpeg file capture and the
// decoders inside GStreamer pipelines.

#include <functional>
#include <optional>
#include <string>

#include "video_bitstream/video_codec.h"
#include "utils/log_rate_limit.h"
#include "utils/picture_limits.h"
#include "utils/types.h"

namespace Kavo {

// No encoder of a stream makes a side longer than this (the bound of every
// decoded picture), and no level of H.264 or HEVC allows a picture of more
// samples than this (139,264 macroblocks of 16 x 16).
inline constexpr u32 kLargestPictureSide = static_cast<u32>(kLargestDecodedPictureSide);
inline constexpr u64 kLargestPicturePixels = 139264ull * 256;
// A stream that declared its size may send pictures of up to
// declared_picture_pixels of it (utils/picture_limits.h).

// The coded size of a sequence: what a decoder allocates for, before cropping.
struct SequenceSize {
    u32 width = 0;
    u32 height = 0;
    u64 pixels() const { return u64{width} * height; }
};

// The largest pictures a stream may carry.
struct PictureSizeLimit {
    u32 declaredWidth = 0; // 0: nothing declared, the ceiling holds
    u32 declaredHeight = 0;
    u32 maxSide = kLargestPictureSide;
    u64 maxPixels = kLargestPicturePixels;

    // The ceiling (no size declared): the largest level.
    static PictureSizeLimit ceiling() { return {}; }
    // From the stream's declared size (0 or less in either: nothing declared).
    static PictureSizeLimit declared(i32 width, i32 height);
    bool allows(const SequenceSize& size) const {
        return size.width <= maxSide && size.height <= maxSide && size.pixels() <= maxPixels;
    }
    // "the stream's declared 1056x594 (at most 2509056 pixels)" or "any
    // stream (at most 8192 a side and 35651584 pixels)".
    std::string describe() const;
};

// How NAL units are delimited: Annex B start codes, or a big-endian length
// of 1 to 4 bytes in front of each (MP4 and Matroska samples, GStreamer's
// "avc" / "hvc1" formats).
struct NalFraming {
    i32 lengthSize = 0; // 0: Annex B
};

// The sequence parameter sets of one access unit (or of a decoder
// configuration record; for Motion JPEG the picture's frame header): the
// largest coded size among them, and whether one did not parse (its size
// unknown: a decoder might still take it).
struct ParameterSetScan {
    i32 found = 0;          // sequence parameter sets seen
    i32 unreadable = 0;     // of them, not parsed up to their size
    SequenceSize largest;   // by pixels, of those parsed
};
ParameterSetScan scan_sequence_sizes(VideoCodec codec, const u8* data, size_t length, NalFraming framing = {});

// The parameter sets of an "avcC" / "hvcC" decoder configuration record
// (MP4 and Matroska extradata, GStreamer's codec_data); the record's NAL
// length size into *framing when it parses.
ParameterSetScan scan_configuration_record(VideoCodec codec, const u8* data, size_t length,
                                           NalFraming* framing = nullptr);

// The coded size of one sequence parameter set: the NAL unit's payload
// after its header (1 byte for H.264, 2 for HEVC). Nothing when it does not
// parse up to the size.
std::optional<SequenceSize> h264_sps_coded_size(const u8* payload, size_t length);
std::optional<SequenceSize> hevc_sps_coded_size(const u8* payload, size_t length);

// The largest coded size the sequence parameter sets of an Annex B access
// unit announce, or nothing (no SPS that parses, another codec).
std::optional<SequenceSize> find_sequence_size(VideoCodec codec, const u8* data, i32 length);

// The gate in front of a decoder. From a unit whose parameter sets announce
// pictures beyond the limit (or whose parameter sets do not parse) until the
// next unit whose parameter sets all fit, every unit is refused: the decoder
// never sees the parameter sets, nor the slices that name them. Each refused
// sequence is logged at most once a second with its sender and the lines
// held back. Not thread-safe: one producer thread calls admit.
class CodedSequenceCheck {
public:
    explicit CodedSequenceCheck(VideoCodec codec = VideoCodec::H264,
                                PictureSizeLimit limit = PictureSizeLimit::ceiling());

    void setCodec(VideoCodec codec) { codec_ = codec; }
    void setLimit(const PictureSizeLimit& limit) { limit_ = limit; }
    const PictureSizeLimit& limit() const { return limit_; }
    // The stream's decoder configuration record (extradata / codec_data):
    // its parameter sets reach the decoder too. Its framing becomes the one
    // admit reads. False (and logged, like a unit) when it is refused.
    bool admitConfiguration(const u8* data, size_t length, const std::function<std::string()>& sender);
    // True when the unit may go to the decoder; false when it is refused.
    // sender: named in the refusal line (called only when one is logged).
    bool admit(const u8* data, size_t length, const std::function<std::string()>& sender);
    void setFraming(NalFraming framing) { framing_ = framing; }

    // Units refused so far.
    u64 refused() const { return refused_; }

private:
    // Admits or refuses (counted, logged) the unit whose parameter sets were scanned.
    bool judge(const ParameterSetScan& scan, const std::function<std::string()>& sender);

    VideoCodec codec_;
    PictureSizeLimit limit_;
    NalFraming framing_;
    bool refusing_ = false;
    u64 refused_ = 0;
    LogRateLimit log_;
};

} // namespace Kavo
