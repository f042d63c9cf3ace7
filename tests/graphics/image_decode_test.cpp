// Image decoding from untrusted bytes: dimensions checked before any pixel
// allocation, per-call flip, clean failures on damaged input.
#include <gtest/gtest.h>

#include <thread>

#include "gl_test_env.h"
#include "graphics/texture/image_decode.h"

namespace Kavo {
namespace {

std::vector<u8> two_rows() {
    // 2 x 2: first row red, green; second row blue, white.
    return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
}

TEST(ImageDecode, DecodesPngToRgbaWithTheRequestedFlip) {
    const std::vector<u8> png = test::encode_png(2, 2, two_rows());
    DecodedImage image;
    ASSERT_TRUE(
        decode_image_rgba(png.data(), static_cast<i64>(png.size()), false, 16384, 1 << 30, &image, nullptr));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.rgba, two_rows());
    ASSERT_TRUE(
        decode_image_rgba(png.data(), static_cast<i64>(png.size()), true, 16384, 1 << 30, &image, nullptr));
    EXPECT_EQ(image.rgba[0], 0); // last image row first: blue
    EXPECT_EQ(image.rgba[2], 255);
}

TEST(ImageDecode, FlipChoiceStaysWithTheDecodingThread) {
    const std::vector<u8> png = test::encode_png(2, 2, two_rows());
    DecodedImage flipped;
    ASSERT_TRUE(
        decode_image_rgba(png.data(), static_cast<i64>(png.size()), true, 16384, 1 << 30, &flipped, nullptr));
    // Another thread decoding unflipped at the same time is not affected by this thread's choice.
    DecodedImage other;
    std::thread([&] {
        decode_image_rgba(png.data(), static_cast<i64>(png.size()), false, 16384, 1 << 30, &other, nullptr);
    }).join();
    EXPECT_EQ(other.rgba, two_rows());
}

TEST(ImageDecode, OversizedDimensionsAreRefusedFromTheHeader) {
    // A PNG header claiming 100000 x 100000 pixels with no pixel data behind it.
    std::vector<u8> png = test::encode_png(1, 1, {1, 2, 3, 4});
    // IHDR width and height live at bytes 16..23 (big-endian); the CRC is not checked by the header probe.
    const u32 big = 100000;
    for (int k = 0; k < 2; ++k) {
        png[16 + k * 4 + 0] = static_cast<u8>(big >> 24);
        png[16 + k * 4 + 1] = static_cast<u8>(big >> 16);
        png[16 + k * 4 + 2] = static_cast<u8>(big >> 8);
        png[16 + k * 4 + 3] = static_cast<u8>(big);
    }
    DecodedImage image;
    std::string why;
    EXPECT_FALSE(
        decode_image_rgba(png.data(), static_cast<i64>(png.size()), false, 16384, 1ll << 31, &image, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(image.rgba.empty());
}

TEST(ImageDecode, ByteLimitUses64BitArithmetic) {
    const std::vector<u8> png = test::encode_png(64, 64, std::vector<u8>(64 * 64 * 4, 9));
    DecodedImage image;
    std::string why;
    EXPECT_FALSE(decode_image_rgba(png.data(), static_cast<i64>(png.size()), false, 16384, 64 * 64 * 4 - 1,
                                   &image, &why));
    EXPECT_EQ(why, "image too large: 64 x 64 pixels, at most 4095 pixels");
    EXPECT_TRUE(
        decode_image_rgba(png.data(), static_cast<i64>(png.size()), false, 16384, 64 * 64 * 4, &image, &why));
}

TEST(ImageDecode, DamagedOrEmptyInputFailsCleanly) {
    std::vector<u8> png = test::encode_png(8, 8, std::vector<u8>(8 * 8 * 4, 200));
    DecodedImage image;
    EXPECT_FALSE(decode_image_rgba(nullptr, 0, false, 16384, 1 << 30, &image, nullptr));
    const std::vector<u8> junk = {1, 2, 3, 4, 5};
    EXPECT_FALSE(decode_image_rgba(junk.data(), 5, false, 16384, 1 << 30, &image, nullptr));
    // Every truncation of a valid file fails or decodes, never crashes.
    for (size_t n = 1; n < png.size(); n += 3) {
        decode_image_rgba(png.data(), static_cast<i64>(n), false, 16384, 1 << 30, &image, nullptr);
    }
}

// The decoder fills a JPEG whose data ends early with grey and reports
// success: a file cut anywhere before its end marker is refused as truncated,
// while a whole one decodes, also with bytes after its end marker.
TEST(ImageDecode, JpegsCutBeforeTheirEndMarkerAreRefusedAsTruncated) {
    std::vector<u8> rgba(48 * 32 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = static_cast<u8>(i * 13);
    }
    const std::vector<u8> jpeg = test::encode_jpeg(48, 32, rgba);
    ASSERT_GT(jpeg.size(), 200u);
    size_t scan = 0;
    for (size_t i = 0; i + 1 < jpeg.size() && scan == 0; ++i) {
        scan = jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA ? i : 0;
    }
    ASSERT_NE(scan, 0u);
    DecodedImage image;
    std::string why;
    ASSERT_TRUE(decode_image_rgba(jpeg.data(), static_cast<i64>(jpeg.size()), false, 16384, 1 << 30, &image, &why))
        << why;
    std::vector<u8> trailing = jpeg;
    trailing.insert(trailing.end(), {0, 1, 2, 3});
    EXPECT_TRUE(
        decode_image_rgba(trailing.data(), static_cast<i64>(trailing.size()), false, 16384, 1 << 30, &image, &why))
        << why;
    struct Cut {
        const char* where;
        size_t size;
    };
    const Cut cuts[] = {
        {"inside the headers", scan - 10},
        {"8 bytes after the scan header", scan + 2 + ((jpeg[scan + 2] << 8) | jpeg[scan + 3]) + 8},
        {"half way through the coded data", (scan + jpeg.size()) / 2},
        {"without its end marker", jpeg.size() - 2},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.where);
        DecodedImage cut;
        EXPECT_FALSE(decode_image_rgba(jpeg.data(), static_cast<i64>(c.size), false, 16384, 1 << 30, &cut, &why));
        EXPECT_EQ(why.rfind("truncated JPEG", 0), 0u) << why;
        EXPECT_TRUE(cut.rgba.empty());
    }
}

} // namespace
} // namespace Kavo
