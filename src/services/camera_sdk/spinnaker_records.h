#pragma once
// The plain records exchanged with the Spinnaker wrapper library
// ("kavo_spinnaker_wrapper", table SpinnakerInterface). Byte layouts are
// fixed (little-endian, offsets in bytes); the static_asserts below hold them.
//
//   SpinnakerCameraInfo (160)    one connected camera as the wrapper lists it
//     0 serial[48]  48 vendor[48]  96 model[48]  (NUL-terminated texts)
//     144 link speed Mbit/s (i64; 5000 = USB3 SuperSpeed)
//     152 largest width (i32)  156 largest height (i32)
//   SpinnakerCameraConfig (84)   the camera settings of one capture run
//     0 width u32, 4 height u32, 8 center image (bool), 12 offset x u32,
//     16 offset y u32, 20 binning x u32, 24 binning y u32, 28 pixel format
//     code u32, 32 automatic frame rate (bool), 36 frame rate f32,
//     40 automatic exposure (bool), 44 exposure time us f32, 48 gain f32,
//     52 automatic white balance (bool), 56 red balance f32, 60 blue balance
//     f32, 64 reserved u32 (0), 68 buffer count u32, 72 automatic exposure
//     limits (bool), 76 lower limit us f32, 80 upper limit us f32
//   SpinnakerFrame (32)          the caller's buffer for one frame
//     0 width u32, 4 height u32, 8 row stride in bytes u64 (written by the
//     wrapper), 16 buffer pointer, 24 buffer size u32, 28 padding
//
// Pixel format codes: raw 0, raw10 1, mono8 4, uyvy 5, rgb 7, bgr 8.
// Sensor colour filter patterns written by configure: 0, 2 and 3 are known.

#include <cstddef>

#include "utils/types.h"

namespace Kavo {

struct SpinnakerCameraInfo {
    char serial[48];
    char vendor[48];
    char model[48];
    i64 linkSpeedMbps;
    i32 maxWidth;
    i32 maxHeight;
};

struct SpinnakerCameraConfig {
    u32 width;
    u32 height;
    bool centerImage;
    u32 offsetX;
    u32 offsetY;
    u32 binningX;
    u32 binningY;
    u32 pixelFormat;
    bool autoFrameRate;
    r32 frameRate;
    bool autoExposure;
    r32 exposureTimeUs;
    r32 gain;
    bool autoWhiteBalance;
    r32 redBalance;
    r32 blueBalance;
    u32 reserved;
    u32 bufferCount;
    bool autoExposureLimits;
    r32 autoExposureLowerUs;
    r32 autoExposureUpperUs;
};

struct SpinnakerFrame {
    u32 width;
    u32 height;
    u64 stride;
    u8* buffer;
    u32 bufferSize;
    u32 padding;
};

// The most cameras one listing returns.
constexpr i32 kSpinnakerMaxCameras = 32;

static_assert(sizeof(SpinnakerCameraInfo) == 160 && offsetof(SpinnakerCameraInfo, linkSpeedMbps) == 144 &&
              offsetof(SpinnakerCameraInfo, maxHeight) == 156);
static_assert(sizeof(SpinnakerCameraConfig) == 84 && offsetof(SpinnakerCameraConfig, offsetX) == 12 &&
              offsetof(SpinnakerCameraConfig, frameRate) == 36 &&
              offsetof(SpinnakerCameraConfig, redBalance) == 56 &&
              offsetof(SpinnakerCameraConfig, bufferCount) == 68 &&
              offsetof(SpinnakerCameraConfig, autoExposureUpperUs) == 80);
static_assert(sizeof(SpinnakerFrame) == 32 && offsetof(SpinnakerFrame, buffer) == 16 &&
              offsetof(SpinnakerFrame, bufferSize) == 24);

} // namespace Kavo
