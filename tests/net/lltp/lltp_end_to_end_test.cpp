// Two network managers on loopback, two bonded links, each through a lossy
// relay that drops a fraction of the datagrams at random and reorders some.
#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_sender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace net::lltp {
namespace {

using namespace std::chrono_literals;
using network_manager::NetworkManager;

link::LinkUuid uuid_of(u8 n) {
    link::LinkUuid u{};
    u[0] = n;
    u[15] = 0x5A;
    return u;
}

SocketAddress loopback(u16 port) {
    return SocketAddress(*IpAddress::parse_v4("127.0.0.1"), port);
}

// Forwards datagrams from the sending link to the receiving link's port,
// dropping `drop` of them and holding back `reorder` of them behind the next
// one; answers go back to the sender unharmed.
class LossyRelay {
public:
    LossyRelay(u16 target_port, double drop, double reorder, u32 seed)
        : target_(loopback(target_port)), drop_(drop), reorder_(reorder), rng_(seed) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int size = 8 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        const SocketAddress bind = loopback(0);
        ::bind(fd_, bind.raw(), bind.raw_length());
        sockaddr_storage st{};
        socklen_t len = sizeof(st);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&st), &len);
        port_ = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&st), len)->port();
        thread_ = std::thread([this] { run(); });
    }
    ~LossyRelay() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    u16 port() const { return port_; }
    u64 dropped() const { return dropped_; }

private:
    void run() {
        std::vector<u8> buf(65536);
        std::optional<std::vector<u8>> held;
        std::uniform_real_distribution<double> u(0.0, 1.0);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1) <= 0) {
                if (held) { // nothing followed it: let it go late rather than never
                    ::sendto(fd_, held->data(), held->size(), 0, target_.raw(), target_.raw_length());
                    held.reset();
                }
                continue;
            }
            sockaddr_storage st{};
            socklen_t len = sizeof(st);
            const ssize_t n =
                ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&st), &len);
            if (n <= 0) {
                continue;
            }
            const SocketAddress from = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&st), len);
            if (from == target_) {
                if (client_) {
                    ::sendto(fd_, buf.data(), n, 0, client_->raw(), client_->raw_length());
                }
                continue;
            }
            client_ = from;
            if (u(rng_) < drop_) {
                ++dropped_;
                continue;
            }
            std::vector<u8> d(buf.begin(), buf.begin() + n);
            if (!held && u(rng_) < reorder_) {
                held = std::move(d);
                continue;
            }
            ::sendto(fd_, d.data(), d.size(), 0, target_.raw(), target_.raw_length());
            if (held) {
                ::sendto(fd_, held->data(), held->size(), 0, target_.raw(), target_.raw_length());
                held.reset();
            }
        }
    }

    SocketAddress target_;
    double drop_;
    double reorder_;
    std::mt19937 rng_;
    int fd_ = -1;
    u16 port_ = 0;
    std::optional<SocketAddress> client_;
    std::atomic<bool> stop_{false};
    std::atomic<u64> dropped_{0};
    std::thread thread_;
};

struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<u16, std::vector<u8>> frames;
    u64 repeats = 0;
    u64 stats_messages = 0;
};

void on_frame(void* ctx, const u8* data, u64 len, u16 frame_no) {
    auto* r = static_cast<Received*>(ctx);
    std::lock_guard lock(r->mutex);
    if (r->frames.count(frame_no)) {
        ++r->repeats;
    }
    r->frames[frame_no] = std::vector<u8>(data, data + len);
    r->cv.notify_all();
}

void on_stats(void* ctx, const LltpFrameStats*, const i32*, u32, const u8*, u32, bool, u32, u16, i32) {
    auto* r = static_cast<Received*>(ctx);
    std::lock_guard lock(r->mutex);
    ++r->stats_messages;
}

void on_reset(void*) {}

class LltpEndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(LltpEndToEnd, FramesCrossTwoLossyBondedLinks) {
    const bool use_fec = GetParam();
    network_manager::Options rx_options;
    rx_options.without_frame_sender = true;
    NetworkManager receiver(rx_options);
    network_manager::Options tx_options;
    tx_options.without_frame_sender = false;
    tx_options.frame_sender_factory = [](NetworkManager&) {
        return std::make_unique<LltpSender>(2);
    };
    NetworkManager sender(tx_options);

    std::vector<std::unique_ptr<LossyRelay>> relays;
    for (u8 i = 0; i < 2; ++i) {
        link::LinkConfig rx;
        rx.uuid = uuid_of(1 + i);
        rx.bind_address = loopback(0);
        receiver.add_link(rx);
        ASSERT_TRUE(receiver.wait_for_link(rx.uuid, 10000ms));
        const u16 port = receiver.link_local_address(rx.uuid)->port();
        relays.push_back(std::make_unique<LossyRelay>(port, 0.05, 0.02, 17 + i));
        link::LinkConfig tx;
        tx.uuid = uuid_of(10 + i);
        tx.bind_address = loopback(0);
        tx.destination = "127.0.0.1:" + std::to_string(relays.back()->port());
        tx.use_dynamic_bonding = true;
        // One bonding group: each link carries its half of every frame.
        tx.bonding_group = 0;
        sender.add_link(tx);
        ASSERT_TRUE(sender.wait_for_link(tx.uuid, 10000ms));
    }

