// CPU reference of the image filter passes.

#include "graphics/im_draw/image_filter_reference.h"

#include <algorithm>
#include <cmath>

namespace Kavo {

// Coordinates past a border read the nearest edge pixel, so the passes below can reach outside the
// image without checks of their own. In an image 4 wide, x = -2 reads column 0 and x = 6 reads
// column 3. The image must hold at least one pixel, because std::clamp needs its low bound not
// above its high one; c is not clamped.
r32 RgbImage::sample(i32 x, i32 y, i32 c) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return rgb[(static_cast<size_t>(y) * width + x) * 3 + c];
}

namespace {

// Rounds to the nearest of 256 levels: 0.5 gives 127.5, which rounds to 128 and comes back as
// about 0.50196. Clamping first cuts what sharpening pushes below 0 or above 1.
r32 store8(r32 v) {
    return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
}

void store(RgbImage& image) {
    for (r32& v : image.rgb) {
        v = store8(v);
    }
}

// fn must set all three channels, since rgb starts uninitialised. The result is a fresh image, so
// fn can read an image that the caller then replaces with the result. Rounding happens once at the
// end, which makes each call count as one stored pass.
template <typename Fn> RgbImage per_pixel(i32 w, i32 h, Fn&& fn) {
    RgbImage out(w, h);
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            r32 rgb[3];
            fn(x, y, rgb);
            for (i32 c = 0; c < 3; ++c) {
                out.at(x, y, c) = rgb[c];
            }
        }
    }
    store(out);
    return out;
}

// The weights run from the centre outwards, and each one after the first serves the pixels on both
// sides. Two weights therefore cover 3 pixels and eight cover 15. w must not be empty; dx, dy pick
// the axis.
RgbImage blur_pass(const RgbImage& in, const std::vector<r32>& w, i32 dx, i32 dy) {
    return per_pixel(in.width, in.height, [&](i32 x, i32 y, r32* out) {
        for (i32 c = 0; c < 3; ++c) {
            r32 sum = in.sample(x, y, c) * w[0];
            for (size_t i = 1; i < w.size(); ++i) {
                const i32 k = static_cast<i32>(i);
                sum += (in.sample(x + dx * k, y + dy * k, c) + in.sample(x - dx * k, y - dy * k, c)) * w[i];
            }
            out[c] = sum;
        }
    });
}

// A blur along one axis in which neighbours count less the more their colour differs from the
// centre pixel, so strong edges stay.
RgbImage bilateral_pass(const RgbImage& in, i32 dx, i32 dy) {
    static const r32 weights[5] = {0.227027f, 0.1945946f, 0.1216216f, 0.054054f, 0.016216f};
    return per_pixel(in.width, in.height, [&](i32 x, i32 y, r32* out) {
        const r32 centre[3] = {in.sample(x, y, 0), in.sample(x, y, 1), in.sample(x, y, 2)};
        r32 sum[3] = {centre[0] * weights[0], centre[1] * weights[0], centre[2] * weights[0]};
        r32 wsum = weights[0];
        for (i32 i = 1; i <= 4; ++i) {
            for (i32 j = -1; j <= 1; j += 2) {
                r32 c[3];
                for (i32 ch = 0; ch < 3; ++ch) {
                    c[ch] = in.sample(x + dx * i * j, y + dy * i * j, ch);
                }
                const r32 dist = std::sqrt((centre[0] - c[0]) * (centre[0] - c[0]) +
                                           (centre[1] - c[1]) * (centre[1] - c[1]) +
                                           (centre[2] - c[2]) * (centre[2] - c[2]));
                // Equal colours keep the full weight. At a colour distance of 0.1 the divisor is
                // e, so the nearest neighbour drops from 0.1946 to about 0.0716.
                const r32 w = weights[i] / std::exp(dist * 10.0f);
                wsum += w;
                for (i32 ch = 0; ch < 3; ++ch) {
                    sum[ch] += c[ch] * w;
                }
            }
        }
        for (i32 ch = 0; ch < 3; ++ch) {
            // The weights no longer add up to a fixed total, so the sum is divided by what was
            // really used. wsum starts at the centre weight and only grows, which keeps it above
            // zero.
            out[ch] = sum[ch] / wsum;
        }
    });
}

// Takes the median of nine pixels along one axis. Each channel is sorted by itself, so the
// resulting colour need not occur in the input.
RgbImage median_pass(const RgbImage& in, i32 dx, i32 dy) {
    return per_pixel(in.width, in.height, [&](i32 x, i32 y, r32* out) {
        for (i32 c = 0; c < 3; ++c) {
            r32 v[9];
            for (i32 i = -4; i <= 4; ++i) {
                v[i + 4] = in.sample(x + dx * i, y + dy * i, c);
            }
            // Only the fifth smallest value has to be in its place, so a full sort is not needed.
            std::nth_element(v, v + 4, v + 9);
            out[c] = v[4];
        }
    });
}

} // namespace

