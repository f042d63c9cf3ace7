// Bayer uploads: 8- and 16-bit mosaics (three patterns, HQ and bilinear) and
// the 10-bit packed mosaic in every tone-map mode against a CPU reference of
// the demosaic formulas; the Raw10 helpers (unpacking, curve lookup,
// equalisation, histogram bounds).

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "sync/image_transfer_bayer.h"
#include "sync/image_transfer_factory.h"
#include "test_host.h"

namespace Kavo {
namespace {

using F = VideoCaptureFormat;

// 0 red, 1 blue, 2 green in a red row, 3 green in a blue row.
int site(int pattern, int x, int y) {
    // Column and row parity of the red sample: pattern 0 has red at (0, 0), pattern 1 at (1, 1),
    // pattern 2 at (0, 1). With pattern 2, pixel (1, 0) shares neither parity with red and is
    // therefore blue.
    const int rx = pattern == 1 ? 1 : 0, ry = pattern == 0 ? 0 : 1;
    const bool redColumn = (x & 1) == rx, redRow = (y & 1) == ry;
    if (redRow && redColumn) return 0;
    if (!redRow && !redColumn) return 1;
    return redRow ? 2 : 3;
}

// Demosaic of sample(x, y) at (x, y); weights of the shaders, result scaled by `unit`.
template <typename S> std::array<r64, 3> demosaic(S sample, int pattern, bool hq, int x, int y) {
    // Reads up to two pixels beyond (x, y) on each side, so `sample` must accept coordinates
    // outside the picture; the callers clamp them to the edge.
    const r64 C = sample(x, y), l = sample(x - 1, y), r = sample(x + 1, y), a = sample(x, y + 1), b = sample(x, y - 1);
    const r64 d = sample(x - 1, y - 1) + sample(x + 1, y - 1) + sample(x - 1, y + 1) + sample(x + 1, y + 1);
    const r64 ol = sample(x - 2, y), orr = sample(x + 2, y), oa = sample(x, y + 2), ob = sample(x, y - 2);
    const r64 np = l + r + a + b, op = ol + orr + oa + ob;
    const int s = site(pattern, x, y);
    if (hq) {
        // The weights of each formula add up to 8 (here 4 + 8 - 4), so the division by 8 keeps a
        // flat area unchanged. The negative weights can push a result below 0 or above the largest
        // sample, which the callers clamp.
        const r64 g = (4 * C + 2 * np - op) / 8, xx = (6 * C + 2 * d - 1.5 * op) / 8;
        const r64 h = (5 * C + 4 * (l + r) - d + 0.5 * (oa + ob) - (ol + orr)) / 8;
        const r64 v = (5 * C + 4 * (a + b) - d - (oa + ob) + 0.5 * (ol + orr)) / 8;
        if (s == 0) return {C, g, xx};
        if (s == 1) return {xx, g, C};
        // In a red row the left and right neighbours of a green pixel are red and those above and
        // below are blue; in a blue row it is the other way round, hence the swapped order.
        if (s == 2) return {h, C, v};
        return {v, C, h};
    }
    if (s == 0) return {C, np / 4, d / 4};
    if (s == 1) return {d / 4, np / 4, C};
    if (s == 2) return {(l + r) / 2, C, (a + b) / 2};
    return {(a + b) / 2, C, (l + r) / 2};
}

// A mosaic smooth enough that both demosaics stay in range, with some texture.
u16 mosaic_value(int x, int y, int max) {
    // The waves stay between 0.05 and 0.95 of `max` and the texture adds at most 8, so with 255
    // the value peaks near 250 and still fits a byte.
    return static_cast<u16>((max * (0.5 + 0.25 * std::sin(x * 0.3) + 0.2 * std::cos(y * 0.4))) + (x * 7 + y * 3) % 9);
}

// Sends one picture through the transfer as a capture thread would: take a slot, copy, analyse,
// commit. `rowBytes` is the stride of the only plane.
void push(ImageTransferThreadedApi* t, const std::vector<u8>& bytes, i32 w, i32 h, F format, i32 rowBytes) {
    const i32 sizes[3] = {static_cast<i32>(bytes.size()), 0, 0};
    const i32 strides[3] = {rowBytes, 0, 0};
    u8* planes[3] = {const_cast<u8*>(bytes.data()), nullptr, nullptr};
    const Frame source = frame_new_from_external_data(format, w, h, sizes, strides, planes);
    // The assertions in here leave only the lambda: a failure marks the test as failed, but push
    // still returns to its caller.
    std::thread capture([&] {
        Frame* slot = t->acquireFrame();
        ASSERT_NE(slot, nullptr);
        ASSERT_TRUE(frame_copy_image_data(source, slot));
        t->analyseFrame(*slot);
        t->commitFrame(OptionalFrameMetadata());
    });
    // Joined before returning, so the frame is committed by the time the caller swaps textures,
    // and `bytes` outlives the copy.
    capture.join();
}

struct BayerCase {
    F format;
    int pattern;
    bool hq;
};

class BayerUploads : public ::testing::TestWithParam<BayerCase> {};

// Uploads a synthetic mosaic and compares every output pixel with demosaic() run on the same
// values, within 2 grey levels for rounding.
TEST_P(BayerUploads, Raw8And16MatchReference) {
    ASSERT_TRUE(test::render_thread_with_gl());
    const BayerCase c = GetParam();
    // Odd sizes cut the last 2 x 2 mosaic cell in both directions, so the right and bottom edges
    // are checked with incomplete cells.
    const i32 w = 23, h = 13;
    const bool sixteen = c.format == F::raw16;
    std::vector<u8> bytes(static_cast<size_t>(w) * h * (sixteen ? 2 : 1));
    std::vector<r64> values(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const u16 v = mosaic_value(x, y, sixteen ? 4000 : 255);
            values[static_cast<size_t>(y * w + x)] = sixteen ? v / 65535.0 : v / 255.0;
            if (sixteen) {
                // 16-bit samples are stored low byte first: 2800 (0x0AF0) becomes F0 0A.
                bytes[static_cast<size_t>(2 * (y * w + x))] = static_cast<u8>(v & 0xFF);
                bytes[static_cast<size_t>(2 * (y * w + x) + 1)] = static_cast<u8>(v >> 8);
            } else {
                bytes[static_cast<size_t>(y * w + x)] = static_cast<u8>(v);
            }
        }
    }
    test::TestHost host;
    auto t = instance_image_transfer(&host, c.format, {w, h});
    ASSERT_NE(t, nullptr);
    ImageTransferSettings s;
    s.bayer_pattern = static_cast<Config::BayerPattern>(c.pattern);
    s.high_quality_debayering = c.hq;
    // Gamma 1 leaves the values linear, so the reference needs no power function.
    s.gamma = 1.0f;
    s.scale = 16.0f;
    push(t.get(), bytes, w, h, c.format, w * (sixteen ? 2 : 1));
    ASSERT_TRUE(t->swapTextures(s, 0.0));
    const std::vector<u8> out = test::read_rgba(t->getTexture(s, false));
    // 16-bit samples stay below 4000 of 65535, almost black, and the setting of 16 spreads them:
    // 2800 * 16 / 65535 is about 0.68, or 174 of 255. The 8-bit reference uses 1 although the
    // setting is 16 there too, so 8-bit uploads must ignore it.
    const r64 scale = sixteen ? 16.0 : 1.0;
    auto sample = [&](int x, int y) {
        return values[static_cast<size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))] * scale;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto rgb = demosaic(sample, c.pattern, c.hq, x, y);
            for (int ch = 0; ch < 3; ++ch) {
                const int expected = static_cast<int>(std::lround(std::clamp(rgb[ch], 0.0, 1.0) * 255));
                ASSERT_NEAR(out[static_cast<size_t>(y * w + x) * 4 + ch], expected, 2)
                    << "pixel " << x << "," << y << " channel " << ch;
            }
        }
    }
}

