// The hardware-decoder image transfer with the software decoder and with
// NVDEC over the CUDA and CUVID stand-ins: H.264, HEVC and Motion JPEG clips
// made by ffmpeg, pushed one access unit at a time, show pictures that match
// ffmpeg's own decode converted with the same matrix; bad units, delay,
// metadata, decoder choice and the replacement of a failed decoder.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/cuda/cuda_kernels.h"
#include "common/standin_path.h"
#include "gl_test_env.h"
#include "headless_imgui.h"
#include "h264_fixture.h"
#include "modules/video_decoder/decoder_factory.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "modules/video_decoder/msdk/msdk_decoder.h"
#include "modules/video_decoder/nvdec/nvdec.h"
#include "modules/video_decoder/software_video_decoder.h"
#include "test_host.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

r64 psnr(const std::vector<u8>& rgba, const std::vector<u8>& rgb, i32 pixels) {
    r64 se = 0.0;
    for (i32 i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            const r64 d = static_cast<r64>(rgba[i * 4 + c]) - rgb[i * 3 + c];
            se += d * d;
        }
    }
    const r64 mse = se / (3.0 * pixels);
    return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Swaps until the picture of the given metadata value is shown (bounded far above need).
bool wait_for_picture(ImageTransferHwDecoder& t, const ImageTransferSettings& s, u16 value) {
    const r64 deadline = time_now_seconds() + 20.0;
    while (time_now_seconds() < deadline) {
        t.swapTextures(s, time_now_seconds());
        const OptionalFrameMetadata m = t.getLastUploadedMetadata();
        if (m.has_value() && m->value16 == value) {
            return true;
        }
        time_sleep_ms(1);
    }
    return false;
}

OptionalFrameMetadata metadata_with(u16 value) {
    FrameMetadata m;
    m.value16 = value;
    m.userData = {static_cast<u8>(value), 0xAB};
    return OptionalFrameMetadata(m);
}

// The two decoder paths a transfer can run here: the software decoder (the
// Direct3D 11 slot) and NVDEC over the stand-ins (vendor NVIDIA, the engine's
// CUDA device and conversion kernels).
struct DecoderPath {
    const char* name;
    bool nvdec;
};

void use_path(test::TestHost& host, const DecoderPath& path) {
    static CudaDevice device = CudaDevice::create(0);
    static const NvdecConvertKernels kernels = NvdecConvertKernels::create();
    host.vendor = path.nvdec ? GpuVendor::Nvidia : GpuVendor::Other;
    host.cuda = device.isValid() ? &device : nullptr;
    host.nvdecKernels = &kernels;
}

const DecoderPath kPaths[] = {{"Software", false}, {"NVDEC", true}};

enum class ClipCodec { H264, Hevc, Mjpeg };

struct ClipCase {
    const char* name;
    i32 width, height;
    const char* pixFmt;
    const char* matrix; // ffmpeg's colour options and the reference scale's input matrix
    const char* range;
    bool subsampled = false; // decoded as 4:2:2 or 4:4:4 and shown through 4:2:0
    ClipCodec codec = ClipCodec::H264;
    // NVDEC takes the matrix from the colour primaries; a JPEG has none, so
    // its pictures show with the fall-back (BT.709 full range).
    bool nvdecFallback = false;
};

class DecodeClips : public ::testing::TestWithParam<std::tuple<ClipCase, DecoderPath>> {};

// A case's clip and ffmpeg's decode of it (RGB, 8 bits a channel) as files;
// empty where ffmpeg failed.
struct ClipFiles {
    std::string clip;
    std::string reference;
};

// Made once a process for each case and each matrix they are shown with:
// both decoder paths of a case decode the same clip, and ffmpeg's encode and
// decode of it are most of a case's CPU time.
ClipFiles clip_files(const ClipCase& c, i32 frames, const std::string& matrix, const std::string& range) {
    static std::map<std::string, std::string> clips;
    static std::map<std::string, std::string> references;
    std::string& clip = clips[c.name];
    if (clip.empty()) {
        const std::string dir = test::make_temp_dir("hwdec");
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string colour = std::string("-colorspace ") + c.matrix + " -color_primaries " + c.matrix +
                                   " -color_trc " + c.matrix + " -color_range " + c.range + " -pix_fmt " + c.pixFmt;
        const std::string source = "testsrc2=size=" + size + ":rate=25";
        clip = c.codec == ClipCodec::Hevc    ? test::make_hevc_clip(dir, "clip", source, frames, colour)
               : c.codec == ClipCodec::Mjpeg ? test::make_mjpeg_clip(dir, "clip", source, frames, colour)
                                             : test::make_h264_clip(dir, "clip", source, frames, colour);
        if (clip.empty()) {
            return {};
        }
    }
    std::string& reference = references[std::string(c.name) + " " + matrix + " " + range];
    if (reference.empty()) {
        // ffmpeg's decode, converted with the same matrix and nearest chroma
        // (through 8-bit 4:2:0 first, as the decoder shows other layouts, keeping the range).
        const std::string rgbPath = std::filesystem::path(clip).parent_path().string() + "/clip_" + matrix + "_" +
                                    range + ".rgb";
        const std::string to420 = !c.subsampled                   ? ""
                                  : c.range == std::string("pc") ? "scale=flags=neighbor,format=yuvj420p,"
                                                                 : "scale=flags=neighbor,format=yuv420p,";
        if (!test::run_ffmpeg("-i " + clip + " -vf " + to420 + "scale=in_color_matrix=" + matrix +
                              ":in_range=" + (range == "pc" ? "full" : "tv") +
                              ":flags=neighbor -pix_fmt rgb24 -f rawvideo " + rgbPath)) {
            return {clip, ""};
        }
        reference = rgbPath;
    }
    return {clip, reference};
}

