#include "common/cuda/cuda_kernels.h"

#include "math/checked_cast.h"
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
constexpr const char kGrayImage[] = "KAVO-CUDA-MODULE\nrgb_to_gray rgb_to_gray\n";
constexpr const char kNchwImage[] = "KAVO-CUDA-MODULE\nrgb_to_nchw_float rgb_to_nchw_float\n";

constexpr u32 kBlock = 16;

u32 blocks_for(i32 size) { return (KAVO_CAST(u32, size) + kBlock - 1) / kBlock; }

CUresult launch(const CuKernel& kernel, i32 width, i32 height, CUstream stream, void** params) {
    if (cuda_driver().cuLaunchKernel == nullptr) {
        return kCudaErrorNotInitialized;
    }
    return cuda_driver().cuLaunchKernel(kernel.function, blocks_for(width), blocks_for(height), 1, kBlock, kBlock, 1,
                                        0, stream, params, nullptr);
}

// Steps 1 to 6 shared by the two texture kernels: map, array, texture object,
// launch, destroy, back to GL.
template <typename Launch>
void with_texture_object(CudaGlImage& image, CUstream stream, CUfilter_mode filter, Launch&& run) {
    const CudaDriverTable& cu = cuda_driver();
    transitionTextureToCuda(image, stream);
    if (cu.cuGraphicsSubResourceGetMappedArray == nullptr || cu.cuTexObjectCreate == nullptr ||
        cu.cuTexObjectDestroy == nullptr) {
        KAVO_LOG_ERROR("Failed to get array for texture (%s)", cuda_result_name(kCudaErrorNotInitialized));
        transitionTextureToGl(image, stream);
        return;
    }
    CUarray array = nullptr;
    CUresult r = cu.cuGraphicsSubResourceGetMappedArray(&array, getMappedResource(image), 0, 0);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to get array for texture (%s)", cuda_result_name(r));
        transitionTextureToGl(image, stream);
        return;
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
        return;
    }
    r = run(object);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch conversion (%s)", cuda_result_name(r));
    }
    cu.cuTexObjectDestroy(object);
    transitionTextureToGl(image, stream);
}

} // namespace

const void* nv12_to_rgb_image(i32 variant) { return kNv12Images[variant < 0 || variant > 3 ? 0 : variant]; }
const void* rgb_to_gray_image() { return kGrayImage; }
const void* rgb_to_nchw_float_image() { return kNchwImage; }

bool load_nv12_to_rgb_kernel(const void* image, CuKernel& kernel) { return cu_load_kernel(image, kernel, "nv12_to_rgb"); }

NvdecConvertKernels NvdecConvertKernels::create() {
    const void* const images[4] = {kNv12Images[0], kNv12Images[1], kNv12Images[2], kNv12Images[3]};
    return create(images);
}

NvdecConvertKernels NvdecConvertKernels::create(const void* const images[4]) {
    NvdecConvertKernels set;
    for (int i = 0; i < 4; ++i) {
        if (!load_nv12_to_rgb_kernel(images[i], set.kernels_[i])) {
            for (CuKernel& k : set.kernels_) {
                k.module.reset();
                k.function = nullptr;
            }
            return set;
        }
    }
    set.valid_ = true;
    return set;
}

const CuKernel& NvdecConvertKernels::forColorFormat(i32 colorFormat) const {
    const i32 variant = colorFormat < 0 || colorFormat > 3 ? 0 : 3 - colorFormat;
    return kernels_[variant];
}

bool launch_convert_kernel(const NvdecConvertKernels* kernels, i32 colorFormat, CUdeviceptr luma, i32 pitch,
                           CUdeviceptr out, i32 width, i32 height, std::atomic<bool>* ok) {
    if (kernels == nullptr || !kernels->isValid()) {
        KAVO_LOG_ERROR("NvdecConvertKernels not available");
        return false;
    }
    const u32 h = KAVO_CAST(u32, height);
    (void)KAVO_CAST(u32, width);
    CUdeviceptr chroma = luma + static_cast<CUdeviceptr>(h) * static_cast<CUdeviceptr>(pitch);
    void* params[] = {&luma, &chroma, &pitch, &out, &width, &height};
    return cuda_check_error(launch(kernels->forColorFormat(colorFormat), width, height, nullptr, params),
                            "Failed to run CUDA kernel", ok);
}

void rgb_to_gray(const CuKernel& kernel, CudaGlImage& image, const CudaGreyImage& out, CUstream stream) {
    with_texture_object(image, stream, CU_TR_FILTER_MODE_POINT, [&](CUtexObject object) {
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
    if (!image.isOwnedByGl()) {
        transitionTextureToGl(image, stream);
    }
    const Vec2i size = getGlTexture(image).getSize();
    float scaleX = static_cast<float>(size.x) / static_cast<float>(width);
    float scaleY = static_cast<float>(size.y) / static_cast<float>(height);
    with_texture_object(image, stream, CU_TR_FILTER_MODE_LINEAR, [&](CUtexObject object) {
        void* params[] = {&object, &out, &scaleX, &scaleY, &width, &height, &channels};
        return launch(kernel, width, height, stream, params);
    });
}

} // namespace Kavo
