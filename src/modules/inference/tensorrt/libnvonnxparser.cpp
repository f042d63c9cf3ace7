/*
 * Loads the TensorRT ONNX parser library, with the same fallback as the runtime's binding, and
 * forwards the parser's two C entries to it. The two function pointers are set only after both
 * resolved and the version passed, and are cleared wherever the library is closed, so they are
 * null unless a usable library is open.
 */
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

platform::DynamicLibrary g_parserLibrary;
CreateParserFn* g_createParser = nullptr;
VersionFn* g_parserVersion = nullptr;
bool g_parserStandinAnnounced = false;
std::string g_parserLibraryName = "libnvonnxparser.so.8";
std::string g_parserStandinFile = "tensorrt/libkavo_nvonnxparser_standin.so";

} // namespace

bool load_and_initialize_libnvonnxparser() {
    if (g_parserLibrary.isOpen()) {
        return true;
    }
    bool standin = false;
    if (!open_tensorrt_library(g_parserLibrary, g_parserLibraryName, g_parserStandinFile, "TensorRT ONNX parser", &g_parserStandinAnnounced,
                               &standin)) {
        return false;
    }
    auto* create = g_parserLibrary.function<CreateParserFn*>("createNvOnnxParser_INTERNAL");
    auto* version = g_parserLibrary.function<VersionFn*>("getNvOnnxParserVersion");
    bool ok = create != nullptr && version != nullptr;
    // Asked through the looked-up pointer, since the program's own getNvOnnxParserVersion forwards
    // to g_parserVersion, which is still unset.
    if (version != nullptr) {
        const int32_t v = version();
        if (v < 100) {
            KAVO_LOG_INFO("TensorRT ONNX parser version is too low. At least version 100 is needed, you have %d", v);
            ok = false;
        }
    }
    if (!ok) {
        // Without the close, the isOpen test at the top would return true on the next call with
        // both pointers null.
        g_parserLibrary.close();
        g_createParser = nullptr;
        g_parserVersion = nullptr;
        return false;
    }
    g_createParser = create;
    g_parserVersion = version;
    return true;
}

void tensorrt_set_parser_library_names(const char* libraryName, const char* standinFile) {
    g_parserLibrary.close();
    g_createParser = nullptr;
    g_parserVersion = nullptr;
    g_parserLibraryName = libraryName;
    g_parserStandinFile = standinFile;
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
