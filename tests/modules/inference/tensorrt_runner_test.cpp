// Instances and runs on the CPU stand-ins of CUDA and TensorRT, without GL:
// input tensors are filled directly, as the conversion would. Both API
// generations, tensor storage, left-out tensors, inputs pictures cannot feed,
// open dimensions, the ONNX reference model and the runner thread.
#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "common/standin_path.h"
#include "inference_test_support.h"
#include "modules/inference/tensorrt/tensorrt_network_loader.h"
#include "modules/inference/tensorrt/tensorrt_network_runner.h"
#include "standin_engine_format.h"
#include "utils/file.h"

namespace Kavo {
namespace {

using test::LogLines;
using test::model_path;
using test::StandinSettings;

// Buffers live in the CUDA binding's memory: the binding is loaded (its CPU
// stand-in here) before a test allocates without an instance.
bool cuda_binding() {
    // The static is created on the first call and kept until the process ends, so later calls
    // repeat the first answer and the binding's memory functions stay usable between tests.
    static const CudaDevice device = CudaDevice::create(0);
    return device.isValid();
}

// The CUDA stand-in's hook: the next `count` pinned allocations succeed.
void fail_pinned_after(int count) {
    // RTLD_NOLOAD returns a handle only if the library is already in the process. A freshly loaded
    // second copy would have a counter of its own, and the hook would then have no effect on the
    // binding under test.
    void* standin = dlopen(standin_library_path("libkavo_cuda_standin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(standin, nullptr);
    auto hook = reinterpret_cast<void (*)(int)>(dlsym(standin, "kavo_cuda_standin_fail_host_alloc_after"));
    ASSERT_NE(hook, nullptr);
    hook(count);
    // This gives back just the reference taken by the dlopen above; the library stays loaded for
    // the binding that holds it.
    dlclose(standin);
}

// Converts for core 0 and deserializes the result, with null for a failure of either step. The
// engine bytes are released on return, while the instance lives on without them.
std::unique_ptr<TensorRtInstance> load(const std::string& model) {
    PodVec<u8> engine;
    if (!convert_model(model, engine, 0)) {
        return nullptr;
    }
    auto instance = std::make_unique<TensorRtInstance>();
    if (!load_inference_engine(engine.data, static_cast<size_t>(engine.len), 0, *instance)) {
        return nullptr;
    }
    return instance;
}

// The pointer leads into instance.tensors and must not outlive the instance. Null means that the
// tensor was left out when the engine was loaded, which some tests expect.
TensorRtTensor* tensor(TensorRtInstance& instance, const std::string& name) {
    for (TensorRtTensor& t : instance.tensors) {
        if (t.name == name) {
            return &t;
        }
    }
    return nullptr;
}

// Fills three planes of size x size with repeatable values from 0 to 1. 7919 is no multiple of the
// prime 251, so any 251 neighbouring entries take each step once: entry 0 is 0, entry 1 is 138 /
// 250 = 0.552. Mixed-up channels or rows therefore change the scores.
std::vector<float> picture(int size) {
    std::vector<float> v(static_cast<size_t>(3 * size * size));
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<float>((i * 7919) % 251) / 250.0f;
    }
    return v;
}

// One run the way the runner does it; the outputs then read from the back buffer.
void expect_scores_match(TensorRtInstance& instance, int size) {
    const std::vector<float> input = picture(size);
    TensorRtTensor* in = tensor(instance, "input");
    TensorRtTensor* out = tensor(instance, "scores");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::memcpy(reinterpret_cast<void*>(in->device), input.data(), input.size() * sizeof(float));
    // From 8501 on the tensors are bound to the context by name, and this has to happen before the
    // run. Older versions skip the step and work with the binding indices found at load time.
    if (tensorrt_version() >= 8501) {
        ASSERT_TRUE(instance.executionContext->setInputTensorAddress("input", reinterpret_cast<void*>(in->device)));
        ASSERT_TRUE(instance.executionContext->setTensorAddress("scores", reinterpret_cast<void*>(out->device)));
    }
    ASSERT_TRUE(run_inference(instance));
    const std::vector<float> expected = test::cnn_reference(input, size);
    // Five scores of four bytes each. The size is checked first, because the loop below reads the
    // back buffer through a float pointer.
    ASSERT_EQ(out->byteCount, 20);
    const auto* got = reinterpret_cast<const float*>(out->back().data());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(got[i], expected[i], 1e-4) << i;
    }
}

TEST(TensorRtRunner, EachApiGenerationRunsTheModelItsOwnWay) {
    const struct {
        const char* settings;
        i32 enqueue, enqueueV2, enqueueV3;
    } cases[] = {
        {"version=8301", 1, 0, 0},
        {"version=8401", 0, 1, 0},
        {"version=8601", 0, 0, 1},
    };
    for (const auto& kase : cases) {
        SCOPED_TRACE(kase.settings);
        StandinSettings settings(kase.settings);
        ASSERT_TRUE(load_and_initialize_libnvinfer());
        ASSERT_TRUE(load_and_initialize_libnvonnxparser());
        auto instance = load(model_path("cnn.onnx"));
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(instance->tensors.size(), 2u);
        EXPECT_EQ(instance->tensors[0].bindingIndex, 0);
        // Before 8501 the index counts through inputs and outputs together, so the output gets 1.
        // Later versions address tensors by name and the index stays 0.
        EXPECT_EQ(instance->tensors[1].bindingIndex, tensorrt_version() < 8501 ? 1 : 0);
        KavoTrtStandinStats& stats = test::standin_stats();
        // stats refers to live counters, so their values are copied before the run. The
        // differences then count this one run, and exactly one of the three enqueue calls may have
        // moved.
        const i32 before[3] = {stats.enqueueCalls, stats.enqueueV2Calls, stats.enqueueV3Calls};
        expect_scores_match(*instance, 64);
        EXPECT_EQ(stats.enqueueCalls - before[0], kase.enqueue);
        EXPECT_EQ(stats.enqueueV2Calls - before[1], kase.enqueueV2);
        EXPECT_EQ(stats.enqueueV3Calls - before[2], kase.enqueueV3);
        // Of the three calls only the oldest takes a batch size as an argument, so there is
        // nothing to compare for the newer ones.
        if (kase.enqueue != 0) {
            EXPECT_EQ(stats.lastBatchSize, 1);
        }
    }
}

TEST(TensorRtRunner, TensorStorageIsSizedIn64BitsAndRefusedBeyondI32) {
    StandinSettings settings("");
    ASSERT_TRUE(cuda_binding());
    // The first row is 1 * 3 * 224 * 224 = 150528 floats, hence 602112 bytes. A shape without
    // dimensions is refused as 0 bytes and not treated as a single value. The last row has 2^80
    // elements, more than 64 bits can hold, so only the start of its message is compared.
    const struct {
        nvinfer1::Dims dims;
        i64 bytes; // -1: refused
        const char* message;
    } cases[] = {
        {{4, {1, 3, 224, 224}}, 602112, nullptr},
        {{2, {1, 5}}, 20, nullptr},
        {{4, {1, 3, 0, 224}}, -1, "Got invalid byte count 0 for tensor t"},
        {{4, {1, 3, -1, 224}}, -1, "Got invalid byte count -"},
        {{0, {}}, -1, "Got invalid byte count 0 for tensor t"},
        // 2^32 elements: a 32-bit product wraps to 0, and 2^30 + 1 elements wrap to a small positive size.
        {{4, {65536, 65536, 1, 1}}, -1, "Got invalid byte count 17179869184 for tensor t"},
        {{3, {1073741825, 1, 1}}, -1, "Got invalid byte count 4294967300 for tensor t"},
        {{8, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}}, -1, "Got invalid byte count"},
    };
    for (const auto& kase : cases) {
        LogLines log;
        TensorRtTensor t;
        t.name = "t";
        t.dims = kase.dims;
        const bool ok = allocate_tensor_storage(t);
        EXPECT_EQ(ok, kase.bytes > 0) << kase.bytes;
        if (ok) {
            EXPECT_EQ(t.byteCount, kase.bytes);
            EXPECT_NE(t.device, 0u);
            // Each tensor has two host buffers of the full size besides its device memory. The
            // last byte is read to show that the zeroing reaches the end.
            EXPECT_EQ(t.hostA.size(), static_cast<size_t>(kase.bytes));
            EXPECT_EQ(t.hostB.size(), static_cast<size_t>(kase.bytes));
            EXPECT_EQ(t.hostB.data()[kase.bytes - 1], 0);
        } else {
            EXPECT_TRUE(log.has(kase.message)) << kase.message;
        }
    }
}

TEST(TensorRtRunner, PinnedMemoryThatCannotBeHadLeavesTheTensorOut) {
    StandinSettings settings("");
    ASSERT_TRUE(load_and_initialize_libnvinfer());
    ASSERT_TRUE(load_and_initialize_libnvonnxparser());
    PodVec<u8> engine;
    ASSERT_TRUE(convert_model(model_path("cnn.onnx"), engine, 0));
    LogLines log;
    TensorRtInstance instance;
    fail_pinned_after(3); // the input's two buffers and the output's first, not its second
    const bool loaded = load_inference_engine(engine.data, static_cast<size_t>(engine.len), 0, instance);
    fail_pinned_after(-1);
    ASSERT_TRUE(loaded);
    // A tensor without its full storage is dropped, but the load still succeeds with those that
    // remain.
    ASSERT_EQ(instance.tensors.size(), 1u);
    EXPECT_EQ(instance.tensors[0].name, "input");
    EXPECT_TRUE(log.has("Failed to allocate pinned host memory for tensor scores"));
}

TEST(TensorRtRunner, PinnedBuffersGrowByHalfAndZeroTheirNewBytes) {
    ASSERT_TRUE(cuda_binding());
    PinnedBuffer buffer;
    ASSERT_TRUE(buffer.resize(100));
    buffer.data()[99] = 7;
    // Growing must carry the old contents over: byte 99, the last one of the first size, keeps its
    // 7, while byte 109, the last new one, reads 0.
    ASSERT_TRUE(buffer.resize(110));
    EXPECT_EQ(buffer.data()[99], 7);
    EXPECT_EQ(buffer.data()[109], 0);
    ASSERT_TRUE(buffer.resize(10));
    ASSERT_TRUE(buffer.resize(150));
    EXPECT_EQ(buffer.data()[50], 0) << "bytes beyond a shrink come back zero";
}

TEST(TensorRtRunner, Float16OutputsAreLeftOut) {
    StandinSettings settings("");
    ASSERT_TRUE(load_and_initialize_libnvinfer());
    ASSERT_TRUE(load_and_initialize_libnvonnxparser());
    LogLines log;
    auto instance = load(model_path("cnn_fp16_output.onnx"));
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(log.has("We only support tensors with float datatype for now"));
    EXPECT_EQ(tensor(*instance, "features_half"), nullptr);
    // Leaving out one output must not disturb the rest: the engine still runs and the float output
    // matches the reference.
    expect_scores_match(*instance, 64);
}

TEST(TensorRtRunner, InputsPicturesCannotFeedAreRefusedBeforeAnyRun) {
    StandinSettings settings("");
    ASSERT_TRUE(load_and_initialize_libnvinfer());
    ASSERT_TRUE(load_and_initialize_libnvonnxparser());
    for (const char* model : {"flat_input.onnx", "two_channels.onnx"}) {
        SCOPED_TRACE(model);
        LogLines log;
        auto instance = load(model_path(model));
        ASSERT_NE(instance, nullptr);
        // No GL is available here, so the picture cannot be registered. The shape has to be
        // checked before the picture is used, which the empty registeredImages confirms.
        std::unordered_map<std::string, InferenceInputPicture> inputs{{"input", InferenceInputPicture{1, 1.0}}};
        EXPECT_FALSE(convert_gl_images_to_nchw(*instance, inputs, instance->registeredImages));
        EXPECT_TRUE(log.has("Input tensor input must be NCHW with 1 or 3 channels"));
        EXPECT_TRUE(instance->registeredImages.empty());
    }
}

TEST(TensorRtRunner, AnEngineWithAnOpenInputNeverRuns) {
    StandinSettings settings("");
    ASSERT_TRUE(load_and_initialize_libnvinfer());
    ASSERT_TRUE(load_and_initialize_libnvonnxparser());
    PodVec<u8> built;
    // A valid engine is built first and then changed in a single dimension, so the open batch is
    // the only thing that can cause the refusals below.
    ASSERT_TRUE(convert_model(model_path("cnn.onnx"), built, 0));
    trt_standin::EngineImage image;
    std::string error;
    ASSERT_TRUE(trt_standin::read_engine(built.data, static_cast<size_t>(built.len), &image, &error)) << error;
    image.tensors[0].d[0] = -1; // an engine file whose batch stayed open
    const std::vector<uint8_t> engine = trt_standin::write_engine(image);
    LogLines log;
    TensorRtInstance instance;
    // Loading succeeds even so; one negative factor makes the byte count negative, and the input
    // merely gets no storage. The conversion and the run must then each refuse by themselves.
    ASSERT_TRUE(load_inference_engine(engine.data(), engine.size(), 0, instance));
    EXPECT_TRUE(log.has("Got invalid byte count -"));
    std::unordered_map<std::string, InferenceInputPicture> inputs{{"input", InferenceInputPicture{1, 1.0}}};
    EXPECT_FALSE(convert_gl_images_to_nchw(instance, inputs, instance.registeredImages));
    EXPECT_FALSE(run_inference(instance));
    EXPECT_TRUE(log.has("Not all required dimensions specified."));
}

TEST(TensorRtRunner, BadEngineDataGivesNoEngine) {
    StandinSettings settings("");
    ASSERT_TRUE(load_and_initialize_libnvinfer());
    LogLines log;
    const std::string garbage(64, '\x11');
    TensorRtInstance instance;
    EXPECT_FALSE(load_inference_engine(reinterpret_cast<const u8*>(garbage.data()), garbage.size(), 0, instance));
    EXPECT_FALSE(instance.hasEngine());
    EXPECT_TRUE(log.has("Failed to deserialize TensorRT engine"));
    // A failed load leaves an instance without an engine, and running it has to return false
    // instead of using a context that does not exist.
    EXPECT_FALSE(run_inference(instance));
}

// Reads a TensorProto file of the ONNX test data: dims (1) and raw data (9) of floats.
std::vector<float> read_tensor_proto(const std::string& path) {
    const std::vector<unsigned char> bytes = read_entire_file(path);
    size_t at = 0;
    // Reads seven bits per byte, lowest first, until a byte without its high bit: 0xAC 0x02 gives
    // 44 + 2 * 128 = 300. It moves the shared position at, and also stops at the end of the data.
    auto varint = [&]() {
        u64 v = 0;
        for (int shift = 0; at < bytes.size(); shift += 7) {
            const u8 b = bytes[at++];
            v |= static_cast<u64>(b & 0x7f) << shift;
            if (!(b & 0x80)) {
                break;
            }
        }
        return v;
    };
    std::vector<float> out;
    while (at < bytes.size()) {
        const u64 key = varint();
        // The low three bits of a key are the wire type and the rest is the field number: 0x4a is
        // 74 = 9 * 8 + 2, the raw data. Varint fields such as unpacked dims are read only to get
        // past them.
        if ((key & 7) == 0) {
            varint();
        } else if ((key & 7) == 2) {
            const size_t length = static_cast<size_t>(varint());
            if ((key >> 3) == 9) {
                out.resize(length / 4);
                // The floats are copied byte for byte, which relies on a little-endian host, as
                // raw tensor data is stored in that order.
                std::memcpy(out.data(), bytes.data() + at, length);
            }
            at += length;
        } else {
            // ADD_FAILURE is used because the ASSERT macros cannot return from a function with a
            // result. The caller gets an empty vector, which its size check then reports as well.
            ADD_FAILURE() << "unexpected wire type in " << path;
            return {};
        }
    }
    return out;
}

TEST(TensorRtRunner, TheOnnxReferenceConvolutionMatchesItsPublishedOutput) {
    StandinSettings settings("");
    ASSERT_TRUE(load_and_initialize_libnvinfer());
    ASSERT_TRUE(load_and_initialize_libnvonnxparser());
    const std::string folder = "/usr/share/libonnx-testdata/data/pytorch-converted/test_Conv2d/";
    auto instance = load(folder + "model.onnx");
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->tensors.size(), 2u);
    const std::vector<float> input = read_tensor_proto(folder + "test_data_set_0/input_0.pb");
    const std::vector<float> expected = read_tensor_proto(folder + "test_data_set_0/output_0.pb");
    TensorRtTensor& in = instance->tensors[0];
    TensorRtTensor& out = instance->tensors[1];
    // Comparing the sizes first keeps the memcpy and the loop below within the tensors' buffers,
    // and it catches input data that could not be read.
    ASSERT_EQ(static_cast<size_t>(in.byteCount), input.size() * 4);
    ASSERT_EQ(static_cast<size_t>(out.byteCount), expected.size() * 4);
    std::memcpy(reinterpret_cast<void*>(in.device), input.data(), input.size() * 4);
    instance->executionContext->setInputTensorAddress(in.name.c_str(), reinterpret_cast<void*>(in.device));
    instance->executionContext->setTensorAddress(out.name.c_str(), reinterpret_cast<void*>(out.device));
    ASSERT_TRUE(run_inference(*instance));
    const auto* got = reinterpret_cast<const float*>(out.back().data());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(got[i], expected[i], 1e-5) << i;
    }
}

