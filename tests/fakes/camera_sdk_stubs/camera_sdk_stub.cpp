// Bare stand-ins of the camera runtimes' export tables, built once per runtime
// and variant: every function exists (unless the variant leaves it out) and
// answers 0; the calls the library manager makes on its own are counted and
// scriptable through kavo_sdk_stub_control.
//
// Built with KAVO_STUB_IDS, KAVO_STUB_SPINNAKER or KAVO_STUB_LUCID and
// KAVO_STUB_OMIT_<name> for each function the variant lacks.

#include <atomic>
#include <cstring>
#include <stdexcept>

// Builds a fake shared library for one camera runtime, chosen by macro, so code that binds vendor
// functions by name can run without the real one. Most exports come from one macro and do nothing.
// The hand-written open, close and destroy functions share a few atomics with the control
// function, through which a test sets outcomes beforehand and reads counts afterwards. C linkage
// keeps the names unmangled for lookup, and default visibility keeps them exported even under a
// hidden-visibility build.
#define KAVO_STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Atomic, so a test may script or read these while another thread is inside a stub call. They last
// as long as the loaded library, and nothing here resets the counts, so compare a count before and
// after the step under test.
std::atomic<int> stub_open_result{0};
std::atomic<bool> stub_throw_on_destroy{false};
std::atomic<long long> stub_open_calls{0};
std::atomic<long long> stub_close_calls{0};
std::atomic<long long> stub_destroy_calls{0};
// Only its address matters: it is the handle a successful open gives out and the one close
// recognises.
int stub_system_token = 0;
} // namespace

// Keys: "open_result" (set the result of acOpenSystem), "throw_on_destroy"
// (spinnaker_wrapper_destroy_library throws when value is not 0): return the
// old value. "open_calls", "close_calls", "destroy_calls": the counts. Any
// other key: -1.
KAVO_STUB_EXPORT long long kavo_sdk_stub_control(const char* key, long long value) {
    if (std::strcmp(key, "open_result") == 0) {
        // Returning the old value lets a test restore it: setting 5 on a fresh library returns 0,
        // and setting 0 again returns 5.
        return stub_open_result.exchange(static_cast<int>(value));
    }
    if (std::strcmp(key, "throw_on_destroy") == 0) {
        // Any non-zero value is stored as true, so after setting 7 the next call returns 1, not 7.
        return stub_throw_on_destroy.exchange(value != 0) ? 1 : 0;
    }
    // For the three counts the value argument is ignored; asking changes nothing.
    if (std::strcmp(key, "open_calls") == 0) {
        return stub_open_calls.load();
    }
    if (std::strcmp(key, "close_calls") == 0) {
        return stub_close_calls.load();
    }
    if (std::strcmp(key, "destroy_calls") == 0) {
        return stub_destroy_calls.load();
    }
    return -1;
}

// The body takes no parameters, so whatever a caller passes is left untouched: output arguments
// keep the values they had before the call.
#define KAVO_STUB_FUNCTION(name)                                                                                  \
    KAVO_STUB_EXPORT int name() { return 0; }

#if defined(KAVO_STUB_IDS)
// Nothing in this group touches the shared state, so in a build with this group alone the counts
// stay 0 and the settings have no effect.
KAVO_STUB_FUNCTION(is_Configuration)
KAVO_STUB_FUNCTION(is_ResetToDefault)
KAVO_STUB_FUNCTION(is_SetDisplayMode)
KAVO_STUB_FUNCTION(is_SetColorMode)
KAVO_STUB_FUNCTION(is_GetSensorInfo)
KAVO_STUB_FUNCTION(is_AOI)
KAVO_STUB_FUNCTION(is_AllocImageMem)
KAVO_STUB_FUNCTION(is_FreeImageMem)
KAVO_STUB_FUNCTION(is_AddToSequence)
KAVO_STUB_FUNCTION(is_ClearSequence)
KAVO_STUB_FUNCTION(is_InitImageQueue)
KAVO_STUB_FUNCTION(is_ExitImageQueue)
KAVO_STUB_FUNCTION(is_GetNumberOfCameras)
KAVO_STUB_FUNCTION(is_GetCameraList)
KAVO_STUB_FUNCTION(is_InitCamera)
KAVO_STUB_FUNCTION(is_ExitCamera)
KAVO_STUB_FUNCTION(is_PixelClock)
KAVO_STUB_FUNCTION(is_GetFrameTimeRange)
#if !defined(KAVO_STUB_OMIT_is_SetAutoParameter)
KAVO_STUB_FUNCTION(is_SetAutoParameter)
#endif
#if !defined(KAVO_STUB_OMIT_is_Exposure)
KAVO_STUB_FUNCTION(is_Exposure)
#endif
KAVO_STUB_FUNCTION(is_SetHardwareGain)
KAVO_STUB_FUNCTION(is_Gamma)
KAVO_STUB_FUNCTION(is_ColorTemperature)
KAVO_STUB_FUNCTION(is_IO)
KAVO_STUB_FUNCTION(is_SetExternalTrigger)
KAVO_STUB_FUNCTION(is_SetTriggerDelay)
KAVO_STUB_FUNCTION(is_TriggerDebounce)
KAVO_STUB_FUNCTION(is_SetTimeout)
KAVO_STUB_FUNCTION(is_SetFrameRate)
KAVO_STUB_FUNCTION(is_CaptureVideo)
KAVO_STUB_FUNCTION(is_WaitForNextImage)
KAVO_STUB_FUNCTION(is_UnlockSeqBuf)
KAVO_STUB_FUNCTION(is_DeviceInfo)
KAVO_STUB_FUNCTION(is_CaptureStatus)
#if !defined(KAVO_STUB_OMIT_is_Transfer)
KAVO_STUB_FUNCTION(is_Transfer)
#endif
KAVO_STUB_FUNCTION(is_AutoParameter)
#endif

