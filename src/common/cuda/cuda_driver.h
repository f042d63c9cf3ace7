#pragma once
// Run-time binding of the CUDA driver. The driver is never linked: the
// process-wide table below is filled from "libcuda.so.1", or, when no driver
// is installed, from the project's CPU stand-in (standins/libkavo_cuda_standin.so,
// device memory in host memory). Only the entries the encoder path calls are
// bound; an entry that stayed empty is never called (callers test it).

#include "common/cuda/cuda_results.h"

namespace Kavo {

struct CudaDriverTable {
    tcuInit* cuInit = nullptr;
    tcuDeviceGetCount* cuDeviceGetCount = nullptr;
    tcuDeviceGet* cuDeviceGet = nullptr;
    tcuCtxCreate_v2* cuCtxCreate = nullptr;
    tcuCtxDestroy_v2* cuCtxDestroy = nullptr;
    tcuCtxPushCurrent_v2* cuCtxPushCurrent = nullptr;
    tcuCtxPopCurrent_v2* cuCtxPopCurrent = nullptr;
    tcuMemAllocPitch_v2* cuMemAllocPitch = nullptr;
    tcuMemFree_v2* cuMemFree = nullptr;
    tcuMemcpy2D_v2* cuMemcpy2D = nullptr;
};

// The table; empty entries until cuda_driver_load succeeded.
const CudaDriverTable& cuda_driver();
// Binds the driver (or the stand-in) and calls cuInit(flags). 0 on success,
// 999 when neither library nor a required entry could be found. Runs once per
// process; later calls return the first result.
CUresult cuda_driver_load(unsigned int flags);
// True when the CPU stand-in serves the table (device pointers are host pointers).
bool cuda_driver_is_standin();
// "CUDA_ERROR_..." name of a result (for "(%s)" in messages).
const char* cuda_result_name(CUresult result);

// Test hook: the library names tried, in order; an empty stand-in name leaves
// the stand-in out. Takes effect before the first cuda_driver_load only.
void cuda_driver_set_library_names(const char* driverName, const char* standinFile);

} // namespace Kavo
