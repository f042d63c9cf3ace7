#pragma once
// The image kernels and their launchers: nv12_to_rgb (decoded NV12 to RGBA,
// four colour variants, for the NVDEC decoder), rgb_to_nv12 (a rendered GL
// texture to the encoder's NV12 surface, four colour variants), rgb_to_gray (a GL texture to
// a half-size grey float image) and rgb_to_nchw_float (a GL texture to a
// planar float tensor). Their module images are embedded in the program; the
// maths is kernel_math.h's. Launches use 16 x 16 blocks over the output, on
// the caller's stream with the caller's context current, and do not
// synchronise.

#include "common/cuda/cuda_device.h"
#include "common/cuda/gl_to_cuda.h"

namespace Kavo {

// The embedded module images, one per kernel variant.
const void* nv12_to_rgb_image(i32 variant); // 0 BT.709 full, 1 BT.709 limited, 2 BT.601 full, 3 BT.601 limited
const void* rgb_to_nv12_image(i32 variant); // the same variants
const void* rgb_to_gray_image();
const void* rgb_to_nchw_float_image();

// Four variants of one kernel, one per colour format; valid only when all
// four loaded.
class ColorFormatKernels {
public:
    bool isValid() const { return valid_; }
    // Why a set is empty: the driver's answer to the load that failed.
    CUresult loadResult() const { return loadResult_; }
    // The kernel for a Kavo::ColorFormat value (3 -> variant 0, 2 -> 1, 1 -> 2, 0 -> 3).
    const CuKernel& forColorFormat(i32 colorFormat) const;

protected:
    void load(const void* const images[4], const char* entry);

private:
    CuKernel kernels_[4];
    bool valid_ = false;
    CUresult loadResult_ = kCudaErrorNotInitialized;
};

// The four nv12_to_rgb kernels of the NVDEC decoder.
class NvdecConvertKernels : public ColorFormatKernels {
public:
    static NvdecConvertKernels create();
    // From the given images (tests give broken ones).
    static NvdecConvertKernels create(const void* const images[4]);
};

// The four rgb_to_nv12 kernels of the encoder's input.
class Rgb2Nv12Kernels : public ColorFormatKernels {
public:
    static Rgb2Nv12Kernels create();
    static Rgb2Nv12Kernels create(const void* const images[4]);
};

// A single nv12_to_rgb kernel object from the given image.
bool load_nv12_to_rgb_kernel(const void* image, CuKernel& kernel);

// NV12 at `luma` (chroma at luma + height * pitch) into tight RGBA words at
// `out`, with the kernel of the colour format, on the default stream.
// Logs "NvdecConvertKernels not available" without a valid set and a
// failed launch with "Failed to run CUDA kernel"; both clear *ok.
bool launch_convert_kernel(const NvdecConvertKernels* kernels, i32 colorFormat, CUdeviceptr luma, i32 pitch,
                           CUdeviceptr out, i32 width, i32 height, std::atomic<bool>* ok);

// The mapped texture into the NV12 surface (luma rows flipped, chroma
// averaged per 2 x 2 block) with the kernel of the colour format, one thread
// per block, on the stream; the image ends owned by GL. False (logged
// "Failed to launch conversion") when a step failed.
bool launch_rgb_to_nv12(const Rgb2Nv12Kernels& kernels, i32 colorFormat, CudaGlImage& image, CUdeviceptr surface,
                        i32 width, i32 height, u32 pitch, CUstream stream);

struct CudaGreyImage {
    i32 width = 0;
    i32 height = 0;
    i32 pitch = 0; // in floats
    CUdeviceptr data = 0;
};

// The image always ends owned by GL again, also on failure.
void rgb_to_gray(const CuKernel& kernel, CudaGlImage& image, const CudaGreyImage& out, CUstream stream);
void rgb_to_nchw_float(const CuKernel& kernel, CudaGlImage& image, CUdeviceptr out, i32 width, i32 height,
                       i32 channels, CUstream stream);

} // namespace Kavo
