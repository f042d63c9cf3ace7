#pragma once
// Kavo::CudaGlImage: a GL texture registered with CUDA for reading, in one of
// two states: owned by GL (initial) or mapped for CUDA. Map before any CUDA
// access, move back to GL before GL uses the texture again. Used by one
// thread at a time, with the GL context current for registration.

#include <memory>

#include "common/cuda/cuda_driver.h"
#include "graphics/texture/texture.h"

namespace Kavo {

class CudaGlImage {
public:
    ~CudaGlImage();
    CudaGlImage(const CudaGlImage&) = delete;
    CudaGlImage& operator=(const CudaGlImage&) = delete;

    // Registers the texture (read-only for CUDA); empty on failure (logged).
    static std::unique_ptr<CudaGlImage> create(Texture texture);

    bool isOwnedByGl() const { return ownedByGl_; }

private:
    explicit CudaGlImage(Texture texture) : texture_(std::move(texture)) {}
    friend void transitionTextureToCuda(CudaGlImage& image, CUstream stream);
    friend void transitionTextureToGl(CudaGlImage& image, CUstream stream);
    friend CUgraphicsResource getMappedResource(const CudaGlImage& image);
    friend Texture getGlTexture(const CudaGlImage& image);

    CUgraphicsResource resource_ = nullptr;
    Texture texture_;
    bool ownedByGl_ = true;
};

// Maps the image for CUDA (nothing when already mapped); a failed map is
// logged and leaves the image in the CUDA state.
void transitionTextureToCuda(CudaGlImage& image, CUstream stream);
// Gives the image back to GL (nothing when GL owns it).
void transitionTextureToGl(CudaGlImage& image, CUstream stream);
// Only while mapped for CUDA; a broken invariant otherwise.
CUgraphicsResource getMappedResource(const CudaGlImage& image);
// Only while owned by GL; a broken invariant otherwise.
Texture getGlTexture(const CudaGlImage& image);

} // namespace Kavo
