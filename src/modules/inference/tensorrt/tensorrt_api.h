#pragma once
// The TensorRT runtime and ONNX parser interfaces that the inference code
// calls, declared by this program (interface version 8601 for the runtime and
// builder, 100 for the parser). Objects are made by the libraries' creation
// entries and deleted through their virtual destructors. The libraries are
// never linked: libnvinfer.h and libnvonnxparser.h bind them by name and
// provide the entries below as forwarding functions.
//
// Only what the loader, the instances and the stand-in use is declared; the
// enumerations keep TensorRT's numeric values, which the panel shows and the
// engine cache depends on.

#include <cstddef>
#include <cstdint>

namespace nvinfer1 {

constexpr int32_t kMaxDims = 8;

struct Dims {
    int32_t nbDims = 0;
    int32_t d[kMaxDims] = {};
};

enum class DataType : int32_t { kFLOAT = 0, kHALF = 1, kINT8 = 2, kINT32 = 3, kBOOL = 4, kUINT8 = 5, kFP8 = 6 };
enum class TensorFormat : int32_t { kLINEAR = 0, kCHW2 = 1, kHWC8 = 2, kCHW4 = 3, kCHW16 = 4, kCHW32 = 5,
                                    kDHWC8 = 6, kCDHW32 = 7, kHWC = 8, kDLA_LINEAR = 9, kDLA_HWC4 = 10,
                                    kHWC16 = 11, kDHWC = 12 };
enum class TensorIOMode : int32_t { kNONE = 0, kINPUT = 1, kOUTPUT = 2 };
enum class OptProfileSelector : int32_t { kMIN = 0, kOPT = 1, kMAX = 2 };
enum class DeviceType : int32_t { kGPU = 0, kDLA = 1 };
enum class CalibrationAlgoType : int32_t { kLEGACY_CALIBRATION = 0, kENTROPY_CALIBRATION = 1,
                                           kENTROPY_CALIBRATION_2 = 2, kMINMAX_CALIBRATION = 3 };
// Bit positions of builder flags (setFlag(kFP16) sets bit 0).
enum class BuilderFlag : int32_t { kFP16 = 0, kINT8 = 1, kDEBUG = 2, kGPU_FALLBACK = 3, kREFIT = 5,
                                   kPREFER_PRECISION_CONSTRAINTS = 11 };
// createNetworkV2 flag bit: explicit batch.
constexpr uint32_t kExplicitBatchFlag = 1u << 0;

using TensorFormats = uint32_t; // one bit per TensorFormat

class ILogger {
public:
    enum class Severity : int32_t { kINTERNAL_ERROR = 0, kERROR = 1, kWARNING = 2, kINFO = 3, kVERBOSE = 4 };
    virtual void log(Severity severity, const char* message) noexcept = 0;
    virtual ~ILogger() = default;
};

class IHostMemory {
public:
    virtual ~IHostMemory() = default;
    virtual void* data() const noexcept = 0;
    virtual std::size_t size() const noexcept = 0;
};

class ITensor {
public:
    virtual ~ITensor() = default;
    virtual const char* getName() const noexcept = 0;
    virtual Dims getDimensions() const noexcept = 0;
    virtual void setType(DataType type) noexcept = 0;
    virtual DataType getType() const noexcept = 0;
    virtual bool isShapeTensor() const noexcept = 0;
    virtual void setAllowedFormats(TensorFormats formats) noexcept = 0;
};

class INetworkDefinition {
public:
    virtual ~INetworkDefinition() = default;
    virtual ITensor* addInput(const char* name, DataType type, const Dims& dimensions) noexcept = 0;
    virtual void markOutput(ITensor& tensor) noexcept = 0;
    virtual int32_t getNbInputs() const noexcept = 0;
    virtual ITensor* getInput(int32_t index) const noexcept = 0;
    virtual int32_t getNbOutputs() const noexcept = 0;
    virtual ITensor* getOutput(int32_t index) const noexcept = 0;
};

class IOptimizationProfile {
public:
    virtual ~IOptimizationProfile() = default;
    virtual bool setDimensions(const char* inputName, OptProfileSelector select, const Dims& dims) noexcept = 0;
    virtual Dims getDimensions(const char* inputName, OptProfileSelector select) const noexcept = 0;
    virtual bool isValid() const noexcept = 0;
};

class IInt8Calibrator {
public:
    virtual int32_t getBatchSize() const noexcept = 0;
    virtual bool getBatch(void* bindings[], const char* names[], int32_t nbBindings) noexcept = 0;
    virtual const void* readCalibrationCache(std::size_t& length) noexcept = 0;
    virtual void writeCalibrationCache(const void* cache, std::size_t length) noexcept = 0;
    virtual CalibrationAlgoType getAlgorithm() noexcept = 0;
    virtual ~IInt8Calibrator() = default;
};

class IInt8EntropyCalibrator2 : public IInt8Calibrator {
public:
    CalibrationAlgoType getAlgorithm() noexcept override { return CalibrationAlgoType::kENTROPY_CALIBRATION_2; }
};

class IBuilderConfig {
public:
    virtual ~IBuilderConfig() = default;
    virtual void setFlag(BuilderFlag flag) noexcept = 0;
    virtual bool getFlag(BuilderFlag flag) const noexcept = 0;
    virtual void setDefaultDeviceType(DeviceType type) noexcept = 0;
    virtual void setDLACore(int32_t core) noexcept = 0;
    virtual int32_t addOptimizationProfile(const IOptimizationProfile* profile) noexcept = 0;
    virtual bool setCalibrationProfile(const IOptimizationProfile* profile) noexcept = 0;
    virtual void setInt8Calibrator(IInt8Calibrator* calibrator) noexcept = 0;
};

class IBuilder {
public:
    virtual ~IBuilder() = default;
    virtual INetworkDefinition* createNetworkV2(uint32_t flags) noexcept = 0;
    virtual IBuilderConfig* createBuilderConfig() noexcept = 0;
    virtual IOptimizationProfile* createOptimizationProfile() noexcept = 0;
    virtual bool platformHasFastFp16() const noexcept = 0;
    virtual bool platformHasFastInt8() const noexcept = 0;
    virtual int32_t getNbDLACores() const noexcept = 0;
    virtual IHostMemory* buildSerializedNetwork(INetworkDefinition& network, IBuilderConfig& config) noexcept = 0;
};

// CUDA stream and event handles as TensorRT takes them.
using cudaStream_t = void*;
using cudaEvent_t = void*;

class IExecutionContext {
public:
    virtual ~IExecutionContext() = default;
    virtual bool allInputDimensionsSpecified() const noexcept = 0;
    // Named-tensor API (8.5.1 and later).
    virtual bool setInputShape(const char* name, const Dims& dims) noexcept = 0;
    virtual bool setInputTensorAddress(const char* name, const void* data) noexcept = 0;
    virtual bool setTensorAddress(const char* name, void* data) noexcept = 0;
    virtual bool enqueueV3(cudaStream_t stream) noexcept = 0;
    // Binding-index API (before 8.5.1).
    virtual bool enqueue(int32_t batchSize, void* const* bindings, cudaStream_t stream,
                         cudaEvent_t* inputConsumed) noexcept = 0;
    virtual bool enqueueV2(void* const* bindings, cudaStream_t stream, cudaEvent_t* inputConsumed) noexcept = 0;
};

class ICudaEngine {
public:
    virtual ~ICudaEngine() = default;
    virtual const char* getName() const noexcept = 0;
    virtual IExecutionContext* createExecutionContext() noexcept = 0;
    // Binding-index API (before 8.5.1).
    virtual int32_t getNbBindings() const noexcept = 0;
    virtual const char* getBindingName(int32_t index) const noexcept = 0;
    virtual bool bindingIsInput(int32_t index) const noexcept = 0;
    virtual Dims getBindingDimensions(int32_t index) const noexcept = 0;
    virtual DataType getBindingDataType(int32_t index) const noexcept = 0;
    virtual TensorFormat getBindingFormat(int32_t index) const noexcept = 0;
    // Named-tensor API (8.5.1 and later).
    virtual int32_t getNbIOTensors() const noexcept = 0;
    virtual const char* getIOTensorName(int32_t index) const noexcept = 0;
    virtual TensorIOMode getTensorIOMode(const char* name) const noexcept = 0;
    virtual Dims getTensorShape(const char* name) const noexcept = 0;
    virtual DataType getTensorDataType(const char* name) const noexcept = 0;
    virtual TensorFormat getTensorFormat(const char* name) const noexcept = 0;
};

class IRuntime {
public:
    virtual ~IRuntime() = default;
    virtual int32_t getNbDLACores() const noexcept = 0;
    virtual void setDLACore(int32_t core) noexcept = 0;
    virtual ICudaEngine* deserializeCudaEngine(const void* data, std::size_t size) noexcept = 0;
};

class IPluginRegistry;
class IRefitter;

} // namespace nvinfer1

namespace nvonnxparser {

class IParser {
public:
    virtual ~IParser() = default;
    // The model's bytes, as the program read them (the program reads a model
    // once, through its opener of named files, and hands the parser those
    // bytes rather than the path); modelPath names it in reports.
    virtual bool parse(const void* model, std::size_t size, const char* modelPath) noexcept = 0;
};

} // namespace nvonnxparser

// The libraries' C entries (the interface versions the program passes).
constexpr int32_t kTensorRtInterfaceVersion = 8601;
constexpr int32_t kOnnxParserInterfaceVersion = 100;

extern "C" {
void* createInferBuilder_INTERNAL(void* logger, int32_t version) noexcept;
void* createInferRuntime_INTERNAL(void* logger, int32_t version) noexcept;
void* createInferRefitter_INTERNAL(void* engine, void* logger, int32_t version) noexcept;
nvinfer1::IPluginRegistry* getPluginRegistry() noexcept;
nvinfer1::ILogger* getLogger() noexcept;
int32_t getInferLibVersion() noexcept;
void* createNvOnnxParser_INTERNAL(void* network, void* logger, int32_t version) noexcept;
int32_t getNvOnnxParserVersion() noexcept;
}
