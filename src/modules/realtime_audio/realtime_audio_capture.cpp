/*
 * Records an input device through the audio back-end and hands it out as fixed periods of 48 kHz
 * stereo float. The back-end's thread is the producer: take() or onRecorded() copies device frames
 * into a ring buffer, publishes the fill level under the mutex and wakes the reader. readPeriod()
 * is the consumer: it waits for one period in the device's format, copies it out and resamples it
 * outside the lock. The shared end signal is ok, cleared by a device error or interrupt(). init()
 * builds ring and resampler before recording starts, since the callbacks use the ring.
 */
#include "modules/realtime_audio/realtime_audio_capture.h"

#include <soundio/soundio.h>

extern "C" {
#include <libswresample/swresample.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_format.h"
#include "audio/audio_system.h"
#include "audio/pulse_record_stream.h"
#include "audio/stream_instance.h"
#include "modules/audio_output/audio_resampler.h"
#include "modules/audio_output/audio_stream_common.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {
constexpr i32 output_rate = 48000;
constexpr i32 output_channels = 2;
} // namespace

// Scales in 64 bits, so the product of samples and rate cannot overflow before the division.
// Example: 480 frames of stereo at 44100 Hz are 960 * 44100 / 48000 = 882 samples. 120 frames of
// stereo would give 220.5 samples, so the result is false and *samples stays untouched.
bool capture_period_samples(i32 periodFrames, i32 channels, i32 rate, i32* samples) {
    const i64 s = static_cast<i64>(periodFrames) * channels;
    if (rate != output_rate && (s * rate) % output_rate != 0) {
        return false;
    }
    *samples = static_cast<i32>(s * rate / output_rate);
    return true;
}

// State shared by the back-end's thread, which writes the ring, and the reader, which empties it.
// It is the userdata of the libsoundio stream and the callback object of the PulseAudio stream, so
// its address must stay fixed while either is open.
struct RealtimeAudioCapture::Impl : AudioStreamCommon, PulseRecordStreamCallbacks {
    SoundIoInStream* stream = nullptr;
    // On PulseAudio the device records through a stream of this program's
    // own, which asks for one period at a time (libsoundio's leaves the
    // fragment to the server: seconds); `stream` then stays null.
    std::unique_ptr<PulseRecordStream> pulse;
    i32 sampleRate = 0;
    bool useDefault = false;
    i32 periodFrames = 0;
    std::vector<u8> periodBuffer; // one period in the device's format
    // Fill level of the ring as last published by either side; readPeriod() compares it with the
    // size of one period.
    std::atomic<i32> fillBytes{0};
    std::atomic<u64> latencyNs{0};
    std::atomic<i64> overflows{0};
    // Part of the overflow count already reported. Plain integer, because readPeriod() alone
    // touches it.
    i64 overflowsLogged = 0;
    // Guards the reader's side of the ring: fillBytes as the reader waits on it (dataReady), the read and
    // advance of a period, and ok as interrupt() clears it.
    std::mutex mutex;
    std::condition_variable dataReady;

    // The recording sources are closed in the body, while the mutex, the condition variable and
    // the base part still exist, because their callbacks use them.
    ~Impl() override {
        stopCallbacks();
        pulse.reset();
        if (stream) {
            soundio_instream_destroy(stream);
        }
    }

    bool init();
    bool openSoundioStream(i32* rate, i32* channels);
    void take(SoundIoInStream* in, int frameCountMin, int frameCountMax);
    // PulseRecordStreamCallbacks, on the record stream's main loop thread.
    void onRecorded(const void* data, size_t bytes, u64 latency) override;
    void onFailed() override;
};

namespace {

// Once ok is cleared the callback returns without reading, so nothing more enters the ring.
// inCallback is true for the whole time take() works on the ring.
void read_callback(SoundIoInStream* in, int frameCountMin, int frameCountMax) {
    auto* impl = static_cast<RealtimeAudioCapture::Impl*>(in->userdata);
    set_thread_name("Audio capture");
    if (!impl->ok) {
        return;
    }
    impl->inCallback = true;
    impl->take(in, frameCountMin, frameCountMax);
    impl->inCallback = false;
}

// Losses are counted in take(), from the room left in the ring; the back-end's own report adds
// nothing to that count.
void overflow_callback(SoundIoInStream* /*in*/) {}

// Ends the capture: the woken reader finds ok cleared and returns read_lost, after which its owner
// has to open a new capture.
void error_callback(SoundIoInStream* in, int /*error*/) {
    auto* impl = static_cast<RealtimeAudioCapture::Impl*>(in->userdata);
    impl->ok = false;
    impl->dataReady.notify_all();
}

} // namespace

