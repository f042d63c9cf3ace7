/*
 * Waits out the real-time callback, and at destruction frees the shared stream state, device and
 * ring buffer before the libsoundio instance is closed.
 */
#include "modules/audio_output/audio_stream_common.h"

#include <soundio/soundio.h>

extern "C" {
#include <libswresample/swresample.h>
}

#include <chrono>
#include <thread>

#include "audio/stream_instance.h"

namespace Kavo {

void AudioStreamCommon::stopCallbacks() {
    ok = false;
    while (inCallback) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

AudioStreamCommon::~AudioStreamCommon() {
    // Device and ring may still be null here; swr_free copes with a null context itself.
    if (device) {
        soundio_device_unref(device);
    }
    if (ring) {
        soundio_ring_buffer_destroy(ring);
    }
    close_stream_instance(soundio);
    swr_free(&resampler);
}

} // namespace Kavo
