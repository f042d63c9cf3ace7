/*
 * Registers GL textures with CUDA and turns their RGBA pixels into planar float tensors in device
 * memory. The conversion entry point checks its arguments, then launches the kernel when it is
 * valid; otherwise it reads the texture back through GL, runs the reference loop on the CPU and
 * uploads the planes. The fallback makes GL calls, so it needs the context current on the calling
 * thread.
 */
#include "modules/inference/tensorrt/inference_compute.h"

#include <vector>

#include "common/cuda/cuda_kernels.h"
#include "common/cuda/kernel_math.h"
#include "graphics/gl/gl_api.h"
#include "utils/log.h"

namespace Kavo {

std::unique_ptr<InferenceGlImage> inference_gl_image_create(u32 texture) {
    // A name that glGenTextures returned but that was never bound is no texture yet, so
    // glIsTexture turns it away too.
    if (texture == 0 || !glIsTexture(texture)) {
        KAVO_LOG_ERROR("Failed to register image (%s)", "CUDA_ERROR_INVALID_VALUE");
        return nullptr;
    }
    GLint width = 0, height = 0;
    // The size comes from level 0 by texture name, which leaves the caller's texture bindings as
    // they were.
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &width);
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &height);
    Texture wrapped = Texture::fromExternalGlTexture({width, height}, texture, TextureKind::Tex2d, TextureFormat::RGBA,
                                                     TextureFilter::Linear);
    auto image = std::make_unique<InferenceGlImage>();
    image->texture = texture;
    image->image = CudaGlImage::create(std::move(wrapped)); // logs its failure
    if (!image->image) {
        return nullptr;
    }
    return image;
}

void rgb_to_nchw_float_reference(const u8* rgba, i32 pictureWidth, i32 pictureHeight, float* out, i32 width,
                                 i32 height, i32 channels) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const kernel_math::TexelImage picture{rgba, pictureWidth, pictureHeight, static_cast<i64>(pictureWidth) * 4};
    // A picture 1920 wide for a tensor 640 wide gives sx = 3, so output column 10 samples at texel
    // x = 30.
    const float sx = static_cast<float>(pictureWidth) / static_cast<float>(width);
    const float sy = static_cast<float>(pictureHeight) / static_cast<float>(height);
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            kernel_math::rgb_to_nchw_float(picture, out, sx, sy, width, height, channels, x, y);
        }
    }
}

namespace {

bool rgb_to_nchw_float_on_cpu(InferenceGlImage& image, CUdeviceptr out, i32 width, i32 height, i32 channels,
                              CUstream stream) {
    const CudaDriverTable& cu = cuda_driver();
    if (cu.cuMemcpyHtoD == nullptr || cu.cuStreamSynchronize == nullptr) {
        KAVO_LOG_ERROR("Failed to launch conversion (%s)", cuda_result_name(kCudaErrorNotInitialized));
        return false;
    }
    // GL may read the texture only while it owns it, so ownership goes back before the download
    // below.
    if (!image.image->isOwnedByGl()) {
        transitionTextureToGl(*image.image, stream);
    }
    Texture texture = getGlTexture(*image.image);
    const Vec2i size = texture.getSize();
    std::vector<u8> rgba(static_cast<size_t>(size.x) * static_cast<size_t>(size.y) * 4);
    texture.downloadRgba8(Slice<u8>{rgba.data(), static_cast<i32>(rgba.size())});
    std::vector<float> planes(static_cast<size_t>(width) * static_cast<size_t>(height) *
                              static_cast<size_t>(channels == 1 ? 1 : 3));
    rgb_to_nchw_float_reference(rgba.data(), size.x, size.y, planes.data(), width, height, channels);
    // The stream may still read the tensor for an earlier run.
    CUresult r = cu.cuStreamSynchronize(stream);
    // With another channel count nothing is copied and out keeps its contents. A 640 x 640 tensor
    // of 3 channels copies 1,228,800 floats, 4,915,200 bytes.
    if (r == CUDA_SUCCESS && (channels == 1 || channels == 3)) {
        r = cu.cuMemcpyHtoD(out, planes.data(), planes.size() * sizeof(float));
    }
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch conversion (%s)", cuda_result_name(r));
        return false;
    }
    return true;
}

} // namespace

bool rgb_to_nchw_float(const CuKernel& kernel, InferenceGlImage& image, CUdeviceptr out, i32 width, i32 height,
                       i32 channels, CUstream stream) {
    if (!image.image || width <= 0 || height <= 0 || out == 0) {
        KAVO_LOG_ERROR("Failed to launch conversion (%s)", "CUDA_ERROR_INVALID_VALUE");
        return false;
    }
    // Unlike the kernel launch, this path blocks the caller for the readback, the loop and the
    // wait on the stream.
    if (!kernel.isValid()) {
        return rgb_to_nchw_float_on_cpu(image, out, width, height, channels, stream);
    }
    rgb_to_nchw_float(kernel, *image.image, out, width, height, channels, stream);
    return true;
}

} // namespace Kavo
