// Datagrams and bytes per second through the link layer on loopback, beside
// the same traffic through bare POSIX UDP socket pairs, with the process CPU
// time per datagram (every thread counted: send worker, receive threads).
//
// Beside them the same traffic through bare socket pairs in batches
// (sendmmsg/recvmmsg, and with UDP GSO/GRO): the floor of what any link can
// cost. BM_LinkBesideBare interleaves all of them in one loop (the fair
// comparison on a busy machine): goal, the link within 1.2x of the bare
// batches of the same datagrams and 2x of the same with GSO/GRO.
//
// Each iteration moves one "frame" of 100 datagrams of 1209 bytes (an LLTP
// packet of 1200 data bytes with its 8-byte header and the type byte) from a
// sender to a receiver and waits until all have arrived (BM_LinkBesideBare:
// four frames per step).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_pair.h"
#include "net/link/network_manager.h"

namespace {

using namespace std::chrono_literals;
using net::IpAddress;
using net::SocketAddress;
using net::link::LinkConfig;
using net::network_manager::NetworkManager;
using net::network_manager::ReceiveOutcome;

constexpr int kPacketsPerFrame = 100;
constexpr std::size_t kDataPerPacket = 1200;
constexpr std::size_t kDatagramSize = kDataPerPacket + 8 + 1;
// Frames each path moves in a row within one iteration of BM_LinkBesideBare.
constexpr int kFramesPerStep = 4;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of the calling thread alone.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time (seconds) and sleeps (voluntary context switches) of every thread
// of this process named `name` (the links' receive threads), read through
// each thread's own CPU clock and status.
struct ThreadUse {
    double cpu_seconds = 0;
    long sleeps = 0;
};
ThreadUse named_threads_use(const std::string& name) {
    ThreadUse use;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return use;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0) {
            continue;
        }
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string thread_name;
        if (!std::getline(comm, thread_name) || thread_name != name) {
            continue;
        }
        // The kernel's per-thread CPU clock of a thread id (CPUCLOCK_SCHED).
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
        timespec t{};
        if (clock_gettime(clock, &t) == 0) {
            use.cpu_seconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
        }
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                use.sleeps += std::atol(line.c_str() + 24);
            }
        }
    }
    ::closedir(tasks);
    return use;
}

void report(benchmark::State& state, double cpu_seconds) {
    const double datagrams = static_cast<double>(state.iterations()) * kPacketsPerFrame;
    state.SetItemsProcessed(static_cast<std::int64_t>(datagrams));
    state.SetBytesProcessed(static_cast<std::int64_t>(datagrams * kDatagramSize));
    state.counters["cpu_ns_per_datagram"] = cpu_seconds * 1e9 / datagrams;
}

net::link::LinkUuid uuid_of(std::uint8_t n) {
    net::link::LinkUuid uuid{};
    uuid[0] = n;
    return uuid;
}

const IpAddress kLoopback = *IpAddress::parse_v4("127.0.0.1");

// ---- Bare sockets ----

struct BarePair {
    int sender = -1;
    int receiver = -1;
    sockaddr_in to{};
    BarePair() {
        sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int size = 10'485'760;
        setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        socklen_t length = sizeof(to);
        getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &length);
    }
    ~BarePair() {
        ::close(sender);
        ::close(receiver);
    }
};

// One frame through bare socket pairs, one datagram per call, polling before
// every receive (the naive loop); false when a send fails or a datagram is lost.
bool bare_naive_frame(std::vector<std::unique_ptr<BarePair>>& sockets, const std::vector<std::uint8_t>& datagram,
                      std::vector<std::uint8_t>& buffer) {
    const int pairs = static_cast<int>(sockets.size());
    for (int j = 0; j < kPacketsPerFrame; ++j) {
        BarePair& pair = *sockets[static_cast<std::size_t>(j * pairs / kPacketsPerFrame)];
        if (::sendto(pair.sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&pair.to),
                     sizeof(pair.to)) != static_cast<ssize_t>(datagram.size())) {
            return false;
        }
    }
    for (int j = 0; j < kPacketsPerFrame; ++j) {
        BarePair& pair = *sockets[static_cast<std::size_t>(j * pairs / kPacketsPerFrame)];
        pollfd p{pair.receiver, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0 ||
            ::recv(pair.receiver, buffer.data(), buffer.size(), 0) != static_cast<ssize_t>(datagram.size())) {
            return false;
        }
    }
    return true;
}

