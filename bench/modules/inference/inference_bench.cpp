// One inference cycle of the test CNN built for 224x224 pictures, beside the
// same model run directly through OpenCV DNN in the same process:
//   BM_OpenCvDnnDirect          the baseline: set the input blob, forward.
//   BM_InferenceCycle           the render thread's hand-off (the picture
//                               converted into the input tensor, addresses
//                               set) plus the runner's run and output copies,
//                               on the CPU stand-ins of CUDA and TensorRT.
//   BM_RunnerRunAndCopies       the runner's share alone, to set beside the
//                               direct run.
//   BM_RenderThreadHandOff      the render thread's share alone (here a GL
//                               read-back and a CPU resampling, where CUDA
//                               would launch a kernel).
// Goals: the runner adds under 10 % to the direct run, and the render thread
// spends under 2 ms per submitted run. Headless EGL; run by hand.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "modules/inference/tensorrt/libnvinfer.h"
#include "modules/inference/tensorrt/libnvonnxparser.h"
#include "modules/inference/tensorrt/tensorrt_network_loader.h"
#include "modules/inference/tensorrt/tensorrt_network_runner.h"

namespace Kavo {
namespace {

constexpr int kSize = 224;
const char* const kModel = KAVO_INFERENCE_MODELS "/cnn_224.onnx";

std::vector<u8> picture() {
    std::vector<u8> rgba(static_cast<size_t>(kSize * kSize * 4));
    for (size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = static_cast<u8>((i * 7919) % 251);
    }
    return rgba;
}

void BM_OpenCvDnnDirect(benchmark::State& state) {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(kModel);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    std::vector<float> input(3 * kSize * kSize);
    const std::vector<u8> rgba = picture();
    rgb_to_nchw_float_reference(rgba.data(), kSize, kSize, input.data(), kSize, kSize, 3);
    const int sizes[] = {1, 3, kSize, kSize};
    float scores[5];
    for (auto _ : state) {
        net.setInput(cv::Mat(4, sizes, CV_32F, input.data()), "input");
        cv::Mat out = net.forward("scores");
        if (out.total() < 5) {
            state.SkipWithError("the network gave no scores");
            break;
        }
        std::memcpy(scores, out.ptr<float>(), sizeof(scores));
        benchmark::DoNotOptimize(scores);
    }
}

struct Cycle {
    Cycle() {
        if (!test::gl_test_context() || !load_and_initialize_libnvinfer() || !load_and_initialize_libnvonnxparser()) {
            return;
        }
        PodVec<u8> engine;
        if (!convert_model(kModel, engine, 0) ||
            !load_inference_engine(engine.data, static_cast<size_t>(engine.len), 0, instance)) {
            return;
        }
        const std::vector<u8> rgba = picture();
        glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        glTextureStorage2D(texture, 1, GL_RGBA8, kSize, kSize);
        glTextureSubImage2D(texture, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        inputs["input"] = InferenceInputPicture{texture, 1.0};
        ready = true;
    }
    ~Cycle() {
        if (texture != 0) {
            glDeleteTextures(1, &texture);
        }
    }
    TensorRtInstance instance;
    u32 texture = 0;
    std::unordered_map<std::string, InferenceInputPicture> inputs;
    bool ready = false;
};

void BM_InferenceCycle(benchmark::State& state) {
    Cycle cycle;
    if (!cycle.ready) {
        state.SkipWithError("no GL context or model");
        return;
    }
    for (auto _ : state) {
        if (!convert_gl_images_to_nchw(cycle.instance, cycle.inputs, cycle.instance.registeredImages) ||
            !run_inference(cycle.instance)) {
            state.SkipWithError("the inference cycle failed");
            break;
        }
        for (TensorRtTensor& t : cycle.instance.tensors) {
            t.frontIsB = !t.frontIsB;
        }
    }
}

void BM_RunnerRunAndCopies(benchmark::State& state) {
    Cycle cycle;
    if (!cycle.ready ||
        !convert_gl_images_to_nchw(cycle.instance, cycle.inputs, cycle.instance.registeredImages)) {
        state.SkipWithError("no GL context or model");
        return;
    }
    for (auto _ : state) {
        if (!run_inference(cycle.instance)) {
            state.SkipWithError("the inference failed");
            break;
        }
    }
}

void BM_RenderThreadHandOff(benchmark::State& state) {
    Cycle cycle;
    if (!cycle.ready) {
        state.SkipWithError("no GL context or model");
        return;
    }
    for (auto _ : state) {
        if (!convert_gl_images_to_nchw(cycle.instance, cycle.inputs, cycle.instance.registeredImages)) {
            state.SkipWithError("the hand-off failed");
            break;
        }
    }
}

BENCHMARK(BM_OpenCvDnnDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InferenceCycle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerRunAndCopies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderThreadHandOff)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Kavo
