#include "modules/inference/tensorrt/libnvonnxparser.h"

#include <string>

#include "modules/inference/tensorrt/libnvinfer.h"
#include "modules/inference/tensorrt/tensorrt_api.h"
#include "platform/dynamic_library.h"
#include "utils/log.h"

namespace Kavo {

namespace {

using CreateParserFn = void*(void*, void*, int32_t) noexcept;
using VersionFn = int32_t() noexcept;

platform::DynamicLibrary g_library;
CreateParserFn* g_createParser = nullptr;
VersionFn* g_parserVersion = nullptr;
bool g_standinAnnounced = false;
std::string g_libraryName = "libnvonnxparser.so.8";
std::string g_standinFile = "tensorrt/libkavo_nvonnxparser_standin.so";

} // namespace

bool load_and_initialize_libnvonnxparser() {
    if (g_library.isOpen()) {
        return true;
    }
    bool standin = false;
    if (!open_tensorrt_library(g_library, g_libraryName, g_standinFile, "TensorRT ONNX parser", &g_standinAnnounced,
                               &standin)) {
        return false;
    }
    auto* create = g_library.function<CreateParserFn*>("createNvOnnxParser_INTERNAL");
    auto* version = g_library.function<VersionFn*>("getNvOnnxParserVersion");
    bool ok = create != nullptr && version != nullptr;
    if (version != nullptr) {
        const int32_t v = version();
        if (v < 100) {
            KAVO_LOG_INFO("TensorRT ONNX parser version is too low. At least version 100 is needed, you have %d", v);
            ok = false;
        }
    }
    if (!ok) {
        g_library.close();
        g_createParser = nullptr;
        g_parserVersion = nullptr;
        return false;
    }
    g_createParser = create;
    g_parserVersion = version;
    return true;
}

void tensorrt_set_parser_library_names(const char* libraryName, const char* standinFile) {
    g_library.close();
    g_createParser = nullptr;
    g_parserVersion = nullptr;
    g_libraryName = libraryName;
    g_standinFile = standinFile;
}

} // namespace Kavo

// The parser library's entries, forwarding to the bound library. Called only
// after load_and_initialize_libnvonnxparser returned true.
extern "C" {
void* createNvOnnxParser_INTERNAL(void* network, void* logger, int32_t version) noexcept {
    return Kavo::g_createParser(network, logger, version);
}
int32_t getNvOnnxParserVersion() noexcept { return Kavo::g_parserVersion(); }
}
