// The encoder back-end on the software stand-ins (CUDA on the CPU, libx264):
// output written into the input texture on real GL is encoded, decoded with
// libavcodec and compared with what was written (the texture reaches the
// encoder mapped through the CUDA binding and converted by the rgb_to_nv12
// kernel, checked against the read-back path, or read back and converted on
// the CPU when the driver refuses the kernels); parameter sets, forced IDR,
// metadata SEI, size changes, the settings mapping and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/cuda/cuda_device.h"
#include "common/cuda/cuda_kernels.h"
#include "common/cuda/gl_to_cuda.h"
#include "common/cuda/rgb_to_nv12.h"
#include "graphics/gl/gl_api.h"
#include "common/encoder_settings_utils.h"
#include "common/refused_module_images.h"
#include "encoder_test_support.h"
#include "gl_test_env.h"
#include "video_bitstream/picture_recovery_gate.h"
#include "modules/video_encoder/nvenc/video_encoder_backend_nvenc.h"
#include "modules/video_encoder/video_encoder_backend.h"

namespace Kavo {
namespace {

using test::H264Decoder;
using test::LogLines;

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::gl_test_context());
        static CudaDevice device = CudaDevice::create(0);
        ASSERT_TRUE(device.isValid());
        context_.cuda = &device;
    }

    static Config::VideoEncoderSettings settings(i32 w, i32 h) {
        Config::VideoEncoderSettings s;
        s.width = w;
        s.height = h;
        s.codec = Config::VideoCodec::h264;
        s.preset = Config::NvencPreset::low_latency_high_performance;
        s.rate_control_mode = Config::NvencRateControlMode::cbr;
        s.bitrate = 20000000;
        s.frames_type = Config::NvencFramesType::p;
        return s;
    }

    // One frame through the back-end as the streamer drives it.
    void frame(VideoEncoderBackend& b, const Config::VideoEncoderSettings& s, i32 index, PodVec<u8>* out,
               Slice<const u8> metadata = {}, bool forceIntra = false, r32 factor = 1.0f) {
        b.reconfigure(s, factor);
        Texture t = b.getInputTexture();
        ASSERT_TRUE(t.isValid());
        test::upload_pattern(t, test::make_pattern(t.getWidth(), t.getHeight(), index), t.getWidth(), t.getHeight());
        b.encode(out, metadata, forceIntra);
    }

    VideoEncoderContext context_;
};

struct MatrixCase {
    ColorFormat format;
    i32 colorspace; // AVColorSpace: 1 BT.709, 6 SMPTE 170M
    i32 range;      // AVColorRange: 1 limited, 2 full
};

class EncoderMatrixTest : public EncoderTest, public ::testing::WithParamInterface<MatrixCase> {
protected:
    void expectDecodedStreamMatches(bool kernelsRefused);
};

// Both input paths: the rgb_to_nv12 kernels, and a driver that refuses
// their module images (as a real one refuses these), where the picture is
// read back and converted on the CPU.
TEST_P(EncoderMatrixTest, DecodedStreamMatchesTheRenderedPictureWithoutBFrames) {
    for (const bool kernelsRefused : {false, true}) {
        SCOPED_TRACE(kernelsRefused ? "kernels refused" : "kernels");
        expectDecodedStreamMatches(kernelsRefused);
    }
}

