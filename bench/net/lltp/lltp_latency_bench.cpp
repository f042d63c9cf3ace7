// LLTP send-to-callback latency per frame on loopback: 100 KB frames over two
// bonded links between two network managers, FEC on and off. Reports the
// median and the 99th percentile of the time from send_frame to the frame
// callback of the receive facade. Baseline (BM_BareUdpFrame): the same frame
// cut into 1400-byte datagrams over two bare loopback socket pairs (sendmmsg),
// received by a thread of its own (recvmmsg) that signals once every byte has
// arrived: the same bytes and the same hand-over between threads, without
// LLTP's headers, bonding, FEC or reassembly. A lost frame fails either.
#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_sender.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace net;
using namespace std::chrono_literals;
using network_manager::NetworkManager;

// Port 0 lets the kernel pick a free port; callers that need the real number read it back from the
// link once it is up.
SocketAddress loopback(std::uint16_t port) {
    return SocketAddress(*IpAddress::parse_v4("127.0.0.1"), port);
}

// Hand-over point between the receiving side and the timing loop. The count grows by one per
// complete frame and is read and written under the mutex, so a waiter compares it with an earlier
// reading instead of relying on catching a notification.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t count = 0;

    // Read before sending: a frame that arrives before wait_past is entered has then already
    // raised the count past this value, and the wait returns at once.
    std::uint64_t now() {
        std::lock_guard lock(mutex);
        return count;
    }
    // True once a frame beyond the first `before` has arrived; false after a second.
    bool wait_past(std::uint64_t before) {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping and after each wake-up, so spurious wake-ups do
        // not end the wait; on timeout its final value is returned.
        return cv.wait_for(lock, 1s, [&] { return count > before; });
    }
};

// Sorts the caller's vector in place and converts seconds to microseconds. With no samples it sets
// no counters, which also keeps the indexing below in range.
void report_latencies(benchmark::State& state, std::vector<double>& latencies) {
    if (latencies.empty()) {
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2] * 1e6;
    // With 500 samples the index is 500 * 99 / 100 = 495, the 496th smallest; the median above is
    // at index 250.
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)] * 1e6;
}

// The context is the Arrivals passed when the depayloader was made. The frame's bytes are ignored:
// the arrival itself is what gets timed.
void on_frame(void* ctx, const std::uint8_t*, std::uint64_t, std::uint16_t) {
    auto* a = static_cast<Arrivals*>(ctx);
    std::lock_guard lock(a->mutex);
    ++a->count;
    a->cv.notify_all();
}
void on_stats(void*, const lltp::LltpFrameStats*, const std::int32_t*, std::uint32_t, const std::uint8_t*,
              std::uint32_t, bool, std::uint32_t, std::uint16_t, std::int32_t) {}
void on_reset(void*) {}

// Brings up two receiver and sender link pairs, then sends one frame at a time and waits for its
// callback before the next, so the samples hold no queueing behind earlier frames of the loop.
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
        // The receiver link has to be up first, because the sender's destination below is built
        // from the port it was bound to.
        if (!receiver.wait_for_link(rx.uuid, 10000ms)) {
            state.SkipWithError("receiver link did not come up");
            return;
        }
        link::LinkConfig tx;
        // Receiver links get first bytes 1 and 2, sender links 10 and 11, so the four ids differ.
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
    // Adapts the manager's receive to the depayloader's source: any outcome other than a packet,
    // such as running out of time, becomes an empty optional. It holds the receiver by reference,
    // so the receiver must outlive the depayloader.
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
    // The one setting that differs between the two runs; the FEC amounts below are filled in
    // either way.
    bc.use_fec = use_fec;
    bc.fec_amount = 0.1f;
    bc.fec_min_extra_packets = 2;
    bc.max_ms_behind_for_max_channel_usage = 1000.0f;
    std::vector<std::uint8_t> frame(100 * 1000);
    std::mt19937 rng(1);
    for (auto& b : frame) {
        b = static_cast<std::uint8_t>(rng());
    }
    // One shared, immutable buffer serves all iterations, so copying 100 KB into it is not part of
    // the measured time.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(frame);
    std::vector<double> latencies;
    std::uint64_t lost = 0;
    for (auto _ : state) {
        const std::uint64_t before = arrivals.now();
        const auto start = std::chrono::steady_clock::now();
        lltp::FrameHandOver h;
        h.frame = shared;
        h.max_packet_size = 1400;
        // Handed over as a pointer, so the settings live outside the loop and stay unchanged while
        // frames are sent.
        h.bandwidth_control_settings = &bc;
        sender.frame_sender()->send_frame(sender, std::move(h));
        if (!arrivals.wait_past(before)) {
            ++lost;
            // A lost frame leaves no latency sample, so the one-second timeout does not distort
            // the percentiles.
            continue;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        latencies.push_back(s);
    }
    // Freed while the receiver and the arrivals it was given pointers to still exist.
    lltp_depay_wrapper_free(depay);
    report_latencies(state, latencies);
    state.counters["lost"] = static_cast<double>(lost);
    if (lost > 0) {
        state.SkipWithError("frames were lost");
    }
    // Counts the frames that arrived, not those sent.
    state.SetBytesProcessed(static_cast<std::int64_t>(latencies.size() * frame.size()));
    state.SetLabel(use_fec ? "fec" : "plain");
}

