// RaptorQ encode and decode throughput, ours beside liblcrq (RFC 6330 reference
// baseline): 1280-byte symbols, 10 % repair on encode, 10 % of the source
// symbols lost on decode. Throughput counts source bytes. Run on one core
// (e.g. taskset -c 2). Decode_Ours goes through the packet interface LLTP
// uses; DecodeBlock_Ours through the source-block decoder alone. Both lose
// the same symbols every iteration, so from the second on the decoding plan
// of that loss pattern is cached (BM_Fec times a new pattern as well).
//
// BM_Fec runs every step in each iteration, interleaved, and reports Gbit/s:
// encode with the encoding plan cached (the steady state of a stream whose
// frame sizes repeat) and cold (the plan evicted first: a new frame size),
// and decode through the packet interface, with 10 % and with 30 % of the
// source symbols lost: with the decoding plan of the loss pattern cached (the
// pattern repeats, as it does when one link of a bond loses its share) and
// cold (every plan and pattern forgotten first: a new loss pattern); and the
// ratios the goals name (decode / cached encode >= 1 at both losses; cold
// encode >= 8 Gbit/s at K=100, >= 5 at K=1000). A new pattern with few
// missing symbols is corrected from the encoding plan and plans nothing.
#include "net/fec/fec.h"
#include "net/fec/gf256.h"
#include "net/fec/raptorq.h"
#include "bench/bench_pair.h"

#include <benchmark/benchmark.h>

#ifdef KAVO_BENCH_WITH_LCRQ
extern "C" {
#include <lcrq.h>
}
#endif

#include <malloc.h>

#include <algorithm>
#include <chrono>

#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace Kavo;
using namespace net::fec;

constexpr std::size_t kSymbol = 1280;

std::vector<u8> random_bytes(std::size_t n) {
    std::mt19937 rng(1);
    std::vector<u8> v(n);
    for (auto& b : v) {
        b = static_cast<u8>(rng());
    }
    return v;
}

u32 repair_count(u32 k) {
    return std::max<u32>(2, k / 10);
}

// One source block of `len` bytes in kSymbol-byte symbols.
TransmissionParams one_block(std::size_t len) {
    TransmissionParams p;
    p.transfer_length = len;
    p.symbol_size = kSymbol;
    return p;
}

void BM_Encode_Ours(benchmark::State& state) {
    const u32 k = static_cast<u32>(state.range(0));
    const std::vector<u8> data = random_bytes(k * kSymbol);
    const TransmissionParams p = one_block(data.size());
    for (auto _ : state) {
        EncodedPackets out = encode(data.data(), data.size(), repair_count(k), p);
        if (out.packet_count != k + repair_count(k)) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(data.size()));
    state.SetLabel(gf256::row_ops_backend());
}

// 10 % of the source symbols lost (every tenth), replaced by as many repair
// symbols plus none extra: the decoder sees exactly K symbols.
struct LossySet {
    std::vector<u32> isis;
    std::vector<std::vector<u8>> symbols;
};

LossySet lossy_set(u32 k, const std::vector<u8>& data) {
    SourceBlockEncoder enc(data.data(), data.size(), kSymbol, k);
    LossySet s;
    u32 lost = 0;
    for (u32 i = 0; i < k; ++i) {
        if (i % 10 == 9) {
            ++lost;
            continue;
        }
        s.isis.push_back(i);
    }
    for (u32 r = 0; r < lost + 1; ++r) {
        s.isis.push_back(enc.params().k_prime + r);
    }
    for (u32 isi : s.isis) {
        s.symbols.emplace_back(kSymbol);
        enc.symbol(isi, s.symbols.back().data());
    }
    return s;
}

void BM_DecodeBlock_Ours(benchmark::State& state) {
    const u32 k = static_cast<u32>(state.range(0));
    const std::vector<u8> data = random_bytes(k * kSymbol);
    const LossySet set = lossy_set(k, data);
    for (auto _ : state) {
        SourceBlockDecoder dec(k, kSymbol);
        for (std::size_t i = 0; i < set.isis.size() && !dec.restored(); ++i) {
            dec.add_symbol(set.isis[i], set.symbols[i].data(), kSymbol);
        }
        if (!dec.restored()) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(dec.block().data());
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(data.size()));
}

