#include "audio/audio_system.h"

#include <soundio/soundio.h>

#include <atomic>
#include <string>
#include <thread>

#include "audio/audio_device.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/mutex.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace Kavo {

using DeviceList = std::vector<Config::RealtimeAudioDevice>;

namespace {

// What the libsoundio callbacks (event thread) and the readers (any thread) share.
struct AudioSystemCallbackShared {
    std::atomic<bool> eventsKeepRunning{true};
    std::atomic<bool> eventsThreadRunning{false};
    std::atomic<bool> connected{false};
    std::atomic<i32> backend{SoundIoBackendNone};
    Mutex<DeviceList> captureDeviceList{"AudioSystemCallbackShared::captureDeviceList"};
    Mutex<DeviceList> outputDeviceList{"AudioSystemCallbackShared::outputDeviceList"};
    Mutex<Config::RealtimeAudioDevice> defaultCaptureDevice{"AudioSystemCallbackShared::defaultCaptureDevice",
                                                            no_audio_device()};
    Mutex<Config::RealtimeAudioDevice> defaultOutputDevice{"AudioSystemCallbackShared::defaultOutputDevice",
                                                           no_audio_device()};
    // The defaults last named in the log (event thread only): a direction
    // without a device is named once when it goes missing, and once more
    // when a device comes back.
    bool defaultsNamed = false;
    std::string namedCaptureId;
    std::string namedOutputId;
};

bool lists_differ(const DeviceList& a, const DeviceList& b) {
    if (a.size() != b.size()) {
        return true;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id) {
            return true;
        }
    }
    return false;
}

bool list_has(const DeviceList& list, const std::string& id) {
    for (const auto& device : list) {
        if (device.id == id) {
            return true;
        }
    }
    return false;
}

DeviceList list_devices(SoundIo* soundio, bool input) {
    DeviceList list;
    const int count = input ? soundio_input_device_count(soundio) : soundio_output_device_count(soundio);
    for (int i = 0; i < count; ++i) {
        SoundIoDevice* device = input ? soundio_get_input_device(soundio, i) : soundio_get_output_device(soundio, i);
        if (!device) {
            continue;
        }
        if (device->probe_error == SoundIoErrorNone && !device->is_raw) {
            list.push_back(to_realtime_audio_device(device));
        }
        soundio_device_unref(device);
    }
    return list;
}

void update_default(SoundIo* soundio, bool input, Mutex<Config::RealtimeAudioDevice>& target) {
    const int index = input ? soundio_default_input_device_index(soundio) : soundio_default_output_device_index(soundio);
    if (index < 0) {
        target.set(no_audio_device());
        return;
    }
    SoundIoDevice* device = input ? soundio_get_input_device(soundio, index) : soundio_get_output_device(soundio, index);
    if (!device) {
        return;
    }
    if (device->probe_error != SoundIoErrorNone) {
        if (input) {
            KAVO_LOG_ERROR("Audio System: Unable to probe audio capture device %s: %s", device->name,
                           soundio_strerror(device->probe_error));
        } else {
            KAVO_LOG_ERROR("Audio System: Unable to probe audio output device %s: %s", device->name,
                           soundio_strerror(device->probe_error));
        }
    } else {
        target.set(to_realtime_audio_device(device));
    }
    soundio_device_unref(device);
}

// One line when a direction's default device goes missing, comes back or is
// replaced (event thread); nothing while it stays as it was.
void name_default(bool first, const char* direction, const char* missingEffect, std::string* namedId,
                  const Config::RealtimeAudioDevice& now) {
    if (!first && now.id == *namedId) {
        return;
    }
    if (now.id.empty()) {
        KAVO_LOG_WARN("Audio System: no audio %s device: %s until one is connected", direction, missingEffect);
    } else if (!first) {
        KAVO_LOG_INFO("Audio System: audio %s device: %s", direction, now.description.c_str());
    }
    *namedId = now.id;
}

