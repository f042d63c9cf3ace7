#include "video_bitstream/picture_size_limit.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "video_bitstream/rbsp_bits.h"
#include "video_bitstream/sps_parser.h"
#include "utils/log.h"

namespace Kavo {

namespace {

constexpr i32 kH264SpsNal = 7;
constexpr i32 kHevcSpsNal = 33;
// A sequence parameter set's size comes within its first bytes (H.264:
// after at most twelve scaling lists, under 2 KiB): a longer NAL unit is
// read this far.
constexpr size_t kSpsReadBytes = 4096;

// One NAL unit: its bytes from the header on.
struct Nal {
    const u8* data = nullptr;
    size_t length = 0;
};

// Calls f(nal) for every NAL unit of the data in the framing's way; a
// length that runs past the data ends the walk.
template <typename F> void for_each_nal(const u8* data, size_t length, NalFraming framing, F f) {
    if (data == nullptr) {
        return;
    }
    if (framing.lengthSize > 0) {
        const size_t n = static_cast<size_t>(framing.lengthSize);
        size_t at = 0;
        while (at + n <= length) {
            size_t size = 0;
            for (size_t i = 0; i < n; ++i) {
                size = (size << 8) | data[at + i];
            }
            at += n;
            if (size > length - at) {
                return;
            }
            f(Nal{data + at, size});
            at += size;
        }
        return;
    }
    size_t start = 0; // of the current unit's header, 0 while none
    bool inUnit = false;
    for (size_t i = 0; i + 2 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] > 1) {
            continue;
        }
        if (inUnit) {
            f(Nal{data + start, i - start});
            inUnit = false;
        }
        if (data[i + 2] == 1) {
            start = i + 3;
            inUnit = true;
            i += 2;
        }
    }
    if (inUnit && start < length) {
        f(Nal{data + start, length - start});
    }
}

bool is_sps(VideoCodec codec, const Nal& nal) {
    if (codec == VideoCodec::H264) {
        return nal.length >= 1 && (nal.data[0] & 0x1F) == kH264SpsNal;
    }
    // HEVC: only the base layer's sets reach a decoder of this system
    // (nuh_layer_id 0); the others have another syntax.
    return nal.length >= 2 && ((nal.data[0] >> 1) & 0x3F) == kHevcSpsNal &&
           (((nal.data[0] & 1) << 5) | (nal.data[1] >> 3)) == 0;
}

std::optional<SequenceSize> sps_size(VideoCodec codec, const Nal& nal) {
    const size_t header = codec == VideoCodec::H264 ? 1 : 2;
    const size_t payload = std::min(nal.length - header, kSpsReadBytes);
    return codec == VideoCodec::H264 ? h264_sps_coded_size(nal.data + header, payload)
                                     : hevc_sps_coded_size(nal.data + header, payload);
}

void add_to_scan(VideoCodec codec, const Nal& nal, ParameterSetScan& scan) {
    if (!is_sps(codec, nal)) {
        return;
    }
    ++scan.found;
    const std::optional<SequenceSize> size = sps_size(codec, nal);
    if (!size) {
        ++scan.unreadable;
    } else if (size->pixels() >= scan.largest.pixels()) {
        scan.largest = *size;
    }
}

u16 read_u16(const u8* p) {
    return static_cast<u16>((p[0] << 8) | p[1]);
}

void profile_tier_level(RbspBits& b, u32 maxSubLayersMinus1) {
    b.u(8);  // general_profile_space, general_tier_flag, general_profile_idc
    b.u(32); // general_profile_compatibility_flag[32]
    b.u(32); // progressive, interlaced, non-packed, frame-only flags and 28 of the 44 bits after them
    b.u(16); // the other 16 of them
    b.u(8);  // general_level_idc
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (u32 i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = b.flag();
        levelPresent[i] = b.flag();
    }
    if (maxSubLayersMinus1 > 0) {
        for (u32 i = maxSubLayersMinus1; i < 8; ++i) {
            b.u(2); // reserved_zero_2bits
        }
    }
    for (u32 i = 0; i < maxSubLayersMinus1 && !b.failed; ++i) {
        if (profilePresent[i]) {
            b.u(32);
            b.u(32);
            b.u(24); // 88 bits of the sub-layer's profile
        }
        if (levelPresent[i]) {
            b.u(8);
        }
    }
}