TEST_P(DecodeClips, PicturesMatchFfmpegDecode) {
    ASSERT_TRUE(test::render_thread_with_gl());
    const ClipCase c = std::get<0>(GetParam());
    const DecoderPath path = std::get<1>(GetParam());
    const bool fallback = path.nvdec && c.nvdecFallback;
    const std::string matrix = fallback ? "bt709" : c.matrix;
    const std::string range = fallback ? "pc" : c.range;
    const i32 frames = 8;
    const ClipFiles files = clip_files(c, frames, matrix, range);
    ASSERT_FALSE(files.clip.empty()) << "ffmpeg made no clip";
    ASSERT_FALSE(files.reference.empty()) << "ffmpeg did not decode " << files.clip;
    const std::vector<u8> reference = test::read_bytes(files.reference);
    const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 3;
    ASSERT_EQ(reference.size(), frameBytes * frames);
    const std::vector<u8> stream = test::read_bytes(files.clip);
    const std::vector<std::vector<u8>> units = c.codec == ClipCodec::Hevc    ? test::split_hevc_access_units(stream)
                                               : c.codec == ClipCodec::Mjpeg ? test::split_jpeg_pictures(stream)
                                                                             : test::split_access_units(stream);
    ASSERT_EQ(units.size(), static_cast<size_t>(frames));

    test::TestHost host;
    use_path(host, path);
    ImageTransferSettings settings;
    // The stand-in decodes slowly: the drop detector would cover pictures
    // between frames with its card, and fidelity is what is measured here.
    settings.black_frame_timeout_ms = -1.0f;
    settings.nvdec_codec = c.codec == ClipCodec::Hevc    ? Config::NvdecCodec::h265
                           : c.codec == ClipCodec::Mjpeg ? Config::NvdecCodec::m_j_p_e_g
                                                         : Config::NvdecCodec::h264;
    auto transfer = ImageTransferHwDecoder::create(&host, settings);
    ASSERT_TRUE(transfer->isValid());
    EXPECT_STREQ(transfer->getFormatName(), path.name);
    for (i32 i = 0; i < frames; ++i) {
        std::thread capture([&] {
            transfer->pushCodedFrame({units[i].data(), static_cast<i32>(units[i].size())}, metadata_with(static_cast<u16>(i)));
        });
        capture.join();
        ASSERT_TRUE(wait_for_picture(*transfer, settings, static_cast<u16>(i))) << "picture " << i << " never shown";
        const Texture texture = transfer->getTexture(settings, false);
        ASSERT_EQ(texture.getSize(), (Vec2i{c.width, c.height}));
        const std::vector<u8> shown = test::read_rgba(texture);
        const std::vector<u8> expected(reference.begin() + static_cast<std::ptrdiff_t>(frameBytes * i),
                                       reference.begin() + static_cast<std::ptrdiff_t>(frameBytes * (i + 1)));
        const r64 quality = psnr(shown, expected, c.width * c.height);
        EXPECT_GE(quality, 40.0) << c.name << " picture " << i << " via " << path.name;
        const OptionalFrameMetadata m = transfer->getLastUploadedMetadata();
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->userData, (std::vector<u8>{static_cast<u8>(i), 0xAB}));
    }
    const std::vector<DecodeHistoryEntry> history = transfer->getDecodeHistory();
    EXPECT_EQ(history.back().value16, frames - 1);
    EXPECT_EQ(history.back().frameStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, DecodeClips,
    ::testing::Combine(::testing::Values(ClipCase{"hd_limited", 1920, 1080, "yuv420p", "bt709", "tv"},
                                         ClipCase{"sd_full_odd", 318, 238, "yuv420p", "smpte170m", "pc"},
                                         ClipCase{"yuv422_10bit", 320, 240, "yuv422p10le", "bt709", "tv", true},
                                         ClipCase{"yuv444", 320, 240, "yuv444p", "bt709", "tv", true},
                                         ClipCase{"hevc", 640, 360, "yuv420p", "bt709", "tv", false, ClipCodec::Hevc},
                                         ClipCase{"mjpeg", 320, 240, "yuvj422p", "smpte170m", "pc", true,
                                                  ClipCodec::Mjpeg, true}),
                       ::testing::ValuesIn(kPaths)),
    [](const ::testing::TestParamInfo<std::tuple<ClipCase, DecoderPath>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A small H.264 clip (160x120, a key frame every 5 frames) as access units,
// and an H.264 transfer over a decoder path; empty on failure (reported).
std::vector<std::vector<u8>> small_clip_units(const char* tag, i32 frames) {
    const std::string clip = test::make_h264_clip(test::make_temp_dir(tag), "clip", "testsrc2=size=160x120:rate=25",
                                                  frames,
                                                  "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709");
    std::vector<std::vector<u8>> units;
    if (!clip.empty()) {
        units = test::split_access_units(test::read_bytes(clip));
    }
    EXPECT_EQ(units.size(), static_cast<size_t>(frames)) << "the clip " << tag;
    return units;
}

std::unique_ptr<ImageTransferHwDecoder> h264_transfer(test::TestHost& host, const DecoderPath& path,
                                                      ImageTransferSettings& settings) {
    use_path(host, path);
    settings.nvdec_codec = Config::NvdecCodec::h264;
    auto transfer = ImageTransferHwDecoder::create(&host, settings);
    EXPECT_TRUE(transfer->isValid());
    EXPECT_STREQ(transfer->getFormatName(), path.name);
    return transfer;
}

class DecodePaths : public ::testing::TestWithParam<DecoderPath> {};

TEST_P(DecodePaths, CorruptAndRandomUnitsRecoverAtTheNextKeyframe) {
    ASSERT_TRUE(test::render_thread_with_gl());
    const std::vector<std::vector<u8>> units = small_clip_units("hwdec_bad", 10);
    ASSERT_EQ(units.size(), 10u);
    test::TestHost host;
    ImageTransferSettings settings;
    auto transfer = h264_transfer(host, GetParam(), settings);
    ASSERT_TRUE(transfer->isValid());
    // Garbage, a truncated keyframe, random bytes and an empty unit first.
    std::vector<u8> random(5000);
    u32 x = 12345;
    for (u8& b : random) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<u8>(x >> 24);
    }
    const std::vector<u8> truncated(units[0].begin(), units[0].begin() + static_cast<std::ptrdiff_t>(units[0].size() / 3));
    for (const std::vector<u8>* bad : std::initializer_list<const std::vector<u8>*>{&random, &truncated}) {
        transfer->pushCodedFrame({bad->data(), static_cast<i32>(bad->size())}, OptionalFrameMetadata());
    }
    transfer->pushCodedFrame({nullptr, 0}, OptionalFrameMetadata());
    // Then the clip from its second keyframe (-g 5): frame 5 shows.
    for (i32 i = 5; i < 10; ++i) {
        transfer->pushCodedFrame({units[i].data(), static_cast<i32>(units[i].size())}, metadata_with(static_cast<u16>(i)));
        ASSERT_TRUE(wait_for_picture(*transfer, settings, static_cast<u16>(i))) << i;
    }
    // Eight frames went in, five or six pictures came out: only pictures
    // count as shown (the first one too, handed over before its transfer
    // existed). The random bytes never make one; the cut keyframe may come
    // out concealed, depending on what the decoder still holds of the clip.
    const u64 shown = transfer->getDecoderCounters().picturesDecoded;
    EXPECT_GE(shown, 5u);
    EXPECT_LE(shown, 6u);
}

INSTANTIATE_TEST_SUITE_P(Paths, DecodePaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<DecoderPath>& info) { return std::string(info.param.name); });

