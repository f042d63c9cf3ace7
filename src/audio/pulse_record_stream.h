#pragma once
// Kavo::PulseRecordStream: one record stream of a PulseAudio source, opened
// with the fragment and latency its owner asks for. libsoundio's PulseAudio
// back-end leaves the record stream's fragment to the server (seconds), so
// live audio arrived in lumps of that length; the capture records through
// this stream instead when the audio system runs on PulseAudio.
//
// It has a connection and a main loop thread of its own (the server's
// default, PULSE_SERVER). Threads: open and destruction on the owner's
// thread; the data and failure callbacks on the main loop's thread, never
// after destruction has begun.

#include <cstddef>
#include <memory>
#include <string>

#include "utils/types.h"

namespace Kavo {

struct PulseRecordRequest {
    std::string source;   // the source's name (the audio system's device id)
    i32 rate = 48000;     // Hz
    i32 channels = 2;     // interleaved 32-bit float, little-endian
    i32 fragmentFrames = 480; // what the server delivers at a time, at most
    const char* applicationName = "Kavo";
};

class PulseRecordStreamCallbacks {
public:
    virtual ~PulseRecordStreamCallbacks() = default;
    // Whole frames of interleaved float samples; data null: a hole of that
    // many bytes (silence). latencyNs: the source's latency at this read.
    virtual void onRecorded(const void* data, size_t bytes, u64 latencyNs) = 0;
    // The stream or the connection failed (the source went away, the server
    // ended); nothing more arrives.
    virtual void onFailed() = 0;
};

class PulseRecordStream {
public:
    struct Impl;

    // A recording stream, or null with the server's reason in *error.
    static std::unique_ptr<PulseRecordStream> open(const PulseRecordRequest& request,
                                                   PulseRecordStreamCallbacks* callbacks, std::string* error);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

private:
    explicit PulseRecordStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
