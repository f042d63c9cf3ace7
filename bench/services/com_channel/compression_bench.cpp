// Com channel decompression beside liblz4's safe decoder, on the two payloads
// com channels carry: a record packet (1384 bytes, 2 plain bytes) and a 60 KB
// message (no plain bytes). Ours is the whole `compression::decompress` (the
// framing, the zero-offset check and the copy into the caller's PodVec); the
// baseline is `LZ4_decompress_safe` alone on the same block into a buffer of
// its own. Both outputs are compared with the input before timing; each timed
// call's result is checked.
// BM_CheckedDecoder is the bounds-checked decoder that explains refusals,
// beside liblz4 (it runs only on blocks liblz4 refuses).
#include <lz4.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_pair.h"
#include "services/com_channel/compression.h"

namespace {

std::vector<u8> payload(int size) {
    std::vector<u8> data(static_cast<std::size_t>(size));
    u32 state = 12345;
    for (int k = 0; k < size; ++k) {
        state = state * 1103515245u + 12345u;
        // Text-like: a small alphabet with repeats, compresses about 2:1 to 4:1.
        data[static_cast<std::size_t>(k)] = static_cast<u8>('a' + ((state >> 16) % 8) + (k / 32) % 4);
    }
    return data;
}

i32 plain_of(i32 size) {
    return size < 2000 ? 2 : 0; // record packets keep their magic readable
}

void BM_Decompress(benchmark::State& state) {
    const i32 size = static_cast<i32>(state.range(0));
    const i32 plain = plain_of(size);
    const std::vector<u8> input = payload(size);
    PodVec<u8> packed;
    compression::compress(input.data(), size, plain, &packed);
    const u8* block = packed.data + plain + 4;
    const i32 blockSize = packed.len - plain - 4;
    PodVec<u8> ours;
    std::vector<u8> theirs(input.size());
    auto decompressOurs = [&] {
        return compression::decompress(packed.data, packed.len, plain, &ours) == 0 && ours.len == size;
    };
    auto decompressLiblz4 = [&] {
        return LZ4_decompress_safe(reinterpret_cast<const char*>(block), reinterpret_cast<char*>(theirs.data()),
                                   blockSize, size - plain) == size - plain;
    };
    if (!kavo_bench::check(state, decompressOurs() && std::memcmp(ours.data, input.data(), input.size()) == 0,
                           "ours did not restore the input") ||
        !kavo_bench::check(state,
                           decompressLiblz4() && std::memcmp(theirs.data(), input.data() + plain, size - plain) == 0,
                           "liblz4 did not restore the input")) {
        return;
    }
    kavo_bench::run_pair(state, decompressOurs, decompressLiblz4);
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * size);
}
BENCHMARK(BM_Decompress)->Arg(1384)->Arg(60000);

void BM_CheckedDecoder(benchmark::State& state) {
    const i32 size = static_cast<i32>(state.range(0));
    const std::vector<u8> input = payload(size);
    PodVec<u8> packed;
    compression::compress(input.data(), size, 0, &packed);
    const u8* block = packed.data + 4;
    const i32 blockSize = packed.len - 4;
    std::vector<u8> out(input.size());
    std::string reason;
    kavo_bench::run_pair(
        state, [&] { return compression::decode_block(block, blockSize, out.data(), size, &reason) == size; },
        [&] {
            return LZ4_decompress_safe(reinterpret_cast<const char*>(block), reinterpret_cast<char*>(out.data()),
                                       blockSize, size) == size;
        });
}
BENCHMARK(BM_CheckedDecoder)->Arg(1384)->Arg(60000);

} // namespace