void RealtimeAudioCapture::Impl::take(SoundIoInStream* in, int frameCountMin, int frameCountMax) {
    double latency = 0.0;
    if (soundio_instream_get_latency(in, &latency) == SoundIoErrorNone) {
        latencyNs = static_cast<u64>(latency * 1e9);
    }
    const int freeFrames = soundio_ring_buffer_free_count(ring) / bytesPerFrame;
    // The test for zero is needed as well, because the minimum may itself be 0. Nothing is read in
    // this case, and the whole request counts as one overflow.
    if (freeFrames < frameCountMin || freeFrames == 0) {
        ++overflows; // logged by the reader: no logging on the real-time thread
        return;
    }
    // With room for less than the maximum, just what fits is read. The minimum is still met, as
    // the check above has shown.
    const int wanted = std::min(freeFrames, frameCountMax);
    // libsoundio maps the ring's memory twice in a row, so the copy may run past the end of the
    // buffer without being split.
    char* dest = soundio_ring_buffer_write_ptr(ring);
    const int channels = in->layout.channel_count;
    const int bytesPerSample = bytesPerFrame / channels;
    int left = wanted;
    while (left > 0) {
        SoundIoChannelArea* areas = nullptr;
        // In and out value: begin_read may grant fewer frames than asked for, hence the loop. An
        // error return below leaves the write pointer where it was, so the reader does not see a
        // partly copied request.
        int frames = left;
        if (int err = soundio_instream_begin_read(in, &areas, &frames)) {
            KAVO_LOG_ERROR("Audio capture begin read error: %s", soundio_strerror(err));
            return;
        }
        if (frames == 0) {
            break;
        }
        if (!areas) {
            // A hole in the stream: silence of its length.
            std::memset(dest, 0, static_cast<size_t>(frames * bytesPerFrame));
            dest += frames * bytesPerFrame;
        } else {
            // Each channel has its own start and step, so this interleaves the samples whether the
            // device delivers them interleaved or channel by channel.
            for (int f = 0; f < frames; ++f) {
                for (int c = 0; c < channels; ++c) {
                    std::memcpy(dest, areas[c].ptr, static_cast<size_t>(bytesPerSample));
                    areas[c].ptr += areas[c].step;
                    dest += bytesPerSample;
                }
            }
        }
        if (int err = soundio_instream_end_read(in)) {
            KAVO_LOG_ERROR("Audio capture end read error: %s", soundio_strerror(err));
            return;
        }
        left -= frames;
    }
    // Publishes what was really copied; left is above 0 if the back-end ran out of frames early.
    soundio_ring_buffer_advance_write_ptr(ring, (wanted - left) * bytesPerFrame);
    {
        // Taking the mutex for the store keeps it from falling between the reader's test of
        // fillBytes and its going to sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> guard(mutex);
        fillBytes = soundio_ring_buffer_fill_count(ring);
    }
    dataReady.notify_all();
}

// Takes as many whole frames as fit and drops the rest of the block, counting one overflow per
// shortened block. Example: 3840 bytes offered, 3001 free, 8 bytes a frame: 3000 bytes are stored.
// A partial frame would shift the channels of everything after it.
void RealtimeAudioCapture::Impl::onRecorded(const void* data, size_t bytes, u64 latency) {
    set_thread_name("Audio capture");
    if (!ok) {
        return;
    }
    inCallback = true;
    latencyNs = latency;
    const size_t freeBytes = static_cast<size_t>(soundio_ring_buffer_free_count(ring));
    size_t taken = std::min(bytes, freeBytes);
    taken -= taken % static_cast<size_t>(bytesPerFrame);
    if (taken < bytes) {
        ++overflows; // logged by the reader: no logging on the real-time thread
    }
    if (taken > 0) {
        char* dest = soundio_ring_buffer_write_ptr(ring);
        if (data) {
            std::memcpy(dest, data, taken);
        } else {
            std::memset(dest, 0, taken); // a hole in the stream: silence of its length
        }
        soundio_ring_buffer_advance_write_ptr(ring, static_cast<int>(taken));
        {
            std::lock_guard<std::mutex> guard(mutex);
            fillBytes = soundio_ring_buffer_fill_count(ring);
        }
        dataReady.notify_all();
    }
    inCallback = false;
}

void RealtimeAudioCapture::Impl::onFailed() {
    ok = false;
    dataReady.notify_all();
}

