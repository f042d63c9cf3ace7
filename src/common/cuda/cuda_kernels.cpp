/*
 * Converts images between NV12, RGB, gray and planar float by launching CUDA kernels. A set of
 * four kernels is created first, checked with isValid, and then asked for the one that fits a
 * color format. Decoded NV12 frames are read straight from device pointers, while the kernels that
 * read a GL texture go through with_texture_object, which lends the texture to CUDA for one launch
 * and hands it back. Both paths end in launch, which turns a pixel size into blocks of threads.
 */
#include "common/cuda/cuda_kernels.h"

#include "utils/checked_cast.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Module images as the driver's stand-in reads them: a magic line, then one
// line per kernel naming its entry point and implementation. A real driver
// refuses them (no machine code), which leaves the kernels empty.
constexpr const char kNv12Images[4][96] = {
    "KAVO-CUDA-MODULE\nnv12_to_rgb nv12_to_rgb.bt709_full\n",
    "KAVO-CUDA-MODULE\nnv12_to_rgb nv12_to_rgb.bt709_limited\n",
    "KAVO-CUDA-MODULE\nnv12_to_rgb nv12_to_rgb.bt601_full\n",
    "KAVO-CUDA-MODULE\nnv12_to_rgb nv12_to_rgb.bt601_limited\n",
};
constexpr const char kRgb2Nv12Images[4][96] = {
    "KAVO-CUDA-MODULE\nrgb_to_nv12 rgb_to_nv12.bt709_full\n",
    "KAVO-CUDA-MODULE\nrgb_to_nv12 rgb_to_nv12.bt709_limited\n",
    "KAVO-CUDA-MODULE\nrgb_to_nv12 rgb_to_nv12.bt601_full\n",
    "KAVO-CUDA-MODULE\nrgb_to_nv12 rgb_to_nv12.bt601_limited\n",
};
constexpr const char kGrayImage[] = "KAVO-CUDA-MODULE\nrgb_to_gray rgb_to_gray\n";
constexpr const char kNchwImage[] = "KAVO-CUDA-MODULE\nrgb_to_nchw_float rgb_to_nchw_float\n";

constexpr u32 kBlock = 16;

// Rounds up so the last partial block is launched too: 1920 gives 120 blocks, and 1080 gives 1095
// / 16 = 68, which covers 1088 rows. Kernels therefore also get threads past the image edge and
// have to skip them.
u32 blocks_for(i32 size) { return (KAVO_CAST(u32, size) + kBlock - 1) / kBlock; }

CUresult launch(const CuKernel& kernel, i32 width, i32 height, CUstream stream, void** params) {
    if (cuda_driver().cuLaunchKernel == nullptr) {
        return kCudaErrorNotInitialized;
    }
    return cuda_driver().cuLaunchKernel(kernel.function, blocks_for(width), blocks_for(height), 1, kBlock, kBlock, 1,
                                        0, stream, params, nullptr);
}

// Steps 1 to 6 shared by the texture kernels: map, array, texture object,
// launch, destroy, back to GL. False when a step failed (logged).
template <typename Launch>
bool with_texture_object(CudaGlImage& image, CUstream stream, CUfilter_mode filter, Launch&& run) {
    const CudaDriverTable& cu = cuda_driver();
    // The mapped array can be fetched only while CUDA holds the texture, so this comes first, and
    // each return below has to hand the texture back to GL.
    transitionTextureToCuda(image, stream);
    if (cu.cuGraphicsSubResourceGetMappedArray == nullptr || cu.cuTexObjectCreate == nullptr ||
        cu.cuTexObjectDestroy == nullptr) {
        KAVO_LOG_ERROR("Failed to get array for texture (%s)", cuda_result_name(kCudaErrorNotInitialized));
        transitionTextureToGl(image, stream);
        return false;
    }
    CUarray array = nullptr;
    CUresult r = cu.cuGraphicsSubResourceGetMappedArray(&array, getMappedResource(image), 0, 0);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to get array for texture (%s)", cuda_result_name(r));
        transitionTextureToGl(image, stream);
        return false;
    }
    CUDA_RESOURCE_DESC res{};
    res.resType = CU_RESOURCE_TYPE_ARRAY;
    res.res.array.hArray = array;
    CUDA_TEXTURE_DESC tex{};
    tex.addressMode[0] = CU_TR_ADDRESS_MODE_CLAMP;
    tex.addressMode[1] = CU_TR_ADDRESS_MODE_CLAMP;
    tex.filterMode = filter;
    tex.flags = 0;
    CUtexObject object = 0;
    r = cu.cuTexObjectCreate(&object, &res, &tex, nullptr);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to cuTexObjectCreate (%s)", cuda_result_name(r));
        transitionTextureToGl(image, stream);
        return false;
    }
    r = run(object);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch conversion (%s)", cuda_result_name(r));
    }
    // Reached after a failed launch as well, so the texture object isn't leaked and GL gets its
    // texture back before the result is reported.
    cu.cuTexObjectDestroy(object);
    transitionTextureToGl(image, stream);
    return r == CUDA_SUCCESS;
}

} // namespace

const void* nv12_to_rgb_image(i32 variant) { return kNv12Images[variant < 0 || variant > 3 ? 0 : variant]; }
const void* rgb_to_nv12_image(i32 variant) { return kRgb2Nv12Images[variant < 0 || variant > 3 ? 0 : variant]; }
const void* rgb_to_gray_image() { return kGrayImage; }
const void* rgb_to_nchw_float_image() { return kNchwImage; }

bool load_nv12_to_rgb_kernel(const void* image, CuKernel& kernel) { return cu_load_kernel(image, kernel, "nv12_to_rgb"); }