void BM_BareUdp(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<BarePair>> sockets;
    for (int i = 0; i < pairs; ++i) {
        sockets.push_back(std::make_unique<BarePair>());
    }
    std::vector<std::uint8_t> datagram(kDatagramSize, 0x5A);
    std::vector<std::uint8_t> buffer(65536);
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        if (!bare_naive_frame(sockets, datagram, buffer)) {
            state.SkipWithError("a send failed or a datagram was lost");
            return;
        }
    }
    report(state, process_cpu_seconds() - cpu_start);
}
BENCHMARK(BM_BareUdp)->Arg(1)->Arg(2)->UseRealTime();

// The floor: the same frame through one bare socket pair in batches, one
// sendmmsg and recvmmsg call at a time (offload off), or with UDP GSO on the
// send and GRO on the receive side as well (offload on, as the link does
// where the kernel offers it; one GSO message per 54 datagrams, received as
// coalesced trains). A tight loop, as one would write it for this traffic
// alone: every message header, control block and receive slot is made once,
// a receive is tried before any wait, and a GRO slot is as large as the
// largest train (a plain one as a datagram).
struct BareBatched {
    BarePair pair;
    bool offload;
    bool ok = true;
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kPacketsPerFrame * kDatagramSize, 0x5A);
    std::size_t slot;
    std::vector<std::uint8_t> buffer;
    std::vector<mmsghdr> out = std::vector<mmsghdr>(kPacketsPerFrame);
    std::vector<iovec> out_iov = std::vector<iovec>(kPacketsPerFrame);
    unsigned messages = 0;
    std::vector<mmsghdr> in = std::vector<mmsghdr>(kPacketsPerFrame);
    std::vector<iovec> in_iov = std::vector<iovec>(kPacketsPerFrame);
    union Control {
        char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
        cmsghdr align;
    };
    std::vector<Control> controls = std::vector<Control>(kPacketsPerFrame);

    explicit BareBatched(bool with_offload)
        : offload(with_offload), slot(with_offload ? 65536 : 2048), buffer(kPacketsPerFrame * slot) {
        if (offload) {
            const int on = 1;
            ok = setsockopt(pair.receiver, SOL_UDP, UDP_GRO, &on, sizeof(on)) == 0;
        }
        const std::size_t per_message = offload ? 65507 / kDatagramSize : 1;
        for (std::size_t first = 0; first < kPacketsPerFrame; first += per_message, ++messages) {
            const std::size_t count = std::min<std::size_t>(per_message, kPacketsPerFrame - first);
            out_iov[messages] = {frame.data() + first * kDatagramSize, count * kDatagramSize};
            msghdr& h = out[messages].msg_hdr;
            h = msghdr{};
            h.msg_name = &pair.to;
            h.msg_namelen = sizeof(pair.to);
            h.msg_iov = &out_iov[messages];
            h.msg_iovlen = 1;
            if (count > 1) {
                h.msg_control = controls[messages].bytes;
                h.msg_controllen = CMSG_SPACE(sizeof(std::uint16_t));
                cmsghdr* c = CMSG_FIRSTHDR(&h);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
                const auto size = static_cast<std::uint16_t>(kDatagramSize);
                std::memcpy(CMSG_DATA(c), &size, sizeof(size));
            }
        }
        for (std::size_t i = 0; i < kPacketsPerFrame; ++i) {
            in_iov[i] = {buffer.data() + i * slot, slot};
            in[i].msg_hdr = msghdr{};
            in[i].msg_hdr.msg_iov = &in_iov[i];
            in[i].msg_hdr.msg_iovlen = 1;
        }
    }

    // One frame sent and received; false when a send fails or a datagram is
    // lost or cut short.
    bool frame_once() {
        if (::sendmmsg(pair.sender, out.data(), messages, 0) != static_cast<int>(messages)) {
            return false;
        }
        std::size_t received = 0;
        while (received < kPacketsPerFrame) {
            const int n = ::recvmmsg(pair.receiver, in.data(), kPacketsPerFrame, MSG_DONTWAIT, nullptr);
            if (n <= 0) {
                pollfd p{pair.receiver, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0) {
                    return false;
                }
                continue;
            }
            for (int i = 0; i < n; ++i) {
                const mmsghdr& m = in[static_cast<std::size_t>(i)];
                if ((m.msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                    return false;
                }
                received += (m.msg_len + kDatagramSize - 1) / kDatagramSize;
            }
        }
        return received == kPacketsPerFrame;
    }
};

