/*
 * Starts and stops the third-party libraries the program uses and routes their messages into its
 * own log. init_libraries sets up FFmpeg first, then the camera SDK log settings, GStreamer, GLFW
 * unless headless, and finally NDI. Flags record that GStreamer, GLFW and NDI really started, so
 * deinit_libraries can also follow a start that stopped halfway. Only a GLFW failure makes the
 * start return false; a failed FFmpeg network setup aborts the process, and a missing NDI runtime
 * is merely logged.
 */
#include "engine/init_libraries.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#include <GLFW/glfw3.h>
#include <gst/gst.h>

#include "utils/checked_cast.h"
#include "modules/gstreamer/kavo_video_sink.h"
#include "modules/gstreamer/pipeline_locations.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "services/capture_devices/ndi_runtime.h"
#include "utils/chrono.h"
#include "utils/dynamic_library/dynamic_library.h"
#include "utils/file.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {

// Written to the user data folder by configure_camera_sdk_logging when no settings file exists
// there yet.
const char* const kCameraSdkLogSettings =
    "log4j.rootCategory=ERROR, Console\n"
    "log4cpp.appender.Console=org.apache.log4j.ConsoleAppender\n"
    "log4cpp.appender.Console.layout=org.apache.log4j.PatternLayout\n"
    "log4cpp.appender.Console.layout.ConversionPattern==>LOG %x: %c : %m%n\n";

namespace {

// GLFW error codes that are expected on machines without some feature and
// would otherwise flood the log (3.4's cursor-unavailable error included).
constexpr int kGlfwPlatformError = 0x00010008;
constexpr int kGlfwCursorUnavailable = 0x0001000B;

// --- GStreamer log routing ---

void gst_log_route(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function,
                   gint line, GObject* /*object*/, GstDebugMessage* message, gpointer /*userData*/) {
    const gchar* text = gst_debug_message_get(message);
    const char* name = gst_debug_category_get_name(category);
    int ourLevel = 1; // debug
    switch (level) {
    case GST_LEVEL_ERROR:
        ourLevel = 4;
        break;
    case GST_LEVEL_WARNING:
    case GST_LEVEL_FIXME:
        ourLevel = 3;
        break;
    case GST_LEVEL_INFO:
        ourLevel = 2;
        break;
    default:
        break;
    }
    log_write_with_tag(ourLevel, file, function, line, "gstreamer", "%s: %s", name != nullptr ? name : "?",
                       text != nullptr ? text : "");
}

bool gStreamerStarted = false;

void init_gstreamer() {
    // Has to come before the other GStreamer calls here. It also reads GST_DEBUG, whose thresholds
    // the code below leaves alone when the variable is set.
    gst_init(nullptr, nullptr);
    gStreamerStarted = true;
    register_kavo_video_sink(); // the captures' own sink, found by name in pipeline texts
    judge_sources_as_they_start(); // every file source, the ones demuxers add too

    // Route the library's log into ours: warnings and worse unless GST_DEBUG
    // asks for more.
    gst_debug_remove_log_function(gst_debug_log_default);
    // The default function was removed first; with both installed, each message would also go to
    // GStreamer's own output.
    gst_debug_add_log_function(gst_log_route, nullptr, nullptr);
    std::string gstDebug;
    if (!platform::environment_lookup("GST_DEBUG", &gstDebug)) {
        gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    }

    GstRegistry* registry = gst_registry_get();
    // The name is appended without a separator, so path_directory has to return the folder with
    // its trailing slash.
    const std::string folder = path_directory(get_executable_path()) + "gstreamer";
    if (is_directory(folder)) {
        // Plug-ins of this folder find their own dependencies through their
        // run paths; there is no process-wide library search path to extend.
        const gboolean changed = gst_registry_scan_path(registry, folder.c_str());
        KAVO_LOG_INFO("GStreamer plug-in folder %s scanned%s", folder.c_str(),
                      changed ? " (registry updated)" : "");
    } else {
        KAVO_LOG_DEBUG("No GStreamer plug-in folder at %s", folder.c_str());
    }
}

// --- NDI runtime ---

using NdiInitialize = bool (*)();
using NdiDestroy = void (*)();
using NdiIsSupportedCpu = bool (*)();

// The destroy pointer leads into the loaded library, so it is usable only while library stays
// open.
struct NdiStartupRuntime {
    platform::DynamicLibrary library;
    NdiDestroy destroy = nullptr;
    bool initialised = false;
};

NdiStartupRuntime& ndi_startup_runtime() {
    static NdiStartupRuntime runtime;
    return runtime;
}

bool glfwStarted = false;

} // namespace

