#include "common/cuda/cuda_device.h"

#include <utility>

#include "utils/log.h"

namespace Kavo {

CudaDevice::~CudaDevice() {
    if (context_ != nullptr) {
        cuda_driver().cuCtxDestroy(context_);
    }
}

CudaDevice::CudaDevice(CudaDevice&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

CudaDevice& CudaDevice::operator=(CudaDevice&& other) noexcept {
    if (this != &other) {
        if (context_ != nullptr) {
            cuda_driver().cuCtxDestroy(context_);
        }
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

CudaDevice CudaDevice::create(int deviceIndex) {
    CudaDevice device;
    const CUresult load = cuda_driver_load(0);
    if (load != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Failed to initialize cuda (%s)", cuda_result_name(load));
        return device;
    }
    const CudaDriverTable& cu = cuda_driver();
    int count = 0;
    if (cu.cuDeviceGetCount(&count) != CUDA_SUCCESS || count <= 0) {
        KAVO_LOG_WARN("No CUDA device found");
        return device;
    }
    if (deviceIndex < 0 || deviceIndex >= count) {
        KAVO_LOG_WARN("CUDA device %d not found, using device 0", deviceIndex);
        deviceIndex = 0;
    }
    CUdevice dev = 0;
    CUresult r = cu.cuDeviceGet(&dev, deviceIndex);
    if (r == CUDA_SUCCESS) {
        r = cu.cuCtxCreate(&device.context_, 0, dev);
    }
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Failed to create CUDA context (%s)", cuda_result_name(r));
        device.context_ = nullptr;
    }
    return device;
}

} // namespace Kavo
