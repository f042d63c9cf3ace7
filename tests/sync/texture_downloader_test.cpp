// The texture downloader on real GL with its own thread and shared context:
// every layout's bytes against a CPU encoder, restarts on a layout change,
// and the release of the offered image.

#include <gtest/gtest.h>

#include <cmath>

#include "sync/texture_downloader.h"
#include "test_host.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

using D = TextureDownloadFormat;

// The sizes reach the awkward cases: 50 is even, so UYVY pairs come out whole, but 50 = 8 x 6 + 2,
// so the last V210 group runs past the edge. The size must stay small enough for source_pixel: x *
// 5 peaks at 245 and y * 40 at 200, both within a byte.
constexpr i32 kW = 50, kH = 6;

// Pixel (x, y) of the source in GL row order (row 0 at the bottom).
std::array<u8, 4> source_pixel(int x, int y) {
    // Each channel follows its own formula, so a swapped channel, shifted column or flipped row
    // changes bytes. Pixel (3, 2) is {15, 80, 246, 102}.
    return {static_cast<u8>(x * 5), static_cast<u8>(y * 40), static_cast<u8>(255 - x * 3), static_cast<u8>(100 + y)};
}

Texture make_source() {
    std::vector<u8> bytes;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const auto p = source_pixel(x, y);
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
    }
    // Nearest filtering keeps neighbouring texels from mixing, which the zero-tolerance cases rely
    // on.
    Texture t = Texture::create({kW, kH}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                TextureWrap::ClampToEdge);
    t.uploadBytes({bytes.data(), static_cast<i32>(bytes.size())});
    return t;
}

// Returns luma, Cb and Cr as fractions of full scale; alpha is ignored. cf 2 takes BT.709 weights
// in limited range, any other value BT.601 weights in full range. Black gives luma 16/255 in the
// first case and 0 in the second, with both chroma values at 128/255.
std::array<r64, 3> ycbcr(const std::array<u8, 4>& p, int cf) {
    const r64 r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
    std::array<r64, 3> v{};
    if (cf == 2) {
        v = {0.183 * r + 0.614 * g + 0.062 * b + 16 / 255.0, -0.101 * r - 0.339 * g + 0.439 * b + 128 / 255.0,
             0.439 * r - 0.399 * g - 0.040 * b + 128 / 255.0};
        v[0] = std::clamp(v[0], 16 / 255.0, 235 / 255.0);
        v[1] = std::clamp(v[1], 16 / 255.0, 240 / 255.0);
        v[2] = std::clamp(v[2], 16 / 255.0, 240 / 255.0);
    } else {
        v = {0.299 * r + 0.587 * g + 0.114 * b, -0.169 * r - 0.331 * g + 0.5 * b + 128 / 255.0,
             0.5 * r - 0.419 * g - 0.081 * b + 128 / 255.0};
        // Pure blue needs this: its Cb is 0.5 + 128/255, about 1.002, which would overflow a byte
        // or a 10-bit field.
        for (r64& c : v) c = std::clamp(c, 0.0, 1.0);
    }
    return v;
}

// The CPU encoder: bytes of one layout, first row first (CopyRgb: GL order).
std::vector<u8> encode(D f, int cf) {
    std::vector<u8> out;
    for (int row = 0; row < kH; ++row) {
        // Output rows run top down while y counts from the bottom, so row 0 reads y = 5. CopyRgb
        // keeps the GL order.
        const int y = f == D::CopyRgb ? row : kH - 1 - row;
        if (f == D::Uyvy) {
            for (int j = 0; j < kW / 2; ++j) {
                const auto a = ycbcr(source_pixel(2 * j, y), cf), b = ycbcr(source_pixel(2 * j + 1, y), cf);
                // Two pixels share one averaged Cb and Cr, stored as Cb, Y0, Cr, Y1: 25 pairs give
                // 100 bytes per row.
                for (r64 v : {(a[1] + b[1]) / 2, a[0], (a[2] + b[2]) / 2, b[0]}) {
                    out.push_back(static_cast<u8>(std::lround(v * 255)));
                }
            }
        } else if (f == D::V210) {
            // Rows are padded to whole blocks of 48 pixels, each 32 words: (50 + 47) / 48 = 2
            // blocks, so 64 words or 256 bytes.
            const int words = ((kW + 47) / 48) * 32;
            for (int x = 0; x < words; ++x) {
                std::array<std::array<r64, 3>, 6> c{};
                for (int k = 0; k < 6; ++k) {
                    const int px = 6 * (x / 4) + k;
                    // Pixels past the right edge count as black, not as a repeat of the last
                    // column. Word 32 opens the group of pixels 48 to 53, of which 50 to 53 are
                    // padding.
                    c[k] = px < kW ? ycbcr(source_pixel(px, y), cf) : ycbcr({0, 0, 0, 0}, cf);
                }
                auto avg = [&](int a, int ch) { return (c[a][ch] + c[a + 1][ch]) / 2; };
                std::array<r64, 3> v{};
                // Four words carry six pixels: six luma values, plus three Cb and three Cr, each
                // averaged over a pixel pair.
                switch (x % 4) {
                case 0: v = {avg(0, 1), c[0][0], avg(0, 2)}; break;
                case 1: v = {c[1][0], avg(2, 1), c[2][0]}; break;
                case 2: v = {avg(2, 2), c[3][0], avg(4, 1)}; break;
                default: v = {c[4][0], avg(4, 2), c[5][0]}; break;
                }
                u32 w = 0;
                for (int k = 0; k < 3; ++k) {
                    // The first value takes the lowest ten bits and the top two bits stay 0. This
                    // holds because ycbcr clamps to at most 1, so no value exceeds 1023. V210
                    // rounds down here, whereas UYVY rounds to nearest.
                    w |= static_cast<u32>(std::floor(1023 * v[k])) << (10 * k);
                }
                for (int k = 0; k < 4; ++k) out.push_back(static_cast<u8>(w >> (8 * k)));
            }
        } else {
            for (int x = 0; x < kW; ++x) {
                const auto p = source_pixel(x, y);
                switch (f) {
                case D::Rgb:
                case D::CopyRgb: out.insert(out.end(), {p[0], p[1], p[2]}); break;
                case D::Argb: out.insert(out.end(), {p[3], p[0], p[1], p[2]}); break;
                case D::Bgra: out.insert(out.end(), {p[2], p[1], p[0], p[3]}); break;
                default: out.insert(out.end(), p.begin(), p.end()); break;
                }
            }
        }
    }
    return out;
}