// A small H.264 clip and a transfer on the software decoder for it (the
// host is made once the thread has its GL context).
struct SoftwareClip {
    std::vector<std::vector<u8>> units;
    std::unique_ptr<test::TestHost> host;
    ImageTransferSettings settings;
    std::unique_ptr<ImageTransferHwDecoder> transfer;
};

void open_software_clip(SoftwareClip* clip, const char* tag, i32 frames) {
    ASSERT_TRUE(test::render_thread_with_gl());
    clip->units = small_clip_units(tag, frames);
    ASSERT_EQ(clip->units.size(), static_cast<size_t>(frames));
    clip->host = std::make_unique<test::TestHost>();
    clip->transfer = h264_transfer(*clip->host, kPaths[0], clip->settings);
    ASSERT_TRUE(clip->transfer->isValid());
}

// A frame missing in front of the decoder (the producer says so) spoils the
// pictures after it: the software decoder decodes them but shows none until
// the next key frame (-g 5: frame 5), and counts them.
TEST(SoftwareDecoder, PicturesAfterAMissingFrameWaitForTheNextKeyFrame) {
    SoftwareClip clip;
    ASSERT_NO_FATAL_FAILURE(open_software_clip(&clip, "hwdec_gap", 8));
    const std::vector<std::vector<u8>>& units = clip.units;
    ImageTransferSettings& settings = clip.settings;
    std::unique_ptr<ImageTransferHwDecoder>& transfer = clip.transfer;
    auto push = [&](i32 i) {
        transfer->pushCodedFrame({units[i].data(), static_cast<i32>(units[i].size())}, metadata_with(static_cast<u16>(i)));
    };
    push(0);
    push(1);
    ASSERT_TRUE(wait_for_picture(*transfer, settings, 1));
    transfer->markMissingFrame(); // frame 2 lost on the way
    push(3);
    push(4);
    push(5);
    // Frame 5 shows; 3 and 4 never did (the queue keeps the order, so both
    // were decided before 5 was decoded).
    bool sawDamaged = false;
    const r64 deadline = time_now_seconds() + 20.0;
    bool shown = false;
    while (!shown && time_now_seconds() < deadline) {
        transfer->swapTextures(settings, time_now_seconds());
        const OptionalFrameMetadata m = transfer->getLastUploadedMetadata();
        sawDamaged = sawDamaged || (m.has_value() && (m->value16 == 3 || m->value16 == 4));
        shown = m.has_value() && m->value16 == 5;
        time_sleep_ms(1);
    }
    ASSERT_TRUE(shown) << "the key frame after the gap never showed";
    EXPECT_FALSE(sawDamaged);
    const DecoderCounters counters = transfer->getDecoderCounters();
    EXPECT_EQ(counters.picturesHeldBack, 2u);
    EXPECT_EQ(counters.framesDropped, 0u);
    push(6);
    ASSERT_TRUE(wait_for_picture(*transfer, settings, 6));
}

