// The fleet codec on project-sized messages beside libcbor's streaming
// decoder and encoder on the same bytes: decoding a ProjectResponse of
// about 50 MiB (the frame limit) and encoding an UploadProject whose bundle
// is 25 MiB. Bytes per second are those of the CBOR payload. Every
// allocation of the process is counted (heap_count.h), so the decode can
// report how many it made and the most it held at once beyond the input.
#include "cbor/cbor_writer.h"
#include "fleet_shared/fleet_codec.h"
#include "heap_count.h"

#include <benchmark/benchmark.h>
#include <cbor.h>

#include <random>

namespace {

using namespace fleet_shared;

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::mt19937_64 rng(7);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// {"ProjectResponse": {"Project": {"data": [bytes as integers]}}}, just under 50 MiB.
const std::vector<std::uint8_t>& project_response() {
    static const std::vector<std::uint8_t> payload = [] {
        const auto data = random_bytes(27'300'000);
        std::vector<std::uint8_t> out;
        cbor::Writer w(out);
        w.map(1);
        w.text("ProjectResponse");
        w.map(1);
        w.text("Project");
        w.map(1);
        w.text("data");
        w.integer_array(data);
        return out;
    }();
    return payload;
}

void BM_FleetDecodeProjectResponse(benchmark::State& state) {
    const auto& payload = project_response();
    std::size_t allocations = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t allocationsBefore = kavo_bench::heap_allocations();
        const std::size_t liveBefore = kavo_bench::heap_restart_peak();
        {
            auto result = decode_server_message(payload);
            benchmark::DoNotOptimize(result);
            if (!std::holds_alternative<ServerMessage>(result))
                state.SkipWithError("decode failed");
        }
        allocations = kavo_bench::heap_allocations() - allocationsBefore;
        peak = kavo_bench::heap_peak_bytes() - liveBefore;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    state.counters["payload_MiB"] = static_cast<double>(payload.size()) / (1 << 20);
    // What one decode allocated: count, and its peak over the 27.3 MB of project data.
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["peak_over_data"] = static_cast<double>(peak) / 27'300'000.0;
}

// libcbor's streaming decoder with callbacks that collect the byte values:
// the same work the fleet decoder does for `data`.
struct Collect {
    std::vector<std::uint8_t> data;
};

void BM_LibcborDecodeProjectResponse(benchmark::State& state) {
    const auto& payload = project_response();
    cbor_callbacks callbacks = cbor_empty_callbacks;
    callbacks.uint8 = [](void* ctx, uint8_t v) { static_cast<Collect*>(ctx)->data.push_back(v); };
    callbacks.array_start = [](void* ctx, size_t n) { static_cast<Collect*>(ctx)->data.reserve(n); };
    for (auto _ : state) {
        Collect collect;
        std::size_t offset = 0;
        while (offset < payload.size()) {
            const cbor_decoder_result r = cbor_stream_decode(payload.data() + offset, payload.size() - offset,
                                                             &callbacks, &collect);
            if (r.status != CBOR_DECODER_FINISHED) {
                state.SkipWithError("libcbor decode failed");
                break;
            }
            offset += r.read;
        }
        benchmark::DoNotOptimize(collect.data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

const std::vector<std::uint8_t>& upload_data() {
    static const auto data = random_bytes(25u << 20);
    return data;
}

void BM_FleetEncodeUploadProject(benchmark::State& state) {
    ClientMessage message = Authenticated{SessionToken{}, ProjectRequest{UploadProject{VehicleId{}, upload_data()}}};
    // The connection's send buffer keeps its storage between messages; one
    // encode before timing grows it, as libcbor's buffer below is allocated
    // and touched before its loop.
    std::vector<std::uint8_t> buffer;
    encode_client_message(message, buffer);
    for (auto _ : state) {
        buffer.clear();
        encode_client_message(message, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
    state.counters["payload_MiB"] = static_cast<double>(buffer.size()) / (1 << 20);
}

std::size_t put(std::vector<std::uint8_t>&, std::size_t at, std::size_t n) { return at + n; }

void BM_LibcborEncodeUploadProject(benchmark::State& state) {
    const auto& data = upload_data();
    std::vector<std::uint8_t> buffer(2 * data.size() + 4096);
    std::size_t written = 0;
    const SessionToken token{};
    const VehicleId vehicle{};
    for (auto _ : state) {
        unsigned char* b = buffer.data();
        std::size_t at = 0;
        const std::size_t size = buffer.size();
        auto text = [&](const char* s) {
            const std::size_t n = std::strlen(s);
            at = put(buffer, at, cbor_encode_string_start(n, b + at, size - at));
            std::memcpy(b + at, s, n);
            at += n;
        };
        at = put(buffer, at, cbor_encode_map_start(1, b + at, size - at));
        text("Authenticated");
        at = put(buffer, at, cbor_encode_map_start(2, b + at, size - at));
        text("session_token");
        at = put(buffer, at, cbor_encode_array_start(32, b + at, size - at));
        for (const auto v : token.bytes)
            at = put(buffer, at, cbor_encode_uint8(v, b + at, size - at));
        text("message");
        at = put(buffer, at, cbor_encode_map_start(1, b + at, size - at));
        text("ProjectRequest");
        at = put(buffer, at, cbor_encode_map_start(1, b + at, size - at));
        text("UploadProject");
        at = put(buffer, at, cbor_encode_map_start(2, b + at, size - at));
        text("vehicle_id");
        at = put(buffer, at, cbor_encode_bytestring_start(16, b + at, size - at));
        std::memcpy(b + at, vehicle.bytes.data(), 16);
        at += 16;
        text("data");
        at = put(buffer, at, cbor_encode_array_start(data.size(), b + at, size - at));
        for (const auto v : data)
            at += cbor_encode_uint8(v, b + at, size - at);
        written = at;
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

BENCHMARK(BM_FleetDecodeProjectResponse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LibcborDecodeProjectResponse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FleetEncodeUploadProject)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LibcborEncodeUploadProject)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
