// The project's CPU stand-in for the TensorRT runtime: builder, network
// definition, runtime, engine and execution context over OpenCV's DNN module.
// A built engine is the small header of standin_engine_format.h followed by
// the ONNX model; running it runs the model with OpenCV on the caller's
// "device" buffers, which the CPU stand-in of CUDA keeps in host memory.
// Exports the runtime library's entries under their own names.

#include "tensorrt_standin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "standin_engine_format.h"

// The attribute keeps an entry visible to a lookup by name even if the library is compiled with
// hidden symbols, and extern "C" keeps the name unmangled.
#define KAVO_EXPORT extern "C" __attribute__((visibility("default")))

using namespace nvinfer1;
using Kavo::trt_standin::EngineImage;
using Kavo::trt_standin::TensorInfo;

namespace {

// One record for the whole library, written by builders, runtimes and contexts alike. Counters
// therefore add up over all engines, and the other values show the latest call that set them.
KavoTrtStandinStats g_stats;

// Drops the message when no logger was given, so callers need not test for one.
void report(ILogger* logger, ILogger::Severity severity, const std::string& text) {
    if (logger != nullptr) {
        logger->log(severity, text.c_str());
    }
}

Dims dims_of(const TensorInfo& t) {
    Dims d;
    d.nbDims = t.nbDims;
    for (int32_t i = 0; i < t.nbDims; ++i) {
        d.d[i] = t.d[i];
    }
    return d;
}

// Only negative extents count as open. A zero passes here and is caught for inputs by the element
// count in buildSerializedNetwork.
bool has_open_dimension(const Dims& d) {
    for (int32_t i = 0; i < d.nbDims; ++i) {
        if (d.d[i] < 0) {
            return true;
        }
    }
    return false;
}

// Fills kMaxDims + 1 slots: the rank, the extents, then zeros, so a longer shape from before does
// not show through. 1x3x640x640 gives 4, 1, 3, 640, 640, 0 and so on. Each slot is atomic by
// itself, the group is not.
void record_dims(std::atomic<int32_t>* out, const Dims& d) {
    out[0] = d.nbDims;
    for (int32_t i = 0; i < kMaxDims; ++i) {
        out[i + 1] = i < d.nbDims ? d.d[i] : 0;
    }
}

// Parses the bytes into a new OpenCV network, or reports and returns null. Exceptions must end
// here because the callers are noexcept, where an escaping one would terminate the process. The
// parser and the runtime use it as a check, the builder for its trial run, and the engine for each
// context.
std::unique_ptr<cv::dnn::Net> import_model(const std::vector<uint8_t>& model, ILogger* logger) {
    try {
        auto net = std::make_unique<cv::dnn::Net>(
            cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size()));
        if (net->empty()) {
            report(logger, ILogger::Severity::kERROR, "ONNX model could not be imported");
            return nullptr;
        }
        // Pins OpenCV's own backend on the CPU, whatever default the installed OpenCV would
        // choose.
        net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return net;
    } catch (const std::exception& e) {
        report(logger, ILogger::Severity::kERROR, std::string("ONNX model could not be imported: ") + e.what());
        return nullptr;
    }
}

// Runs the model once on the given input buffers; outputs in the order of names.
bool run_model(cv::dnn::Net& net, const std::vector<const TensorInfo*>& inputs, const std::vector<const float*>& data,
               const std::vector<std::string>& outputNames, std::vector<cv::Mat>* outputs, ILogger* logger) {
    try {
        for (size_t i = 0; i < inputs.size(); ++i) {
            // The shape comes from the tensor record, so open extents must have been replaced
            // beforehand; the builder puts in the profile's optimum first.
            std::vector<int> sizes(inputs[i]->d, inputs[i]->d + inputs[i]->nbDims);
            // Wraps the caller's buffer without copying, hence the const_cast. The buffer must
            // hold as many floats as the extents multiply to: 1x3x640x640 needs 1,228,800.
            cv::Mat blob(static_cast<int>(sizes.size()), sizes.data(), CV_32F, const_cast<float*>(data[i]));
            net.setInput(blob, inputs[i]->name);
        }
        std::vector<cv::String> names(outputNames.begin(), outputNames.end());
        net.forward(*outputs, names);
        // Callers index the outputs and the names together, so a differing count is a failure.
        return outputs->size() == outputNames.size();
    } catch (const std::exception& e) {
        report(logger, ILogger::Severity::kERROR, std::string("Inference failed: ") + e.what());
        return false;
    }
}