// A JPEG picture's frame header (SOF0..SOF15 but DHT, JPG and DAC): its size,
// looked for in the segments before the first scan. found 0 without one.
ParameterSetScan scan_jpeg(const u8* data, size_t length) {
    ParameterSetScan scan;
    if (data == nullptr || length < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return scan;
    }
    size_t at = 2;
    while (at + 4 <= length) {
        if (data[at] != 0xFF) {
            return scan;
        }
        const u8 marker = data[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return scan; // the scan (or the end) before any frame header
        }
        const size_t size = read_u16(data + at + 2);
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            ++scan.found;
            if (size < 7 || at + 9 > length) {
                ++scan.unreadable;
                return scan;
            }
            scan.largest.height = read_u16(data + at + 5);
            scan.largest.width = read_u16(data + at + 7);
            return scan;
        }
        at += 2 + size;
    }
    return scan;
}

} // namespace

PictureSizeLimit PictureSizeLimit::declared(i32 width, i32 height) {
    PictureSizeLimit limit;
    if (width <= 0 || height <= 0) {
        return limit;
    }
    limit.declaredWidth = static_cast<u32>(width);
    limit.declaredHeight = static_cast<u32>(height);
    limit.maxPixels = std::min(kLargestPicturePixels, declared_picture_pixels(width, height));
    return limit;
}

std::string PictureSizeLimit::describe() const {
    char text[160];
    if (declaredWidth == 0) {
        std::snprintf(text, sizeof(text), "any stream (at most %u a side and %" PRIu64 " pixels)", maxSide,
                      maxPixels);
    } else {
        std::snprintf(text, sizeof(text), "the stream's declared %ux%u (at most %" PRIu64 " pixels, %u a side)",
                      declaredWidth, declaredHeight, maxPixels, maxSide);
    }
    return text;
}

std::optional<SequenceSize> h264_sps_coded_size(const u8* payload, size_t length) {
    SequenceSize size;
    if (payload == nullptr || length == 0 ||
        !sps_parser::parse_sps_coded_size(payload, static_cast<i32>(std::min(length, kSpsReadBytes)), &size.width,
                                          &size.height)) {
        return std::nullopt;
    }
    return size;
}

// H.265 7.3.2.2.1, up to pic_height_in_luma_samples.
std::optional<SequenceSize> hevc_sps_coded_size(const u8* payload, size_t length) {
    if (payload == nullptr || length == 0) {
        return std::nullopt;
    }
    const std::vector<u8> rbsp = rbsp_from_payload(payload, std::min(length, kSpsReadBytes));
    RbspBits b(rbsp);
    b.u(4); // sps_video_parameter_set_id
    const u32 maxSubLayersMinus1 = b.u(3);
    b.flag(); // sps_temporal_id_nesting_flag
    if (maxSubLayersMinus1 > 6) {
        return std::nullopt;
    }
    profile_tier_level(b, maxSubLayersMinus1);
    b.ueMax(15); // sps_seq_parameter_set_id
    if (b.ueMax(3) == 3) { // chroma_format_idc
        b.flag();          // separate_colour_plane_flag
    }
    SequenceSize size;
    size.width = b.ue();
    size.height = b.ue();
    if (b.failed || size.width == 0 || size.height == 0) {
        return std::nullopt;
    }
    return size;
}

ParameterSetScan scan_sequence_sizes(VideoCodec codec, const u8* data, size_t length, NalFraming framing) {
    ParameterSetScan scan;
    if (codec == VideoCodec::Mjpeg) {
        return scan_jpeg(data, length);
    }
    if (codec != VideoCodec::H264 && codec != VideoCodec::H265) {
        return scan;
    }
    for_each_nal(data, length, framing, [&](const Nal& nal) { add_to_scan(codec, nal, scan); });
    return scan;
}

