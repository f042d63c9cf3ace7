#pragma once
// The capture devices as the device capture back-end and its panel see them:
// the device list (display name and path), opening a device by path or by a
// unique name, and the media subtypes (GUIDs) that name pixel formats and
// codecs in stream settings, with their display names and their V4L2
// four-character codes. Devices come from the platform's capture-device
// layer.
#include <memory>
#include <string>
#include <vector>

#include "config/panorama_video_settings_inputs.h"
#include "platform/capture_device.h"
#include "utils/types.h"

namespace Kavo {

struct DshowGuid {
    u32 data1 = 0;
    u16 data2 = 0;
    u16 data3 = 0;
    u8 data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool operator==(const DshowGuid& other) const;
    bool operator!=(const DshowGuid& other) const { return !(*this == other); }
};

// {XXXXXXXX-0000-0010-8000-00AA00389B71} with a four-character code.
DshowGuid dshow_fourcc_subtype(u32 fourcc);
constexpr u32 dshow_fourcc(char a, char b, char c, char d) {
    return platform::capture_fourcc(a, b, c, d);
}
// RGB24: {E436EB7D-524F-11CE-9F53-0020AF0BA770}.
DshowGuid dshow_rgb24_subtype();

// The V4L2 code of one of the supported subtypes (YV12, NV12, YUY2, YUYV,
// UYVY, HDYC, RGB24, H264, MJPG); 0 for any other.
u32 dshow_subtype_to_v4l2(const DshowGuid& subtype);
// The subtype a device's V4L2 format is listed as; false when unsupported.
bool dshow_subtype_from_v4l2(u32 fourcc, DshowGuid* subtype);
// The picture format of a raw subtype; invalid for coded and unsupported ones.
VideoCaptureFormat dshow_subtype_format(const DshowGuid& subtype);
// The decoder codec (Config::NvdecCodec value) of H264 and MJPG; -1 otherwise.
i32 dshow_subtype_codec(const DshowGuid& subtype);

// Settings fields to a GUID: false (and a logged error) when a field lies
// outside its width in the GUID.
bool dshow_guid_from_settings(const Config::VideoCaptureFormatSubtypeGuid& fields, DshowGuid* subtype);
void dshow_guid_to_settings(const DshowGuid& subtype, Config::VideoCaptureFormatSubtypeGuid* fields);

// Display name of a subtype; "Unknown" (logged) for one not in the table.
const char* subtype_guid_to_string(const DshowGuid& subtype);

struct DshowDeviceInfo {
    std::string name;
    std::string path;
};

// The video input devices sorted by name. Unless showAll, devices whose name
// starts with "Decklink", "NewTek NDI" or "Point Grey" are left out.
std::vector<DshowDeviceInfo> get_dshow_device_info(bool showAll);

// Opens the device whose path equals `path` (when not empty) or whose name
// equals `name` (when `path` is empty); failing that, the one device named
// `name` when exactly one carries it, and `path` becomes its path. Null when
// none matches (not logged) or it cannot be opened ("Couldn't open input device").
std::unique_ptr<platform::CaptureDevice> create_dshow_device(std::string& path, const std::string& name);

} // namespace Kavo
