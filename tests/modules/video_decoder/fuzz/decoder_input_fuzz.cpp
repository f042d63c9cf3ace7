// Outside bytes as coded video: the access units a capture hands to the
// software decoder, each also searched for the metadata SEI, its parameter
// sets parsed and their sizes scanned, as the captures of coded streams do.
// Input: one byte choosing the codec (even H.264, odd HEVC), then access
// units, each a little-endian u16 byte count and the bytes (a count past the
// end takes what is left).
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "video_bitstream/metadata_utils.h"
#include "video_bitstream/picture_size_limit.h"
#include "video_bitstream/sei_data_search.h"
#include "modules/video_decoder/software_picture_decoder.h"
#include "video_bitstream/sps_parser.h"
#include "video_bitstream/video_codec.h"
#include "utils/kavo_assert.h"

namespace {

using Kavo::i32;
using Kavo::u8;

// Every H.264 SPS of the unit (NAL type 7 after a start code) through the parser.
void parse_parameter_sets(const std::vector<u8>& unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1 || (unit[i + 3] & 0x1F) != 7) {
            continue;
        }
        size_t end = i + 4;
        while (end + 2 < unit.size() && !(unit[end] == 0 && unit[end + 1] == 0 && unit[end + 2] <= 1)) {
            ++end;
        }
        if (end + 2 >= unit.size()) {
            end = unit.size();
        }
        // An exact-size copy, so a read past the NAL unit is seen by the sanitizer.
        const std::vector<u8> payload(unit.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                      unit.begin() + static_cast<std::ptrdiff_t>(end));
        static const u8 empty = 0;
        sps_parser::SpsInfo info;
        if (sps_parser::parse_sps(payload.empty() ? &empty : payload.data(), static_cast<i32>(payload.size()),
                                  &info)) {
            KAVO_ASSERT(info.width > 0 && info.height > 0);
        }
    }
}

// The size check every unit passes before a decoder: the unit read as
// Annex B, as 4-byte length-prefixed units and as a configuration record.
void scan_parameter_sets(Kavo::VideoCodec codec, const std::vector<u8>& unit) {
    const Kavo::NalFraming framings[] = {{0}, {4}};
    for (const Kavo::NalFraming framing : framings) {
        const Kavo::ParameterSetScan scan = Kavo::scan_sequence_sizes(codec, unit.data(), unit.size(), framing);
        KAVO_ASSERT(scan.unreadable >= 0 && scan.unreadable <= scan.found);
    }
    Kavo::NalFraming framing;
    const Kavo::ParameterSetScan record = Kavo::scan_configuration_record(codec, unit.data(), unit.size(), &framing);
    KAVO_ASSERT(record.unreadable >= 0 && record.unreadable <= record.found);
    KAVO_ASSERT(framing.lengthSize >= 0 && framing.lengthSize <= 4);
}

void check_picture(const Kavo::DecodedPicture& picture) {
    KAVO_ASSERT(picture.frame.format == Kavo::VideoCaptureFormat::yuv ||
                picture.frame.format == Kavo::VideoCaptureFormat::nv12);
    KAVO_ASSERT(picture.frame.width > 0 && picture.frame.height > 0);
    KAVO_ASSERT(Kavo::frame_planes_hold_layout(picture.frame));
    // The copy a decoder keeps while no transfer fits reads every row.
    Kavo::OwnedFrame copy = Kavo::frame_new_owned_copy(picture.frame);
    KAVO_ASSERT(copy.frame.width == picture.frame.width);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    const Kavo::VideoCodec codec = (data[0] & 1) != 0 ? Kavo::VideoCodec::H265 : Kavo::VideoCodec::H264;
    auto decoder = Kavo::SoftwarePictureDecoder::create(static_cast<i32>(codec));
    KAVO_ASSERT(decoder != nullptr);
    size_t at = 1;
    while (at < size) {
        size_t length = data[at];
        if (at + 1 < size) {
            length |= static_cast<size_t>(data[at + 1]) << 8;
        }
        at += 2;
        if (at >= size) {
            break;
        }
        if (length > size - at) {
            length = size - at;
        }
        const std::vector<u8> unit(data + at, data + at + length);
        at += length;
        if (unit.empty()) {
            continue;
        }

        const u8* hit = sei_data_search::find_metadata_sei(unit.data(), static_cast<i32>(unit.size()));
        KAVO_ASSERT(hit == nullptr || (hit >= unit.data() && hit + 16 <= unit.data() + unit.size()));
        Kavo::OptionalFrameMetadata metadata = Kavo::extract_sei_metadata(unit.data(), static_cast<i32>(unit.size()), 0);
        const i32 trailer = Kavo::take_viewport_block(unit.data(), static_cast<i32>(unit.size()), &metadata);
        KAVO_ASSERT(trailer >= 0 && trailer <= static_cast<i32>(unit.size()));
        if (codec == Kavo::VideoCodec::H264) {
            parse_parameter_sets(unit);
        }
        scan_parameter_sets(codec, unit);
        decoder->decode(unit.data(), static_cast<i32>(unit.size()) - trailer, check_picture);
    }
    return 0;
}
