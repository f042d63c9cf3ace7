#include "modules/inference/tensorrt/inference_compute.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/gl/gl_api.h"
#include "utils/log.h"

namespace Kavo {

namespace {

std::atomic<int> g_pinnedLeft{-1};

// Streams are tokens: work on them completes when it is issued.
CUresult stream_create(CUstream* stream, unsigned int) {
    if (stream == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *stream = reinterpret_cast<CUstream>(new char(0));
    return CUDA_SUCCESS;
}
CUresult stream_destroy(CUstream stream) {
    delete reinterpret_cast<char*>(stream);
    return CUDA_SUCCESS;
}
CUresult stream_synchronize(CUstream) { return CUDA_SUCCESS; }

CUresult mem_alloc(CUdeviceptr* pointer, size_t bytes) {
    if (pointer == nullptr || bytes == 0) {
        return kCudaErrorInvalidValue;
    }
    void* p = std::calloc(1, bytes);
    if (p == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    *pointer = reinterpret_cast<CUdeviceptr>(p);
    return CUDA_SUCCESS;
}
CUresult mem_free(CUdeviceptr pointer) {
    std::free(reinterpret_cast<void*>(pointer));
    return CUDA_SUCCESS;
}
CUresult mem_host_alloc(void** pointer, size_t bytes, unsigned int) {
    if (pointer == nullptr || bytes == 0) {
        return kCudaErrorInvalidValue;
    }
    int left = g_pinnedLeft.load();
    while (left >= 0) {
        if (left == 0) {
            return kCudaErrorOutOfMemory;
        }
        if (g_pinnedLeft.compare_exchange_weak(left, left - 1)) {
            break;
        }
    }
    *pointer = std::calloc(1, bytes);
    return *pointer == nullptr ? kCudaErrorOutOfMemory : CUDA_SUCCESS;
}
CUresult mem_free_host(void* pointer) {
    std::free(pointer);
    return CUDA_SUCCESS;
}
CUresult memcpy_dtoh_async(void* destination, CUdeviceptr source, size_t bytes, CUstream) {
    if (destination == nullptr || source == 0) {
        return kCudaErrorInvalidValue;
    }
    std::memcpy(destination, reinterpret_cast<const void*>(source), bytes);
    return CUDA_SUCCESS;
}

const InferenceCudaTable g_table = {stream_create, stream_destroy,  stream_synchronize, mem_alloc,
                                    mem_free,      mem_host_alloc, mem_free_host,      memcpy_dtoh_async};

// A linearly filtered fetch at texel coordinate (u, v), as the texture unit
// does it: texel centres at i + 0.5, clamped addressing.
void fetch_bilinear(const u8* rgba, i32 w, i32 h, float u, float v, float out[3]) {
    const float xb = u - 0.5f, yb = v - 0.5f;
    const float fx = std::floor(xb), fy = std::floor(yb);
    const float ax = xb - fx, ay = yb - fy;
    auto clampi = [](i32 value, i32 limit) { return value < 0 ? 0 : (value >= limit ? limit - 1 : value); };
    const i32 x0 = clampi(static_cast<i32>(fx), w), x1 = clampi(static_cast<i32>(fx) + 1, w);
    const i32 y0 = clampi(static_cast<i32>(fy), h), y1 = clampi(static_cast<i32>(fy) + 1, h);
    for (int c = 0; c < 3; ++c) {
        auto t = [&](i32 x, i32 y) { return rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 4 + c] / 255.0f; };
        out[c] = (1 - ax) * (1 - ay) * t(x0, y0) + ax * (1 - ay) * t(x1, y0) + (1 - ax) * ay * t(x0, y1) +
                 ax * ay * t(x1, y1);
    }
}

} // namespace

const InferenceCudaTable& inference_cuda() { return g_table; }

void inference_cuda_fail_pinned_after(int count) { g_pinnedLeft = count; }

std::unique_ptr<InferenceGlImage> inference_gl_image_create(u32 texture) {
    if (texture == 0 || !glIsTexture(texture)) {
        KAVO_LOG_ERROR("Failed to register image (%s)", "CUDA_ERROR_INVALID_VALUE");
        return nullptr;
    }
    auto image = std::make_unique<InferenceGlImage>();
    image->texture = texture;
    return image;
}

void rgb_to_nchw_float_reference(const u8* rgba, i32 pictureWidth, i32 pictureHeight, float* out, i32 width,
                                 i32 height, i32 channels) {
    if (channels != 1 && channels != 3) {
        return;
    }
    const float sx = static_cast<float>(pictureWidth) / static_cast<float>(width);
    const float sy = static_cast<float>(pictureHeight) / static_cast<float>(height);
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            float rgb[3];
            fetch_bilinear(rgba, pictureWidth, pictureHeight, static_cast<float>(x) * sx, static_cast<float>(y) * sy, rgb);
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            if (channels == 3) {
                out[at] = rgb[0];
                out[plane + at] = rgb[1];
                out[2 * plane + at] = rgb[2];
            } else {
                out[at] = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
            }
        }
    }
}

bool rgb_to_nchw_float(const InferenceGlImage& image, CUdeviceptr out, i32 width, i32 height, i32 channels,
                       CUstream) {
    GLint tw = 0, th = 0;
    glGetTextureLevelParameteriv(image.texture, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTextureLevelParameteriv(image.texture, 0, GL_TEXTURE_HEIGHT, &th);
    if (tw <= 0 || th <= 0 || width <= 0 || height <= 0 || out == 0) {
        KAVO_LOG_ERROR("Failed to get array for texture (%s)", "CUDA_ERROR_INVALID_VALUE");
        return false;
    }
    std::vector<u8> rgba(static_cast<size_t>(tw) * static_cast<size_t>(th) * 4);
    glGetTextureImage(image.texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(rgba.size()), rgba.data());
    rgb_to_nchw_float_reference(rgba.data(), tw, th, reinterpret_cast<float*>(out), width, height, channels);
    return true;
}

} // namespace Kavo
