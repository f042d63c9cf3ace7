// Picture decoding from untrusted bytes: every format to the same 8-bit
// pixels in either channel count and row order, sizes refused from the header
// before any pixel memory, compressed data never inflated past the picture,
// deep pictures narrowed without a deep copy, clean failures on damaged input.
#include <gtest/gtest.h>

#include <cstdio> // jpeglib.h needs FILE first
#include <jpeglib.h>

#include <cmath>
#include <cstring>
#include <thread>

#include <stb/stb_image_write.h>

#include "gl_test_env.h"
#include "graphics/texture/image_decode.h"
#include "utils/peak_memory.h"
#include "utils/picture_files.h"

namespace Kavo {
namespace {

using Pixels = std::vector<u8>;

// 2 x 2 RGBA: first row red (opaque), green (half transparent); second row
// blue (opaque), white (transparent).
const Pixels kRgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 0};

Pixels opaque(Pixels rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4) {
        rgba[i] = 255;
    }
    return rgba;
}

Pixels to_rgb(const Pixels& rgba) {
    Pixels out;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        out.insert(out.end(), rgba.begin() + static_cast<long>(i), rgba.begin() + static_cast<long>(i) + 3);
    }
    return out;
}

Pixels flipped_rows(const Pixels& pixels, i32 width, i32 height, i32 channels) {
    Pixels out(pixels.size());
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (i32 y = 0; y < height; ++y) {
        std::memcpy(&out[stride * static_cast<size_t>(height - 1 - y)],
                    &pixels[stride * static_cast<size_t>(y)], stride);
    }
    return out;
}

std::vector<u8> with_stb(int (*write)(stbi_write_func*, void*, int, int, int, const void*), int channels,
                         const Pixels& rgba) {
    std::vector<u8> out;
    const Pixels pixels = channels == 3 ? to_rgb(rgba) : rgba;
    write(
        [](void* context, void* data, int size) {
            auto* o = static_cast<std::vector<u8>*>(context);
            o->insert(o->end(), static_cast<u8*>(data), static_cast<u8*>(data) + size);
        },
        &out, 2, 2, channels, pixels.data());
    return out;
}

int write_tga(stbi_write_func* f, void* c, int w, int h, int n, const void* d) {
    return stbi_write_tga_to_func(f, c, w, h, n, d);
}
int write_bmp(stbi_write_func* f, void* c, int w, int h, int n, const void* d) {
    return stbi_write_bmp_to_func(f, c, w, h, n, d);
}

// Rows of a 2 x 2 16-bit RGBA PNG holding kRgba (each byte v as v * 257).
std::vector<u8> deep_rows() {
    std::vector<u8> rows;
    for (int y = 0; y < 2; ++y) {
        rows.push_back(0);
        for (int i = 0; i < 8; ++i) {
            const u8 v = kRgba[static_cast<size_t>(y * 8 + i)];
            rows.insert(rows.end(), {v, v});
        }
    }
    return rows;
}

// The Adam7 passes of kRgba: (0,0) in pass 1, (1,0) in pass 6, row 1 in pass 7.
std::vector<u8> interlaced_rows() {
    std::vector<u8> rows = {0};
    rows.insert(rows.end(), kRgba.begin(), kRgba.begin() + 4);
    rows.push_back(0);
    rows.insert(rows.end(), kRgba.begin() + 4, kRgba.begin() + 8);
    rows.push_back(0);
    rows.insert(rows.end(), kRgba.begin() + 8, kRgba.end());
    return rows;
}