void BM_BareUdpBatched(benchmark::State& state) {
    BareBatched bare(state.range(0) != 0);
    if (!bare.ok) {
        state.SkipWithError("no UDP GRO");
        return;
    }
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        if (!bare.frame_once()) {
            state.SkipWithError("a send failed or a datagram was lost");
            return;
        }
    }
    report(state, process_cpu_seconds() - cpu_start);
}
BENCHMARK(BM_BareUdpBatched)->Arg(0)->Arg(1)->UseRealTime();

// ---- Link layer ----

// A receiving manager with `links` receiver links and a sending manager with
// one sender link to each.
struct LinkSetup {
    NetworkManager receiver{net::network_manager::Options{}};
    NetworkManager sender{net::network_manager::Options{}};
    bool ok = true;

    explicit LinkSetup(int links) {
        for (int i = 0; i < links; ++i) {
            LinkConfig in;
            in.uuid = uuid_of(static_cast<std::uint8_t>(i + 1));
            in.bind_address = SocketAddress(kLoopback, 0);
            receiver.add_link(in);
            ok = ok && receiver.wait_for_link(in.uuid, 10s);
            if (!ok)
                return;
            const std::uint16_t port = receiver.link_local_address(in.uuid)->port();
            LinkConfig out;
            out.uuid = uuid_of(static_cast<std::uint8_t>(100 + i));
            out.bind_address = SocketAddress(kLoopback, 0);
            out.destination = "127.0.0.1:" + std::to_string(port);
            sender.add_link(out);
            ok = ok && sender.wait_for_link(out.uuid, 10s);
        }
    }

    bool receive_all(std::uint8_t type) {
        for (int j = 0; j < kPacketsPerFrame; ++j) {
            if (receiver.receive(type, 1s).reason != ReceiveOutcome::Reason::Packet) {
                return false;
            }
        }
        return true;
    }
};

// One LLTP frame cut by each link's bonding range over the links of `setup`,
// and all its datagrams received; false when one is lost.
bool link_frame(LinkSetup& setup, const std::shared_ptr<const std::vector<std::uint8_t>>& frame,
                std::uint16_t frame_no) {
    setup.sender.with_links([&](const auto& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            net::link::LltpPayload payload;
            payload.data = frame;
            payload.data_per_packet = kDataPerPacket;
            payload.frame_no = frame_no;
            payload.range_start = static_cast<float>(i) / static_cast<float>(list.size());
            payload.range_end = static_cast<float>(i + 1) / static_cast<float>(list.size());
            list[i]->send_payload(payload);
        }
    });
    return setup.receive_all(0);
}

// LLTP frames cut by each link's bonding range: one link carries the whole
// frame, two links half of it each.
void BM_LinkLltpFrame(benchmark::State& state) {
    const int links = static_cast<int>(state.range(0));
    LinkSetup setup(links);
    if (!setup.ok) {
        state.SkipWithError("links not created");
        return;
    }
    auto frame = std::make_shared<const std::vector<std::uint8_t>>(kPacketsPerFrame * kDataPerPacket, 0x5A);
    std::uint16_t frame_no = 0;
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        if (!link_frame(setup, frame, frame_no++)) {
            state.SkipWithError("datagram lost");
            return;
        }
    }
    report(state, process_cpu_seconds() - cpu_start);
}
BENCHMARK(BM_LinkLltpFrame)->Arg(1)->Arg(2)->UseRealTime();

// Typed datagrams through the manager's send queue and send worker.
void BM_LinkManagerSend(benchmark::State& state) {
    LinkSetup setup(1);
    if (!setup.ok) {
        state.SkipWithError("links not created");
        return;
    }
    std::vector<std::uint8_t> payload(kDatagramSize - 1, 0x5A);
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        for (int j = 0; j < kPacketsPerFrame; ++j) {
            setup.sender.send(payload, 1);
        }
        if (!setup.receive_all(1)) {
            state.SkipWithError("datagram lost");
            return;
        }
    }
    report(state, process_cpu_seconds() - cpu_start);
}
BENCHMARK(BM_LinkManagerSend)->UseRealTime();

