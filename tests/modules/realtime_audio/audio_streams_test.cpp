// The output and capture streams on a private PulseAudio daemon: a tone played
// to the null sink comes back from its monitor, a sine source is captured at
// its frequency, device changes end the streams, the output's buffer limit
// holds (also beyond the one-second ring), and capture overflows are counted.
#include <cmath>

#include <gtest/gtest.h>
#include <soundio/soundio.h>

#include "audio/private_pulse.h"
#include "modules/audio_output/audio_output.h"
#include "modules/realtime_audio/audio_probe.h"

namespace Kavo {
namespace {

using test::device_with_id;
using test::eventually;

// Each test starts with the daemon's "kavo_out" as default output and its monitor listed as a
// capture device. The streams are locals of the test bodies, so they end before TearDown lets go
// of the system that `api` was taken from.
class AudioStreamsTest : public test::PulseTest {
protected:
    void SetUp() override {
        test::PulseTest::SetUp();
        system = AudioSystem::create({SoundIoBackendPulseAudio});
        test::on_render_thread([&] { system.initializeOnRenderThread(); });
        api = system.getThreadedApi();
        ASSERT_TRUE(api->isInitialized());
        // The device list fills in after initialization, so both lookups are polled. Tests open
        // the monitor by id and the output by default, and would otherwise race the first device
        // scan.
        ASSERT_TRUE(eventually([&] { return test::has_capture(api, "kavo_out.monitor"); }));
        ASSERT_TRUE(eventually([&] { return api->getDefaultOutputDevice().id == "kavo_out"; }));
    }
    void TearDown() override { system = AudioSystem(); }

    AudioSystem system;
    AudioSystemThreadedApi* api = nullptr;
};

// Interleaved stereo with the same sample in both channels, peak 0.5. `phase` counts frames across
// calls, so consecutive blocks join without a jump, which period_is_even() would reject. At 1000
// Hz a cycle is 48 frames, so frame 12 is the peak.
std::vector<float> tone_block(i32 frames, r64 hz, i64* phase) {
    std::vector<float> block(static_cast<size_t>(frames) * 2);
    for (i32 f = 0; f < frames; ++f, ++*phase) {
        const float v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<r64>(*phase) / 48000.0));
        block[static_cast<size_t>(f * 2)] = v;
        block[static_cast<size_t>(f * 2 + 1)] = v;
    }
    return block;
}

TEST_F(AudioStreamsTest, AToneWrittenToTheOutputReturnsFromTheMonitor) {
    auto output = AudioOutput::create(api, 0);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->sampleRate(), 48000);
    auto monitor = RealtimeAudioCapture::create(api, device_with_id("kavo_out.monitor"), false, 480);
    ASSERT_NE(monitor, nullptr);
    i64 phase = 0;
    // Four blocks of 480 frames are 40 ms of lead, well under the 200 ms limit passed to write().
    for (int i = 0; i < 4; ++i) { // a little ahead of the device
        auto block = tone_block(480, 1000.0, &phase);
        ASSERT_EQ(output->write(block.data(), 480, 200), 0);
    }
    // The callback runs after every read, even one that timed out, and writes 10 ms for each 10 ms
    // period asked of the monitor. That keeps the lead roughly constant, so the tone neither runs
    // dry nor piles up.
    const test::Heard heard = test::listen(*monitor, 50, 1000, [&](i32) {
        auto block = tone_block(480, 1000.0, &phase);
        EXPECT_EQ(output->write(block.data(), 480, 200), 0);
    });
    ASSERT_TRUE(heard.sound) << "no tone came back from the monitor";
    // A period's estimate is only as fine as one frame: nine cycles over 432 frames give 1000 Hz,
    // over 433 frames 997.7 Hz. The tolerance leaves room for that.
    EXPECT_NEAR(heard.frequency, 1000.0, 5.0);

    output->setVolume(0.5f);
    EXPECT_NEAR(output->getVolume(), 0.5f, 0.01f);
}

