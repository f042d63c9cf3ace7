// Encode and decode of one period of 48 kHz stereo float audio at 64 kbit/s:
// the link's Opus custom mode (CELT) beside the standard Opus API with the
// restricted-low-delay application (CELT only, the same codec core) at 480
// and 960 frames. Input: a 1 kHz tone with noise, so the encoder has work.
#include <opus/opus.h>
#include <opus/opus_custom.h>

#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int sample_rate = 48000;
constexpr int channels = 2;
constexpr int bitrate = 64000;

// Returns interleaved stereo, so 480 frames make 960 floats. The generator is seeded with a
// constant on each call, so every benchmark of one size works on the same samples.
std::vector<float> signal_of(int frames) {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> pcm(static_cast<size_t>(frames) * channels);
    for (int f = 0; f < frames; ++f) {
        // One cycle of the tone is 48 frames: 480 frames hold ten whole cycles and 240 hold five,
        // so a repeated buffer continues the sine smoothly. 120 frames hold 2.5, so there the tone
        // flips phase at each repeat.
        const float v = 0.4f * std::sin(2.0f * static_cast<float>(M_PI) * 1000.0f * static_cast<float>(f) / sample_rate);
        // Each channel draws its own noise value, so left and right are close but not identical.
        pcm[static_cast<size_t>(f * 2)] = v + noise(rng);
        pcm[static_cast<size_t>(f * 2 + 1)] = v + noise(rng);
    }
    return pcm;
}

void BM_CustomEncode(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    int error = 0;
    // A custom mode is bound to one sample rate and frame size, so each benchmark size needs its
    // own.
    OpusCustomMode* mode = opus_custom_mode_create(sample_rate, frames, &error);
    OpusCustomEncoder* enc = opus_custom_encoder_create(mode, channels, &error);
    opus_custom_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    const auto pcm = signal_of(frames);
    // Room to spare: at 64 kbit/s, 480 frames last 10 ms and come to about 80 bytes, 960 frames to
    // about 160.
    unsigned char out[1400];
    // One encoder serves the whole loop, so its state carries over from one iteration to the next,
    // as in a running stream.
    for (auto _ : state) {
        if (opus_custom_encode_float(enc, pcm.data(), frames, out, sizeof(out)) <= 0) {
            state.SkipWithError("encode failed");
            break;
        }
    }
    opus_custom_encoder_destroy(enc);
    // The encoder refers to the mode, so the mode goes last.
    opus_custom_mode_destroy(mode);
}

void BM_StandardEncode(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    int error = 0;
    // No frame size is fixed here; it is passed with each encode call.
    OpusEncoder* enc = opus_encoder_create(sample_rate, channels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    const auto pcm = signal_of(frames);
    unsigned char out[1400];
    for (auto _ : state) {
        if (opus_encode_float(enc, pcm.data(), frames, out, sizeof(out)) <= 0) {
            state.SkipWithError("encode failed");
            break;
        }
    }
    opus_encoder_destroy(enc);
}

void BM_CustomDecode(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    int error = 0;
    OpusCustomMode* mode = opus_custom_mode_create(sample_rate, frames, &error);
    OpusCustomEncoder* enc = opus_custom_encoder_create(mode, channels, &error);
    OpusCustomDecoder* dec = opus_custom_decoder_create(mode, channels, &error);
    opus_custom_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    const auto pcm = signal_of(frames);
    unsigned char packet[1400];
    // One packet is encoded ahead of the loop, so only decoding is timed; the loop feeds that
    // packet again and again to a decoder that keeps its state.
    const int n = opus_custom_encode_float(enc, pcm.data(), frames, packet, sizeof(packet));
    std::vector<float> out(static_cast<size_t>(frames) * channels);
    for (auto _ : state) {
        // The return value counts samples per channel, so a full period equals frames, not frames
        // * channels.
        if (opus_custom_decode_float(dec, packet, n, out.data(), frames) != frames) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    opus_custom_decoder_destroy(dec);
    opus_custom_encoder_destroy(enc);
    opus_custom_mode_destroy(mode);
}

void BM_StandardDecode(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(sample_rate, channels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    OpusDecoder* dec = opus_decoder_create(sample_rate, channels, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    const auto pcm = signal_of(frames);
    unsigned char packet[1400];
    const int n = opus_encode_float(enc, pcm.data(), frames, packet, sizeof(packet));
    std::vector<float> out(static_cast<size_t>(frames) * channels);
    for (auto _ : state) {
        // The final 0 asks for a normal decode, without forward error correction data.
        if (opus_decode_float(dec, packet, n, out.data(), frames, 0) != frames) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    opus_decoder_destroy(dec);
    opus_encoder_destroy(enc);
}

// Custom and standard side by side at each size; the custom mode also at the
// link's other decodable periods.
BENCHMARK(BM_CustomEncode)->Arg(120)->Arg(240)->Arg(480)->Arg(960);
// Each Arg arrives as state.range(0), the frames per period: 480 is 10 ms and 960 is 20 ms.
BENCHMARK(BM_StandardEncode)->Arg(480)->Arg(960);
BENCHMARK(BM_CustomDecode)->Arg(120)->Arg(240)->Arg(480)->Arg(960);
BENCHMARK(BM_StandardDecode)->Arg(480)->Arg(960);

} // namespace
