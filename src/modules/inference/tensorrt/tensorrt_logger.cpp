/*
 * Screens TensorRT's messages by their text first and sorts them by severity second, through one
 * shared logger that keeps no state between calls.
 */
#include "modules/inference/tensorrt/tensorrt_logger.h"

#include <cstring>

#include "utils/log.h"

namespace Kavo {

void KavoTensorRtLogger::log(Severity severity, const char* message) noexcept {
    if (message == nullptr) {
        return;
    }
    static const char* const kDropped[] = {
        "Loaded engine size:",
        "TensorRT-managed allocation in engine deserialization:",
        "TensorRT-managed allocation in IExecutionContext creation:",
    };
    // The phrase may stand anywhere in the message, and severity plays no part: a warning
    // containing "Loaded engine size:" is dropped too.
    for (const char* dropped : kDropped) {
        if (std::strstr(message, dropped) != nullptr) {
            return;
        }
    }
    switch (severity) {
    case Severity::kINTERNAL_ERROR:
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    case Severity::kERROR: KAVO_LOG_ERROR("%s", message); break;
    case Severity::kWARNING: KAVO_LOG_WARN("%s", message); break;
    case Severity::kINFO: KAVO_LOG_INFO("%s", message); break;
    case Severity::kVERBOSE: KAVO_LOG_TRACE("%s", message); break;
    default: break;
    }
}

KavoTensorRtLogger& tensorrt_logger() {
    // Built on the first call; C++ makes threads that arrive together wait for it.
    static KavoTensorRtLogger logger;
    return logger;
}

} // namespace Kavo