void EncoderMatrixTest::expectDecodedStreamMatches(bool kernelsRefused) {
    const MatrixCase c = GetParam();
    Config::VideoEncoderSettings s = settings(640, 360);
    s.color_format = c.format;
    std::unique_ptr<VideoEncoderBackend> backend;
    if (kernelsRefused) {
        test::RefusedModuleImages refused;
        backend = create_video_encoder_backend(context_, s);
    } else {
        backend = create_video_encoder_backend(context_, s);
    }
    ASSERT_NE(backend, nullptr);
    H264Decoder decoder;
    PodVec<u8> out;
    constexpr i32 kFrames = 12;
    for (i32 i = 0; i < kFrames; ++i) {
        frame(*backend, s, i, &out);
        ASSERT_GT(out.len, 0) << "frame " << i;
        if (i == 0) {
            const auto types = test::nal_types(out.data, static_cast<size_t>(out.len));
            ASSERT_GE(types.size(), 3u);
            EXPECT_EQ(types[0], 7) << "SPS first";
            EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end()) << "PPS";
            EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << "IDR";
        }
        ASSERT_TRUE(decoder.decode(out.data, static_cast<size_t>(out.len)));
        // Zero latency: each access unit gives its picture at once.
        ASSERT_EQ(decoder.pictures().size(), static_cast<size_t>(i + 1)) << "frame " << i;
    }
    EXPECT_EQ(decoder.hasBFrames(), 0);
    for (i32 i = 0; i < kFrames; ++i) {
        const auto& pic = decoder.pictures()[static_cast<size_t>(i)];
        ASSERT_EQ(pic.width, 640);
        ASSERT_EQ(pic.height, 360);
        EXPECT_EQ(pic.colorspace, c.colorspace);
        EXPECT_EQ(pic.colorRange, c.range);
        EXPECT_GE(test::psnr_rgb(pic.rgba, test::make_pattern(640, 360, i)), 35.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, EncoderMatrixTest,
                         ::testing::Values(MatrixCase{ColorFormat::y_cb_cr_hd_reduced, 1, 1},
                                           MatrixCase{ColorFormat::y_cb_cr_hd_full, 1, 2},
                                           MatrixCase{ColorFormat::y_cb_cr_sd_reduced, 6, 1},
                                           MatrixCase{ColorFormat::y_cb_cr_sd_full, 6, 2}));

TEST_F(EncoderTest, HevcDecodesToThePictureWithVpsSeiAndForcedIdr) {
    Config::VideoEncoderSettings s = settings(640, 352);
    s.codec = Config::VideoCodec::hevc;
    auto backend = create_video_encoder_backend(context_, s);
    ASSERT_NE(backend, nullptr);
    H264Decoder decoder(true);
    PodVec<u8> out;
    const u8 bytes[] = {9, 8, 7, 0, 0, 3};
    constexpr i32 kFrames = 8;
    for (i32 i = 0; i < kFrames; ++i) {
        const bool force = i == 5;
        frame(*backend, s, i, &out, i == 2 ? Slice<const u8>{bytes, 6} : Slice<const u8>{}, force);
        const auto types = test::nal_types(out.data, static_cast<size_t>(out.len), true);
        ASSERT_FALSE(types.empty()) << "frame " << i;
        if (i == 2) {
            const u8* begin = out.data;
            const u8* end = out.data + out.len;
            EXPECT_NE(std::search(begin, end, kMetadataSeiUuid.begin(), kMetadataSeiUuid.end()), end)
                << "identifier in the access unit";
            EXPECT_NE(std::find(types.begin(), types.end(), 39), types.end()) << "prefix SEI";
        }
        const bool idr = std::find_if(types.begin(), types.end(), [](i32 t) { return t == 19 || t == 20; }) !=
                         types.end();
        if (i == 0 || force) {
            EXPECT_EQ(types.front(), 32) << "VPS first on frame " << i;
            EXPECT_TRUE(idr) << "frame " << i;
        } else {
            EXPECT_FALSE(idr) << "frame " << i;
        }
        ASSERT_TRUE(decoder.decode(out.data, static_cast<size_t>(out.len)));
        ASSERT_EQ(decoder.pictures().size(), static_cast<size_t>(i + 1)) << "zero latency, frame " << i;
    }
    EXPECT_EQ(decoder.hasBFrames(), 0);
    for (i32 i = 0; i < kFrames; ++i) {
        const auto& pic = decoder.pictures()[static_cast<size_t>(i)];
        EXPECT_EQ(pic.width, 640);
        EXPECT_GE(test::psnr_rgb(pic.rgba, test::make_pattern(640, 352, i)), 35.0) << "frame " << i;
    }
    bool found = false;
    for (const auto& sei : decoder.pictures()[2].unregisteredSei) {
        if (sei.size() == 22 && std::memcmp(sei.data(), kMetadataSeiUuid.data(), 16) == 0) {
            EXPECT_EQ(std::vector<u8>(sei.begin() + 16, sei.end()), std::vector<u8>(bytes, bytes + 6));
            found = true;
        }
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(decoder.pictures()[2].unregisteredSei);
}

// HEVC with intra refresh and no key frames asked for, as a streamer sends
// it: a receiver that joins late (or loses a frame) holds its pictures back
// until the next start point, which must come within one refresh period, and
// from there shows exactly the pictures a receiver that saw everything shows.
TEST_F(EncoderTest, HevcIntraRefreshGivesALateReceiverAStartPointEveryPeriod) {
    Config::VideoEncoderSettings s = settings(320, 192);
    s.codec = Config::VideoCodec::hevc;
    s.intra_refresh = true;
    s.auto_intra_refresh = false;
    s.intra_refresh_period = 8;
    s.intra_refresh_count = 7;
    auto backend = create_video_encoder_backend(context_, s);
    ASSERT_NE(backend, nullptr);
    constexpr i32 kFrames = 20;
    constexpr i32 kJoin = 3; // the late receiver's first frame
    H264Decoder everything(true);
    H264Decoder late(true);
    PictureRecoveryGate gate(VideoCodec::H265);
    gate.noteGap();
    PodVec<u8> out;
    i32 firstShown = -1;
    std::vector<i32> shown;
    for (i32 i = 0; i < kFrames; ++i) {
        frame(*backend, s, i, &out);
        ASSERT_GT(out.len, 0) << "frame " << i;
        ASSERT_TRUE(everything.decode(out.data, static_cast<size_t>(out.len))) << "frame " << i;
        if (i < kJoin) {
            continue;
        }
        if (gate.admit(out.data, out.len)) {
            firstShown = firstShown < 0 ? i : firstShown;
            shown.push_back(i);
            ASSERT_TRUE(late.decode(out.data, static_cast<size_t>(out.len))) << "frame " << i;
        }
    }
    ASSERT_GE(firstShown, kJoin) << "the late receiver never reached a start point";
    EXPECT_LE(firstShown, kJoin + s.intra_refresh_period) << "no start point within a refresh period";
    EXPECT_EQ(gate.heldBack(), static_cast<u64>(firstShown - kJoin));
    EXPECT_EQ(shown.size(), static_cast<size_t>(kFrames - firstShown)) << "every picture after the start point shows";
    ASSERT_EQ(late.pictures().size(), shown.size());
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(late.pictures()[k].rgba, everything.pictures()[static_cast<size_t>(shown[k])].rgba)
            << "frame " << shown[k] << " differs from the whole stream's";
    }
}

TEST_F(EncoderTest, ForcedIntraGivesIdrWithParameterSets) {
    Config::VideoEncoderSettings s = settings(320, 240);
    auto backend = create_video_encoder_backend(context_, s);
    ASSERT_NE(backend, nullptr);
    PodVec<u8> out;
    for (i32 i = 0; i < 6; ++i) {
        const bool force = i == 4;
        frame(*backend, s, i, &out, {}, force);
        const auto types = test::nal_types(out.data, static_cast<size_t>(out.len));
        const bool idr = std::find(types.begin(), types.end(), 5) != types.end();
        if (i == 0 || force) {
            EXPECT_TRUE(idr) << "frame " << i;
            EXPECT_EQ(types.front(), 7) << "frame " << i;
        } else {
            EXPECT_FALSE(idr) << "frame " << i;
            EXPECT_NE(types.front(), 7) << "no parameter sets within the second, frame " << i;
        }
    }
}

TEST_F(EncoderTest, MetadataGoesOutAsUserDataUnregisteredSei) {
    Config::VideoEncoderSettings s = settings(320, 240);
    auto backend = create_video_encoder_backend(context_, s);
    ASSERT_NE(backend, nullptr);
    H264Decoder decoder;
    PodVec<u8> out;
    const u8 bytes[] = {1, 2, 3, 0, 0, 1, 0xFF, 42};
    frame(*backend, s, 0, &out, Slice<const u8>{bytes, 8});
    ASSERT_TRUE(decoder.decode(out.data, static_cast<size_t>(out.len)));
    static const u8 empty = 0;
    frame(*backend, s, 1, &out, Slice<const u8>{&empty, 0});
    ASSERT_TRUE(decoder.decode(out.data, static_cast<size_t>(out.len)));
    frame(*backend, s, 2, &out);
    ASSERT_TRUE(decoder.decode(out.data, static_cast<size_t>(out.len)));
    ASSERT_EQ(decoder.pictures().size(), 3u);
    auto userSei = [](const test::DecodedPicture& p) {
        std::vector<std::vector<u8>> ours;
        for (const auto& sei : p.unregisteredSei) {
            if (sei.size() >= 16 && std::memcmp(sei.data(), kMetadataSeiUuid.data(), 16) == 0) {
                ours.push_back(sei);
            }
        }
        return ours;
    };
    const auto first = userSei(decoder.pictures()[0]);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(std::vector<u8>(first[0].begin() + 16, first[0].end()), std::vector<u8>(bytes, bytes + 8));
    const auto second = userSei(decoder.pictures()[1]);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].size(), 16u) << "an empty payload still carries the identifier";
    EXPECT_TRUE(userSei(decoder.pictures()[2]).empty());
}

