// What a hostile address costs the player's receive path: a receiver link of
// a network manager and the depayloader facade over it, fed on loopback by
// the peer's stream (30 frames/s of 100 KB in 1,400-byte packets, keep-alives)
// with and without 50,000 bogus datagrams a second from another address
// (random bytes, LLTP headers with random frame numbers, 65 KB datagrams
// claiming 10,000 packets).
//
// Counters: player_cpu (CPU seconds of the player's threads per second, the
// sending thread's own time taken out), rss_growth_kb (resident memory at
// the end minus after the warm-up), reassembly_kb (what the reassembler
// holds at the end), frames (delivered), foreign (datagrams the program
// counted as not the peer's), socket_drops (refused by the kernel before they
// woke the program: the link's filter lets only the peer's LLTP through).
// Compare the two runs: CPU under 1.5 times, memory flat. On loopback the
// kernel's receive work runs in the sending thread, which is not counted,
// as it runs outside the player's threads on a real network.
#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay_wrapper.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

int loopback_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    return fd;
}

std::vector<std::uint8_t> lltp_datagram(std::uint16_t frame, std::uint16_t count, std::uint16_t index,
                                        std::size_t payload, std::uint8_t fill) {
    std::vector<std::uint8_t> d = {0x4F, 0, static_cast<std::uint8_t>(frame >> 8), static_cast<std::uint8_t>(frame),
                                   static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count),
                                   static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
    d.resize(d.size() + payload, fill);
    d.push_back(0); // NetworkPacketType Lltp
    return d;
}

// Counts the frames handed on and tells the link's frame judge that each gave
// a picture, as the player's decoder does for the stream's frames: the peer
// then holds the link firmly, as in the program.
struct FrameCount {
    std::atomic<std::uint64_t> frames{0};
    std::shared_ptr<lltp::FrameJudge> judge;
};
void count_frame(void* ctx, const std::uint8_t*, std::uint64_t, std::uint16_t frame_no) {
    auto* count = static_cast<FrameCount*>(ctx);
    count->judge->decoded(frame_no, true);
    count->frames.fetch_add(1);
}
void skip_stats(void*, const lltp::LltpFrameStats*, const std::int32_t*, std::uint32_t, const std::uint8_t*,
              std::uint32_t, bool, std::uint32_t, std::uint16_t, std::int32_t) {}
void skip_reset(void*) {}

void BM_PlayerReceivePath(benchmark::State& state) {
    const int bogus_per_second = static_cast<int>(state.range(0));
    network_manager::Options options;
    options.without_frame_sender = true;
    network_manager::NetworkManager player(options);
    link::LinkConfig rx;
    rx.uuid[0] = 1;
    rx.bind_address = SocketAddress(*IpAddress::parse_v4("127.0.0.1"), 0);
    player.add_link(rx);
    if (!player.wait_for_link(rx.uuid, 10000ms)) {
        state.SkipWithError("receiver link did not come up");
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(player.link_local_address(rx.uuid)->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FrameCount counted;
    counted.judge = lltp::stream_frame_judge(player);
    std::atomic<std::uint64_t>& frames = counted.frames;
    lltp::DepaySettings settings{false, 3, 0.0f, 100};
    LltpDepayWrapper* depay = lltp::lltp_depay_wrapper_new_with_source(
        [&player](std::chrono::nanoseconds t) -> std::optional<link::ReceivedPacket> {
            auto out = player.receive(0, t);
            if (out.reason != network_manager::ReceiveOutcome::Reason::Packet) {
                return std::nullopt;
            }
            return std::move(out.packet);
        },
        count_frame, &counted, skip_stats, skip_reset, nullptr, &settings, counted.judge);

    const int peer = loopback_socket();
    const int attacker = loopback_socket();
    auto send = [&](int fd, const std::vector<std::uint8_t>& d) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    };
    std::mt19937 random(11);
    std::vector<std::vector<std::uint8_t>> bogus;
    for (int i = 0; i < 256; ++i) {
        if (i % 64 == 0) {
            bogus.push_back(lltp_datagram(static_cast<std::uint16_t>(random()), 10000, 9999, 65000, 0x55));
        } else if (i % 2 == 0) {
            bogus.push_back(lltp_datagram(static_cast<std::uint16_t>(random()), 1 + random() % 8, 0, 200, 1));
        } else {
            std::vector<std::uint8_t> d(20 + random() % 400);
            for (auto& b : d) {
                b = static_cast<std::uint8_t>(random());
            }
            bogus.push_back(std::move(d));
        }
    }
    constexpr int kPacketsPerFrame = 73; // 100 KB in 1,400-byte payloads
    const std::vector<std::uint8_t> keep_alive = {0, 5};

    // Sends for `seconds`: the peer's frames at 30 a second, its keep-alives,
    // and the bogus datagrams spread over every millisecond.
    std::uint16_t frame_no = 0;
    std::size_t next_bogus = 0;
    auto run = [&](double seconds) {
        const auto start = Clock::now();
        auto next_frame = start;
        long bogus_sent = 0;
        for (auto tick = start; tick - start < std::chrono::duration<double>(seconds); tick += 1ms) {
            std::this_thread::sleep_until(tick);
            if (tick >= next_frame) {
                send(peer, keep_alive);
                for (std::uint16_t i = 0; i < kPacketsPerFrame; ++i) {
                    // Each frame's bytes its own: the same bytes again are the same picture.
                    send(peer, lltp_datagram(frame_no, kPacketsPerFrame, i, 1400, static_cast<std::uint8_t>(i + frame_no)));
                }
                ++frame_no;
                next_frame += std::chrono::microseconds(33333);
            }
            const auto elapsed = std::chrono::duration<double>(tick - start + 1ms).count();
            for (; bogus_sent < static_cast<long>(elapsed * bogus_per_second); ++bogus_sent) {
                send(attacker, bogus[next_bogus++ % bogus.size()]);
            }
        }
    };

    run(1.0); // warm-up: the peer is established, buffers grown
    const long rss_start = resident_kb();
    const std::uint64_t frames_start = frames.load();
    double player_cpu = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        const double process0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double sender0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        const auto wall0 = Clock::now();
        run(5.0);
        player_cpu += (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - sender0);
        seconds += std::chrono::duration<double>(Clock::now() - wall0).count();
    }
    std::this_thread::sleep_for(200ms); // the last datagrams reach the depayloader
    const lltp::DepayCounters& counters = lltp::lltp_depay_wrapper_counters(depay);
    state.counters["player_cpu"] = player_cpu / seconds;
    state.counters["rss_growth_kb"] = static_cast<double>(resident_kb() - rss_start);
    state.counters["reassembly_kb"] = static_cast<double>(counters.memory_bytes.load()) / 1024.0;
    state.counters["frames"] = static_cast<double>(frames.load() - frames_start);
    state.counters["foreign"] = static_cast<double>(player.link_foreign_lltp(rx.uuid).value_or(0));
    state.counters["socket_drops"] = static_cast<double>(player.link_socket_drops(rx.uuid).value_or(0));
    state.counters["lost"] = static_cast<double>(counters.frames_lost.load() + counters.frames_unseen.load());
    lltp_depay_wrapper_free(depay);
    ::close(peer);
    ::close(attacker);
}
BENCHMARK(BM_PlayerReceivePath)->ArgName("bogus_per_second")->Arg(0)->Arg(50000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