// The same picture in every format read (bilevel and palette files hold
// pictures of their own), to 8-bit RGBA and RGB, either row order.
TEST(ImageDecode, EveryFormatDecodesToTheSame8BitPixelsInEitherChannelCountAndRowOrder) {
    std::vector<float> hdrPixels;
    for (size_t i = 0; i < kRgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            hdrPixels.push_back(kRgba[i + static_cast<size_t>(c)] / 255.0f);
        }
    }
    std::vector<u8> hdr;
    stbi_write_hdr_to_func(
        [](void* context, void* data, int size) {
            auto* o = static_cast<std::vector<u8>*>(context);
            o->insert(o->end(), static_cast<u8*>(data), static_cast<u8*>(data) + size);
        },
        &hdr, 2, 2, 3, hdrPixels.data());
    const Pixels kGrey = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        Pixels rgba; // expected
    };
    const Case cases[] = {
        {"8-bit RGBA PNG", test::encode_png(2, 2, kRgba), kRgba},
        {"16-bit RGBA PNG", test::png_from_rows(2, 2, 16, 6, deep_rows()), kRgba},
        {"interlaced PNG", test::png_from_rows(2, 2, 8, 6, interlaced_rows(), 1), kRgba},
        {"RGB PNG", test::png_from_rows(2, 2, 8, 2, {0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255}),
         opaque(kRgba)},
        {"bilevel PNG", test::png_from_rows(2, 2, 1, 0, {0, 0x40, 0, 0x80}), kGrey},
        {"palette PNG with transparency",
         test::png_from_rows(2, 2, 2, 3, {0, 0x10, 0, 0xB0}, 0,
                             {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, {255, 128}),
         {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 255}},
        {"RLE TGA", with_stb(write_tga, 4, kRgba), kRgba},
        {"BMP", with_stb(write_bmp, 3, kRgba), opaque(kRgba)},
        {"Radiance HDR", hdr, opaque(kRgba)},
    };
    for (const Case& c : cases) {
        for (i32 channels : {4, 3}) {
            for (bool flip : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (channels == 3 ? ", RGB" : ", RGBA") +
                             (flip ? ", flipped" : ""));
                PictureRequest request;
                request.channels = channels;
                request.flip = flip;
                DecodedImage image;
                std::string why;
                ASSERT_TRUE(
                    decode_picture(c.bytes.data(), static_cast<i64>(c.bytes.size()), request, &image, &why))
                    << why;
                ASSERT_EQ(image.width, 2);
                ASSERT_EQ(image.height, 2);
                EXPECT_EQ(image.channels, channels);
                Pixels expected = channels == 3 ? to_rgb(c.rgba) : c.rgba;
                if (flip) {
                    expected = flipped_rows(expected, 2, 2, channels);
                }
                EXPECT_EQ(Pixels(image.pixels.data(), image.pixels.data() + image.pixels.size()), expected);
            }
        }
    }
}

TEST(ImageDecode, RadianceRunsAndJpegsDecodeToTheirColours) {
    const std::vector<u8> radiance = test::radiance_picture(300, 3); // runs of 127, 127 and 46
    DecodedImage image;
    std::string why;
    ASSERT_TRUE(decode_picture(radiance.data(), static_cast<i64>(radiance.size()), {}, &image, &why)) << why;
    ASSERT_EQ(image.pixels.size(), 300u * 3 * 4);
    EXPECT_EQ(Pixels(image.pixels.data(), image.pixels.data() + image.pixels.size()),
              Pixels(300 * 3 * 4, 255));

    Pixels orange;
    for (int i = 0; i < 16 * 16; ++i) {
        orange.insert(orange.end(), {240, 120, 30, 255});
    }
    const std::vector<u8> jpeg = test::encode_jpeg(16, 16, orange);
    PictureRequest rgb;
    rgb.channels = 3;
    ASSERT_TRUE(decode_picture(jpeg.data(), static_cast<i64>(jpeg.size()), rgb, &image, &why)) << why;
    ASSERT_EQ(image.pixels.size(), 16u * 16 * 3);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        EXPECT_NEAR(image.pixels.data()[i], orange[i / 3 * 4 + i % 3], 4) << i;
    }
}

TEST(ImageDecode, FlipChoiceStaysWithTheDecodingThread) {
    const std::vector<u8> tga =
        with_stb(write_tga, 4, kRgba); // the one format decoded by a library-wide flag
    PictureRequest flip;
    flip.flip = true;
    DecodedImage flipped;
    ASSERT_TRUE(decode_picture(tga.data(), static_cast<i64>(tga.size()), flip, &flipped, nullptr));
    // Another thread decoding unflipped at the same time is not affected by this thread's choice.
    DecodedImage other;
    std::thread([&] {
        decode_picture(tga.data(), static_cast<i64>(tga.size()), {}, &other, nullptr);
    }).join();
    EXPECT_EQ(Pixels(other.pixels.data(), other.pixels.data() + other.pixels.size()), kRgba);
}