TEST_F(EncoderTest, SizeChangeGivesNewInputBufferAndThreeFramesWithParameterSets) {
    Config::VideoEncoderSettings s = settings(640, 360);
    auto backend = create_video_encoder_backend(context_, s);
    ASSERT_NE(backend, nullptr);
    H264Decoder decoder;
    PodVec<u8> out;
    for (i32 i = 0; i < 3; ++i) {
        frame(*backend, s, i, &out);
        ASSERT_TRUE(decoder.decode(out.data, static_cast<size_t>(out.len)));
    }
    s.width = 320;
    s.height = 180;
    for (i32 i = 3; i < 8; ++i) {
        frame(*backend, s, i, &out);
        EXPECT_EQ(backend->getInputTexture().getWidth(), 320);
        const auto types = test::nal_types(out.data, static_cast<size_t>(out.len));
        if (i < 6) {
            EXPECT_EQ(types.front(), 7) << "parameter sets on frame " << i;
        } else {
            EXPECT_NE(types.front(), 7) << "frame " << i;
        }
        ASSERT_TRUE(decoder.decode(out.data, static_cast<size_t>(out.len)));
    }
    ASSERT_EQ(decoder.pictures().size(), 8u);
    EXPECT_EQ(decoder.pictures()[2].width, 640);
    EXPECT_EQ(decoder.pictures()[3].width, 320);
    EXPECT_EQ(decoder.pictures()[3].height, 180);
    EXPECT_TRUE(decoder.pictures()[3].key);
    EXPECT_GE(test::psnr_rgb(decoder.pictures()[7].rgba, test::make_pattern(320, 180, 7)), 35.0);
}

