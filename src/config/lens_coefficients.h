#pragma once
// The five polynomial coefficients k0..k4 that the lens projection of a camera
// view evaluates. A stored coefficient list may hold fewer (an older or
// hand-edited file) or more values: missing ones count as 0, extra ones are
// ignored, and nothing is read past the list's end.

#include <algorithm>
#include <array>
#include <vector>

#include "utils/types.h"

namespace Kavo::Config {

inline constexpr i32 kLensCoefficientCount = 5;

inline std::array<r32, kLensCoefficientCount> lens_coefficients(const std::vector<r32>& k) {
    std::array<r32, kLensCoefficientCount> out{};
    std::copy_n(k.begin(), std::min<size_t>(k.size(), out.size()), out.begin());
    return out;
}

} // namespace Kavo::Config
