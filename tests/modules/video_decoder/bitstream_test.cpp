// H.264 SPS parser against streams made by ffmpeg and malformed input; the
// metadata SEI search.

#include <gtest/gtest.h>

#include "gl_test_env.h"
#include "coded_picture_writer.h"
#include "h264_fixture.h"
#include "video_bitstream/picture_size_limit.h"
#include "video_bitstream/sei_data_search.h"
#include "video_bitstream/sps_parser.h"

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

std::vector<u8> joined(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> out;
    for (const std::vector<u8>& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Annex B NAL units as length-prefixed ones (4-byte lengths), as MP4 holds them.
std::vector<u8> length_prefixed(const std::vector<u8>& annexB) {
    std::vector<u8> out;
    for (const test::NalUnit& n : test::split_nal_units(annexB)) {
        const u32 size = static_cast<u32>(n.bytes.size());
        out.insert(out.end(), {static_cast<u8>(size >> 24), static_cast<u8>(size >> 16), static_cast<u8>(size >> 8),
                               static_cast<u8>(size)});
        out.insert(out.end(), n.bytes.begin(), n.bytes.end());
    }
    return out;
}

ParameterSetScan scan(VideoCodec codec, const std::vector<u8>& bytes, NalFraming framing = {}) {
    return scan_sequence_sizes(codec, bytes.data(), bytes.size(), framing);
}

// The size a decoder allocates for is read from every sequence parameter set
// of a unit, before cropping, also where the SPS carries no video signal
// type (parse_sps refuses those), for H.264, HEVC and Motion JPEG.
TEST(SequenceSize, EverySequenceParameterSetsCodedSize) {
    const std::string dir = test::make_temp_dir("sequence_size");
    const std::string plain =
        test::make_h264_clip(dir, "plain", "testsrc2=size=638x358:rate=25", 1, "-pix_fmt yuv420p");
    const std::string hevc = test::make_hevc_clip(dir, "hevc", "testsrc2=size=638x358:rate=25", 1, "-pix_fmt yuv420p");
    const std::string mjpeg = test::make_mjpeg_clip(dir, "mjpeg", "testsrc2=size=638x358:rate=25", 1, "");
    ASSERT_FALSE(plain.empty() || hevc.empty() || mjpeg.empty());
    const std::vector<u8> h264Unit = test::read_bytes(plain);
    const std::vector<u8> hevcUnit = test::read_bytes(hevc);
    const std::vector<u8> jpeg = test::read_bytes(mjpeg);
    const std::vector<u8> small0 = test::h264_sps(320, 192, 0, test::H264Crop{0, 0, 0, 6});
    const std::vector<u8> slice = {0, 0, 0, 1, 0x65, 0x88, 0x84};

    struct Case {
        const char* name;
        VideoCodec codec;
        std::vector<u8> bytes;
        NalFraming framing;
        i32 found, unreadable;
        u32 width, height;
    };
    const Case cases[] = {
        // x264 codes 638x358 as 40 x 23 macroblocks and crops.
        {"h264 clip", VideoCodec::H264, h264Unit, {}, 1, 0, 640, 368},
        {"h264 clip, length-prefixed", VideoCodec::H264, length_prefixed(h264Unit), NalFraming{4}, 1, 0, 640, 368},
        {"cropped to 1280x720", VideoCodec::H264,
         test::h264_sps(12288, 12288, 0, test::H264Crop{0, 5504, 0, 5784}), {}, 1, 0, 12288, 12288},
        {"SPS id 1 behind a small SPS id 0", VideoCodec::H264,
         joined({small0, test::flat_h264_picture(1024, 512, 0, 1)}), {}, 2, 0, 1024, 512},
        {"SPS after the slice", VideoCodec::H264, joined({slice, test::h264_sps(8192, 8192, 3)}), {}, 1, 0, 8192, 8192},
        {"SPS cut short", VideoCodec::H264, {0, 0, 1, 0x67, 66, 0, 30}, {}, 1, 1, 0, 0},
        {"no SPS", VideoCodec::H264, slice, {}, 0, 0, 0, 0},
        // x265 codes 638x358 as 640x360 with a conformance window.
        {"hevc clip", VideoCodec::H265, hevcUnit, {}, 1, 0, 640, 360},
        {"hevc 12288x12288", VideoCodec::H265, test::hevc_with_sps_size(hevcUnit, 12288, 12288), {}, 1, 0, 12288,
         12288},
        {"hevc clip read as h264", VideoCodec::H264, hevcUnit, {}, 0, 0, 0, 0},
        {"jpeg", VideoCodec::Mjpeg, jpeg, {}, 1, 0, 638, 358},
        {"jpeg without a frame header", VideoCodec::Mjpeg, {0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, {}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ParameterSetScan s = scan(c.codec, c.bytes, c.framing);
        EXPECT_EQ(s.found, c.found) << c.name;
        EXPECT_EQ(s.unreadable, c.unreadable) << c.name;
        EXPECT_EQ(s.largest.width, c.width) << c.name;
        EXPECT_EQ(s.largest.height, c.height) << c.name;
    }

    // Every truncation of the HEVC SPS fails without a size.
    for (const test::NalUnit& n : test::split_nal_units(hevcUnit)) {
        if (((n.bytes[0] >> 1) & 0x3F) == 33) {
            EXPECT_TRUE(hevc_sps_coded_size(n.bytes.data() + 2, n.bytes.size() - 2).has_value());
            for (size_t cut = 0; cut < 16; ++cut) {
                EXPECT_FALSE(hevc_sps_coded_size(n.bytes.data() + 2, cut).has_value()) << cut;
            }
        }
    }
}

// The parameter sets of MP4's configuration records, and their framing.
TEST(SequenceSize, ConfigurationRecords) {
    const std::vector<u8> sps = test::h264_sps(8192, 8192, 0);
    std::vector<u8> avcc = {1, 66, 0, 52, 0xFF, 0xE1};
    const u16 length = static_cast<u16>(sps.size() - 4);
    avcc.insert(avcc.end(), {static_cast<u8>(length >> 8), static_cast<u8>(length)});
    avcc.insert(avcc.end(), sps.begin() + 4, sps.end());
    avcc.insert(avcc.end(), {0});
    NalFraming framing;
    ParameterSetScan s = scan_configuration_record(VideoCodec::H264, avcc.data(), avcc.size(), &framing);
    EXPECT_EQ(framing.lengthSize, 4);
    EXPECT_EQ(s.found, 1);
    EXPECT_EQ(s.largest.width, 8192u);
    // A record whose length runs past its end yields nothing more.
    avcc[7] = 0xFF;
    s = scan_configuration_record(VideoCodec::H264, avcc.data(), avcc.size(), &framing);
    EXPECT_EQ(s.found, 0);
    // Annex B extradata (MPEG-TS) is read as such.
    s = scan_configuration_record(VideoCodec::H264, sps.data(), sps.size(), &framing);
    EXPECT_EQ(s.found, 1);
}

// The bound: the largest level without a declared size; with one, a margin
// over its area (at least 1920x1088), never above the largest level.
TEST(SequenceSize, TheBoundFollowsTheDeclaredSize) {
    struct Case {
        i32 declaredWidth, declaredHeight;
        u32 width, height;
        bool allowed;
    };
    const Case cases[] = {
        {0, 0, 3840, 2160, true},       {0, 0, 8192, 4352, true},       {0, 0, 4352, 8192, true},
        {0, 0, 8192, 4368, false},      {0, 0, 8192, 8192, false},      {0, 0, 12288, 12288, false},
        {0, 0, 8208, 16, false},        {-5, 720, 8192, 4352, true},    {1056, 594, 1280, 720, true},
        {1056, 594, 2112, 1188, true},  {1056, 594, 8192, 4352, false}, {1056, 594, 2128, 1200, false},
        {320, 180, 1920, 1088, true},   {320, 180, 1920, 1104, false},  {1920, 1080, 3840, 2160, true},
        {8192, 8192, 8192, 4352, true}, {8192, 8192, 8192, 4368, false},
    };
    for (const Case& c : cases) {
        const PictureSizeLimit limit = PictureSizeLimit::declared(c.declaredWidth, c.declaredHeight);
        EXPECT_EQ(limit.allows(SequenceSize{c.width, c.height}), c.allowed)
            << c.width << "x" << c.height << " against " << c.declaredWidth << "x" << c.declaredHeight << ", "
            << limit.describe();
    }
}

// The gate: a refused sequence's units, also those without parameter sets,
// stay refused until a sequence within the bound starts; each refusal is
// counted and named with its sender.
TEST(SequenceSize, TheCheckRefusesASequenceUntilTheNextOneWithinTheBound) {
    CodedSequenceCheck check(VideoCodec::H264, PictureSizeLimit::declared(1056, 594));
    const std::vector<u8> small = test::flat_h264_picture(640, 352, 0);
    const std::vector<u8> large = test::flat_h264_picture(4096, 2160, 0);
    const std::vector<u8> slice = {0, 0, 0, 1, 0x41, 0x9A};
    const std::vector<u8> unreadable = {0, 0, 0, 1, 0x67, 66, 0, 30, 0, 0, 0, 1, 0x65, 0x88};
    int named = 0;
    const auto sender = [&] {
        ++named;
        return std::string("192.0.2.7:5000");
    };
    struct Step {
        const std::vector<u8>* unit;
        bool admitted;
    };
    const Step steps[] = {{&slice, true},  {&small, true},      {&slice, true}, {&large, false}, {&slice, false},
                          {&slice, false}, {&small, true},      {&slice, true}, {&unreadable, false},
                          {&slice, false}, {&small, true}};
    u64 refused = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(check.admit(steps[i].unit->data(), steps[i].unit->size(), sender), steps[i].admitted) << i;
        refused += steps[i].admitted ? 0 : 1;
    }
    EXPECT_EQ(check.refused(), refused);
    // Named once: the second refused sequence came within the same second.
    EXPECT_EQ(named, 1);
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
