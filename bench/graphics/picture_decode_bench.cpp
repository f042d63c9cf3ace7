// Decoding pictures that are small on disk and large decoded (8192 x 8192: a
// 1-bit PNG of 8 KB, a 16-bit RGBA PNG of 0.5 MB, a run-length Radiance HDR
// of 4.3 MB) to 8-bit RGBA: the peak resident memory a decode adds and its
// time, ours (decode_picture) beside stb_image's stbi_load_from_memory of
// the same bytes to 4 channels, the library the program decoded with before
// (and the straightforward call a picture loader makes). The peak is the
// process's own (VmHWM, reset before each decode); one decode an iteration.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "graphics/texture/image_decode.h"
#include "utils/peak_memory.h"
#include "utils/picture_files.h"

namespace {

constexpr Kavo::u32 kSide = 8192;

const std::vector<Kavo::u8>& fixture(int which) {
    static const std::vector<Kavo::u8> bilevel = Kavo::test::zero_png(kSide, kSide, 1, 0);
    static const std::vector<Kavo::u8> deep = Kavo::test::zero_png(kSide, kSide, 16, 6);
    static const std::vector<Kavo::u8> radiance = Kavo::test::radiance_picture(kSide, kSide);
    return which == 0 ? bilevel : which == 1 ? deep : radiance;
}

const char* fixture_name(int which) {
    return which == 0 ? "1-bit PNG" : which == 1 ? "16-bit RGBA PNG" : "Radiance HDR";
}

// The peak one decode adds (false from `decode`: the benchmark fails).
template <typename Decode> void report_decode_peak(benchmark::State& state, Decode decode) {
    const std::vector<Kavo::u8>& bytes = fixture(static_cast<int>(state.range(0)));
    long peakKb = 0;
    for (auto _ : state) {
        const long start = Kavo::test::start_peak_measurement();
        if (!decode(bytes)) {
            state.SkipWithError("the picture did not decode");
            return;
        }
        peakKb = Kavo::test::peak_rise_kb(start);
    }
    state.counters["peak_MiB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["rgba_MiB"] = static_cast<double>(kSide) * kSide * 4 / (1 << 20);
    state.SetLabel(fixture_name(static_cast<int>(state.range(0))));
}

void BM_PictureDecodeOurs(benchmark::State& state) {
    report_decode_peak(state, [](const std::vector<Kavo::u8>& bytes) {
        Kavo::DecodedImage image;
        return Kavo::decode_picture(bytes.data(), static_cast<Kavo::i64>(bytes.size()), {}, &image, nullptr);
    });
}

void BM_PictureDecodeStb(benchmark::State& state) {
    report_decode_peak(state, [](const std::vector<Kavo::u8>& bytes) {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
        stbi_image_free(pixels);
        return pixels != nullptr;
    });
}

BENCHMARK(BM_PictureDecodeOurs)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureDecodeStb)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
