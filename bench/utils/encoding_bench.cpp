// Throughput of the core's codecs and hashes on 1 MiB inputs, each beside a
// baseline in the same run: CRC-32 beside zlib's; MurmurHash64A beside the
// algorithm's reference code (the same hash, plainly written: results must
// match); base64url beside OpenSSL's base64 (the standard alphabet, the same
// work per byte); UTF-8 <-> UTF-16 beside glibc's iconv. The *_Beside
// benchmarks time ours and the baseline in the same iterations and check both
// results.
#include <benchmark/benchmark.h>

#include <iconv.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>

#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "utils/base64.h"
#include "utils/chrono.h"
#include "utils/crc32.h"
#include "utils/murmur_hash.h"
#include "utils/str.h"

namespace {

// 1,048,576 bytes: a multiple of 8, but one more than a multiple of 3. The hash therefore has no
// leftover bytes, while base64 ends in a partial group.
constexpr std::size_t kSize = 1 << 20;

// Filled once on first use. Callers take the reference before their timed loop, so the random fill
// is not measured and every benchmark in the process reads the same bytes.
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

// Mixed-script text: ASCII, two-, three- and four-byte sequences. Made by a
// function that is not constexpr: from a lambda, GCC tried to build the whole
// MiB at compile time as a constant initialiser (half of this file's compile
// time, 600 MB of the compiler's memory) before giving up.
std::string make_utf8_text() {
    // One copy is 31 bytes of UTF-8 and 22 UTF-16 units, since the four-byte sequence becomes a
    // surrogate pair.
    const std::string pattern =
        "Kavo stream \xC3\xA5\xC3\xA4\xC3\xB6 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 ";
    std::string t;
    // Only whole copies are appended, so no multi-byte sequence is cut at the end. 33,825 copies
    // give 1,048,575 bytes, one short of kSize, which is why the text benchmarks report
    // text.size() instead.
    while (t.size() + pattern.size() <= kSize) {
        t += pattern;
    }
    return t;
}

const std::string& utf8_text() {
    static const std::string text = make_utf8_text();
    return text;
}

void Crc32_Ours(benchmark::State& state) {
    const std::vector<u8>& bytes = random_bytes();
    for (auto _ : state) {
        // Each pass starts again from 0 rather than chaining the previous CRC, and DoNotOptimize
        // keeps the otherwise unused result from being removed.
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
    // Encoded once before the loop, so only decoding is timed. The rate below counts the base64
    // characters read, about 4/3 of the bytes produced, whereas the encoder's rate counts raw
    // input bytes.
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
    // size() counts 16-bit units, hence the factor of two to get bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wide.size() * 2));
}
BENCHMARK(Utf16ToUtf8);

// MurmurHash64A as its author published it (public domain), the baseline.
u64 murmur_reference(const void* key, int len, u64 seed) {
    const u64 m = 0xc6a4a7935bd1e995ull;
    const int r = 47;
    u64 h = seed ^ (static_cast<u64>(len) * m);
    const u8* data = static_cast<const u8*>(key);
    // End of the last whole 8-byte block. With len = 13 it is data + 8, which leaves 5 bytes for
    // the switch; the 1 MiB input gives 131,072 blocks and leaves none.
    const u8* end = data + (len / 8) * 8;
    while (data != end) {
        u64 k;
        // memcpy reads the block without requiring the key to be aligned for a u64. The value is
        // taken in the machine's own byte order.
        std::memcpy(&k, data, 8);
        data += 8;
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    // data now points at the first leftover byte. The cases fall through on purpose: with 5 left,
    // byte 4 goes to bits 32-39, then bytes 3 to 0 fill the lower positions, and case 1 multiplies
    // once for the whole tail. With none left, h is not touched.
    switch (len & 7) {
    case 7: h ^= static_cast<u64>(data[6]) << 48; [[fallthrough]];
    case 6: h ^= static_cast<u64>(data[5]) << 40; [[fallthrough]];
    case 5: h ^= static_cast<u64>(data[4]) << 32; [[fallthrough]];
    case 4: h ^= static_cast<u64>(data[3]) << 24; [[fallthrough]];
    case 3: h ^= static_cast<u64>(data[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<u64>(data[1]) << 8; [[fallthrough]];
    case 1: h ^= static_cast<u64>(data[0]); h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

void Murmur_Beside(benchmark::State& state) {
    const std::vector<u8>& bytes = random_bytes();
    // Computed once outside the timed pair. Both lambdas compare with it, so a differing hash is
    // reported as a failed call, and the comparison keeps each result in use.
    const u64 expected = murmur_reference(bytes.data(), static_cast<int>(bytes.size()), 0);
    kavo_bench::run_pair(
        state, [&] { return Kavo::murmur_hash64a(bytes.data(), static_cast<u32>(bytes.size()), 0) == expected; },
        [&] { return murmur_reference(bytes.data(), static_cast<int>(bytes.size()), 0) == expected; });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(Murmur_Beside);

void Base64Encode_Beside(benchmark::State& state) {
    const std::vector<u8>& bytes = random_bytes();
    // Room for the padded form: 349,525 whole groups and one partial group make 1,398,104
    // characters, and EVP_EncodeBlock adds a terminating NUL. The buffer is reused, so the
    // baseline does not allocate its output on each call.
    std::vector<unsigned char> out(kSize / 3 * 4 + 8);
    kavo_bench::run_pair(
        state,
        [&] {
            // A length check only. The whole groups alone give 1,398,100 characters and the last
            // byte adds at least two more, so the test holds with or without padding.
            return Kavo::base64_encode(Kavo::Slice<const u8>{bytes.data(), static_cast<i32>(kSize)}).size() >=
                   kSize / 3 * 4;
        },
        [&] { return EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(kSize)) > 0; });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(Base64Encode_Beside);

void Base64Decode_Beside(benchmark::State& state) {
    const std::vector<u8>& bytes = random_bytes();
    const std::string url = Kavo::base64_encode(Kavo::Slice<const u8>{bytes.data(), static_cast<i32>(kSize)});
    std::vector<unsigned char> standard(kSize / 3 * 4 + 8);
    // n is 1,398,104, the encoded length without the terminating NUL, and is what the decoder must
    // be given. The baseline needs its own encoded copy because EVP_DecodeBlock reads the standard
    // alphabet, not the URL one.
    const int n = EVP_EncodeBlock(standard.data(), bytes.data(), static_cast<int>(kSize));
    std::vector<unsigned char> out(kSize + 8);
    kavo_bench::run_pair(
        state,
        [&] {
            const auto decoded = Kavo::base64_decode(url);
            return decoded.has_value() && decoded.value.size() == kSize;
        },
        [&] { return EVP_DecodeBlock(out.data(), standard.data(), n) >= static_cast<int>(kSize); });
    // EVP_DecodeBlock counts padding as decoded zero bytes: it returns 1,048,578 here, two more
    // than kSize. That is why the test is >= and why the output buffer has spare room, while our
    // decoder must return the exact size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(url.size()));
}
BENCHMARK(Base64Decode_Beside);

// iconv of the whole text; false when it stopped short.
bool iconv_all(iconv_t cd, const char* in, std::size_t inBytes, char* out, std::size_t outBytes) {
    // A call without input puts the descriptor back in its initial state, so one descriptor can
    // serve every iteration.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    // iconv advances the pointers and lowers the counts it is given. These are local copies, so
    // the next call starts at the beginning of both buffers again. A full output buffer or an
    // invalid sequence returns -1; other return values count irreversible conversions and are
    // accepted.
    return iconv(cd, &src, &inBytes, &out, &outBytes) != static_cast<std::size_t>(-1) && inBytes == 0;
}

void Utf8ToUtf16_Beside(benchmark::State& state) {
    const std::string& text = utf8_text();
    // The target encoding comes first in iconv_open. Naming the byte order explicitly keeps iconv
    // from writing a byte order mark.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    // Two output bytes per input byte is the worst case, reached by ASCII; longer sequences need
    // less.
    std::vector<char> out(text.size() * 2 + 16);
    kavo_bench::run_pair(
        state, [&] { return !Kavo::utf8_to_wide(text).empty(); },
        [&] { return iconv_all(cd, text.data(), text.size(), out.data(), out.size()); });
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(Utf8ToUtf16_Beside);

void Utf16ToUtf8_Beside(benchmark::State& state) {
    const std::u16string wide = Kavo::utf8_to_wide(utf8_text());
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    // One UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair becomes four for its
    // two units, so four per unit is ample.
    std::vector<char> out(wide.size() * 4 + 16);
    // The text came from utf8_text(), so converting it back must give the original length.
    // Contents are not compared.
    kavo_bench::run_pair(
        state, [&] { return Kavo::wide_to_utf8(wide).size() == utf8_text().size(); },
        [&] {
            // iconv works on bytes, so the units are passed as raw memory with a doubled count.
            // This matches UTF-16LE on a little-endian machine.
            return iconv_all(cd, reinterpret_cast<const char*>(wide.data()), wide.size() * 2, out.data(), out.size());
        });
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wide.size() * 2));
}
BENCHMARK(Utf16ToUtf8_Beside);

} // namespace

BENCHMARK_MAIN();
