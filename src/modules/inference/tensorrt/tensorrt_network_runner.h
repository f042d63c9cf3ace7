#pragma once
// One loaded engine ready to run (TensorRtInstance: its own CUDA context and
// stream, the TensorRT runtime, engine and execution context, the tensors
// with device memory and two pinned host buffers each), the conversion of GL
// input textures into its NCHW float inputs (render thread), and the runner
// thread that executes runs and copies the outputs back (TensorRtNetworkRunner,
// run_inference). Readers use a tensor's front host buffer while a run writes
// the back one; the service flips them when it collects the run.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/cuda/cuda_device.h"
#include "modules/inference/tensorrt/inference_compute.h"
#include "modules/inference/tensorrt/tensorrt_api.h"
#include "modules/inference/tensorrt/tensorrt_job_thread.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

// Host memory from cuMemHostAlloc; grows to at least 1.5 times its capacity,
// new bytes zero.
class PinnedBuffer {
public:
    PinnedBuffer() = default;
    ~PinnedBuffer();
    PinnedBuffer(PinnedBuffer&& other) noexcept;
    PinnedBuffer& operator=(PinnedBuffer&& other) noexcept;
    PinnedBuffer(const PinnedBuffer&) = delete;
    PinnedBuffer& operator=(const PinnedBuffer&) = delete;

    // False (nothing changed) when the memory cannot be allocated.
    bool resize(size_t size);
    u8* data() const { return data_; }
    size_t size() const { return size_; }

private:
    u8* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

struct TensorRtTensor {
    TensorRtTensor() = default;
    ~TensorRtTensor();
    TensorRtTensor(TensorRtTensor&& other) noexcept;
    TensorRtTensor& operator=(TensorRtTensor&& other) noexcept;
    TensorRtTensor(const TensorRtTensor&) = delete;
    TensorRtTensor& operator=(const TensorRtTensor&) = delete;

    const PinnedBuffer& front() const { return frontIsB ? hostB : hostA; }
    PinnedBuffer& back() { return frontIsB ? hostA : hostB; }

    std::string name;
    i32 bindingIndex = 0; // binding-index API only
    i32 ioMode = 0;       // nvinfer1::TensorIOMode
    i32 format = 0;       // nvinfer1::TensorFormat
    nvinfer1::Dims dims;
    i32 dataType = 0;     // nvinfer1::DataType
    i32 byteCount = 0;
    CUdeviceptr device = 0;
    PinnedBuffer hostA, hostB;
    bool frontIsB = false;
    u64 updated = 0; // process clock, ns, when the last run finished its copies
};

class TensorRtInstance {
public:
    // Its own context on device 0 (a missing device is a broken invariant),
    // a non-blocking stream and the conversion kernel; no engine yet.
    TensorRtInstance();
    ~TensorRtInstance();
    TensorRtInstance(const TensorRtInstance&) = delete;
    TensorRtInstance& operator=(const TensorRtInstance&) = delete;

    bool hasEngine() const { return runtime && engine && executionContext; }
    void pushContext() const;
    void popContext() const;

    CudaDevice device;
    CUstream stream = nullptr;
    CuKernel nchwKernel; // the input conversion, loaded in the instance's context
    std::unique_ptr<nvinfer1::IRuntime> runtime;
    std::unique_ptr<nvinfer1::ICudaEngine> engine;
    std::unique_ptr<nvinfer1::IExecutionContext> executionContext;
    std::vector<TensorRtTensor> tensors;
    std::vector<std::unique_ptr<InferenceGlImage>> registeredImages;
    i32 currentRun = 0;
    i32 lastCompletedRun = -1; // no run completed yet
};

bool load_inference_engine(const u8* data, size_t size, i32 dlaCore, TensorRtInstance& instance);
std::vector<TensorRtTensor> create_tensors_8_0(nvinfer1::ICudaEngine& engine);
std::vector<TensorRtTensor> create_tensors_8_5_1(nvinfer1::ICudaEngine& engine);
// Byte count from the dimensions (in 64 bits; a count that is not positive or
// exceeds the i32 range is refused), device memory and both host buffers.
bool allocate_tensor_storage(TensorRtTensor& tensor);

struct InferenceInputPicture {
    u32 texture = 0;         // GL name
    double frameTime = 0.0;  // upload time of the picture it shows
};
// Converts the pictures into the input tensors and sets the tensor addresses
// (render thread, GL context current). True when at least one input was
// converted, the engine has an output and every input has its dimensions;
// registered images no input used any more are released then.
bool convert_gl_images_to_nchw(TensorRtInstance& instance,
                               const std::unordered_map<std::string, InferenceInputPicture>& inputs,
                               std::vector<std::unique_ptr<InferenceGlImage>>& registeredImages);

// Runs the engine and copies the outputs into the back host buffers (runner thread).
bool run_inference(TensorRtInstance& instance);

struct TensorRtRunJob {
    Uuid network;
    TensorRtInstance* instance = nullptr;
};
struct TensorRtRunResult {
    Uuid network;
    TensorRtInstance* instance = nullptr; // the instance that ran (identifies a run across reloads)
    double elapsed = 0.0; // seconds
    bool success = false;
};

class TensorRtNetworkRunner {
public:
    TensorRtNetworkRunner();
    // Stops and joins the thread; a run in progress finishes first.
    ~TensorRtNetworkRunner() = default;

    void pushJob(TensorRtRunJob job) { thread_.pushJob(job); }
    std::vector<TensorRtRunResult> takeFinished() { return thread_.takeFinished(); }

private:
    TensorRtJobThread<TensorRtRunJob, TensorRtRunResult> thread_;
};

} // namespace Kavo
