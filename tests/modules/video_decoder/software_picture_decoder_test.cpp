// The software decoder's pictures outlive its callback while their owner is
// kept: libavcodec decodes on (into other buffers) and a held picture keeps
// the bytes it had when it was handed out, also after the decoder is gone,
// for pictures decoded straight to 4:2:0 and for those converted to it.

#include <gtest/gtest.h>

#include <memory>

#include "h264_fixture.h"
#include "modules/video_decoder/software_picture_decoder.h"
#include "video_bitstream/video_codec.h"
#include "gl_test_env.h"

namespace Kavo {
namespace {

// name becomes the test's suffix, so it may hold only letters, digits and underscores; pixFmt goes
// to ffmpeg as the clip's pixel format.
struct HeldCase {
    const char* name;
    VideoCodec codec;
    const char* pixFmt;
};

// Returns one coded picture per element, or an empty list when no clip was made, which the
// caller's size check turns into a failure. The H.264 clips get a key frame at least every 4
// frames.
std::vector<std::vector<u8>> clip_units(const HeldCase& c, i32 frames) {
    const std::string dir = test::make_temp_dir("held_pictures");
    const std::string source = "testsrc2=size=96x64:rate=25";
    const std::string extra = std::string("-pix_fmt ") + c.pixFmt;
    if (c.codec == VideoCodec::Mjpeg) {
        const std::string clip = test::make_mjpeg_clip(dir, "clip", source, frames, extra);
        return clip.empty() ? std::vector<std::vector<u8>>{} : test::split_jpeg_pictures(test::read_bytes(clip));
    }
    const std::string clip = test::make_h264_clip(dir, "clip", source, frames, extra + " -g 4");
    return clip.empty() ? std::vector<std::vector<u8>>{} : test::split_access_units(test::read_bytes(clip));
}

// A picture's rows, plane after plane.
std::vector<u8> picture_bytes(const Frame& f) {
    // Copies rowBytes of each row and steps by the stride, so padding between rows is left out and
    // cannot cause a false difference.
    const PlaneLayout l = frame_get_plane_layout(f.format, f.width, f.height);
    std::vector<u8> out;
    for (int i = 0; i < frame_plane_count(f.format); ++i) {
        for (i32 y = 0; y < l.rows[i]; ++y) {
            const u8* row = f.planes[i] + static_cast<i64>(y) * f.strides[i];
            out.insert(out.end(), row, row + l.rowBytes[i]);
        }
    }
    return out;
}

class HeldPictures : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldPictures, KeepTheirBytesWhileDecodingGoesOnAndAfterTheDecoder) {
    const HeldCase c = GetParam();
    constexpr i32 kFrames = 12;
    const std::vector<std::vector<u8>> units = clip_units(c, kFrames);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames)) << "ffmpeg made no clip";
    std::unique_ptr<SoftwarePictureDecoder> decoder = SoftwarePictureDecoder::create(static_cast<i32>(c.codec));
    ASSERT_NE(decoder, nullptr);

    // frame carries only pointers to the planes, and owner keeps the memory behind them alive.
    // bytes is a separate copy to compare against later.
    struct Held {
        Frame frame;
        std::shared_ptr<const void> owner;
        std::vector<u8> bytes; // as handed out
    };
    std::vector<Held> held;
    for (const std::vector<u8>& unit : units) {
        const PictureDecodeResult r =
            decoder->decode(unit.data(), static_cast<i32>(unit.size()), [&](const DecodedPicture& p) {
                // A failed ASSERT here leaves only the lambda, so that picture is not stored and
                // the count check after the loop fails too.
                ASSERT_NE(p.owner, nullptr);
                EXPECT_TRUE(frame_planes_hold_layout(p.frame));
                held.push_back({p.frame, p.owner, picture_bytes(p.frame)});
            });
        ASSERT_FALSE(r.failed);
    }
    // Every unit must have given its picture by now, as nothing is flushed out of the decoder
    // afterwards.
    ASSERT_EQ(held.size(), static_cast<size_t>(kFrames));
    // The clip moves: a picture overwritten by a later one would show.
    for (size_t i = 1; i < held.size(); ++i) {
        ASSERT_NE(held[i].bytes, held[i - 1].bytes) << "pictures " << i - 1 << " and " << i << " are alike";
    }
    // First pass, with the decoder still alive: picture 0 has had eleven more decoded after it, so
    // a reused buffer would differ from its copy.
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(picture_bytes(held[i].frame), held[i].bytes) << "picture " << i << " changed while held";
    }
    // From here on the planes are kept alive by the owners in held alone, so the second pass fails
    // if a picture's memory belonged to the decoder.
    decoder.reset();
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(picture_bytes(held[i].frame), held[i].bytes) << "picture " << i << " after the decoder went";
    }
}

// Each codec runs once with 4:2:0 input and once with a layout that has to be converted, since the
// two paths may get their picture memory from different places.
INSTANTIATE_TEST_SUITE_P(Layouts, HeldPictures,
                         ::testing::Values(HeldCase{"h264_420", VideoCodec::H264, "yuv420p"},
                                           HeldCase{"h264_444_converted", VideoCodec::H264, "yuv444p"},
                                           HeldCase{"mjpeg_420", VideoCodec::Mjpeg, "yuvj420p"},
                                           HeldCase{"mjpeg_422_converted", VideoCodec::Mjpeg, "yuvj422p"}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Kavo