// What a receiver does: serialized packets through fec::Decoder, the same
// losses (every tenth source packet), repair packets after the source ones.
void BM_Decode_Ours(benchmark::State& state) {
    const u32 k = static_cast<u32>(state.range(0));
    const std::vector<u8> data = random_bytes(k * kSymbol);
    const TransmissionParams p = one_block(data.size());
    const EncodedPackets packets = encode(data.data(), data.size(), repair_count(k), p);
    const std::size_t packet_len = kSymbol + kPayloadIdSize;
    std::vector<const u8*> delivered;
    for (u32 i = 0; i < packets.packet_count; ++i) {
        if (i < k && i % 10 == 9) {
            continue;
        }
        delivered.push_back(packets.data.data() + i * packet_len);
    }
    auto decode_all = [&] {
        std::unique_ptr<Decoder> dec = Decoder::create(p);
        std::optional<Bytes> object;
        for (std::size_t i = 0; i < delivered.size() && !object; ++i) {
            object = dec->decode(delivered[i], packet_len);
        }
        return object;
    };
    if (decode_all() != data) {
        state.SkipWithError("decode failed");
        return;
    }
    for (auto _ : state) {
        std::optional<Bytes> object = decode_all();
        if (!object) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(object->data());
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(data.size()));
}

#ifdef KAVO_BENCH_WITH_LCRQ
rq_pid_t pid_for(u32 esi) {
    rq_pid_t pid = 0;
    pid = rq_pidsetesi(pid, esi);
    return pid;
}

void BM_Encode_Lcrq(benchmark::State& state) {
    const u32 k = static_cast<u32>(state.range(0));
    std::vector<u8> data = random_bytes(k * kSymbol);
    std::vector<u8> out((k + repair_count(k)) * kSymbol);
    for (auto _ : state) {
        rq_t* rq = rq_init(data.size(), kSymbol);
        if (rq == nullptr || rq_encode(rq, data.data(), data.size()) != 0) {
            state.SkipWithError("liblcrq encode failed");
            break;
        }
        for (u32 esi = 0; esi < k + repair_count(k); ++esi) {
            rq_pid_t pid = pid_for(esi);
            rq_symbol(rq, &pid, out.data() + static_cast<std::size_t>(esi) * kSymbol, RQ_SOURCE | RQ_REPAIR);
        }
        rq_free(rq);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(data.size()));
}