    Received got;
    // Packets of the slower group arrive after their frame was handed on and
    // are absorbed as stale; they must not reset the depayloader.
    DepaySettings settings{true, 3, 0.0f, 1000000};
    PacketSource source = [&](std::chrono::nanoseconds t) -> std::optional<link::ReceivedPacket> {
        auto out = receiver.receive(0, t);
        if (out.reason != network_manager::ReceiveOutcome::Reason::Packet) {
            return std::nullopt;
        }
        return std::move(out.packet);
    };
    LltpDepayWrapper* depay =
        lltp_depay_wrapper_new_with_source(source, on_frame, &got, on_stats, on_reset, &got, &settings);

    BandwidthControlSettingsPrefix bc{};
    bc.enable = true; // no feedback: equal shares of each frame over both links
    bc.use_fec = use_fec;
    bc.fec_amount = 0.5f;
    bc.fec_min_extra_packets = 6;
    bc.max_ms_behind_for_max_channel_usage = 1000.0f;

    constexpr int kFrames = 1000;
    std::mt19937 rng(99);
    std::vector<std::vector<u8>> sent;
    for (int i = 0; i < kFrames; ++i) {
        // A large keyframe every second at 30 frames/s, small frames between.
        const std::size_t size = i % 30 == 0 ? 100000 : 2000 + rng() % 10000;
        std::vector<u8> f(size);
        for (auto& b : f) {
            b = static_cast<u8>(rng());
        }
        sent.push_back(f);
        FrameHandOver h;
        h.frame = std::make_shared<const std::vector<u8>>(std::move(f));
        h.max_packet_size = 1400;
        h.bandwidth_control_settings = &bc;
        sender.frame_sender()->send_frame(sender, std::move(h));
        // Pace by the receiver, as a sender driven by feedback would, so that a
        // loaded machine neither overflows the receive queues nor lets one
        // path's stall reorder whole frames: with FEC the next frame leaves
        // once this one is handed on (a frame lost for good releases the wait
        // after a second); without FEC a few frames may stay open, since a
        // lost frame is only known as lost once a newer one completes.
        const int settled_before_next = use_fec ? i + 1 : i - 3;
        const auto deadline = std::chrono::steady_clock::now() + (use_fec ? 1000ms : 100ms);
        std::unique_lock lock(got.mutex);
        while (static_cast<int>(got.frames.size() + lltp_depay_wrapper_counters(depay).frames_lost.load()) <
                   settled_before_next &&
               std::chrono::steady_clock::now() < deadline) {
            got.cv.wait_for(lock, 2ms);
        }
    }

    const DepayCounters& counters = lltp_depay_wrapper_counters(depay);
    auto settled = [&] {
        return use_fec ? got.frames.size() >= kFrames
                       : counters.frames_delivered.load() + counters.frames_lost.load() >= kFrames - 10;
    };
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::unique_lock lock(got.mutex);
        while (!settled() && std::chrono::steady_clock::now() < deadline) {
            got.cv.wait_for(lock, 5ms);
        }
    }
    // Await the statistics and, without FEC, the first counted loss (bounded far above need).
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::unique_lock lock(got.mutex);
        while ((got.stats_messages == 0 || (!use_fec && counters.frames_lost.load() == 0)) &&
               std::chrono::steady_clock::now() < deadline) {
            got.cv.wait_for(lock, 5ms);
        }
    }
    // The counters live in the depayloader: read them before it is freed.
    const u64 frames_lost = counters.frames_lost.load();
    lltp_depay_wrapper_free(depay);

    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.repeats, 0u);
    EXPECT_GT(got.stats_messages, 0u);
    EXPECT_GT(relays[0]->dropped() + relays[1]->dropped(), 100u);
    u64 corrupt = 0;
    for (const auto& [frame_no, bytes] : got.frames) {
        const int i = (static_cast<int>(frame_no) - 64535 + 65536) % 65536;
        ASSERT_LT(i, kFrames);
        const std::vector<u8>& want = sent[static_cast<std::size_t>(i)];
        if (use_fec) {
            corrupt += bytes != want;
        } else {
            // Plain frames arrive as whole packets: the last one is zero padded.
            const bool prefix =
                bytes.size() >= want.size() && std::equal(want.begin(), want.end(), bytes.begin());
            const bool zeros =
                std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(want.size(), bytes.size())),
                            bytes.end(), [](u8 b) { return b == 0; });
            corrupt += !(prefix && zeros);
        }
    }
    EXPECT_EQ(corrupt, 0u);
    if (use_fec) {
        EXPECT_EQ(got.frames.size(), static_cast<std::size_t>(kFrames));
    } else {
        EXPECT_GT(frames_lost, 0u);
        EXPECT_GT(got.frames.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fec, LltpEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "FecOn" : "FecOff";
                         });

} // namespace
} // namespace net::lltp
