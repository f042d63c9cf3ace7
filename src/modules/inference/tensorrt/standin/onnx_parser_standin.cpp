// The project's stand-in for the TensorRT ONNX parser: the parse itself is
// the runtime stand-in's (it owns the network definition), this library only
// carries the parser's entries under their own names.

#include "tensorrt_standin.h"

#define KAVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class Parser final : public nvonnxparser::IParser {
public:
    Parser(nvinfer1::INetworkDefinition* network, nvinfer1::ILogger* logger) : network_(network), logger_(logger) {}
    bool parse(const void* model, std::size_t size, const char* modelPath) noexcept override {
        return kavo_trt_standin_parse_onnx(network_, model, size, modelPath, logger_);
    }

private:
    nvinfer1::INetworkDefinition* network_;
    nvinfer1::ILogger* logger_;
};

} // namespace

KAVO_EXPORT void* createNvOnnxParser_INTERNAL(void* network, void* logger, int32_t) noexcept {
    if (network == nullptr) {
        return nullptr;
    }
    return static_cast<nvonnxparser::IParser*>(new Parser(static_cast<nvinfer1::INetworkDefinition*>(network),
                                                          static_cast<nvinfer1::ILogger*>(logger)));
}

KAVO_EXPORT int32_t getNvOnnxParserVersion() noexcept { return kavo_trt_standin_setting("parser_version", 8601); }