void BM_BareUdpFrame(benchmark::State& state) {
    constexpr std::size_t kFrame = 100 * 1000;
    constexpr std::size_t kDatagram = 1400;
    // Rounded up: (100,000 + 1,399) / 1,400 gives 72 datagrams, 71 full ones and a last one of 600
    // bytes.
    constexpr std::size_t kCount = (kFrame + kDatagram - 1) / kDatagram;
    int senders[2];
    int receivers[2];
    sockaddr_in to[2]{};
    for (int i = 0; i < 2; ++i) {
        senders[i] = ::socket(AF_INET, SOCK_DGRAM, 0);
        receivers[i] = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int size = 10'485'760;
        setsockopt(receivers[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        to[i].sin_family = AF_INET;
        to[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(to[i]);
        // The bind uses port 0, and getsockname writes the chosen port back into the same address,
        // which the send loop then uses as its destination.
        if (::bind(receivers[i], reinterpret_cast<sockaddr*>(&to[i]), sizeof(to[i])) != 0 ||
            getsockname(receivers[i], reinterpret_cast<sockaddr*>(&to[i]), &length) != 0) {
            state.SkipWithError("no loopback socket");
            return;
        }
    }
    std::vector<std::uint8_t> frame(kFrame, 0x5A);
    Arrivals arrivals;
    std::atomic<bool> running{true};
    std::thread receive([&] {
        std::vector<std::uint8_t> buffer(kCount * 2048);
        std::vector<mmsghdr> in(kCount);
        std::vector<iovec> iov(kCount);
        std::size_t bytes = 0;
        pollfd fds[2] = {{receivers[0], POLLIN, 0}, {receivers[1], POLLIN, 0}};
        while (running.load()) {
            // The 100 ms limit lets the thread notice that running was cleared even when no more
            // data comes.
            if (::poll(fds, 2, 100) <= 0) {
                continue;
            }
            for (int r = 0; r < 2; ++r) {
                // The headers are rebuilt before each call because recvmmsg writes results into
                // them. Each datagram gets a 2,048-byte slot, enough for 1,400 bytes.
                for (std::size_t i = 0; i < kCount; ++i) {
                    iov[i] = {buffer.data() + i * 2048, 2048};
                    in[i].msg_hdr = msghdr{};
                    in[i].msg_hdr.msg_iov = &iov[i];
                    in[i].msg_hdr.msg_iovlen = 1;
                }
                // Poll may have reported just one of the two sockets, so the call must not block
                // on the other; it then returns -1 and the loop below adds nothing.
                const int n = ::recvmmsg(receivers[r], in.data(), kCount, MSG_DONTWAIT, nullptr);
                for (int i = 0; i < n; ++i) {
                    bytes += in[static_cast<std::size_t>(i)].msg_len;
                }
            }
            if (bytes >= kFrame) {
                // Subtracting the frame size instead of zeroing keeps any bytes beyond this frame
                // for the next count.
                bytes -= kFrame;
                std::lock_guard lock(arrivals.mutex);
                ++arrivals.count;
                arrivals.cv.notify_all();
            }
        }
    });
    std::vector<mmsghdr> out(kCount);
    std::vector<iovec> out_iov(kCount);
    std::vector<double> latencies;
    std::uint64_t lost = 0;
    for (auto _ : state) {
        const std::uint64_t before = arrivals.now();
        const auto start = std::chrono::steady_clock::now();
        // Half the datagrams over each pair, as the two bonded links share the frame.
        for (int link = 0; link < 2; ++link) {
            unsigned messages = 0;
            // Link 0 takes datagrams 0, 2, ... 70 and link 1 takes 1, 3, ... 71, 36 each, so the
            // arrays are refilled from the start for the second link.
            for (std::size_t i = static_cast<std::size_t>(link); i < kCount; i += 2, ++messages) {
                const std::size_t offset = i * kDatagram;
                // The last datagram starts at 71 * 1,400 = 99,400, so the minimum cuts it to the
                // remaining 600 bytes.
                out_iov[messages] = {frame.data() + offset, std::min(kDatagram, kFrame - offset)};
                out[messages].msg_hdr = msghdr{};
                out[messages].msg_hdr.msg_name = &to[link];
                out[messages].msg_hdr.msg_namelen = sizeof(to[link]);
                out[messages].msg_hdr.msg_iov = &out_iov[messages];
                out[messages].msg_hdr.msg_iovlen = 1;
            }
            // sendmmsg returns how many messages went out; a smaller number or -1 means the frame
            // cannot arrive whole.
            if (::sendmmsg(senders[link], out.data(), messages, 0) != static_cast<int>(messages)) {
                ++lost;
            }
        }
        if (!arrivals.wait_past(before)) {
            ++lost;
            continue;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        latencies.push_back(s);
    }
    running = false;
    // Joined before the sockets are closed and the locals go away, as the thread uses both by
    // reference.
    receive.join();
    for (int i = 0; i < 2; ++i) {
        ::close(senders[i]);
        ::close(receivers[i]);
    }
    if (lost > 0) {
        state.SkipWithError("frames were lost");
        return;
    }
    report_latencies(state, latencies);
}

// Manual time makes the reported figure the send-to-arrival time set in the loop, leaving out the
// preparation around it.
BENCHMARK(BM_BareUdpFrame)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// Argument 0 runs without FEC and 1 with it.
BENCHMARK(BM_LltpSendToCallback)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

} // namespace