// The test picture with detail everywhere: moving noise on top of the
// plasma, so that the encoder has a use for every bit it is given.
std::vector<u8> detailed_pattern(i32 w, i32 h, i32 frame) {
    std::vector<u8> p = test::make_pattern(w, h, frame);
    u32 hash = 2166136261u ^ static_cast<u32>(frame);
    for (size_t k = 0; k < p.size(); ++k) {
        hash = (hash ^ static_cast<u32>(k)) * 16777619u;
        p[k] = static_cast<u8>(std::clamp(static_cast<i32>(p[k]) + static_cast<i32>(hash >> 27) - 16, 0, 255));
    }
    return p;
}

// Bytes of an access unit outside its filler data (H.264 NAL unit type 12).
i64 coded_bytes_without_filler(const u8* data, size_t size) {
    i64 filler = 0;
    size_t nalStart = 0;
    bool inFiller = false;
    for (size_t i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (inFiller) {
                filler += static_cast<i64>(i - nalStart);
            }
            nalStart = i + 3;
            inFiller = nalStart < size && (data[nalStart] & 0x1F) == 12;
            i += 2;
        }
    }
    if (inFiller) {
        filler += static_cast<i64>(size - nalStart);
    }
    return static_cast<i64>(size) - filler;
}

// Mean frame size over each second against bitrate x factor / frame rate (the
// back-end declares 60 frames per second to the encoder), on a detailed
// moving picture; a factor change is followed within a second.
TEST_F(EncoderTest, FrameSizeFollowsBitrateAndFactor) {
    constexpr i32 kW = 640;
    constexpr i32 kH = 360;
    Config::VideoEncoderSettings s = settings(kW, kH);
    s.bitrate = 3000000;
    VideoEncoderContext context = context_;
    context.configuratorConnected = true; // the settings' bitrate as given
    auto backend = create_video_encoder_backend(context, s);
    ASSERT_NE(backend, nullptr);
    PodVec<u8> out;
    auto second = [&](i32 first, r32 factor) {
        i64 bytes = 0;
        for (i32 i = first; i < first + 60; ++i) {
            backend->reconfigure(s, factor);
            Texture t = backend->getInputTexture();
            test::upload_pattern(t, detailed_pattern(kW, kH, i), kW, kH);
            backend->encode(&out, {}, false);
            bytes += out.len;
        }
        return static_cast<r64>(bytes) / 60.0;
    };
    second(0, 1.0f); // the rate control settles
    const r64 target = 3000000.0 / 60.0 / 8.0;
    const r64 full = second(60, 1.0f);
    EXPECT_NEAR(full, target, 0.15 * target);
    EXPECT_EQ(backend->bitrateInForce(), std::optional<i64>(3000000)) << "the rate the back-end says it runs at";
    const r64 half = second(120, 0.5f);
    EXPECT_NEAR(half, target * 0.5, 0.15 * target * 0.5);
    EXPECT_EQ(backend->bitrateInForce(), std::optional<i64>(1500000));
}

// Constant rate with a one-frame buffer, as the hardware encoder keeps it:
// after a long stretch at a low target (a capped link, ten seconds of
// frames at 30 a second) a raised target is met at once, frame by frame, and the picture
// itself (its filler data aside) takes the new budget within a few frames;
// a rate control that kept the long stretch's history would hold the
// pictures small for seconds and pad them with filler.
TEST_F(EncoderTest, ARaisedTargetIsMetWithinAFewFramesAfterALongLowOne) {
    constexpr i32 kW = 320;
    constexpr i32 kH = 180;
    Config::VideoEncoderSettings s = settings(kW, kH);
    s.bitrate = 1000000;
    VideoEncoderContext context = context_;
    context.configuratorConnected = true; // the settings' bitrate as given
    auto backend = create_video_encoder_backend(context, s);
    ASSERT_NE(backend, nullptr);
    PodVec<u8> out;
    i32 index = 0;
    // Whole bytes and picture bytes of each frame at the factor.
    auto frames = [&](i32 count, r32 factor) {
        std::vector<std::pair<i64, i64>> sizes;
        for (i32 i = 0; i < count; ++i, ++index) {
            backend->reconfigure(s, factor);
            Texture t = backend->getInputTexture();
            test::upload_pattern(t, detailed_pattern(kW, kH, index), kW, kH);
            backend->encode(&out, {}, false);
            sizes.emplace_back(out.len, coded_bytes_without_filler(out.data, static_cast<size_t>(out.len)));
        }
        return sizes;
    };
    const r64 target = 1000000.0 / 60.0 / 8.0; // bytes a frame at a factor of 1
    frames(30, 1.0f);
    const auto low = frames(300, 0.2f);
    i64 lowBytes = 0;
    for (size_t i = low.size() - 60; i < low.size(); ++i) {
        lowBytes += low[i].first;
    }
    EXPECT_NEAR(static_cast<r64>(lowBytes) / 60.0, 0.2 * target, 0.15 * 0.2 * target) << "the low target held";
    const auto raised = frames(15, 1.0f);
    std::string sizes;
    for (const auto& [whole, picture] : raised) {
        sizes += std::to_string(whole) + "/" + std::to_string(picture) + " ";
    }
    // The reconfigure reaches the encoder for the frame after the one it came with.
    for (size_t i = 1; i < raised.size(); ++i) {
        EXPECT_GE(static_cast<r64>(raised[i].first), 0.9 * target)
            << "frame " << i << " after the raise; bytes/picture bytes a frame: " << sizes;
    }
    i64 pictures = 0;
    for (size_t i = 3; i < raised.size(); ++i) {
        pictures += raised[i].second;
    }
    EXPECT_GE(static_cast<r64>(pictures) / static_cast<r64>(raised.size() - 3), 0.8 * target)
        << "the pictures from the third frame after the raise on; bytes/picture bytes a frame: " << sizes;
}

