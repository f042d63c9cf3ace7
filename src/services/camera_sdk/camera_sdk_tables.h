#pragma once
// Function tables of the optional camera runtimes, resolved by name at run time
// by Kavo::LibraryManager (services/library_manager). Each entry has the calling form
// its callers rely on; an entry whose name did not resolve is null.
//
//   IdsInterface        uEye runtime "uEye_api_64": every call returns an i32
//                       status, 0 on success; cameras are u32 handles.
//   SpinnakerInterface  wrapper "kavo_spinnaker_wrapper": int results, 0 on
//                       success; the camera handle is pointer-sized, null until
//                       spinnaker_wrapper_init_camera sets it.
//   LucidInterface      Arena C runtime "ArenaC_v140": i32 results, 0 on
//                       success; sizes are u64; booleans are one byte.

#include <cstddef>
#include <string>

#include "utils/types.h"

namespace Kavo {

// --- uEye ------------------------------------------------------------------------

using IdsHandle = u32;

struct IdsInterface {
    i32 (*is_Configuration)(u32 command, void* param, u32 paramSize);
    i32 (*is_ResetToDefault)(IdsHandle camera);
    i32 (*is_SetDisplayMode)(IdsHandle camera, i32 mode);
    i32 (*is_SetColorMode)(IdsHandle camera, i32 mode);
    // Fills the runtime's sensor record (maximum width as u32 at byte 36,
    // maximum height at byte 40).
    i32 (*is_GetSensorInfo)(IdsHandle camera, void* sensorInfo);
    i32 (*is_AOI)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_AllocImageMem)(IdsHandle camera, i32 width, i32 height, i32 bitsPerPixel, char** memory, i32* memoryId);
    i32 (*is_FreeImageMem)(IdsHandle camera, char* memory, i32 memoryId);
    i32 (*is_AddToSequence)(IdsHandle camera, char* memory, i32 memoryId);
    i32 (*is_ClearSequence)(IdsHandle camera);
    i32 (*is_InitImageQueue)(IdsHandle camera, i32 mode);
    i32 (*is_ExitImageQueue)(IdsHandle camera);
    i32 (*is_GetNumberOfCameras)(i32* count);
    // Fills a camera list: a u32 capacity in, then the runtime's records.
    i32 (*is_GetCameraList)(void* cameraList);
    i32 (*is_InitCamera)(IdsHandle* camera, void* window);
    i32 (*is_ExitCamera)(IdsHandle camera);
    i32 (*is_PixelClock)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_GetFrameTimeRange)(IdsHandle camera, r64* minimum, r64* maximum, r64* interval);
    i32 (*is_SetAutoParameter)(IdsHandle camera, i32 parameter, r64* value1, r64* value2);
    i32 (*is_Exposure)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_SetHardwareGain)(IdsHandle camera, i32 master, i32 red, i32 green, i32 blue);
    i32 (*is_Gamma)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_ColorTemperature)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_IO)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_SetExternalTrigger)(IdsHandle camera, i32 triggerMode);
    i32 (*is_SetTriggerDelay)(IdsHandle camera, i32 delay);
    i32 (*is_TriggerDebounce)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_SetTimeout)(IdsHandle camera, u32 mode, u32 timeout);
    i32 (*is_SetFrameRate)(IdsHandle camera, r64 fps, r64* newFps);
    i32 (*is_CaptureVideo)(IdsHandle camera, i32 wait);
    i32 (*is_WaitForNextImage)(IdsHandle camera, u32 timeoutMs, char** memory, i32* imageId);
    i32 (*is_UnlockSeqBuf)(IdsHandle camera, i32 number, char* memory);
    i32 (*is_DeviceInfo)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_CaptureStatus)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_Transfer)(IdsHandle camera, u32 command, void* param, u32 paramSize);
    i32 (*is_AutoParameter)(IdsHandle camera, u32 command, void* param, u32 paramSize);
};

// --- Spinnaker wrapper ---------------------------------------------------------------

// Records the wrapper fills or reads; their fields are declared by the Spinnaker
// capture and discovery.
struct SpinnakerCameraInfo;
struct SpinnakerCameraConfig;
struct SpinnakerFrame;
using SpinnakerCameraHandle = void*;

struct SpinnakerInterface {
    int (*spinnaker_wrapper_init_library)();
    int (*spinnaker_wrapper_destroy_library)();
    int (*spinnaker_wrapper_get_last_error_description)(SpinnakerCameraHandle camera, char* text, int capacity);
    // (zero-filled records, capacity, count out, rescan the interfaces)
    int (*spinnaker_wrapper_get_cameras)(SpinnakerCameraInfo* cameras, int capacity, int* count, bool rescan);
    int (*spinnaker_wrapper_init_camera)(SpinnakerCameraHandle* camera, const SpinnakerCameraInfo* info);
    int (*spinnaker_wrapper_deinit_camera)(SpinnakerCameraHandle camera);
    int (*spinnaker_wrapper_begin_acquisition)(SpinnakerCameraHandle camera);
    int (*spinnaker_wrapper_end_acquisition)(SpinnakerCameraHandle camera);
    int (*spinnaker_wrapper_configure_camera)(SpinnakerCameraHandle camera, const SpinnakerCameraConfig* config,
                                              i32* bayerPattern);
    int (*spinnaker_wrapper_set_user_buffer)(SpinnakerCameraHandle camera, void* buffer, u64 size);
    // Exposure (microseconds) and gain, in and out; -1 in both asks nothing.
    int (*spinnaker_wrapper_set_exposure_gain)(SpinnakerCameraHandle camera, r64* exposureUs, r64* gain);
    int (*spinnaker_wrapper_get_next_frame)(SpinnakerCameraHandle camera, SpinnakerFrame* frame);
    int (*spinnaker_wrapper_get_throughput)(SpinnakerCameraHandle camera, i64* megabitsPerSecond);
    int (*spinnaker_reset_camera)(const SpinnakerCameraInfo* info);

