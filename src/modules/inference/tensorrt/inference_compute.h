#pragma once
// The CUDA operations the TensorRT instances need beyond the CUDA binding of
// src/common/cuda (contexts): streams, device and pinned host memory,
// asynchronous copies, GL textures registered for reading and the
// rgb_to_nchw_float conversion. Until the binding carries these entries they
// are served here over host memory, as the CPU stand-in of CUDA keeps device
// memory: a "device pointer" is a host address, a stream runs its work at
// once, and the conversion reads the GL texture back (render thread, GL
// context current) and resamples it on the CPU.

#include <cstddef>
#include <memory>

#include "common/cuda/cuda_types.h"
#include "utils/types.h"

namespace Kavo {

struct InferenceCudaTable {
    CUresult (*cuStreamCreate)(CUstream* stream, unsigned int flags) = nullptr;
    CUresult (*cuStreamDestroy)(CUstream stream) = nullptr;
    CUresult (*cuStreamSynchronize)(CUstream stream) = nullptr;
    CUresult (*cuMemAlloc)(CUdeviceptr* pointer, size_t bytes) = nullptr;
    CUresult (*cuMemFree)(CUdeviceptr pointer) = nullptr;
    CUresult (*cuMemHostAlloc)(void** pointer, size_t bytes, unsigned int flags) = nullptr;
    CUresult (*cuMemFreeHost)(void* pointer) = nullptr;
    CUresult (*cuMemcpyDtoHAsync)(void* destination, CUdeviceptr source, size_t bytes, CUstream stream) = nullptr;
};

const InferenceCudaTable& inference_cuda();

// Test hook: the next `count` pinned allocations succeed, the ones after fail
// with CUDA_ERROR_OUT_OF_MEMORY; a negative count lets all succeed.
void inference_cuda_fail_pinned_after(int count);

// A GL texture registered for CUDA reads (the GL name is kept, the texture is
// not owned: its owner keeps it alive while an input uses it).
struct InferenceGlImage {
    u32 texture = 0;
};
std::unique_ptr<InferenceGlImage> inference_gl_image_create(u32 texture);

// The conversion kernel's arithmetic on an RGBA8 picture (rows bottom-up, as
// GL stores them): bilinear samples at texel coordinates (x sx, y sy) with
// sx = pictureWidth / width, clamped at the edges, into `channels` planes of
// width x height floats in 0..1 (3: R, G, B planes; 1: luma 0.299 R + 0.587 G
// + 0.114 B; any other count writes nothing). Rows are not flipped.
void rgb_to_nchw_float_reference(const u8* rgba, i32 pictureWidth, i32 pictureHeight, float* out, i32 width,
                                 i32 height, i32 channels);

// Launches the conversion of the image into out (a device pointer to
// width x height x channels floats) on the stream; false (logged) when the
// texture cannot be read.
bool rgb_to_nchw_float(const InferenceGlImage& image, CUdeviceptr out, i32 width, i32 height, i32 channels,
                       CUstream stream);

} // namespace Kavo