#if defined(KAVO_STUB_SPINNAKER)
KAVO_STUB_FUNCTION(spinnaker_wrapper_init_library)
KAVO_STUB_EXPORT int spinnaker_wrapper_destroy_library() {
    // Counted before the possible throw, so a failed destroy counts too.
    ++stub_destroy_calls;
    // The setting is not used up by a throw: each later call throws as well until a test sets it
    // to 0.
    if (stub_throw_on_destroy.load()) {
        throw std::runtime_error("destroy failed");
    }
    return 0;
}
KAVO_STUB_FUNCTION(spinnaker_wrapper_get_last_error_description)
KAVO_STUB_FUNCTION(spinnaker_wrapper_get_cameras)
KAVO_STUB_FUNCTION(spinnaker_wrapper_init_camera)
KAVO_STUB_FUNCTION(spinnaker_wrapper_deinit_camera)
KAVO_STUB_FUNCTION(spinnaker_wrapper_begin_acquisition)
KAVO_STUB_FUNCTION(spinnaker_wrapper_end_acquisition)
KAVO_STUB_FUNCTION(spinnaker_wrapper_configure_camera)
#if !defined(KAVO_STUB_OMIT_spinnaker_wrapper_set_user_buffer)
KAVO_STUB_FUNCTION(spinnaker_wrapper_set_user_buffer)
#endif
KAVO_STUB_FUNCTION(spinnaker_wrapper_set_exposure_gain)
#if !defined(KAVO_STUB_OMIT_spinnaker_wrapper_get_next_frame)
KAVO_STUB_FUNCTION(spinnaker_wrapper_get_next_frame)
#endif
KAVO_STUB_FUNCTION(spinnaker_wrapper_get_throughput)
KAVO_STUB_FUNCTION(spinnaker_reset_camera)
#endif

#if defined(KAVO_STUB_LUCID)
KAVO_STUB_EXPORT int acOpenSystem(void** system) {
    // Counts attempts, including those scripted to fail.
    ++stub_open_calls;
    // Read once, so the handle and the returned code agree even if a test changes the setting
    // meanwhile. With 5 scripted, the caller gets a null handle and 5; with 0, the token and 0.
    const int result = stub_open_result.load();
    *system = result == 0 ? &stub_system_token : nullptr;
    return result;
}
KAVO_STUB_EXPORT int acCloseSystem(void* system) {
    // Null or a foreign pointer still gets 0 but is not counted. One failed and one successful
    // open, each followed by a close of its handle, give 2 opens and 1 close.
    if (system == &stub_system_token) {
        ++stub_close_calls;
    }
    return 0;
}
KAVO_STUB_FUNCTION(acGetLastErrorMessage)
KAVO_STUB_FUNCTION(acSystemUpdateDevices)
KAVO_STUB_FUNCTION(acSystemGetNumDevices)
KAVO_STUB_FUNCTION(acSystemGetDeviceModel)
KAVO_STUB_FUNCTION(acSystemGetDeviceSerial)
KAVO_STUB_FUNCTION(acSystemGetDeviceIpAddressStr)
KAVO_STUB_FUNCTION(acSystemCreateDevice)
KAVO_STUB_FUNCTION(acSystemDestroyDevice)
KAVO_STUB_FUNCTION(acDeviceStartStream)
KAVO_STUB_FUNCTION(acDeviceStopStream)
KAVO_STUB_FUNCTION(acDeviceGetBuffer)
KAVO_STUB_FUNCTION(acDeviceRequeueBuffer)
KAVO_STUB_FUNCTION(acDeviceIsConnected)
KAVO_STUB_FUNCTION(acDeviceGetNodeMap)
KAVO_STUB_FUNCTION(acDeviceGetTLStreamNodeMap)
KAVO_STUB_FUNCTION(acNodeMapSetEnumerationValue)
KAVO_STUB_FUNCTION(acNodeMapSetIntegerValue)
KAVO_STUB_FUNCTION(acNodeMapSetFloatValue)
KAVO_STUB_FUNCTION(acNodeMapSetBooleanValue)
KAVO_STUB_FUNCTION(acNodeMapGetIntegerValue)
KAVO_STUB_FUNCTION(acNodeMapGetFloatValue)
KAVO_STUB_FUNCTION(acNodeMapGetBooleanValue)
KAVO_STUB_FUNCTION(acNodeMapGetStringValue)
KAVO_STUB_FUNCTION(acNodeMapGetEnumerationValue)
KAVO_STUB_FUNCTION(acImageGetWidth)
KAVO_STUB_FUNCTION(acImageGetHeight)
KAVO_STUB_FUNCTION(acImageGetData)
KAVO_STUB_FUNCTION(acImageGetTimestampNs)
KAVO_STUB_FUNCTION(acImageGetPixelFormat)
KAVO_STUB_FUNCTION(acImageGetBitsPerPixel)
KAVO_STUB_FUNCTION(acImageGetPaddingX)
KAVO_STUB_FUNCTION(acBufferGetSizeFilled)
KAVO_STUB_FUNCTION(acBufferIsIncomplete)
#if !defined(KAVO_STUB_OMIT_acBufferHasImageData)
KAVO_STUB_FUNCTION(acBufferHasImageData)
#endif
#endif
