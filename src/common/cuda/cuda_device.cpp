/*
 * Manages CUDA contexts, modules and kernel functions through a table of driver entry points
 * filled at run time. CudaDevice::create loads the driver, picks a device and makes the context,
 * and the kernel loaders then turn images into modules and look up functions in them. Modules load
 * into the context current on the calling thread, so a context has to exist first. The move-only
 * style holders release what they own through the two deleters. Entry points can be null, so they
 * are checked before use.
 */
#include "common/cuda/cuda_device.h"

#include <mutex>
#include <set>
#include <string>

#include "utils/log.h"

namespace Kavo {

// Does nothing for a null context or when the driver entry is absent. A failure is only logged,
// because cleanup has no caller to report it to.
void cu_ctx_deleter(CUcontext context) {
    if (context == nullptr || cuda_driver().cuCtxDestroy == nullptr) {
        return;
    }
    const CUresult r = cuda_driver().cuCtxDestroy(context);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Failed to destroy cuda context (%s)", cuda_result_name(r));
    }
}

// A module belongs to the context it was loaded in, so release it before that context is
// destroyed.
void cu_module_deleter(CUmodule module) {
    if (module == nullptr || cuda_driver().cuModuleUnload == nullptr) {
        return;
    }
    const CUresult r = cuda_driver().cuModuleUnload(module);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Failed to unload cuda module (%s)", cuda_result_name(r));
    }
}

// The self test matters: without it, reset() would destroy the very context being moved. The
// exchange empties the source so that just one object destroys the context.
CudaDevice& CudaDevice::operator=(CudaDevice&& other) noexcept {
    if (this != &other) {
        reset();
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

// The member is cleared before the deleter runs, so a second reset finds null and does nothing.
void CudaDevice::reset() {
    if (context_ != nullptr) {
        deleter_(std::exchange(context_, nullptr));
    }
}

// Returns an empty device on failure at any step up to context creation. The decoder libraries
// loaded at the end are optional and do not affect the result.
CudaDevice CudaDevice::create(i32 deviceIndex, bool warnWithoutDriver) {
    CudaDevice device;
    const CUresult load = cuda_driver_load(0, 7050, nullptr);
    if (load != CUDA_SUCCESS) {
        // The flag silences only a driver that fails to load; the later failures are logged
        // regardless.
        if (warnWithoutDriver) {
            KAVO_LOG_WARN("Failed to initialize cuda (%s)", cuda_result_name(load));
        }
        return device;
    }
    const CudaDriverTable& cu = cuda_driver();
    // cuCtxDestroy is required up front too, because without it the deleter would skip the context
    // and leak it.
    if (cu.cuDeviceGetCount == nullptr || cu.cuDeviceGet == nullptr || cu.cuDeviceComputeCapability == nullptr ||
        cu.cuCtxCreate == nullptr || cu.cuCtxDestroy == nullptr) {
        KAVO_LOG_WARN("Failed to initialize cuda (%s)", cuda_result_name(kCudaErrorNotInitialized));
        return device;
    }
    int count = 0;
    CUresult r = cu.cuDeviceGetCount(&count);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Could not get device count (%s)", cuda_result_name(r));
        return device;
    }
    // The count query can succeed and still report zero devices.
    if (count < 1) {
        KAVO_LOG_WARN("No cuda device found");
        return device;
    }
    // With two devices, indices 0 and 1 pass and 2 falls back to 0.
    if (deviceIndex > count - 1) {
        KAVO_LOG_WARN("Can't get cuda device %d, falling back to using device 0", deviceIndex);
        deviceIndex = 0;
    }
    CUdevice dev = 0;
    r = cu.cuDeviceGet(&dev, deviceIndex);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Unable to get cuda device (%s)", cuda_result_name(r));
        return device;
    }
    int major = 0;
    int minor = 0;
    r = cu.cuDeviceComputeCapability(&major, &minor, dev);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Unable to get cuda device compute capabilities (%s)", cuda_result_name(r));
        return device;
    }
    // Packs the compute capability into one ordered number, which works while minor stays below
    // 16. 3.0 gives 48 and passes; 2.1 gives 33 and is refused.
    if (major * 16 + minor < 48) {
        KAVO_LOG_WARN("GPU does not have an NVIDIA encoder");
        return device;
    }
    CUcontext context = nullptr;
    // On success the new context also becomes current on the calling thread.
    r = cu.cuCtxCreate(&context, 4, dev);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Failed to create cuda context (%s)", cuda_result_name(r));
        return device;
    }
    // Ownership passes to the device here, so the context is released with it from now on.
    device.context_ = context;
    const CUresult cuvidResult = cuvid_load();
    if (cuvidResult != CUDA_SUCCESS) {
        KAVO_LOG_INFO("nvcuvid not available (%s), NVDEC decoder will be unavailable", cuda_result_name(cuvidResult));
    }
    if (nvjpeg_load() != CUDA_SUCCESS) {
        KAVO_LOG_INFO("nvjpeg not available, hardware MJPEG decoding will be unavailable");
    }
    return device;
}

