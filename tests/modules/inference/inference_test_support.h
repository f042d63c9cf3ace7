#pragma once
// Shared by the inference tests: the models made at build time, a temporary
// folder, the log lines of every thread, the stand-in's settings and record,
// and the C++ reference of the test CNN.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/inference/tensorrt/libnvinfer.h"
#include "modules/inference/tensorrt/libnvonnxparser.h"
#include "modules/inference/tensorrt/standin/tensorrt_standin.h"
#include "platform/dynamic_library.h"
#include "utils/log.h"
#include "utils/log_lines.h"
#include "utils/temp_folder.h"

namespace Kavo::test {

// Not inlined: GCC 12 takes the inlined copy of the folder text for an overflow (-Warray-bounds).
[[gnu::noinline]] inline std::string model_path(const char* name) {
    return std::string(KAVO_INFERENCE_MODELS "/") + name;
}

class TempFolder {
public:
    TempFolder() : path_(folder_.root() + "/") {}
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }
    std::vector<std::string> files(const std::string& sub) const {
        std::vector<std::string> out;
        if (std::filesystem::is_directory(path_ + sub)) {
            for (const auto& e : std::filesystem::directory_iterator(path_ + sub)) {
                out.push_back(e.path().string());
            }
        }
        return out;
    }

private:
    ScopedTempFolder folder_{"inference"};
    std::string path_;
};

// The stand-in's settings for one test; the binding is bound again after.
class StandinSettings {
public:
    explicit StandinSettings(const char* settings) {
        ::setenv("KAVO_TENSORRT_STANDIN", settings, 1);
        tensorrt_set_runtime_library_names("libnvinfer.so.8", "tensorrt/libkavo_nvinfer_standin.so");
        tensorrt_set_parser_library_names("libnvonnxparser.so.8", "tensorrt/libkavo_nvonnxparser_standin.so");
    }
    ~StandinSettings() { ::unsetenv("KAVO_TENSORRT_STANDIN"); }
};

// What the stand-in recorded (its library is the one the binding loaded).
inline KavoTrtStandinStats& standin_stats() {
    static platform::DynamicLibrary library;
    if (!library.isOpen()) {
        library.open((std::string(KAVO_STANDIN_DIR) + "/tensorrt/libkavo_nvinfer_standin.so").c_str());
    }
    auto* stats = library.function<KavoTrtStandinStats* (*)() noexcept>("kavo_trt_standin_stats");
    return *stats();
}

// The test CNN of make_models.py on one NCHW picture of size x size.
inline float cnn_weight(int i, float scale) { return static_cast<float>(((i * 37) % 17) - 8) / scale; }
inline std::vector<float> cnn_reference(const std::vector<float>& input, int size) {
    const int plane = size * size;
    float pooled[4] = {};
    for (int o = 0; o < 4; ++o) {
        double sum = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                double v = cnn_weight(o + 5, 64.0f);
                for (int c = 0; c < 3; ++c) {
                    for (int ky = 0; ky < 3; ++ky) {
                        for (int kx = 0; kx < 3; ++kx) {
                            const int sy = y + ky - 1, sx = x + kx - 1;
                            if (sy >= 0 && sy < size && sx >= 0 && sx < size) {
                                v += cnn_weight(((o * 3 + c) * 3 + ky) * 3 + kx, 16.0f) *
                                     input[static_cast<size_t>(c * plane + sy * size + sx)];
                            }
                        }
                    }
                }
                sum += v > 0 ? v : 0;
            }
        }
        pooled[o] = static_cast<float>(sum / plane);
    }
    std::vector<float> scores(5);
    for (int j = 0; j < 5; ++j) {
        double v = cnn_weight(j + 3, 32.0f);
        for (int k = 0; k < 4; ++k) {
            v += cnn_weight(j * 4 + k + 11, 8.0f) * pooled[k];
        }
        scores[static_cast<size_t>(j)] = static_cast<float>(v);
    }
    return scores;
}

} // namespace Kavo::test
