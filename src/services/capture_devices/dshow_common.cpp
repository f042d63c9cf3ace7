/*
 * Translates pixel format names between 16-byte media subtypes, V4L2 codes, the settings' integer
 * fields and display text, and finds and opens capture devices. The translations to and from V4L2,
 * and the format and codec queries, go through the one table kDshowSupported, so a new format
 * needs a row there; display names come from separate tables and accept many subtypes the program
 * cannot capture. The device functions keep no state: every call asks the platform layer for a new
 * list.
 */
#include "services/capture_devices/dshow_common.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

#include "config/panorama_video_settings.h"
#include "utils/log.h"
#include "utils/str.h"

namespace Kavo {

namespace {

// The last eight bytes of every subtype built from a four-character code. With data2 0 and data3
// 0x10 they mark that form, and data1 then carries the code.
constexpr u8 kDshowFourccTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr u8 kDshowRgbTail[8] = {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};
// Base for indexing kDshowRgbNames: RGB24 has data1 0xE436EB7D, which is the base plus 5.
constexpr u32 kDshowRgbFirst = 0xE436EB78; // RGB1 .. RGB32 follow

bool dshow_is_fourcc_form(const DshowGuid& g) {
    return g.data2 == 0x0000 && g.data3 == 0x0010 && std::memcmp(g.data4, kDshowFourccTail, 8) == 0;
}

bool dshow_is_rgb_form(const DshowGuid& g) {
    return g.data2 == 0x524F && g.data3 == 0x11CE && std::memcmp(g.data4, kDshowRgbTail, 8) == 0;
}

// Supported subtypes: code in the subtype, V4L2 code, picture format, codec.
struct DshowSubtypeRow {
    u32 subtype; // four-character code; 0 for RGB24
    u32 v4l2;
    VideoCaptureFormat format;
    i32 codec;
};
// A row has either a picture format or a codec, never both: raw rows carry codec -1, coded rows
// carry the format invalid. Several subtypes may share a V4L2 code, so a round trip can change the
// subtype: HDYC goes to V4L2_PIX_FMT_UYVY and comes back as UYVY.
const DshowSubtypeRow kDshowSupported[] = {
    {dshow_fourcc('Y', 'V', '1', '2'), V4L2_PIX_FMT_YVU420, VideoCaptureFormat::yuv, -1},
    {dshow_fourcc('N', 'V', '1', '2'), V4L2_PIX_FMT_NV12, VideoCaptureFormat::nv12, -1},
    {dshow_fourcc('Y', 'U', 'Y', '2'), V4L2_PIX_FMT_YUYV, VideoCaptureFormat::yuyv, -1},
    {dshow_fourcc('Y', 'U', 'Y', 'V'), V4L2_PIX_FMT_YUYV, VideoCaptureFormat::yuyv, -1},
    {dshow_fourcc('U', 'Y', 'V', 'Y'), V4L2_PIX_FMT_UYVY, VideoCaptureFormat::uyvy, -1},
    {dshow_fourcc('H', 'D', 'Y', 'C'), V4L2_PIX_FMT_UYVY, VideoCaptureFormat::uyvy, -1},
    {0, V4L2_PIX_FMT_BGR24, VideoCaptureFormat::bgr, -1},
    {dshow_fourcc('H', '2', '6', '4'), V4L2_PIX_FMT_H264, VideoCaptureFormat::invalid,
     static_cast<i32>(Config::NvdecCodec::h264)},
    {dshow_fourcc('M', 'J', 'P', 'G'), V4L2_PIX_FMT_MJPEG, VideoCaptureFormat::invalid,
     static_cast<i32>(Config::NvdecCodec::m_j_p_e_g)},
};

// Compares all 16 bytes, not just the code: a GUID with NV12 in data1 but another tail finds
// nothing. The pointer refers to the static table, so it stays valid.
const DshowSubtypeRow* dshow_find_supported(const DshowGuid& subtype) {
    for (const DshowSubtypeRow& row : kDshowSupported) {
        if (row.subtype == 0 ? subtype == dshow_rgb24_subtype() : subtype == dshow_fourcc_subtype(row.subtype)) {
            return &row;
        }
    }
    return nullptr;
}

// Indexed by the distance from kDshowRgbFirst, so order and count must stay in step with the range
// check in subtype_guid_to_string.
const char* const kDshowRgbNames[] = {"RGB1", "RGB4", "RGB8", "RGB565", "RGB555", "RGB24", "RGB32"};

// Subtypes of the four-character form whose data1 holds a small number instead of four letters.
struct DshowD3dName {
    u32 number;
    const char* name;
};
const DshowD3dName kDshowD3dNames[] = {{20, "D3DFMT_R8G8B8"}, {21, "D3DFMT_A8R8G8B8"}, {22, "D3DFMT_X8R8G8B8"},
                                       {23, "D3DFMT_R5G6B5"}, {24, "D3DFMT_X1R5G5B5"}, {41, "D3DFMT_P8"}};

// Each entry needs at least four characters, since the lookup reads code[0] to code[3]; the blank
// in "dvc " is part of its code. Upper and lower case are distinct.
const char* const kDshowCodeNames[] = {
    "AI44", "AYUV", "YUY2", "YVYU", "YVU9", "UYVY", "NV11", "NV12", "YV12", "I420", "IYUV", "Y210", "Y216", "Y410",
    "Y416", "Y41P", "Y41T", "Y42T", "P210", "P216", "P010", "P016", "v210", "v216", "v410", "MP43", "MP4S", "M4S2",
    "MP4V", "WMV1", "WMV2", "WMV3", "WVC1", "MSS1", "MSS2", "MPG1", "dvsl", "dvsd", "dvhd", "dv25", "dv50", "dvh1",
    "dvc ", "H264", "H265", "420O", "HEVC", "HEVS", "VP80", "VP90", "ORAW", "H263", "VP10", "AV01"};

const char* const kDshowHiddenPrefixes[] = {"Decklink", "NewTek NDI", "Point Grey"};

} // namespace

bool DshowGuid::operator==(const DshowGuid& other) const {
    return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 &&
           std::memcmp(data4, other.data4, sizeof data4) == 0;
}

DshowGuid dshow_fourcc_subtype(u32 fourcc) {
    DshowGuid g;
    g.data1 = fourcc;
    g.data2 = 0x0000;
    g.data3 = 0x0010;
    std::memcpy(g.data4, kDshowFourccTail, 8);
    return g;
}

DshowGuid dshow_rgb24_subtype() {
    DshowGuid g;
    g.data1 = 0xE436EB7D;
    g.data2 = 0x524F;
    g.data3 = 0x11CE;
    std::memcpy(g.data4, kDshowRgbTail, 8);
    return g;
}

u32 dshow_subtype_to_v4l2(const DshowGuid& subtype) {
    const DshowSubtypeRow* row = dshow_find_supported(subtype);
    return row != nullptr ? row->v4l2 : 0;
}

// When no row matches, the output keeps its old value.
bool dshow_subtype_from_v4l2(u32 fourcc, DshowGuid* subtype) {
    for (const DshowSubtypeRow& row : kDshowSupported) {
        // The first row of a code names it (YUYV devices list as YUY2, UYVY as UYVY).
        if (row.v4l2 == fourcc) {
            *subtype = row.subtype == 0 ? dshow_rgb24_subtype() : dshow_fourcc_subtype(row.subtype);
            return true;
        }
    }
    return false;
}

// The result invalid covers both coded and unknown subtypes; dshow_subtype_codec tells them apart.
VideoCaptureFormat dshow_subtype_format(const DshowGuid& subtype) {
    const DshowSubtypeRow* row = dshow_find_supported(subtype);
    return row != nullptr ? row->format : VideoCaptureFormat::invalid;
}

i32 dshow_subtype_codec(const DshowGuid& subtype) {
    const DshowSubtypeRow* row = dshow_find_supported(subtype);
    return row != nullptr ? row->codec : -1;
}

// Checks all fields before writing any, so a failure leaves the output as it was.
bool dshow_guid_from_settings(const Config::VideoCaptureFormatSubtypeGuid& fields, DshowGuid* subtype) {
    const i32 tail[8] = {fields.data40, fields.data41, fields.data42, fields.data43,
                         fields.data44, fields.data45, fields.data46, fields.data47};
    // Without the range check the narrowing casts below would wrap: a data2 of 65536 would become
    // 0 and could pass for a valid four-character subtype.
    bool fits = fields.data1 >= 0 && fields.data1 <= 0xFFFFFFFFll && fields.data2 >= 0 && fields.data2 <= 0xFFFF &&
                fields.data3 >= 0 && fields.data3 <= 0xFFFF;
    for (i32 byte : tail) {
        fits = fits && byte >= 0 && byte <= 255;
    }
    if (!fits) {
        KAVO_LOG_ERROR("Pixel format fields outside their widths (%lld, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d): "
                       "not a media subtype",
                       static_cast<long long>(fields.data1), fields.data2, fields.data3, tail[0], tail[1], tail[2],
                       tail[3], tail[4], tail[5], tail[6], tail[7]);
        return false;
    }
    subtype->data1 = static_cast<u32>(fields.data1);
    subtype->data2 = static_cast<u16>(fields.data2);
    subtype->data3 = static_cast<u16>(fields.data3);
    for (int i = 0; i < 8; ++i) {
        subtype->data4[i] = static_cast<u8>(tail[i]);
    }
    return true;
}

// The reverse of dshow_guid_from_settings; it cannot fail, as each GUID part fits its wider
// settings field.
void dshow_guid_to_settings(const DshowGuid& subtype, Config::VideoCaptureFormatSubtypeGuid* fields) {
    fields->data1 = subtype.data1;
    fields->data2 = subtype.data2;
    fields->data3 = subtype.data3;
    i32* tail[8] = {&fields->data40, &fields->data41, &fields->data42, &fields->data43,
                    &fields->data44, &fields->data45, &fields->data46, &fields->data47};
    for (int i = 0; i < 8; ++i) {
        *tail[i] = subtype.data4[i];
    }
}

// Tries the RGB form first, then the numbers, Motion Jpeg and the plain codes. The result is
// always a string constant, so the caller must not free it.
const char* subtype_guid_to_string(const DshowGuid& subtype) {
    // Both bounds are checked before the subtraction, which keeps the index within 0 to 6;
    // 0xE436EB7D gives 5, "RGB24".
    if (dshow_is_rgb_form(subtype) && subtype.data1 >= kDshowRgbFirst && subtype.data1 < kDshowRgbFirst + 7) {
        return kDshowRgbNames[subtype.data1 - kDshowRgbFirst];
    }
    if (dshow_is_fourcc_form(subtype)) {
        for (const DshowD3dName& row : kDshowD3dNames) {
            if (subtype.data1 == row.number) {
                return row.name;
            }
        }
        // Handled apart from the code list because its display name differs from its code.
        if (subtype.data1 == dshow_fourcc('M', 'J', 'P', 'G')) {
            return "Motion Jpeg";
        }
        for (const char* code : kDshowCodeNames) {
            if (subtype.data1 == dshow_fourcc(code[0], code[1], code[2], code[3])) {
                return code;
            }
        }
    }
    KAVO_LOG_ERROR("Unknown subtype: %08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                   static_cast<unsigned long>(subtype.data1), subtype.data2, subtype.data3, subtype.data4[0],
                   subtype.data4[1], subtype.data4[2], subtype.data4[3], subtype.data4[4], subtype.data4[5],
                   subtype.data4[6], subtype.data4[7]);
    return "Unknown";
}

std::vector<DshowDeviceInfo> get_dshow_device_info(bool showAll) {
    std::vector<DshowDeviceInfo> devices;
    for (platform::CaptureDeviceInfo& device : platform::capture_device_list()) {
        bool hidden = false;
        for (const char* prefix : kDshowHiddenPrefixes) {
            hidden = hidden || str_starts_with(device.name.c_str(), prefix);
        }
        if (hidden && !showAll) {
            continue;
        }
        // The strings are moved out, so device must not be read after this.
        devices.push_back({std::move(device.name), std::move(device.path)});
    }
    // Names compare byte by byte, so "Zoom" sorts before "alpha"; devices of equal name keep the
    // platform's order.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const DshowDeviceInfo& a, const DshowDeviceInfo& b) { return a.name < b.name; });
    return devices;
}

std::unique_ptr<platform::CaptureDevice> create_dshow_device(std::string& path, const std::string& name) {
    const std::vector<platform::CaptureDeviceInfo> devices = platform::capture_device_list();
    const platform::CaptureDeviceInfo* match = nullptr;
    // Counts devices carrying the name while the search by path goes on. The count is complete
    // only when that search found nothing, the one case that uses it.
    i32 named = 0;
    for (const platform::CaptureDeviceInfo& device : devices) {
        if (!path.empty() ? device.path == path : device.name == name) {
            match = &device;
            break;
        }
        named += device.name == name ? 1 : 0;
    }
    // Serves a device whose stored path no longer matches. Two devices called "USB Camera" give a
    // count of 2 and no match, since picking one would be a guess; an empty name never qualifies.
    if (match == nullptr && !name.empty() && named == 1) {
        for (const platform::CaptureDeviceInfo& device : devices) {
            if (device.name == name) {
                match = &device;
                path = device.path;
                break;
            }
        }
    }
    if (match == nullptr) {
        return nullptr;
    }
    int error = 0;
    std::unique_ptr<platform::CaptureDevice> opened = platform::CaptureDevice::open(match->path, &error);
    // The caller's path may already have been replaced at this point, even though opening failed.
    if (opened == nullptr) {
        KAVO_LOG_ERROR("Couldn't open input device");
    }
    return opened;
}

} // namespace Kavo
