/*
 * Plays interleaved stereo float samples on the default output device through libsoundio. create
 * opens the device and starts the stream; from then on write scales, resamples and queues each
 * block in a ring buffer, and libsoundio's callback drains that ring in fill. The caller's side
 * moves the write pointer and the callback the read pointer, except when write drops old audio
 * under dropMutex. An error callback clears ok, after which the callback does nothing and write
 * returns 2.
 */
#include "modules/audio_output/audio_output.h"

#include <soundio/soundio.h>

extern "C" {
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_format.h"
#include "audio/audio_system.h"
#include "audio/stream_instance.h"
#include "modules/audio_output/audio_resampler.h"
#include "modules/audio_output/audio_stream_common.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {
// The format write expects from its caller; the resampler is configured with it, and nothing
// checks the samples against it.
constexpr i32 input_channels = 2;
constexpr i32 input_rate = 48000;
} // namespace

// State shared by the caller and the audio callback. The stream's userdata points here, so the
// object must keep its address while the stream exists.
struct AudioOutput::Impl : AudioStreamCommon {
    SoundIoOutStream* stream = nullptr;
    // Held by write while it drops old audio; the callback only tries it and
    // plays silence for that request when it is taken, so it never blocks.
    std::mutex dropMutex;
    // Resampler output, kept between writes so its memory is reused.
    std::vector<u8> converted;
    std::vector<float> scaled; // the caller's samples at the stream's volume
    // Applied in software: not every libsoundio back-end has a stream volume.
    float volume = 1.0f;

    // Callbacks are stopped first because they use this object. The stream is then destroyed
    // before the base class destructor runs.
    ~Impl() {
        stopCallbacks();
        if (stream) {
            soundio_outstream_destroy(stream);
        }
    }

    bool init(i32 flag);
    void fill(SoundIoOutStream* out, int frameCountMax);
};

namespace {

void write_callback(SoundIoOutStream* out, int /*frameCountMin*/, int frameCountMax) {
    auto* impl = static_cast<AudioOutput::Impl*>(out->userdata);
    // libsoundio creates the thread, so its name can only be set from inside a callback.
    set_thread_name("Audio output");
    if (!impl->ok) {
        return;
    }
    impl->inCallback = true;
    impl->fill(out, frameCountMax);
    impl->inCallback = false;
}

void underflow_callback(SoundIoOutStream* /*out*/) {}

// Replaces libsoundio's default handler, which aborts the process.
void error_callback(SoundIoOutStream* out, int /*error*/) {
    static_cast<AudioOutput::Impl*>(out->userdata)->ok = false;
}

} // namespace

void AudioOutput::Impl::fill(SoundIoOutStream* out, int frameCountMax) {
    // Held until the function returns, so write cannot move the read pointer while source is being
    // copied.
    std::unique_lock<std::mutex> dropping(dropMutex, std::try_to_lock);
    const i32 channels = out->layout.channel_count;
    const i32 available = dropping.owns_lock() ? soundio_ring_buffer_fill_count(ring) / bytesPerFrame : 0;
    // A partial block would click: play silence until a whole request is queued.
    const bool fromRing = available >= frameCountMax;
    // libsoundio maps the ring's memory twice in a row, so a read that crosses the end stays
    // contiguous.
    const char* source = fromRing ? soundio_ring_buffer_read_ptr(ring) : nullptr;
    const i32 bytesPerSample = bytesPerFrame / channels;
    int left = frameCountMax;
    while (left > 0) {
        SoundIoChannelArea* areas = nullptr;
        int frames = left;
        // The call may lower frames below what was asked for, hence the loop until the whole
        // request is served.
        if (int err = soundio_outstream_begin_write(out, &areas, &frames)) {
            KAVO_LOG_ERROR("Audio render begin write error: %s", soundio_strerror(err));
            return;
        }
        if (frames == 0) {
            break;
        }
        for (int f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c) {
                if (fromRing) {
                    std::memcpy(areas[c].ptr, source + c * bytesPerSample, static_cast<size_t>(bytesPerSample));
                } else {
                    std::memset(areas[c].ptr, 0, static_cast<size_t>(bytesPerSample));
                }
                // The step lets the same loop serve interleaved and planar device buffers.
                areas[c].ptr += areas[c].step;
            }
            if (fromRing) {
                source += bytesPerFrame;
            }
        }
        if (int err = soundio_outstream_end_write(out)) {
            KAVO_LOG_ERROR("Audio render end write error: %s", soundio_strerror(err));
            return;
        }
        left -= frames;
    }
    if (fromRing) {
        // Consumes only the frames handed to the device, which is fewer than requested if the loop
        // ended on zero frames.
        soundio_ring_buffer_advance_read_ptr(ring, (frameCountMax - left) * bytesPerFrame);
    }
}

