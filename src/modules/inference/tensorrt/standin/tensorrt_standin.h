#pragma once
// What the CPU stand-in of the TensorRT runtime exports besides the runtime's
// own entries: the ONNX import that its parser library calls, and the record
// of what it was asked to do, which tests read to see which path ran.
//
// The stand-in reads the environment setting KAVO_TENSORRT_STANDIN, a comma
// list of key=value: version (reported TensorRT version, default 8601),
// parser_version (default 8601), fp16 / int8 (platform has fast FP16 / INT8,
// default 0), dla_cores (default 0).

#include <atomic>
#include <cstdint>

#include "modules/inference/tensorrt/tensorrt_api.h"

struct KavoTrtStandinStats {
    std::atomic<int32_t> enqueueCalls{0};
    std::atomic<int32_t> enqueueV2Calls{0};
    std::atomic<int32_t> enqueueV3Calls{0};
    std::atomic<int32_t> lastBatchSize{0};
    // Of the last build.
    std::atomic<int32_t> builds{0};
    std::atomic<uint32_t> builderFlags{0};
    std::atomic<int32_t> defaultDeviceType{0};
    std::atomic<int32_t> configDlaCore{-1};
    std::atomic<int32_t> calibrationCacheBytes{-1}; // -1: no calibrator installed
    std::atomic<int32_t> profileMin[nvinfer1::kMaxDims + 1] = {}; // nbDims, then d[] of the first input
    std::atomic<int32_t> profileOpt[nvinfer1::kMaxDims + 1] = {};
    std::atomic<int32_t> profileMax[nvinfer1::kMaxDims + 1] = {};
    // Of the last runtime.
    std::atomic<int32_t> runtimeDlaCore{-1};
};

extern "C" {
KavoTrtStandinStats* kavo_trt_standin_stats() noexcept;
// Takes the ONNX model's bytes into the network (inputs, outputs, a copy of
// the bytes); path only names the model in reports. False after reporting
// the reason to the logger at error level.
bool kavo_trt_standin_parse_onnx(nvinfer1::INetworkDefinition* network, const void* model, size_t size,
                                 const char* path, nvinfer1::ILogger* logger) noexcept;
int32_t kavo_trt_standin_setting(const char* key, int32_t fallback) noexcept;
}