// Opens the stream but does not start it: its callback needs the ring, which init() can size only
// from the values returned here. Frame size, rate and layout are read after opening, when
// libsoundio has settled them. A stream that failed to open is left to the destructor.
bool RealtimeAudioCapture::Impl::openSoundioStream(i32* rate, i32* channels) {
    stream = soundio_instream_create(device);
    KAVO_ASSERT(stream != nullptr);
    stream->format = SoundIoFormatFloat32LE;
    stream->sample_rate = soundio_device_nearest_sample_rate(device, output_rate);
    stream->software_latency = 0.005;
    stream->userdata = this;
    stream->read_callback = read_callback;
    stream->overflow_callback = overflow_callback;
    stream->error_callback = error_callback;
    if (int err = soundio_instream_open(stream)) {
        KAVO_LOG_ERROR("Unable to open audio input stream: %s\nDevice: %s\nFormat: %s\nSample rate: %d\nLayout: %s",
                       soundio_strerror(err), device->name, soundio_format_string(stream->format),
                       stream->sample_rate, stream->layout.name ? stream->layout.name : "");
        return false;
    }
    bytesPerFrame = stream->bytes_per_frame;
    *rate = stream->sample_rate;
    *channels = stream->layout.channel_count;
    return true;
}

// Finds the device, opens it, then builds ring, period buffer and resampler, and starts recording
// last. After a false from any step create() destroys the whole Impl, so the early returns need no
// cleanup of their own.
bool RealtimeAudioCapture::Impl::init() {
    soundio = open_stream_instance(audio, &ok);
    if (!soundio) {
        return false;
    }
    const std::string wantedId = useDefault ? audio->getDefaultCaptureDevice().id : record.id;
    int found = -1;
    const int count = soundio_input_device_count(soundio);
    for (int i = 0; i < count; ++i) {
        SoundIoDevice* candidate = soundio_get_input_device(soundio, i);
        if (!candidate) {
            continue;
        }
        // Raw devices and those that could not be probed are passed over. The index is remembered
        // instead of the pointer, because every candidate's reference is released at once; the
        // chosen device is fetched again below with a reference of its own.
        if (candidate->probe_error == SoundIoErrorNone && !candidate->is_raw && wantedId == candidate->id) {
            found = i;
        }
        soundio_device_unref(candidate);
    }
    if (found < 0) {
        KAVO_LOG_ERROR("Could not find the requested audio device");
        return false;
    }
    device = soundio_get_input_device(soundio, found);
    if (!device) {
        KAVO_LOG_ERROR("Could not get the requested audio device");
        return false;
    }
    if (device->probe_error) {
        KAVO_LOG_ERROR("Audio Capture: Unable to probe audio device %s: %s", device->name,
                       soundio_strerror(device->probe_error));
        return false;
    }
    // From here on record describes the device really opened. In use-default mode readPeriod()
    // compares its id with the current default to notice a switch.
    record = to_realtime_audio_device(device);
    if (!soundio_device_supports_format(device, SoundIoFormatFloat32LE)) {
        KAVO_LOG_ERROR("Audio device %s does not support 32 bit float (both Windows and Linux should always support "
                       "this)",
                       device->name);
        return false;
    }
    // The device's own rate nearest to 48 kHz and its channel layout, in
    // 32-bit float either way.
    const bool throughPulse = audio->backend() == SoundIoBackendPulseAudio;
    // Used as they are for PulseAudio, where no libsoundio stream is opened; otherwise
    // openSoundioStream() replaces them with the values of the opened stream.
    i32 rate = soundio_device_nearest_sample_rate(device, output_rate);
    i32 channels = device->current_layout.channel_count;
    if (throughPulse) {
        bytesPerFrame = static_cast<i32>(sizeof(float)) * channels;
    } else if (!openSoundioStream(&rate, &channels)) {
        return false;
    }
    sampleRate = rate;
    // Two seconds of audio: stereo float at 48 kHz takes 8 * 48000 * 2 = 768000 bytes. libsoundio
    // takes an int, hence the check in 64 bits first.
    const i64 ringBytes = static_cast<i64>(bytesPerFrame) * rate * 2;
    KAVO_ASSERT(ringBytes <= INT32_MAX);
    ring = soundio_ring_buffer_create(soundio, static_cast<int>(ringBytes));
    KAVO_ASSERT(ring != nullptr);
    i32 samples = 0;
    if (!capture_period_samples(periodFrames, channels, rate, &samples)) {
        KAVO_LOG_ERROR("Period %d not supported with the microphone sample rate: %d\nPlease increase period",
                       periodFrames, rate);
        return false;
    }
    periodBuffer.resize(static_cast<size_t>(samples) * sizeof(float));
    if (channels != 1 && channels != 2) {
        KAVO_LOG_ERROR("Audio device does not support mono or stereo");
        return false;
    }
    // Float on both sides, so this changes just the rate and the channel count: a mono microphone
    // comes out as stereo.
    resampler = create_audio_resampler({rate, channels, soundio_to_av_sample_format(SoundIoFormatFloat32LE)},
                                       {output_rate, output_channels, soundio_to_av_sample_format(SoundIoFormatFloat32LE)});
    if (!resampler) {
        return false;
    }
    if (throughPulse) {
        // One period a fragment: the link sends each period as it is recorded.
        std::string why;
        // Comes after the ring and the resampler, so that a callback finds them ready. The
        // fragment is given in frames: 960 stereo samples are 480.
        pulse = PulseRecordStream::open({device->id, rate, channels, samples / channels, "Kavo"}, this, &why);
        if (!pulse) {
            KAVO_LOG_ERROR("Unable to open audio input stream: %s\nDevice: %s\nFormat: %s\nSample rate: %d\nLayout: %s",
                           why.c_str(), device->name, soundio_format_string(SoundIoFormatFloat32LE), rate,
                           device->current_layout.name ? device->current_layout.name : "");
            return false;
        }
        return true;
    }
    if (int err = soundio_instream_start(stream)) {
        KAVO_LOG_ERROR("Unable to start audio input stream: %s", soundio_strerror(err));
        return false;
    }
    return true;
}

