#pragma once
// CUDA driver result codes beyond the few the type declarations name.

#include <ffnvcodec/dynlink_cuda.h>

namespace Kavo {
constexpr CUresult kCudaErrorInvalidValue = static_cast<CUresult>(1);
constexpr CUresult kCudaErrorOutOfMemory = static_cast<CUresult>(2);
constexpr CUresult kCudaErrorNotInitialized = static_cast<CUresult>(3);
constexpr CUresult kCudaErrorInvalidDevice = static_cast<CUresult>(101);
} // namespace Kavo
