// LLTP send-to-callback latency per frame on loopback: 100 KB frames over two
// bonded links between two network managers, FEC on and off. Reports the
// median and the 99th percentile of the time from send_frame to the frame
// callback of the receive facade.
#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_sender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace net;
using namespace std::chrono_literals;
using network_manager::NetworkManager;

SocketAddress loopback(std::uint16_t port) {
    return SocketAddress(*IpAddress::parse_v4("127.0.0.1"), port);
}

struct Arrivals {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t count = 0;
};

void on_frame(void* ctx, const std::uint8_t*, std::uint64_t, std::uint16_t) {
    auto* a = static_cast<Arrivals*>(ctx);
    std::lock_guard lock(a->mutex);
    ++a->count;
    a->cv.notify_all();
}
void on_stats(void*, const lltp::LltpFrameStats*, const std::int32_t*, std::uint32_t, const std::uint8_t*,
              std::uint32_t, bool, std::uint32_t, std::uint16_t, std::int32_t) {}
void on_reset(void*) {}

void BM_LltpSendToCallback(benchmark::State& state) {
    const bool use_fec = state.range(0) != 0;
    network_manager::Options rx_options;
    NetworkManager receiver(rx_options);
    network_manager::Options tx_options;
    tx_options.without_frame_sender = false;
    tx_options.frame_sender_factory = &lltp::LltpSender::create;
    NetworkManager sender(tx_options);
    for (std::uint8_t i = 0; i < 2; ++i) {
        link::LinkConfig rx;
        rx.uuid[0] = static_cast<std::uint8_t>(1 + i);
        rx.bind_address = loopback(0);
        receiver.add_link(rx);
        if (!receiver.wait_for_link(rx.uuid, 10000ms)) {
            state.SkipWithError("receiver link did not come up");
            return;
        }
        link::LinkConfig tx;
        tx.uuid[0] = static_cast<std::uint8_t>(10 + i);
        tx.bind_address = loopback(0);
        tx.destination = "127.0.0.1:" + std::to_string(receiver.link_local_address(rx.uuid)->port());
        tx.use_dynamic_bonding = true;
        sender.add_link(tx);
        if (!sender.wait_for_link(tx.uuid, 10000ms)) {
            state.SkipWithError("sender link did not come up");
            return;
        }
    }
    Arrivals arrivals;
    lltp::DepaySettings settings{false, 3, 0.0f, 1000};
    lltp::PacketSource source = [&](std::chrono::nanoseconds t) -> std::optional<link::ReceivedPacket> {
        auto out = receiver.receive(0, t);
        if (out.reason != network_manager::ReceiveOutcome::Reason::Packet) {
            return std::nullopt;
        }
        return std::move(out.packet);
    };
    LltpDepayWrapper* depay = lltp::lltp_depay_wrapper_new_with_source(source, on_frame, &arrivals, on_stats,
                                                                       on_reset, nullptr, &settings);

    lltp::BandwidthControlSettingsPrefix bc{};
    bc.enable = true;
    bc.use_fec = use_fec;
    bc.fec_amount = 0.1f;
    bc.fec_min_extra_packets = 2;
    bc.max_ms_behind_for_max_channel_usage = 1000.0f;
    std::vector<std::uint8_t> frame(100 * 1000);
    std::mt19937 rng(1);
    for (auto& b : frame) {
        b = static_cast<std::uint8_t>(rng());
    }
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(frame);
    std::vector<double> latencies;
    std::uint64_t lost = 0;
    for (auto _ : state) {
        std::uint64_t before;
        {
            std::lock_guard lock(arrivals.mutex);
            before = arrivals.count;
        }
        const auto start = std::chrono::steady_clock::now();
        lltp::FrameHandOver h;
        h.frame = shared;
        h.max_packet_size = 1400;
        h.bandwidth_control_settings = &bc;
        sender.frame_sender()->send_frame(sender, std::move(h));
        std::unique_lock lock(arrivals.mutex);
        if (!arrivals.cv.wait_for(lock, 1s, [&] { return arrivals.count > before; })) {
            ++lost;
            continue;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        latencies.push_back(s);
    }
    lltp_depay_wrapper_free(depay);
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_us"] = latencies[latencies.size() / 2] * 1e6;
        state.counters["p99_us"] =
            latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)] * 1e6;
    }
    state.counters["lost"] = static_cast<double>(lost);
    state.SetBytesProcessed(static_cast<std::int64_t>(latencies.size() * frame.size()));
    state.SetLabel(use_fec ? "fec" : "plain");
}

BENCHMARK(BM_LltpSendToCallback)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
