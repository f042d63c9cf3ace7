// The CPU stand-in's readers of outside bytes: a serialised engine (a cache
// file may be anything) and an ONNX model's graph signature. Neither may
// crash or read outside the input; an engine that reads back is written out
// again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin_engine_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Kavo::trt_standin;
    std::string error;
    std::vector<TensorInfo> io;
    read_onnx_io(data, size, &io, &error);
    EngineImage image;
    if (read_engine(data, size, &image, &error)) {
        const std::vector<uint8_t> again = write_engine(image);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
            std::abort(); // what was read is what was written
        }
        read_onnx_io(image.model.data(), image.model.size(), &io, &error);
    }
    return 0;
}
