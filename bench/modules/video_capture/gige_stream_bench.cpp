// GVSP frame assembly beside a bare receive loop of the same datagrams.
//
// A camera's stream of a 1080p mono8 picture (leader, payload packets of the
// SCPS0 packet size, trailer) is sent over loopback, one picture per step.
// Ours: the stream socket of the threaded UDP interface with the GVSP
// receive callback, and a capture thread delivering each assembled picture
// into a slot (what the GigE capture runs). Baseline: a bare blocking socket
// whose thread counts the same datagrams. Each step ends when the picture is
// delivered (ours) or every datagram counted (baseline); a lost datagram
// fails the benchmark. Counters: the pair's times and ratio, and the
// pictures and packets per second ours sustains (1 GbE at 1500-byte packets
// is 83,000 packets/s).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_pair.h"
#include "modules/video_capture/gige/gvsp_receiver.h"
#include "network/threaded_udp_interface.h"
#include "sync/image_transfer_api.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

constexpr i32 kWidth = 1920;
constexpr i32 kHeight = 1080;
constexpr const char* kAddress = "127.0.0.1";
constexpr auto kStepTimeout = std::chrono::seconds(2);

using Datagram = std::vector<u8>;

std::vector<Datagram> picture_datagrams(u32 block, std::size_t packetSize) {
    const std::size_t payload = packetSize - 36; // SCPS0 counts IP, UDP and GVSP headers
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight;
    auto header = [&](u8 format, u32 packet, std::size_t body) {
        Datagram d(8 + body, 0);
        d[2] = static_cast<u8>(block >> 8);
        d[3] = static_cast<u8>(block);
        d[4] = format;
        d[5] = static_cast<u8>(packet >> 16);
        d[6] = static_cast<u8>(packet >> 8);
        d[7] = static_cast<u8>(packet);
        return d;
    };
    std::vector<Datagram> out;
    Datagram leader = header(kGvspFormatLeader, 0, kGvspLeaderBytes);
    leader[8 + 3] = kGvspPayloadTypeImage;
    for (int i = 0; i < 4; ++i) {
        leader[8 + 16 + i] = static_cast<u8>(static_cast<u32>(kWidth) >> (24 - 8 * i));
        leader[8 + 20 + i] = static_cast<u8>(static_cast<u32>(kHeight) >> (24 - 8 * i));
    }
    out.push_back(leader);
    u32 packet = 1;
    for (std::size_t at = 0; at < bytes; at += payload, ++packet) {
        const std::size_t n = std::min(payload, bytes - at);
        Datagram d = header(kGvspFormatPayload, packet, n);
        for (std::size_t i = 0; i < n; ++i) {
            d[8 + i] = static_cast<u8>(at + i + block);
        }
        out.push_back(std::move(d));
    }
    Datagram trailer = header(kGvspFormatTrailer, packet, kGvspTrailerBytes);
    trailer[8 + 3] = kGvspPayloadTypeImage;
    out.push_back(trailer);
    return out;
}

// One slot of the picture's size, as the image transfer gives the capture thread.
class Slot : public ImageTransferThreadedApi {
public:
    Slot() : bytes(static_cast<std::size_t>(kWidth) * kHeight) {
        const i32 sizes[3] = {kWidth * kHeight, 0, 0};
        const i32 strides[3] = {kWidth, 0, 0};
        u8* const planes[3] = {bytes.data(), nullptr, nullptr};
        slot = frame_new_from_external_data(VideoCaptureFormat::mono8, kWidth, kHeight, sizes, strides, planes);
    }
    VideoCaptureFormat getFormat() override { return VideoCaptureFormat::mono8; }
    void requestFrameSize(Vec2i) override {}
    Frame* acquireFrame() override { return &slot; }
    bool analyseFrame(const Frame&) override { return true; }
    void commitFrame(OptionalFrameMetadata) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++commits;
        changed.notify_all();
    }
    bool waitFor(i64 count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kStepTimeout, [&] { return commits >= count; });
    }

    std::vector<u8> bytes;
    Frame slot;
    std::mutex mutex;
    std::condition_variable changed;
    i64 commits = 0;
};

