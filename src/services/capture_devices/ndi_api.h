#pragma once
// The records the NDI runtime ("Processing.NDI.Lib.x64") passes through its
// calls, and its library name: the runtime's side of the binding, shared by
// the program's loader (ndi_runtime.h) and the tests' fake runtime.
#include <cstdint>

namespace Kavo {

namespace ndi {

struct Source {
    const char* ndiName = nullptr;
    const char* urlAddress = nullptr;
};

struct FindCreate {
    bool showLocalSources = true;
    const char* groups = nullptr;
    const char* extraIps = nullptr;
};

struct RecvCreateV3 {
    Source source;
    int32_t colorFormat = 0;
    int32_t bandwidth = 0;
    bool allowVideoFields = false;
    const char* recvName = nullptr;
};

struct Tally {
    bool onProgram = false;
    bool onPreview = false;
};

struct MetadataFrame {
    int32_t length = 0;
    int64_t timecode = 0;
    char* data = nullptr;
};

struct VideoFrameV2 {
    int32_t xres = 0;
    int32_t yres = 0;
    uint32_t fourcc = 0;
    int32_t frameRateN = 0;
    int32_t frameRateD = 0;
    float pictureAspectRatio = 0.0f;
    int32_t frameFormatType = 0;
    int64_t timecode = 0;
    uint8_t* data = nullptr;
    int32_t lineStrideInBytes = 0;
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

struct AudioFrameV3 {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t samples = 0;
    int64_t timecode = 0;
    uint32_t fourcc = 0;
    uint8_t* data = nullptr;
    int32_t channelStrideInBytes = 0;
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

// Kinds NDIlib_recv_capture_v3 answers.
enum FrameKind : int32_t { frame_none = 0, frame_video = 1, frame_audio = 2, frame_metadata = 3 };

// Receiver colour format 3 (UYVY, BGRA or RGBA as the source sends) and bandwidths.
constexpr int32_t color_format_fastest = 3;
constexpr int32_t bandwidth_lowest = 0;
constexpr int32_t bandwidth_highest = 100;

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

} // namespace ndi

// The runtime's library name.
constexpr const char* ndi_runtime_library_name = "Processing.NDI.Lib.x64";

} // namespace Kavo
