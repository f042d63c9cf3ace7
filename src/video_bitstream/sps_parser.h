#pragma once
// sps_parser: reads one H.264 sequence parameter set (H.264 7.3.2.1.1 with
// the VUI of Annex E) and returns the displayed size after cropping and the
// colour signal description. Any thread, no state. Failures are logged at
// trace level under the tag "sps_parser" as "Error parsing H.264 SPS: "
// followed by the first failed step.

#include "utils/types.h"

namespace sps_parser {

struct SpsInfo {
    Kavo::u32 width = 0;  // after frame cropping
    Kavo::u32 height = 0;
    Kavo::u8 video_full_range_flag = 0;
    Kavo::u8 colour_primaries = 0;
    Kavo::u8 transfer_characteristics = 0;
    Kavo::u8 matrix_coefficients = 0;
    // Also known, not needed by the caller of the original interface:
    Kavo::u8 profile_idc = 0;
    Kavo::u8 level_idc = 0;
};

// data: the SPS NAL unit's payload (the bytes after the one-byte NAL header)
// as it stands in the byte stream, ending where the NAL unit ends (trailing
// zero bytes allowed). result is written only on success. A null data
// pointer ends the process.
bool parse_sps(const Kavo::u8* data, Kavo::i32 length, SpsInfo* result);

// The coded size alone (before cropping: what a decoder allocates for),
// from the same payload: the SPS is read up to its frame cropping, what
// follows (the VUI, which parse_sps needs) is not. width and height are
// written only on success.
bool parse_sps_coded_size(const Kavo::u8* data, Kavo::i32 length, Kavo::u32* width, Kavo::u32* height);

} // namespace sps_parser