// The hand-over to the decode thread, one frame at a time as a live input
// sends them, with the waiting side woken by the new-picture signal only (no
// swaps between): every push wakes the sleeping decode thread and every
// picture wakes the waiter; a lost wake-up stalls a step (bounded far above
// need). Then the decoder goes with its thread asleep.
TEST(SoftwareDecoder, EveryPushWakesTheDecodeThreadAndEveryPictureTheWaiter) {
    SoftwareClip clip;
    ASSERT_NO_FATAL_FAILURE(open_software_clip(&clip, "hwdec_wake", 10));
    ImageTransferHwDecoder& transfer = *clip.transfer;
    NewFrameSignal* signal = transfer.getNewFrameSignal();
    ASSERT_NE(signal, nullptr);
    // The first picture makes the decoder's transfer (a swap).
    transfer.pushCodedFrame({clip.units[0].data(), static_cast<i32>(clip.units[0].size())}, metadata_with(0));
    ASSERT_TRUE(wait_for_picture(transfer, clip.settings, 0));
    signal->count = 0;
    constexpr i32 kPushes = 120;
    for (i32 i = 1; i <= kPushes; ++i) {
        const std::vector<u8>& unit = clip.units[static_cast<size_t>(i) % clip.units.size()];
        transfer.pushCodedFrame({unit.data(), static_cast<i32>(unit.size())},
                                metadata_with(static_cast<u16>(i)));
        std::unique_lock<std::mutex> lock(signal->mutex);
        ASSERT_TRUE(signal->condition.wait_for(lock, std::chrono::seconds(20),
                                               [&] { return signal->count.load() > 0; }))
            << "push " << i << " gave no picture";
        signal->count = 0;
    }
    const DecoderCounters counters = transfer.getDecoderCounters();
    EXPECT_EQ(counters.picturesDecoded, static_cast<u64>(kPushes) + 1);
    EXPECT_EQ(counters.picturesShown, 1u) << "no swap: only the first picture was uploaded";
    EXPECT_EQ(counters.framesDropped, 0u);
    clip.transfer.reset(); // joins the sleeping decode thread
}

