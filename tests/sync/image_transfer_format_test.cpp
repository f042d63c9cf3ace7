// Every pixel format pushed from a worker thread (odd sizes, padded rows,
// bottom-up pictures) and read back from the converted texture equals a CPU
// reference of the conversion formulas: exact for byte orders and grey, within
// 2 levels for YCbCr.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "sync/image_transfer_factory.h"
#include "sync/image_transfer_formats.h"
#include "test_host.h"

namespace Kavo {
namespace {

using F = VideoCaptureFormat;

// The plane pointers given to the frame lead into these vectors, so the picture must live as long
// as anything reads through them. Moving it is fine, since a moved vector keeps its heap block.
struct SourcePicture {
    std::vector<u8> bytes[3];
    Frame frame;
};

// A picture in the format's own layout with rows padded by 7 bytes, bottom-up when asked.
SourcePicture make_source(F format, i32 w, i32 h, bool bottomUp, u32 seed) {
    // The fixed seed makes a failing pixel reproducible. The padding is filled with random bytes
    // too, so a reader that ignores the stride and runs into it gets wrong pixels rather than
    // harmless zeros.
    SourcePicture p;
    std::mt19937 rng(seed);
    const PlaneLayout l = frame_get_plane_layout(format, w, h);
    i32 strides[3] = {0, 0, 0};
    u8* planes[3] = {nullptr, nullptr, nullptr};
    i32 sizes[3] = {0, 0, 0};
    for (int i = 0; i < frame_plane_count(format); ++i) {
        const i32 stride = l.rowBytes[i] + 7;
        p.bytes[i].resize(static_cast<size_t>(stride) * std::max(l.rows[i], 1));
        for (u8& b : p.bytes[i]) {
            b = static_cast<u8>(rng());
        }
        sizes[i] = static_cast<i32>(p.bytes[i].size());
        strides[i] = bottomUp ? -stride : stride;
        // A bottom-up plane starts at its last stored row and walks back by the negative stride.
        // With a stride of 100 and 21 rows the pointer sits 2000 bytes in, and row 20 lands on
        // byte 0.
        planes[i] = bottomUp ? p.bytes[i].data() + static_cast<size_t>(stride) * (l.rows[i] - 1) : p.bytes[i].data();
    }
    p.frame = frame_new_from_external_data(format, w, h, sizes, strides, planes);
    return p;
}

// Works for both directions because the stride is signed. The product is taken in 64 bits and
// added to the pointer, so a stride of -118 puts row 2 at 236 bytes before the plane pointer.
const u8* row(const Frame& f, int plane, int y) {
    return f.planes[plane] + static_cast<i64>(y) * f.strides[plane];
}

std::array<r32, 3> ycbcr(r32 y, r32 cb, r32 cr, i32 colorFormat) {
    const r32 o = 16.0f / 255.0f, c = 128.0f / 255.0f;
    std::array<r32, 3> rgb{};
    switch (colorFormat) {
    case 0: y -= o; cb -= c; cr -= c;
        rgb = {1.164f * y + 1.596f * cr, 1.164f * y - 0.392f * cb - 0.813f * cr, 1.164f * y + 2.017f * cb}; break;
    case 1: cb -= c; cr -= c; rgb = {y + 1.400f * cr, y - 0.343f * cb - 0.711f * cr, y + 1.765f * cb}; break;
    case 2: y -= o; cb -= c; cr -= c;
        rgb = {1.164f * y + 1.793f * cr, 1.164f * y - 0.213f * cb - 0.533f * cr, 1.164f * y + 2.112f * cb}; break;
    case 3: cb -= c; cr -= c; rgb = {y + 1.575f * cr, y - 0.187f * cb - 0.468f * cr, y + 1.856f * cb}; break;
    default: break;
    }
    for (r32& v : rgb) {
        // Random samples often form colours outside the RGB cube. They are cut to 0..1 here
        // because the result is compared with 8-bit texture values, which cannot hold anything
        // beyond.
        v = std::clamp(v, 0.0f, 1.0f);
    }
    return rgb;
}

// Linear interpolation between five evenly spaced stops. A level of 0.5 gives s = 2, so i = 2 and
// t = 0, which is exactly the third stop.
std::array<r32, 3> heat(r32 y) {
    const r32 ramp[5][3] = {{0, 0, 0}, {141 / 255.0f, 0, 159 / 255.0f}, {1, 190 / 255.0f, 0}, {1, 1, 0.5f}, {1, 1, 1}};
    const r32 s = std::clamp(y, 0.0f, 1.0f) * 4.0f;
    // Level 1 gives s = 4; holding i at 3 makes t = 1, which yields the last stop and keeps ramp[i
    // + 1] inside the table.
    const int i = std::min(static_cast<int>(std::floor(s)), 3);
    const r32 t = s - static_cast<r32>(i);
    return {ramp[i][0] + (ramp[i + 1][0] - ramp[i][0]) * t, ramp[i][1] + (ramp[i + 1][1] - ramp[i][1]) * t,
            ramp[i][2] + (ramp[i + 1][2] - ramp[i][2]) * t};
}

// Reads one of the three 10-bit fields (c from 0 to 2) of a 32-bit word, lowest bits first; the
// top two bits are unused. The memcpy is needed because padded rows leave words unaligned. The
// word is taken in host order, so this expects a little-endian machine.
u32 v210_component(const u8* r, int word, int c) {
    u32 v = 0;
    std::memcpy(&v, r + 4 * word, 4);
    return (v >> (10 * c)) & 1023u;
}

// The reference RGBA (0..1) of output pixel (x, y).
std::array<r32, 4> reference(const Frame& f, const ImageTransferSettings& s, int x, int y) {
    const i32 w = f.width, h = f.height;
    const i32 cf = static_cast<i32>(s.color_format);
    auto n = [](u8 v) { return v / 255.0f; };
    auto rgb3 = [](std::array<r32, 3> c) { return std::array<r32, 4>{c[0], c[1], c[2], 1.0f}; };
    const u8* r0 = row(f, 0, y);
    switch (f.format) {
    case F::rgb: return {n(r0[3 * x]), n(r0[3 * x + 1]), n(r0[3 * x + 2]), 1};
    case F::bgr: return {n(r0[3 * x + 2]), n(r0[3 * x + 1]), n(r0[3 * x]), 1};
    case F::rgba: return {n(r0[4 * x]), n(r0[4 * x + 1]), n(r0[4 * x + 2]), n(r0[4 * x + 3])};
    case F::bgra: return {n(r0[4 * x + 2]), n(r0[4 * x + 1]), n(r0[4 * x]), n(r0[4 * x + 3])};
    case F::argb: return {n(r0[4 * x + 1]), n(r0[4 * x + 2]), n(r0[4 * x + 3]), n(r0[4 * x])};
    case F::mono8: {
        const r32 v = n(r0[x]);
        return s.mono8_color_mode == Config::Mono8ColorMode::heat ? rgb3(heat(v)) : std::array<r32, 4>{v, v, v, 1};
    }
    case F::mono16: {
        // Samples are little-endian, low byte first. With cuts of 0.2 and 0.7, a sample at 0.45
        // becomes (0.45 - 0.2) / 0.5 = 0.5, while anything outside the cuts saturates. The two
        // cuts must differ, or this divides by zero.
        const r32 t = static_cast<r32>(r0[2 * x] | (r0[2 * x + 1] << 8)) / 65535.0f;
        const r32 v = std::clamp((t - s.low_cut) / (s.high_cut - s.low_cut), 0.0f, 1.0f);
        return {v, v, v, 1};
    }
    case F::yuv: {
        // An odd size has no chroma sample of its own for the last column or row, so the previous
        // one is repeated. At width 37 there are 18 chroma columns, and x = 36 asks for 18 but
        // gets 17.
        const int cx = std::min(x / 2, std::max(w / 2 - 1, 0)), cy = std::min(y / 2, std::max(h / 2 - 1, 0));
        return rgb3(ycbcr(n(r0[x]), n(row(f, 1, cy)[cx]), n(row(f, 2, cy)[cx]), cf));
    }
    case F::nv12: {
        // Here cx is a byte offset to a Cb, Cr pair, so it stays even. At width 37, x = 36 is held
        // at 34 and reads bytes 34 and 35.
        const int cx = std::min((x / 2) * 2, std::max((w / 2) * 2 - 2, 0)), cy = std::min(y / 2, std::max(h / 2 - 1, 0));
        return rgb3(ycbcr(n(r0[x]), n(row(f, 1, cy)[cx]), n(row(f, 1, cy)[cx + 1]), cf));
    }
    case F::yuyv:
    case F::uyvy: {
        // Two pixels share four bytes, and an odd width ends in half a group. At width 37 the last
        // byte is 73; for x = 36 in yuyv, Cr would be byte 75 and is read from 73 instead. The
        // clamp is part of the expected result, not just a bounds guard.
        const int last = 2 * w - 1;
        const int pair = 4 * (x / 2);
        if (f.format == F::yuyv) {
            return rgb3(ycbcr(n(r0[2 * x]), n(r0[std::min(pair + 1, last)]), n(r0[std::min(pair + 3, last)]), cf));
        }
        return rgb3(ycbcr(n(r0[2 * x + 1]), n(r0[std::min(pair, last)]), n(r0[std::min(pair + 2, last)]), cf));
    }
    case F::uyyvyy: {
        const int last = (3 * w) / 2 - 1;
        const int g = x / 4, k = x - 4 * g, b = 6 * g;
        // Four pixels take six bytes, ordered Cb Y Y Cr Y Y, so luma offsets are 1, 2, 4 and 5:
        // the third and fourth pixels skip over the Cr byte.
        const int yi = k < 2 ? b + 1 + k : b + 2 + k;
        return rgb3(ycbcr(n(r0[std::min(yi, last)]), n(r0[std::min(b, last)]), n(r0[std::min(b + 3, last)]), cf));
    }
    case F::v210: {
        // Six pixels occupy four words. Pixel 8 has x0 = 4 and p = 2, so its luma is field 2 of
        // word 5, its Cb field 1 of word 5 and its Cr field 0 of word 6.
        const int x0 = (x / 6) * 4, p = x % 6;
        auto c = [&](int word, int comp) { return v210_component(r0, x0 + word, comp) / 1023.0f; };
        // Each entry is luma, Cb, Cr, and neighbouring pixels share their chroma. All six entries
        // are evaluated for every pixel, so the row must hold the whole 16-byte group even when
        // only its first pixel is wanted.
        const r32 table[6][3] = {{c(0, 1), c(0, 0), c(0, 2)}, {c(1, 0), c(0, 0), c(0, 2)}, {c(1, 2), c(1, 1), c(2, 0)},
                                 {c(2, 1), c(1, 1), c(2, 0)}, {c(3, 0), c(2, 2), c(3, 1)}, {c(3, 2), c(2, 2), c(3, 1)}};
        return rgb3(ycbcr(table[p][0], table[p][1], table[p][2], cf));
    }
    default: return {0, 0, 0, 0};
    }
}

struct FormatCase {
    F format;
    i32 width, height;
    bool bottomUp;
    i32 colorFormat;
    // Largest accepted difference per channel, in 8-bit levels.
    i32 tolerance;
    i32 mono8Mode = 0;
};

// Acquire, fill and commit run on another thread, as a capture would do it. The join guarantees
// the commit has happened before the caller swaps, and keeps the captured references valid.
void push_from_worker(ImageTransferThreadedApi* transfer, const Frame& source) {
    std::thread worker([&] {
        Frame* slot = transfer->acquireFrame();
        // A fatal assertion only leaves the lambda, not the test. The frame then stays uncommitted
        // and the caller goes on to its own check of the swap.
        ASSERT_NE(slot, nullptr);
        ASSERT_TRUE(frame_copy_image_data(source, slot));
        transfer->commitFrame(OptionalFrameMetadata());
    });
    worker.join();
}

class ImageTransferFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ImageTransferFormats, ConvertedTextureMatchesReference) {
    ASSERT_TRUE(test::render_thread_with_gl());
    const FormatCase c = GetParam();
    test::TestHost host;
    std::unique_ptr<ImageTransfer> transfer = instance_image_transfer(&host, c.format, {c.width, c.height});
    ASSERT_NE(transfer, nullptr);
    ImageTransferSettings settings;
    settings.color_format = static_cast<ColorFormat>(c.colorFormat);
    settings.mono8_color_mode = static_cast<Config::Mono8ColorMode>(c.mono8Mode);
    // Cuts well inside 0..1 make random mono16 samples hit the lower clamp, the ramp and the upper
    // clamp.
    settings.low_cut = 0.2f;
    settings.high_cut = 0.7f;
    const SourcePicture source = make_source(c.format, c.width, c.height, c.bottomUp, 1234);
    ASSERT_NE(source.frame.planes[0], nullptr);
    push_from_worker(transfer.get(), source.frame);
    ASSERT_TRUE(transfer->swapTextures(settings, 0.0));

