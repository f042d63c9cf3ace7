/*
 * Registers a GL texture with CUDA once, then passes it between the two by mapping and unmapping
 * that registration. One flag records which side has it: the transitions change it and the getters
 * check it, so a caller maps before taking the resource and unmaps before taking the texture. The
 * destructor undoes whatever mapping and registration remain.
 */
#include "common/cuda/gl_to_cuda.h"

#include "common/cuda/cuda_device.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

namespace {
constexpr GLenum kGlTexture2d = 0x0DE1;
}

// The wrapper is built first, so an early return destroys it too; its resource is still null then,
// and the destructor makes no driver call.
std::unique_ptr<CudaGlImage> CudaGlImage::create(Texture texture) {
    std::unique_ptr<CudaGlImage> image(new CudaGlImage(std::move(texture)));
    const CudaDriverTable& cu = cuda_driver();
    if (cu.cuGraphicsGLRegisterImage == nullptr || cu.cuGraphicsUnregisterResource == nullptr ||
        cu.cuGraphicsMapResources == nullptr || cu.cuGraphicsUnmapResources == nullptr) {
        KAVO_LOG_ERROR("Failed to register image (%s)", cuda_result_name(kCudaErrorNotInitialized));
        return nullptr;
    }
    if (!image->texture_.isValid()) {
        KAVO_LOG_ERROR("Failed to register image (%s)", cuda_result_name(kCudaErrorInvalidValue));
        return nullptr;
    }
    const CUresult r = cu.cuGraphicsGLRegisterImage(&image->resource_, image->texture_.getGlName(), kGlTexture2d,
                                                    kCudaGraphicsRegisterReadOnly);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to register image (%s)", cuda_result_name(r));
        // Clears anything the failed call may have stored, since the destructor unregisters every
        // non-null handle.
        image->resource_ = nullptr;
        return nullptr;
    }
    return image;
}

CudaGlImage::~CudaGlImage() {
    if (resource_ == nullptr) {
        return;
    }
    const CudaDriverTable& cu = cuda_driver();
    // A resource that is still mapped is unmapped before it is unregistered.
    if (!ownedByGl_) {
        ownedByGl_ = true;
        cu.cuGraphicsUnmapResources(1, &resource_, nullptr);
    }
    cu.cuGraphicsUnregisterResource(resource_);
}

void transitionTextureToCuda(CudaGlImage& image, CUstream stream) {
    if (!image.ownedByGl_) {
        return;
    }
    // Set before the call and kept on failure, so a later move to GL or the destructor still
    // issues an unmap.
    image.ownedByGl_ = false;
    const CUresult r = cuda_driver().cuGraphicsMapResources(1, &image.resource_, stream);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to map input buffer (%s)", cuda_result_name(r));
    }
}

void transitionTextureToGl(CudaGlImage& image, CUstream stream) {
    if (image.ownedByGl_) {
        return;
    }
    image.ownedByGl_ = true;
    const CUresult r = cuda_driver().cuGraphicsUnmapResources(1, &image.resource_, stream);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to unmap input buffer (%s)", cuda_result_name(r));
    }
}

CUgraphicsResource getMappedResource(const CudaGlImage& image) {
    if (image.ownedByGl_) {
        dump_core_and_abort("Assertion failed: src/common/cuda/gl_to_cuda, 99");
    }
    return image.resource_;
}

Texture getGlTexture(const CudaGlImage& image) {
    if (!image.ownedByGl_) {
        dump_core_and_abort("Assertion failed: src/common/cuda/gl_to_cuda, 104");
    }
    return image.texture_;
}

} // namespace Kavo