// The decode thread's catch-up rule on a clip with key frames at 0 and 5
// (-g 5): frames waiting beyond four are dropped up to the newest refresh
// point among them, which then follows a gap.
TEST(SoftwareDecoder, ABacklogIsSkippedUpToTheNewestRefreshPoint) {
    const std::vector<std::vector<u8>> units = small_clip_units("hwdec_backlog", 8);
    ASSERT_EQ(units.size(), 8u);
    auto queue = [&](std::initializer_list<i32> indices) {
        std::deque<CodedFrame> frames;
        for (const i32 i : indices) {
            CodedFrame f;
            for (const u8 b : units[static_cast<size_t>(i)]) {
                f.bytes.push(b);
            }
            f.metadata = metadata_with(static_cast<u16>(i));
            frames.push_back(std::move(f));
        }
        return frames;
    };
    struct Case {
        std::initializer_list<i32> waiting;
        size_t skipped;
        i32 next;
    };
    for (const Case& c : {Case{{1, 2, 3, 4, 5, 6, 7}, 4, 5}, // behind: on at the key frame
                          Case{{0, 1, 2, 3, 4, 5}, 5, 5},    // the newest refresh point wins
                          Case{{1, 2, 3, 4}, 0, 1},          // four waiting drain as they are
                          Case{{1, 2, 3, 4, 6, 7}, 0, 1},    // no refresh point to go on at
                          Case{{5, 6, 7, 1, 2}, 0, 5}}) {    // the oldest is the only one
        std::deque<CodedFrame> frames = queue(c.waiting);
        EXPECT_EQ(skip_to_refresh_point(frames, VideoCodec::H264), c.skipped);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().metadata->value16, c.next);
        EXPECT_EQ(frames.front().followsGap, c.skipped > 0);
    }
    std::deque<CodedFrame> jpeg = queue({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(skip_to_refresh_point(jpeg, VideoCodec::Mjpeg), 0u);
}

// An access unit holding only a delimiter and an SPS sets the decoder up at
// the cropped picture size (720 lines, not the 736 of whole 32-line rows)
// before the parser sees a picture; the pictures then show at that size.
TEST(Nvdec, SpsOnlyUnitSetsUpTheCroppedSize) {
    ASSERT_TRUE(test::render_thread_with_gl());
    const std::string dir = test::make_temp_dir("nvdec_sps");
    const std::string clip = test::make_h264_clip(dir, "clip", "testsrc2=size=1280x720:rate=25", 3,
                                                  "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709");
    ASSERT_FALSE(clip.empty());
    const std::vector<std::vector<u8>> units = test::split_access_units(test::read_bytes(clip));
    ASSERT_EQ(units.size(), 3u);
    std::vector<u8> rest;
    std::vector<u8> head = {0, 0, 0, 1, 0x09, 0xF0}; // the delimiter as the streamer writes it
    for (const test::NalUnit& nal : test::split_nal_units(units[0])) {
        if (nal.type == 9) {
            continue;
        }
        std::vector<u8>& to = nal.type == 7 ? head : rest;
        to.insert(to.end(), {0, 0, 0, 1});
        to.insert(to.end(), nal.bytes.begin(), nal.bytes.end());
    }
    ASSERT_FALSE(rest.empty());
    test::TestHost host;
    use_path(host, kPaths[1]);
    auto nvdec = Nvdec::create(&host, 0, static_cast<i32>(TextureFilter::Linear), nullptr, nullptr);
    ASSERT_NE(nvdec, nullptr);
    CodedFrame sps;
    sps.bytes.append(head.data(), static_cast<i32>(head.size()));
    nvdec->decode(std::move(sps), 100);
    const r64 deadline = time_now_seconds() + 20.0;
    while (!nvdec->isReady() && time_now_seconds() < deadline) {
        time_sleep_ms(1);
    }
    ASSERT_TRUE(nvdec->isReady()) << "the SPS never set the decoder up";
    EXPECT_EQ(nvdec->getPictureSize(), (Vec2i{1280, 720}));
    for (const std::vector<u8>* unit : std::initializer_list<const std::vector<u8>*>{&rest, &units[1], &units[2]}) {
        CodedFrame f;
        f.bytes.append(unit->data(), static_cast<i32>(unit->size()));
        nvdec->decode(std::move(f), 100);
    }
    bool shown = false;
    while (!shown && time_now_seconds() < deadline) {
        shown = nvdec->uploadDecodedImageToGl();
        time_sleep_ms(1);
    }
    ASSERT_TRUE(shown) << "no picture within the bound";
    EXPECT_EQ(nvdec->getTexture().getSize(), (Vec2i{1280, 720}));
    EXPECT_STREQ(nvdec->getColorFormatName(), "YCbCr HD Reduced (BT.709)");
    EXPECT_FALSE(nvdec->hasFailed());
}

// A picture the hardware fails to decode is not shown and marks NVDEC
// failed: the transfer replaces it by the software decoder at its next swap,
// and the input's pictures show again from its next key frame.
TEST(Nvdec, FailedPictureDecodeFallsBackToTheSoftwareDecoder) {
    ASSERT_TRUE(test::render_thread_with_gl());
    const std::string dir = test::make_temp_dir("nvdec_fail");
    const std::string clip = test::make_h264_clip(dir, "clip", "testsrc2=size=160x120:rate=25", 4,
                                                  "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709");
    ASSERT_FALSE(clip.empty());
    const std::vector<std::vector<u8>> units = test::split_access_units(test::read_bytes(clip));
    ASSERT_EQ(units.size(), 4u);
    test::TestHost host;
    use_path(host, kPaths[1]);
    ImageTransferSettings settings;
    settings.nvdec_codec = Config::NvdecCodec::h264;
    auto transfer = ImageTransferHwDecoder::create(&host, settings);
    ASSERT_STREQ(transfer->getFormatName(), "NVDEC");
    void* standin = dlopen(standin_library_path("libkavo_cuvid_standin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(standin, nullptr);
    auto failDecodes = reinterpret_cast<void (*)(int)>(dlsym(standin, "kavo_cuvid_standin_fail_decodes"));
    ASSERT_NE(failDecodes, nullptr);
    transfer->pushCodedFrame({units[0].data(), static_cast<i32>(units[0].size())}, metadata_with(0));
    ASSERT_TRUE(wait_for_picture(*transfer, settings, 0));
    failDecodes(1);
    transfer->pushCodedFrame({units[1].data(), static_cast<i32>(units[1].size())}, metadata_with(1));
    const r64 deadline = time_now_seconds() + 20.0;
    while (std::string(transfer->getFormatName()) != "Software" && time_now_seconds() < deadline) {
        transfer->swapTextures(settings, time_now_seconds());
        time_sleep_ms(1);
    }
    ASSERT_STREQ(transfer->getFormatName(), "Software") << "NVDEC was not replaced after a failed picture";
    EXPECT_EQ(transfer->getDecoderRestarts(), 1);
    for (u16 i = 0; i < 4; ++i) {
        transfer->pushCodedFrame({units[i].data(), static_cast<i32>(units[i].size())}, metadata_with(10 + i));
    }
    ASSERT_TRUE(wait_for_picture(*transfer, settings, 13)) << "the software decoder showed no picture";
    for (const DecodeHistoryEntry& e : transfer->getDecodeHistory()) {
        EXPECT_NE(e.value16, 1) << "the refused picture was shown";
    }
    dlclose(standin);
}

// Conversion kernels the driver cannot load (as the real driver refuses the
// stand-in's module text): NVDEC is not made, the factory gives the software
// decoder, and coded input shows pictures through it.
TEST(Nvdec, UnloadableKernelsDecodeInSoftware) {
    ASSERT_TRUE(test::render_thread_with_gl());
    const std::string dir = test::make_temp_dir("nvdec_kernels");
    const std::string clip = test::make_h264_clip(dir, "clip", "testsrc2=size=160x120:rate=25", 4,
                                                  "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709");
    ASSERT_FALSE(clip.empty());
    const std::vector<std::vector<u8>> units = test::split_access_units(test::read_bytes(clip));
    test::TestHost host;
    use_path(host, kPaths[1]);
    const char broken[] = "not a module image";
    const void* const images[4] = {broken, broken, broken, broken};
    const NvdecConvertKernels unloadable = NvdecConvertKernels::create(images);
    ASSERT_FALSE(unloadable.isValid());
    host.nvdecKernels = &unloadable;
    EXPECT_EQ(Nvdec::create(&host, 0, 3, nullptr, nullptr), nullptr);
    ImageTransferSettings settings;
    settings.nvdec_codec = Config::NvdecCodec::h264;
    auto transfer = ImageTransferHwDecoder::create(&host, settings);
    ASSERT_TRUE(transfer->isValid());
    ASSERT_STREQ(transfer->getFormatName(), "Software");
    for (size_t i = 0; i < units.size(); ++i) {
        transfer->pushCodedFrame({units[i].data(), static_cast<i32>(units[i].size())},
                                 metadata_with(static_cast<u16>(i)));
    }
    EXPECT_TRUE(wait_for_picture(*transfer, settings, static_cast<u16>(units.size() - 1)));
}

// A kernel set that is missing fails every picture: the decoder is marked
// failed instead of staying on its placeholder.
TEST(Nvdec, MissingKernelsAtConversionMarkTheDecoderFailed) {
    std::atomic<bool> ok{true};
    EXPECT_FALSE(launch_convert_kernel(nullptr, 2, 0, 0, 0, 16, 16, &ok));
    EXPECT_FALSE(ok.load());
}

// Without the engine's CUDA device the decode thread ends at once: the
// decoder reports it, and decode drops frames without waiting its timeout.
TEST(Nvdec, MissingDeviceEndsTheThreadAndIsReported) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    use_path(host, kPaths[1]);
    host.cuda = nullptr;
    auto nvdec = Nvdec::create(&host, 0, static_cast<i32>(TextureFilter::Linear), nullptr, nullptr);
    ASSERT_NE(nvdec, nullptr);
    const r64 deadline = time_now_seconds() + 20.0;
    while (!nvdec->hasFailed() && time_now_seconds() < deadline) {
        time_sleep_ms(1);
    }
    ASSERT_TRUE(nvdec->hasFailed());
    for (int i = 0; i < 3; ++i) {
        CodedFrame f;
        const u8 bytes[] = {0, 0, 0, 1, 0x65};
        f.bytes.append(bytes, 5);
        nvdec->decode(std::move(f), 60000); // returns at once: a minute each would time the test out
    }
    EXPECT_FALSE(nvdec->uploadDecodedImageToGl());
    EXPECT_FALSE(nvdec->isReady());
}

// A decoder that records what it is handed and can report a dead thread.
class FakeDecoder : public Decoder {
public:
    explicit FakeDecoder(bool failed_) : failed(failed_) {}
    bool isValid() override { return true; }
    void decode(CodedFrame frame, i32 timeoutMs) override {
        received.push_back(frame.metadata.has_value() ? frame.metadata->value16 : -1);
        timeouts.push_back(timeoutMs);
    }
    void tryDecode(CodedFrame frame) override { decode(std::move(frame), 0); }
    bool uploadDecodedImageToGl() override { return false; }
    Texture getTexture() override { return Texture(); }
    bool isReady() override { return !failed; }
    const char* getColorFormatName() override { return "YCbCr HD Reduced (BT.709)"; }
    OptionalFrameMetadata getLastMetadata() override { return OptionalFrameMetadata(); }
    const char* getName() override { return "Fake"; }
    bool getFrameStatus() override { return true; }
    bool hasFailed() override { return failed; }

    bool failed;
    std::vector<int> received;
    std::vector<i32> timeouts;
};

// A decoder maker that makes working fakes and remembers the last one.
DecoderMaker fake_maker(FakeDecoder** made) {
    return [made](ImageTransferHost*, i32, i32, DecoderNotifyCallback, void*) {
        auto d = std::make_unique<FakeDecoder>(false);
        *made = d.get();
        return std::unique_ptr<Decoder>(std::move(d));
    };
}

TEST(HwDecoderTransfer, DelayQueueHandsFramesOverInOrder) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    FakeDecoder* fake = nullptr;
    ImageTransferSettings settings;
    settings.nvdec_codec = Config::NvdecCodec::h264;
    auto transfer = ImageTransferHwDecoder::create(&host, settings, fake_maker(&fake));
    ASSERT_TRUE(transfer->isValid());
    settings.delay_frames = 3;
    transfer->swapTextures(settings, 0.0);
    const u8 byte = 0;
    for (u16 i = 0; i < 3; ++i) {
        transfer->pushCodedFrame({&byte, 1}, metadata_with(i));
    }
    EXPECT_TRUE(fake->received.empty());
    EXPECT_EQ(transfer->getStatistics().bufferedFrames, 3);
    transfer->pushCodedFrame({&byte, 1}, metadata_with(3));
    EXPECT_EQ(fake->received, (std::vector<int>{0}));
    EXPECT_EQ(fake->timeouts.front(), 1); // interval still 0: the 1 ms floor
    settings.delay_frames = 0;
    transfer->swapTextures(settings, 0.0);
    transfer->pushCodedFrame({&byte, 1}, metadata_with(4));
    EXPECT_EQ(fake->received, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(HwDecoderTransfer, MjpegSkipsFrames) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    FakeDecoder* fake = nullptr;
    ImageTransferSettings settings;
    settings.nvdec_codec = Config::NvdecCodec::m_j_p_e_g;
    settings.skip_frames = 2;
    auto transfer = ImageTransferHwDecoder::create(&host, settings, fake_maker(&fake));
    const u8 byte = 0;
    for (u16 i = 1; i <= 9; ++i) {
        transfer->pushCodedFrame({&byte, 1}, metadata_with(i));
    }
    EXPECT_EQ(fake->received, (std::vector<int>{3, 6, 9}));
}

TEST(HwDecoderTransfer, FailedDecoderIsReplacedAtMostOncePerInterval) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    int made = 0;
    ImageTransferSettings settings;
    settings.nvdec_codec = Config::NvdecCodec::h264;
    auto maker = [&](ImageTransferHost*, i32, i32, DecoderNotifyCallback, void*) {
        ++made;
        return std::unique_ptr<Decoder>(std::make_unique<FakeDecoder>(true)); // every one dies
    };
    // A long interval: many swaps, no replacement yet.
    auto slow = ImageTransferHwDecoder::create(&host, settings, maker, 3600.0);
    for (int i = 0; i < 100; ++i) {
        slow->swapTextures(settings, 0.0);
    }
    EXPECT_EQ(slow->getDecoderRestarts(), 0);
    // A short interval: replaced, but not on every swap.
    made = 0;
    const r64 start = time_now_seconds();
    auto fast = ImageTransferHwDecoder::create(&host, settings, maker, 0.05);
    while (fast->getDecoderRestarts() < 2 && time_now_seconds() - start < 20.0) {
        fast->swapTextures(settings, 0.0);
    }
    EXPECT_EQ(fast->getDecoderRestarts(), 2);
    EXPECT_GE(time_now_seconds() - start, 0.1);
    EXPECT_EQ(made, 3);
}

// The transfer's panel: the filter and drop detector sections, then "HW
// Decoder" with the decoder's colour format and, for Motion JPEG only, the
// skip count.
TEST(HwDecoderTransfer, PanelShowsTheDecoderAndTheMjpegSkipCount) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    test::HeadlessImGui imgui(ImVec2(500, 700));
    for (const auto codec : {Config::NvdecCodec::m_j_p_e_g, Config::NvdecCodec::h264}) {
        FakeDecoder* fake = nullptr;
        ImageTransferSettings settings;
        settings.nvdec_codec = codec;
        auto transfer = ImageTransferHwDecoder::create(&host, settings, fake_maker(&fake));
        test::HeadlessImGui::beginWindowFrame("panel", ImVec2(500, 700), ImVec2(-100, -100), false, 1.0f / 60.0f);
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("HW Decoder"), 1);
        ImGui::LogToBuffer();
        transfer->drawGui(settings);
        const std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        const size_t filter = text.find("Filter");
        const size_t detector = text.find("Drop Detector");
        const size_t node = text.find("HW Decoder");
        ASSERT_NE(filter, std::string::npos) << text;
        ASSERT_NE(detector, std::string::npos) << text;
        ASSERT_NE(node, std::string::npos) << text;
        EXPECT_LT(filter, node);
        EXPECT_NE(text.find("Color Format: YCbCr HD Reduced (BT.709)", node), std::string::npos) << text;
        EXPECT_EQ(text.find("Skip Frame") != std::string::npos, codec == Config::NvdecCodec::m_j_p_e_g) << text;
    }
}