// The GigE capture's receive path: stream socket, GVSP assembly, capture thread.
class Assembly {
public:
    Assembly() {
        shared.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8);
        state.cameraAddress = kAddress;
        thread.shared = &shared;
        thread.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8);
        {
            auto request = thread.formatChangeRequest.lock();
            request->width = kWidth;
            request->height = kHeight;
        }
        UdpPortOptions options;
        options.receive_buffer_size = 0x800000;
        options.receive_timeout_ms = 100;
        options.name = "bench GVSP";
        const u32 bind = inet_addr(kAddress);
        opened = udp_open_port(&udp, 0, gvsp_receive, &state, &bind, options) &&
                 udp_get_socket_info(udp, &port, nullptr);
        capture = std::thread([this] {
            use_short_time_slices(); // as the GigE capture's thread
            while (running) {
                gvsp_take_frame(thread, [this] { return &slot; }, 50);
            }
        });
    }
    ~Assembly() {
        udp_close_port(udp);
        running = false;
        capture.join();
    }

    GvspSharedData shared;
    GvspReceiveState state{&shared};
    GvspCaptureThreadData thread;
    Slot slot;
    UdpHandle* udp = nullptr;
    i32 port = 0;
    bool opened = false;
    std::atomic<bool> running{true};
    std::thread capture;
};

// The baseline: a bare blocking socket whose thread counts datagrams.
class BareReceiver {
public:
    BareReceiver() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int size = 0x800000;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        timeval timeout{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(kAddress);
        socklen_t length = sizeof a;
        opened = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            std::vector<u8> buffer(16384);
            while (running) {
                if (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++count;
                    changed.notify_all();
                }
            }
        });
    }
    ~BareReceiver() {
        running = false;
        thread.join();
        ::close(fd);
    }
    bool waitFor(i64 n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kStepTimeout, [&] { return count >= n; });
    }

    int fd = -1;
    i32 port = 0;
    bool opened = false;
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::condition_variable changed;
    i64 count = 0;
    std::thread thread;
};

class Sender {
public:
    Sender() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(kAddress);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Sender() { ::close(fd); }
    bool send(const std::vector<Datagram>& datagrams, i32 port) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr(kAddress);
        to.sin_port = htons(static_cast<u16>(port));
        for (const Datagram& d : datagrams) {
            if (::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
                static_cast<ssize_t>(d.size())) {
                return false;
            }
        }
        return true;
    }
    int fd = -1;
};

void BM_GvspAssemblyBesideBareReceive(benchmark::State& state) {
    const auto packetSize = static_cast<std::size_t>(state.range(0));
    Assembly ours;
    BareReceiver bare;
    Sender sender;
    if (!kavo_bench::check(state, ours.opened && bare.opened && sender.fd >= 0, "sockets did not open")) {
        return;
    }
    // Pictures alternate between two blocks' contents; block ids keep counting.
    u32 block = 1;
    std::vector<Datagram> picture = picture_datagrams(block, packetSize);
    const std::size_t packets = picture.size();

    // Once before timing: a picture arrives whole and byte-exact.
    if (!kavo_bench::check(state, sender.send(picture, ours.port) && ours.slot.waitFor(1), "no first picture")) {
        return;
    }
    for (std::size_t at = 0, p = 1; p + 1 < packets; ++p) {
        const Datagram& d = picture[p];
        if (std::memcmp(ours.slot.bytes.data() + at, d.data() + 8, d.size() - 8) != 0) {
            state.SkipWithError("the delivered picture differs from what was sent");
            return;
        }
        at += d.size() - 8;
    }
    i64 delivered = 1;
    i64 counted = 0;
    kavo_bench::run_pair(
        state,
        [&] {
            for (Datagram& d : picture) {
                d[2] = static_cast<u8>((block + 1) >> 8);
                d[3] = static_cast<u8>(block + 1);
            }
            ++block;
            return sender.send(picture, ours.port) && ours.slot.waitFor(++delivered);
        },
        [&] {
            counted += static_cast<i64>(packets);
            return sender.send(picture, bare.port) && bare.waitFor(counted);
        });
    const double oursSeconds = state.counters["ours_us"] * 1e-6;
    state.counters["packets_per_picture"] = static_cast<double>(packets);
    state.counters["ours_pictures_per_s"] = oursSeconds > 0 ? 1.0 / oursSeconds : 0.0;
    state.counters["ours_packets_per_s"] = oursSeconds > 0 ? static_cast<double>(packets) / oursSeconds : 0.0;
    state.counters["ours_rate_of_bare"] =
        state.counters["ratio"] > 0 ? 1.0 / static_cast<double>(state.counters["ratio"]) : 0.0;
    const GvspFrameStats stats(*ours.shared.stats.lock());
    state.counters["incomplete_or_dropped"] = stats.incompleteFrames + stats.droppedFrames;
}
BENCHMARK(BM_GvspAssemblyBesideBareReceive)->Arg(8968)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace Kavo
