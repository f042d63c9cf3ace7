/*
 * Converts a read-back picture into a three-channel matrix and greys out what lies outside a crop.
 * capture_image_to_mat checks the record's sizes against its bytes before OpenCV sees the pointer;
 * mask_outside_crop then edits such a matrix in place and takes the picture size from the same
 * record.
 */
#include "processing/calibration/capture_image.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "graphics/gl/texture_format.h"
#include "utils/checked_cast.h"
#include "utils/log.h"

namespace Kavo {

cv::Mat capture_image_to_mat(const CaptureImage& image) {
    i32 channels = 0;
    switch (image.format) {
    case static_cast<i32>(TextureFormat::RGB):
        channels = 3;
        break;
    case static_cast<i32>(TextureFormat::RGBA):
    case static_cast<i32>(TextureFormat::BGRA):
        channels = 4;
        break;
    default:
        KAVO_LOG_ERROR("Unsupported texture format %d", image.format);
        return cv::Mat();
    }
    // Computed in 64 bits: a stride of 60000 over 40000 rows is 2.4 billion bytes, beyond i32.
    const i64 rowBytes = static_cast<i64>(image.width) * channels;
    if (image.width < 1 || image.height < 1 || image.stride < rowBytes ||
        static_cast<i64>(image.pixels.size()) < static_cast<i64>(image.stride) * image.height) {
        KAVO_LOG_ERROR("Capture image %d: %dx%d with stride %d does not match its %zu bytes", image.id, image.width,
                       image.height, image.stride, image.pixels.size());
        return cv::Mat();
    }
    // Only a view of the record's pixels, with its row padding. Each branch below makes its own
    // copy, so the result outlives the record.
    const cv::Mat wrapped(image.height, image.width, channels == 3 ? CV_8UC3 : CV_8UC4,
                          const_cast<u8*>(image.pixels.data()), static_cast<size_t>(image.stride));
    cv::Mat out;
    if (channels == 3) {
        out = wrapped.clone();
    } else if (image.format == static_cast<i32>(TextureFormat::BGRA)) {
        cv::cvtColor(wrapped, out, cv::COLOR_BGRA2RGB); // to the red, green, blue order of every other matrix
    } else {
        cv::cvtColor(wrapped, out, cv::COLOR_BGRA2BGR); // drops the fourth byte, keeps the order
    }
    return out;
}

void mask_outside_crop(const CaptureImage& image, const Config::CropData& crop, cv::Mat* mat) {
    const Config::CropData none;
    if (crop.left == none.left && crop.right == none.right && crop.up == none.up && crop.down == none.down &&
        crop.circular == none.circular && crop.vignetting_compensation == none.vignetting_compensation &&
        crop.vignetting_linearity == none.vignetting_linearity) {
        return;
    }
    const i32 w = image.width;
    const i32 h = image.height;
    // With a width of 1920, left 0.25 and right 0.5 give columns 480 to 960, and so hx 240 and cx
    // 720.
    const i32 x0 = KAVO_CAST(i32, static_cast<r32>(w) * crop.left);
    const i32 x1 = KAVO_CAST(i32, (1.0f - crop.right) * static_cast<r32>(w));
    const i32 y0 = KAVO_CAST(i32, static_cast<r32>(h) * crop.up);
    const i32 y1 = KAVO_CAST(i32, (1.0f - crop.down) * static_cast<r32>(h));
    const r32 hx = static_cast<r32>(x1 - x0) * 0.5f;
    const r32 hy = static_cast<r32>(y1 - y0) * 0.5f;
    const i32 cx = KAVO_CAST(i32, static_cast<r32>(x0) + hx);
    const i32 cy = KAVO_CAST(i32, static_cast<r32>(y0) + hy);
    // With circular 0 the circle passes through the rectangle's corners and cuts nothing off: hx
    // 240 and hy 540 give about 591. With 0.5 it shrinks to about 295.
    const r32 radius = std::sqrt(hx * hx + hy * hy) * (1.0f - crop.circular);
    // Bounded by both the record and the matrix, so an empty or smaller matrix is not overrun.
    // Pixels must be three bytes wide.
    for (i32 y = 0; y < std::min(h, mat->rows); ++y) {
        u8* row = mat->ptr<u8>(y);
        for (i32 x = 0; x < std::min(w, mat->cols); ++x) {
            const r32 dx = static_cast<r32>(cx - x);
            const r32 dy = static_cast<r32>(cy - y);
            const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1 && std::sqrt(dx * dx + dy * dy) <= radius;
            if (!inside) {
                row[x * 3 + 0] = 51;
                row[x * 3 + 1] = 51;
                row[x * 3 + 2] = 51;
            }
        }
    }
}

} // namespace Kavo