TEST(HwDecoderTransfer, CreationFailureGivesAnInvalidTransfer) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    ImageTransferSettings settings;
    auto transfer = ImageTransferHwDecoder::create(&host, settings, [](ImageTransferHost*, i32, i32, DecoderNotifyCallback, void*) {
        return std::unique_ptr<Decoder>();
    });
    EXPECT_FALSE(transfer->isValid());
    EXPECT_FALSE(transfer->swapTextures(settings, 0.0));
    EXPECT_STREQ(transfer->getFormatName(), "Invalid Decoder");
    const u8 byte = 0;
    transfer->pushCodedFrame({&byte, 1}, OptionalFrameMetadata());
}

TEST(DecoderFactory, NvidiaGetsNvdecAndD3d11PreferenceTheSoftwareSlot) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    use_path(host, kPaths[1]);
    auto nvdec = instance_video_decoder(&host, 0, 3, nullptr, nullptr);
    ASSERT_NE(nvdec, nullptr);
    EXPECT_STREQ(nvdec->getName(), "NVDEC");
    host.preferredHwdecApi = static_cast<i32>(PreferredHwdecApi::D3d11);
    auto slot = instance_video_decoder(&host, 0, 3, nullptr, nullptr);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot->getName(), "Software");
}

// No Intel GPU here: the Intel decoder cannot make its session, the factory
// gives no decoder (no fall-back) and the transfer is invalid.
TEST(DecoderFactory, IntelWithoutItsGpuFailsToCreate) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    host.vendor = GpuVendor::Intel;
    EXPECT_EQ(MsdkDecoder::create(&host, 0, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(instance_video_decoder(&host, 0, 3, nullptr, nullptr), nullptr);
    ImageTransferSettings settings;
    auto transfer = ImageTransferHwDecoder::create(&host, settings);
    EXPECT_FALSE(transfer->isValid());
    EXPECT_STREQ(transfer->getFormatName(), "Invalid Decoder");
    host.preferredHwdecApi = static_cast<i32>(PreferredHwdecApi::D3d11);
    auto slot = instance_video_decoder(&host, 0, 3, nullptr, nullptr);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot->getName(), "Software");
}