// Each pattern runs once with 8 and once with 16 bits, and once in each demosaic quality.
INSTANTIATE_TEST_SUITE_P(Patterns, BayerUploads,
                         ::testing::Values(BayerCase{F::raw, 0, true}, BayerCase{F::raw, 1, false},
                                           BayerCase{F::raw, 2, true}, BayerCase{F::raw16, 0, false},
                                           BayerCase{F::raw16, 1, true}, BayerCase{F::raw16, 2, false}));

// On a flat mosaic both demosaics return the sample itself at every site, so only the gamma step
// shapes the result and the pattern does not matter.
TEST(BayerUploads, UniformMosaicWithGamma) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    auto t = instance_image_transfer(&host, F::raw, {8, 8});
    ImageTransferSettings s;
    s.gamma = 2.0f;
    std::vector<u8> bytes(64, 128);
    push(t.get(), bytes, 8, 8, F::raw, 8);
    ASSERT_TRUE(t->swapTextures(s, 0.0));
    const std::vector<u8> out = test::read_rgba(t->getTexture(s, false));
    // Gamma 2 is a square root: 128 / 255 is about 0.502, its root 0.708, which gives 181.
    const int expected = static_cast<int>(std::lround(std::sqrt(128.0 / 255.0) * 255));
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_NEAR(out[i], expected, 1);
        ASSERT_NEAR(out[i + 1], expected, 1);
        ASSERT_NEAR(out[i + 2], expected, 1);
    }
}

// --- Raw10 ---

