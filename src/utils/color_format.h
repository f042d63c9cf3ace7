#pragma once
// The YCbCr formats of the video output, apart from the colour functions so
// that the encoder's conversion kernels can name them without linking them.
#include "utils/types.h"

namespace Kavo {

// Range and matrix of the YCbCr video the encoder produces. SD is BT.601, HD
// BT.709; reduced is video range (16-235, chroma 16-240), full 0-255.
enum class ColorFormat : i32 {
    y_cb_cr_sd_reduced = 0,
    y_cb_cr_sd_full = 1,
    y_cb_cr_hd_reduced = 2,
    y_cb_cr_hd_full = 3,
};

} // namespace Kavo
