#pragma once
// The input conversion of the TensorRT instances, on the CUDA binding of
// src/common/cuda: a GL texture registered for CUDA reads (CudaGlImage) and
// converted by the rgb_to_nchw_float kernel into an input tensor in device
// memory on the instance's stream. Buffers, streams and copies are the
// binding's own entries (the CPU stand-in keeps device memory in host
// memory).

#include <memory>

#include "common/cuda/cuda_device.h"
#include "common/cuda/gl_to_cuda.h"
#include "utils/types.h"

namespace Kavo {

// A GL texture (not owned: its owner keeps it alive while an input uses it)
// registered with CUDA; `texture` is its GL name.
struct InferenceGlImage {
    u32 texture = 0;
    std::unique_ptr<CudaGlImage> image;
};
// Render thread, GL context current; empty (logged) when the name is no
// texture or CUDA refuses it.
std::unique_ptr<InferenceGlImage> inference_gl_image_create(u32 texture);

// The kernel's arithmetic on an RGBA8 picture (rows bottom-up, as GL stores
// them; the tests' reference): bilinear samples at texel coordinates
// (x sx, y sy) with sx = pictureWidth / width, clamped at the edges, into
// `channels` planes of width x height floats in 0..1 (3: R, G, B planes; 1:
// luma 0.299 R + 0.587 G + 0.114 B; any other count writes nothing).
void rgb_to_nchw_float_reference(const u8* rgba, i32 pictureWidth, i32 pictureHeight, float* out, i32 width,
                                 i32 height, i32 channels);

// Launches the conversion of the image into out (a device pointer to
// width x height x channels floats) on the stream; false (logged) when a
// step failed. The image ends owned by GL. Without the kernel (a driver that
// refused its module image) the texture is read back from GL and converted
// by the reference on the CPU, then copied into out before the call returns.
bool rgb_to_nchw_float(const CuKernel& kernel, InferenceGlImage& image, CUdeviceptr out, i32 width, i32 height,
                       i32 channels, CUstream stream);

} // namespace Kavo
