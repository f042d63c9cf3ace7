// The project's CPU stand-in for the CUDA driver: one device (compute
// capability 7.5), contexts as tokens, device memory in host memory, module
// images that name the project's kernels (run on the CPU by the same C++ the
// tests use as reference), texture objects over mapped GL textures, and GL
// interop through the caller's current GL context (reads and writes of the
// registered texture or buffer at map and unmap). Every driver entry point
// the binding looks up is exported; those without a meaning here answer
// CUDA_ERROR_NOT_SUPPORTED.
//
// KAVO_CUDA_STANDIN_REFUSE_MODULES (set, not "0") makes every module load
// fail with CUDA_ERROR_INVALID_IMAGE, as a real driver refuses the project's
// module images (text naming the kernels, no machine code): the program's
// paths for a driver without its kernels run on the stand-in. Read at each
// load, so a test may switch it between engines.
//
// Streams: a stream made with a priority (cuStreamCreateWithPriority) runs
// its queued copies, sets and kernels in order on a worker thread of its own,
// so events complete later, as on a device; the default stream and plain
// streams (cuStreamCreate) do the work when it is issued, which the other
// stand-ins that read device memory on the calling thread rely on. GL
// mapping reads and writes back on the calling thread, after the stream's
// earlier work.
//
// The parts, one file each beside this one (cuda_standin_internal.h holds
// what they share): the device and its contexts, and the entry points
// without a meaning here (this file); device and pinned memory, copies and
// sets (cuda_standin_memory.cpp); streams and events
// (cuda_standin_streams.cpp); modules, texture objects and kernel launches
// (cuda_standin_kernels.cpp); GL interop (cuda_standin_gl.cpp).

#include <cstring>
#include <new>

#include "common/cuda/cuda_types.h"
#include "common/cuda/standin/cuda_standin_internal.h"

using namespace Kavo;

namespace {

struct StandinContext {
    int device = 0;
};
thread_local CUcontext t_current = nullptr;

int g_deviceCount = 1;
int g_major = 7;
int g_minor = 5;

} // namespace

// ---- device and contexts ----

KAVO_EXPORT void kavo_cuda_standin_set_device(int count, int major, int minor) {
    g_deviceCount = count;
    g_major = major;
    g_minor = minor;
}

