/*
 * Scans an H.264 access unit for its first sequence parameter set and has sps_parser read the
 * picture size from it, without decoding anything. The scan gives up at the first slice, so it
 * does not walk through the bulk of the picture data.
 */
#include "modules/video_decoder/picture_size_limit.h"

#include "modules/video_decoder/sps_parser.h"

namespace Kavo {

namespace {
constexpr i32 kH264SpsNal = 7;
constexpr i32 kH264FirstSliceNal = 1;
constexpr i32 kH264LastSliceNal = 5;
} // namespace

std::optional<SequenceSize> find_sequence_size(VideoCodec codec, const u8* data, i32 length) {
    if (codec != VideoCodec::H264 || data == nullptr || length < 4) {
        return std::nullopt;
    }
    const size_t n = static_cast<size_t>(length);
    for (size_t i = 0; i + 3 < n; ++i) { // i + 3: the NAL header byte after the start code
        if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) {
            continue;
        }
        const size_t start = i + 3;
        // The low five bits are the type: 0x67 gives 7, a parameter set, and 0x65 gives 5, a
        // slice.
        const i32 type = data[start] & 0x1F;
        if (type >= kH264FirstSliceNal && type <= kH264LastSliceNal) {
            return std::nullopt; // an access unit's parameter sets come before its slices
        }
        if (type != kH264SpsNal) {
            continue;
        }
        size_t end = start + 1;
        while (end + 3 <= n && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) {
            ++end;
        }
        if (end + 3 > n) {
            end = n;
        }
        SequenceSize size;
        if (end > start + 1 &&
            sps_parser::parse_sps_size(data + start + 1, static_cast<i32>(end - start - 1), &size.width,
                                       &size.height)) {
            return size;
        }
        // The first parameter set decides: if it does not parse, later ones are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace Kavo