TEST(DecoderFactory, MediaStatusNames) {
    struct Case {
        i32 status;
        const char* text;
    };
    for (const Case& c : {Case{0, "MFX_ERR_NONE: no error"}, Case{-9, "MFX_ERR_NOT_FOUND: the specified object is not found"},
                          Case{-14, "MFX_ERR_INCOMPATIBLE_VIDEO_PARAM: incompatible video parameters"},
                          Case{2, "MFX_WRN_DEVICE_BUSY: the HW acceleration device is busy"},
                          Case{13, "MFX_WRN_ALLOC_TIMEOUT_EXPIRED: Timeout expired for internal frame allocation"},
                          Case{11, "Unknown Error"}, Case{-19, "Unknown Error"}, Case{-20, "Unknown Error"}}) {
        EXPECT_STREQ(mfx_status_name(c.status), c.text) << c.status;
    }
}

TEST(DecoderFactory, ChoiceTable) {
    using K = VideoDecoderKind;
    EXPECT_EQ(choose_video_decoder(GpuVendor::Nvidia, 3), K::Software);
    EXPECT_EQ(choose_video_decoder(GpuVendor::Nvidia, 0), K::Nvdec);
    EXPECT_EQ(choose_video_decoder(GpuVendor::Nvidia, 2), K::Nvdec);
    EXPECT_EQ(choose_video_decoder(GpuVendor::Intel, 3), K::Software);
    EXPECT_EQ(choose_video_decoder(GpuVendor::Intel, 1), K::Intel);
    for (i32 p = 0; p < 4; ++p) {
        EXPECT_EQ(choose_video_decoder(GpuVendor::Other, p), K::Software);
        EXPECT_EQ(choose_video_decoder(GpuVendor::Amd, p), K::Software);
    }
}

} // namespace
} // namespace Kavo
