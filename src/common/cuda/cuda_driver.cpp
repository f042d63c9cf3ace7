#include "common/cuda/cuda_driver.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/standin_path.h"
#include "platform/dynamic_library.h"
#include "utils/log.h"

namespace Kavo {

namespace {

CudaDriverTable g_table;
std::once_flag g_once;
CUresult g_result = CUDA_ERROR_UNKNOWN;
bool g_standin = false;
std::string g_driverName = "libcuda.so.1";
std::string g_standinFile = "libkavo_cuda_standin.so";

template <typename Fn>
bool bind(platform::DynamicLibrary& lib, const char* libName, const char* name, Fn*& out) {
    out = reinterpret_cast<Fn*>(lib.symbol(name));
    if (out == nullptr) {
        std::printf("Failed to find required function \"%s\" in %s\n", name, libName);
        return false;
    }
    return true;
}

// The bound library, never unloaded.
platform::DynamicLibrary g_library;

CUresult load_from(platform::DynamicLibrary& lib, const char* libName, unsigned int flags) {
    CudaDriverTable t;
    if (!bind(lib, libName, "cuInit", t.cuInit)) {
        return CUDA_ERROR_UNKNOWN;
    }
    const CUresult init = t.cuInit(flags);
    if (init != CUDA_SUCCESS) {
        return init;
    }
    bool ok = bind(lib, libName, "cuDeviceGetCount", t.cuDeviceGetCount);
    ok &= bind(lib, libName, "cuDeviceGet", t.cuDeviceGet);
    ok &= bind(lib, libName, "cuCtxCreate_v2", t.cuCtxCreate);
    ok &= bind(lib, libName, "cuCtxDestroy_v2", t.cuCtxDestroy);
    ok &= bind(lib, libName, "cuCtxPushCurrent_v2", t.cuCtxPushCurrent);
    ok &= bind(lib, libName, "cuCtxPopCurrent_v2", t.cuCtxPopCurrent);
    ok &= bind(lib, libName, "cuMemAllocPitch_v2", t.cuMemAllocPitch);
    ok &= bind(lib, libName, "cuMemFree_v2", t.cuMemFree);
    ok &= bind(lib, libName, "cuMemcpy2D_v2", t.cuMemcpy2D);
    if (!ok) {
        // The encoder path calls every entry above: a driver without one of
        // them cannot serve it.
        return CUDA_ERROR_UNKNOWN;
    }
    g_table = t;
    return CUDA_SUCCESS;
}

} // namespace

const CudaDriverTable& cuda_driver() { return g_table; }

bool cuda_driver_is_standin() { return g_standin; }

void cuda_driver_set_library_names(const char* driverName, const char* standinFile) {
    g_driverName = driverName;
    g_standinFile = standinFile;
}

CUresult cuda_driver_load(unsigned int flags) {
    std::call_once(g_once, [flags] {
        if (g_library.open(g_driverName.c_str())) {
            g_result = load_from(g_library, g_driverName.c_str(), flags);
            return;
        }
        std::printf("LoadLibrary \"%s\" failed!\n", g_driverName.c_str());
        const std::string path = g_standinFile.empty() ? std::string() : standin_library_path(g_standinFile.c_str());
        if (path.empty() || !g_library.open(path.c_str())) {
            g_result = CUDA_ERROR_UNKNOWN;
            return;
        }
        g_result = load_from(g_library, path.c_str(), flags);
        if (g_result == CUDA_SUCCESS) {
            g_standin = true;
            KAVO_LOG_INFO("No CUDA driver found: using the software CUDA stand-in (%s)", path.c_str());
        }
    });
    return g_result;
}

const char* cuda_result_name(CUresult result) {
    switch (static_cast<int>(result)) {
    case 0: return "CUDA_SUCCESS";
    case 1: return "CUDA_ERROR_INVALID_VALUE";
    case 2: return "CUDA_ERROR_OUT_OF_MEMORY";
    case 3: return "CUDA_ERROR_NOT_INITIALIZED";
    case 4: return "CUDA_ERROR_DEINITIALIZED";
    case 100: return "CUDA_ERROR_NO_DEVICE";
    case 101: return "CUDA_ERROR_INVALID_DEVICE";
    case 201: return "CUDA_ERROR_INVALID_CONTEXT";
    case 400: return "CUDA_ERROR_INVALID_HANDLE";
    case 500: return "CUDA_ERROR_NOT_FOUND";
    case 999: return "CUDA_ERROR_UNKNOWN";
    default: return "UNKNOWN ERROR";
    }
}

} // namespace Kavo
