/*
 * Extends the two ffnvcodec headers with driver function types, result codes and GL registration
 * flags, and holds no code that runs. The constants have the driver's own CUresult type, so a
 * returned code compares with them directly.
 */
#pragma once
// One declaration of the CUDA driver, CUVID and nvjpeg types for the binding,
// its callers and the stand-ins: the packaged headers of the codec SDK's
// dynamic-link declarations, plus the few function types they leave out.

#include <cstddef>

#include <ffnvcodec/dynlink_cuda.h>
#include <ffnvcodec/dynlink_nvcuvid.h>

// These name function types, not pointers, so a holder of a loaded entry point declares a pointer
// to one. CUDAAPI is part of the type and must agree with the driver's calling convention.
typedef CUresult CUDAAPI tcuDriverGetVersion(int* driverVersion);
typedef CUresult CUDAAPI tcuCtxSynchronize(void);
typedef CUresult CUDAAPI tcuCtxSetCurrent(CUcontext ctx);
typedef CUresult CUDAAPI tcuCtxGetCurrent(CUcontext* pctx);
typedef CUresult CUDAAPI tcuMemAllocHost(void** pp, size_t bytesize);
typedef CUresult CUDAAPI tcuMemHostAlloc(void** pp, size_t bytesize, unsigned int flags);
typedef CUresult CUDAAPI tcuMemFreeHost(void* p);
// n counts 32-bit words, not bytes: clearing 10 counters takes n = 10, not 40.
typedef CUresult CUDAAPI tcuMemsetD32Async(CUdeviceptr dstDevice, unsigned int ui, size_t n, CUstream hStream);
// In CUDA a lower number means a higher priority, so leastPriority is numerically the largest
// value of the range.
typedef CUresult CUDAAPI tcuCtxGetStreamPriorityRange(int* leastPriority, int* greatestPriority);
typedef CUresult CUDAAPI tcuStreamCreateWithPriority(CUstream* phStream, unsigned int flags, int priority);
typedef CUresult CUDAAPI tcuGraphicsGLRegisterBuffer(CUgraphicsResource* pCudaResource, GLuint buffer,
                                                     unsigned int flags);

namespace Kavo {
constexpr CUresult kCudaErrorInvalidValue = static_cast<CUresult>(1);
constexpr CUresult kCudaErrorOutOfMemory = static_cast<CUresult>(2);
constexpr CUresult kCudaErrorNotInitialized = static_cast<CUresult>(3);
constexpr CUresult kCudaErrorInvalidDevice = static_cast<CUresult>(101);
constexpr CUresult kCudaErrorInvalidImage = static_cast<CUresult>(200);
constexpr CUresult kCudaErrorInvalidContext = static_cast<CUresult>(201);
constexpr CUresult kCudaErrorMapFailed = static_cast<CUresult>(205);
constexpr CUresult kCudaErrorUnmapFailed = static_cast<CUresult>(206);
constexpr CUresult kCudaErrorAlreadyMapped = static_cast<CUresult>(208);
constexpr CUresult kCudaErrorNotMapped = static_cast<CUresult>(211);
constexpr CUresult kCudaErrorInvalidHandle = static_cast<CUresult>(400);
constexpr CUresult kCudaErrorNotFound = static_cast<CUresult>(500);
constexpr CUresult kCudaErrorNotSupported = static_cast<CUresult>(801);
constexpr CUresult kCudaErrorUnknown = static_cast<CUresult>(999);

// Registration flags of GL resources.
constexpr unsigned int kCudaGraphicsRegisterReadOnly = 1;
// Tells the driver that CUDA will not read the resource and will overwrite all of it, so the
// earlier contents are not kept.
constexpr unsigned int kCudaGraphicsRegisterWriteDiscard = 2;
} // namespace Kavo
