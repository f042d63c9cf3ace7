/*
 * Loads a serialised TensorRT engine into a CUDA context of its own, fills its inputs from GL
 * textures and runs it, leaving the outputs in pinned host memory. load_inference_engine has to
 * succeed first, since conversion and run both return false without an engine.
 * convert_gl_images_to_nchw passes the instance's stream to the input conversion, and
 * run_inference queues the engine and the output copies on that same stream, then waits for it.
 * Buffers and tensors own raw driver memory, so they can be moved but not copied.
 */
#include "modules/inference/tensorrt/tensorrt_network_runner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "common/cuda/cuda_kernels.h"
#include "utils/checked_cast.h"
#include "modules/inference/tensorrt/libnvinfer.h"
#include "modules/inference/tensorrt/tensorrt_logger.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

// A non-blocking stream does no implicit synchronisation with the context's default stream.
constexpr unsigned int kStreamNonBlocking = 1;
// Portable memory counts as pinned in every CUDA context, not only in the one current at
// allocation.
constexpr unsigned int kHostAllocPortable = 1;

// From 8501 (8.5.1) on, tensor addresses are set by name before the run; below it run_inference
// passes an array of pointers ordered by binding index.
bool named_tensor_api() { return tensorrt_version() >= 8501; }

// Pushes the instance's context for a scope and restores the thread's own.
class ContextScope {
public:
    explicit ContextScope(const TensorRtInstance& instance) : instance_(instance) { instance_.pushContext(); }
    ~ContextScope() { instance_.popContext(); }
    // A copy would pop the context a second time and unbalance the thread's stack.
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    const TensorRtInstance& instance_;
};

// Shape as text for log messages: dimensions 1, 3, 480, 640 give "1x3x480x640". A zero or negative
// nbDims gives an empty string.
std::string dims_text(const nvinfer1::Dims& dims) {
    std::string text;
    for (int32_t i = 0; i < dims.nbDims && i < nvinfer1::kMaxDims; ++i) {
        text += (i ? "x" : "") + std::to_string(dims.d[i]);
    }
    return text;
}

// Keeps float tensors whose storage could be made.
void keep_usable(std::vector<TensorRtTensor>& out, TensorRtTensor tensor) {
    // A refused tensor is only left out of the list; loading the engine goes on. The float check
    // also has to come before allocate_tensor_storage, which counts four bytes per element.
    if (tensor.dataType != static_cast<i32>(nvinfer1::DataType::kFLOAT)) {
        KAVO_LOG_ERROR("We only support tensors with float datatype for now");
        return;
    }
    if (allocate_tensor_storage(tensor)) {
        out.push_back(std::move(tensor));
    }
}

} // namespace

// --- Pinned host buffers ---

PinnedBuffer::~PinnedBuffer() {
    if (data_ != nullptr) {
        cuda_driver().cuMemFreeHost(data_);
    }
}

