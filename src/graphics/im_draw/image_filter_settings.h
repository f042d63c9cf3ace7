#pragma once
// Settings of the image filter: a plain copy of the video settings'
// filter record (filter_type, blur_kernel, passes, sharpen_amount,
// edge_cutoff), so that the filter stays below the settings layer.

#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

enum class ImageFilterType : i32 {
    Sharpen = 0,
    BlurWithEdges = 1,
    Blur = 2,
    Bilateral = 3,
    Mean = 4,
    MotionBlur = 5
};

enum class ImageBlurKernel : i32 {
    Box3 = 0,
    Box5 = 1,
    Box7 = 2,
    Box9 = 3,
    Box15 = 4,
    Gaussian3 = 5,
    Gaussian5 = 6,
    Gaussian7 = 7,
    Gaussian9 = 8,
    Gaussian15 = 9,
};

struct ImageFilterSettings {
    i32 filter_type = static_cast<i32>(ImageFilterType::Blur);
    i32 blur_kernel = static_cast<i32>(ImageBlurKernel::Box3);
    i32 passes = 1;
    r32 sharpen_amount = 1.0f;
    r32 edge_cutoff = 0.05f;
};

// The two define lines of a blur kernel ("#define M n" and the weights
// array); kernels outside 0..9 use box3.
std::vector<std::string> image_filter_kernel_lines(i32 blurKernel);
// The weights of a kernel from the centre outwards (what the lines define).
std::vector<r32> image_filter_kernel_weights(i32 blurKernel);

} // namespace Kavo
