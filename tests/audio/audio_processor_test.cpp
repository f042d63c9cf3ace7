// Audio processing: the settings as the library's record, the real library's
// echo cancellation on a delayed echo of far-end noise, and the unprocessed
// path when the library is missing.
#include "audio/audio_processor.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace Kavo {
namespace {

using Echo = Config::AudioProcessingEchoCancellationLevel;
using Noise = Config::AudioProcessingNoiseSuppressionLevel;

// Sets the three values these tests vary; the other settings keep their defaults.
Config::AudioProcessorSettings settings_of(Echo echo, Noise noise, i32 gain) {
    Config::AudioProcessorSettings s;
    s.echo_cancellation_level = echo;
    s.noise_suppression_level = noise;
    s.gain_control_compression_db = gain;
    return s;
}

TEST(AudioProcessingConfigTest, EverythingOffSetsOnlyTheLastSwitch) {
    const AudioProcessingConfig c = audio_processing_config(settings_of(Echo::none, Noise::none, 0));
    // Reads the record as raw bytes, so a stray value in any field or padding before offset 57
    // fails the test, with its offset in the message.
    const auto* bytes = reinterpret_cast<const u8*>(&c);
    for (int offset = 0; offset < 57; ++offset) {
        EXPECT_EQ(bytes[offset], 0) << "offset " << offset;
    }
    EXPECT_EQ(bytes[57], 1);
}

TEST(AudioProcessingConfigTest, LevelsAndGainMapToTheRecord) {
    struct Case {
        Echo echo;
        Noise noise;
        i32 gain;
        u8 echoOn;
        i32 echoLevel;
        u8 noiseOn;
        i32 noiseLevel;
        u8 gainOn;
        i32 mode;
        i32 compression;
    };
    // Echo and noise levels count from 0 at low, so high echo is 2 and very high noise is 3, while
    // none clears both switch and level. Gains 0 and -5 both turn gain control off with mode and
    // compression 0; gains 1 and 90 turn it on with mode 2 and pass through unchanged.
    const Case cases[] = {
        {Echo::high, Noise::very_high, 0, 1, 2, 1, 3, 0, 0, 0},
        {Echo::low, Noise::low, 1, 1, 0, 1, 0, 1, 2, 1},
        {Echo::moderate, Noise::high, 90, 1, 1, 1, 2, 1, 2, 90},
        {Echo::none, Noise::moderate, -5, 0, 0, 1, 1, 0, 0, 0},
    };
    for (const Case& k : cases) {
        const AudioProcessingConfig c = audio_processing_config(settings_of(k.echo, k.noise, k.gain));
        SCOPED_TRACE(testing::Message() << "echo " << static_cast<int>(k.echo) << " gain " << k.gain);
        EXPECT_EQ(c.echoCancellationEnabled, k.echoOn);
        EXPECT_EQ(c.echoSuppressionLevel, k.echoLevel);
        EXPECT_EQ(c.echoSwitch0, k.echoOn);
        EXPECT_EQ(c.echoSwitch1, k.echoOn);
        EXPECT_EQ(c.noiseSuppressionEnabled, k.noiseOn);
        EXPECT_EQ(c.noiseSuppressionLevel, k.noiseLevel);
        EXPECT_EQ(c.gainControlEnabled, k.gainOn);
        EXPECT_EQ(c.gainControlMode, k.mode);
        EXPECT_EQ(c.compressionGainDb, k.compression);
        EXPECT_EQ(c.limiterEnabled, k.gainOn);
        EXPECT_EQ(c.streamDelayGiven, 0);
        EXPECT_EQ(c.switch57, 1);
    }
}

TEST(AudioProcessingConfigDeathTest, LevelsOutsideTheirListsEndTheProcess) {
    // The message must contain the rejected number, so a bad setting can be recognized from the
    // output.
    EXPECT_DEATH(audio_processing_config(settings_of(static_cast<Echo>(4), Noise::none, 0)),
                 "Invalid echo_cancellation_level: 4");
    EXPECT_DEATH(audio_processing_config(settings_of(Echo::none, static_cast<Noise>(5), 0)),
                 "Invalid noise_suppression_level: 5");
}

// Mean power in dB of the samples starting at from, which must be below samples.size() or the
// division is 0/0. A constant 0.25 gives about -12 dB.
r64 power_db(const std::vector<float>& samples, size_t from) {
    r64 sum = 0.0;
    for (size_t i = from; i < samples.size(); ++i) {
        sum += static_cast<r64>(samples[i]) * samples[i];
    }
    // The tiny offset keeps the logarithm finite: pure silence gives -200 dB instead of minus
    // infinity.
    return 10.0 * std::log10(sum / static_cast<r64>(samples.size() - from) + 1e-20);
}

// Far-end noise is played (render frames); the near end hears it back 30 ms
// later at half level (capture frames). Once the canceller has converged the
// captured echo must be at least 10 dB quieter.
TEST(AudioProcessorTest, HighEchoCancellationLowersADelayedEchoOfFarEndNoise) {
    AudioProcessor processor = AudioProcessor::create(2, 2, settings_of(Echo::high, Noise::none, 0));
    ASSERT_TRUE(processor.isValid()) << "the processing library was not found";
    // 480 samples for each of two interleaved channels, 960 floats in all. One frame lasts 10 ms,
    // so the delay of 3 frames is 30 ms.
    constexpr i32 frame = 480 * 2;
    constexpr i32 delayFrames = 3;
    constexpr i32 frames = 1200; // 12 s
    // The fixed seed makes the generator's sequence the same on each run.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<std::vector<float>> far(frames, std::vector<float>(frame));
    for (auto& f : far) {
        for (i32 i = 0; i < frame; i += 2) {
            // Both channels carry the same sample, so the loop advances by a whole stereo pair.
            f[static_cast<size_t>(i)] = f[static_cast<size_t>(i + 1)] = noise(rng);
        }
    }
    std::vector<float> before;
    std::vector<float> after;
    for (i32 n = 0; n < frames; ++n) {
        // Works on a copy, because the call gets a writable pointer and far is read again three
        // frames later to build the echo.
        std::vector<float> render = far[static_cast<size_t>(n)];
        processor.processRenderFrame(render.data(), frame);
        std::vector<float> capture(frame, 0.0f);
        // The first three capture frames stay silent, since no echo has arrived yet.
        if (n >= delayFrames) {
            for (i32 i = 0; i < frame; ++i) {
                capture[static_cast<size_t>(i)] = 0.5f * far[static_cast<size_t>(n - delayFrames)][static_cast<size_t>(i)];
            }
        }
        // Stored before the call because processCaptureFrame works in place and overwrites the
        // echo.
        before.insert(before.end(), capture.begin(), capture.end());
        processor.processCaptureFrame(capture.data(), frame);
        after.insert(after.end(), capture.begin(), capture.end());
    }
    // Of 1,152,000 samples the first 864,000 are skipped, leaving 288,000, or 300 frames. The
    // canceller's adaptation at the start is thus not measured.
    const size_t converged = before.size() * 3 / 4; // the last 3 s
    // A difference of dB values is a power ratio, so 10 dB means a tenth of the echo's power or
    // less remains.
    const r64 reduction = power_db(before, converged) - power_db(after, converged);
    EXPECT_GE(reduction, 10.0) << "echo lowered by " << reduction << " dB only";
}

TEST(AudioProcessorTest, ConfigurationChangesApplyWhileProcessing) {
    AudioProcessor processor = AudioProcessor::create(2, 2, settings_of(Echo::none, Noise::none, 0));
    ASSERT_TRUE(processor.isValid());
    std::vector<float> samples(960, 0.25f);
    processor.processCaptureFrame(samples.data(), 960);
    // Turns echo, noise and gain processing on between two frames of a running processor, without
    // creating it again.
    processor.setConfig(settings_of(Echo::moderate, Noise::very_high, 20));
    processor.processRenderFrame(samples.data(), 960);
    processor.processCaptureFrame(samples.data(), 960);
    for (float s : samples) {
        ASSERT_TRUE(std::isfinite(s));
    }
    // Moving hands over the handle, so the source must report itself invalid and not share it.
    AudioProcessor moved = std::move(processor);
    EXPECT_FALSE(processor.isValid());
    EXPECT_TRUE(moved.isValid());
}

TEST(AudioProcessorDeathTest, FramesOfTheWrongLengthAndMissingHandlesEndTheProcess) {
    AudioProcessor processor = AudioProcessor::create(2, 2, settings_of(Echo::none, Noise::none, 0));
    ASSERT_TRUE(processor.isValid());
    // Larger than every length passed below, so the expected end comes from the length or handle
    // check and not from a short buffer.
    std::vector<float> samples(2048, 0.0f);
    // One sample short of a full frame. Death tests run the statement in a child process, so
    // processor stays usable here.
    EXPECT_DEATH(processor.processCaptureFrame(samples.data(), 959), "Assertion failed");
    EXPECT_DEATH(processor.processRenderFrame(samples.data(), -1), "Assertion failed");
    // The length 960 is correct this time, which leaves the missing handle as the reason to stop.
    AudioProcessor empty;
    EXPECT_DEATH(empty.processCaptureFrame(samples.data(), 960), "Assertion failed");
}

TEST(AudioProcessorTest, WithoutTheLibraryTheProcessorIsEmpty) {
    // The path is shared by the whole process, so it is set again below. The second create must
    // then succeed, which shows that one failed load is not remembered.
    set_audio_processing_library_path("/nonexistent/libwebrtc_audio_processing_wrapper.so");
    AudioProcessor processor = AudioProcessor::create(2, 2, settings_of(Echo::high, Noise::low, 0));
    EXPECT_FALSE(processor.isValid());
    set_audio_processing_library_path("");
    EXPECT_TRUE(AudioProcessor::create(2, 2, settings_of(Echo::high, Noise::low, 0)).isValid());
}

} // namespace
} // namespace Kavo