std::vector<u8> pack_raw10(const std::vector<i32>& samples, i32 w, i32 h, i32 rowBytes) {
    // Starts at zero because the loop below only sets bits.
    std::vector<u8> bytes(static_cast<size_t>(rowBytes) * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const u32 v = static_cast<u32>(samples[static_cast<size_t>(y * w + x)]);
            // Four samples fill 40 bits, or 5 bytes, lowest bit first. Sample 5 starts at bit 40 +
            // 10 = 50, which is bit 2 of byte 6.
            const i32 bit = (x >> 2) * 40 + (x & 3) * 10;
            for (int b = 0; b < 10; ++b) {
                const i32 pos = bit + b;
                if ((v >> b) & 1u) {
                    bytes[static_cast<size_t>(y * rowBytes + pos / 8)] |= static_cast<u8>(1u << (pos % 8));
                }
            }
        }
    }
    return bytes;
}

// `mode` is cast to Raw10ColorMode; the reference below treats 0 as the curve, 1 as luminance
// compression, 2 as the mirrored range repeat and 3 as histogram equalisation.
struct Raw10Case {
    int mode;
    bool hq;
};

class Raw10Uploads : public ::testing::TestWithParam<Raw10Case> {};

TEST_P(Raw10Uploads, ToneMapsMatchReference) {
    ASSERT_TRUE(test::render_thread_with_gl());
    const Raw10Case c = GetParam();
    // A width divisible by 4 gives whole 5-byte groups: 24 pixels take 30 bytes, without padding.
    const i32 w = 24, h = 10, rowBytes = (w * 5) / 4;
    std::vector<i32> samples(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            samples[static_cast<size_t>(y * w + x)] = mosaic_value(x, y, 1023) & 1023;
        }
    }
    const std::vector<u8> bytes = pack_raw10(samples, w, h, rowBytes);
    test::TestHost host;
    ImageTransferRaw10 t(&host, {w, h}, TextureFilter::Nearest, false);
    ImageTransferSettings s;
    s.raw10_color_mode = static_cast<Config::Raw10ColorMode>(c.mode);
    s.high_quality_debayering = c.hq;
    // Of the references below only the curve lookup takes gamma, so the other modes must come out
    // without it.
    s.gamma = 1.5f;
    s.raw10_range_repeat = 2048;
    s.raw10_einhart_max_l = 2.0f;
    s.raw10_curve.p2 = {0.25f, -0.5f}; // partly below 0: clamped, never NaN
    // Histogram mode enables gathering at the first upload; the lookup follows from the next frame.
    push(&t, bytes, w, h, F::raw10, rowBytes);
    ASSERT_TRUE(t.swapTextures(s, 0.0));
    push(&t, bytes, w, h, F::raw10, rowBytes);
    ASSERT_TRUE(t.swapTextures(s, 0.0));
    const std::vector<u8> out = test::read_rgba(t.getTexture(s, false));

    std::vector<u8> lut;
    if (c.mode == 0) {
        lut = raw10_curve_lookup(s.raw10_curve, s.gamma);
    } else if (c.mode == 3) {
        // The row is rebuilt from the histogram the transfer gathered itself, so this mode checks
        // how the lookup is made and applied, not the counting.
        const ImageTransferRaw10::Histogram hist = t.copyHistogram();
        lut = raw10_lookup_row(raw10_equalisation_thresholds(hist.bins[0]));
    }
    auto sample = [&](int x, int y) {
        return static_cast<r64>(samples[static_cast<size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))]);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            auto rgb = demosaic(sample, 0, c.hq, x, y);
            std::array<i32, 3> q{};
            for (int ch = 0; ch < 3; ++ch) {
                // Lookup positions have 14 bits, 16 steps per 10-bit level: 1023 becomes 16368. HQ
                // can overshoot and is held to 0..16383; bilinear averages never pass 16368, so
                // their bound has no effect.
                q[ch] = std::clamp(static_cast<i32>(std::lround(rgb[ch] * 16)), 0, c.hq ? 16383 : 1 << 20);
            }
            std::array<r64, 3> want{};
            if (c.mode == 0 || c.mode == 3) {
                for (int ch = 0; ch < 3; ++ch) want[ch] = lut[static_cast<size_t>(std::min(q[ch], 16383))] / 255.0;
            } else if (c.mode == 1) {
                const r64 R = q[0] / 16384.0, G = q[1] / 16384.0, B = q[2] / 16384.0;
                const r64 L = 0.2126 * R + 0.7152 * G + 0.0722 * B;
                // The 4 is raw10_einhart_max_l squared. Grey 0.5 gives k = (0.5625 / 1.5) / 0.5 =
                // 0.75 and comes out as 0.375. One factor for all three channels keeps their
                // ratios, and black skips the division by zero.
                const r64 k = L > 0 ? ((L + L * L / 4.0) / (1 + L)) / L : 0;
                want = {R * k, G * k, B * k};
            } else {
                for (int ch = 0; ch < 3; ++ch) {
                    // Odd repeats run backwards, so the ramp has no jump: 3000 is 952 into repeat
                    // 1 and gives 1096 / 2048, while 5000 is 904 into repeat 2 and gives 904 /
                    // 2048.
                    const i32 n = q[ch] / 2048, rem = q[ch] - n * 2048;
                    want[ch] = ((n & 1) == 0 ? rem : 2048 - rem) / 2048.0;
                }
            }
            for (int ch = 0; ch < 3; ++ch) {
                const int expected = static_cast<int>(std::lround(std::clamp(want[ch], 0.0, 1.0) * 255));
                ASSERT_NEAR(out[static_cast<size_t>(y * w + x) * 4 + ch], expected, 2)
                    << "mode " << c.mode << " pixel " << x << "," << y << " channel " << ch;
            }
        }
    }
}

