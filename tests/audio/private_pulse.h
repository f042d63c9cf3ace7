#pragma once
// A private PulseAudio daemon for audio tests: its own temp folder and socket,
// no configuration files read, one 48 kHz float stereo null sink ("kavo_out",
// the default output). PULSE_SERVER points this process at it, so libsoundio
// (and everything built on it) talks to the private daemon only. `pactl` adds
// and removes devices the way a user plugging them would.
//
//   PrivatePulse pulse;
//   ASSERT_TRUE(pulse.start()) << pulse.error();
//   i32 tone = pulse.loadModule("module-sine-source", {"source_name=kavo_tone", "frequency=1000"});

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/types.h"

namespace Kavo::test {

class PrivatePulse {
public:
    PrivatePulse() = default;
    ~PrivatePulse() { stop(); }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // Starts the daemon and waits (bounded) until it answers. After kill() it
    // starts again on the same socket.
    bool start();
    // Ends the daemon (SIGTERM, then waits for it); the socket path stays.
    void kill();
    // kill() and remove the temp folder.
    void stop();
    const std::string& error() const { return error_; }
    const std::string& socketPath() const { return socket_; }

    // Runs pactl against the daemon; true on exit status 0.
    bool pactl(const std::vector<std::string>& args, std::string* output = nullptr);
    // Loads a module ("module-null-sink", {"sink_name=x", "rate=48000"}); its index, or -1.
    i32 loadModule(const std::string& module, const std::vector<std::string>& args);
    bool unloadModule(i32 index);
    // Plays a steady 1 kHz tone (48 kHz stereo, 10 ms latency, about a minute)
    // into the sink with pacat until stop(); the daemon's own sine modules
    // deliver in bursts of seconds, which no microphone does.
    bool playTone(const std::string& sink);
    // Plays 1 kHz bursts of burstMs every periodMs (silence between them,
    // about a minute) into the sink until stop(): clicks whose onsets can be
    // timed at both ends of an audio path.
    bool playBursts(const std::string& sink, i32 periodMs, i32 burstMs);

private:
    // Writes the 48 kHz stereo s16 samples (frames, the sample of a frame)
    // once into the folder and plays them with pacat.
    bool playRaw(const std::string& sink, const std::string& name, i64 frames, const std::function<r64(i64)>& sample);
    std::string dir_;
    std::string socket_;
    std::string error_;
    int pid_ = -1;
    std::vector<int> players_;
};

// A test with its own daemon, started before each test.
class PulseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pulse.start()) << pulse.error(); }
    PrivatePulse pulse;
};

// Runs fn on a thread registered as the render thread (the audio system's
// render-thread operations check the role) and waits for it.
void on_render_thread(const std::function<void()>& fn);

// Dominant frequency of a mono signal (Hz) from its zero crossings.
r64 zero_crossing_frequency(const std::vector<float>& mono, r64 sampleRate);

} // namespace Kavo::test
