// Our bounds-checked LZ4 block decoder beside liblz4's safe decoder, on the
// two payloads com channels carry: a record packet and a 60 KB message.
#include <lz4.h>

#include <vector>

#include <benchmark/benchmark.h>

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

std::vector<u8> block_of(const std::vector<u8>& input) {
    std::vector<u8> block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(block.data()),
                                       static_cast<int>(input.size()), static_cast<int>(block.size()));
    block.resize(static_cast<std::size_t>(n));
    return block;
}

void BM_DecodeOurs(benchmark::State& state) {
    const auto input = payload(static_cast<int>(state.range(0)));
    const auto block = block_of(input);
    std::vector<u8> out(input.size());
    std::string reason;
    for (auto _ : state) {
        const i32 n = compression::decode_block(block.data(), static_cast<i32>(block.size()), out.data(),
                                                static_cast<i32>(out.size()), &reason);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(input.size()));
}

void BM_DecodeLiblz4(benchmark::State& state) {
    const auto input = payload(static_cast<int>(state.range(0)));
    const auto block = block_of(input);
    std::vector<u8> out(input.size());
    for (auto _ : state) {
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                          static_cast<int>(block.size()), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(input.size()));
}

BENCHMARK(BM_DecodeOurs)->Arg(1384)->Arg(60000);
BENCHMARK(BM_DecodeLiblz4)->Arg(1384)->Arg(60000);

} // namespace

BENCHMARK_MAIN();
