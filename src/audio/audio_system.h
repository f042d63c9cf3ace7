#pragma once
// Kavo::AudioSystem: the engine's one connection to the audio devices. It
// keeps the capture and output device lists and the two default devices up
// to date on its own event thread ("AudioSystem Events"), reconnects after the
// back-end goes away, and answers device questions from any thread through
// Kavo::AudioSystemThreadedApi. It opens no streams: each stream opens its own
// libsoundio instance on the back-end named by `backend()`.
//
// Back-ends are tried in order: PulseAudio, then ALSA (for machines without a
// sound server). Lifecycle: create (not connected) -> initializeOnRenderThread
// -> update once per frame -> destroy, all on the render thread.

#include <memory>
#include <vector>

#include "audio/retry_timer.h"
#include "config/realtime_audio_settings.h"
#include "utils/types.h"

namespace Kavo {

class AudioSystemThreadedApi {
public:
    virtual ~AudioSystemThreadedApi() = default;
    virtual bool isInitialized() = 0;
    virtual std::vector<Config::RealtimeAudioDevice> getCaptureDevices() = 0;
    virtual Config::RealtimeAudioDevice getDefaultCaptureDevice() = 0;
    virtual std::vector<Config::RealtimeAudioDevice> getOutputDevices() = 0;
    virtual Config::RealtimeAudioDevice getDefaultOutputDevice() = 0;
    // A listed device has the record's id.
    virtual bool hasCaptureDevice(const Config::RealtimeAudioDevice& device) = 0;
    virtual bool hasOutputDevice(const Config::RealtimeAudioDevice& device) = 0;
    // The given snapshot differs from the current list in length or in an id.
    virtual bool captureDevicesChanged(const std::vector<Config::RealtimeAudioDevice>& devices) = 0;
    virtual bool outputDevicesChanged(const std::vector<Config::RealtimeAudioDevice>& devices) = 0;
    // The libsoundio back-end (enum SoundIoBackend) of the connection; 0 while
    // not connected. Streams connect their own instances to the same one.
    virtual i32 backend() = 0;
};

// libsoundio back-end codes (enum SoundIoBackend), in the order they are tried.
std::vector<i32> default_audio_backends();

// ALSA's device folder: without it the ALSA back-end is never tried (its
// failed connect would close descriptors of this process).
inline constexpr const char* alsa_device_folder = "/dev/snd";
// Whether a back-end may be tried on this system.
bool audio_backend_usable(i32 backend);

class AudioSystem {
public:
    struct Impl;

    AudioSystem();
    // Ends the process when libsoundio cannot create an instance.
    static AudioSystem create(std::vector<i32> backends = default_audio_backends(),
                              AudioClock clock = process_audio_clock());
    ~AudioSystem();
    AudioSystem(AudioSystem&& other) noexcept;
    AudioSystem& operator=(AudioSystem&& other) noexcept;
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    bool isValid() const { return impl_ != nullptr; }

    // Render thread only. Connects; logs "Failed to initialize audio system"
    // when no back-end is available (update then retries).
    void initializeOnRenderThread();
    // Render thread only, once per frame: reconnects when not connected and
    // the last attempt is more than 2 s old.
    void update();
    AudioSystemThreadedApi* getThreadedApi();

private:
    explicit AudioSystem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
