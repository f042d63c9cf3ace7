#pragma once
// Start and stop of the process-wide libraries the program takes for granted,
// with their log output routed into the program's log:
//   - FFmpeg: log level warning through avcodec_log, devices, network layer;
//   - the camera SDKs' log configuration file;
//   - GStreamer: gst_init, the `gstreamer` plug-in folder beside the program
//     when present, log routing;
//   - GLFW (unless headless): error callback and init;
//   - the NDI runtime, bound by name at run time ("Failed to initialize NDI"
//     when absent: the program goes on without NDI).
// COM, the 1 ms timer resolution, the GPU driver profile and the headset
// runtime's process priority exist only on Windows: here they are logged
// no-ops.
//
// Thread: init_libraries and deinit_libraries run once each on the main
// thread, before the render thread exists and after it has ended. The log
// callbacks may run on any thread.

#include <cstdarg>
#include <string>
#include <vector>

#include "utils/log_rate_limit.h"
#include "utils/types.h"

namespace Kavo {

// Starts the libraries in order. False only when the window library cannot
// start (not headless): "Failed to initialize GLFW" is logged and the caller
// ends the process with a failure status. Aborts when FFmpeg's network layer
// cannot start ("Failed to init avcodec network").
bool init_libraries(bool headless);

// Stops them: FFmpeg's network layer, GStreamer, GLFW (unless headless), NDI.
void deinit_libraries(bool headless);

// Writes spinnaker_log_settings.txt into the per-user data folder when it is
// missing (an existing file is never rewritten) and points
// GENICAM_LOG_CONFIG_V3_0 at it.
void configure_camera_sdk_logging();
// The file's exact content (four lines, 225 bytes).
extern const char* const kCameraSdkLogSettings;

// Puts the executable into the GPU driver's profile of that name. No NVIDIA
// driver settings interface exists here: logs that and returns.
void apply_nvapi_driver_profile(const std::string& executablePath, const std::string& profileName);

// FFmpeg's log callback: warnings and worse, first line only, known noise
// dropped, through one process-wide FfmpegLog.
void avcodec_log(void* context, int level, const char* format, va_list args);

// FFmpeg's formatted lines into the program's log. A decoder fed bogus
// frames (a sender forging the stream's address) writes lines per frame at
// the sender's will: each level (errors, warnings) goes out at most once a
// second, and the next line that goes out says how many were held back.
class FfmpegLog {
public:
    // One formatted line (without line end) at FFmpeg's level, at nowNs
    // (monotonic ns).
    void line(int level, const char* text, i64 nowNs);

private:
    LogRateLimit errors_;
    LogRateLimit warnings_;
};
// GLFW's error callback: "GLFWERROR(%d): %s" except for platform and
// cursor-unavailable errors and "Failed to convert" texts.
void glfw_error_callback(int code, const char* description);

// --- NDI runtime, bound by name ---

// The runtime file that the NDI source list and capture bind by name
// ("Processing.NDI.Lib.x64"), tried in order in the folders named by
// NDI_RUNTIME_DIR_V6 / NDI_RUNTIME_DIR_V5, then on the library search path.
std::vector<std::string> ndi_library_candidates();

// Binds the first candidate that loads and exports NDIlib_initialize,
// NDIlib_destroy and NDIlib_is_supported_CPU, and initialises it. Logs "CPU
// does not support NDI" and/or "Failed to initialize NDI" on failure. True
// when the runtime is initialised.
bool ndi_runtime_init(const std::vector<std::string>& candidates);
// Destroys and unloads the runtime (nothing when it was not initialised).
void ndi_runtime_deinit();
bool ndi_runtime_is_initialised();

} // namespace Kavo