// The source ends up empty, so its destructor frees nothing and a later resize on it starts from
// zero capacity.
PinnedBuffer::PinnedBuffer(PinnedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PinnedBuffer& PinnedBuffer::operator=(PinnedBuffer&& other) noexcept {
    // Without this check a self-move would free the block and then keep the dangling pointer to
    // it.
    if (this != &other) {
        if (data_ != nullptr) {
            cuda_driver().cuMemFreeHost(data_);
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool PinnedBuffer::resize(size_t size) {
    if (size > capacity_) {
        // With a capacity of 1000, a request for 1100 allocates 1500 and a request for 4000
        // allocates 4000.
        const size_t capacity = std::max(size, capacity_ + capacity_ / 2);
        void* grown = nullptr;
        if (cuda_driver().cuMemHostAlloc == nullptr ||
            cuda_driver().cuMemHostAlloc(&grown, capacity, kHostAllocPortable) != CUDA_SUCCESS) {
            return false;
        }
        std::memset(grown, 0, capacity);
        // The old block is freed only once the new one exists and holds its bytes, which is why a
        // failed allocation loses nothing.
        if (data_ != nullptr) {
            std::memcpy(grown, data_, size_);
            cuda_driver().cuMemFreeHost(data_);
        }
        data_ = static_cast<u8*>(grown);
        capacity_ = capacity;
    } else if (size > size_) {
        // After a shrink the bytes above size_ still hold old data. Going from 100 to 40 and then
        // to 80 clears bytes 40 to 79.
        std::memset(data_ + size_, 0, size - size_);
    }
    // Shrinking changes only the size; the block and its capacity are kept for the next growth.
    size_ = size;
    return true;
}

// --- Tensors ---

TensorRtTensor::~TensorRtTensor() {
    if (device != 0) {
        cuda_driver().cuMemFree(device);
    }
}

// The default member initialisers run first, so device is 0 here and the assignment has nothing to
// free.
TensorRtTensor::TensorRtTensor(TensorRtTensor&& other) noexcept { *this = std::move(other); }

TensorRtTensor& TensorRtTensor::operator=(TensorRtTensor&& other) noexcept {
    if (this != &other) {
        if (device != 0) {
            cuda_driver().cuMemFree(device);
        }
        name = std::move(other.name);
        bindingIndex = other.bindingIndex;
        ioMode = other.ioMode;
        format = other.format;
        dims = other.dims;
        dataType = other.dataType;
        byteCount = other.byteCount;
        // Zeroing the source's handle keeps one owner: keep_usable moves tensors into a vector,
        // and the emptied originals are destroyed straight afterwards.
        device = std::exchange(other.device, 0);
        hostA = std::move(other.hostA);
        hostB = std::move(other.hostB);
        frontIsB = other.frontIsB;
        updated = other.updated;
    }
    return *this;
}

bool allocate_tensor_storage(TensorRtTensor& tensor) {
    // 64-bit product: a 32-bit one wraps and could look like a small size.
    i64 count = tensor.dims.nbDims > 0 ? 1 : 0;
    // dims.d has kMaxDims entries, so a larger nbDims must not drive the loop.
    const i32 nbDims = std::min(tensor.dims.nbDims, nvinfer1::kMaxDims);
    for (i32 i = 0; i < nbDims && count > 0; ++i) {
        // A dimension of 0 or -1 (not fixed yet) makes the count non-positive, which ends the loop
        // and has the tensor refused below.
        count *= tensor.dims.d[i];
        count = std::min<i64>(count, i64{1} << 40); // beyond any i32 byte count; keeps the product bounded
    }
    // Four bytes per float: 1x3x224x224 is 150528 elements and 602112 bytes.
    const i64 bytes = 4 * count;
    if (bytes <= 0 || bytes > std::numeric_limits<i32>::max()) {
        KAVO_LOG_ERROR("Got invalid byte count %lld for tensor %s", static_cast<long long>(bytes), tensor.name.c_str());
        return false;
    }
    tensor.byteCount = static_cast<i32>(bytes);
    if (cuda_driver().cuMemAlloc == nullptr ||
        cuda_driver().cuMemAlloc(&tensor.device, static_cast<size_t>(bytes)) != CUDA_SUCCESS) {
        // The destructor frees any non-zero handle, so a failed allocation must leave 0 behind.
        tensor.device = 0;
        KAVO_LOG_ERROR("Failed to allocate CUDA storage for tensor %s", tensor.name.c_str());
        return false;
    }
    // Both buffers get the full byte count because either can be the back one that run_inference
    // copies into. On failure the tensor still owns its device memory, and its destructor releases
    // it.
    if (!tensor.hostA.resize(static_cast<size_t>(bytes)) || !tensor.hostB.resize(static_cast<size_t>(bytes))) {
        // The tensor cannot be read back: it is left out.
        KAVO_LOG_ERROR("Failed to allocate pinned host memory for tensor %s", tensor.name.c_str());
        return false;
    }
    return true;
}

// Lists the tensors through the binding-index API. The caller must have the instance's context
// current, as storage is allocated along the way.
std::vector<TensorRtTensor> create_tensors_8_0(nvinfer1::ICudaEngine& engine) {
    std::vector<TensorRtTensor> out;
    for (int32_t i = 0; i < engine.getNbBindings(); ++i) {
        TensorRtTensor t;
        const char* name = engine.getBindingName(i);
        t.name = name ? name : "";
        t.ioMode = static_cast<i32>(engine.bindingIsInput(i) ? nvinfer1::TensorIOMode::kINPUT
                                                              : nvinfer1::TensorIOMode::kOUTPUT);
        t.format = static_cast<i32>(engine.getBindingFormat(i));
        t.dims = engine.getBindingDimensions(i);
        t.dataType = static_cast<i32>(engine.getBindingDataType(i));
        // The position in the list can't replace this index: if binding 1 is refused, binding 2
        // ends up at position 1.
        t.bindingIndex = i;
        keep_usable(out, std::move(t));
    }
    return out;
}

// The same list through the named API, where an index only serves to get the name and the name is
// the key for everything else. bindingIndex stays 0.
std::vector<TensorRtTensor> create_tensors_8_5_1(nvinfer1::ICudaEngine& engine) {
    std::vector<TensorRtTensor> out;
    for (int32_t i = 0; i < engine.getNbIOTensors(); ++i) {
        TensorRtTensor t;
        const char* name = engine.getIOTensorName(i);
        t.name = name ? name : "";
        t.ioMode = static_cast<i32>(engine.getTensorIOMode(t.name.c_str()));
        t.format = static_cast<i32>(engine.getTensorFormat(t.name.c_str()));
        t.dims = engine.getTensorShape(t.name.c_str());
        t.dataType = static_cast<i32>(engine.getTensorDataType(t.name.c_str()));
        keep_usable(out, std::move(t));
    }
    return out;
}

// --- Instance ---

TensorRtInstance::TensorRtInstance() : device(CudaDevice::create(0)) {
    KAVO_ASSERT(device.isValid());
    cuda_driver().cuCtxPopCurrent(nullptr); // creation left the context current
    // The stream and the kernel belong to the context that is current when they are created, so it
    // has to be this instance's.
    pushContext();
    const CUresult r = cuda_driver().cuStreamCreate(&stream, kStreamNonBlocking);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("cuStreamCreate failed (%s)", cuda_result_name(r));
        // CUDA takes a null stream as the default stream, so the handle must not be left
        // undefined.
        stream = nullptr;
    }
    const CUresult loaded = cu_try_load_kernel(rgb_to_nchw_float_image(), nchwKernel, "rgb_to_nchw_float");
    // A kernel that doesn't load isn't fatal: the instance stays usable and nchwKernel is still
    // passed to the conversion.
    if (loaded != CUDA_SUCCESS) {
        cu_warn_fallback_once("The rgb_to_nchw_float kernel", loaded,
                              "inference inputs are read back and converted on the CPU");
    }
    popContext();
}

TensorRtInstance::~TensorRtInstance() {
    // Everything is released by hand while the context is current. Left to the member destructors,
    // it would happen after the pop.
    pushContext();
    if (stream != nullptr) {
        cuda_driver().cuStreamDestroy(stream);
    }
    registeredImages.clear();
    nchwKernel = CuKernel();
    tensors.clear();
    // The execution context depends on the engine and the engine on the runtime, so they go in
    // that order.
    executionContext.reset();
    engine.reset();
    runtime.reset();
    popContext();
}

// The context stack is per thread, so each push needs its pop on the same thread.
void TensorRtInstance::pushContext() const { cuda_driver().cuCtxPushCurrent(device.context()); }

void TensorRtInstance::popContext() const { cuda_driver().cuCtxPopCurrent(nullptr); }

// Builds runtime, engine and execution context in locals and touches the instance only when all
// three exist, so a failed load leaves the previous engine in place. The scope is declared first,
// so on an early return the locals are destroyed before the context is popped.
bool load_inference_engine(const u8* data, size_t size, i32 dlaCore, TensorRtInstance& instance) {
    ContextScope scope(instance);
    std::unique_ptr<nvinfer1::IRuntime> runtime(static_cast<nvinfer1::IRuntime*>(
        createInferRuntime_INTERNAL(&tensorrt_logger(), kTensorRtInterfaceVersion)));
    if (!runtime) {
        KAVO_LOG_ERROR("Failed to load TensorRT runtime");
        return false;
    }
    const bool dla = runtime->getNbDLACores() > 0;
    // The core is chosen before deserialising; on hardware without DLA cores dlaCore is ignored.
    if (dla) {
        runtime->setDLACore(dlaCore);
    }
    std::unique_ptr<nvinfer1::ICudaEngine> engine(
        runtime->deserializeCudaEngine(data, static_cast<size_t>(KAVO_CAST(i32, size))));
    if (!engine) {
        KAVO_LOG_ERROR("Failed to deserialize TensorRT engine");
        return false;
    }
    if (dla) {
        KAVO_LOG_DEBUG("Running neural network (%s) using DLA core %d", engine->getName(), dlaCore);
    }
    std::unique_ptr<nvinfer1::IExecutionContext> context(engine->createExecutionContext());
    if (!context) {
        KAVO_LOG_ERROR("Failed to create TensorRT execution context");
        return false;
    }
    // The old objects go before the new runtime is assigned, because that assignment destroys the
    // old runtime, which the old engine must not outlive.
    instance.tensors.clear();
    instance.executionContext.reset();
    instance.engine.reset();
    instance.runtime = std::move(runtime);
    instance.engine = std::move(engine);
    instance.executionContext = std::move(context);
    instance.tensors = tensorrt_version() < 8501 ? create_tensors_8_0(*instance.engine)
                                                  : create_tensors_8_5_1(*instance.engine);
    return true;
}

bool convert_gl_images_to_nchw(TensorRtInstance& instance,
                               const std::unordered_map<std::string, InferenceInputPicture>& inputs,
                               std::vector<std::unique_ptr<InferenceGlImage>>& registeredImages) {
    if (!instance.hasEngine()) {
        return false;
    }
    ContextScope scope(instance);
    // Runs parallel to registeredImages: an entry appended to one must be appended to the other.
    std::vector<bool> used(registeredImages.size(), false);
    bool converted = false, hasOutput = false;
    for (TensorRtTensor& tensor : instance.tensors) {
        if (tensor.ioMode == static_cast<i32>(nvinfer1::TensorIOMode::kINPUT)) {
            const auto picture = inputs.find(tensor.name);
            if (picture == inputs.end()) {
                continue;
            }
            // The conversion writes one NCHW image of 1 or 3 channels; any
            // other layout would be read with the wrong extents.
            if (tensor.dims.nbDims != 4 || (tensor.dims.d[1] != 1 && tensor.dims.d[1] != 3)) {
                KAVO_LOG_ERROR("Input tensor %s must be NCHW with 1 or 3 channels, it has the shape %s",
                               tensor.name.c_str(), dims_text(tensor.dims).c_str());
                return false;
            }
            // An index equal to the size means that this texture has no registration yet.
            size_t at = registeredImages.size();
            for (size_t i = 0; i < registeredImages.size(); ++i) {
                at = registeredImages[i]->texture == picture->second.texture ? i : at;
            }
            if (at == registeredImages.size()) {
                auto image = inference_gl_image_create(picture->second.texture);
                if (!image) {
                    // One image that can't be registered doesn't stop the other inputs.
                    continue;
                }
                registeredImages.push_back(std::move(image));
                used.push_back(false);
            }
            // Marked before the conversion, so a failed conversion doesn't cost the image its
            // registration.
            used[at] = true;
            // Width, height and channels come from the back of the shape: 1x3x480x640 passes 640,
            // 480 and 3.
            if (!rgb_to_nchw_float(instance.nchwKernel, *registeredImages[at], tensor.device, tensor.dims.d[3],
                                   tensor.dims.d[2], tensor.dims.d[1], instance.stream)) {
                continue;
            }
            // Older versions get the device pointers from run_inference instead.
            if (named_tensor_api()) {
                if (!instance.executionContext->setInputShape(tensor.name.c_str(), tensor.dims)) {
                    KAVO_LOG_ERROR("Failed to set input shape for %s", tensor.name.c_str());
                }
                if (!instance.executionContext->setInputTensorAddress(tensor.name.c_str(),
                                                                      reinterpret_cast<void*>(tensor.device))) {
                    KAVO_LOG_ERROR("Failed to set input tensor address for %s", tensor.name.c_str());
                }
            }
            converted = true;
        } else if (tensor.ioMode == static_cast<i32>(nvinfer1::TensorIOMode::kOUTPUT)) {
            if (named_tensor_api() &&
                !instance.executionContext->setTensorAddress(tensor.name.c_str(), reinterpret_cast<void*>(tensor.device))) {
                KAVO_LOG_ERROR("Failed to set output tensor address for %s", tensor.name.c_str());
            }
            hasOutput = true;
        }
    }
    // This has to follow the loop, since setInputShape is what settles dimensions the engine left
    // open.
    if (!instance.executionContext->allInputDimensionsSpecified()) {
        KAVO_LOG_ERROR("Not all required dimensions specified.");
        return false;
    }
    // Going backwards keeps the remaining indices in step with used while entries are erased.
    for (size_t i = registeredImages.size(); i-- > 0;) {
        if (!used[i]) {
            registeredImages.erase(registeredImages.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return converted && hasOutput;
}

bool run_inference(TensorRtInstance& instance) {
    if (!instance.hasEngine()) {
        return false;
    }
    ContextScope scope(instance);
    nvinfer1::IExecutionContext& context = *instance.executionContext;
    if (!context.allInputDimensionsSpecified()) {
        KAVO_LOG_ERROR("Not all required dimensions specified.");
        return false;
    }
    bool enqueued = false;
    const i32 version = tensorrt_version();
    if (version < 8501) {
        // Sized by the engine's bindings, not by the tensor list, so the slot of a refused tensor
        // stays null.
        std::vector<void*> bindings(static_cast<size_t>(std::max(0, instance.engine->getNbBindings())), nullptr);
        for (const TensorRtTensor& t : instance.tensors) {
            if (t.bindingIndex >= 0 && static_cast<size_t>(t.bindingIndex) < bindings.size()) {
                bindings[static_cast<size_t>(t.bindingIndex)] = reinterpret_cast<void*>(t.device);
            }
        }
        enqueued = version < 8400 ? context.enqueue(1, bindings.data(), instance.stream, nullptr)
                                  : context.enqueueV2(bindings.data(), instance.stream, nullptr);
    } else {
        enqueued = context.enqueueV3(instance.stream);
    }
    if (!enqueued) {
        KAVO_LOG_ERROR("Failed to enqueue");
    }
    for (TensorRtTensor& t : instance.tensors) {
        if (t.ioMode == static_cast<i32>(nvinfer1::TensorIOMode::kOUTPUT)) {
            // Queued behind the engine on the same stream, so the copy reads finished outputs. The
            // front and back buffers must not be flipped before the wait below ends.
            cuda_driver().cuMemcpyDtoHAsync(t.back().data(), t.device, static_cast<size_t>(t.byteCount),
                                               instance.stream);
        }
    }
    cuda_driver().cuStreamSynchronize(instance.stream);
    // Taken after the wait, so the time is never earlier than the end of the copies. Inputs and
    // outputs share the one value.
    const u64 now = clock_nanos_since_start();
    for (TensorRtTensor& t : instance.tensors) {
        t.updated = now;
    }
    return true;
}

// --- Runner thread ---

TensorRtNetworkRunner::TensorRtNetworkRunner()
    : thread_("TensorRT Runner", [](TensorRtRunJob& job) {
          // run_inference waits for the stream, so the time covers the GPU work and the copies,
          // not just the queueing.
          Timer timer;
          const bool success = run_inference(*job.instance);
          // The job holds a plain pointer, so the instance must stay alive until its run has
          // ended.
          return TensorRtRunResult{job.network, job.instance, timer.elapsedSeconds(), success};
      }) {}

} // namespace Kavo
