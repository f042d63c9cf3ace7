#pragma once
// The CPU stand-in's serialised engine and the reading of an ONNX model's
// inputs and outputs. Both take untrusted bytes (a cache file, a model file)
// and return a record or an error text; nothing here trusts a length it read.
//
// Engine layout (little-endian):
//   "KTRTENG1"           8 bytes, magic
//   u32 format version   1
//   i32 TensorRT version the engine was built for
//   u32 builder flags    bit per nvinfer1::BuilderFlag
//   i32 DLA core         -1 when built for the GPU
//   u32 tensor count     at most kMaxTensors
//   per tensor: u16 name length (1..kMaxName), name bytes, u8 io mode (1 input,
//     2 output), u8 data type, u8 format, u8 dimension count (0..8),
//     i32 per dimension
//   u32 model size, then exactly that many ONNX bytes, ending the engine

#include <cstdint>
#include <string>
#include <vector>

namespace Kavo::trt_standin {

constexpr uint32_t kMaxTensors = 1024;
constexpr uint32_t kMaxName = 4096;

struct TensorInfo {
    std::string name;
    int32_t ioMode = 0;   // 1 input, 2 output
    int32_t dataType = 0; // nvinfer1::DataType
    int32_t format = 0;   // nvinfer1::TensorFormat
    int32_t nbDims = 0;
    int32_t d[8] = {};    // -1 where the model leaves a dimension open
};

struct EngineImage {
    int32_t builtForVersion = 0;
    uint32_t builderFlags = 0;
    int32_t dlaCore = -1;
    std::vector<TensorInfo> tensors;
    std::vector<uint8_t> model; // the ONNX bytes
};

std::vector<uint8_t> write_engine(const EngineImage& image);
// False with the reason in error for anything but one complete engine.
bool read_engine(const uint8_t* data, size_t size, EngineImage* out, std::string* error);

// The graph inputs (initialisers left out) and outputs of an ONNX model, with
// TensorRT's data types (ONNX int64 reads as int32, as TensorRT imports it).
// False with the reason in error when the bytes are not a model with a graph.
bool read_onnx_io(const uint8_t* data, size_t size, std::vector<TensorInfo>* out, std::string* error);

} // namespace Kavo::trt_standin
