// H.264 SPS parser against streams made by ffmpeg and malformed input; the
// metadata SEI search.

#include <gtest/gtest.h>

#include "gl_test_env.h"
#include "h264_fixture.h"
#include "modules/video_decoder/picture_size_limit.h"
#include "modules/video_decoder/sei_data_search.h"
#include "modules/video_decoder/sps_parser.h"

namespace Kavo {
namespace {

std::vector<u8> first_sps_payload(const std::string& path) {
    for (const test::NalUnit& n : test::split_nal_units(test::read_bytes(path))) {
        if (n.type == 7) {
            return std::vector<u8>(n.bytes.begin() + 1, n.bytes.end());
        }
    }
    return {};
}

struct SpsCase {
    const char* name;
    const char* source;
    const char* extra;
    u32 width, height;
    u8 profile;
    u8 fullRange, primaries, matrix;
};

TEST(SpsParser, StreamsMadeByFfmpeg) {
    const std::string dir = test::make_temp_dir("sps");
    const SpsCase cases[] = {
        {"hd", "testsrc2=size=1920x1080:rate=25", "-pix_fmt yuv420p -profile:v high -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv",
         1920, 1080, 100, 0, 1, 1},
        {"odd", "testsrc2=size=638x358:rate=25", "-pix_fmt yuv420p -profile:v baseline -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m -color_range pc",
         638, 358, 66, 1, 6, 6},
        {"interlaced", "testsrc2=size=720x576:rate=25", "-pix_fmt yuv420p -flags +ildct+ilme -x264-params tff=1 -colorspace bt470bg -color_primaries bt470bg -color_trc gamma28 -color_range tv",
         720, 576, 100, 0, 5, 5},
        {"yuv444", "testsrc2=size=320x240:rate=25", "-pix_fmt yuv444p -colorspace bt709 -color_primaries bt709 -color_trc bt709",
         320, 240, 244, 0, 1, 1},
    };
    for (const SpsCase& c : cases) {
        const std::string path = test::make_h264_clip(dir, c.name, c.source, 1, c.extra);
        ASSERT_FALSE(path.empty()) << c.name;
        const std::vector<u8> sps = first_sps_payload(path);
        ASSERT_FALSE(sps.empty()) << c.name;
        sps_parser::SpsInfo info;
        ASSERT_TRUE(sps_parser::parse_sps(sps.data(), static_cast<i32>(sps.size()), &info)) << c.name;
        EXPECT_EQ(info.width, c.width) << c.name;
        EXPECT_EQ(info.height, c.height) << c.name;
        EXPECT_EQ(info.profile_idc, c.profile) << c.name;
        EXPECT_EQ(info.video_full_range_flag, c.fullRange) << c.name;
        EXPECT_EQ(info.colour_primaries, c.primaries) << c.name;
        EXPECT_EQ(info.matrix_coefficients, c.matrix) << c.name;

        // Trailing zero bytes are allowed; every truncation fails without touching the result.
        std::vector<u8> padded = sps;
        padded.insert(padded.end(), 3, 0);
        EXPECT_TRUE(sps_parser::parse_sps(padded.data(), static_cast<i32>(padded.size()), &info)) << c.name;
        for (size_t cut = 0; cut < sps.size(); ++cut) {
            sps_parser::SpsInfo untouched;
            untouched.width = 12345;
            EXPECT_FALSE(sps_parser::parse_sps(sps.data(), static_cast<i32>(cut), &untouched)) << c.name << " " << cut;
            EXPECT_EQ(untouched.width, 12345u);
        }
        // Further NAL units after the SPS are trailing data.
        std::vector<u8> withPps = sps;
        const u8 more[] = {0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
        withPps.insert(withPps.end(), std::begin(more), std::end(more));
        EXPECT_FALSE(sps_parser::parse_sps(withPps.data(), static_cast<i32>(withPps.size()), &info)) << c.name;
    }
}

TEST(SpsParser, MissingSignalTypeAndAbsurdValues) {
    const std::string dir = test::make_temp_dir("sps_vui");
    // Without colour options x264 writes no video signal type.
    const std::string path = test::make_h264_clip(dir, "plain", "testsrc2=size=320x240:rate=25", 1, "-pix_fmt yuv420p");
    ASSERT_FALSE(path.empty());
    const std::vector<u8> sps = first_sps_payload(path);
    sps_parser::SpsInfo info;
    EXPECT_FALSE(sps_parser::parse_sps(sps.data(), static_cast<i32>(sps.size()), &info));
    // Baseline profile, level 30, id 0, log2 frame num 4, poc type 2, 1 ref,
    // width in mbs ue with 31 leading zeros (out of range), then garbage.
    const u8 absurd[] = {66, 0, 30, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF};
    EXPECT_FALSE(sps_parser::parse_sps(absurd, sizeof(absurd), &info));
    const u8 empty[] = {0};
    EXPECT_FALSE(sps_parser::parse_sps(empty, 0, &info));
}

// The size an access unit's SPS announces is read up to its cropping, also
// where the SPS carries no video signal type (parse_sps refuses those), and
// held against the largest picture a stream may carry.
TEST(SequenceSize, ReadBeforeDecodingAndHeldToTheLargestPicture) {
    const std::string dir = test::make_temp_dir("sequence_size");
    const std::string plain =
        test::make_h264_clip(dir, "plain", "testsrc2=size=638x358:rate=25", 1, "-pix_fmt yuv420p");
    ASSERT_FALSE(plain.empty());
    const std::vector<u8> unit = test::read_bytes(plain);
    const std::optional<SequenceSize> size =
        find_sequence_size(VideoCodec::H264, unit.data(), static_cast<i32>(unit.size()));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 638u);
    EXPECT_EQ(size->height, 358u);
    EXPECT_FALSE(find_sequence_size(VideoCodec::H265, unit.data(), static_cast<i32>(unit.size())));
    EXPECT_FALSE(find_sequence_size(VideoCodec::Mjpeg, unit.data(), static_cast<i32>(unit.size())));
    // An SPS after a slice belongs to no sequence of this access unit.
    std::vector<u8> sliceFirst = {0, 0, 0, 1, 0x65, 0x88};
    sliceFirst.insert(sliceFirst.end(), unit.begin(), unit.end());
    EXPECT_FALSE(find_sequence_size(VideoCodec::H264, sliceFirst.data(), static_cast<i32>(sliceFirst.size())));

    struct Case {
        u32 width, height;
        bool allowed;
    };
    const Case cases[] = {
        {3840, 2160, true}, {8192, 4352, true},  {4352, 8192, true},  {8192, 4368, false},
        {8192, 8192, false}, {12288, 12288, false}, {8208, 16, false}, {16, 8208, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(picture_size_allowed(SequenceSize{c.width, c.height}), c.allowed) << c.width << "x" << c.height;
    }
}

TEST(SeiSearch, FindsTheFirstIdentifier) {
    const u8* id = sei_data_search::kMetadataSeiUuid;
    std::vector<u8> frame = {0, 0, 0, 1, 6, 5, 20};
    EXPECT_EQ(sei_data_search::find_metadata_sei(frame.data(), static_cast<i32>(frame.size())), nullptr);
    const size_t first = frame.size();
    frame.insert(frame.end(), id, id + 16);
    frame.insert(frame.end(), {1, 2, 3, 4});
    frame.insert(frame.end(), id, id + 16);
    EXPECT_EQ(sei_data_search::find_metadata_sei(frame.data(), static_cast<i32>(frame.size())), frame.data() + first);
    // At the very end.
    std::vector<u8> tail = {9, 9};
    tail.insert(tail.end(), id, id + 16);
    EXPECT_EQ(sei_data_search::find_metadata_sei(tail.data(), static_cast<i32>(tail.size())), tail.data() + 2);
    // 15 bytes never match; an emulation-prevention byte inside prevents a match.
    EXPECT_EQ(sei_data_search::find_metadata_sei(id, 15), nullptr);
    std::vector<u8> broken(id, id + 16);
    broken.insert(broken.begin() + 8, 0x03);
    EXPECT_EQ(sei_data_search::find_metadata_sei(broken.data(), static_cast<i32>(broken.size())), nullptr);
}

} // namespace
} // namespace Kavo