// All four modes run, and the curve in both demosaic qualities.
INSTANTIATE_TEST_SUITE_P(Modes, Raw10Uploads,
                         ::testing::Values(Raw10Case{0, true}, Raw10Case{0, false}, Raw10Case{1, true},
                                           Raw10Case{2, false}, Raw10Case{3, true}));

TEST(Raw10Helpers, UnpackCurveAndEqualisation) {
    const u8 a[5] = {0xFF, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(raw10_unpack(a), (std::array<i32, 4>{1023, 0, 0, 0}));
    // The last byte holds the upper 8 bits of the fourth sample, whose lower 2 sit in the byte
    // before: 255 * 4 = 1020.
    const u8 b[5] = {0x00, 0x00, 0x00, 0x00, 0xFF};
    EXPECT_EQ(raw10_unpack(b), (std::array<i32, 4>{0, 0, 0, 1020}));
    // A curve dragged below the area gives 0 entries, never garbage.
    Config::CurveData below;
    below.p2 = {0.25f, -2.0f};
    below.p3 = {0.5f, -2.0f};
    const std::vector<u8> lookup = raw10_curve_lookup(below, 2.0f);
    EXPECT_EQ(lookup[2000], 0);
    EXPECT_GE(lookup[16383], 250); // near p4 = (1, 1)
    // Every sample in one bin: the thresholds mark that bin and the row climbs past it.
    std::vector<i32> bins(kRaw10Bins, 0);
    bins[500] = 100000;
    const auto t = raw10_equalisation_thresholds(bins);
    int at500 = 0;
    for (i32 v : t) {
        at500 += v == 500 ? 1 : 0;
    }
    EXPECT_GT(at500, 200);
    const std::vector<u8> row = raw10_lookup_row(t);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[16383], 255);
    EXPECT_FALSE(curve_data_differs(Config::CurveData{}, Config::CurveData{}));
    Config::CurveData moved;
    // A shift of one coordinate by a thousandth already counts as a change.
    moved.p3.y += 0.001f;
    EXPECT_TRUE(curve_data_differs(Config::CurveData{}, moved));
}

TEST(Raw10Helpers, HistogramStaysInsideThePlane) {
    // Width 5: rows of 6 bytes, the last group is partial; an exact-size
    // plane with padded stride is read without going past its end.
    const i32 w = 5, h = 3, stride = 9;
    // The last row ends after its 6 bytes, without the 3 of padding: 9 * 2 + 6 = 24 bytes. Padding
    // is 0xFF as well, so samples wrongly read from it would raise the count of bin 1023.
    std::vector<u8> bytes(static_cast<size_t>(stride) * (h - 1) + 6, 0xFF);
    const i32 sizes[3] = {static_cast<i32>(bytes.size()), 0, 0};
    const i32 strides[3] = {stride, 0, 0};
    u8* planes[3] = {bytes.data(), nullptr, nullptr};
    const Frame f = frame_new_from_external_data(F::raw10, w, h, sizes, strides, planes);
    ASSERT_NE(f.planes[0], nullptr);
    std::vector<i32> bins[3];
    ASSERT_TRUE(raw10_gather_histogram(f, false, bins));
    EXPECT_EQ(bins[0][1023], 4 * h); // the fifth pixel has no whole sample in the row
    ASSERT_TRUE(raw10_gather_histogram(f, true, bins));
    // Split into three histograms, the same 12 samples are shared out, none lost or counted twice.
    EXPECT_EQ(bins[0][1023] + bins[1][1023] + bins[2][1023], 4 * h);
    Frame shortPlane = f;
    // With 23 bytes the last row is incomplete, and the plane must be refused rather than read in
    // part.
    shortPlane.sizes[0] -= 1;
    EXPECT_FALSE(raw10_gather_histogram(shortPlane, false, bins));
}

} // namespace
} // namespace Kavo
