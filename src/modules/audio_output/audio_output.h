#pragma once
// Kavo::AudioOutput: plays 48 kHz stereo interleaved float audio on the
// system's default output device. Samples go through the FFmpeg resampler into
// a one-second ring buffer in the device's format, which the back-end's
// real-time callback drains ("Audio output"). The stream reports a lost or
// replaced device to its caller (write returns 2), which closes it and opens a
// new one later; it never reopens itself.
//
// Threads: create, write, the volume calls and destruction on the owner's
// thread; the callback on the back-end's thread.

#include <memory>

#include "utils/types.h"

namespace Kavo {

class AudioSystemThreadedApi;

class AudioOutput {
public:
    struct Impl;

    // An open output, or null (the audio system is down or the default device
    // cannot be opened; the reason is logged). flag 0 reserves the conversion
    // buffer when opening.
    static std::unique_ptr<AudioOutput> create(AudioSystemThreadedApi* audio, i32 flag);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // samples: frames x 2 floats. Keeps at most limitMs of audio queued (older
    // audio is dropped first; limits beyond the ring are held to it). 0 written
    // (or nothing to write), 2 when the device is lost, no longer the default,
    // or the ring is full.
    i32 write(const float* samples, i32 frames, i32 limitMs);
    // 1.0 = full volume.
    void setVolume(float volume);
    float getVolume();
    // Audio waiting in the ring, in milliseconds at the device rate.
    r64 queuedMs();
    i32 sampleRate() const;

private:
    explicit AudioOutput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