// Opens device, stream, ring and resampler in that order. A failure returns false and leaves what
// was already created to the destructors.
bool AudioOutput::Impl::init(i32 flag) {
    if (flag == 0) {
        converted.reserve(23040);
    }
    soundio = open_stream_instance(audio, &ok);
    if (!soundio) {
        return false;
    }
    const int index = soundio_default_output_device_index(soundio);
    if (index < 0) {
        KAVO_LOG_ERROR("Error getting default output audio device");
        return false;
    }
    device = soundio_get_output_device(soundio, index);
    if (!device) {
        KAVO_LOG_ERROR("Could not get the requested audio device");
        return false;
    }
    if (device->probe_error) {
        KAVO_LOG_ERROR("Audio Output: Unable to probe audio output device %s: %s", device->name,
                       soundio_strerror(device->probe_error));
        return false;
    }
    record = to_realtime_audio_device(device);
    if (!soundio_device_supports_format(device, SoundIoFormatFloat32LE)) {
        KAVO_LOG_ERROR("Audio device %s does not support 32 bit float (both Windows and Linux should always support "
                       "this)",
                       device->name);
        return false;
    }
    stream = soundio_outstream_create(device);
    KAVO_ASSERT(stream != nullptr);
    stream->format = SoundIoFormatFloat32LE;
    // May differ from 48000, in which case the resampler bridges the two rates.
    stream->sample_rate = soundio_device_nearest_sample_rate(device, input_rate);
    if (stream->sample_rate != 48000 && stream->sample_rate != 44100 && stream->sample_rate != 16000) {
        KAVO_LOG_ERROR("Realtime Audio system only supports 48000, 44100 or 16000 Hz sample rates");
        return false;
    }
    // In seconds: asks for a 5 ms device buffer, so that most queued audio sits in the ring, where
    // write can drop it.
    stream->software_latency = 0.005;
    stream->userdata = this;
    stream->write_callback = write_callback;
    stream->underflow_callback = underflow_callback;
    stream->error_callback = error_callback;
    if (int err = soundio_outstream_open(stream)) {
        KAVO_LOG_ERROR("Unable to open audio output stream: %s\nDevice: %s\nFormat: %s\nSample rate: %d\nLayout: %s",
                       soundio_strerror(err), device->name, soundio_format_string(stream->format),
                       stream->sample_rate, stream->layout.name ? stream->layout.name : "");
        return false;
    }
    // Valid only after the stream has been opened, which is when libsoundio computes it.
    bytesPerFrame = stream->bytes_per_frame;
    // Room for at least one second: 8 bytes per frame at 48000 Hz asks for 384000 bytes. It must
    // exist before the start below, since callbacks read from it.
    ring = soundio_ring_buffer_create(soundio, bytesPerFrame * stream->sample_rate);
    KAVO_ASSERT(ring != nullptr);
    if (int err = soundio_outstream_start(stream)) {
        KAVO_LOG_ERROR("Unable to start audio output stream: %s", soundio_strerror(err));
        return false;
    }
    if (int err = soundio_outstream_clear_buffer(stream)) {
        KAVO_LOG_ERROR("Unable to clear outstream: %s", soundio_strerror(err));
        return false;
    }
    // Can follow the start because only write uses the resampler, and write cannot be called
    // before create returns.
    resampler = create_audio_resampler(
        {input_rate, input_channels, soundio_to_av_sample_format(SoundIoFormatFloat32LE)},
        {stream->sample_rate, stream->layout.channel_count, soundio_to_av_sample_format(stream->format)});
    return resampler != nullptr;
}

std::unique_ptr<AudioOutput> AudioOutput::create(AudioSystemThreadedApi* audio, i32 flag) {
    auto impl = std::make_unique<Impl>();
    impl->audio = audio;
    // Taken before the device is opened, so a change during opening is still noticed by the first
    // write.
    impl->snapshot = audio->getOutputDevices();
    if (!audio->isInitialized() || !impl->init(flag)) {
        return nullptr;
    }
    return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(impl)));
}

AudioOutput::AudioOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
AudioOutput::~AudioOutput() = default;

