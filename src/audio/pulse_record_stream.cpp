/*
 * Records from a PulseAudio source on a threaded main loop and hands each fragment, with its
 * latency, to the caller's callbacks. Opening is synchronous: `open` starts the loop, then sleeps
 * under the loop's lock until the context and after it the stream are ready, woken by the state
 * callbacks. From then on the loop's thread drives everything through `stream_read`, and
 * destroying the object stops that thread before anything is released.
 */
#include "audio/pulse_record_stream.h"

#include <pulse/pulseaudio.h>

#include <atomic>

namespace Kavo {

// The callbacks object is borrowed and must outlive this one. The other pointers are owned and may
// still be null when `open` gives up halfway, so the destructor checks each.
struct PulseRecordStream::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    PulseRecordStreamCallbacks* callbacks = nullptr;
    // Set once the owner tears the stream down: callbacks stop reaching it.
    std::atomic<bool> closing{false};

    ~Impl() {
        closing = true;
        // Joins the loop's thread, so no callback is running past this point. It must be called
        // without the loop's lock and never from a callback, where the thread would wait for
        // itself.
        if (loop) {
            pa_threaded_mainloop_stop(loop);
        }
        if (stream) {
            // Disconnecting changes the state on this thread, so the callbacks are detached first.
            // The loop goes last because context and stream still use it.
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) {
            pa_threaded_mainloop_free(loop);
        }
    }

    std::string failure() const { return pa_strerror(pa_context_errno(context)); }
};

namespace {

void context_state(pa_context* context, void* raw) {
    auto* d = static_cast<PulseRecordStream::Impl*>(raw);
    const pa_context_state_t state = pa_context_get_state(context);
    // A failure during `open` is also reported here, so `onFailed` can arrive before `open`
    // returns null.
    if (state == PA_CONTEXT_FAILED && !d->closing) {
        d->callbacks->onFailed();
    }
    pa_threaded_mainloop_signal(d->loop, 0);
}

void stream_state(pa_stream* stream, void* raw) {
    auto* d = static_cast<PulseRecordStream::Impl*>(raw);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED && !d->closing) {
        d->callbacks->onFailed();
    }
    pa_threaded_mainloop_signal(d->loop, 0);
}

void stream_read(pa_stream* stream, size_t /*bytes*/, void* raw) {
    auto* d = static_cast<PulseRecordStream::Impl*>(raw);
    for (;;) {
        const void* data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream, &data, &length) != 0) {
            if (!d->closing) {
                d->callbacks->onFailed();
            }
            return;
        }
        // Only an empty buffer has length 0. A hole in the recording has a length but null data;
        // it is passed on like that and must still be dropped.
        if (length == 0) {
            return; // nothing more buffered
        }
        pa_usec_t latency = 0;
        int negative = 0;
        // Fails while no timing information has arrived yet; the latency then counts as 0, as does
        // a negative one.
        if (pa_stream_get_latency(stream, &latency, &negative) != 0 || negative) {
            latency = 0;
        }
        if (!d->closing) {
            // Microseconds to nanoseconds: 5000 becomes 5000000.
            d->callbacks->onRecorded(data, length, static_cast<u64>(latency) * 1000u);
        }
        pa_stream_drop(stream);
    }
}

// Waits (main loop locked) until the state leaves its connecting steps.
template <typename State, typename Get>
bool wait_ready(pa_threaded_mainloop* loop, Get get, State ready, State failed, State terminated) {
    for (;;) {
        const State state = get();
        if (state == ready) {
            return true;
        }
        if (state == failed || state == terminated) {
            return false;
        }
        // Releases the lock while sleeping and retakes it before returning, so no state change
        // slips between check and wait. Wake-ups carry no meaning of their own, hence the loop.
        pa_threaded_mainloop_wait(loop);
    }
}

} // namespace

std::unique_ptr<PulseRecordStream> PulseRecordStream::open(const PulseRecordRequest& request,
                                                           PulseRecordStreamCallbacks* callbacks,
                                                           std::string* error) {
    auto d = std::make_unique<Impl>();
    d->callbacks = callbacks;
    d->loop = pa_threaded_mainloop_new();
    if (!d->loop) {
        *error = "no PulseAudio main loop";
        return nullptr;
    }
    d->context = pa_context_new(pa_threaded_mainloop_get_api(d->loop), request.applicationName);
    if (!d->context) {
        *error = "no PulseAudio context";
        return nullptr;
    }
    pa_context_set_state_callback(d->context, context_state, d.get());
    if (pa_context_connect(d->context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        *error = d->failure();
        return nullptr;
    }
    if (pa_threaded_mainloop_start(d->loop) < 0) {
        *error = "the PulseAudio main loop did not start";
        return nullptr;
    }
    pa_threaded_mainloop_lock(d->loop);
    // Unlocks before `d` is destroyed on return, since stopping the loop with the lock held would
    // deadlock. The reason is read by the caller while still locked.
    const auto unlock_with = [&](const std::string& why) {
        *error = why;
        pa_threaded_mainloop_unlock(d->loop);
        return nullptr;
    };
    pa_context* context = d->context;
    if (!wait_ready(d->loop, [&] { return pa_context_get_state(context); }, PA_CONTEXT_READY, PA_CONTEXT_FAILED,
                    PA_CONTEXT_TERMINATED)) {
        return unlock_with(d->failure());
    }
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<uint32_t>(request.rate);
    spec.channels = static_cast<uint8_t>(request.channels);
    if (!pa_sample_spec_valid(&spec)) {
        return unlock_with("the sample format is not valid for PulseAudio");
    }
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    d->stream = pa_stream_new(d->context, "Kavo capture", &spec, &map);
    if (!d->stream) {
        return unlock_with(d->failure());
    }
    pa_stream_set_state_callback(d->stream, stream_state, d.get());
    pa_stream_set_read_callback(d->stream, stream_read, d.get());
    // One fragment at a time, the source's latency adjusted to it: the
    // server then delivers each fragment as soon as it is recorded.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // In bytes: stereo float frames take 8, so 480 frames give 3840.
    attr.fragsize = static_cast<uint32_t>(pa_frame_size(&spec) * static_cast<size_t>(request.fragmentFrames));
    // The two timing flags keep the latency read in `stream_read` current without explicit
    // queries.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(d->stream, request.source.c_str(), &attr, flags) < 0) {
        return unlock_with(d->failure());
    }
    pa_stream* stream = d->stream;
    if (!wait_ready(d->loop, [&] { return pa_stream_get_state(stream); }, PA_STREAM_READY, PA_STREAM_FAILED,
                    PA_STREAM_TERMINATED)) {
        return unlock_with(d->failure());
    }
    pa_threaded_mainloop_unlock(d->loop);
    // The callbacks hold the address of the `Impl`, which stays the same when its ownership moves.
    return std::unique_ptr<PulseRecordStream>(new PulseRecordStream(std::move(d)));
}

PulseRecordStream::PulseRecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulseRecordStream::~PulseRecordStream() = default;

} // namespace Kavo