TEST_F(AudioStreamsTest, AMonoSineSourceIsCapturedAsStereoAtItsFrequency) {
    ASSERT_GE(pulse.loadModule("module-sine-source", {"source_name=kavo_tone", "rate=48000", "frequency=1000"}), 0);
    ASSERT_TRUE(eventually([&] { return test::has_capture(api, "kavo_tone"); }));
    // These sizes differ from the 480 frames that listen() is built for, so they are read directly
    // here and only checked for delivery and channel layout.
    for (i32 period : {120, 256, 1024}) {
        auto capture = RealtimeAudioCapture::create(api, device_with_id("kavo_tone"), false, period);
        ASSERT_NE(capture, nullptr) << period;
        std::vector<float> buffer(static_cast<size_t>(period) * 2);
        i32 result = RealtimeAudioCapture::read_timeout;
        // The first reads may time out before the source delivers, so up to ten are allowed.
        // Starting from read_timeout lets the loop run at least once.
        for (int i = 0; i < 10 && result != RealtimeAudioCapture::read_ok; ++i) {
            result = capture->readPeriod(buffer.data());
        }
        ASSERT_EQ(result, RealtimeAudioCapture::read_ok) << period;
        for (i32 f = 0; f < period; ++f) {
            // Exact equality is meant: the source is mono, so the right sample has to be a plain
            // copy of the left.
            ASSERT_EQ(buffer[static_cast<size_t>(f * 2)], buffer[static_cast<size_t>(f * 2 + 1)]);
        }
    }
    auto capture = RealtimeAudioCapture::create(api, device_with_id("kavo_tone"), false, 480);
    ASSERT_NE(capture, nullptr);
    const test::Heard heard = test::listen(*capture, 100, 1000);
    ASSERT_TRUE(heard.sound);
    EXPECT_NEAR(heard.frequency, 1000.0, 2.0);
}

TEST_F(AudioStreamsTest, InterruptWakesAWaitingReadAndEveryLaterRead) {
    auto capture = RealtimeAudioCapture::create(api, device_with_id("kavo_out.monitor"), false, 480);
    ASSERT_NE(capture, nullptr);
    std::vector<float> buffer(960);
    // The interrupt may land before the first read, during one or between two. The loop accepts
    // all of these, and the read after it checks that the interrupted state lasts instead of being
    // used up by one read.
    std::thread stopper([&] { capture->interrupt(); });
    i32 result = RealtimeAudioCapture::read_ok;
    for (int i = 0; i < 1000 && result != RealtimeAudioCapture::read_lost; ++i) {
        result = capture->readPeriod(buffer.data());
    }
    stopper.join();
    EXPECT_EQ(result, RealtimeAudioCapture::read_lost);
    EXPECT_EQ(capture->readPeriod(buffer.data()), RealtimeAudioCapture::read_lost);
}

TEST_F(AudioStreamsTest, DeviceChangesEndTheStreams) {
    const i32 module = pulse.loadModule("module-sine-source", {"source_name=kavo_tone", "rate=48000"});
    ASSERT_GE(module, 0);
    ASSERT_TRUE(eventually([&] { return test::has_capture(api, "kavo_tone"); }));
    auto fixed = RealtimeAudioCapture::create(api, device_with_id("kavo_tone"), false, 480);
    ASSERT_NE(fixed, nullptr);
    ASSERT_TRUE(pulse.pactl({"set-default-source", "kavo_out.monitor"}));
    // The default must have settled before the use-default capture opens. Otherwise this change
    // itself could end the capture, and the later one would prove nothing.
    ASSERT_TRUE(eventually([&] { return api->getDefaultCaptureDevice().id == "kavo_out.monitor"; }));
    auto byDefault = RealtimeAudioCapture::create(api, Config::RealtimeAudioDevice{}, true, 480);
    ASSERT_NE(byDefault, nullptr);
    auto output = AudioOutput::create(api, 0);
    ASSERT_NE(output, nullptr);
    std::vector<float> buffer(960, 0.0f);

    // A new default input ends the use-default capture only.
    ASSERT_TRUE(pulse.pactl({"set-default-source", "kavo_tone"}));
    ASSERT_TRUE(eventually([&] { return api->getDefaultCaptureDevice().id == "kavo_tone"; }));
    // A single read without polling: once the api reports the new default, the capture that
    // follows the default must already be lost. The fixed capture may deliver or time out, but not
    // be lost.
    EXPECT_EQ(byDefault->readPeriod(buffer.data()), RealtimeAudioCapture::read_lost);
    EXPECT_NE(fixed->readPeriod(buffer.data()), RealtimeAudioCapture::read_lost);

    // A new default output ends the output.
    EXPECT_EQ(output->write(buffer.data(), 480, 100), 0);
    ASSERT_GE(pulse.loadModule("module-null-sink", {"sink_name=kavo_other", "rate=48000"}), 0);
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "kavo_other"}));
    // write() returns 0 while the stream lives and 2 once the device change has ended it. It is
    // polled because a few writes may still succeed before the change arrives.
    EXPECT_TRUE(eventually([&] { return output->write(buffer.data(), 480, 100) == 2; }));

    // Removing the device ends the fixed capture.
    ASSERT_TRUE(pulse.unloadModule(module));
    EXPECT_TRUE(eventually([&] { return fixed->readPeriod(buffer.data()) == RealtimeAudioCapture::read_lost; }));
}