void BM_Decode_Lcrq(benchmark::State& state) {
    const u32 k = static_cast<u32>(state.range(0));
    std::vector<u8> data = random_bytes(k * kSymbol);
    rq_t* rq = rq_init(data.size(), kSymbol);
    rq_encode(rq, data.data(), data.size());
    std::vector<u32> esis;
    u32 lost = 0;
    for (u32 i = 0; i < k; ++i) {
        if (i % 10 == 9) {
            ++lost;
            continue;
        }
        esis.push_back(i);
    }
    for (u32 r = 0; r < lost + 1; ++r) {
        esis.push_back(k + r);
    }
    std::vector<u8> enc(esis.size() * kSymbol);
    for (std::size_t i = 0; i < esis.size(); ++i) {
        rq_pid_t pid = pid_for(esis[i]);
        rq_symbol(rq, &pid, enc.data() + i * kSymbol, RQ_SOURCE | RQ_REPAIR);
    }
    const std::size_t out_size = (static_cast<std::size_t>(rq_KP(rq)) + 2000) * kSymbol;
    rq_free(rq);
    std::vector<u8> dec(out_size);
    for (auto _ : state) {
        rq_t* d = rq_init(data.size(), kSymbol);
        const int r = rq_decode(d, dec.data(), enc.data(), esis.data(), static_cast<u32>(esis.size()));
        rq_free(d);
        if (r != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(dec.data());
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(data.size()));
}
#endif

// Every step interleaved in one loop (see the file comment).
// Arguments: K, and the share of source symbols lost in percent (10 or 30:
// the last one or three of every ten); the encoder makes as many repair
// symbols as are lost, at least two.
void BM_Fec(benchmark::State& state) {
    const u32 k = static_cast<u32>(state.range(0));
    const u32 lost_in_ten = static_cast<u32>(state.range(1)) / 10;
    const std::vector<u8> data = random_bytes(k * kSymbol);
    const TransmissionParams p = one_block(data.size());
    const u32 repair = std::max<u32>(2, k * lost_in_ten / 10);
    const std::size_t packet_len = kSymbol + kPayloadIdSize;
    const EncodedPackets packets = encode(data.data(), data.size(), repair, p);
    std::vector<const u8*> delivered;
    for (u32 i = 0; i < packets.packet_count; ++i) {
        if (i >= k || i % 10 < 10 - lost_in_ten) {
            delivered.push_back(packets.data.data() + i * packet_len);
        }
    }
    enum Step { kCached, kCold, kDecode, kDecodeCold, kSteps };
    kavo_bench::StepTimes times(kSteps);
    auto timed = [&](Step step, auto&& work) { return times.run(step, work); };
    // Every step's output is compared once before timing; timed steps check
    // their counts only.
    EncodedPackets out;
    auto encode_once = [&] {
        out = encode(data.data(), data.size(), repair, p);
        return out.packet_count == k + repair;
    };
    bool check_object = true;
    auto decode_once = [&] {
        std::unique_ptr<Decoder> dec = Decoder::create(p);
        std::optional<Bytes> object;
        for (std::size_t i = 0; i < delivered.size() && !object; ++i) {
            object = dec->decode(delivered[i], packet_len);
        }
        return object && object->size() == data.size() && (!check_object || *object == data);
    };
    if (!encode_once() || out.data != packets.data || !decode_once()) {
        state.SkipWithError("encode or decode failed");
        return;
    }
    check_object = false;
    for (auto _ : state) {
        bool ok = timed(kCached, encode_once);
        clear_encoding_plan_cache();
        ok = ok && timed(kCold, encode_once);
        // A new loss pattern, then the same again until its plan is cached (a
        // pattern of few missing symbols is planned when it comes a second
        // time), then the steady state.
        clear_decoding_plan_cache();
        ok = ok && timed(kDecodeCold, decode_once);
        ok = ok && decode_once();
        ok = ok && timed(kDecode, decode_once);
        if (!ok) {
            state.SkipWithError("a timed step failed");
            return;
        }
    }
    const double bits = static_cast<double>(data.size()) * 8.0;
    auto gbps = [&](Step step) {
        const double m = times.median_us(step);
        return m > 0.0 ? bits / (m * 1e3) : 0.0;
    };
    state.counters["enc_cached_Gbps"] = gbps(kCached);
    state.counters["enc_cold_Gbps"] = gbps(kCold);
    state.counters["dec_Gbps"] = gbps(kDecode);
    state.counters["dec_cold_Gbps"] = gbps(kDecodeCold);
    state.counters["dec_over_enc"] = gbps(kCached) > 0 ? gbps(kDecode) / gbps(kCached) : 0.0;
    state.counters["dec_cold_over_enc"] = gbps(kCached) > 0 ? gbps(kDecodeCold) / gbps(kCached) : 0.0;
    state.counters["dec_plan_MiB"] = static_cast<double>(decoding_plan_cache_stats().bytes) / (1 << 20);
}
BENCHMARK(BM_Fec)
    ->ArgsProduct({{10, 100, 1000}, {10, 30}})
    ->ArgNames({"K", "lost_pct"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK(BM_Encode_Ours)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_Ours)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBlock_Ours)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
#ifdef KAVO_BENCH_WITH_LCRQ
BENCHMARK(BM_Encode_Lcrq)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_Lcrq)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

int main(int argc, char** argv) {
    // A receiver that has run for a while has raised glibc's trim and mmap
    // thresholds (they adapt to the large frames it frees). Without that, blocks
    // under 128 KiB hand their heap top back to the system every iteration and
    // the benchmark measures page faults (very costly on virtual machines), not
    // the codecs. Both codecs run with the same setting.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
