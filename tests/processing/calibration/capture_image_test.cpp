// Capture images as detector matrices: channel order kept for RGB and RGBA,
// BGRA reordered to it, malformed records refused; the crop mask.
#include <gtest/gtest.h>

#include "graphics/gl/texture_format.h"
#include "processing/calibration/capture_image.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

// Makes a tightly packed picture with a predictable byte pattern. Every format other than RGB gets
// four bytes per pixel.
CaptureImage image(i32 w, i32 h, TextureFormat format) {
    CaptureImage r;
    r.id = 1;
    r.width = w;
    r.height = h;
    r.format = static_cast<i32>(format);
    const i32 bpp = format == TextureFormat::RGB ? 3 : 4;
    r.stride = w * bpp;
    r.pixels.resize(static_cast<size_t>(r.stride) * h);
    for (i32 p = 0; p < w * h; ++p) {
        for (i32 c = 0; c < bpp; ++c) {
            // Channel c of pixel p holds 10 * c + p, cut to a byte, so larger pictures wrap at
            // 256.
            r.pixels[static_cast<size_t>(p * bpp + c)] = static_cast<u8>(10 * c + p);
        }
    }
    return r;
}

TEST(CaptureImage, MatricesKeepRedGreenBlueOrder) {
    const cv::Mat rgb = capture_image_to_mat(image(4, 2, TextureFormat::RGB));
    ASSERT_EQ(rgb.type(), CV_8UC3);
    // Row 1, column 2 of a picture 4 wide is pixel 6, so its channels are 6, 16 and 26.
    EXPECT_EQ(rgb.at<cv::Vec3b>(1, 2), cv::Vec3b(6, 16, 26));
    const cv::Mat rgba = capture_image_to_mat(image(4, 2, TextureFormat::RGBA));
    EXPECT_EQ(rgba.at<cv::Vec3b>(1, 2), cv::Vec3b(6, 16, 26)) << "the fourth byte dropped";
    // BGRA bytes (blue, green, red, alpha) come out as red, green, blue.
    const cv::Mat bgra = capture_image_to_mat(image(4, 2, TextureFormat::BGRA));
    ASSERT_EQ(bgra.type(), CV_8UC3);
    EXPECT_EQ(bgra.at<cv::Vec3b>(1, 2), cv::Vec3b(26, 16, 6));

    test::LogLines log;
    struct Case {
        const char* name;
        CaptureImage image;
    };
    CaptureImage shortPixels = image(4, 2, TextureFormat::RGB);
    // A 4 x 2 RGB picture needs 24 bytes, so 10 are too few.
    shortPixels.pixels.resize(10);
    CaptureImage smallStride = image(4, 2, TextureFormat::RGB);
    // A row of 4 RGB pixels takes 12 bytes, so a stride of 8 would make rows overlap.
    smallStride.stride = 8;
    const Case bad[] = {
        {"empty record", CaptureImage{}},
        {"red texture", image(4, 2, TextureFormat::Red)},
        {"too few pixels", shortPixels},
        {"stride below a row", smallStride},
    };
    for (const Case& c : bad) {
        // A malformed record gives an empty matrix, which callers can test for, rather than an
        // exception.
        EXPECT_TRUE(capture_image_to_mat(c.image).empty()) << c.name;
    }
}

TEST(CaptureImage, CropMask) {
    auto masked = [](Config::CropData crop) {
        const CaptureImage r = image(100, 10, TextureFormat::RGB);
        cv::Mat m = capture_image_to_mat(r);
        mask_outside_crop(r, crop, &m);
        return m;
    };
    const cv::Mat untouched = capture_image_to_mat(image(100, 10, TextureFormat::RGB));
    Config::CropData vignetting;
    vignetting.vignetting_compensation = 0.5f;
    // The largest difference is 0, so a crop record with only vignetting set leaves every pixel
    // alone.
    EXPECT_EQ(cv::norm(masked(vignetting), untouched, cv::NORM_INF), 0.0);
    Config::CropData sides;
    sides.left = 0.25f;
    sides.right = 0.25f;
    const cv::Mat m = masked(sides);
    const cv::Vec3b grey(51, 51, 51);
    EXPECT_EQ(m.at<cv::Vec3b>(5, 0), grey);
    // A quarter of 100 columns is 25, so columns 0 to 24 are painted and 25 is the first one kept.
    EXPECT_EQ(m.at<cv::Vec3b>(5, 24), grey);
    EXPECT_EQ(m.at<cv::Vec3b>(5, 25), untouched.at<cv::Vec3b>(5, 25));
    EXPECT_EQ(m.at<cv::Vec3b>(5, 75), untouched.at<cv::Vec3b>(5, 75));
    // On the right, column 75 is still kept and 76 is the first painted, so the kept span is 25 to
    // 75 inclusive.
    EXPECT_EQ(m.at<cv::Vec3b>(5, 76), grey);
}

} // namespace
} // namespace Kavo
