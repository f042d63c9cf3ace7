#pragma once
// The network loader: a thread that turns model files into serialised
// TensorRT engines. ONNX models are converted (seconds to minutes) and the
// engine is kept in the engine cache "<user data>/trt_cache/<key>.trt", keyed
// by base64url(SHA-256) of a description of the model's content, the GL
// driver and GPU, the TensorRT version and the DLA core; ".trt" files are read
// as they are. The render thread pushes jobs and takes results; the two
// queues' locks are never held together.

#include <string>
#include <vector>

#include "modules/inference/tensorrt/tensorrt_api.h"
#include "modules/inference/tensorrt/tensorrt_job_thread.h"
#include "utils/path.h"
#include "utils/pod_vec.h"
#include "utils/uuid.h"

namespace Kavo {

struct TensorRtLoadJob {
    Uuid network;
    std::string path; // full path of the model file
    i32 dlaCore = 0;
    FileTime modified;
};

struct TensorRtLoadResult {
    PodVec<u8> engine; // empty when nothing could be loaded
    Uuid network;
    std::string path;
    i32 dlaCore = 0;
    FileTime modified;
};

// What makes an engine specific to this machine, and where the cache is.
struct TensorRtLoadContext {
    bool parserLoaded = false;
    std::string cacheFolder; // ends with '/'
    std::string glVendor, glRenderer, glVersion;
};

// The loader's context from the graphics records and the user data folder.
TensorRtLoadContext tensorrt_default_load_context(bool parserLoaded);

// base64url(SHA-256(bytes)): 44 characters ending in "=".
std::string tensorrt_content_hash(const u8* data, size_t size);
// The cache file of an ONNX model with this content hash.
std::string tensorrt_cache_file(const TensorRtLoadContext& context, const std::string& contentHash, i32 dlaCore);

// One job, on the loader thread: cache lookup, conversion and cache write for
// ONNX models, a plain read for ".trt" files. Leaves engine empty on failure.
void handle_load_job(const TensorRtLoadContext& context, const std::string& path, i32 dlaCore, PodVec<u8>& engine);
// ONNX model to serialised engine; false (logged) on failure. The model is
// read through the opener of named files.
bool convert_model(const std::string& path, PodVec<u8>& engine, i32 dlaCore);
// The same from the model's bytes, already read from path (which names the
// model and its calibration file).
bool convert_model(const std::string& path, const PodVec<u8>& model, PodVec<u8>& engine, i32 dlaCore);
// Reads a serialised engine file; false (logged) when it yields no bytes.
bool load_model(const std::string& path, PodVec<u8>& engine);

// Feeds a calibration cache file ("<model>.txt") to an INT8 build; supplies no
// calibration batches of its own.
class Int8EntropyCalibrator2 final : public nvinfer1::IInt8EntropyCalibrator2 {
public:
    explicit Int8EntropyCalibrator2(std::string cacheFile) : cacheFile_(std::move(cacheFile)) {}
    int32_t getBatchSize() const noexcept override { return 0; }
    bool getBatch(void**, const char**, int32_t) noexcept override { return false; }
    const void* readCalibrationCache(std::size_t& length) noexcept override;
    void writeCalibrationCache(const void*, std::size_t) noexcept override {}

private:
    std::string cacheFile_;
    std::vector<u8> cache_;
};

class TensorRtNetworkLoader {
public:
    // Binds the ONNX parser and starts the thread; the context defaults to
    // the machine's (tensorrt_default_load_context). A context's parser flag
    // holds only when the parser can be bound.
    TensorRtNetworkLoader();
    explicit TensorRtNetworkLoader(TensorRtLoadContext context);
    // Stops and joins the thread; a job in progress finishes first, queued
    // ones are dropped.
    ~TensorRtNetworkLoader() = default;
    TensorRtNetworkLoader(const TensorRtNetworkLoader&) = delete;
    TensorRtNetworkLoader& operator=(const TensorRtNetworkLoader&) = delete;

    bool parserLoaded() const { return context_.parserLoaded; }
    void pushJob(TensorRtLoadJob job) { thread_.pushJob(std::move(job)); }
    std::vector<TensorRtLoadResult> takeFinished() { return thread_.takeFinished(); }

private:
    TensorRtLoadResult handle(TensorRtLoadJob& job) const;

    TensorRtLoadContext context_;
    TensorRtJobThread<TensorRtLoadJob, TensorRtLoadResult> thread_;
};

} // namespace Kavo
