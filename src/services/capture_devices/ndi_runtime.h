#pragma once
// The NDI runtime ("Processing.NDI.Lib.x64", bound by name at run time): the
// records its calls pass and the calls the source finder and the receiving
// capture use. Without the runtime every call pointer is null and
// NdiRuntime::get().isLoaded() is false; the missing runtime is logged once.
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

struct NdiRuntime {
    using FindInstance = void*;
    using RecvInstance = void*;

    bool (*initialize)() = nullptr;
    FindInstance (*findCreateV2)(const ndi::FindCreate* settings) = nullptr;
    bool (*findWaitForSources)(FindInstance finder, uint32_t timeoutMs) = nullptr;
    const ndi::Source* (*findGetCurrentSources)(FindInstance finder, uint32_t* count) = nullptr;
    void (*findDestroy)(FindInstance finder) = nullptr;
    RecvInstance (*recvCreateV3)(const ndi::RecvCreateV3* settings) = nullptr;
    bool (*recvSetTally)(RecvInstance receiver, const ndi::Tally* tally) = nullptr;
    bool (*recvSendMetadata)(RecvInstance receiver, const ndi::MetadataFrame* frame) = nullptr;
    int32_t (*recvCaptureV3)(RecvInstance receiver, ndi::VideoFrameV2* video, ndi::AudioFrameV3* audio,
                             ndi::MetadataFrame* metadata, uint32_t timeoutMs) = nullptr;
    void (*recvFreeVideoV2)(RecvInstance receiver, const ndi::VideoFrameV2* frame) = nullptr;
    void (*recvFreeAudioV3)(RecvInstance receiver, const ndi::AudioFrameV3* frame) = nullptr;
    void (*recvFreeMetadata)(RecvInstance receiver, const ndi::MetadataFrame* frame) = nullptr;
    void (*recvDestroy)(RecvInstance receiver) = nullptr;

    // Every call was found.
    bool isLoaded() const { return loaded; }
    bool loaded = false;

    // The program's binding, made (and the runtime initialised) on first use. Any thread.
    static const NdiRuntime& get();
};

// The runtime's library name.
constexpr const char* ndi_runtime_library_name = "Processing.NDI.Lib.x64";

} // namespace Kavo