ParameterSetScan scan_configuration_record(VideoCodec codec, const u8* data, size_t length, NalFraming* framing) {
    ParameterSetScan scan;
    if (data == nullptr || length == 0 || data[0] != 1) {
        // Not a configuration record (version 1): Annex B parameter sets.
        return scan_sequence_sizes(codec, data, length);
    }
    // Each array entry: u16 length, then the NAL unit.
    auto take_units = [&](size_t at, u32 count) -> size_t {
        for (u32 i = 0; i < count; ++i) {
            if (at + 2 > length) {
                return length;
            }
            const size_t size = read_u16(data + at);
            at += 2;
            if (size > length - at) {
                return length;
            }
            add_to_scan(codec, Nal{data + at, size}, scan);
            at += size;
        }
        return at;
    };
    if (codec == VideoCodec::H264) {
        // avcC: version, profile, compatibility, level, 6 bits + lengthSizeMinusOne,
        // 3 bits + numOfSequenceParameterSets, the SPSs, numOfPictureParameterSets, the PPSs.
        if (length < 7) {
            return scan;
        }
        if (framing != nullptr) {
            framing->lengthSize = (data[4] & 3) + 1;
        }
        take_units(6, data[5] & 0x1F);
        return scan;
    }
    if (codec == VideoCodec::H265) {
        // hvcC: 22 bytes of header (lengthSizeMinusOne in the low bits of the
        // last), numOfArrays, each array: type byte, u16 numNalus, the units.
        if (length < 23) {
            return scan;
        }
        if (framing != nullptr) {
            framing->lengthSize = (data[21] & 3) + 1;
        }
        size_t at = 23;
        for (u32 array = 0; array < data[22] && at + 3 <= length; ++array) {
            const u32 count = read_u16(data + at + 1);
            at = take_units(at + 3, count);
        }
    }
    return scan;
}

std::optional<SequenceSize> find_sequence_size(VideoCodec codec, const u8* data, i32 length) {
    if (data == nullptr || length <= 0) {
        return std::nullopt;
    }
    const ParameterSetScan scan = scan_sequence_sizes(codec, data, static_cast<size_t>(length));
    if (scan.found == scan.unreadable) {
        return std::nullopt;
    }
    return scan.largest;
}

CodedSequenceCheck::CodedSequenceCheck(VideoCodec codec, PictureSizeLimit limit) : codec_(codec), limit_(limit) {}

bool CodedSequenceCheck::judge(const ParameterSetScan& scan, const std::function<std::string()>& sender) {
    if (scan.found == 0) {
        refused_ += refusing_ ? 1 : 0;
        return !refusing_; // the sequence goes on as it began
    }
    // Every refused sequence is a line; a sender can start them at will, so
    // at most one a second goes out.
    const bool refuse = scan.unreadable > 0 || !limit_.allows(scan.largest);
    if (refuse) {
        if (u64 held = 0; log_.allow(&held)) {
            const std::string from = sender ? sender() : std::string();
            const char* who = from.empty() ? "an unknown sender" : from.c_str();
            if (scan.unreadable > 0) {
                KAVO_LOG_ERROR("Refused a coded sequence from %s: its picture size cannot be read from its "
                               "parameter sets%s",
                               who, log_suppressed_note(held).c_str());
            } else {
                KAVO_LOG_ERROR("Refused a coded sequence of %ux%u pictures from %s: larger than %s%s",
                               scan.largest.width, scan.largest.height, who, limit_.describe().c_str(),
                               log_suppressed_note(held).c_str());
            }
        }
    }
    refusing_ = refuse;
    refused_ += refuse ? 1 : 0;
    return !refuse;
}

bool CodedSequenceCheck::admitConfiguration(const u8* data, size_t length,
                                            const std::function<std::string()>& sender) {
    NalFraming framing;
    const ParameterSetScan scan = scan_configuration_record(codec_, data, length, &framing);
    framing_ = framing;
    if (codec_ != VideoCodec::H264 && codec_ != VideoCodec::H265) {
        return true; // a JPEG stream has no configuration record
    }
    return judge(scan, sender);
}

bool CodedSequenceCheck::admit(const u8* data, size_t length, const std::function<std::string()>& sender) {
    return judge(scan_sequence_sizes(codec_, data, length, framing_), sender);
}

} // namespace Kavo