void image_filter_reference(const ImageFilterSettings& s, const RgbImage& input, RgbImage& output,
                            RgbImage& previousBlur) {
    const i32 w = input.width;
    const i32 h = input.height;
    if (w < 1 || h < 1) {
        return;
    }
    // The input is rounded like any pass result, so the passes start from 8-bit values even if the
    // caller hands in finer ones.
    RgbImage src = input;
    store(src);
    // A new size sets both images to black, so the first motion blur frame after it is compared
    // with black. The size of output stands for both; the caller has to keep the two images
    // together.
    if (output.width != w || output.height != h) {
        output = RgbImage(w, h);
        previousBlur = RgbImage(w, h);
    }
    const auto type = static_cast<ImageFilterType>(s.filter_type);
    const std::vector<r32> weights = image_filter_kernel_weights(s.blur_kernel);
    RgbImage workB(w, h);
    const bool blurs = type == ImageFilterType::Sharpen || type == ImageFilterType::BlurWithEdges ||
                       type == ImageFilterType::Blur || type == ImageFilterType::MotionBlur;
    if (blurs) {
        // Each round blurs vertically, then horizontally, and later rounds continue from workB.
        // With passes below 1 workB stays black.
        for (i32 i = 0; i < s.passes; ++i) {
            const RgbImage a = blur_pass(i == 0 ? src : workB, weights, 0, 1);
            workB = blur_pass(a, weights, 1, 0);
        }
        if (type == ImageFilterType::Blur && s.passes > 0) {
            output = workB;
        }
    }
    switch (type) {
    case ImageFilterType::Sharpen:
        output = per_pixel(w, h, [&](i32 x, i32 y, r32* out) {
            for (i32 c = 0; c < 3; ++c) {
                const r32 a = src.sample(x, y, c);
                // Adds the detail that the blur removed: a pixel of 0.6 over a blur of 0.5 becomes
                // 0.7 at an amount of 1.
                out[c] = a + s.sharpen_amount * (a - workB.sample(x, y, c));
            }
        });
        break;
    case ImageFilterType::BlurWithEdges:
        output = per_pixel(w, h, [&](i32 x, i32 y, r32* out) {
            r32 diff[3];
            for (i32 c = 0; c < 3; ++c) {
                diff[c] = src.sample(x, y, c) - workB.sample(x, y, c);
            }
            const r32 len = std::sqrt(diff[0] * diff[0] + diff[1] * diff[1] + diff[2] * diff[2]);
            for (i32 c = 0; c < 3; ++c) {
                // Below the cutoff the blurred pixel stays; from there on the detail is added
                // back. With a cutoff of 0.05, a difference of 0.02 in each channel has length
                // 0.035 and stays blurred, while 0.1 in each has length 0.173 and is restored.
                out[c] = workB.sample(x, y, c) + s.sharpen_amount * (len < s.edge_cutoff ? 0.0f : diff[c]);
            }
        });
        break;
    case ImageFilterType::Bilateral:
    case ImageFilterType::Mean: {
        RgbImage b = src;
        for (i32 i = 0; i < s.passes; ++i) {
            const RgbImage a =
                type == ImageFilterType::Bilateral ? bilateral_pass(b, 0, 1) : median_pass(b, 0, 1);
            b = type == ImageFilterType::Bilateral ? bilateral_pass(a, 1, 0) : median_pass(a, 1, 0);
        }
        if (s.passes > 0) {
            output = b;
        }
        break;
    }
    case ImageFilterType::MotionBlur:
        output = per_pixel(w, h, [&](i32 x, i32 y, r32* out) {
            r32 d = 0.0f;
            for (i32 c = 0; c < 3; ++c) {
                d += workB.sample(x, y, c) - previousBlur.sample(x, y, c);
            }
            const r32 diff = std::fabs(d) / 3.0f;
            for (i32 c = 0; c < 3; ++c) {
                const r32 t0 = src.sample(x, y, c);
                const r32 b = workB.sample(x, y, c);
                const r32 t = t0 + s.sharpen_amount * (t0 - b);
                const r32 average = 0.5f * b + 0.5f * previousBlur.sample(x, y, c);
                // diff moves the pixel from the sharpened value at 0 to the mean of both blurred
                // frames at 1, so places that changed since the last frame are smoothed more.
                out[c] = t + (average - t) * diff;
            }
        });
        // Must follow the loop above, which still reads the blur of the frame before.
        previousBlur = workB;
        break;
    default:
        break;
    }
}

} // namespace Kavo
