#pragma once
// The small CUDA foundation: CudaDevice (binds the driver, CUVID and nvjpeg,
// owns one context), module holders and kernel loading from module images
// embedded in the program, and the names and descriptions of CUDA results.

#include <atomic>
#include <utility>

#include "common/cuda/cuda_driver.h"
#include "utils/types.h"

namespace Kavo {

void cu_ctx_deleter(CUcontext context);
void cu_module_deleter(CUmodule module);

class CudaDevice {
public:
    CudaDevice() = default;
    ~CudaDevice() { reset(); }
    CudaDevice(CudaDevice&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
    CudaDevice& operator=(CudaDevice&& other) noexcept;
    CudaDevice(const CudaDevice&) = delete;
    CudaDevice& operator=(const CudaDevice&) = delete;

    // Binds the libraries and makes a context on the device (current on the
    // calling thread afterwards). An empty device on any failure. Without a
    // driver the warning is logged only when warnWithoutDriver is set (the
    // GPU is an NVIDIA one, so a driver was expected).
    static CudaDevice create(i32 deviceIndex, bool warnWithoutDriver = true);
    bool isValid() const { return context_ != nullptr; }
    CUcontext context() const { return context_; }
    void reset();

private:
    void (*deleter_)(CUcontext) = cu_ctx_deleter;
    CUcontext context_ = nullptr;
};

// Owns one loaded module; unloads it when destroyed or replaced.
class CuModuleHolder {
public:
    CuModuleHolder() = default;
    ~CuModuleHolder() { reset(); }
    CuModuleHolder(CuModuleHolder&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
    CuModuleHolder& operator=(CuModuleHolder&& other) noexcept;
    CuModuleHolder(const CuModuleHolder&) = delete;
    CuModuleHolder& operator=(const CuModuleHolder&) = delete;

    void reset(CUmodule module = nullptr);
    CUmodule get() const { return module_; }

private:
    void (*deleter_)(CUmodule) = cu_module_deleter;
    CUmodule module_ = nullptr;
};

// A kernel: its module and the function taken from it; complete or empty.
struct CuKernel {
    CuModuleHolder module;
    CUfunction function = nullptr;
    bool isValid() const { return function != nullptr; }
};

// Loads the module image into `module` and looks the kernel up by name.
// False (warned) when either step fails; the module stays loaded when only
// the lookup failed.
bool cu_load_kernel(const void* image, CuModuleHolder& module, CUfunction& function, const char* name);
// The same into a kernel object that ends up complete or empty.
bool cu_load_kernel(const void* image, CuKernel& kernel, const char* name);
// The same without a log line, for callers with a path of their own when the
// driver refuses the image: the result of the step that failed.
CUresult cu_try_load_kernel(const void* image, CuKernel& kernel, const char* name);

// A driver refused a kernel's module image (a real driver refuses the
// project's images, which carry no machine code) and `instead` runs in its
// place: one warning "<what> did not load (<result>): <instead>" a process
// for each `what`, however often its users are made again.
void cu_warn_fallback_once(const char* what, CUresult result, const char* instead);

// True for success. Otherwise clears *ok (when given, atomically), logs the
// error "<message> (<result name>)" and returns false.
bool cuda_check_error(CUresult result, const char* message, std::atomic<bool>* ok);

struct CudaResultDesc {
    const char* description;
    const char* name;
    i32 code;
};
// Name and description of a result code; unknown codes log an error and
// yield "UNKNOWN ERROR".
CudaResultDesc cuda_result_desc(i32 code);

} // namespace Kavo