// Each picture is one slice, whatever the cores, the size and the rate (the
// hardware encoder's pictures, which the back-end asks for no slices of): a
// picture cut into slices that a low rate starves kept a band of an older
// frame's content beside the new, the band's blocks skipped unmoved.
TEST_F(EncoderTest, EveryPictureIsOneSliceAtTheFullRateACutAndAStartPointAfterIt) {
    const struct {
        i32 width;
        i32 height;
    } sizes[] = {{640, 360}, {1920, 1080}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
        Config::VideoEncoderSettings s = settings(size.width, size.height);
        s.intra_refresh = true;
        s.bitrate = 4000000;
        auto backend = create_video_encoder_backend(context_, s);
        ASSERT_NE(backend, nullptr);
        H264Decoder decoder;
        PodVec<u8> out;
        struct Step {
            const char* what;
            r32 factor;
            bool startPoint;
        };
        const Step steps[] = {{"the full rate", 1.0f, false}, {"a cut to a fifth", 0.2f, false},
                              {"a start point at the cut rate", 0.2f, true}, {"after it", 0.2f, false}};
        i32 index = 0;
        for (const Step& step : steps) {
            for (i32 i = 0; i < (step.startPoint ? 1 : 8); ++i, ++index) {
                frame(*backend, s, index, &out, {}, step.startPoint, step.factor);
                ASSERT_GT(out.len, 0) << step.what << ", frame " << index;
                const std::vector<i32> types = test::nal_types(out.data, static_cast<size_t>(out.len));
                const auto slices = std::count_if(types.begin(), types.end(), [](i32 t) { return t == 1 || t == 5; });
                EXPECT_EQ(slices, 1) << step.what << ", frame " << index;
                ASSERT_TRUE(decoder.decode(out.data, static_cast<size_t>(out.len))) << step.what << ", frame " << index;
            }
        }
        EXPECT_EQ(decoder.pictures().size(), static_cast<size_t>(index));
    }
}

// A size above what the encoder takes (4096 x 4096 for H.264 here) is
// encoded at the largest it takes, with a warning naming both, instead of
// leaving the stream without an encoder; a running encoder asked for more
// does the same.
TEST_F(EncoderTest, SizeAboveTheCapabilitiesIsEncodedAtTheLargestTheEncoderTakes) {
    LogLines log;
    auto large = create_video_encoder_backend(context_, settings(8192, 4320));
    ASSERT_NE(large, nullptr) << log.all();
    EXPECT_TRUE(log.contains("The encoder size 8192x4320 is more than the H.264 encoder takes (4096x4096): encoding "
                             "4096x4096"))
        << log.all();
    EXPECT_FALSE(log.contains("No video encoder backend available"));
    EXPECT_EQ(large->getMaxResolution(), (Vec2i{4096, 4096}));
    EXPECT_EQ(large->getInputTexture().getWidth(), 4096);
    large.reset();

    auto backend = create_video_encoder_backend(context_, settings(320, 240));
    ASSERT_NE(backend, nullptr);
    backend->reconfigure(settings(8192, 240), 1.0f);
    EXPECT_EQ(backend->getInputTexture().getWidth(), 4096);
    EXPECT_EQ(backend->getInputTexture().getHeight(), 240);
}

TEST_F(EncoderTest, OutOfRangeSettingsAreClampedAndLoggedNotFatal) {
    LogLines log;
    Config::VideoEncoderSettings s = settings(320, 240);
    s.bitrate = 5000000000LL;
    s.const_q = -4;
    s.gop_length = -1;
    auto backend = create_video_encoder_backend(context_, s);
    ASSERT_NE(backend, nullptr);
    PodVec<u8> out;
    Config::VideoEncoderSettings bad = s;
    bad.width = -640;
    bad.height = 0;
    frame(*backend, bad, 0, &out, {}, false, 1e30f);
    EXPECT_GT(out.len, 0);
    EXPECT_TRUE(log.contains("bitrate out of range (5000000000), clamped to 200000000")) << log.all();
    EXPECT_TRUE(log.contains("width out of range (-640), clamped to 16")) << log.all();
    // Factor NaN or negative: no conversion fault, bitrate 0.
    EXPECT_EQ(nvenc_scaled_bitrate(150000000, 2.0f), 200000000u);
    EXPECT_EQ(nvenc_scaled_bitrate(150000000, 0.0f), 0u);
    EXPECT_EQ(nvenc_scaled_bitrate(150000000, -1.0f), 0u);
    EXPECT_EQ(nvenc_scaled_bitrate(150000000, std::nanf("")), 0u);
    EXPECT_EQ(nvenc_scaled_bitrate(10000000, 0.5f), 5000000u);
}

