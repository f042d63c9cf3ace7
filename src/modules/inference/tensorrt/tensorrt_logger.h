#pragma once
// The one logger handed to every TensorRT builder, runtime and parser: it
// forwards TensorRT's messages to the program log at the matching level and
// drops the three routine allocation reports. Any thread.

#include "modules/inference/tensorrt/tensorrt_api.h"

namespace Kavo {

class KavoTensorRtLogger final : public nvinfer1::ILogger {
public:
    void log(Severity severity, const char* message) noexcept override;
};

// The process-wide instance.
KavoTensorRtLogger& tensorrt_logger();

} // namespace Kavo