void avcodec_log(void* context, int level, const char* format, va_list args) {
    // FFmpeg's numbers grow as severity falls: errors are 16, warnings 24 and info 32, so this
    // drops info and everything more verbose.
    if (level > AV_LOG_WARNING) {
        return;
    }
    // FFmpeg's own formatter keeps whether the next line starts a new message.
    thread_local int printPrefix = 1;
    // A longer message is cut to fit the buffer and still ends with a null character.
    char line[2048];
    av_log_format_line2(context, level, format, args, line, sizeof(line), &printPrefix);
    // FFmpeg messages usually end with a line feed; cutting at the first one passes on a single
    // line.
    if (char* lineFeed = std::strchr(line, '\n')) {
        *lineFeed = '\0';
    }
    static FfmpegLog log;
    log.line(level, line, static_cast<i64>(clock_nanos_since_start()));
}

// Errors and warnings have separate limiters, so a flood of warnings does not use up the errors'
// allowance. When a line is let through, held goes into the note appended to it.
void FfmpegLog::line(int level, const char* text, i64 nowNs) {
    u64 held = 0;
    if (level <= AV_LOG_ERROR) {
        if (errors_.allow(nowNs, &held)) {
            KAVO_LOG_ERROR("%s%s", text, log_suppressed_note(held).c_str());
        }
        // Returns even when the error was held back, so that it does not go on to the warning
        // limiter.
        return;
    }
    // Dropped before the limiter is asked, so these two frequent texts take nothing from the
    // allowance of other warnings. Errors with the same wording have already been handled above.
    if (str_ends_with(text, "stream discovered after head already parsed") ||
        std::strstr(text, "No accelerated colorspace conversion found") != nullptr) {
        return;
    }
    if (warnings_.allow(nowNs, &held)) {
        KAVO_LOG_WARN("%s%s", text, log_suppressed_note(held).c_str());
    }
}

void glfw_error_callback(int code, const char* description) {
    if (code == kGlfwPlatformError || code == kGlfwCursorUnavailable) {
        return;
    }
    if (description != nullptr && std::strstr(description, "Failed to convert") != nullptr) {
        return;
    }
    KAVO_LOG_ERROR("GLFWERROR(%d): %s", code, description != nullptr ? description : "");
}

void configure_camera_sdk_logging() {
    const std::string path = get_user_data_dir() + "spinnaker_log_settings.txt";
    // An existing file is left alone, so changes made to it by hand survive the next start.
    if (!is_file(path)) {
        write_entire_file(path, std::string(kCameraSdkLogSettings));
    }
    if (platform::environment_set("GENICAM_LOG_CONFIG_V3_0", path.c_str()) != 0) {
        KAVO_LOG_WARN("Could not set GENICAM_LOG_CONFIG_V3_0");
    }
}

void apply_nvapi_driver_profile(const std::string& executablePath, const std::string& profileName) {
    KAVO_LOG_INFO("No NVIDIA driver settings interface on this platform: profile \"%s\" for %s not applied",
                  profileName.c_str(), executablePath.c_str());
}

