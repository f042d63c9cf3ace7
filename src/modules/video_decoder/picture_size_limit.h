#pragma once
// The largest pictures a stream may carry, and the size an access unit's
// sequence parameter set announces, read before anything is decoded: a
// sequence of larger pictures (outside data) is refused before a decoder
// sets aside memory for it.

#include <optional>

#include "modules/video_decoder/video_codec.h"
#include "utils/picture_limits.h"
#include "utils/types.h"

namespace Kavo {

// No encoder of a stream makes a side longer than this (the bound of every
// decoded picture), and no level of H.264 or HEVC allows a picture of more
// samples than this (139,264 macroblocks of 16 x 16).
inline constexpr u32 kLargestPictureSide = static_cast<u32>(kLargestDecodedPictureSide);
inline constexpr u64 kLargestPicturePixels = 139264ull * 256;

struct SequenceSize {
    u32 width = 0; // after cropping
    u32 height = 0;
};

// The size the first H.264 sequence parameter set in an Annex B access unit
// announces (looked for in front of its first slice), or nothing (no SPS,
// one that does not parse, another codec).
std::optional<SequenceSize> find_sequence_size(VideoCodec codec, const u8* data, i32 length);

inline bool picture_size_allowed(const SequenceSize& size) {
    return size.width <= kLargestPictureSide && size.height <= kLargestPictureSide &&
           u64{size.width} * size.height <= kLargestPicturePixels;
}

} // namespace Kavo
