// Blur kernels of the image filter.

#include "graphics/im_draw/image_filter_settings.h"

#include <cstdlib>

namespace Kavo {

namespace {
// Both strings are shader source lines. The count in m has to agree with the number of values in
// weights, since image_filter_kernel_weights reads the values alone and does not look at m.
struct KernelLines {
    const char* m;
    const char* weights;
};

// Box kernels weigh every tap 1/N; the binomial ("gaussian") kernels of N taps
// weigh tap i with C(N - 1, (N - 1) / 2 + i) / 2^(N - 1).
const KernelLines kKernels[10] = {
    {"#define M 2", "const float weights[M] = float[M] (0.3333333, 0.3333333);"},
    {"#define M 3", "const float weights[M] = float[M] (0.2, 0.2, 0.2);"},
    {"#define M 4", "const float weights[M] = float[M] (0.1428571, 0.1428571, 0.1428571, 0.1428571);"},
    {"#define M 5",
     "const float weights[M] = float[M] (0.1111111, 0.1111111, 0.1111111, 0.1111111, 0.1111111);"},
    {"#define M 8",
     "const float weights[M] = float[M] (0.06666666666666666667f, 0.06666666666666666667f, "
     "0.06666666666666666667f, 0.06666666666666666667f, 0.06666666666666666667f, 0.06666666666666666667f, "
     "0.06666666666666666667f, 0.06666666666666666667f);"},
    {"#define M 2", "const float weights[M] = float[M] (0.5000000000, 0.2500000000);"},
    {"#define M 3", "const float weights[M] = float[M] (0.3750000000, 0.2500000000, 0.06250000000);"},
    {"#define M 4",
     "const float weights[M] = float[M] (0.3125000000, 0.2343750000, 0.09375000000, 0.01562500000);"},
    {"#define M 5", "const float weights[M] = float[M] (0.2734375000, 0.2187500000, 0.1093750000, "
                    "0.03125000000, 0.003906250000);"},
    {"#define M 8", "const float weights[M] = float[M] (0.2094726563, 0.1832885742, 0.1221923828, "
                    "0.06109619141, 0.02221679688, 0.005554199219, 0.0008544921875, 0.00006103515625);"},
};

// Guards the table index for both functions below.
i32 valid_kernel(i32 kernel) {
    return kernel >= 0 && kernel < 10 ? kernel : 0;
}
} // namespace

std::vector<std::string> image_filter_kernel_lines(i32 blurKernel) {
    const KernelLines& k = kKernels[valid_kernel(blurKernel)];
    return {k.m, k.weights};
}

// Reads the weights out of the same text that image_filter_kernel_lines returns, so there is one
// table to maintain. For "(0.5000000000, 0.2500000000)" the loop steps over the bracket and reads
// 0.5, steps over the comma and reads 0.25, then stops at the closing bracket.
std::vector<r32> image_filter_kernel_weights(i32 blurKernel) {
    const KernelLines& k = kKernels[valid_kernel(blurKernel)];
    std::vector<r32> weights;
    const char* p = k.weights;
    while (*p && *p != '(') {
        ++p;
    }
    while (*p && *p != ')') {
        // Skips the opening bracket in the first round and a comma in later ones. The blank after
        // a comma is skipped by strtod.
        ++p;
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        // strtod leaves end at p when it finds no number; going on would add a false 0.
        if (end == p) {
            break;
        }
        weights.push_back(static_cast<r32>(value));
        p = end;
        // strtod stops before the f suffix that the 15-tap box weights carry. If it stayed, the
        // next step would skip the f instead of the comma and the list would end after one weight.
        while (*p == 'f' || *p == ' ') {
            ++p;
        }
    }
    return weights;
}

} // namespace Kavo