// The options libx264 states in its version SEI of the first picture
// ("... options: cabac=1 ref=1 ... subme=2 ... trellis=0 ..."), from a
// stream the back-end encodes with the preset and tuning given.
std::string x264_options_of_stream(VideoEncoderContext& context, Config::NvencPreset preset,
                                   Config::NvencTuningInfo tuning) {
    Config::VideoEncoderSettings s;
    s.width = 320;
    s.height = 240;
    s.codec = Config::VideoCodec::h264;
    s.preset = preset;
    s.tuning_info = tuning;
    auto backend = create_video_encoder_backend(context, s);
    if (backend == nullptr) {
        return "no encoder";
    }
    backend->reconfigure(s, 1.0f);
    Texture t = backend->getInputTexture();
    test::upload_pattern(t, test::make_pattern(t.getWidth(), t.getHeight(), 0), t.getWidth(), t.getHeight());
    PodVec<u8> out;
    backend->encode(&out, {}, false);
    H264Decoder decoder;
    if (!decoder.decode(out.data, static_cast<size_t>(out.len)) || decoder.pictures().empty()) {
        return "no picture";
    }
    static const std::string kVersion = "x264 - core";
    for (const auto& sei : decoder.pictures()[0].unregisteredSei) {
        const std::string text(sei.begin() + (sei.size() >= 16 ? 16 : 0), sei.end());
        if (text.find(kVersion) != std::string::npos) {
            return text;
        }
    }
    return "no version SEI";
}

// Tuned for low latency, as the streamer is by default, the stand-in keeps
// to the software presets that hold a frame rate: none of them quantises with
// trellis or searches beyond veryfast's depth (subme 2), whatever the preset;
// tuned for quality the presets keep their whole range.
TEST_F(EncoderTest, LowLatencyTuningKeepsEveryPresetToARealTimeSoftwarePreset) {
    using P = Config::NvencPreset;
    using T = Config::NvencTuningInfo;
    struct Case {
        P preset;
        T tuning;
        const char* subme;
        const char* trellis;
    };
    const Case cases[] = {
        {P::high_quality, T::ultra_low_latency, "subme=2", "trellis=0"},
        {P::high_quality, T::low_latency, "subme=2", "trellis=0"},
        {P::default_, T::ultra_low_latency, "subme=2", "trellis=0"},
        {P::low_latency_high_quality, T::ultra_low_latency, "subme=2", "trellis=0"},
        {P::low_latency_default, T::ultra_low_latency, "subme=2", "trellis=0"},
        {P::low_latency_high_performance, T::ultra_low_latency, "subme=0", "trellis=0"},
        {P::high_quality, T::high_quality, "subme=7", "trellis=1"},
        {P::low_latency_high_quality, T::high_quality, "subme=4", "trellis=1"},
        {P::low_latency_default, T::high_quality, "subme=2", "trellis=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "preset " << static_cast<int>(c.preset) << ", tuning "
                                          << static_cast<int>(c.tuning));
        const std::string options = x264_options_of_stream(context_, c.preset, c.tuning);
        EXPECT_NE(options.find(std::string(" ") + c.subme + " "), std::string::npos) << options;
        EXPECT_NE(options.find(std::string(" ") + c.trellis + " "), std::string::npos) << options;
    }
}