    // The installed Spinnaker runtime is not the version the wrapper expects:
    // users neither initialise nor call the wrapper and show versionMessage.
    bool wrongVersion = false;
    std::string versionMessage;
    // Set by the first user that called spinnaker_wrapper_init_library (render
    // thread); the manager destroys the library at its end when set.
    bool initialised = false;
};

// --- Arena C ---------------------------------------------------------------------------

using LucidSystem = void*;
using LucidDevice = void*;
using LucidBuffer = void*;
using LucidNodeMap = void*;
using LucidBool = u8;

struct LucidInterface {
    i32 (*acOpenSystem)(LucidSystem* system);
    i32 (*acCloseSystem)(LucidSystem system);
    i32 (*acGetLastErrorMessage)(char* text, u64* size);
    i32 (*acSystemUpdateDevices)(LucidSystem system, u64 timeoutMs);
    i32 (*acSystemGetNumDevices)(LucidSystem system, u64* count);
    i32 (*acSystemGetDeviceModel)(LucidSystem system, u64 index, char* text, u64* size);
    i32 (*acSystemGetDeviceSerial)(LucidSystem system, u64 index, char* text, u64* size);
    i32 (*acSystemGetDeviceIpAddressStr)(LucidSystem system, u64 index, char* text, u64* size);
    i32 (*acSystemCreateDevice)(LucidSystem system, u64 index, LucidDevice* device);
    i32 (*acSystemDestroyDevice)(LucidSystem system, LucidDevice device);
    i32 (*acDeviceStartStream)(LucidDevice device);
    i32 (*acDeviceStopStream)(LucidDevice device);
    i32 (*acDeviceGetBuffer)(LucidDevice device, u64 timeoutMs, LucidBuffer* buffer);
    i32 (*acDeviceRequeueBuffer)(LucidDevice device, LucidBuffer buffer);
    i32 (*acDeviceIsConnected)(LucidDevice device, LucidBool* connected);
    i32 (*acDeviceGetNodeMap)(LucidDevice device, LucidNodeMap* nodeMap);
    i32 (*acDeviceGetTLStreamNodeMap)(LucidDevice device, LucidNodeMap* nodeMap);
    i32 (*acNodeMapSetEnumerationValue)(LucidNodeMap nodeMap, const char* node, const char* entry);
    i32 (*acNodeMapSetIntegerValue)(LucidNodeMap nodeMap, const char* node, i64 value);
    i32 (*acNodeMapSetFloatValue)(LucidNodeMap nodeMap, const char* node, r64 value);
    i32 (*acNodeMapSetBooleanValue)(LucidNodeMap nodeMap, const char* node, LucidBool value);
    i32 (*acNodeMapGetIntegerValue)(LucidNodeMap nodeMap, const char* node, i64* value);
    i32 (*acNodeMapGetFloatValue)(LucidNodeMap nodeMap, const char* node, r64* value);
    i32 (*acNodeMapGetBooleanValue)(LucidNodeMap nodeMap, const char* node, LucidBool* value);
    i32 (*acNodeMapGetStringValue)(LucidNodeMap nodeMap, const char* node, char* text, u64* size);
    i32 (*acNodeMapGetEnumerationValue)(LucidNodeMap nodeMap, const char* node, char* text, u64* size);
    i32 (*acImageGetWidth)(LucidBuffer buffer, u64* width);
    i32 (*acImageGetHeight)(LucidBuffer buffer, u64* height);
    i32 (*acImageGetData)(LucidBuffer buffer, u8** data);
    i32 (*acImageGetTimestampNs)(LucidBuffer buffer, u64* timestampNs);
    i32 (*acImageGetPixelFormat)(LucidBuffer buffer, u64* pixelFormat);
    i32 (*acImageGetBitsPerPixel)(LucidBuffer buffer, u64* bitsPerPixel);
    i32 (*acImageGetPaddingX)(LucidBuffer buffer, u64* paddingX);
    i32 (*acBufferGetSizeFilled)(LucidBuffer buffer, u64* size);
    i32 (*acBufferIsIncomplete)(LucidBuffer buffer, LucidBool* incomplete);
    i32 (*acBufferHasImageData)(LucidBuffer buffer, LucidBool* hasData);
};

} // namespace Kavo