TEST(TensorRtRunner, TheRunnerThreadRunsEveryJobAndTimesIt) {
    StandinSettings settings("");
    ASSERT_TRUE(load_and_initialize_libnvinfer());
    ASSERT_TRUE(load_and_initialize_libnvonnxparser());
    auto instance = load(model_path("cnn.onnx"));
    ASSERT_NE(instance, nullptr);
    // Both instances are declared before the runner and so outlive it. This matters because the
    // jobs carry plain pointers that the runner's thread follows.
    TensorRtInstance empty;
    TensorRtNetworkRunner runner;
    const Uuid a = generate_uuid(), b = generate_uuid();
    // The runner does not bind the tensors itself, so their addresses are set here before the job
    // is pushed. The input's contents do not matter, as only success and timing are checked.
    for (TensorRtTensor& t : instance->tensors) {
        instance->executionContext->setTensorAddress(t.name.c_str(), reinterpret_cast<void*>(t.device));
    }
    runner.pushJob(TensorRtRunJob{a, instance.get()});
    runner.pushJob(TensorRtRunJob{b, &empty});
    std::vector<TensorRtRunResult> results;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (results.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& r : runner.takeFinished()) {
            results.push_back(r);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // This must be an ASSERT: after a timeout there would be fewer than two results to index.
    ASSERT_EQ(results.size(), 2u) << "waited for two runs";
    EXPECT_EQ(results[0].network, a);
    EXPECT_TRUE(results[0].success);
    EXPECT_GT(results[0].elapsed, 0.0);
    EXPECT_EQ(results[1].network, b);
    EXPECT_FALSE(results[1].success) << "an instance without engine does not run";
}

} // namespace
} // namespace Kavo