std::unique_ptr<RealtimeAudioCapture> RealtimeAudioCapture::create(AudioSystemThreadedApi* audio,
                                                                   const Config::RealtimeAudioDevice& device,
                                                                   bool useDefault, i32 periodFrames) {
    auto impl = std::make_unique<Impl>();
    impl->audio = audio;
    impl->record = device;
    impl->useDefault = useDefault;
    impl->periodFrames = periodFrames;
    // Taken before the device is opened, so that readPeriod() can also notice a change of the
    // device list during opening.
    impl->snapshot = audio->getCaptureDevices();
    if (!audio->isInitialized() || !impl->init()) {
        return nullptr;
    }
    return std::unique_ptr<RealtimeAudioCapture>(new RealtimeAudioCapture(std::move(impl)));
}

RealtimeAudioCapture::RealtimeAudioCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete; the header knows it by name alone, and unique_ptr needs
// the full type to delete it.
RealtimeAudioCapture::~RealtimeAudioCapture() = default;

i32 RealtimeAudioCapture::readPeriod(float* buffer) {
    Impl& d = *impl_;
    const i64 overflows = d.overflows.load();
    if (overflows != d.overflowsLogged) {
        KAVO_LOG_ERROR("Audio capture ring buffer overflow (%lld times)",
                       static_cast<long long>(overflows - d.overflowsLogged));
        d.overflowsLogged = overflows;
    }
    // Checked before waiting, so a removed device or a changed default is reported even if the
    // ring still holds a full period.
    if (!d.ok || d.audio->captureDevicesChanged(d.snapshot) ||
        (d.useDefault && d.audio->getDefaultCaptureDevice().id != d.record.id)) {
        return read_lost;
    }
    const i32 periodBytes = static_cast<i32>(d.periodBuffer.size());
    std::unique_lock<std::mutex> lock(d.mutex);
    const bool ready = d.dataReady.wait_for(lock, std::chrono::milliseconds(1000),
                                            [&] { return d.fillBytes >= periodBytes || !d.ok; });
    // Tested before the timeout, so an interrupted capture reports read_lost and not read_timeout,
    // even with a period ready.
    if (!d.ok) {
        return read_lost;
    }
    if (!ready) {
        return read_timeout;
    }
    std::memcpy(d.periodBuffer.data(), soundio_ring_buffer_read_ptr(d.ring), d.periodBuffer.size());
    soundio_ring_buffer_advance_read_ptr(d.ring, periodBytes);
    d.fillBytes = soundio_ring_buffer_fill_count(d.ring);
    // Conversion works on the private copy, so the back-end's thread does not have to wait for the
    // resampler when it publishes new data.
    lock.unlock();
    u8* out = reinterpret_cast<u8*>(buffer);
    const u8* in = d.periodBuffer.data();
    const int inFrames = periodBytes / d.bytesPerFrame;
    const int converted = swr_convert(d.resampler, &out, d.periodFrames, &in, inFrames);
    KAVO_ASSERT(converted >= 0);
    return read_ok;
}

u64 RealtimeAudioCapture::getLatencyNs() const {
    return impl_->latencyNs;
}

// Clearing ok under the mutex closes the gap between the reader's test and its sleep, so the
// notification cannot be missed.
void RealtimeAudioCapture::interrupt() {
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        impl_->ok = false;
    }
    impl_->dataReady.notify_all();
}

bool RealtimeAudioCapture::isAudioSystemInitialized() {
    return impl_->audio->isInitialized();
}

i64 RealtimeAudioCapture::overflowCount() const {
    return impl_->overflows;
}

} // namespace Kavo
