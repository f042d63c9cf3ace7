#include "modules/inference/tensorrt/libnvonnxparser.h"

#include <string>

#include "common/standin_path.h"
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

bool open_library() {
    if (g_library.open(g_libraryName.c_str())) {
        return true;
    }
    KAVO_LOG_INFO("LoadLibrary \"%s\" failed: %s", g_libraryName.c_str(), g_library.errorText().c_str());
    const std::string path = g_standinFile.empty() ? std::string() : standin_library_path(g_standinFile.c_str());
    if (path.empty() || !g_library.open(path.c_str())) {
        return false;
    }
    if (!g_standinAnnounced) {
        g_standinAnnounced = true;
        KAVO_LOG_INFO("No TensorRT ONNX parser found: using the CPU stand-in's parser (%s)", path.c_str());
    }
    return true;
}

} // namespace

bool load_and_initialize_libnvonnxparser() {
    if (g_library.isOpen()) {
        return true;
    }
    if (!open_library()) {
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
