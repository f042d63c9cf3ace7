#include "modules/inference/tensorrt/inference_compute.h"

#include "common/cuda/cuda_kernels.h"
#include "common/cuda/kernel_math.h"
#include "graphics/gl/gl_api.h"
#include "utils/log.h"

namespace Kavo {

std::unique_ptr<InferenceGlImage> inference_gl_image_create(u32 texture) {
    if (texture == 0 || !glIsTexture(texture)) {
        KAVO_LOG_ERROR("Failed to register image (%s)", "CUDA_ERROR_INVALID_VALUE");
        return nullptr;
    }
    GLint width = 0, height = 0;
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
    const float sx = static_cast<float>(pictureWidth) / static_cast<float>(width);
    const float sy = static_cast<float>(pictureHeight) / static_cast<float>(height);
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            kernel_math::rgb_to_nchw_float(picture, out, sx, sy, width, height, channels, x, y);
        }
    }
}

bool rgb_to_nchw_float(const CuKernel& kernel, InferenceGlImage& image, CUdeviceptr out, i32 width, i32 height,
                       i32 channels, CUstream stream) {
    if (!kernel.isValid() || !image.image || width <= 0 || height <= 0 || out == 0) {
        KAVO_LOG_ERROR("Failed to launch conversion (%s)", "CUDA_ERROR_INVALID_VALUE");
        return false;
    }
    rgb_to_nchw_float(kernel, *image.image, out, width, height, channels, stream);
    return true;
}

} // namespace Kavo