    const Texture out = transfer->getTexture(settings, false);
    const Vec2i size = image_transfer_size(c.format, {c.width, c.height});
    ASSERT_EQ(out.getSize(), size);
    const std::vector<u8> pixels = test::read_rgba(out);
    Frame reference_frame = source.frame;
    reference_frame.width = size.x; // v210 is read over its padded width
    int worst = 0;
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            const auto want = reference(reference_frame, settings, x, y);
            for (int ch = 0; ch < 4; ++ch) {
                const int expected = static_cast<int>(std::lround(want[ch] * 255.0f));
                const int got = pixels[(static_cast<size_t>(y) * size.x + x) * 4 + ch];
                worst = std::max(worst, std::abs(expected - got));
                if (std::abs(expected - got) > c.tolerance) {
                    // Ends the test at the first bad pixel, so the worst difference below is
                    // recorded only for cases that pass.
                    FAIL() << video_capture_format_name(c.format) << " pixel (" << x << ", " << y << ") channel " << ch
                           << ": expected " << expected << ", got " << got;
                }
            }
        }
    }
    RecordProperty("worst", worst);
}

// Odd widths and heights reach the clamped chroma edges. Byte orders and plain grey allow no
// difference, mono16 allows 1 level, and heat and YCbCr allow 2.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, ImageTransferFormats,
    ::testing::Values(FormatCase{F::rgb, 37, 21, false, 2, 0}, FormatCase{F::rgb, 16, 8, true, 2, 0},
                      FormatCase{F::bgr, 37, 21, true, 2, 0}, FormatCase{F::rgba, 37, 21, false, 2, 0},
                      FormatCase{F::bgra, 37, 21, true, 2, 0}, FormatCase{F::argb, 36, 20, false, 2, 0},
                      FormatCase{F::mono8, 37, 21, true, 2, 0}, FormatCase{F::mono8, 33, 9, false, 2, 2, 1},
                      FormatCase{F::mono16, 37, 21, false, 2, 1}, FormatCase{F::yuv, 37, 21, false, 2, 2},
                      FormatCase{F::yuv, 64, 32, true, 0, 2}, FormatCase{F::yuv, 40, 30, false, 1, 2},
                      FormatCase{F::yuv, 40, 30, false, 3, 2}, FormatCase{F::nv12, 37, 21, true, 2, 2},
                      FormatCase{F::nv12, 64, 32, false, 0, 2}, FormatCase{F::yuyv, 37, 21, false, 2, 2},
                      FormatCase{F::uyvy, 38, 21, true, 3, 2}, FormatCase{F::uyvy, 37, 9, false, 0, 2}, FormatCase{F::uyyvyy, 37, 21, false, 2, 2},
                      FormatCase{F::uyyvyy, 48, 16, true, 1, 2}, FormatCase{F::v210, 37, 21, false, 2, 2},
                      FormatCase{F::v210, 96, 8, true, 0, 2}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        // GoogleTest needs unique names made of letters, digits and underscores. Tolerance is not
        // part of the name, so two cases that differ only in tolerance would collide.
        std::string name = std::string(video_capture_format_name(info.param.format)) + "_" +
                           std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                           (info.param.bottomUp ? "_bottom_up" : "") + "_cf" + std::to_string(info.param.colorFormat) +
                           (info.param.mono8Mode ? "_heat" : "");
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST(ImageTransferFactory, InvalidAndUnknownFormatsGiveNoTransfer) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    EXPECT_EQ(instance_image_transfer(&host, F::invalid, {16, 16}), nullptr);
    EXPECT_EQ(instance_image_transfer(&host, static_cast<F>(42), {16, 16}), nullptr);
    auto nv12 = instance_image_transfer(&host, F::nv12, {16, 16});
    ASSERT_NE(nv12, nullptr);
    EXPECT_NE(nv12->getDropDetector(), nullptr);
    EXPECT_STREQ(nv12->getFormatName(), "NV12");
}