// Queues one block of frames * 2 floats, first dropping the oldest queued audio beyond limitMs.
// Returns 0 when the block was taken and 2 when it was not queued, because the stream failed, the
// devices changed or there was no room. The ring and the scratch buffers allow one writing thread
// at a time.
i32 AudioOutput::write(const float* samples, i32 frames, i32 limitMs) {
    KAVO_ASSERT(frames >= 1);
    Impl& d = *impl_;
    if (!d.ok || d.audio->outputDevicesChanged(d.snapshot) || d.audio->getDefaultOutputDevice().id != d.record.id) {
        return 2;
    }
    // An upper bound that includes samples the resampler still holds from earlier calls.
    const int bound = swr_get_out_samples(d.resampler, frames);
    KAVO_ASSERT(bound >= 0);
    d.converted.resize(static_cast<size_t>(bound) * static_cast<size_t>(d.bytesPerFrame));
    u8* out = d.converted.data();
    const u8* in = reinterpret_cast<const u8*>(samples);
    if (d.volume != 1.0f) {
        // The caller's samples are const, so scaling works on a copy; at full volume the copy is
        // skipped.
        d.scaled.assign(samples, samples + static_cast<size_t>(frames) * input_channels);
        for (float& sample : d.scaled) {
            sample *= d.volume;
        }
        in = reinterpret_cast<const u8*>(d.scaled.data());
    }
    const int framesOut = swr_convert(d.resampler, &out, bound, &in, frames);
    KAVO_ASSERT(framesOut >= 0);
    // The resampler may keep a short block for the next call. Leaving here also keeps blockMs
    // below from being 0, which would break the division.
    if (framesOut == 0) {
        return 0;
    }
    const i32 used = framesOut * d.bytesPerFrame;
    const i32 capacity = soundio_ring_buffer_capacity(d.ring);
    const i32 rate = d.stream->sample_rate;
    // The limit in bytes, held to whole frames and to what the ring can take
    // beside this block, so a large limit can never fill the ring for good.
    const r32 blockMs = static_cast<r32>(framesOut) / static_cast<r32>(rate) * 1000.0f;
    // For 480 frames at 48000 Hz and 8 bytes per frame, blockMs is 10 and used is 3840, so a
    // limitMs of 50 gives 19200 bytes.
    const r32 limitBytes = static_cast<r32>(std::max(limitMs, 0)) / blockMs * static_cast<r32>(used);
    i32 limit = KAVO_CAST(i32, std::min(limitBytes, static_cast<r32>(capacity - used)));
    limit -= limit % d.bytesPerFrame;
    {
        // Dropping moves the read pointer, which otherwise belongs to the callback, so the
        // callback has to be kept out meanwhile.
        std::lock_guard<std::mutex> dropping(d.dropMutex);
        const i32 fill = soundio_ring_buffer_fill_count(d.ring);
        if (fill > limit) {
            if (soundio_outstream_clear_buffer(d.stream) != SoundIoErrorNone) {
                return 2;
            }
            // Skips the oldest bytes: a fill of 23040 against a limit of 19200 drops 3840. Both
            // being whole frames keeps the channels aligned.
            soundio_ring_buffer_advance_read_ptr(d.ring, fill - limit);
        }
    }
    if (soundio_ring_buffer_free_count(d.ring) < used) {
        return 2;
    }
    std::memcpy(soundio_ring_buffer_write_ptr(d.ring), d.converted.data(), static_cast<size_t>(used));
    // Comes after the copy, since moving the pointer is what makes the bytes visible to the
    // callback.
    soundio_ring_buffer_advance_write_ptr(d.ring, used);
    return 0;
}

// Takes effect with the next write; audio already queued keeps its old volume.
void AudioOutput::setVolume(float volume) {
    impl_->volume = std::clamp(volume, 0.0f, 1.0f);
}

float AudioOutput::getVolume() {
    return impl_->stream ? impl_->volume : 0.0f;
}

// Counts whole frames in the ring only, not what the device has already taken: 19200 bytes at 8
// per frame are 2400 frames, or 50 ms at 48000 Hz.
r64 AudioOutput::queuedMs() {
    const i32 fill = soundio_ring_buffer_fill_count(impl_->ring);
    return static_cast<r64>(fill / impl_->bytesPerFrame) * 1000.0 / impl_->stream->sample_rate;
}

i32 AudioOutput::sampleRate() const {
    return impl_->stream->sample_rate;
}

} // namespace Kavo