TEST_F(EncoderTest, SettingsMapping) {
    NvencEncoder encoder = NvencEncoder::create(context_.cuda->context());
    ASSERT_TRUE(encoder.isValid());
    struct Case {
        const char* name;
        void (*edit)(Config::VideoEncoderSettings&);
        void (*check)(const NV_ENC_INITIALIZE_PARAMS&, const NV_ENC_CONFIG&);
    };
    const Case cases[] = {
        {"cbr", [](auto& s) { s.rate_control_mode = Config::NvencRateControlMode::cbr; s.bitrate = 150000000; },
         [](const auto&, const auto& c) {
             EXPECT_EQ(c.rcParams.rateControlMode, NV_ENC_PARAMS_RC_CBR);
             EXPECT_EQ(c.rcParams.averageBitRate, 150000000u);
             EXPECT_EQ(c.rcParams.maxBitRate, 150000000u);
         }},
        {"vbr without max",
         [](auto& s) { s.rate_control_mode = Config::NvencRateControlMode::vbr; s.bitrate = 10000000; s.max_bitrate = 0; },
         [](const auto&, const auto& c) {
             EXPECT_EQ(c.rcParams.rateControlMode, NV_ENC_PARAMS_RC_VBR);
             EXPECT_EQ(c.rcParams.maxBitRate, 12000000u);
         }},
        {"const qp", [](auto& s) { s.rate_control_mode = Config::NvencRateControlMode::const_qp; s.const_q = 23; },
         [](const auto&, const auto& c) {
             EXPECT_EQ(c.rcParams.rateControlMode, NV_ENC_PARAMS_RC_CONSTQP);
             EXPECT_EQ(c.rcParams.constQP.qpIntra, 23u);
         }},
        {"intra only", [](auto& s) { s.frames_type = Config::NvencFramesType::i; s.gop_length = 12; },
         [](const auto&, const auto& c) {
             EXPECT_EQ(c.gopLength, 12u);
             EXPECT_EQ(c.frameIntervalP, 0u);
         }},
        {"auto intra refresh",
         [](auto& s) { s.intra_refresh = true; s.auto_intra_refresh = true; s.height = 1080; },
         [](const auto&, const auto& c) {
             EXPECT_EQ(c.gopLength, NVENC_INFINITE_GOPLENGTH);
             EXPECT_EQ(c.encodeCodecConfig.h264Config.intraRefreshCnt, 33u);
             EXPECT_EQ(c.encodeCodecConfig.h264Config.intraRefreshPeriod, 34u);
         }},
        {"presets and level",
         [](auto& s) { s.preset = Config::NvencPreset::low_latency_default; s.level_h264 = Config::NvencLevelH264::h264_1b; },
         [](const auto& p, const auto& c) {
             EXPECT_EQ(std::memcmp(&p.presetGUID, &NV_ENC_PRESET_P3_GUID, sizeof(GUID)), 0);
             EXPECT_EQ(c.encodeCodecConfig.h264Config.level, 9u);
             EXPECT_EQ(p.tuningInfo, NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY);
         }},
        {"frame rate kept for H.264", [](auto& s) { s.frame_rate = Config::FrameRate::f_r_29_97; },
         [](const auto& p, const auto&) { EXPECT_EQ(p.frameRateNum, 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config::VideoEncoderSettings s = settings(1920, 1080);
        c.edit(s);
        NV_ENC_INITIALIZE_PARAMS p{};
        NV_ENC_CONFIG config{};
        p.encodeConfig = &config;
        ASSERT_TRUE(nvenc_fill_init_params_from_settings(encoder, &p, s, true, true));
        c.check(p, config);
    }
    EXPECT_STREQ(nvenc_status_text(99).name, "Unknown error");
    EXPECT_EQ(nvenc_status_text(99).code, 20);
    EXPECT_STREQ(nvenc_status_text(25).name, "NV_ENC_ERR_RESOURCE_NOT_MAPPED");
}

// Draws coloured rectangles into the texture with GL (scissored clears of a
// framebuffer it is attached to): rendered content, not an upload.
void render_rectangles(Texture& texture) {
    GLuint framebuffer = 0;
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture.getGlName(), 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glEnable(GL_SCISSOR_TEST);
    const struct {
        i32 x, y, w, h;
        float r, g, b;
    } rects[] = {{10, 10, 60, 40, 1.0f, 0.2f, 0.1f}, {100, 30, 90, 70, 0.1f, 0.8f, 0.3f}, {200, 100, 80, 60, 0.2f, 0.3f, 0.9f}};
    for (const auto& r : rects) {
        glScissor(r.x, r.y, r.w, r.h);
        glClearColor(r.r, r.g, r.b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
}

r64 psnr_bytes(const std::vector<u8>& a, const std::vector<u8>& b) {
    r64 se = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const r64 d = static_cast<r64>(a[i]) - b[i];
        se += d * d;
    }
    const r64 mse = se / static_cast<r64>(a.size());
    return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The encoder's input path on a rendered picture: the texture mapped through
// the CUDA binding and converted by the rgb_to_nv12 kernel of each colour
// format gives the surface that reading the texture back and converting on
// the host gave.
TEST_F(EncoderTest, CudaMappedConversionMatchesTheReadBackPath) {
    const i32 w = 320, h = 180;
    Texture texture =
        Texture::create({w, h}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest, TextureWrap::ClampToEdge);
    test::upload_pattern(texture, test::make_pattern(w, h, 5), w, h);
    render_rectangles(texture);
    std::unique_ptr<CudaGlImage> image = CudaGlImage::create(texture);
    ASSERT_NE(image, nullptr);
    const Rgb2Nv12Kernels kernels = Rgb2Nv12Kernels::create();
    ASSERT_TRUE(kernels.isValid());
    const CudaDriverTable& cu = cuda_driver();
    CUdeviceptr surface = 0;
    size_t pitch = 0;
    ASSERT_EQ(cu.cuMemAllocPitch(&surface, &pitch, w, static_cast<size_t>(h) * 3 / 2, 16), CUDA_SUCCESS);
    std::vector<u8> pixels(static_cast<size_t>(w) * h * 4);
    glGetTextureImage(texture.getGlName(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(pixels.size()),
                      pixels.data());
    for (ColorFormat format : {ColorFormat::y_cb_cr_sd_reduced, ColorFormat::y_cb_cr_sd_full,
                               ColorFormat::y_cb_cr_hd_reduced, ColorFormat::y_cb_cr_hd_full}) {
        SCOPED_TRACE(static_cast<i32>(format));
        ASSERT_TRUE(launch_rgb_to_nv12(kernels, static_cast<i32>(format), *image, surface, w, h,
                                       static_cast<u32>(pitch), nullptr));
        EXPECT_TRUE(image->isOwnedByGl());
        std::vector<u8> converted(static_cast<size_t>(w) * h * 3 / 2);
        CUDA_MEMCPY2D copy{};
        copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
        copy.srcDevice = surface;
        copy.srcPitch = pitch;
        copy.dstMemoryType = CU_MEMORYTYPE_HOST;
        copy.dstHost = converted.data();
        copy.dstPitch = static_cast<size_t>(w);
        copy.WidthInBytes = static_cast<size_t>(w);
        copy.Height = static_cast<size_t>(h) * 3 / 2;
        ASSERT_EQ(cu.cuMemcpy2D(&copy), CUDA_SUCCESS);
        std::vector<u8> reference(converted.size());
        rgb_to_nv12(pixels.data(), static_cast<i64>(w) * 4, reference.data(), w, h, w, format);
        EXPECT_GE(psnr_bytes(converted, reference), 45.0);
        // The rectangles are there: luma of the green one differs from the blue one.
        EXPECT_NE(converted[static_cast<size_t>(h - 1 - 60) * w + 140], converted[static_cast<size_t>(h - 1 - 120) * w + 240]);
    }
    cu.cuMemFree(surface);
}

TEST(RgbToNv12, FlipsAndAveragesChromaPerBlock) {
    // 2 x 4 picture: rows (GL order, bottom first) white, white, black, black.
    std::vector<u8> rgba(2 * 4 * 4, 0);
    for (int i = 0; i < 2 * 2; ++i) {
        std::memset(&rgba[static_cast<size_t>(i) * 4], 255, 4);
    }
    std::vector<u8> nv12(8 * 6, 0xAA);
    rgb_to_nv12(rgba.data(), 8, nv12.data(), 2, 4, 8, ColorFormat::y_cb_cr_hd_full);
    // Top two surface rows black, bottom two white (flipped).
    EXPECT_EQ(nv12[0], 0);
    EXPECT_EQ(nv12[8], 0);
    EXPECT_GE(nv12[16], 254); // 0.213 + 0.715 + 0.072 = 1.0, truncated after the float sum
    EXPECT_GE(nv12[24], 254);
    EXPECT_EQ(nv12[2], 0xAA) << "pitch padding untouched";
    // Chroma of grey blocks sits at 128/255 (truncated to 127 or 128).
    EXPECT_NEAR(nv12[32], 128, 1);
    EXPECT_NEAR(nv12[33], 128, 1);
}

// A large picture is converted by several threads: every row lands where a
// conversion of its own two-row strip puts it, for each matrix.
TEST(RgbToNv12, SharedRowsEqualStripByStripConversion) {
    const i32 w = 646;
    const i32 h = 362;
    const i64 stride = w * 4 + 12;
    const i64 pitch = 704;
    std::vector<u8> rgba(static_cast<size_t>(stride) * h);
    u32 x = 99;
    for (u8& b : rgba) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<u8>(x >> 24);
    }
    for (ColorFormat format : {ColorFormat::y_cb_cr_sd_reduced, ColorFormat::y_cb_cr_sd_full,
                               ColorFormat::y_cb_cr_hd_reduced, ColorFormat::y_cb_cr_hd_full}) {
        std::vector<u8> whole(static_cast<size_t>(pitch) * h * 3 / 2, 0xAA);
        rgb_to_nv12(rgba.data(), stride, whole.data(), w, h, pitch, format);
        std::vector<u8> strip(static_cast<size_t>(pitch) * 3, 0);
        for (i32 y = 0; y < h; y += 2) {
            rgb_to_nv12(rgba.data() + stride * y, stride, strip.data(), w, 2, pitch, format);
            // Strip rows 0 and 1 hold texel rows y + 1 and y (flipped); its chroma row follows.
            ASSERT_EQ(0, std::memcmp(&whole[static_cast<size_t>(pitch * (h - 2 - y))], &strip[0], static_cast<size_t>(w)))
                << "luma of texel row " << y + 1;
            ASSERT_EQ(0, std::memcmp(&whole[static_cast<size_t>(pitch * (h - 1 - y))], &strip[static_cast<size_t>(pitch)],
                                     static_cast<size_t>(w)))
                << "luma of texel row " << y;
            ASSERT_EQ(0, std::memcmp(&whole[static_cast<size_t>(pitch * h + pitch * ((h - 1 - y) / 2))],
                                     &strip[static_cast<size_t>(pitch * 2)], static_cast<size_t>(w)))
                << "chroma of rows " << y;
        }
    }
}

} // namespace
} // namespace Kavo