TEST(ImageTransferV210, PaddedSizeAndInputTexture) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    ImageTransferV210 t(&host, {1920, 1080}, TextureFilter::LinearMipmap, false);
    // The input texture has one texel per 32-bit word: 1920 / 6 * 4 = 1280. At four bytes each
    // over 1080 rows that is the 5529600 bytes expected next.
    EXPECT_EQ(t.getInputTexture().getSize(), (Vec2i{1280, 1080}));
    EXPECT_EQ(image_transfer_frame_bytes(F::v210, {1920, 1080}), 5529600);
    t.requestFrameSize({1280, 720});
    ImageTransferSettings settings;
    t.swapTextures(settings, 0.0);
    // Width 1280 is padded to 1296, the next multiple of 48 pixels, which gives 1296 / 6 * 4 = 864
    // words per row.
    EXPECT_EQ(t.getSize(), (Vec2i{1296, 720}));
    EXPECT_EQ(t.getInputTexture().getSize(), (Vec2i{864, 720}));
    EXPECT_EQ(image_transfer_frame_bytes(F::v210, {1296, 720}), 2488320);
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// UYVY rows of one grey level each (Cb = Cr = 128).
std::vector<u8> uyvy_rows(const std::vector<u8>& lumaPerRow, i32 w) {
    // Writes two pixels per step without row padding, so w must be even for a full row.
    std::vector<u8> bytes;
    for (u8 y : lumaPerRow) {
        for (int x = 0; x < w / 2; ++x) {
            bytes.insert(bytes.end(), {128, y, 128, y});
        }
    }
    return bytes;
}