// The source gives up its module before the one held here is unloaded, leaving a single owner.
CuModuleHolder& CuModuleHolder::operator=(CuModuleHolder&& other) noexcept {
    if (this != &other) {
        reset(std::exchange(other.module_, nullptr));
    }
    return *this;
}

// Unloads the held module, then takes the new one; null just empties the holder. Do not pass the
// module already held, as it would be unloaded and its dead handle kept.
void CuModuleHolder::reset(CUmodule module) {
    if (module_ != nullptr) {
        deleter_(module_);
    }
    module_ = module;
}

// Failure leaves different results behind. If the entry points are absent or the image does not
// load, module and function keep their old values; if only the name is not found, the new module
// stays in the holder and function becomes null.
bool cu_load_kernel(const void* image, CuModuleHolder& module, CUfunction& function, const char* name) {
    const CudaDriverTable& cu = cuda_driver();
    if (cu.cuModuleLoadData == nullptr || cu.cuModuleGetFunction == nullptr) {
        KAVO_LOG_WARN("Failed to load module with function %s (%s)", name,
                      cuda_result_name(kCudaErrorNotInitialized));
        return false;
    }
    CUmodule loaded = nullptr;
    CUresult r = cu.cuModuleLoadData(&loaded, image);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Failed to load module with function %s (%s)", name, cuda_result_name(r));
        return false;
    }
    // The holder takes the module before the lookup, so a failed lookup cannot leak it. The
    // function stays usable only while this module is loaded.
    module.reset(loaded);
    r = cu.cuModuleGetFunction(&function, loaded, name);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Failed to load %s (%s)", name, cuda_result_name(r));
        function = nullptr;
        return false;
    }
    return true;
}

// Clears both parts on any failure, so the kernel ends up either complete or empty.
bool cu_load_kernel(const void* image, CuKernel& kernel, const char* name) {
    if (!cu_load_kernel(image, kernel.module, kernel.function, name)) {
        kernel.module.reset();
        kernel.function = nullptr;
        return false;
    }
    return true;
}

// Reports failure by return code without logging, which lets a caller try something else and pass
// the code to cu_warn_fallback_once. The old kernel is released first, so it is gone even when the
// new one does not load.
CUresult cu_try_load_kernel(const void* image, CuKernel& kernel, const char* name) {
    kernel.module.reset();
    kernel.function = nullptr;
    const CudaDriverTable& cu = cuda_driver();
    if (cu.cuModuleLoadData == nullptr || cu.cuModuleGetFunction == nullptr) {
        return kCudaErrorNotInitialized;
    }
    CUmodule loaded = nullptr;
    CUresult r = cu.cuModuleLoadData(&loaded, image);
    if (r != CUDA_SUCCESS) {
        return r;
    }
    kernel.module.reset(loaded);
    r = cu.cuModuleGetFunction(&kernel.function, loaded, name);
    if (r != CUDA_SUCCESS) {
        kernel.module.reset();
        kernel.function = nullptr;
    }
    return r;
}

// Warns once per distinct text in what for the life of the process. A later call with the same
// text is silent even if its result or replacement differs.
void cu_warn_fallback_once(const char* what, CUresult result, const char* instead) {
    static std::mutex mutex; // guards warned
    static std::set<std::string> warned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // insert reports false in second when the text is already in the set. The lock ends with
        // this block, so other threads do not wait for the log call.
        if (!warned.insert(what).second) {
            return;
        }
    }
    KAVO_LOG_WARN("%s did not load (%s): %s", what, cuda_result_name(result), instead);
}

// The flag is only ever lowered, never set to true, so one flag can gather a series of calls:
// after success, failure, success it reads false. Setting it to true beforehand is up to the
// caller.
bool cuda_check_error(CUresult result, const char* message, std::atomic<bool>* ok) {
    if (result == CUDA_SUCCESS) {
        return true;
    }
    if (ok != nullptr) {
        ok->store(false);
    }
    KAVO_LOG_ERROR("%s (%s)", message, cuda_result_name(result));
    return false;
}