// Owns the serialised engine; the pointer from data() is valid only while this object lives.
class HostMemory final : public IHostMemory {
public:
    explicit HostMemory(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // The interface gives a writable pointer from a const method, hence the cast.
    void* data() const noexcept override { return const_cast<uint8_t*>(bytes_.data()); }
    std::size_t size() const noexcept override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// Record of one graph input or output. A type changed through setType is the one
// buildSerializedNetwork writes into the engine, in place of the model's.
class Tensor final : public ITensor {
public:
    Tensor(std::string name, DataType type, const Dims& dims) : name_(std::move(name)), type_(type), dims_(dims) {}
    const char* getName() const noexcept override { return name_.c_str(); }
    Dims getDimensions() const noexcept override { return dims_; }
    void setType(DataType type) noexcept override { type_ = type; }
    DataType getType() const noexcept override { return type_; }
    bool isShapeTensor() const noexcept override { return false; }
    void setAllowedFormats(TensorFormats formats) noexcept override { formats_ = formats; }

private:
    std::string name_;
    DataType type_;
    Dims dims_;
    TensorFormats formats_ = 1u << static_cast<int>(TensorFormat::kLINEAR);
};

// Filled by the parser and read by the builder. It owns its tensors through unique_ptr, so the raw
// pointers it hands out stay valid when the lists grow, until the network is destroyed.
class Network final : public INetworkDefinition {
public:
    ITensor* addInput(const char* name, DataType type, const Dims& dims) noexcept override {
        inputs_.push_back(std::make_unique<Tensor>(name, type, dims));
        return inputs_.back().get();
    }
    // Finds the tensor by address and moves its ownership from pending_ to outputs_, which leaves
    // the caller's pointer valid. A tensor that is not pending, such as an input, is ignored. The
    // emptied slot stays behind as null and matches no later tensor.
    void markOutput(ITensor& tensor) noexcept override {
        for (auto& t : pending_) {
            if (t.get() == &tensor) {
                outputs_.push_back(std::move(t));
            }
        }
    }
    int32_t getNbInputs() const noexcept override { return static_cast<int32_t>(inputs_.size()); }
    ITensor* getInput(int32_t i) const noexcept override {
        // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
        return i >= 0 && i < getNbInputs() ? inputs_[static_cast<size_t>(i)].get() : nullptr;
    }
    int32_t getNbOutputs() const noexcept override { return static_cast<int32_t>(outputs_.size()); }
    ITensor* getOutput(int32_t i) const noexcept override {
        return i >= 0 && i < getNbOutputs() ? outputs_[static_cast<size_t>(i)].get() : nullptr;
    }

    // The parser's side: an output tensor of the graph, then marked.
    ITensor* addGraphTensor(const TensorInfo& t) {
        pending_.push_back(std::make_unique<Tensor>(t.name, static_cast<DataType>(t.dataType), dims_of(t)));
        return pending_.back().get();
    }
    // The ONNX bytes, empty until kavo_trt_standin_parse_onnx succeeds; the builder refuses a
    // network without them.
    std::vector<uint8_t> model;

private:
    std::vector<std::unique_ptr<Tensor>> inputs_, outputs_, pending_;
};

class Profile final : public IOptimizationProfile {
public:
    // Stores one of an input's three shapes. The first call for a name creates the entry with the
    // other two at their defaults, and consistency is left to isValid, so the shapes can be set in
    // any order.
    bool setDimensions(const char* name, OptProfileSelector select, const Dims& dims) noexcept override {
        if (name == nullptr || dims.nbDims < 0 || dims.nbDims > kMaxDims) {
            return false;
        }
        entries_[name][static_cast<int>(select)] = dims;
        return true;
    }
    Dims getDimensions(const char* name, OptProfileSelector select) const noexcept override {
        auto it = entries_.find(name);
        return it == entries_.end() ? Dims{} : it->second[static_cast<int>(select)];
    }
    // For each input the three shapes need the same rank, no open extent, and minimum <= optimum
    // <= maximum in each position. Heights of 320, 640 and 1280 pass; 640, 320 and 1280 fail at
    // the first comparison. A profile without entries counts as valid.
    bool isValid() const noexcept override {
        for (const auto& [name, e] : entries_) {
            for (const Dims& d : e) {
                if (d.nbDims != e[0].nbDims || has_open_dimension(d)) {
                    return false;
                }
            }
            for (int32_t i = 0; i < e[0].nbDims; ++i) {
                if (e[0].d[i] > e[1].d[i] || e[1].d[i] > e[2].d[i]) {
                    return false;
                }
            }
        }
        return true;
    }
    bool has(const std::string& name) const { return entries_.count(name) != 0; }

private:
    // Indexed by OptProfileSelector; isValid relies on the order minimum, optimum, maximum.
    std::map<std::string, Dims[3]> entries_;
};

// Passive record of the build options; buildSerializedNetwork reads the public fields directly.
class Config final : public IBuilderConfig {
public:
    // Flag number n becomes bit n. The same word goes into the engine's header and the stats.
    void setFlag(BuilderFlag flag) noexcept override { flags |= 1u << static_cast<int>(flag); }
    bool getFlag(BuilderFlag flag) const noexcept override { return (flags >> static_cast<int>(flag)) & 1u; }
    void setDefaultDeviceType(DeviceType type) noexcept override { deviceType = type; }
    void setDLACore(int32_t core) noexcept override { dlaCore = core; }
    // Returns the index of the profile, 0 for the first, or -1 when it is null or not valid at
    // this moment. Only the pointer is kept, so the profile must live until the build is done.
    int32_t addOptimizationProfile(const IOptimizationProfile* p) noexcept override {
        if (p == nullptr || !p->isValid()) {
            return -1;
        }
        // The unchecked cast holds only for profiles made by this library's Builder.
        profiles.push_back(static_cast<const Profile*>(p));
        return static_cast<int32_t>(profiles.size()) - 1;
    }
    bool setCalibrationProfile(const IOptimizationProfile* p) noexcept override {
        calibrationProfile = p;
        return true;
    }
    void setInt8Calibrator(IInt8Calibrator* c) noexcept override { calibrator = c; }

    uint32_t flags = 0;
    DeviceType deviceType = DeviceType::kGPU;
    int32_t dlaCore = -1;
    std::vector<const Profile*> profiles;
    const IOptimizationProfile* calibrationProfile = nullptr;
    IInt8Calibrator* calibrator = nullptr;
};

// Makes the objects a build needs and keeps no reference to them, so their lifetime is the
// caller's business.
class Builder final : public IBuilder {
public:
    explicit Builder(ILogger* logger) : logger_(logger) {}
    INetworkDefinition* createNetworkV2(uint32_t) noexcept override { return new Network; }
    IBuilderConfig* createBuilderConfig() noexcept override { return new Config; }
    IOptimizationProfile* createOptimizationProfile() noexcept override { return new Profile; }
    // Capabilities come from the settings at each call and default to absent; fp16=1 turns this
    // one on.
    bool platformHasFastFp16() const noexcept override { return kavo_trt_standin_setting("fp16", 0) != 0; }
    bool platformHasFastInt8() const noexcept override { return kavo_trt_standin_setting("int8", 0) != 0; }
    int32_t getNbDLACores() const noexcept override { return kavo_trt_standin_setting("dla_cores", 0); }
    IHostMemory* buildSerializedNetwork(INetworkDefinition& network, IBuilderConfig& config) noexcept override;

private:
    ILogger* logger_;
};

// Fixes the input shapes, runs the model once, takes the output shapes from that run and
// serialises header and model together. Returns null on failure. The build counter and flags in
// the stats change only on success, while profile and calibration values are written on the way
// and may stem from a build that failed later.
IHostMemory* Builder::buildSerializedNetwork(INetworkDefinition& networkBase, IBuilderConfig& configBase) noexcept {
    // Both casts are unchecked: network and configuration must come from this library's Builder.
    auto& network = static_cast<Network&>(networkBase);
    auto& config = static_cast<Config&>(configBase);
    if (network.model.empty() || network.getNbInputs() == 0 || network.getNbOutputs() == 0) {
        report(logger_, ILogger::Severity::kERROR, "Network has no inputs or outputs");
        return nullptr;
    }
    EngineImage image;
    image.builtForVersion = getInferLibVersion();
    image.builderFlags = config.flags;
    // A core number set while the device type is not DLA is left out of the engine, which then
    // carries -1.
    image.dlaCore = config.deviceType == DeviceType::kDLA ? config.dlaCore : -1;
    image.model = network.model;
    // Inputs take the profile's optimum where the model leaves extents open.
    for (int32_t i = 0; i < network.getNbInputs(); ++i) {
        ITensor* in = network.getInput(i);
        Dims dims = in->getDimensions();
        // Only a shape with an open extent consults the profiles; a fixed one is taken from the
        // model as it stands.
        if (has_open_dimension(dims)) {
            const Profile* profile = nullptr;
            for (const Profile* p : config.profiles) {
                // There is no early exit, so the last added profile that knows this input wins.
                profile = p->has(in->getName()) ? p : profile;
            }
            if (profile == nullptr) {
                report(logger_, ILogger::Severity::kERROR,
                       std::string("Network has dynamic or shape inputs, but no optimization profile has been "
                                   "defined: ") + in->getName());
                return nullptr;
            }
            dims = profile->getDimensions(in->getName(), OptProfileSelector::kOPT);
            // Only the first input's shapes go into the stats. When that input is fixed, the
            // branch below overwrites them, so shapes of an earlier build do not linger.
            if (i == 0) {
                record_dims(g_stats.profileMin, profile->getDimensions(in->getName(), OptProfileSelector::kMIN));
                record_dims(g_stats.profileOpt, dims);
                record_dims(g_stats.profileMax, profile->getDimensions(in->getName(), OptProfileSelector::kMAX));
            }
        } else if (i == 0) {
            record_dims(g_stats.profileMin, Dims{});
            record_dims(g_stats.profileOpt, Dims{});
            record_dims(g_stats.profileMax, Dims{});
        }
        TensorInfo t;
        t.name = in->getName();
        t.ioMode = 1;
        t.dataType = static_cast<int32_t>(in->getType());
        t.nbDims = dims.nbDims;
        std::copy(dims.d, dims.d + dims.nbDims, t.d);
        image.tensors.push_back(t);
    }
    // The cache is asked for but its content is not used. The stat is its length in bytes, 0 when
    // the calibrator has none, and -1 without a calibrator or without the INT8 flag.
    if (config.calibrator != nullptr && config.getFlag(BuilderFlag::kINT8)) {
        std::size_t length = 0;
        const void* cache = config.calibrator->readCalibrationCache(length);
        g_stats.calibrationCacheBytes = cache == nullptr ? 0 : static_cast<int32_t>(length);
    } else {
        g_stats.calibrationCacheBytes = -1;
    }
    // One run on zeros gives the outputs' shapes, and proves the model runs.
    auto net = import_model(network.model, logger_);
    if (!net) {
        return nullptr;
    }
    std::vector<const TensorInfo*> inputs;
    std::vector<std::vector<float>> zeros;
    std::vector<const float*> data;
    for (const TensorInfo& t : image.tensors) {
        // Elements to allocate for the trial run: 1x3x640x640 gives 1,228,800, below the limit of
        // 268,435,456 (1 << 28). An input of rank 0 counts as one element, and a zero extent is
        // refused.
        size_t count = 1;
        for (int32_t d = 0; d < t.nbDims; ++d) {
            count *= static_cast<size_t>(t.d[d]);
        }
        if (count == 0 || count > (size_t{1} << 28)) {
            report(logger_, ILogger::Severity::kERROR, "Input " + t.name + " has an unusable size");
            return nullptr;
        }
        zeros.emplace_back(count, 0.0f);
        // Points into image.tensors, so nothing may be appended there until run_model has
        // returned; the outputs are added only afterwards.
        inputs.push_back(&t);
    }
    for (const auto& z : zeros) {
        data.push_back(z.data());
    }
    std::vector<std::string> outputNames;
    for (int32_t i = 0; i < network.getNbOutputs(); ++i) {
        outputNames.emplace_back(network.getOutput(i)->getName());
    }
    std::vector<cv::Mat> outputs;
    if (!run_model(*net, inputs, data, outputNames, &outputs, logger_)) {
        return nullptr;
    }
    // Shapes are taken from the trial run, not from the model's declaration, so they are concrete:
    // an output declared -1x1000 is stored as 1x1000 when the run used a batch of 1. The type
    // still comes from the network's tensor.
    for (size_t i = 0; i < outputs.size(); ++i) {
        TensorInfo t;
        t.name = outputNames[i];
        t.ioMode = 2;
        t.dataType = static_cast<int32_t>(network.getOutput(static_cast<int32_t>(i))->getType());
        t.nbDims = std::min(outputs[i].dims, kMaxDims);
        for (int32_t d = 0; d < t.nbDims; ++d) {
            t.d[d] = outputs[i].size[d];
        }
        image.tensors.push_back(t);
    }
    g_stats.builderFlags = config.flags;
    g_stats.defaultDeviceType = static_cast<int32_t>(config.deviceType);
    g_stats.configDlaCore = config.dlaCore;
    ++g_stats.builds;
    // The engine lives on only as these bytes; Runtime::deserializeCudaEngine turns them back into
    // an image.
    return new HostMemory(Kavo::trt_standin::write_engine(image));
}

// One inference session of an Engine. It refers to the engine's image, so the Engine must outlive
// it, but owns its network, so contexts do not share one. Callers either set addresses by name and
// use enqueueV3, or pass an array of bindings to enqueue or enqueueV2. The stream is ignored: the
// work is done on the calling thread before the call returns.
class ExecutionContext final : public IExecutionContext {
public:
    ExecutionContext(const EngineImage& image, std::unique_ptr<cv::dnn::Net> net, ILogger* logger)
        : image_(image), net_(std::move(net)), logger_(logger), addresses_(image.tensors.size(), nullptr) {
        for (const TensorInfo& t : image_.tensors) {
            shapes_.push_back(dims_of(t));
        }
    }
    // Shapes start as the engine's own, so an engine with fixed inputs is ready without
    // setInputShape.
    bool allInputDimensionsSpecified() const noexcept override {
        for (size_t i = 0; i < image_.tensors.size(); ++i) {
            if (image_.tensors[i].ioMode == 1 && has_open_dimension(shapes_[i])) {
                return false;
            }
        }
        return true;
    }
    // Accepts a shape of the same rank, without negative extents, that equals the engine's
    // wherever that is fixed. With 1x3x640x640 built, 1x3x320x320 is refused at the third extent.
    // A refused shape leaves the stored one unchanged.
    bool setInputShape(const char* name, const Dims& dims) noexcept override {
        const int i = find(name, 1);
        if (i < 0 || dims.nbDims != image_.tensors[static_cast<size_t>(i)].nbDims) {
            return false;
        }
        for (int32_t d = 0; d < dims.nbDims; ++d) {
            const int32_t built = image_.tensors[static_cast<size_t>(i)].d[d];
            if (dims.d[d] < 0 || (built >= 0 && built != dims.d[d])) {
                return false;
            }
        }
        shapes_[static_cast<size_t>(i)] = dims;
        return true;
    }
    bool setInputTensorAddress(const char* name, const void* data) noexcept override {
        return setAddress(find(name, 1), const_cast<void*>(data));
    }
    // Takes inputs and outputs alike, whereas setInputTensorAddress refuses the name of an output.
    bool setTensorAddress(const char* name, void* data) noexcept override { return setAddress(find(name, 0), data); }
    bool enqueueV3(cudaStream_t) noexcept override {
        ++g_stats.enqueueV3Calls;
        // The addresses persist between calls, so buffers that stay in place need to be set only
        // once.
        return run(addresses_);
    }
    bool enqueue(int32_t batchSize, void* const* bindings, cudaStream_t, cudaEvent_t*) noexcept override {
        ++g_stats.enqueueCalls;
        g_stats.lastBatchSize = batchSize;
        // The array needs one entry per tensor of the engine, in the order of getBindingName. A
        // batch size other than 1 fails, though the call and its size have been recorded by then.
        return bindings != nullptr && batchSize == 1 &&
               run(std::vector<void*>(bindings, bindings + image_.tensors.size()));
    }
    bool enqueueV2(void* const* bindings, cudaStream_t, cudaEvent_t*) noexcept override {
        ++g_stats.enqueueV2Calls;
        return bindings != nullptr && run(std::vector<void*>(bindings, bindings + image_.tensors.size()));
    }

private:
    // Index of the tensor named so (inputs only when onlyInputs), else -1.
    int find(const char* name, int onlyInputs) const {
        // A null name ends the loop at once and gives -1, which setInputShape and setAddress turn
        // into false.
        for (size_t i = 0; name != nullptr && i < image_.tensors.size(); ++i) {
            if (image_.tensors[i].name == name && (onlyInputs == 0 || image_.tensors[i].ioMode == 1)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    bool setAddress(int i, void* data) {
        if (i < 0) {
            return false;
        }
        addresses_[static_cast<size_t>(i)] = data;
        return true;
    }
    // Common path of the three enqueue calls: sorts the addresses into inputs and outputs, runs
    // the model, then copies the results out. A missing input address is an error, a missing
    // output address only means that this output is not wanted.
    bool run(const std::vector<void*>& addresses) {
        if (!allInputDimensionsSpecified()) {
            report(logger_, ILogger::Severity::kERROR, "Input dimensions are not all specified");
            return false;
        }
        std::vector<const TensorInfo*> inputs;
        std::vector<const float*> data;
        std::vector<std::string> outputNames;
        std::vector<void*> outputAddresses;
        std::vector<size_t> outputBytes;
        for (size_t i = 0; i < image_.tensors.size(); ++i) {
            const TensorInfo& t = image_.tensors[i];
            if (t.ioMode == 1) {
                if (addresses[i] == nullptr) {
                    report(logger_, ILogger::Severity::kERROR, "No address for input " + t.name);
                    return false;
                }
                inputs.push_back(&t);
                data.push_back(static_cast<const float*>(addresses[i]));
            } else if (addresses[i] != nullptr) { // outputs nobody takes are not copied
                outputNames.push_back(t.name);
                outputAddresses.push_back(addresses[i]);
                // Size of the output in the caller's buffer, counted as floats: 1x84x8400 is
                // 705,600 elements, so 2,822,400 bytes.
                size_t count = 1;
                for (int32_t d = 0; d < t.nbDims; ++d) {
                    count *= static_cast<size_t>(t.d[d]);
                }
                outputBytes.push_back(count * sizeof(float));
            }
        }
        std::vector<cv::Mat> outputs;
        // When no output has an address, the model is not run and the call still succeeds.
        if (!outputNames.empty() && !run_model(*net_, inputs, data, outputNames, &outputs, logger_)) {
            return false;
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            // memcpy needs one unbroken block, which clone provides when the result is not
            // continuous.
            cv::Mat m = outputs[i].isContinuous() ? outputs[i] : outputs[i].clone();
            // Compared with the engine's recorded shape before the copy, so a result of another
            // size is not written into the caller's buffer. Outputs ahead of the failing one have
            // been copied already.
            if (m.type() != CV_32F || m.total() * sizeof(float) != outputBytes[i]) {
                report(logger_, ILogger::Severity::kERROR, "Output " + outputNames[i] + " changed its size");
                return false;
            }
            std::memcpy(outputAddresses[i], m.ptr<float>(), outputBytes[i]);
        }
        return true;
    }

    const EngineImage& image_;
    std::unique_ptr<cv::dnn::Net> net_;
    ILogger* logger_;
    // This list and shapes_ run parallel to image_.tensors and share its indices.
    std::vector<void*> addresses_;
    std::vector<Dims> shapes_;
};

// Answers questions about a deserialised image and creates contexts on it. The older calls take a
// binding index, the newer ones a tensor name; an unknown one gives null, false or a default
// value. Name pointers are valid only as long as the engine.
class Engine final : public ICudaEngine {
public:
    Engine(EngineImage image, ILogger* logger) : image_(std::move(image)), logger_(logger) {}
    const char* getName() const noexcept override { return "standin_engine"; }
    IExecutionContext* createExecutionContext() noexcept override {
        // Each context costs a fresh import of the model, which gives it a network of its own.
        auto net = import_model(image_.model, logger_);
        return net ? new ExecutionContext(image_, std::move(net), logger_) : nullptr;
    }
    int32_t getNbBindings() const noexcept override { return static_cast<int32_t>(image_.tensors.size()); }
    const char* getBindingName(int32_t i) const noexcept override { return at(i) ? at(i)->name.c_str() : nullptr; }
    bool bindingIsInput(int32_t i) const noexcept override { return at(i) && at(i)->ioMode == 1; }
    Dims getBindingDimensions(int32_t i) const noexcept override { return at(i) ? dims_of(*at(i)) : Dims{}; }
    DataType getBindingDataType(int32_t i) const noexcept override {
        return at(i) ? static_cast<DataType>(at(i)->dataType) : DataType::kFLOAT;
    }
    TensorFormat getBindingFormat(int32_t i) const noexcept override {
        return at(i) ? static_cast<TensorFormat>(at(i)->format) : TensorFormat::kLINEAR;
    }
    // IO tensors and bindings are the same list, so an index means the same tensor in both sets of
    // calls.
    int32_t getNbIOTensors() const noexcept override { return getNbBindings(); }
    const char* getIOTensorName(int32_t i) const noexcept override { return getBindingName(i); }
    TensorIOMode getTensorIOMode(const char* name) const noexcept override {
        const TensorInfo* t = named(name);
        return t ? static_cast<TensorIOMode>(t->ioMode) : TensorIOMode::kNONE;
    }
    Dims getTensorShape(const char* name) const noexcept override {
        const TensorInfo* t = named(name);
        Dims d;
        // A rank of -1 tells an unknown name apart from a tensor of rank 0.
        d.nbDims = -1;
        return t ? dims_of(*t) : d;
    }
    DataType getTensorDataType(const char* name) const noexcept override {
        const TensorInfo* t = named(name);
        return t ? static_cast<DataType>(t->dataType) : DataType::kFLOAT;
    }
    TensorFormat getTensorFormat(const char* name) const noexcept override {
        const TensorInfo* t = named(name);
        return t ? static_cast<TensorFormat>(t->format) : TensorFormat::kLINEAR;
    }

private:
    const TensorInfo* at(int32_t i) const {
        return i >= 0 && i < getNbBindings() ? &image_.tensors[static_cast<size_t>(i)] : nullptr;
    }
    const TensorInfo* named(const char* name) const {
        for (const TensorInfo& t : image_.tensors) {
            if (name != nullptr && t.name == name) {
                return &t;
            }
        }
        return nullptr;
    }
    EngineImage image_;
    ILogger* logger_;
};

class Runtime final : public IRuntime {
public:
    explicit Runtime(ILogger* logger) : logger_(logger) {}
    int32_t getNbDLACores() const noexcept override { return kavo_trt_standin_setting("dla_cores", 0); }
    // The core is only recorded in the stats; it has no effect on where a model runs.
    void setDLACore(int32_t core) noexcept override { g_stats.runtimeDlaCore = core; }
    // Turns bytes made by the builder back into an engine, or returns null after a report. The
    // data is copied into the image, so the caller may release its buffer afterwards.
    ICudaEngine* deserializeCudaEngine(const void* data, std::size_t size) noexcept override {
        EngineImage image;
        std::string error;
        if (data == nullptr || !Kavo::trt_standin::read_engine(static_cast<const uint8_t*>(data), size, &image,
                                                                &error)) {
            report(logger_, ILogger::Severity::kERROR, "Engine deserialization failed: " + error);
            return nullptr;
        }
        // The imported network is discarded. It shows here already that OpenCV accepts the model,
        // instead of at the first createExecutionContext.
        if (!import_model(image.model, logger_)) {
            return nullptr;
        }
        return new Engine(std::move(image), logger_);
    }

private:
    ILogger* logger_;
};

} // namespace

// Looks up an integer in the comma-separated key=value list of KAVO_TENSORRT_STANDIN, anew at each
// call. With "version=8500,dla_cores=2" the key dla_cores gives 2 and fp16 gives the fallback.
KAVO_EXPORT int32_t kavo_trt_standin_setting(const char* key, int32_t fallback) noexcept {
    const char* env = std::getenv("KAVO_TENSORRT_STANDIN");
    if (env == nullptr || key == nullptr) {
        return fallback;
    }
    // The comma put in front lets one search match whole keys, the first included: plain
    // "version=" would also be found inside "parser_version=". A space after a comma hides the key
    // that follows.
    const std::string settings = std::string(",") + env;
    const std::string needle = std::string(",") + key + "=";
    const auto at = settings.find(needle);
    if (at == std::string::npos) {
        return fallback;
    }
    // strtol stops at the next comma. A key whose value is not a number gives 0, not the fallback.
    return static_cast<int32_t>(std::strtol(settings.c_str() + at + needle.size(), nullptr, 10));
}

// Gives the live record, not a snapshot, so values go on changing under the caller.
KAVO_EXPORT KavoTrtStandinStats* kavo_trt_standin_stats() noexcept { return &g_stats; }

// Reached from the parser library's Parser::parse. It reads the signature, takes its copy of the
// bytes and tries the import before it touches the network, so a model refused by these steps
// leaves the network as it was.
KAVO_EXPORT bool kavo_trt_standin_parse_onnx(INetworkDefinition* networkBase, const void* model, size_t size,
                                             const char* path, ILogger* logger) noexcept {
    // Unchecked cast: the network must have been made by this library's Builder.
    auto* network = static_cast<Network*>(networkBase);
    if (network == nullptr) {
        return false;
    }
    const std::string name = path != nullptr ? path : "(in memory)";
    if (model == nullptr || size == 0) {
        report(logger, ILogger::Severity::kERROR, "Could not read ONNX file " + name);
        return false;
    }
    // The model is looked at where the caller holds it; a copy is taken only
    // once it parses, for the network to keep.
    const auto* first = static_cast<const uint8_t*>(model);
    std::vector<TensorInfo> io;
    std::string error;
    if (!Kavo::trt_standin::read_onnx_io(first, size, &io, &error)) {
        report(logger, ILogger::Severity::kERROR, "Could not parse ONNX file " + name + ": " + error);
        return false;
    }
    std::vector<uint8_t> bytes;
    // A failed allocation is reported as an ordinary failure; leaving this noexcept function, the
    // exception would end the process.
    try {
        bytes.assign(first, first + size);
    } catch (const std::bad_alloc&) {
        report(logger, ILogger::Severity::kERROR, "Could not hold ONNX file " + name);
        return false;
    }
    if (!import_model(bytes, logger)) {
        return false;
    }
    for (const TensorInfo& t : io) {
        if (t.ioMode == 1) {
            network->addInput(t.name.c_str(), static_cast<DataType>(t.dataType), dims_of(t));
        } else {
            // addGraphTensor parks the tensor as pending and markOutput at once moves it to the
            // outputs, so nothing stays pending after a parse.
            network->markOutput(*network->addGraphTensor(t));
        }
    }
    network->model = std::move(bytes);
    return true;
}

// The version argument is ignored. The cast to IBuilder comes before the conversion to void*,
// because a void* must be turned back into the very type it was made from.
KAVO_EXPORT void* createInferBuilder_INTERNAL(void* logger, int32_t) noexcept {
    return static_cast<IBuilder*>(new Builder(static_cast<ILogger*>(logger)));
}

KAVO_EXPORT void* createInferRuntime_INTERNAL(void* logger, int32_t) noexcept {
    return static_cast<IRuntime*>(new Runtime(static_cast<ILogger*>(logger)));
}

// Refitting, plugins and a default logger are not offered, yet these entries must exist:
// load_and_initialize_libnvinfer refuses a library that lacks one of them. Callers have to expect
// null.
KAVO_EXPORT void* createInferRefitter_INTERNAL(void*, void*, int32_t) noexcept { return nullptr; }

KAVO_EXPORT IPluginRegistry* getPluginRegistry() noexcept { return nullptr; }

KAVO_EXPORT ILogger* getLogger() noexcept { return nullptr; }

KAVO_EXPORT int32_t getInferLibVersion() noexcept { return kavo_trt_standin_setting("version", 8601); }