TEST(ImageTransferUyvy, DeinterlacingBlendsCombsOnly) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    const i32 w = 8, h = 6;
    ImageTransferUyvy t(&host, {w, h}, TextureFilter::Nearest, false);
    ImageTransferSettings s;
    s.deinterlace = true;
    // With neutral chroma and full-range luma, each output channel equals the input level, so rows
    // can be compared directly. A limited-range format would turn 100 into about 98.
    s.color_format = ColorFormat::y_cb_cr_hd_full;
    auto show = [&](const std::vector<u8>& rows) {
        const std::vector<u8> bytes = uyvy_rows(rows, w);
        Frame* slot = t.acquireFrame();
        EXPECT_NE(slot, nullptr);
        // One block copy for the whole picture, which relies on the slot's rows being top-down and
        // tightly packed at 16 bytes each.
        std::memcpy(slot->planes[0], bytes.data(), bytes.size());
        t.commitFrame(OptionalFrameMetadata());
        EXPECT_TRUE(t.swapTextures(s, 0.0));
        std::vector<int> column;
        const std::vector<u8> out = test::read_rgba(t.getTexture(s, false));
        for (int y = 0; y < h; ++y) {
            // Red of column 3 stands for the whole row, since every pixel in a row has the same
            // grey.
            column.push_back(out[static_cast<size_t>(y * w + 3) * 4]);
        }
        return column;
    };
    // A flat picture stays as it is.
    EXPECT_EQ(show({100, 100, 100, 100, 100, 100}), (std::vector<int>{100, 100, 100, 100, 100, 100}));
    // A one-row comb becomes the vertical blend (r1 + 2r + r2) / 4 inside the picture.
    const std::vector<int> comb = show({0, 200, 0, 200, 0, 200});
    // Row 2 blends to (200 + 2 * 0 + 200) / 4 = 100 and row 3 to (0 + 2 * 200 + 0) / 4 = 100. The
    // outermost rows lack a neighbour on one side and are not checked.
    EXPECT_NEAR(comb[2], 100, 1);
    EXPECT_NEAR(comb[3], 100, 1);
}

} // namespace
} // namespace Kavo