// Headers of every format claiming one side past the bound: refused before
// the admit hook is asked and before any pixel memory, the size named.
TEST(ImageDecode, SizesPastTheBoundAreRefusedFromTheHeader) {
    const auto set_be = [](std::vector<u8>& b, size_t at, u32 v, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            b[at + static_cast<size_t>(k)] = static_cast<u8>(v >> (8 * (bytes - 1 - k)));
        }
    };
    const auto set_le = [](std::vector<u8>& b, size_t at, u32 v, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            b[at + static_cast<size_t>(k)] = static_cast<u8>(v >> (8 * k));
        }
    };
    std::vector<u8> png = test::encode_png(2, 2, kRgba);
    set_be(png, 16, 8193, 4); // IHDR width
    std::vector<u8> jpeg = test::encode_jpeg(16, 16, Pixels(16 * 16 * 4, 9));
    size_t sof = 0;
    for (size_t i = 0; i + 1 < jpeg.size() && sof == 0; ++i) {
        sof = jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0 ? i : 0;
    }
    ASSERT_NE(sof, 0u);
    set_be(jpeg, sof + 5, 30000, 2); // frame height
    std::vector<u8> tga = with_stb(write_tga, 4, kRgba);
    set_le(tga, 12, 8193, 2); // width
    std::vector<u8> bmp = with_stb(write_bmp, 3, kRgba);
    set_le(bmp, 22, 9000, 4); // height
    const std::string hdrText = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8193 +X 2\n";
    const std::vector<u8> hdr(hdrText.begin(), hdrText.end());
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        const char* size;
    };
    const Case cases[] = {{"PNG", png, "8193 x 2"},
                          {"JPEG", jpeg, "16 x 30000"},
                          {"TGA", tga, "8193 x 2"},
                          {"BMP", bmp, "2 x 9000"},
                          {"Radiance", hdr, "2 x 8193"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureRequest request;
        bool asked = false;
        request.admit = [&](i32, i32) {
            asked = true;
            return std::string();
        };
        DecodedImage image;
        std::string why;
        EXPECT_FALSE(decode_picture(c.bytes.data(), static_cast<i64>(c.bytes.size()), request, &image, &why));
        EXPECT_EQ(why, std::string("image too large: ") + c.size + " pixels, each side at most 8192");
        EXPECT_FALSE(asked);
        EXPECT_TRUE(image.pixels.empty());
    }
}

TEST(ImageDecode, TheAdmitHookSeesTheSizeAndMayRefuseIt) {
    const std::vector<u8> png = test::encode_png(2, 2, kRgba);
    PictureRequest request;
    i32 seenWidth = 0;
    i32 seenHeight = 0;
    request.admit = [&](i32 w, i32 h) {
        seenWidth = w;
        seenHeight = h;
        return std::string("no room");
    };
    DecodedImage image;
    std::string why;
    EXPECT_FALSE(decode_picture(png.data(), static_cast<i64>(png.size()), request, &image, &why));
    EXPECT_EQ(why, "no room");
    EXPECT_EQ(seenWidth, 2);
    EXPECT_EQ(seenHeight, 2);
    request.largestSide = 1;
    EXPECT_FALSE(decode_picture(png.data(), static_cast<i64>(png.size()), request, &image, &why));
    EXPECT_EQ(why, "image too large: 2 x 2 pixels, each side at most 1");
}

TEST(ImageDecode, DamagedEmptyAndUnreadFormatsFailCleanly) {
    std::vector<u8> png = test::encode_png(8, 8, Pixels(8 * 8 * 4, 200));
    DecodedImage image;
    std::string why;
    EXPECT_FALSE(decode_picture(nullptr, 0, {}, &image, &why));
    const std::vector<u8> junk = {1, 2, 3, 4, 5};
    EXPECT_FALSE(decode_picture(junk.data(), 5, {}, &image, &why));
    EXPECT_NE(why.find("unsupported picture format"), std::string::npos) << why;
    const std::vector<u8> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(decode_picture(gif.data(), static_cast<i64>(gif.size()), {}, &image, &why));
    EXPECT_EQ(why.rfind("GIF pictures are not read", 0), 0u) << why;
    // Every truncation of a valid file fails or decodes, never crashes.
    for (size_t n = 1; n < png.size(); n += 3) {
        decode_picture(png.data(), static_cast<i64>(n), {}, &image, nullptr);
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
    ASSERT_TRUE(decode_picture(jpeg.data(), static_cast<i64>(jpeg.size()), {}, &image, &why)) << why;
    std::vector<u8> trailing = jpeg;
    trailing.insert(trailing.end(), {0, 1, 2, 3});
    EXPECT_TRUE(decode_picture(trailing.data(), static_cast<i64>(trailing.size()), {}, &image, &why)) << why;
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
        EXPECT_FALSE(decode_picture(jpeg.data(), static_cast<i64>(c.size), {}, &cut, &why));
        EXPECT_EQ(why.rfind("truncated JPEG", 0), 0u) << why;
        EXPECT_TRUE(cut.pixels.empty());
    }
}