KAVO_EXPORT CUresult cuInit(unsigned int) { return CUDA_SUCCESS; }
KAVO_EXPORT CUresult cuDriverGetVersion(int* version) {
    if (version == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *version = 12000;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuDeviceGetCount(int* count) {
    if (count == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *count = g_deviceCount;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (device == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (ordinal < 0 || ordinal >= g_deviceCount) {
        return kCudaErrorInvalidDevice;
    }
    *device = ordinal;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice) {
    if (name == nullptr || length < 1) {
        return kCudaErrorInvalidValue;
    }
    std::strncpy(name, "Software CUDA stand-in", static_cast<size_t>(length) - 1);
    name[length - 1] = '\0';
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device) {
    if (major == nullptr || minor == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (device < 0 || device >= g_deviceCount) {
        return kCudaErrorInvalidDevice;
    }
    *major = g_major;
    *minor = g_minor;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxCreate_v2(CUcontext* ctx, unsigned int, CUdevice dev) {
    if (ctx == nullptr) {
        return kCudaErrorInvalidValue;
    }
    auto* c = new (std::nothrow) StandinContext{dev};
    if (c == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    *ctx = reinterpret_cast<CUcontext>(c);
    t_current = *ctx;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxDestroy_v2(CUcontext ctx) {
    if (ctx == nullptr) {
        return kCudaErrorInvalidContext;
    }
    if (t_current == ctx) {
        t_current = nullptr;
    }
    delete reinterpret_cast<StandinContext*>(ctx);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext ctx) {
    t_current = ctx;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* ctx) {
    if (ctx != nullptr) {
        *ctx = t_current;
    }
    t_current = nullptr;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxSetCurrent(CUcontext ctx) {
    t_current = ctx;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxGetCurrent(CUcontext* ctx) {
    if (ctx == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *ctx = t_current;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxGetDevice(CUdevice* device) {
    if (device == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (t_current == nullptr) {
        return kCudaErrorInvalidContext;
    }
    *device = reinterpret_cast<StandinContext*>(t_current)->device;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxSynchronize() { return CUDA_SUCCESS; }

// ---- entry points without a meaning here ----
#define KAVO_UNSUPPORTED(name) \
    KAVO_EXPORT CUresult name() { return kCudaErrorNotSupported; }
KAVO_UNSUPPORTED(cuDeviceGetProperties)
KAVO_UNSUPPORTED(cuDeviceGetAttribute)
KAVO_UNSUPPORTED(cuCtxAttach)
KAVO_UNSUPPORTED(cuCtxDetach)
KAVO_UNSUPPORTED(cuCtxDestroy)
KAVO_UNSUPPORTED(cuCtxPushCurrent)
KAVO_UNSUPPORTED(cuCtxPopCurrent)
KAVO_UNSUPPORTED(cuModuleLoad)
KAVO_UNSUPPORTED(cuModuleGetTexRef)
KAVO_UNSUPPORTED(cuFuncSetBlockShape)
KAVO_UNSUPPORTED(cuFuncSetSharedSize)
KAVO_UNSUPPORTED(cuFuncGetAttribute)
KAVO_UNSUPPORTED(cuArrayDestroy)
KAVO_UNSUPPORTED(cuTexRefCreate)
KAVO_UNSUPPORTED(cuTexRefDestroy)
KAVO_UNSUPPORTED(cuTexRefSetArray)
KAVO_UNSUPPORTED(cuTexRefSetFormat)
KAVO_UNSUPPORTED(cuTexRefSetAddressMode)
KAVO_UNSUPPORTED(cuTexRefSetFilterMode)
KAVO_UNSUPPORTED(cuTexRefSetFlags)
KAVO_UNSUPPORTED(cuTexRefGetArray)
KAVO_UNSUPPORTED(cuTexRefGetAddressMode)
KAVO_UNSUPPORTED(cuTexRefGetFilterMode)
KAVO_UNSUPPORTED(cuTexRefGetFormat)
KAVO_UNSUPPORTED(cuTexRefGetFlags)
KAVO_UNSUPPORTED(cuParamSetSize)
KAVO_UNSUPPORTED(cuParamSeti)
KAVO_UNSUPPORTED(cuParamSetf)
KAVO_UNSUPPORTED(cuParamSetv)
KAVO_UNSUPPORTED(cuParamSetTexRef)
KAVO_UNSUPPORTED(cuLaunch)
KAVO_UNSUPPORTED(cuLaunchGrid)
KAVO_UNSUPPORTED(cuLaunchGridAsync)
KAVO_UNSUPPORTED(cuEventElapsedTime)
KAVO_UNSUPPORTED(cuStreamWaitEvent)
KAVO_UNSUPPORTED(cuDeviceTotalMem_v2)
KAVO_UNSUPPORTED(cuModuleGetGlobal_v2)
KAVO_UNSUPPORTED(cuMemGetInfo_v2)
KAVO_UNSUPPORTED(cuMemGetAddressRange_v2)
KAVO_UNSUPPORTED(cuMemHostGetDevicePointer_v2)
KAVO_UNSUPPORTED(cuMemcpyDtoA_v2)
KAVO_UNSUPPORTED(cuMemcpyAtoD_v2)
KAVO_UNSUPPORTED(cuMemcpyHtoA_v2)
KAVO_UNSUPPORTED(cuMemcpyAtoH_v2)
KAVO_UNSUPPORTED(cuMemcpyAtoA_v2)
KAVO_UNSUPPORTED(cuMemcpy2DUnaligned_v2)
KAVO_UNSUPPORTED(cuMemcpy3D_v2)
KAVO_UNSUPPORTED(cuMemcpyHtoAAsync_v2)
KAVO_UNSUPPORTED(cuMemcpyAtoHAsync_v2)
KAVO_UNSUPPORTED(cuMemcpy3DAsync_v2)
KAVO_UNSUPPORTED(cuMemsetD8_v2)
KAVO_UNSUPPORTED(cuMemsetD16_v2)
KAVO_UNSUPPORTED(cuMemsetD32_v2)
KAVO_UNSUPPORTED(cuMemsetD2D8_v2)
KAVO_UNSUPPORTED(cuMemsetD2D16_v2)
KAVO_UNSUPPORTED(cuMemsetD2D32_v2)
KAVO_UNSUPPORTED(cuArrayCreate_v2)
KAVO_UNSUPPORTED(cuArrayGetDescriptor_v2)
KAVO_UNSUPPORTED(cuArray3DCreate_v2)
KAVO_UNSUPPORTED(cuArray3DGetDescriptor_v2)
KAVO_UNSUPPORTED(cuTexRefSetAddress_v2)
KAVO_UNSUPPORTED(cuTexRefSetAddress2D_v2)
KAVO_UNSUPPORTED(cuTexRefGetAddress_v2)
KAVO_UNSUPPORTED(cuMemsetD16Async)
KAVO_UNSUPPORTED(cuModuleLoadDataEx)
KAVO_UNSUPPORTED(cuModuleLoadFatBinary)
KAVO_UNSUPPORTED(cuMemHostGetFlags)
KAVO_UNSUPPORTED(cuFuncSetCacheConfig)
KAVO_UNSUPPORTED(cuGraphicsResourceSetMapFlags)
KAVO_UNSUPPORTED(cuGetExportTable)
KAVO_UNSUPPORTED(cuModuleGetSurfRef)
KAVO_UNSUPPORTED(cuSurfRefSetArray)
KAVO_UNSUPPORTED(cuSurfRefGetArray)
KAVO_UNSUPPORTED(cuCtxSetLimit)
KAVO_UNSUPPORTED(cuCtxGetLimit)
KAVO_UNSUPPORTED(cuMemHostRegister)
KAVO_UNSUPPORTED(cuMemHostUnregister)
KAVO_UNSUPPORTED(cuMemcpyPeer)
KAVO_UNSUPPORTED(cuMemcpyPeerAsync)
KAVO_UNSUPPORTED(cuGraphCreate)
KAVO_UNSUPPORTED(cuGraphDestroy)
KAVO_UNSUPPORTED(cuGraphExecDestroy)
KAVO_UNSUPPORTED(cuGraphInstantiate)
KAVO_UNSUPPORTED(cuGraphLaunch)
KAVO_UNSUPPORTED(cuStreamBeginCapture)
KAVO_UNSUPPORTED(cuStreamEndCapture)
KAVO_UNSUPPORTED(cuStreamBeginCapture_v2)
KAVO_UNSUPPORTED(cuGraphInstantiate_v2)
KAVO_UNSUPPORTED(cuGLCtxCreate)
KAVO_UNSUPPORTED(cuWGLGetDevice)
KAVO_UNSUPPORTED(cuGLGetDevices)
KAVO_UNSUPPORTED(cuGLCtxCreate_v2)
KAVO_UNSUPPORTED(cuGLMapBufferObject_v2)
KAVO_UNSUPPORTED(cuGLUnmapBufferObject)
KAVO_UNSUPPORTED(cuGLMapBufferObjectAsync)
KAVO_UNSUPPORTED(cuGLUnmapBufferObjectAsync)
KAVO_UNSUPPORTED(cuGLRegisterBufferObject)
KAVO_UNSUPPORTED(cuGLUnregisterBufferObject)
KAVO_UNSUPPORTED(cuGLSetBufferObjectMapFlags)
