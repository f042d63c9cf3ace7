#pragma once
// What the output and capture streams hold alike: the ok and in-callback
// flags, their own libsoundio instance, the device, the ring buffer between
// the real-time callback and the owner's thread, the resampler, the device's
// record and the audio system's device list as it was at opening.
//
// Teardown order: the stream's own destructor calls stopCallbacks() and
// destroys its libsoundio stream; this destructor then releases the rest.

#include <atomic>
#include <vector>

#include "audio/audio_system.h"
#include "config/realtime_audio_settings.h"
#include "utils/types.h"

struct SoundIo;
struct SoundIoDevice;
struct SoundIoRingBuffer;
struct SwrContext;

namespace Kavo {

struct AudioStreamCommon {
    AudioStreamCommon() = default;
    AudioStreamCommon(const AudioStreamCommon&) = delete;
    AudioStreamCommon& operator=(const AudioStreamCommon&) = delete;
    ~AudioStreamCommon();

    // Clears ok, then waits (1 ms steps) until no callback is inside.
    void stopCallbacks();

    std::atomic<bool> ok{true};
    std::atomic<bool> inCallback{false};
    SoundIo* soundio = nullptr;
    SoundIoDevice* device = nullptr;
    SoundIoRingBuffer* ring = nullptr;
    SwrContext* resampler = nullptr;
    Config::RealtimeAudioDevice record;
    std::vector<Config::RealtimeAudioDevice> snapshot;
    AudioSystemThreadedApi* audio = nullptr;
    i32 bytesPerFrame = 0;
};

} // namespace Kavo
