#include "modules/inference/tensorrt/tensorrt_network_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "graphics/gl/global.h"
#include "utils/checked_cast.h"
#include "utils/file.h"
#include "modules/inference/tensorrt/libnvinfer.h"
#include "modules/inference/tensorrt/libnvonnxparser.h"
#include "modules/inference/tensorrt/tensorrt_logger.h"
#include "utils/base64.h"
#include "utils/log.h"
#include "utils/named_file.h"

namespace Kavo {

namespace {

// Raised whenever the conversion settings change, so old cache files are not used.
constexpr i32 kConvertVersion = 3;

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string gl_text(const char* text) {
    // The graphics records hold at most 127 characters; a copy stays within them.
    return std::string(text, strnlen(text, 127));
}

// True when the cached bytes deserialise into an engine with the bound runtime.
bool cached_engine_usable(const PodVec<u8>& engine) {
    if (tensorrt_version() == 0) {
        return true; // no runtime to check with; the service will try
    }
    std::unique_ptr<nvinfer1::IRuntime> runtime(static_cast<nvinfer1::IRuntime*>(
        createInferRuntime_INTERNAL(&tensorrt_logger(), kTensorRtInterfaceVersion)));
    if (!runtime) {
        return false;
    }
    std::unique_ptr<nvinfer1::ICudaEngine> deserialised(
        runtime->deserializeCudaEngine(engine.data, static_cast<size_t>(engine.len)));
    return deserialised != nullptr;
}

// The parts of one conversion, destroyed in the order the builder needs.
struct Conversion {
    std::unique_ptr<nvinfer1::IBuilder> builder;
    std::unique_ptr<nvinfer1::INetworkDefinition> network;
    std::unique_ptr<nvonnxparser::IParser> parser;
    std::unique_ptr<nvinfer1::IBuilderConfig> config;
    std::unique_ptr<nvinfer1::IOptimizationProfile> profile;
    std::unique_ptr<Int8EntropyCalibrator2> calibrator;
    ~Conversion() {
        calibrator.reset();
        config.reset();
        parser.reset();
        network.reset();
        builder.reset();
    }
};

// Conversion calls the parser's entries: the flag holds only with the parser bound.
TensorRtLoadContext with_bound_parser(TensorRtLoadContext context) {
    context.parserLoaded = context.parserLoaded && load_and_initialize_libnvonnxparser();
    return context;
}

} // namespace

std::string tensorrt_content_hash(const u8* data, size_t size) {
    u8 digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    return base64_encode(Slice<const u8>{digest, static_cast<i32>(length)});
}

TensorRtLoadContext tensorrt_default_load_context(bool parserLoaded) {
    TensorRtLoadContext context;
    context.parserLoaded = parserLoaded;
    context.cacheFolder = get_user_data_dir() + "trt_cache/";
    context.glVendor = gl_text(gl_vendor_text);
    context.glRenderer = gl_text(gl_renderer_text);
    context.glVersion = gl_text(gl_version_text);
    return context;
}

std::string tensorrt_cache_file(const TensorRtLoadContext& context, const std::string& contentHash, i32 dlaCore) {
    char description[1024];
    const int n = std::snprintf(description, sizeof(description),
                                "content_hash: %s, convert version: %d, vendor: %s, renderer %s, version: %s, "
                                "tensor rt version: %d, dla_core: %d",
                                contentHash.c_str(), kConvertVersion, context.glVendor.c_str(),
                                context.glRenderer.c_str(), context.glVersion.c_str(), tensorrt_version(), dlaCore);
    const i32 length = KAVO_CAST(i32, std::min(n, static_cast<int>(sizeof(description)) - 1));
    const std::string key = tensorrt_content_hash(reinterpret_cast<const u8*>(description), static_cast<size_t>(length));
    return context.cacheFolder + key + ".trt";
}

namespace {

// Bytes of a file read forward through a window, for walking a structure
// whose parts are skipped rather than read.
class FileWindow {
public:
    explicit FileWindow(const NamedFile& file) : file_(file) {}
    // The byte at offset, false past the end or on a read error.
    bool byteAt(u64 offset, u8* out) {
        if (offset < start_ || offset >= start_ + filled_) {
            if (offset >= file_.size()) {
                return false;
            }
            const i64 got = file_.readSomeAt(offset, window_, sizeof window_);
            if (got <= 0) {
                return false;
            }
            start_ = offset;
            filled_ = static_cast<u64>(got);
        }
        *out = window_[offset - start_];
        return true;
    }

private:
    const NamedFile& file_;
    u8 window_[4096];
    u64 start_ = 0;
    u64 filled_ = 0;
};

// A protocol buffer varint at *at, moved past it; false when it runs past
// end or past ten bytes.
bool read_varint(FileWindow& window, u64* at, u64 end, u64* value) {
    *value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        u8 byte = 0;
        if (*at >= end || !window.byteAt(*at, &byte)) {
            return false;
        }
        ++*at;
        *value |= u64{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

// The fields of the message in [at, end): each a tag of a field number of at
// least 1 and a wire type of proto3 (varint, 64-bit, length-delimited,
// 32-bit), each length within the message; the graph (field 7 of the
// model) walked too. Empty when they fit; otherwise where they do not.
std::string walk_message(FileWindow& window, u64 at, u64 end, int depth) {
    constexpr u64 kGraphField = 7;
    while (at < end) {
        const u64 fieldAt = at;
        u64 tag = 0;
        if (!read_varint(window, &at, end, &tag)) {
            return "a field tag at byte " + std::to_string(fieldAt) + " runs past its message";
        }
        const u64 number = tag >> 3;
        const u64 wireType = tag & 7;
        if (number == 0) {
            return "a field numbered 0 at byte " + std::to_string(fieldAt);
        }
        u64 length = 0;
        switch (wireType) {
        case 0:
            if (!read_varint(window, &at, end, &length)) {
                return "a number at byte " + std::to_string(fieldAt) + " runs past its message";
            }
            length = 0;
            break;
        case 1: length = 8; break;
        case 5: length = 4; break;
        case 2:
            if (!read_varint(window, &at, end, &length)) {
                return "a length at byte " + std::to_string(fieldAt) + " runs past its message";
            }
            break;
        default: return "a field of wire type " + std::to_string(wireType) + " at byte " + std::to_string(fieldAt);
        }
        if (length > end - at) {
            return "a field of " + std::to_string(length) + " bytes at byte " + std::to_string(fieldAt) +
                   " runs past its message's end at byte " + std::to_string(end);
        }
        if (depth == 0 && number == kGraphField && wireType == 2) {
            if (std::string why = walk_message(window, at, at + length, 1); !why.empty()) {
                return why;
            }
        }
        at += length;
    }
    return {};
}

// The ONNX model at path, read whole through the opener of named files once
// its protocol buffer's fields fit the file: the model's fields and its
// graph's, walked from their tags and lengths without reading what they
// hold, must each lie within the file, so a file of zeros (or of anything
// but a model) behind a valid first field costs its first bytes. Empty on a
// refusal (logged) or a failed read.
PodVec<u8> read_onnx_model(const std::string& path) {
    const FileNaming naming{"network_path", kWholeFileMaxBytes, ""};
    PodVec<u8> model;
    const NamedFile file = NamedFile::open(path, naming);
    if (!file.isOpen() || file.size() == 0 || file.size() > static_cast<u64>(INT32_MAX)) {
        return model;
    }
    FileWindow window(file);
    if (const std::string why = walk_message(window, 0, file.size(), 0); !why.empty()) {
        log_file_refusal(naming, path + " is no ONNX model (" + why + ")");
        return model;
    }
    const i32 count = static_cast<i32>(file.size());
    pod_vec_grow(&model, count, 1);
    if (!file.readAt(0, model.data, static_cast<size_t>(count))) {
        KAVO_LOG_ERROR("Failed to read from: %s", path.c_str());
        return model;
    }
    model.len = count;
    return model;
}

} // namespace

void handle_load_job(const TensorRtLoadContext& context, const std::string& path, i32 dlaCore, PodVec<u8>& engine) {
    engine.clear();
    if (ends_with(path, "onnx")) {
        const PodVec<u8> model = read_onnx_model(path);
        if (model.empty()) {
            KAVO_LOG_ERROR("Failed to read neural network model %s", path.c_str());
            return;
        }
        const std::string cacheFile =
            tensorrt_cache_file(context, tensorrt_content_hash(model.data, static_cast<size_t>(model.len)), dlaCore);
        bool cached = false;
        if (is_file(cacheFile)) {
            engine = read_entire_file_pod(cacheFile);
            if (engine.empty()) {
                KAVO_LOG_ERROR("Failed to read TensorRT engine data from %s", cacheFile.c_str());
            } else if (!cached_engine_usable(engine)) {
                // A file cut short or damaged would block the network for good:
                // drop it and convert once more.
                KAVO_LOG_ERROR("Cached TensorRT engine %s could not be deserialized, converting the model again",
                               cacheFile.c_str());
                delete_file(cacheFile);
                engine.clear();
            } else {
                cached = true;
            }
        }
        if (cached) {
            return;
        }
        if (!context.parserLoaded) {
            KAVO_LOG_ERROR("nvonnxparser.dll not loaded, onnx->trt conversion not possible");
            return;
        }
        if (convert_model(path, model, engine, dlaCore)) {
            // Written beside and renamed, so a crash never leaves a partial engine.
            if (!save_file(cacheFile, engine.data, static_cast<size_t>(engine.len))) {
                KAVO_LOG_ERROR("Failed to write TensorRT engine cache %s", cacheFile.c_str());
            }
        }
    } else if (ends_with(path, "trt")) {
        load_model(path, engine);
    } else if (path.find('.') != std::string::npos) {
        KAVO_LOG_ERROR("Unknown model file extention on file, supported are onnx and trt: %s", path.c_str());
    }
}

bool load_model(const std::string& path, PodVec<u8>& engine) {
    engine = read_named_file_pod(path, FileNaming{"network_path", kWholeFileMaxBytes, ""});
    if (engine.empty()) {
        KAVO_LOG_ERROR("Failed to read TensorRT engine data from %s", path.c_str());
        return false;
    }
    return true;
}

bool convert_model(const std::string& path, PodVec<u8>& engine, i32 dlaCore) {
    const PodVec<u8> model = read_onnx_model(path);
    if (model.empty()) {
        KAVO_LOG_ERROR("Failed to read neural network model %s", path.c_str());
        return false;
    }
    return convert_model(path, model, engine, dlaCore);
}

bool convert_model(const std::string& path, const PodVec<u8>& model, PodVec<u8>& engine, i32 dlaCore) {
    using namespace nvinfer1;
    Conversion c;
    c.builder.reset(static_cast<IBuilder*>(createInferBuilder_INTERNAL(&tensorrt_logger(), kTensorRtInterfaceVersion)));
    if (!c.builder) {
        KAVO_LOG_ERROR("Failed to create the infer builder");
        return false;
    }
    c.network.reset(c.builder->createNetworkV2(kExplicitBatchFlag));
    if (!c.network) {
        KAVO_LOG_ERROR("Failed to create the network definition");
        return false;
    }
    c.parser.reset(static_cast<nvonnxparser::IParser*>(
        createNvOnnxParser_INTERNAL(c.network.get(), &tensorrt_logger(), kOnnxParserInterfaceVersion)));
    if (!c.parser) {
        KAVO_LOG_ERROR("Failed to create the onnx parser");
        return false;
    }
    if (!c.parser->parse(model.data, static_cast<size_t>(model.len), path.c_str())) {
        KAVO_LOG_ERROR("Failed to parse onnx model file: %s", path.c_str());
        return false;
    }
    c.config.reset(c.builder->createBuilderConfig());
    if (!c.config) {
        KAVO_LOG_ERROR("Failed to create the network config");
        return false;
    }
    c.profile.reset(c.builder->createOptimizationProfile());
    for (int32_t i = 0; i < c.network->getNbInputs(); ++i) {
        ITensor* input = c.network->getInput(i);
        Dims dims = input->getDimensions();
        bool dynamic = input->isShapeTensor();
        for (int32_t d = 0; d < dims.nbDims; ++d) {
            if (dims.d[d] == -1) {
                dims.d[d] = 1;
                dynamic = true;
            }
        }
        if (dynamic) {
            c.profile->setDimensions(input->getName(), OptProfileSelector::kMIN, dims);
            c.profile->setDimensions(input->getName(), OptProfileSelector::kOPT, dims);
            c.profile->setDimensions(input->getName(), OptProfileSelector::kMAX, dims);
        }
    }
    if (!c.profile || !c.profile->isValid()) {
        KAVO_LOG_ERROR("Optimization profile is invalid");
        return false;
    }
    c.config->addOptimizationProfile(c.profile.get());
    const TensorFormats linear = 1u << static_cast<int32_t>(TensorFormat::kLINEAR);
    for (int32_t i = 0; i < c.network->getNbInputs(); ++i) {
        ITensor* input = c.network->getInput(i);
        const DataType type = input->getType();
        if (type == DataType::kFP8) {
            KAVO_LOG_ERROR("FP8 is not supported");
            return false;
        }
        if (type == DataType::kFLOAT || type == DataType::kINT8) {
            input->setType(DataType::kFLOAT);
        }
        input->setAllowedFormats(linear);
    }
    for (int32_t i = 0; i < c.network->getNbOutputs(); ++i) {
        c.network->getOutput(i)->setAllowedFormats(linear);
    }
    if (c.builder->platformHasFastFp16()) {
        c.config->setFlag(BuilderFlag::kFP16);
    }
    if (tensorrt_version() >= 8200 && c.builder->getNbDLACores() > 0) {
        KAVO_LOG_DEBUG("Building for DLA core %d", dlaCore);
        c.config->setDefaultDeviceType(DeviceType::kDLA);
        c.config->setDLACore(dlaCore);
        c.config->setFlag(BuilderFlag::kPREFER_PRECISION_CONSTRAINTS);
        c.config->setFlag(BuilderFlag::kGPU_FALLBACK);
    }
    if (c.builder->platformHasFastInt8()) {
        const std::string calibrationFile = path_directory(path) + path_stem(path) + ".txt";
        if (is_file(calibrationFile)) {
            c.calibrator = std::make_unique<Int8EntropyCalibrator2>(calibrationFile);
            c.config->setFlag(BuilderFlag::kINT8);
            c.config->setCalibrationProfile(c.profile.get());
            c.config->setInt8Calibrator(c.calibrator.get());
        }
    }
    std::unique_ptr<IHostMemory> plan(c.builder->buildSerializedNetwork(*c.network, *c.config));
    if (!plan) {
        KAVO_LOG_ERROR("Failed to construct plan");
        return false;
    }
    engine.clear();
    engine.append(static_cast<const u8*>(plan->data()), KAVO_CAST(i32, plan->size()));
    return true;
}

// A calibration cache holds a scale for each tensor of the network: a few
// hundred kilobytes for the largest.
constexpr u64 kMaxCalibrationCacheBytes = u64{64} << 20;

const void* Int8EntropyCalibrator2::readCalibrationCache(std::size_t& length) noexcept {
    // Beside the model, so named by the same setting and read the same way.
    if (!read_named_file(cacheFile_, FileNaming{"network_path (its calibration cache)", kMaxCalibrationCacheBytes, ""},
                         &cache_) ||
        cache_.empty()) {
        return nullptr;
    }
    length = cache_.size();
    return cache_.data();
}

TensorRtNetworkLoader::TensorRtNetworkLoader()
    : TensorRtNetworkLoader(tensorrt_default_load_context(load_and_initialize_libnvonnxparser())) {}

TensorRtNetworkLoader::TensorRtNetworkLoader(TensorRtLoadContext context)
    : context_(with_bound_parser(std::move(context))),
      thread_("TensorRT Loader", [this](TensorRtLoadJob& job) { return handle(job); },
              // A single folder level; an existing one is fine, and a failure
              // shows as a failed cache write.
              [this] { create_directory(context_.cacheFolder); }) {}

TensorRtLoadResult TensorRtNetworkLoader::handle(TensorRtLoadJob& job) const {
    TensorRtLoadResult result;
    handle_load_job(context_, job.path, job.dlaCore, result.engine);
    result.network = job.network;
    result.path = std::move(job.path);
    result.dlaCore = job.dlaCore;
    result.modified = job.modified;
    return result;
}

} // namespace Kavo