// Updates, paced like rendered frames, until an image is offered; the number
// of updates it took (-1 after far more than the five downloads needed).
int update_until_offered(TextureDownloader& d, Texture t, D f, int cf) {
    for (int n = 1; n <= 2000; ++n) {
        if (d.update(t, f, cf)) {
            return n;
        }
        // The pause gives the downloader's own thread time to work between updates; 2000 rounds
        // wait at least four seconds.
        time_sleep_ms(2);
    }
    return -1;
}

TEST(TextureDownloader, EveryLayoutMatchesTheCpuEncoder) {
    ASSERT_TRUE(test::render_thread_with_gl());
    // Declared before the downloader, so it is destroyed after it.
    test::TestHost host;
    TextureDownloader d = TextureDownloader::create(&host);
    const Texture source = make_source();
    struct Case {
        D format;
        int colorFormat;
        // Largest difference allowed per byte. The V210 entries are not read, as that branch
        // compares 10-bit values with its own bound of 1.
        int tolerance;
    } cases[] = {{D::Source, 2, 0}, {D::Rgb, 2, 0}, {D::Rgba, 2, 0}, {D::Argb, 2, 0}, {D::Bgra, 2, 0},
                 {D::CopyRgb, 2, 0}, {D::Uyvy, 2, 1}, {D::V210, 2, 0}, {D::Uyvy, 1, 1}, {D::V210, 1, 0}};
    // Each case changes the layout, so the downloader restarts and the image is of that case.
    for (const Case& c : cases) {
        const int updates = update_until_offered(d, source, c.format, c.colorFormat);
        // An image left over from the previous case would be offered on the first update and fail
        // here, as would the -1 of a timeout.
        ASSERT_GT(updates, 5) << static_cast<int>(c.format) << ": offered before five downloads";
        const DownloadedImage image = d.getDownloadedImage();
        const std::vector<u8> expected = encode(c.format, c.colorFormat);
        // Must hold before the loops below index image.data by the expected length: 900 bytes for
        // Rgb, 600 for UYVY, 1536 for V210.
        ASSERT_EQ(image.size, static_cast<i64>(expected.size())) << static_cast<int>(c.format);
        if (c.format == D::V210) {
            // Each word holds three 10-bit values: compare them, one step apart at most.
            for (size_t i = 0; i < expected.size(); i += 4) {
                u32 a = 0, b = 0;
                std::memcpy(&a, image.data + i, 4);
                std::memcpy(&b, expected.data() + i, 4);
                for (int k = 0; k < 3; ++k) {
                    const int va = static_cast<int>((a >> (10 * k)) & 1023), vb = static_cast<int>((b >> (10 * k)) & 1023);
                    ASSERT_NEAR(va, vb, 1) << "word " << i / 4 << " value " << k;
                }
                ASSERT_EQ(a >> 30, 0u);
            }
            continue;
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_NEAR(image.data[i], expected[i], c.tolerance) << static_cast<int>(c.format) << " byte " << i;
        }
    }
}

TEST(TextureDownloader, SizesReleaseAndRestart) {
    ASSERT_TRUE(test::render_thread_with_gl());
    EXPECT_EQ(TextureDownloader::targetSize({1919, 10}, D::Uyvy), (Vec2i{959, 10}));
    // (1919 + 47) / 48 = 40 blocks of 32 words, one target pixel per word. UYVY above halves the
    // width and drops the odd column.
    EXPECT_EQ(TextureDownloader::targetSize({1919, 10}, D::V210), (Vec2i{1280, 10}));
    test::TestHost host;
    TextureDownloader d = TextureDownloader::create(&host);
    EXPECT_FALSE(d.update(Texture(), D::Rgb, 2));
    const Texture source = make_source();
    ASSERT_GT(update_until_offered(d, source, D::Rgb, 2), 0);
    EXPECT_EQ(d.getDownloadedImageSize(), (Vec2i{kW, kH}));
    d.releaseDownloadedImage();
    EXPECT_EQ(d.getDownloadedImage().data, nullptr);
    // The layout is unchanged here, so it is the release alone that makes the downloader go
    // through its five downloads again.
    EXPECT_GT(update_until_offered(d, source, D::Rgb, 2), 5);
    // A layout change restarts: the target halves, and five downloads pass first.
    EXPECT_GT(update_until_offered(d, source, D::Uyvy, 2), 5);
    EXPECT_EQ(d.getDownloadedImageSize(), (Vec2i{kW / 2, kH}));
    // A default-constructed downloader, made without a host, refuses even a valid texture.
    EXPECT_FALSE(TextureDownloader().update(source, D::Rgb, 2));
}

} // namespace
} // namespace Kavo
