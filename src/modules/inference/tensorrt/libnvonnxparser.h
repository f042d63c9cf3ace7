#pragma once
// Run-time binding of the TensorRT ONNX parser ("libnvonnxparser.so.8"), with
// the project's stand-in (standins/tensorrt/libkavo_nvonnxparser_standin.so)
// when it is missing, as libnvinfer.h binds the runtime. Without a parser,
// ONNX models cannot be converted; engines still load.

namespace Kavo {

// True when the parser library is loaded, complete and at least version 100.
bool load_and_initialize_libnvonnxparser();

// Test hook, as tensorrt_set_runtime_library_names.
void tensorrt_set_parser_library_names(const char* libraryName, const char* standinFile);

} // namespace Kavo