CudaResultDesc cuda_result_desc(i32 code) {
    struct Entry {
        i32 code;
        const char* name;
        const char* description;
    };
    // Codes have gaps, such as 8 to 100, so the table is searched rather than indexed.
    static const Entry kTable[] = {
        {0, "CUDA_SUCCESS", "No errors"},
        {1, "CUDA_ERROR_INVALID_VALUE", "Invalid value"},
        {2, "CUDA_ERROR_OUT_OF_MEMORY", "Out of memory"},
        {3, "CUDA_ERROR_NOT_INITIALIZED", "Driver not initialized"},
        {4, "CUDA_ERROR_DEINITIALIZED", "Driver deinitialized"},
        {5, "CUDA_ERROR_PROFILER_DISABLED", "Profiler disabled"},
        {6, "CUDA_ERROR_PROFILER_NOT_INITIALIZED", "Profiler not initialized"},
        {7, "CUDA_ERROR_PROFILER_ALREADY_STARTED", "Profiler already started"},
        {8, "CUDA_ERROR_PROFILER_ALREADY_STOPPED", "Profiler already stopped"},
        {100, "CUDA_ERROR_NO_DEVICE", "No CUDA-capable device available"},
        {101, "CUDA_ERROR_INVALID_DEVICE", "Invalid device"},
        {200, "CUDA_ERROR_INVALID_IMAGE", "Invalid kernel image"},
        {201, "CUDA_ERROR_INVALID_CONTEXT", "Invalid context"},
        {202, "CUDA_ERROR_CONTEXT_ALREADY_CURRENT", "Context already current"},
        {205, "CUDA_ERROR_MAP_FAILED", "Map failed"},
        {206, "CUDA_ERROR_UNMAP_FAILED", "Unmap failed"},
        {207, "CUDA_ERROR_ARRAY_IS_MAPPED", "Array is mapped"},
        {208, "CUDA_ERROR_ALREADY_MAPPED", "Already mapped"},
        {209, "CUDA_ERROR_NO_BINARY_FOR_GPU", "No binary for GPU"},
        {210, "CUDA_ERROR_ALREADY_ACQUIRED", "Already acquired"},
        {211, "CUDA_ERROR_NOT_MAPPED", "Not mapped"},
        {212, "CUDA_ERROR_NOT_MAPPED_AS_ARRAY", "Mapped resource not available for access as an array"},
        {213, "CUDA_ERROR_NOT_MAPPED_AS_POINTER", "Mapped resource not available for access as a pointer"},
        {214, "CUDA_ERROR_ECC_UNCORRECTABLE", "Uncorrectable ECC error detected"},
        {215, "CUDA_ERROR_UNSUPPORTED_LIMIT", "CUlimit not supported by device"},
        {216, "CUDA_ERROR_CONTEXT_ALREADY_IN_USE", "Context already in use by another thread"},
        {219, "CUDA_ERROR_INVALID_GRAPHICS_CONTEXT", "Invalid OpenGL or DirectX context"},
        {300, "CUDA_ERROR_INVALID_SOURCE", "Invalid source"},
        {301, "CUDA_ERROR_FILE_NOT_FOUND", "File not found"},
        {302, "CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND", "Link to a shared object failed to resolve"},
        {303, "CUDA_ERROR_SHARED_OBJECT_INIT_FAILED", "Shared object initialization failed"},
        {304, "CUDA_ERROR_OPERATING_SYSTEM", "OS call failed"},
        {400, "CUDA_ERROR_INVALID_HANDLE", "Invalid resource handle"},
        {500, "CUDA_ERROR_NOT_FOUND", "Named symbol not found"},
        {600, "CUDA_ERROR_NOT_READY", "Asynchronous operations not completed yet"},
        {700, "CUDA_ERROR_ILLEGAL_ADDRESS", "Load or store on an invalid memory address"},
        {701, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES", "Launch out of resources"},
        {702, "CUDA_ERROR_LAUNCH_TIMEOUT", "Launch exceeded timeout"},
        {703, "CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING", "Launch with incompatible texturing"},
        {704, "CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED", "Peer access already enabled"},
        {705, "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED", "Peer access not enabled"},
        {706, "CUDA_ERROR_PEER_MEMORY_ALREADY_REGISTERED", "Peer memory already registered"},
        {707, "CUDA_ERROR_PEER_MEMORY_NOT_REGISTERED", "Peer memory not registered"},
        {708, "CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE", "Primary context already active"},
        {709, "CUDA_ERROR_CONTEXT_IS_DESTROYED", "Context destroyed"},
        {719, "CUDA_ERROR_LAUNCH_FAILED", "Unspecified launch failure"},
        {999, "CUDA_ERROR_UNKNOWN", "Unknown error"},
    };
    for (const Entry& e : kTable) {
        if (e.code == code) {
            // The result takes the description before the name, the reverse of the table's order.
            return {e.description, e.name, code};
        }
    }
    // A code without an entry, such as 203, is logged and still returned in the result, so callers
    // get usable text either way.
    KAVO_LOG_ERROR("Unknown CUDA error code: %d", code);
    return {"The error code is not known! Incompatible CUDA version?!", "UNKNOWN ERROR", code};
}

} // namespace Kavo