// Lists the places in the order they are tried: the V6 folder, the V5 folder, then the bare file
// name, which leaves the search to the system's loader. An unset or empty variable adds no entry.
// With NDI_RUNTIME_DIR_V6 set to /opt/ndi, the first entry is /opt/ndi/ followed by the file name.
std::vector<std::string> ndi_library_candidates() {
    // The same runtime file the NDI source list and capture bind by name.
    const std::string fileName = DynamicLibrary::fileNameForName(ndi_runtime_library_name);
    std::vector<std::string> candidates;
    for (const char* variable : {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5"}) {
        std::string folder;
        if (platform::environment_lookup(variable, &folder) && !folder.empty()) {
            if (folder.back() != '/') {
                folder += '/';
            }
            candidates.push_back(folder + fileName);
        }
    }
    candidates.push_back(fileName);
    return candidates;
}

// Takes the first candidate that opens and has all three functions, then initialises it. Once that
// has worked, later calls return true without loading again; after a failure, a later call starts
// over with its own candidates.
bool ndi_runtime_init(const std::vector<std::string>& candidates) {
    NdiStartupRuntime& ndi = ndi_startup_runtime();
    if (ndi.initialised) {
        return true;
    }
    NdiInitialize initialize = nullptr;
    NdiIsSupportedCpu isSupportedCpu = nullptr;
    std::string loadedFrom;
    for (const std::string& candidate : candidates) {
        if (!ndi.library.open(candidate.c_str())) {
            continue;
        }
        initialize = ndi.library.function<NdiInitialize>("NDIlib_initialize");
        ndi.destroy = ndi.library.function<NdiDestroy>("NDIlib_destroy");
        isSupportedCpu = ndi.library.function<NdiIsSupportedCpu>("NDIlib_is_supported_CPU");
        if (initialize != nullptr && ndi.destroy != nullptr && isSupportedCpu != nullptr) {
            loadedFrom = candidate;
            break;
        }
        KAVO_LOG_WARN("%s is no NDI runtime: %s", candidate.c_str(), ndi.library.errorText().c_str());
        // Closing a rejected library lets the next candidate be opened, and lets isOpen after the
        // loop tell whether one was accepted.
        ndi.library.close();
    }
    if (!ndi.library.isOpen()) {
        KAVO_LOG_INFO("No NDI runtime found (%zu places tried)", candidates.size());
        KAVO_LOG_ERROR("Failed to initialize NDI");
        return false;
    }
    if (!initialize()) {
        // Asked before the library is closed, because the function lives in it. The answer only
        // adds a more exact message.
        if (!isSupportedCpu()) {
            KAVO_LOG_ERROR("CPU does not support NDI");
        }
        KAVO_LOG_ERROR("Failed to initialize NDI");
        ndi.library.close();
        ndi.destroy = nullptr;
        return false;
    }
    ndi.initialised = true;
    if (loadedFrom.find("standins/") != std::string::npos) {
        KAVO_LOG_WARN("NDI: software stand-in in use (%s)", loadedFrom.c_str());
    } else {
        KAVO_LOG_INFO("NDI runtime %s initialised", loadedFrom.c_str());
    }
    return true;
}

void ndi_runtime_deinit() {
    NdiStartupRuntime& ndi = ndi_startup_runtime();
    if (ndi.initialised && ndi.destroy != nullptr) {
        // Must run before the library is closed, since the function's code is unloaded with it.
        ndi.destroy();
    }
    ndi.initialised = false;
    ndi.destroy = nullptr;
    ndi.library.close();
}

bool ndi_runtime_is_initialised() {
    return ndi_startup_runtime().initialised;
}

bool init_libraries(bool headless) {
    KAVO_LOG_DEBUG("Windows version check, COM apartment: not used on this platform");
    // The remainder lies between 0 and 4294967294, so it fits in 32 bits: 4294967300 gives 5.
    std::srand(KAVO_CAST(u32, time_now_nanos() % 4294967295ull));

    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(avcodec_log);
    if (avformat_network_init() < 0) {
        dump_core_and_abort("Failed to init avcodec network");
    }

    configure_camera_sdk_logging();
    init_gstreamer();

    if (!headless) {
        // GLFW allows this before glfwInit, and only so are errors from glfwInit itself reported.
        glfwSetErrorCallback(glfw_error_callback);
        if (!glfwInit()) {
            KAVO_LOG_ERROR("Failed to initialize GLFW");
            // FFmpeg and GStreamer are already running at this point and stay up until
            // deinit_libraries.
            return false;
        }
        glfwStarted = true;
    }

    // The result is ignored on purpose: the program runs on without NDI.
    ndi_runtime_init(ndi_library_candidates());

    KAVO_LOG_DEBUG("Timer resolution, headset runtime and process priority: not used on this platform");
    return true;
}

// Needs the same headless value as init_libraries; passing true after a start with a window would
// leave GLFW running.
void deinit_libraries(bool headless) {
    avformat_network_deinit();
    if (gStreamerStarted) {
        // GStreamer cannot be started again in this process after this call.
        gst_deinit();
        gStreamerStarted = false;
    }
    if (!headless) {
        glfwSetErrorCallback(nullptr);
        if (glfwStarted) {
            glfwTerminate();
            glfwStarted = false;
        }
    }
    ndi_runtime_deinit();
}

} // namespace Kavo

#if defined(NDEBUG)
// Default options of an address-sanitiser run time loaded into a release
// build; debug and sanitizer builds keep the sanitizer's own defaults.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    // The sanitizer's run time looks this function up by name, hence the C linkage and the default
    // visibility. Options are name=value pairs separated by colons, and the ASAN_OPTIONS
    // environment variable can override them.
    return "halt_on_error=false:verbosity=0:disable_coredump=0:start_deactivated=true:quarantine_size_mb=512:"
           "protect_shadow_gap=0";
}
#endif
