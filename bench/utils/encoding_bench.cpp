// Throughput of the core's codecs and hashes on 1 MiB inputs. Crc32_Ours and
// Crc32_Zlib run side by side so the two can be compared in one run.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "utils/base64.h"
#include "utils/chrono.h"
#include "utils/crc32.h"
#include "utils/murmur_hash.h"
#include "utils/str.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

const std::vector<u8>& random_bytes() {
    static const std::vector<u8> bytes = [] {
        std::vector<u8> b(kSize);
        for (u8& v : b) {
            v = static_cast<u8>(Kavo::rand_u32());
        }
        return b;
    }();
    return bytes;
}

// Mixed-script text: ASCII, two-, three- and four-byte sequences.
const std::string& utf8_text() {
    static const std::string text = [] {
        const std::string pattern =
            "Kavo stream \xC3\xA5\xC3\xA4\xC3\xB6 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 ";
        std::string t;
        while (t.size() + pattern.size() <= kSize) {
            t += pattern;
        }
        return t;
    }();
    return text;
}

void Crc32_Ours(benchmark::State& state) {
    const std::vector<u8>& bytes = random_bytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kavo::crc32_update(0, bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(Crc32_Ours);

void Crc32_Zlib(benchmark::State& state) {
    const std::vector<u8>& bytes = random_bytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(Crc32_Zlib);

void MurmurHash64A(benchmark::State& state) {
    const std::vector<u8>& bytes = random_bytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kavo::murmur_hash64a(bytes.data(), static_cast<u32>(bytes.size()), 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(MurmurHash64A);

void Base64Url_Encode(benchmark::State& state) {
    const std::vector<u8>& bytes = random_bytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Kavo::base64_encode(Kavo::Slice<const u8>{bytes.data(), static_cast<i32>(kSize)}));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(Base64Url_Encode);

void Base64Url_Decode(benchmark::State& state) {
    const std::vector<u8>& bytes = random_bytes();
    const std::string text =
        Kavo::base64_encode(Kavo::Slice<const u8>{bytes.data(), static_cast<i32>(kSize)});
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kavo::base64_decode(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(Base64Url_Decode);

void Utf8ToUtf16(benchmark::State& state) {
    const std::string& text = utf8_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kavo::utf8_to_wide(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(Utf8ToUtf16);

void Utf16ToUtf8(benchmark::State& state) {
    const std::u16string wide = Kavo::utf8_to_wide(utf8_text());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kavo::wide_to_utf8(wide));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wide.size() * 2));
}
BENCHMARK(Utf16ToUtf8);

} // namespace

BENCHMARK_MAIN();
