#pragma once
// Coded pictures of any size, made in an instant, for the tests of what a
// sender may make a decoder allocate: valid H.264 written bit by bit (a flat
// grey IDR picture behind its own parameter sets, with a chosen SPS id and
// cropping), and HEVC access units of an encoder whose sequence parameter
// set is rewritten to announce another size.

#include <vector>

#include "utils/types.h"

namespace Kavo::test {

// Bits of a parameter set or slice, most significant first.
class BitWriter {
public:
    void u(int bits, u32 value);
    void ue(u32 value);
    void se(i32 value);
    size_t size() const { return count_; }
    // rbsp_trailing_bits, then the bytes with emulation prevention behind a
    // start code and the NAL header bytes.
    std::vector<u8> nal(const std::vector<u8>& header);

private:
    void bit(u32 b);
    std::vector<u8> bytes_;
    size_t count_ = 0;
};

struct H264Crop {
    u32 left = 0, right = 0, top = 0, bottom = 0; // in units of two pixels (4:2:0)
};

// A baseline SPS for width x height (multiples of 16) with that id and cropping.
std::vector<u8> h264_sps(u32 width, u32 height, u32 spsId, H264Crop crop = {});

// One access unit of valid H.264 (baseline, CAVLC): a sequence parameter set
// of the id for width x height, a picture parameter set (id 0) naming it,
// and an IDR picture of flat grey, every macroblock intra 16x16 DC
// prediction without residual (one byte each).
std::vector<u8> flat_h264_picture(u32 width, u32 height, u32 idr, u32 spsId = 0, H264Crop crop = {});

// The HEVC access unit (Annex B) with the pic_width / pic_height of each of
// its sequence parameter sets replaced; the slices are the encoder's, so a
// decoder that takes it allocates for the new size and decodes what the
// slices hold. Empty when no SPS could be rewritten.
std::vector<u8> hevc_with_sps_size(const std::vector<u8>& unit, u32 width, u32 height);

} // namespace Kavo::test
