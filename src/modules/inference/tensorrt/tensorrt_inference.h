#pragma once
// The inference service: neural networks attached to the project (ONNX models
// or TensorRT engines), fed with the live pictures of video streams, whose
// outputs plug-ins read. Each frame, on the render thread, the engine calls
// collectResults and then update: the set of networks follows the project's
// InferenceSettings, engines are loaded by the loader thread, each loaded
// engine becomes a TensorRtInstance, new pictures are converted into its
// inputs and runs go to the runner thread. The render thread never waits for
// a run: results are collected on a later frame.
//
// The engine keeps the service in one owning pointer, empty when TensorRT is
// not available; the free accessors below take that pointer (may be null).

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/project_settings.h"
#include "modules/inference/tensorrt/tensorrt_network_loader.h"
#include "modules/inference/tensorrt/tensorrt_network_runner.h"
#include "utils/path.h"
#include "utils/uuid.h"

namespace Kavo {

// What the service needs of the engine: the open project's folder and the
// pictures of video captures (texture and time of its latest upload).
class InferencePictureSource {
public:
    virtual ~InferencePictureSource() = default;
    // Folder of the open project file ("" when none), with its trailing '/'.
    virtual std::string projectFolder() = 0;
    // False when no capture with that uuid shows a picture.
    virtual bool currentPicture(const Uuid& capture, InferenceInputPicture* picture) = 0;
};

// Status of the plug-in accessors (the plug-in API's values).
enum class InferenceStatus : i32 {
    success = 0,
    tensorNotUsable = 2, // format not linear or type not float
    notAvailable = 3,    // no TensorRT
    notFound = 9,        // network or tensor
    loading = 10,
    noEngine = 11,
};

struct InferenceTensorData {
    const char* name = nullptr;
    i32 run = -1; // number of the last completed run
    i32 nbDims = 0;
    i32 dims[nvinfer1::kMaxDims] = {};
    i32 dataType = 0;
    const u8* data = nullptr; // front host buffer, valid until the next collectResults
    i64 length = 0;           // bytes
};

struct InferenceNetworkInfo {
    const char* path = nullptr;
    Uuid network;
    r32 runtime = 0.0f; // seconds, moving average
};

class TensorRtInference {
public:
    struct Network {
        Uuid network;
        std::string path;
        i32 dlaCore = 0;
        FileTime modified;
        bool loading = false;
        bool busy = false;
        std::unique_ptr<TensorRtInstance> instance;
        r32 runtime = 0.0f;
        std::unordered_map<u32, double> lastInputTimes; // GL texture -> frame time of the last submitted run
        i32 runCounter = 0;
        bool triggerRequested = false;
    };

    // Empty when the runtime library (or its stand-in) cannot be bound.
    static std::unique_ptr<TensorRtInference> create();
    // With a loader of the caller's context (tests: cache folder, GL strings).
    static std::unique_ptr<TensorRtInference> create(const TensorRtLoadContext& loadContext);
    ~TensorRtInference();

    void collectResults();
    // May rewrite the entries' inputs to match the engines' input tensors.
    void update(InferencePictureSource& engine, Config::InferenceSettings& settings);

    InferenceStatus getTensorData(const Uuid& network, const char* name, InferenceTensorData* out) const;
    std::vector<InferenceNetworkInfo> getNetworks() const;
    InferenceStatus triggerNetwork(const Uuid& network, Config::InferenceSettings& settings, i32* run);

    const std::vector<Network>& networks() const { return networks_; }
    const Network* findNetwork(const Uuid& network) const;
    bool parserLoaded() const { return loader_->parserLoaded(); }

private:
    TensorRtInference() = default;
    Network* find(const Uuid& network);
    // An instance whose run is in flight is kept until its result comes back.
    void retire(Network& record);
    void submitRun(InferencePictureSource& engine, Network& record, const Config::NeuralNetworkSettings& entry);

    std::vector<Network> networks_;
    std::vector<std::unique_ptr<TensorRtInstance>> retired_;
    std::unique_ptr<TensorRtNetworkLoader> loader_;
    std::unique_ptr<TensorRtNetworkRunner> runner_;
};

// The moving average of run times: old + (elapsed - old) x 0.01 (seconds).
r32 inference_runtime_average(r32 average, r32 elapsed);

// --- The accessors over the engine's holder (null when TensorRT is absent) ---
void inference_collect_results(TensorRtInference* service);
void inference_update(TensorRtInference* service, InferencePictureSource& engine, Config::InferenceSettings& settings);
InferenceStatus getTensorData(const TensorRtInference* service, const Uuid& network, const char* name,
                              InferenceTensorData* out);
std::vector<InferenceNetworkInfo> getNetworks(const TensorRtInference* service);
InferenceStatus triggerNetwork(TensorRtInference* service, const Uuid& network, Config::InferenceSettings& settings,
                               i32* run);

} // namespace Kavo
