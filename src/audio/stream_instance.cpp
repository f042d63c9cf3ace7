/*
 * Gives an audio stream a libsoundio connection of its own and tears it down again. The loss
 * handler runs inside libsoundio and reaches the stream through the user data pointer alone, so
 * the flag must outlive the instance.
 */
#include "audio/stream_instance.h"

#include <soundio/soundio.h>

#include "audio/audio_system.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

namespace {

void stream_backend_disconnect_callback(SoundIo* soundio, int error) {
    static_cast<std::atomic<bool>*>(soundio->userdata)->store(false);
    KAVO_LOG_WARN("Audio stream's back-end disconnected: %s: the stream ends and opens again once the sound "
                  "system is back",
                  soundio_strerror(error));
}

} // namespace

SoundIo* open_stream_instance(AudioSystemThreadedApi* audio, std::atomic<bool>* ok) {
    SoundIo* soundio = soundio_create();
    KAVO_ASSERT(soundio != nullptr);
    soundio->app_name = "Kavo";
    soundio->userdata = ok;
    // Set before connecting: libsoundio's default handler for a lost back-end ends the process.
    soundio->on_backend_disconnect = stream_backend_disconnect_callback;
    const i32 backend = audio->backend();
    if (backend == SoundIoBackendNone ||
        soundio_connect_backend(soundio, static_cast<SoundIoBackend>(backend)) != SoundIoErrorNone) {
        soundio_destroy(soundio);
        return nullptr;
    }
    // Device lists are a snapshot that stays empty until a flush.
    soundio_flush_events(soundio);
    return soundio;
}

void close_stream_instance(SoundIo* soundio) {
    if (soundio) {
        soundio_disconnect(soundio);
        soundio_destroy(soundio);
    }
}

} // namespace Kavo
