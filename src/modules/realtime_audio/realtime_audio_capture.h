#pragma once
// Kavo::RealtimeAudioCapture: records one input device and delivers it as
// periods of 48 kHz stereo interleaved float audio. The back-end's real-time
// callback ("Audio capture") copies into a two-second ring; readPeriod waits
// for a period, takes it out and resamples it. Overflows (no room for the
// callback's minimum request) are counted in the callback and logged by the
// reader, never from the real-time thread.
//
// Threads: create, readPeriod and destruction on the owner's thread; interrupt
// from any thread; the callback on the back-end's thread.

#include <memory>

#include "config/realtime_audio_settings.h"
#include "utils/types.h"

namespace Kavo {

class AudioSystemThreadedApi;

// Samples (all channels) of one period at the device rate: period x channels,
// scaled from 48 kHz. False when the scaled period is not a whole number of
// frames ("Period %d not supported with the microphone sample rate: %d").
bool capture_period_samples(i32 periodFrames, i32 channels, i32 rate, i32* samples);

class RealtimeAudioCapture {
public:
    struct Impl;

    enum ReadResult : i32 { read_ok = 0, read_timeout = 1, read_lost = 2 };

    // An open capture of the device (in use-default mode: the system's default
    // input), or null with the reason logged.
    static std::unique_ptr<RealtimeAudioCapture> create(AudioSystemThreadedApi* audio,
                                                        const Config::RealtimeAudioDevice& device, bool useDefault,
                                                        i32 periodFrames);
    ~RealtimeAudioCapture();
    RealtimeAudioCapture(const RealtimeAudioCapture&) = delete;
    RealtimeAudioCapture& operator=(const RealtimeAudioCapture&) = delete;

    // buffer: 2 x period floats. read_ok: it holds the next period;
    // read_timeout: none arrived within 1000 ms; read_lost: the device is
    // gone, removed, interrupted, or no longer the default in use-default mode.
    i32 readPeriod(float* buffer);
    u64 getLatencyNs() const;
    // Wakes a waiting readPeriod; every later call reports read_lost.
    void interrupt();
    bool isAudioSystemInitialized();
    // Callback requests dropped because the ring was full, since opening.
    i64 overflowCount() const;

private:
    explicit RealtimeAudioCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
