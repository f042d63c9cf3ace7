/*
 * Loads the TensorRT runtime while the program runs, looks up its six C entries and offers them
 * again as the program's own functions of the same names. load_and_initialize_libnvinfer gathers
 * the pointers in a local table and publishes them to g_entries only when all resolved and the
 * version is high enough, so the forwarding functions at the end find either a full table or null
 * pointers. The open-with-fallback step is shared with the ONNX parser's binding. State is kept in
 * plain globals without a lock.
 */
#include "modules/inference/tensorrt/libnvinfer.h"

#include <string>

#include "common/standin_path.h"
#include "modules/inference/tensorrt/tensorrt_api.h"
#include "platform/dynamic_library.h"
#include "utils/log.h"

namespace Kavo {

namespace {

using CreateFn = void*(void*, int32_t) noexcept;
using CreateRefitterFn = void*(void*, void*, int32_t) noexcept;
using PluginRegistryFn = nvinfer1::IPluginRegistry*() noexcept;
using LoggerFn = nvinfer1::ILogger*() noexcept;
using VersionFn = int32_t() noexcept;

struct RuntimeEntries {
    CreateFn* createInferBuilder = nullptr;
    CreateFn* createInferRuntime = nullptr;
    CreateRefitterFn* createInferRefitter = nullptr;
    PluginRegistryFn* getPluginRegistry = nullptr;
    LoggerFn* getLogger = nullptr;
    VersionFn* getInferLibVersion = nullptr;
};

platform::DynamicLibrary g_library;
RuntimeEntries g_entries;
int32_t g_version = 0;
bool g_standin = false;
bool g_standinAnnounced = false;
std::string g_libraryName = "libnvinfer.so.8";
std::string g_standinFile = "tensorrt/libkavo_nvinfer_standin.so";

} // namespace

bool open_tensorrt_library(platform::DynamicLibrary& library, const std::string& libraryName,
                           const std::string& standinFile, const char* what, bool* announced, bool* standin) {
    *standin = false;
    if (library.open(libraryName.c_str())) {
        return true;
    }
    // The error text is read here, before the second open on the same library object.
    KAVO_LOG_INFO("LoadLibrary \"%s\" failed: %s", libraryName.c_str(), library.errorText().c_str());
    const std::string path = standinFile.empty() ? std::string() : standin_library_path(standinFile.c_str());
    if (path.empty() || !library.open(path.c_str())) {
        return false;
    }
    *standin = true;
    if (!*announced) {
        *announced = true;
        KAVO_LOG_INFO("No %s found: using the CPU stand-in of TensorRT (%s)", what, path.c_str());
    }
    return true;
}

bool load_and_initialize_libnvinfer() {
    if (g_library.isOpen()) {
        return true;
    }
    if (!open_tensorrt_library(g_library, g_libraryName, g_standinFile, "TensorRT runtime", &g_standinAnnounced,
                               &g_standin)) {
        return false;
    }
    // Collected in a local, so that a library lacking an entry does not leave g_entries half
    // filled.
    RuntimeEntries e;
    e.createInferBuilder = g_library.function<CreateFn*>("createInferBuilder_INTERNAL");
    e.createInferRuntime = g_library.function<CreateFn*>("createInferRuntime_INTERNAL");
    e.createInferRefitter = g_library.function<CreateRefitterFn*>("createInferRefitter_INTERNAL");
    e.getPluginRegistry = g_library.function<PluginRegistryFn*>("getPluginRegistry");
    e.getLogger = g_library.function<LoggerFn*>("getLogger");
    e.getInferLibVersion = g_library.function<VersionFn*>("getInferLibVersion");
    bool ok = e.createInferBuilder && e.createInferRuntime && e.createInferRefitter && e.getPluginRegistry &&
              e.getLogger && e.getInferLibVersion;
    // Checked even when another entry is missing, so an old library still gets its version logged:
    // 8.0.0 reads as 8000 and is refused, 8.0.1 as 8001 passes. The call goes through the
    // looked-up pointer because the program's own getInferLibVersion forwards to g_entries, which
    // is not set yet.
    if (e.getInferLibVersion != nullptr) {
        g_version = e.getInferLibVersion();
        if (g_version < 8001) {
            KAVO_LOG_INFO("Tensor RT >= 8.0.1 is required. Found %d", g_version);
            ok = false;
        }
    }
    if (!ok) {
        // Closing makes isOpen false again, so the next call starts over; left open, the early
        // return at the top would report an unusable library as ready.
        g_library.close();
        g_entries = RuntimeEntries{};
        g_version = 0;
        return false;
    }
    g_entries = e;
    return true;
}

int32_t tensorrt_version() { return g_version; }

bool tensorrt_is_standin() { return g_library.isOpen() && g_standin; }

void tensorrt_set_runtime_library_names(const char* libraryName, const char* standinFile) {
    // The entries point into the library just closed, so they are cleared with it. The new names
    // take effect at the next load.
    g_library.close();
    g_entries = RuntimeEntries{};
    g_version = 0;
    g_libraryName = libraryName;
    g_standinFile = standinFile;
}

} // namespace Kavo

// The library's entries, forwarding to the bound library. Called only after
// load_and_initialize_libnvinfer returned true.
extern "C" {
void* createInferBuilder_INTERNAL(void* logger, int32_t version) noexcept {
    return Kavo::g_entries.createInferBuilder(logger, version);
}
void* createInferRuntime_INTERNAL(void* logger, int32_t version) noexcept {
    return Kavo::g_entries.createInferRuntime(logger, version);
}
void* createInferRefitter_INTERNAL(void* engine, void* logger, int32_t version) noexcept {
    return Kavo::g_entries.createInferRefitter(engine, logger, version);
}
nvinfer1::IPluginRegistry* getPluginRegistry() noexcept { return Kavo::g_entries.getPluginRegistry(); }
nvinfer1::ILogger* getLogger() noexcept { return Kavo::g_entries.getLogger(); }
int32_t getInferLibVersion() noexcept { return Kavo::g_entries.getInferLibVersion(); }
}