// Quiet: each user says what it does without the set.
void ColorFormatKernels::load(const void* const images[4], const char* entry) {
    // All or nothing: if the third image fails, the two kernels already loaded are dropped as
    // well, and loadResult_ keeps the code of the failure. valid_ is set only after all four have
    // loaded.
    for (int i = 0; i < 4; ++i) {
        loadResult_ = cu_try_load_kernel(images[i], kernels_[i], entry);
        if (loadResult_ != CUDA_SUCCESS) {
            for (CuKernel& k : kernels_) {
                k.module.reset();
                k.function = nullptr;
            }
            return;
        }
    }
    valid_ = true;
}

NvdecConvertKernels NvdecConvertKernels::create() {
    const void* const images[4] = {kNv12Images[0], kNv12Images[1], kNv12Images[2], kNv12Images[3]};
    return create(images);
}

NvdecConvertKernels NvdecConvertKernels::create(const void* const images[4]) {
    NvdecConvertKernels set;
    set.load(images, "nv12_to_rgb");
    return set;
}

Rgb2Nv12Kernels Rgb2Nv12Kernels::create() {
    const void* const images[4] = {kRgb2Nv12Images[0], kRgb2Nv12Images[1], kRgb2Nv12Images[2], kRgb2Nv12Images[3]};
    return create(images);
}

Rgb2Nv12Kernels Rgb2Nv12Kernels::create(const void* const images[4]) {
    Rgb2Nv12Kernels set;
    set.load(images, "rgb_to_nv12");
    return set;
}

const CuKernel& ColorFormatKernels::forColorFormat(i32 colorFormat) const {
    // The kernels are stored in the reverse order of the color format numbers: format 0 picks
    // variant 3 (bt601_limited) and format 3 picks variant 0 (bt709_full). A number outside 0 to 3
    // also falls back to variant 0.
    const i32 variant = colorFormat < 0 || colorFormat > 3 ? 0 : 3 - colorFormat;
    return kernels_[variant];
}

bool launch_convert_kernel(const NvdecConvertKernels* kernels, i32 colorFormat, CUdeviceptr luma, i32 pitch,
                           CUdeviceptr out, i32 width, i32 height, std::atomic<bool>* ok) {
    if (kernels == nullptr || !kernels->isValid()) {
        KAVO_LOG_ERROR("NvdecConvertKernels not available");
        if (ok != nullptr) {
            ok->store(false);
        }
        return false;
    }
    const u32 h = KAVO_CAST(u32, height);
    (void)KAVO_CAST(u32, width);
    // In NV12 the chroma plane follows the luma rows: with height 1080 and pitch 2048 it starts
    // 2211840 bytes in. Both factors are widened first so the product can't overflow 32 bits.
    CUdeviceptr chroma = luma + static_cast<CUdeviceptr>(h) * static_cast<CUdeviceptr>(pitch);
    void* params[] = {&luma, &chroma, &pitch, &out, &width, &height};
    return cuda_check_error(launch(kernels->forColorFormat(colorFormat), width, height, nullptr, params),
                            "Failed to run CUDA kernel", ok);
}

bool launch_rgb_to_nv12(const Rgb2Nv12Kernels& kernels, i32 colorFormat, CudaGlImage& image, CUdeviceptr surface,
                        i32 width, i32 height, u32 pitch, CUstream stream) {
    if (!kernels.isValid()) {
        KAVO_LOG_ERROR("Failed to launch conversion (%s)", cuda_result_name(kCudaErrorNotInitialized));
        return false;
    }
    u32 w = KAVO_CAST(u32, width);
    u32 h = KAVO_CAST(u32, height);
    return with_texture_object(image, stream, CU_TR_FILTER_MODE_POINT, [&](CUtexObject object) {
        void* params[] = {&object, &surface, &w, &h, &pitch};
        // One thread per 2 x 2 block.
        return launch(kernels.forColorFormat(colorFormat), width / 2, height / 2, stream, params);
    });
}

void rgb_to_gray(const CuKernel& kernel, CudaGlImage& image, const CudaGreyImage& out, CUstream stream) {
    with_texture_object(image, stream, CU_TR_FILTER_MODE_POINT, [&](CUtexObject object) {
        // Local copies, because the parameter array takes non-const pointers and out is const. The
        // driver reads the values during the launch call, so they need to live only until it
        // returns.
        CUdeviceptr data = out.data;
        i32 width = out.width;
        i32 height = out.height;
        i32 pitch = out.pitch;
        void* params[] = {&object, &data, &width, &height, &pitch};
        return launch(kernel, width, height, stream, params);
    });
}

void rgb_to_nchw_float(const CuKernel& kernel, CudaGlImage& image, CUdeviceptr out, i32 width, i32 height,
                       i32 channels, CUstream stream) {
    // The size is read from the GL texture, so GL has to own it at this point; with_texture_object
    // lends it to CUDA again afterwards.
    if (!image.isOwnedByGl()) {
        transitionTextureToGl(image, stream);
    }
    const Vec2i size = getGlTexture(image).getSize();
    // Source pixels per output pixel: a texture 1920 wide and an output 640 wide give 3.0. Width
    // and height must not be zero.
    float scaleX = static_cast<float>(size.x) / static_cast<float>(width);
    float scaleY = static_cast<float>(size.y) / static_cast<float>(height);
    with_texture_object(image, stream, CU_TR_FILTER_MODE_LINEAR, [&](CUtexObject object) {
        void* params[] = {&object, &out, &scaleX, &scaleY, &width, &height, &channels};
        return launch(kernel, width, height, stream, params);
    });
}

} // namespace Kavo
