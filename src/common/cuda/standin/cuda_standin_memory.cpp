// The stand-in's memory: device memory as 256-byte aligned host memory,
// pinned host memory (with a test hook that makes it run out), and the
// copies and sets, in stream order when a stream is given. 2D copies reach
// the RGBA arrays of mapped GL textures as well as host and device memory.

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/cuda/cuda_types.h"
#include "common/cuda/standin/cuda_standin_internal.h"

using namespace Kavo;
using namespace Kavo::cuda_standin;

namespace {

// Counts pinned allocations down to 0, where they fail until the test hook stores a new value. It
// is atomic so that allocations on several threads can share one countdown.
std::atomic<int> g_hostAllocsLeft{-1}; // negative: every pinned allocation succeeds

} // namespace

KAVO_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytes) {
    if (dptr == nullptr || bytes == 0) {
        return kCudaErrorInvalidValue;
    }
    // std::aligned_alloc expects a size that is a multiple of the alignment, so the size is
    // rounded up: 1000 bytes become 1255 / 256 * 256 = 1024.
    void* mem = std::aligned_alloc(256, (bytes + 255) / 256 * 256);
    if (mem == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    *dptr = reinterpret_cast<CUdeviceptr>(mem);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuMemAllocPitch_v2(CUdeviceptr* dptr, size_t* pitch, size_t widthInBytes, size_t height,
                                        unsigned int elementSize) {
    if (dptr == nullptr || pitch == nullptr || widthInBytes == 0 || height == 0 ||
        (elementSize != 4 && elementSize != 8 && elementSize != 16)) {
        return kCudaErrorInvalidValue;
    }
    // Rows start on 256-byte boundaries: a width of 1000 bytes gives a pitch of 1024, and a width
    // of 1024 stays as it is.
    const size_t p = (widthInBytes + 255) / 256 * 256;
    // Dividing the largest size_t by the pitch tests whether p * height would wrap before the
    // product is formed. A wrapped product would yield a block smaller than the caller was
    // promised.
    if (height > static_cast<size_t>(-1) / p) {
        return kCudaErrorOutOfMemory;
    }
    void* mem = std::aligned_alloc(256, p * height);
    if (mem == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    // Pitched memory starts out zeroed, row padding included, whereas cuMemAlloc_v2 leaves its
    // bytes unset.
    std::memset(mem, 0, p * height);
    *dptr = reinterpret_cast<CUdeviceptr>(mem);
    *pitch = p;
    return CUDA_SUCCESS;
}

// The memory goes back at once, without waiting for streams, so work still queued on it has to be
// drained first. Null is accepted, as std::free ignores it.
KAVO_EXPORT CUresult cuMemFree_v2(CUdeviceptr dptr) {
    std::free(reinterpret_cast<void*>(dptr));
    return CUDA_SUCCESS;
}

// Test hook: the next `count` pinned allocations succeed, later ones fail
// with CUDA_ERROR_OUT_OF_MEMORY; a negative count lets all succeed.
KAVO_EXPORT void kavo_cuda_standin_fail_host_alloc_after(int count) { g_hostAllocsLeft = count; }

KAVO_EXPORT CUresult cuMemAllocHost_v2(void** pp, size_t bytes) {
    if (pp == nullptr || bytes == 0) {
        return kCudaErrorInvalidValue;
    }
    // Takes one allocation from the countdown without a lock. With a count of 2, two calls move it
    // to 1 and then 0, and the third finds 0 and fails. When another thread changes the counter
    // first, compare_exchange_weak reloads left and the tests run again, so two threads can't both
    // take the last one. A negative value skips the loop.
    for (int left = g_hostAllocsLeft.load(); left >= 0;) {
        if (left == 0) {
            return kCudaErrorOutOfMemory;
        }
        if (g_hostAllocsLeft.compare_exchange_weak(left, left - 1)) {
            break;
        }
    }
    *pp = std::malloc(bytes);
    // A failed malloc leaves null in *pp and has still used up one allocation of the countdown.
    return *pp == nullptr ? kCudaErrorOutOfMemory : CUDA_SUCCESS;
}

// The flags are ignored, and the test hook's countdown applies here too.
KAVO_EXPORT CUresult cuMemHostAlloc(void** pp, size_t bytes, unsigned int) { return cuMemAllocHost_v2(pp, bytes); }

KAVO_EXPORT CUresult cuMemFreeHost(void* p) {
    std::free(p);
    return CUDA_SUCCESS;
}

// Copies on the calling thread before returning and does not wait for work queued on worker
// streams. memmove allows the two ranges to overlap.
KAVO_EXPORT CUresult cuMemcpy(CUdeviceptr dst, CUdeviceptr src, size_t bytes) {
    if ((dst == 0 || src == 0) && bytes != 0) {
        return kCudaErrorInvalidValue;
    }
    std::memmove(host(dst), host(src), bytes);
    return CUDA_SUCCESS;
}
// Device addresses are host addresses here, so a cast is enough and one copy routine serves all
// directions.
KAVO_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr dst, const void* src, size_t bytes) {
    return cuMemcpy(dst, reinterpret_cast<CUdeviceptr>(src), bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoH_v2(void* dst, CUdeviceptr src, size_t bytes) {
    return cuMemcpy(reinterpret_cast<CUdeviceptr>(dst), src, bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr dst, CUdeviceptr src, size_t bytes) { return cuMemcpy(dst, src, bytes); }
namespace {
// Common path of the asynchronous copies. Pointers are checked before queueing because work that
// runs later has no way to return an error to the caller.
CUresult copy_on(CUstream stream, CUdeviceptr dst, CUdeviceptr src, size_t bytes) {
    if ((dst == 0 || src == 0) && bytes != 0) {
        return kCudaErrorInvalidValue;
    }
    // The lambda holds the addresses and not the bytes, so on a worker stream both buffers must
    // stay allocated, and the source unchanged, until the copy has run.
    run_on(stream, [dst, src, bytes] { std::memmove(host(dst), host(src), bytes); });
    return CUDA_SUCCESS;
}
} // namespace
KAVO_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dst, const void* src, size_t bytes, CUstream stream) {
    return copy_on(stream, dst, reinterpret_cast<CUdeviceptr>(src), bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* dst, CUdeviceptr src, size_t bytes, CUstream stream) {
    return copy_on(stream, reinterpret_cast<CUdeviceptr>(dst), src, bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr dst, CUdeviceptr src, size_t bytes, CUstream stream) {
    return copy_on(stream, dst, src, bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoDAsync(CUdeviceptr dst, CUdeviceptr src, size_t bytes, CUstream stream) {
    return cuMemcpyDtoDAsync_v2(dst, src, bytes, stream);
}

namespace {
// Start and pitch of one side of a 2D copy; arrays are the stand-in's RGBA arrays.
bool copy_side(CUmemorytype type, const void* hostPtr, CUdeviceptr device, CUarray array, size_t pitch, u8*& base,
               size_t& rowPitch, size_t& limitRows, size_t& limitBytes) {
    // Plain pointers carry no size, so host and device sides keep the largest size_t as their
    // limit, and the bounds check in copy_2d_on has an effect for arrays only.
    limitRows = static_cast<size_t>(-1);
    limitBytes = static_cast<size_t>(-1);
    switch (type) {
    case CU_MEMORYTYPE_HOST: base = static_cast<u8*>(const_cast<void*>(hostPtr)); rowPitch = pitch; break;
    case CU_MEMORYTYPE_DEVICE: base = host(device); rowPitch = pitch; break;
    
    case CU_MEMORYTYPE_ARRAY: {
        auto* a = reinterpret_cast<StandinArray*>(array);
        // An array without storage is refused here, before a pointer into its empty data could be
        // used.
        if (a == nullptr || a->data.empty()) {
            return false;
        }
        base = a->data.data();
        // An array brings its own pitch, and the pitch in the caller's descriptor is ignored for
        // it. The row limit in bytes is that same pitch.
        rowPitch = static_cast<size_t>(a->pitch());
        limitRows = static_cast<size_t>(a->height);
        limitBytes = rowPitch;
        break;
    }
    default: return false;
    }
    return base != nullptr;
}
} // namespace

namespace {
CUresult copy_2d_on(const CUDA_MEMCPY2D* c, CUstream stream) {
    if (c == nullptr) {
        return kCudaErrorInvalidValue;
    }
    u8* src = nullptr;
    u8* dst = nullptr;
    size_t srcPitch = 0, dstPitch = 0, srcRows = 0, dstRows = 0, srcBytes = 0, dstBytes = 0;
    // Both sides are resolved to a base pointer and a pitch first, so the copy itself no longer
    // depends on the kind of memory.
    if (!copy_side(c->srcMemoryType, c->srcHost, c->srcDevice, c->srcArray, c->srcPitch, src, srcPitch, srcRows,
                   srcBytes) ||
        !copy_side(c->dstMemoryType, c->dstHost, c->dstDevice, c->dstArray, c->dstPitch, dst, dstPitch, dstRows,
                   dstBytes)) {
        return kCudaErrorInvalidValue;
    }
    // Offsets count towards the limits: in an array of 100 rows, a dstY of 90 with a Height of 20
    // asks for row 110 and is refused.
    if (c->srcY + c->Height > srcRows || c->dstY + c->Height > dstRows || c->srcXInBytes + c->WidthInBytes > srcBytes ||
        c->dstXInBytes + c->WidthInBytes > dstBytes) {
        return kCudaErrorInvalidValue;
    }
    // Y offsets count rows and X offsets count bytes, so X is added without scaling by a pixel
    // size.
    src += c->srcY * srcPitch + c->srcXInBytes;
    dst += c->dstY * dstPitch + c->dstXInBytes;
    const size_t rows = c->Height;
    const size_t width = c->WidthInBytes;
    // Everything is captured by value, so the caller may reuse its descriptor after the call, but
    // the memory behind both sides must outlive the queued copy. Rows are copied one by one
    // because the pitches may differ, and padding in the destination stays untouched.
    run_on(stream, [=] {
        for (size_t row = 0; row < rows; ++row) {
            std::memcpy(dst + row * dstPitch, src + row * srcPitch, width);
        }
    });
    return CUDA_SUCCESS;
}
} // namespace

// The null stream has no worker, so the copy has finished when this returns.
KAVO_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* c) { return copy_2d_on(c, nullptr); }
KAVO_EXPORT CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* c, CUstream stream) { return copy_2d_on(c, stream); }

KAVO_EXPORT CUresult cuMemsetD8Async(CUdeviceptr dst, unsigned char value, size_t n, CUstream stream) {
    if (dst == 0 && n != 0) {
        return kCudaErrorInvalidValue;
    }
    run_on(stream, [=] { std::memset(host(dst), value, n); });
    return CUDA_SUCCESS;
}

// Here n counts 32-bit words, not bytes: n = 4 writes 16 bytes. In cuMemsetD8Async it counts
// bytes.
KAVO_EXPORT CUresult cuMemsetD32Async(CUdeviceptr dst, unsigned int value, size_t n, CUstream stream) {
    if (dst == 0 && n != 0) {
        return kCudaErrorInvalidValue;
    }
    run_on(stream, [=] {
        auto* p = reinterpret_cast<unsigned int*>(host(dst));
        for (size_t i = 0; i < n; ++i) {
            p[i] = value;
        }
    });
    return CUDA_SUCCESS;
}