// Times this thread has gone to sleep (voluntary context switches).
long thread_sleeps() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::atol(line.c_str() + 24);
        }
    }
    return 0;
}

// The receiving side as a station sees it: the frames come from a thread of
// their own (the peer; its CPU is not counted), one after the reader took
// the last, while the reader waits in receive. Counters: CPU per datagram of
// the reader's thread and of the receive threads, and the sleeps per frame
// of each (every sleep is a wake-up to come).
void BM_LinkReceiveFromPeer(benchmark::State& state) {
    LinkSetup setup(1);
    if (!setup.ok) {
        state.SkipWithError("links not created");
        return;
    }
    auto frame = std::make_shared<const std::vector<std::uint8_t>>(kPacketsPerFrame * kDataPerPacket, 0x5A);
    std::mutex mutex;
    std::condition_variable wanted;
    int requested = 0;
    bool stop = false;
    std::thread peer([&] {
        std::uint16_t frame_no = 0;
        int sent = 0;
        std::unique_lock lock(mutex);
        while (true) {
            wanted.wait(lock, [&] { return stop || requested > sent; });
            if (stop) {
                return;
            }
            ++sent;
            lock.unlock();
            setup.sender.with_links([&](const auto& list) {
                net::link::LltpPayload payload;
                payload.data = frame;
                payload.data_per_packet = kDataPerPacket;
                payload.frame_no = frame_no++;
                list[0]->send_payload(payload);
            });
            lock.lock();
        }
    });
    auto request = [&] {
        {
            std::lock_guard lock(mutex);
            ++requested;
        }
        wanted.notify_one();
    };
    request();
    bool ok = setup.receive_all(0);
    const double reader_start = thread_cpu_seconds();
    const ThreadUse receive_start = named_threads_use("conn-receiver");
    const long sleeps_start = thread_sleeps();
    for (auto _ : state) {
        if (!ok) {
            break;
        }
        request();
        ok = setup.receive_all(0);
    }
    const double reader = thread_cpu_seconds() - reader_start;
    const ThreadUse receive_end = named_threads_use("conn-receiver");
    const double receive = receive_end.cpu_seconds - receive_start.cpu_seconds;
    const long sleeps = thread_sleeps() - sleeps_start;
    const long receive_sleeps = receive_end.sleeps - receive_start.sleeps;
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    wanted.notify_one();
    peer.join();
    if (!ok) {
        state.SkipWithError("datagram lost");
        return;
    }
    const double datagrams = static_cast<double>(state.iterations()) * kPacketsPerFrame;
    state.counters["reader_cpu_ns"] = reader * 1e9 / datagrams;
    state.counters["receiver_cpu_ns"] = receive * 1e9 / datagrams;
    state.counters["receiving_cpu_ns"] = (reader + receive) * 1e9 / datagrams;
    state.counters["reader_sleeps_per_frame"] =
        static_cast<double>(sleeps) / static_cast<double>(state.iterations());
    state.counters["receiver_sleeps_per_frame"] =
        static_cast<double>(receive_sleeps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LinkReceiveFromPeer)->UseRealTime()->MinTime(2.0);

// The goal's comparison, interleaved: each iteration moves kFramesPerStep
// frames through one link, through bare batches without and with offload,
// and through the naive loop, each path timed alone. Counters: microseconds
// per frame of each (medians) and the link's ratio to each; CPU per datagram
// of the link (all its threads, ns), split into this thread's part (sending
// and reading) and the receive threads', and of the two batch loops (their
// one thread) and the link's ratio to each.
void BM_LinkBesideBare(benchmark::State& state) {
    LinkSetup setup(1);
    BareBatched plain(false);
    BareBatched offload(true);
    std::vector<std::unique_ptr<BarePair>> naive;
    naive.push_back(std::make_unique<BarePair>());
    if (!setup.ok || !offload.ok) {
        state.SkipWithError("links not created or no UDP GRO");
        return;
    }
    auto frame = std::make_shared<const std::vector<std::uint8_t>>(kPacketsPerFrame * kDataPerPacket, 0x5A);
    std::vector<std::uint8_t> datagram(kDatagramSize, 0x5A);
    std::vector<std::uint8_t> buffer(65536);
    std::uint16_t frame_no = 0;
    enum { kLink, kPlain, kOffload, kNaive, kSteps };
    kavo_bench::StepTimes times(kSteps);
    // CPU time of each step. The bare paths send and receive on this thread
    // alone: their own thread's CPU time over the step. The link's is this
    // thread over its step and every CPU second of the process's other
    // threads over the loop: its send workers, receive and keep-alive
    // threads whenever they ran (a receive thread still finishing its batch
    // when the link step ends must not be charged to the bare step after
    // it). This thread's time between the steps (the timing itself; a CPU
    // clock read costs about a microsecond in a virtual machine) is no
    // path's and is reported apart (bench_overhead_cpu_ns), so that the
    // link's figure does not grow with the number of steps beside it.
    double cpu[kSteps] = {};
    auto timed = [&](int step, auto&& work) {
        const double c0 = thread_cpu_seconds();
        const bool ok = times.run(step, work);
        cpu[step] += thread_cpu_seconds() - c0;
        return ok;
    };
    const double process_start = process_cpu_seconds();
    const double thread_start = thread_cpu_seconds();
    const double receive_start = named_threads_use("conn-receiver").cpu_seconds;
    // Each step moves a few frames in a row, so that the cold start after
    // the other steps (caches, the link's sleeping threads) weighs on no step
    // more than on another; times and CPU are per frame.
    auto frames = [](auto&& one) {
        for (int i = 0; i < kFramesPerStep; ++i) {
            if (!one()) {
                return false;
            }
        }
        return true;
    };
    for (auto _ : state) {
        const bool ok = timed(kLink, [&] { return frames([&] { return link_frame(setup, frame, frame_no++); }); }) &&
                        timed(kPlain, [&] { return frames([&] { return plain.frame_once(); }); }) &&
                        timed(kOffload, [&] { return frames([&] { return offload.frame_once(); }); }) &&
                        timed(kNaive, [&] { return frames([&] { return bare_naive_frame(naive, datagram, buffer); }); });
        if (!ok) {
            state.SkipWithError("a send failed or a datagram was lost");
            return;
        }
    }
    // The link's part on this thread (sending, and taking what was received)
    // and on the receive threads.
    const double this_thread = thread_cpu_seconds() - thread_start;
    const double caller_cpu = cpu[kLink];
    const double receive_cpu = named_threads_use("conn-receiver").cpu_seconds - receive_start;
    const double between_steps = this_thread - cpu[kLink] - cpu[kPlain] - cpu[kOffload] - cpu[kNaive];
    cpu[kLink] = process_cpu_seconds() - process_start - this_thread + caller_cpu;
    double m[kSteps];
    for (int i = 0; i < kSteps; ++i) {
        m[i] = times.median_us(i) / kFramesPerStep;
    }
    state.counters["link_us"] = m[kLink];
    state.counters["mmsg_us"] = m[kPlain];
    state.counters["mmsg_gso_us"] = m[kOffload];
    state.counters["naive_us"] = m[kNaive];
    state.counters["link_over_mmsg"] = m[kLink] / m[kPlain];
    state.counters["link_over_mmsg_gso"] = m[kLink] / m[kOffload];
    state.counters["link_over_naive"] = m[kLink] / m[kNaive];
    const double datagrams = static_cast<double>(state.iterations()) * kFramesPerStep * kPacketsPerFrame;
    state.counters["link_cpu_ns"] = cpu[kLink] * 1e9 / datagrams;
    state.counters["link_caller_cpu_ns"] = caller_cpu * 1e9 / datagrams;
    state.counters["link_receiver_cpu_ns"] = receive_cpu * 1e9 / datagrams;
    state.counters["bench_overhead_cpu_ns"] = between_steps * 1e9 / datagrams;
    state.counters["mmsg_cpu_ns"] = cpu[kPlain] * 1e9 / datagrams;
    state.counters["mmsg_gso_cpu_ns"] = cpu[kOffload] * 1e9 / datagrams;
    state.counters["link_cpu_over_mmsg"] = cpu[kLink] / cpu[kPlain];
    state.counters["link_cpu_over_mmsg_gso"] = cpu[kLink] / cpu[kOffload];
}
BENCHMARK(BM_LinkBesideBare)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
