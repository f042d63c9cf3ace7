#include "modules/inference/tensorrt/tensorrt_inference.h"

#include <algorithm>

#include "utils/checked_cast.h"
#include "modules/inference/tensorrt/libnvinfer.h"
#include "modules/inference/tensorrt/libnvonnxparser.h"
#include "utils/log.h"

namespace Kavo {

namespace {

const Config::NeuralNetworkSettings* find_entry(const Config::InferenceSettings& settings, const Uuid& network) {
    for (const auto& entry : settings.neural_network_settings) {
        if (entry.uuid == network) {
            return &entry;
        }
    }
    return nullptr;
}

// Whether a network can be read or triggered: found, loaded, with an engine.
InferenceStatus readiness(const TensorRtInference::Network* record) {
    if (record == nullptr) {
        return InferenceStatus::notFound;
    }
    if (record->loading) {
        return InferenceStatus::loading;
    }
    return record->instance ? InferenceStatus::success : InferenceStatus::noEngine;
}

bool is_input(const TensorRtTensor& t) { return t.ioMode == static_cast<i32>(nvinfer1::TensorIOMode::kINPUT); }

} // namespace

std::unique_ptr<TensorRtInference> TensorRtInference::create() {
    if (!load_and_initialize_libnvinfer()) {
        return nullptr;
    }
    return create(tensorrt_default_load_context(load_and_initialize_libnvonnxparser()));
}

std::unique_ptr<TensorRtInference> TensorRtInference::create(const TensorRtLoadContext& loadContext) {
    if (!load_and_initialize_libnvinfer()) {
        return nullptr;
    }
    std::unique_ptr<TensorRtInference> service(new TensorRtInference);
    service->loader_ = std::make_unique<TensorRtNetworkLoader>(loadContext);
    service->runner_ = std::make_unique<TensorRtNetworkRunner>();
    return service;
}

TensorRtInference::~TensorRtInference() {
    loader_.reset();
    runner_.reset(); // joined: no run touches an instance after this
    networks_.clear();
    retired_.clear();
}

TensorRtInference::Network* TensorRtInference::find(const Uuid& network) {
    for (Network& record : networks_) {
        if (record.network == network) {
            return &record;
        }
    }
    return nullptr;
}

const TensorRtInference::Network* TensorRtInference::findNetwork(const Uuid& network) const {
    return const_cast<TensorRtInference*>(this)->find(network);
}

void TensorRtInference::retire(Network& record) {
    if (record.instance && record.busy) {
        retired_.push_back(std::move(record.instance));
    }
    record.instance.reset();
    record.busy = false;
}

void TensorRtInference::collectResults() {
    for (const TensorRtRunResult& result : runner_->takeFinished()) {
        const auto retired = std::find_if(retired_.begin(), retired_.end(),
                                          [&](const auto& instance) { return instance.get() == result.instance; });
        if (retired != retired_.end()) {
            retired_.erase(retired); // its run is over: now it can go
            continue;
        }
        Network* record = find(result.network);
        if (record == nullptr || record->instance.get() != result.instance) {
            continue;
        }
        const r32 elapsed = KAVO_CAST(r32, result.elapsed);
        record->busy = false;
        record->runtime = inference_runtime_average(record->runtime, elapsed);
        for (TensorRtTensor& tensor : record->instance->tensors) {
            tensor.frontIsB = !tensor.frontIsB;
        }
        record->instance->lastCompletedRun = record->instance->currentRun;
    }
}

void TensorRtInference::update(InferencePictureSource& engine, Config::InferenceSettings& settings) {
    // 1. Inputs of each entry follow its engine's input tensors.
    for (Network& record : networks_) {
        if (!record.instance) {
            continue;
        }
        for (auto& entry : settings.neural_network_settings) {
            if (entry.uuid != record.network) {
                continue;
            }
            std::vector<Config::NeuralNetworkInput> inputs;
            for (const TensorRtTensor& tensor : record.instance->tensors) {
                if (!is_input(tensor)) {
                    continue;
                }
                Config::NeuralNetworkInput input;
                input.input_name = tensor.name;
                for (const auto& old : entry.inputs) {
                    if (old.input_name == tensor.name) {
                        input.video_stream_uuid = old.video_stream_uuid;
                    }
                }
                inputs.push_back(std::move(input));
            }
            entry.inputs = std::move(inputs);
        }
    }
    // 2. Load what is new or changed.
    const std::string projectFolder = engine.projectFolder();
    for (const auto& entry : settings.neural_network_settings) {
        const std::string fullPath = entry.network_path.empty() ? std::string() : path_join(entry.network_path, projectFolder);
        const Option<FileTime> modified = fullPath.empty() ? Option<FileTime>() : get_file_modified_time(fullPath);
        Network* record = find(entry.uuid);
        if (record == nullptr) {
            networks_.emplace_back();
            record = &networks_.back();
            record->network = entry.uuid;
        } else if (!((modified && !(*modified == record->modified)) || fullPath != record->path ||
                     entry.dla_core != record->dlaCore)) {
            continue;
        } else if (fullPath.empty()) {
            retire(*record); // the model was taken away
        }
        record->path = fullPath;
        record->dlaCore = entry.dla_core;
        record->modified = modified ? *modified : FileTime{};
        if (fullPath.empty()) {
            continue; // nothing chosen yet: nothing to load
        }
        record->loading = true;
        loader_->pushJob(TensorRtLoadJob{entry.uuid, fullPath, entry.dla_core, record->modified});
    }
    // 3. Networks no longer in the settings go.
    for (size_t i = networks_.size(); i-- > 0;) {
        if (find_entry(settings, networks_[i].network) == nullptr) {
            retire(networks_[i]);
            networks_.erase(networks_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // 4. Loaded engines become instances.
    for (TensorRtLoadResult& result : loader_->takeFinished()) {
        Network* record = find(result.network);
        if (record == nullptr) {
            continue;
        }
        if (!result.engine.empty()) {
            auto instance = std::make_unique<TensorRtInstance>();
            if (load_inference_engine(result.engine.data, static_cast<size_t>(result.engine.len), result.dlaCore,
                                      *instance)) {
                retire(*record);
                record->instance = std::move(instance);
            }
        }
        record->loading = false;
    }
    // 5. Runs for networks whose inputs all show new pictures.
    for (Network& record : networks_) {
        const Config::NeuralNetworkSettings* entry = find_entry(settings, record.network);
        if (entry != nullptr && record.instance && (!entry->manually_trigger || record.triggerRequested)) {
            submitRun(engine, record, *entry);
        }
    }
}

void TensorRtInference::submitRun(InferencePictureSource& engine, Network& record,
                                  const Config::NeuralNetworkSettings& entry) {
    std::unordered_map<std::string, InferenceInputPicture> pictures;
    bool allNew = true;
    for (const auto& input : entry.inputs) {
        if (input.video_stream_uuid.isNil()) {
            continue;
        }
        InferenceInputPicture picture;
        if (!engine.currentPicture(input.video_stream_uuid, &picture)) {
            continue;
        }
        pictures[input.input_name] = picture;
        const auto last = record.lastInputTimes.find(picture.texture);
        allNew &= picture.frameTime > (last == record.lastInputTimes.end() ? 0.0 : last->second);
    }
    if (!allNew || pictures.size() != entry.inputs.size() || record.busy) {
        return;
    }
    TensorRtInstance& instance = *record.instance;
    if (!convert_gl_images_to_nchw(instance, pictures, instance.registeredImages)) {
        return;
    }
    instance.currentRun = record.runCounter++;
    runner_->pushJob(TensorRtRunJob{record.network, &instance});
    record.triggerRequested = false;
    record.busy = true;
    record.lastInputTimes.clear();
    for (const auto& [name, picture] : pictures) {
        record.lastInputTimes[picture.texture] = picture.frameTime;
    }
}

InferenceStatus TensorRtInference::getTensorData(const Uuid& network, const char* name, InferenceTensorData* out) const {
    const Network* record = findNetwork(network);
    const InferenceStatus status = readiness(record);
    if (status != InferenceStatus::success) {
        return status;
    }
    for (const TensorRtTensor& tensor : record->instance->tensors) {
        if (name == nullptr || tensor.name != name) {
            continue;
        }
        out->name = tensor.name.c_str();
        out->run = record->instance->lastCompletedRun;
        if (tensor.format != static_cast<i32>(nvinfer1::TensorFormat::kLINEAR)) {
            KAVO_LOG_ERROR("Only linear tensor format is supported");
            return InferenceStatus::tensorNotUsable;
        }
        out->nbDims = std::clamp(tensor.dims.nbDims, 0, nvinfer1::kMaxDims);
        std::copy(tensor.dims.d, tensor.dims.d + out->nbDims, out->dims);
        if (tensor.dataType != static_cast<i32>(nvinfer1::DataType::kFLOAT)) {
            KAVO_LOG_ERROR("Only float tensor data type is supported");
            return InferenceStatus::tensorNotUsable;
        }
        out->dataType = tensor.dataType;
        out->data = tensor.front().data();
        out->length = static_cast<i64>(tensor.front().size());
        return InferenceStatus::success;
    }
    return InferenceStatus::notFound;
}

std::vector<InferenceNetworkInfo> TensorRtInference::getNetworks() const {
    std::vector<InferenceNetworkInfo> out;
    for (const Network& record : networks_) {
        out.push_back(InferenceNetworkInfo{record.path.c_str(), record.network, record.runtime});
    }
    return out;
}

InferenceStatus TensorRtInference::triggerNetwork(const Uuid& network, Config::InferenceSettings& settings, i32* run) {
    Network* record = find(network);
    const InferenceStatus status = readiness(record);
    if (status != InferenceStatus::success) {
        return status;
    }
    for (auto& entry : settings.neural_network_settings) {
        if (entry.uuid == network) {
            entry.manually_trigger = true;
        }
    }
    record->triggerRequested = true;
    if (run != nullptr) {
        *run = record->runCounter;
    }
    return InferenceStatus::success;
}

r32 inference_runtime_average(r32 average, r32 elapsed) { return average + (elapsed - average) * 0.01f; }

void inference_collect_results(TensorRtInference* service) {
    if (service != nullptr) {
        service->collectResults();
    }
}

void inference_update(TensorRtInference* service, InferencePictureSource& engine, Config::InferenceSettings& settings) {
    if (service != nullptr) {
        service->update(engine, settings);
    }
}

InferenceStatus getTensorData(const TensorRtInference* service, const Uuid& network, const char* name,
                              InferenceTensorData* out) {
    return service == nullptr ? InferenceStatus::notAvailable : service->getTensorData(network, name, out);
}

std::vector<InferenceNetworkInfo> getNetworks(const TensorRtInference* service) {
    return service == nullptr ? std::vector<InferenceNetworkInfo>{} : service->getNetworks();
}

InferenceStatus triggerNetwork(TensorRtInference* service, const Uuid& network, Config::InferenceSettings& settings,
                               i32* run) {
    return service == nullptr ? InferenceStatus::notAvailable : service->triggerNetwork(network, settings, run);
}

} // namespace Kavo