TEST_F(AudioStreamsTest, TheBufferLimitHoldsAndLimitsBeyondTheRingAreClamped) {
    auto output = AudioOutput::create(api, 0);
    ASSERT_NE(output, nullptr);
    std::vector<float> block(960, 0.1f);
    // Three seconds of audio written at once: far more than the ring holds.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(output->write(block.data(), 480, 20), 0) << "block " << i;
        // The queue may exceed the 20 ms limit by the 10 ms block just written, plus a little
        // rounding. write() still returns 0 for blocks that come while the limit is reached.
        ASSERT_LE(output->queuedMs(), 20.0 + 10.0 + 0.01) << "block " << i;
    }
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(output->write(block.data(), 480, 5000), 0) << "a limit above the ring must not fill it; block " << i;
        ASSERT_LT(output->queuedMs(), 1100.0); // the ring: one second, rounded up to whole pages
    }
    // The lower bound shows that a limit of 5000 ms is cut down to about the ring's size and not
    // to something much smaller.
    EXPECT_GE(output->queuedMs(), 900.0);
}

TEST_F(AudioStreamsTest, CaptureOverflowsAreCountedWhileNobodyReads) {
    auto capture = RealtimeAudioCapture::create(api, device_with_id("kavo_out.monitor"), false, 480);
    ASSERT_NE(capture, nullptr);
    // The two-second ring fills about two seconds after opening.
    ASSERT_TRUE(eventually([&] { return capture->overflowCount() > 0; }, 200)) << "no overflow within 20 s";
    std::vector<float> buffer(960);
    // An overflow must not end the stream: the next read still returns a period.
    EXPECT_EQ(capture->readPeriod(buffer.data()), RealtimeAudioCapture::read_ok);
}

// A period is given in frames at 48 kHz and is accepted when period * channels * rate / 48000 is a
// whole number of samples, counted over all channels. At 44100 Hz, 240 frames give 441 samples in
// stereo (accepted) but 220.5 in mono (refused).
TEST(CapturePeriodTest, PeriodsTheDeviceRateCanCarry) {
    struct Case {
        i32 rate;
        i32 channels;
        std::vector<i32> accepted;
    };
    const Case cases[] = {
        {48000, 2, {120, 240, 256, 480, 512, 960, 1024}},
        {44100, 2, {240, 480, 960}},
        {44100, 1, {480, 960}},
        {16000, 2, {120, 240, 480, 960}},
    };
    for (const Case& c : cases) {
        // Every period is tried against every format, so a period missing from `accepted` is
        // checked to be refused.
        for (i32 period : {120, 240, 256, 480, 512, 960, 1024}) {
            i32 samples = 0;
            const bool expected =
                std::find(c.accepted.begin(), c.accepted.end(), period) != c.accepted.end();
            EXPECT_EQ(capture_period_samples(period, c.channels, c.rate, &samples), expected)
                << c.rate << " Hz, " << c.channels << " ch, " << period;
            if (expected) {
                // Multiplied out instead of divided, so a rounded sample count cannot pass: for
                // 44100 Hz stereo and 240 frames, 441 * 48000 equals 240 * 2 * 44100.
                EXPECT_EQ(static_cast<i64>(samples) * 48000, static_cast<i64>(period) * c.channels * c.rate);
            }
        }
    }
}

} // namespace
} // namespace Kavo