// A progressive JPEG of side x side pixels, three full-resolution components.
std::vector<u8> progressive_jpeg(u32 side) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = side;
    c.image_height = side;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    for (int i = 0; i < 3; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<u8> row(static_cast<size_t>(side) * 3, 90);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<u8> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// What a decoder holds beside its output stays within half the picture's
// RGBA bytes (and the fixed overhead): a progressive JPEG whose coefficients
// need more is refused, a smaller one decodes.
TEST(ImageDecode, ProgressiveJpegsNeedingMoreThanTheirAllowanceAreRefused) {
    const std::vector<u8> small = progressive_jpeg(256);
    DecodedImage image;
    std::string why;
    ASSERT_TRUE(decode_picture(small.data(), static_cast<i64>(small.size()), {}, &image, &why)) << why;
    EXPECT_EQ(image.pixels.data()[0], 90);
    // Coefficients of 6 bytes a pixel against an allowance of 2 and 16 MiB.
    const std::vector<u8> large = progressive_jpeg(2400);
    EXPECT_FALSE(decode_picture(large.data(), static_cast<i64>(large.size()), {}, &image, &why));
    EXPECT_EQ(why, "progressive JPEG that needs more memory to decode than a picture of its size may") << why;
}

// Compressed data that inflates far past the picture: only the picture's rows
// are inflated. A 64 x 64 PNG whose IDAT holds 1 GiB of zeros (about a
// megabyte) costs its output and the decoder's state, not the gigabyte.
TEST(ImageDecode, CompressedDataInflatingPastThePictureIsNeverInflated) {
    std::vector<u8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> header;
    test::put_u32_be(&header, 64);
    test::put_u32_be(&header, 64);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    test::put_chunk(&png, "IHDR", header);
    test::put_chunk(&png, "IDAT", test::zlib_zeros(u64{1} << 30));
    test::put_chunk(&png, "IEND", {});
    ASSERT_LT(png.size(), 4u << 20);
    const long start = test::start_peak_measurement();
    DecodedImage image;
    std::string why;
    const bool decoded = decode_picture(png.data(), static_cast<i64>(png.size()), {}, &image, &why);
    EXPECT_LT(test::peak_rise_kb(start), 16L * 1024) << "kB resident above the start";
    ASSERT_TRUE(decoded) << why;
    EXPECT_EQ(image.pixels.size(), 64u * 64 * 4);
}

// Pictures deeper or shallower than 8 bits, and floating-point ones, are
// brought to 8 bits row by row: the peak stays within one and a half times
// the picture's RGBA bytes (plus the fixed overhead).
TEST(ImageDecode, DeepAndBilevelPicturesPeakWithinOneAndAHalfTimesTheirRgbaBytes) {
    constexpr u32 kSide = 4096;
    struct Case {
        const char* name;
        std::vector<u8> bytes;
    };
    const Case cases[] = {
        {"16-bit RGBA PNG", test::zero_png(kSide, kSide, 16, 6)},
        {"bilevel PNG", test::zero_png(kSide, kSide, 1, 0)},
        {"Radiance HDR", test::radiance_picture(kSide, kSide)},
    };
    const long rgbaKb = static_cast<long>(kSide) * kSide * 4 / 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long start = test::start_peak_measurement();
        {
            DecodedImage image;
            std::string why;
            ASSERT_TRUE(decode_picture(c.bytes.data(), static_cast<i64>(c.bytes.size()), {}, &image, &why))
                << why;
            EXPECT_EQ(image.pixels.size(), static_cast<size_t>(rgbaKb) * 1024);
        }
        EXPECT_LE(test::peak_rise_kb(start), rgbaKb * 3 / 2 + kPictureDecodeOverhead / 1024)
            << "kB resident above the start, against " << rgbaKb << " kB of RGBA";
    }
}

} // namespace
} // namespace Kavo
