#pragma once
// The NDI runtime ("Processing.NDI.Lib.x64", bound by name at run time): the
// calls the source finder and the receiving capture use (their records are in
// ndi_api.h). Without the runtime every call pointer is null and
// NdiRuntime::get().isLoaded() is false; the missing runtime is logged once.
#include <cstdint>

#include "services/capture_devices/ndi_api.h"

namespace Kavo {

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

} // namespace Kavo
