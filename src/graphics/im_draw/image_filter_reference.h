#pragma once
// CPU reference of the image filter: the same passes on float RGB images,
// with every pass result stored as an 8-bit RGB texture stores it. Used to
// check the GPU filter and as a fallback where no GL context exists.

#include <vector>

#include "graphics/im_draw/image_filter_settings.h"
#include "utils/types.h"

namespace Kavo {

struct RgbImage {
    i32 width = 0;
    i32 height = 0;
    std::vector<r32> rgb; // row-major, row 0 first, 3 values 0..1 per pixel

    RgbImage() = default;
    RgbImage(i32 w, i32 h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0.0f) {}
    r32& at(i32 x, i32 y, i32 c) { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
    r32 at(i32 x, i32 y, i32 c) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
    // Clamp-to-edge read.
    r32 sample(i32 x, i32 y, i32 c) const;
};

// Runs the filter on input. previousBlur carries the motion blur's previous
// frame (resized when the size changes); output keeps its previous content
// where the GPU filter would not write it.
void image_filter_reference(const ImageFilterSettings& settings, const RgbImage& input, RgbImage& output,
                            RgbImage& previousBlur);

} // namespace Kavo