// Devices changed (event thread, inside soundio_wait_events).
void update_devices(SoundIo* soundio) {
    auto* shared = static_cast<AudioSystemCallbackShared*>(soundio->userdata);
    shared->captureDeviceList.set(list_devices(soundio, true));
    shared->outputDeviceList.set(list_devices(soundio, false));
    update_default(soundio, false, shared->defaultOutputDevice);
    update_default(soundio, true, shared->defaultCaptureDevice);
    const bool first = !shared->defaultsNamed;
    shared->defaultsNamed = true;
    name_default(first, "output", "no sound is played", &shared->namedOutputId, shared->defaultOutputDevice.copy());
    name_default(first, "capture", "no sound is captured", &shared->namedCaptureId,
                 shared->defaultCaptureDevice.copy());
}

// The back-end went away (event thread): the event loop ends after this call.
void backend_disconnect_callback(SoundIo* soundio, int error) {
    auto* shared = static_cast<AudioSystemCallbackShared*>(soundio->userdata);
    shared->connected = false;
    shared->eventsKeepRunning = false;
    KAVO_LOG_WARN("Audio system backend disconnected: %s: no sound is captured or played until it is back "
                  "(received audio is still recorded); trying again every 2 s",
                  soundio_strerror(error));
}

const char* backend_name(i32 backend) {
    return soundio_backend_name(static_cast<SoundIoBackend>(backend));
}

} // namespace

// libsoundio's ALSA back-end fails to connect on a system without sound
// devices (no /dev/snd to watch) and, on its way out, closes descriptor 0
// twice: descriptors it never opened, whatever file the program holds there.
// Retried every 2 s, that closes the program's own files (settings, file
// watcher). It is tried only where ALSA has a device folder.
bool audio_backend_usable(i32 backend) {
    return backend != SoundIoBackendAlsa || is_directory(alsa_device_folder);
}

std::vector<i32> default_audio_backends() {
    return {SoundIoBackendPulseAudio, SoundIoBackendAlsa};
}

struct AudioSystem::Impl final : AudioSystemThreadedApi {
    SoundIo* soundio = nullptr;
    std::unique_ptr<AudioSystemCallbackShared> shared = std::make_unique<AudioSystemCallbackShared>();
    std::vector<i32> backends;
    RetryTimer reconnectTimer;
    // A failed start or a lost back-end was named: the next connection is
    // named too (render thread).
    bool outageSaid = false;
    std::thread eventThread;
    i32 framesSinceScan = 0;

    Impl(std::vector<i32> order, AudioClock clock) : backends(std::move(order)), reconnectTimer(std::move(clock)) {}

    ~Impl() override {
        stopEventThread();
        if (soundio) {
            soundio_destroy(soundio);
        }
        KAVO_ASSERT(!eventThread.joinable());
    }

