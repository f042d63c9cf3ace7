#pragma once
// What the stream and link tests listen with: a capture of a device's monitor
// that waits (bounded) for sound and returns its frequency.
#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "audio/audio_system.h"
#include "audio/private_pulse.h"
#include "modules/realtime_audio/realtime_audio_capture.h"

namespace Kavo::test {

inline Config::RealtimeAudioDevice device_with_id(const std::string& id) {
    Config::RealtimeAudioDevice d;
    d.description = id;
    d.short_desc = id;
    d.id = id;
    return d;
}

// A link that only sends, from the monitor of the tone's null sink, with
// periods of the encoder setting's value (3: 480 frames).
inline Config::RealtimeAudioSettings tone_sender_settings(i32 periodValue) {
    Config::RealtimeAudioSettings s;
    s.device = device_with_id("kavo_src.monitor");
    s.auto_start_sender = true;
    s.auto_start_receiver = false;
    s.encoder_settings.period = static_cast<Config::RealtimeAudioSamplePeriod>(periodValue);
    return s;
}

// A link that only receives, playing on the default output, 100 ms buffer.
inline Config::RealtimeAudioSettings receiver_settings() {
    Config::RealtimeAudioSettings s;
    s.auto_start_sender = false;
    s.auto_start_receiver = true;
    s.buffer_limit_ms = 100;
    return s;
}

// Polls cond every 10 ms; false after 10 s (far above what any step needs).
inline bool eventually(const std::function<bool()>& cond, int tenths = 100) {
    for (int i = 0; i < tenths * 10; ++i) {
        if (cond()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

inline bool has_capture(AudioSystemThreadedApi* api, const std::string& id) {
    for (const auto& d : api->getCaptureDevices()) {
        if (d.id == id) {
            return true;
        }
    }
    return false;
}

struct Heard {
    r64 frequency = 0.0; // median of the per-period estimates
    bool sound = false;
};

// Frequency of one period from its rising zero crossings; 0 with fewer than two.
inline r64 period_frequency(const std::vector<float>& stereo) {
    i64 first = -1;
    i64 last = -1;
    i64 crossings = 0;
    for (size_t f = 1; f < stereo.size() / 2; ++f) {
        if (stereo[(f - 1) * 2] < 0.0f && stereo[f * 2] >= 0.0f) {
            if (first < 0) {
                first = static_cast<i64>(f);
            } else {
                ++crossings;
            }
            last = static_cast<i64>(f);
        }
    }
    return crossings > 0 ? static_cast<r64>(crossings) * 48000.0 / static_cast<r64>(last - first) : 0.0;
}

// Whether a period's rising zero crossings come at even intervals (within
// 3 frames), as a steady tone's do: a glitch in it (a dropped or silent
// stretch, a jump of phase) makes one interval stand out. True with fewer
// than two intervals.
inline bool period_is_even(const std::vector<float>& stereo) {
    i64 previous = -1;
    i64 shortest = -1;
    i64 longest = -1;
    for (size_t f = 1; f < stereo.size() / 2; ++f) {
        if (stereo[(f - 1) * 2] < 0.0f && stereo[f * 2] >= 0.0f) {
            if (previous >= 0) {
                const i64 interval = static_cast<i64>(f) - previous;
                shortest = shortest < 0 ? interval : std::min(shortest, interval);
                longest = std::max(longest, interval);
            }
            previous = static_cast<i64>(f);
        }
    }
    return longest - shortest <= 3;
}

// Reads 480-frame periods from the capture until `wanted` periods carried
// sound (RMS above 0.01) without a glitch, or `maxPeriods` were read; calls
// between(i) after each read (to feed a player in step with the capture).
// Periods with a glitch are left out: a loaded machine glitches in most
// periods, and their estimates would move the median. A tone at a wrong
// frequency is still heard at it, in even periods.
inline Heard listen(RealtimeAudioCapture& capture, i32 wanted, i32 maxPeriods,
                    const std::function<void(i32)>& between = nullptr) {
    std::vector<float> period(960);
    std::vector<r64> estimates;
    for (i32 i = 0; i < maxPeriods && static_cast<i32>(estimates.size()) < wanted; ++i) {
        const i32 r = capture.readPeriod(period.data());
        if (between) {
            between(i);
        }
        if (r == RealtimeAudioCapture::read_lost) {
            break;
        }
        if (r != RealtimeAudioCapture::read_ok) {
            continue;
        }
        r64 energy = 0.0;
        for (i32 f = 0; f < 480; ++f) {
            energy += static_cast<r64>(period[static_cast<size_t>(f * 2)]) * period[static_cast<size_t>(f * 2)];
        }
        if (std::sqrt(energy / 480.0) >= 0.01 && period_is_even(period)) {
            estimates.push_back(period_frequency(period));
        }
    }
    Heard heard;
    heard.sound = static_cast<i32>(estimates.size()) >= wanted;
    if (!estimates.empty()) {
        std::sort(estimates.begin(), estimates.end());
        heard.frequency = estimates[estimates.size() / 2];
    }
    return heard;
}

} // namespace Kavo::test
