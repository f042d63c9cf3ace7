#pragma once
// CudaDevice: the bound CUDA driver and one context on one device. create()
// leaves an empty device when no driver (nor stand-in) or no device exists.

#include "common/cuda/cuda_driver.h"

namespace Kavo {

class CudaDevice {
public:
    CudaDevice() = default;
    ~CudaDevice();
    CudaDevice(CudaDevice&& other) noexcept;
    CudaDevice& operator=(CudaDevice&& other) noexcept;
    CudaDevice(const CudaDevice&) = delete;
    CudaDevice& operator=(const CudaDevice&) = delete;

    static CudaDevice create(int deviceIndex);
    bool isValid() const { return context_ != nullptr; }
    CUcontext context() const { return context_; }

private:
    CUcontext context_ = nullptr;
};

} // namespace Kavo