    void stopEventThread() {
        shared->eventsKeepRunning = false;
        while (shared->eventsThreadRunning) {
            soundio_wakeup(soundio);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (eventThread.joinable()) {
            KAVO_ASSERT(eventThread.get_id() != std::this_thread::get_id());
            eventThread.join();
        }
    }

    void eventLoop() {
        set_thread_name("AudioSystem Events");
        while (shared->eventsKeepRunning) {
            soundio_wait_events(soundio);
        }
        // A back-end that went away is disconnected by the next connect, after
        // this thread has been joined: disconnecting here would race the
        // wake-ups of stopEventThread.
        shared->eventsThreadRunning = false;
    }

    // *why (optional): each back-end tried and why it did not connect.
    bool connect(std::string* why = nullptr) {
        stopEventThread();
        if (soundio->current_backend != SoundIoBackendNone) {
            soundio_disconnect(soundio);
        }
        bool ok = false;
        std::string reasons;
        for (i32 backend : backends) {
            reasons += reasons.empty() ? "" : "; ";
            if (!audio_backend_usable(backend)) {
                reasons += std::string(backend_name(backend)) + ": not tried, no " + alsa_device_folder;
                continue;
            }
            const int error = soundio_connect_backend(soundio, static_cast<SoundIoBackend>(backend));
            if (error == SoundIoErrorNone) {
                shared->backend = backend;
                ok = true;
                break;
            }
            reasons += std::string(backend_name(backend)) + ": " + soundio_strerror(error);
        }
        if (why != nullptr) {
            *why = reasons;
        }
        shared->connected = ok;
        if (!ok) {
            shared->backend = SoundIoBackendNone;
            return false;
        }
        shared->eventsKeepRunning = true;
        shared->eventsThreadRunning = true;
        eventThread = std::thread([this] { eventLoop(); });
        return true;
    }

    bool isInitialized() override { return shared->connected; }
    DeviceList getCaptureDevices() override { return shared->captureDeviceList.copy(); }
    Config::RealtimeAudioDevice getDefaultCaptureDevice() override { return shared->defaultCaptureDevice.copy(); }
    DeviceList getOutputDevices() override { return shared->outputDeviceList.copy(); }
    Config::RealtimeAudioDevice getDefaultOutputDevice() override { return shared->defaultOutputDevice.copy(); }
    bool hasCaptureDevice(const Config::RealtimeAudioDevice& device) override {
        auto list = shared->captureDeviceList.lock();
        return list_has(*list, device.id);
    }
    bool hasOutputDevice(const Config::RealtimeAudioDevice& device) override {
        auto list = shared->outputDeviceList.lock();
        return list_has(*list, device.id);
    }
    bool captureDevicesChanged(const DeviceList& devices) override {
        auto list = shared->captureDeviceList.lock();
        return lists_differ(devices, *list);
    }
    bool outputDevicesChanged(const DeviceList& devices) override {
        auto list = shared->outputDeviceList.lock();
        return lists_differ(devices, *list);
    }
    i32 backend() override { return shared->connected ? shared->backend.load() : SoundIoBackendNone; }
};

AudioSystem AudioSystem::create(std::vector<i32> backends, AudioClock clock) {
    auto impl = std::make_unique<Impl>(std::move(backends), std::move(clock));
    impl->soundio = soundio_create();
    KAVO_ASSERT(impl->soundio != nullptr);
    impl->soundio->app_name = "Kavo";
    impl->soundio->userdata = impl->shared.get();
    impl->soundio->on_devices_change = update_devices;
    impl->soundio->on_backend_disconnect = backend_disconnect_callback;
    return AudioSystem(std::move(impl));
}

AudioSystem::AudioSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioSystem::AudioSystem() = default;
AudioSystem::~AudioSystem() = default;
AudioSystem::AudioSystem(AudioSystem&& other) noexcept = default;
AudioSystem& AudioSystem::operator=(AudioSystem&& other) noexcept {
    if (this != &other) {
        impl_.reset();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void AudioSystem::initializeOnRenderThread() {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    impl_->reconnectTimer.restart();
    std::string why;
    if (!impl_->connect(&why)) {
        KAVO_LOG_ERROR("Failed to initialize audio system: no sound system answered (%s): no sound is captured or "
                       "played (received audio is still recorded); trying again every 2 s",
                       why.c_str());
        impl_->outageSaid = true;
    }
}

void AudioSystem::update() {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    if (impl_->shared->eventsThreadRunning) {
        // libsoundio's PulseAudio back-end reports a server that went away
        // only when a device query fails, and can miss the wake-up of a change
        // that arrives while the event thread is between waits: a device scan
        // about every 60 frames (once a second) and a wake-up per frame make
        // both show.
        if (++impl_->framesSinceScan >= 60) {
            impl_->framesSinceScan = 0;
            soundio_force_device_scan(impl_->soundio);
        }
        soundio_wakeup(impl_->soundio);
    }
    if (!impl_->shared->connected && impl_->reconnectTimer.elapsedSeconds() > 2.0) {
        // A lost back-end was named by its callback (event thread).
        impl_->outageSaid = true;
        impl_->reconnectTimer.restart();
        if (impl_->connect() && impl_->outageSaid) {
            KAVO_LOG_INFO("Audio system connected to %s: sound is captured and played again",
                          backend_name(impl_->shared->backend.load()));
            impl_->outageSaid = false;
        }
    }
}

AudioSystemThreadedApi* AudioSystem::getThreadedApi() {
    return impl_.get();
}

} // namespace Kavo
