#pragma once
// Run-time binding of the TensorRT runtime library ("libnvinfer.so.8"). When
// it is missing, the project's CPU stand-in (standins/tensorrt/
// libkavo_nvinfer_standin.so, OpenCV DNN on ONNX models) is loaded by
// explicit path and a log line says so once. The program's own functions of
// the library's entry names (tensorrt_api.h) forward to the bound library.
// Render thread; the entries do not change while loader or runner threads run.

#include <cstdint>
#include <string>

namespace Kavo {

namespace platform {
class DynamicLibrary;
}

// True when the runtime library is loaded, complete and at least 8.0.1.
// Idempotent once it succeeded; after a failure the next call tries again.
bool load_and_initialize_libnvinfer();
// The bound library's version (major x 1000 + minor x 100 + patch), 0 before.
int32_t tensorrt_version();
// True while the CPU stand-in serves the binding.
bool tensorrt_is_standin();

// Test hook: the library tried first and the stand-in file (relative to the
// stand-in folder; empty leaves the stand-in out). Drops a loaded library.
void tensorrt_set_runtime_library_names(const char* libraryName, const char* standinFile);

// Opens a TensorRT library by name, else the stand-in file (relative to the
// stand-in folder; empty: none), saying once per `announced` flag that the
// stand-in serves `what`. False when neither loads; *standin tells which did.
bool open_tensorrt_library(platform::DynamicLibrary& library, const std::string& libraryName,
                           const std::string& standinFile, const char* what, bool* announced, bool* standin);

} // namespace Kavo
