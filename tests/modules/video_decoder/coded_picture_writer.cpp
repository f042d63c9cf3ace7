/*
 * Writes H.264 parameter sets and a flat picture from nothing, and gives the sequence parameter
 * sets of an existing HEVC stream another size. Both go through BitWriter: fields are appended bit
 * by bit in syntax order, then nal() closes the unit and frames it as Annex B. The HEVC half
 * splits the stream at its start codes, reads each SPS with BitReader as far as the size, and
 * writes it anew around the new values. No field is labelled in the bits, so a field added,
 * dropped or moved changes the meaning of all that follow.
 */
#include "coded_picture_writer.h"

#include "video_bitstream/rbsp_bits.h"

namespace Kavo::test {

// b must be 0 or 1, since a larger value would spill into bits already written. Bit 10 of the
// stream, for example, lands in byte 1 shifted left by 5.
void BitWriter::bit(u32 b) {
    if (count_ % 8 == 0) {
        bytes_.push_back(0);
    }
    bytes_.back() |= static_cast<u8>(b << (7 - count_ % 8));
    ++count_;
}

void BitWriter::u(int bits, u32 value) {
    for (int i = bits - 1; i >= 0; --i) {
        bit((value >> i) & 1u);
    }
}

void BitWriter::ue(u32 value) {
    // 64 bits wide so that the largest u32 plus one does not wrap. Value 7 gives v = 8 and length
    // 3, written as 000 then 1000.
    const u64 v = u64{value} + 1;
    int length = 0;
    while ((v >> length) > 1) {
        ++length;
    }
    u(length, 0);
    for (int i = length; i >= 0; --i) {
        bit(static_cast<u32>((v >> i) & 1u));
    }
}

void BitWriter::se(i32 value) {
    ue(value > 0 ? static_cast<u32>(2 * value - 1) : static_cast<u32>(-2 * static_cast<i64>(value)));
}

// Appends the stop bit to the writer's own bytes, so it is called once, after the last field.
std::vector<u8> BitWriter::nal(const std::vector<u8>& header) {
    bit(1);
    while (count_ % 8 != 0) {
        bit(0);
    }
    std::vector<u8> out = {0, 0, 0, 1};
    out.insert(out.end(), header.begin(), header.end());
    int zeros = 0;
    for (u8 b : bytes_) {
        // Two zeros followed by a byte of 3 or less would read as a start code or an escape: 00 00
        // 01 becomes 00 00 03 01. The count restarts after the inserted 3, and the byte itself is
        // then counted.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<u8> h264_sps(u32 width, u32 height, u32 spsId, H264Crop crop) {
    BitWriter sps;
    sps.u(8, 66);            // profile: baseline
    sps.u(8, 0);             // constraint flags
    sps.u(8, 52);            // level 5.2
    sps.ue(spsId);           // seq_parameter_set_id
    sps.ue(0);               // log2_max_frame_num_minus4
    // Type 2 derives picture order from frame_num, so neither this SPS nor the slice header
    // carries order count fields.
    sps.ue(2);               // pic_order_cnt_type
    sps.ue(1);               // max_num_ref_frames
    sps.u(1, 0);             // gaps_in_frame_num_value_allowed_flag
    // Both sizes must be at least 16, or the unsigned subtraction wraps. 1920 gives 119.
    sps.ue(width / 16 - 1);  // pic_width_in_mbs_minus1
    sps.ue(height / 16 - 1); // pic_height_in_map_units_minus1
    sps.u(1, 1);             // frame_mbs_only_flag
    sps.u(1, 1);             // direct_8x8_inference_flag
    const bool cropped = crop.left + crop.right + crop.top + crop.bottom > 0;
    sps.u(1, cropped ? 1 : 0); // frame_cropping_flag
    if (cropped) {
        sps.ue(crop.left);
        sps.ue(crop.right);
        sps.ue(crop.top);
        sps.ue(crop.bottom);
    }
    sps.u(1, 0); // vui_parameters_present_flag
    return sps.nal({0x67});
}

std::vector<u8> flat_h264_picture(u32 width, u32 height, u32 idr, u32 spsId, H264Crop crop) {
    BitWriter pps;
    pps.ue(0);     // pic_parameter_set_id
    pps.ue(spsId); // seq_parameter_set_id
    pps.u(1, 0);   // entropy_coding_mode_flag: CAVLC
    pps.u(1, 0);   // bottom_field_pic_order_in_frame_present_flag
    pps.ue(0);     // num_slice_groups_minus1
    pps.ue(0);     // num_ref_idx_l0_default_active_minus1
    pps.ue(0);     // num_ref_idx_l1_default_active_minus1
    pps.u(1, 0);   // weighted_pred_flag
    pps.u(2, 0);   // weighted_bipred_idc
    pps.se(0);     // pic_init_qp_minus26
    pps.se(0);     // pic_init_qs_minus26
    pps.se(0);     // chroma_qp_index_offset
    // Set so that the slice header may carry disable_deblocking_filter_idc.
    pps.u(1, 1);   // deblocking_filter_control_present_flag
    pps.u(1, 0);   // constrained_intra_pred_flag
    pps.u(1, 0);   // redundant_pic_cnt_present_flag
    BitWriter slice;
    slice.ue(0);       // first_mb_in_slice
    slice.ue(7);       // slice_type: I, every slice of the picture
    slice.ue(0);       // pic_parameter_set_id
    // Four bits wide because the SPS wrote log2_max_frame_num_minus4 as 0.
    slice.u(4, 0);     // frame_num
    // Two IDR pictures in a row must differ in this id, so callers pass a running number.
    slice.ue(idr % 2); // idr_pic_id
    slice.u(1, 0);     // no_output_of_prior_pics_flag
    slice.u(1, 0);     // long_term_reference_flag
    slice.se(0);       // slice_qp_delta
    slice.ue(1);       // disable_deblocking_filter_idc: off
    const u32 macroblocks = (width / 16) * (height / 16);
    // The codes 00100, 1, 1 and 1 join to 0010 0111, which is 0x27. The same byte serves every
    // macroblock because no neighbour ever has coefficients, which keeps the one-bit coeff_token
    // table in use.
    for (u32 i = 0; i < macroblocks; ++i) {
        // mb_type I_16x16_2_0_0 (ue 3), intra_chroma_pred_mode DC (ue 0),
        // mb_qp_delta 0 (se 0), the DC coefficients' coeff_token: none.
        slice.u(8, 0x27);
    }
    std::vector<u8> unit = h264_sps(width, height, spsId, crop);
    const std::vector<u8> p = pps.nal({0x68});
    const std::vector<u8> i = slice.nal({0x65});
    unit.insert(unit.end(), p.begin(), p.end());
    unit.insert(unit.end(), i.begin(), i.end());
    return unit;
}

namespace {

// Keeps a reference to the bytes, so the vector must outlive the reader. Reading past the end
// yields zeros and sets failed, which stays set, so a caller can check once after many reads.
class BitReader {
public:
    explicit BitReader(const std::vector<u8>& b) : bytes_(b) {}
    u32 bit() {
        if (pos_ >= bytes_.size() * 8) {
            failed = true;
            return 0;
        }
        const u32 b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    u32 u(int n) {
        u32 v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 1) | bit();
        }
        return v;
    }
    u32 ue() {
        int zeros = 0;
        // The failed check ends the loop when the data runs out, where bit() would return 0
        // forever. The loop also consumes the 1 bit: for 00100 it counts two zeros, and the result
        // is 3 + 0 = 3.
        while (!failed && bit() == 0) {
            ++zeros;
        }
        return (1u << zeros) - 1 + u(zeros);
    }
    size_t pos() const { return pos_; }
    bool failed = false;

private:
    const std::vector<u8>& bytes_;
    size_t pos_ = 0;
};

// The SPS NAL unit (header included, no start code) with a new size, behind a start code.
std::vector<u8> rewrite_hevc_sps(const u8* nal, size_t length, u32 width, u32 height) {
    // Skips the two-byte HEVC NAL header; length must be at least 2, which the caller checks.
    const std::vector<u8> bits = rbsp_from_payload(nal + 2, length - 2);
    BitReader r(bits);
    r.u(4);
    const u32 subLayers = r.u(3);
    r.u(1);
    r.u(32);
    r.u(32);
    r.u(32); // general profile, tier and level: 96 bits
    bool profile[8] = {};
    bool level[8] = {};
    for (u32 i = 0; i < subLayers; ++i) {
        profile[i] = r.u(1) != 0;
        level[i] = r.u(1) != 0;
    }
    // When there are sub-layers, the flag pairs are padded to eight entries with two reserved bits
    // each.
    if (subLayers > 0) {
        for (u32 i = subLayers; i < 8; ++i) {
            r.u(2);
        }
    }
    for (u32 i = 0; i < subLayers; ++i) {
        // A sub-layer's profile takes 88 bits and its level 8, each present only if flagged above.
        if (profile[i]) {
            r.u(32);
            r.u(32);
            r.u(24);
        }
        if (level[i]) {
            r.u(8);
        }
    }
    r.ue();
    // Only chroma_format_idc 3 is followed by separate_colour_plane_flag.
    if (r.ue() == 3) {
        r.u(1);
    }
    const size_t sizeAt = r.pos();
    r.ue();
    r.ue();
    const size_t restAt = r.pos();
    // Walks back over the padding to the last 1 bit, the stop bit. It is left out of the copy
    // because nal() writes a new one. With 16 bits ending in 10110000, stop goes from 16 to 12,
    // then to 11, and bits up to 10 are copied.
    size_t stop = bits.size() * 8;
    while (stop > restAt && ((bits[(stop - 1) / 8] >> (7 - (stop - 1) % 8)) & 1u) == 0) {
        --stop;
    }
    if (r.failed || stop <= restAt) {
        return {};
    }
    --stop; // the stop bit itself
    // The new sizes may take a different number of bits (64 takes 13, 1920 takes 21), which shifts
    // everything after them. The SPS is therefore copied bit by bit, from fresh readers, rather
    // than patched in place.
    BitReader copy(bits);
    BitWriter w;
    for (size_t i = 0; i < sizeAt; ++i) {
        w.u(1, copy.bit());
    }
    w.ue(width);
    w.ue(height);
    BitReader rest(bits);
    for (size_t i = 0; i < restAt; ++i) {
        rest.bit();
    }
    for (size_t i = restAt; i < stop; ++i) {
        w.u(1, rest.bit());
    }
    return w.nal({nal[0], nal[1]});
}

} // namespace

std::vector<u8> hevc_with_sps_size(const std::vector<u8>& unit, u32 width, u32 height) {
    std::vector<u8> out;
    bool rewritten = false;
    size_t i = 0;
    // Each NAL unit from its start code to the next.
    std::vector<std::pair<size_t, size_t>> units;
    while (i + 3 <= unit.size()) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            if (!units.empty()) {
                // Zeros before a start code are not part of the unit; this also drops the first
                // byte of a four-byte start code. The last unit keeps its end at the end of the
                // input.
                size_t end = i;
                while (end > units.back().first && unit[end - 1] == 0) {
                    --end;
                }
                units.back().second = end;
            }
            units.emplace_back(i + 3, unit.size());
            i += 3;
            continue;
        }
        ++i;
    }
    for (const auto& [from, to] : units) {
        // The NAL type is the six bits below the top bit: 0x42 gives 33, an SPS.
        if (to - from >= 2 && ((unit[from] >> 1) & 0x3F) == 33) {
            std::vector<u8> sps = rewrite_hevc_sps(unit.data() + from, to - from, width, height);
            if (!sps.empty()) {
                out.insert(out.end(), sps.begin(), sps.end());
                rewritten = true;
                continue;
            }
        }
        // Other units, and an SPS that could not be rewritten, keep their bytes but get a
        // four-byte start code whatever length theirs had.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(from),
                   unit.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return rewritten ? out : std::vector<u8>{};
}

} // namespace Kavo::test
