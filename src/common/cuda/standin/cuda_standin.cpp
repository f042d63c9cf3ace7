// The project's CPU stand-in for the CUDA driver: one device, contexts as
// tokens, device memory in host memory, 2D copies as memcpy. Exports the
// driver entry points the encoder path binds, under the driver's names.

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/cuda/cuda_results.h"

namespace {
struct StandinContext {
    int device = 0;
};
thread_local CUcontext t_current = nullptr;
} // namespace

extern "C" {

__attribute__((visibility("default"))) CUresult cuInit(unsigned int) { return CUDA_SUCCESS; }

__attribute__((visibility("default"))) CUresult cuDeviceGetCount(int* count) {
    if (count == nullptr) {
        return Kavo::kCudaErrorInvalidValue;
    }
    *count = 1;
    return CUDA_SUCCESS;
}

__attribute__((visibility("default"))) CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (device == nullptr || ordinal != 0) {
        return device == nullptr ? Kavo::kCudaErrorInvalidValue : Kavo::kCudaErrorInvalidDevice;
    }
    *device = 0;
    return CUDA_SUCCESS;
}

__attribute__((visibility("default"))) CUresult cuCtxCreate_v2(CUcontext* ctx, unsigned int, CUdevice dev) {
    if (ctx == nullptr) {
        return Kavo::kCudaErrorInvalidValue;
    }
    auto* c = new (std::nothrow) StandinContext{dev};
    if (c == nullptr) {
        return Kavo::kCudaErrorOutOfMemory;
    }
    *ctx = reinterpret_cast<CUcontext>(c);
    t_current = *ctx;
    return CUDA_SUCCESS;
}

__attribute__((visibility("default"))) CUresult cuCtxDestroy_v2(CUcontext ctx) {
    if (t_current == ctx) {
        t_current = nullptr;
    }
    delete reinterpret_cast<StandinContext*>(ctx);
    return CUDA_SUCCESS;
}

__attribute__((visibility("default"))) CUresult cuCtxPushCurrent_v2(CUcontext ctx) {
    t_current = ctx;
    return CUDA_SUCCESS;
}

__attribute__((visibility("default"))) CUresult cuCtxPopCurrent_v2(CUcontext* ctx) {
    if (ctx != nullptr) {
        *ctx = t_current;
    }
    t_current = nullptr;
    return CUDA_SUCCESS;
}

__attribute__((visibility("default"))) CUresult cuMemAllocPitch_v2(CUdeviceptr* dptr, size_t* pitch,
                                                                    size_t widthInBytes, size_t height,
                                                                    unsigned int elementSize) {
    if (dptr == nullptr || pitch == nullptr || widthInBytes == 0 || height == 0 ||
        (elementSize != 4 && elementSize != 8 && elementSize != 16)) {
        return Kavo::kCudaErrorInvalidValue;
    }
    const size_t p = (widthInBytes + 255) / 256 * 256;
    if (height > static_cast<size_t>(-1) / p) {
        return Kavo::kCudaErrorOutOfMemory;
    }
    void* mem = std::aligned_alloc(256, p * height);
    if (mem == nullptr) {
        return Kavo::kCudaErrorOutOfMemory;
    }
    std::memset(mem, 0, p * height);
    *dptr = reinterpret_cast<CUdeviceptr>(mem);
    *pitch = p;
    return CUDA_SUCCESS;
}

__attribute__((visibility("default"))) CUresult cuMemFree_v2(CUdeviceptr dptr) {
    std::free(reinterpret_cast<void*>(dptr));
    return CUDA_SUCCESS;
}

__attribute__((visibility("default"))) CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* c) {
    if (c == nullptr) {
        return Kavo::kCudaErrorInvalidValue;
    }
    const auto* src = static_cast<const unsigned char*>(c->srcMemoryType == CU_MEMORYTYPE_HOST
                                                            ? c->srcHost
                                                            : reinterpret_cast<const void*>(c->srcDevice));
    auto* dst = static_cast<unsigned char*>(c->dstMemoryType == CU_MEMORYTYPE_HOST
                                                ? c->dstHost
                                                : reinterpret_cast<void*>(c->dstDevice));
    if (src == nullptr || dst == nullptr) {
        return Kavo::kCudaErrorInvalidValue;
    }
    src += c->srcY * c->srcPitch + c->srcXInBytes;
    dst += c->dstY * c->dstPitch + c->dstXInBytes;
    for (size_t row = 0; row < c->Height; ++row) {
        std::memcpy(dst + row * c->dstPitch, src + row * c->srcPitch, c->WidthInBytes);
    }
    return CUDA_SUCCESS;
}

} // extern "C"
