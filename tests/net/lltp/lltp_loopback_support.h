#pragma once
// Loopback fixtures of the LLTP transport tests: a sending and a receiving
// network manager joined by bonded links, directly or each through a lossy
// relay; the frames the depayloader hands on, collected by frame number.

#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_sender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace net::lltp::test {

using namespace std::chrono_literals;
using network_manager::NetworkManager;

inline link::LinkUuid uuid_of(u8 n) {
    link::LinkUuid u{};
    u[0] = n;
    u[15] = 0x5A;
    return u;
}

inline SocketAddress loopback(u16 port) {
    return SocketAddress(*IpAddress::parse_v4("127.0.0.1"), port);
}

// Which datagrams a relay loses: each one on its own with `drop`, or in
// bursts (Gilbert-Elliott in time: a good state that loses nothing and a bad
// state that loses everything, each lasting an exponentially distributed
// time of the given mean).
struct LossModel {
    double drop = 0.0;
    double mean_burst_s = 0.0; // 0: independent losses
    double mean_gap_s = 0.0;

    static LossModel random(double drop) { return {drop, 0.0, 0.0}; }
    // Bursts of `mean_burst_s` on average, `average` of the time lost.
    static LossModel bursts(double mean_burst_s, double average) {
        return {0.0, mean_burst_s, mean_burst_s * (1.0 - average) / average};
    }
};

// Forwards datagrams from the sending link to the receiving link's port,
// losing them as `loss` says and holding back `reorder` of them behind the
// next one; answers go back to the sender unharmed.
class LossyRelay {
public:
    LossyRelay(u16 target_port, LossModel loss, double reorder, u32 seed)
        : target_(loopback(target_port)), loss_(loss), reorder_(reorder), rng_(seed) {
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
    LossyRelay(u16 target_port, double drop, double reorder, u32 seed)
        : LossyRelay(target_port, LossModel::random(drop), reorder, seed) {}
    ~LossyRelay() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    u16 port() const { return port_; }
    u64 dropped() const { return dropped_; }
    u64 forwarded() const { return forwarded_; }

private:
    bool lose(std::uniform_real_distribution<double>& u) {
        if (loss_.mean_burst_s <= 0.0) {
            return u(rng_) < loss_.drop;
        }
        const auto now = std::chrono::steady_clock::now();
        while (now >= next_switch_) {
            if (next_switch_.time_since_epoch().count() == 0) {
                next_switch_ = now;
            } else {
                in_burst_ = !in_burst_;
            }
            std::exponential_distribution<double> length(1.0 / (in_burst_ ? loss_.mean_burst_s : loss_.mean_gap_s));
            next_switch_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(length(rng_)));
        }
        return in_burst_;
    }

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
            if (lose(u)) {
                ++dropped_;
                continue;
            }
            ++forwarded_;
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
    LossModel loss_;
    double reorder_;
    std::mt19937 rng_;
    bool in_burst_ = false;
    std::chrono::steady_clock::time_point next_switch_{};
    int fd_ = -1;
    u16 port_ = 0;
    std::optional<SocketAddress> client_;
    std::atomic<bool> stop_{false};
    std::atomic<u64> dropped_{0};
    std::atomic<u64> forwarded_{0};
    std::thread thread_;
};

// Frames handed on by the depayloader, by frame number.
struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<u16, std::vector<u8>> frames;
    u64 repeats = 0;
    u64 stats_messages = 0;
    u64 resets = 0;
};

inline void on_frame(void* ctx, const u8* data, u64 len, u16 frame_no) {
    auto* r = static_cast<Received*>(ctx);
    std::lock_guard lock(r->mutex);
    if (r->frames.count(frame_no)) {
        ++r->repeats;
    }
    r->frames[frame_no] = std::vector<u8>(data, data + len);
    r->cv.notify_all();
}

inline void on_stats(void* ctx, const LltpFrameStats*, const i32*, u32, const u8*, u32, bool, u32, u16, i32) {
    auto* r = static_cast<Received*>(ctx);
    std::lock_guard lock(r->mutex);
    ++r->stats_messages;
}

inline void on_reset(void* ctx) {
    auto* r = static_cast<Received*>(ctx);
    std::lock_guard lock(r->mutex);
    ++r->resets;
}

// A receiving manager with `links` receiver links and a sending manager (with
// an LLTP frame sender) with one sender link to each, in one bonding group,
// each through a lossy relay when `relay` is given.
class BondedLoopback {
public:
    using RelayFactory = std::function<std::unique_ptr<LossyRelay>(u16 target_port, int link)>;

    explicit BondedLoopback(int links, RelayFactory relay = {}) : receiver_(rx_options()), sender_(tx_options()) {
        for (int i = 0; i < links; ++i) {
            link::LinkConfig rx;
            rx.uuid = uuid_of(static_cast<u8>(1 + i));
            rx.bind_address = loopback(0);
            receiver_.add_link(rx);
            if (!receiver_.wait_for_link(rx.uuid, 10000ms)) {
                return;
            }
            u16 port = receiver_.link_local_address(rx.uuid)->port();
            if (relay) {
                relays_.push_back(relay(port, i));
                port = relays_.back()->port();
            }
            link::LinkConfig tx;
            tx.uuid = uuid_of(static_cast<u8>(10 + i));
            tx.bind_address = loopback(0);
            tx.destination = "127.0.0.1:" + std::to_string(port);
            tx.use_dynamic_bonding = true;
            tx.bonding_group = 0; // each link carries its share of every frame
            sender_.add_link(tx);
            if (!sender_.wait_for_link(tx.uuid, 10000ms)) {
                return;
            }
        }
        ready_ = true;
    }

    bool ready() const { return ready_; }
    NetworkManager& receiver() { return receiver_; }
    NetworkManager& sender() { return sender_; }
    const std::vector<std::unique_ptr<LossyRelay>>& relays() const { return relays_; }

    // The receiving manager's LLTP datagrams as a depayloader's packet source.
    PacketSource source() {
        return [this](std::chrono::nanoseconds t) -> std::optional<link::ReceivedPacket> {
            auto out = receiver_.receive(0, t);
            if (out.reason != network_manager::ReceiveOutcome::Reason::Packet) {
                return std::nullopt;
            }
            return std::move(out.packet);
        };
    }

private:
    static network_manager::Options rx_options() {
        network_manager::Options o;
        o.without_frame_sender = true;
        return o;
    }
    static network_manager::Options tx_options() {
        network_manager::Options o;
        o.without_frame_sender = false;
        o.frame_sender_factory = [](NetworkManager&) { return std::make_unique<LltpSender>(2); };
        return o;
    }

    NetworkManager receiver_;
    NetworkManager sender_;
    std::vector<std::unique_ptr<LossyRelay>> relays_;
    bool ready_ = false;
};

// A plain frame arrives as whole packets: the sent bytes, then the zero
// padding of its last packet. A FEC frame arrives exactly as sent.
inline bool arrived_intact(const std::vector<u8>& sent, const std::vector<u8>& got, bool fec) {
    if (fec) {
        return got == sent;
    }
    if (got.size() < sent.size() || !std::equal(sent.begin(), sent.end(), got.begin())) {
        return false;
    }
    return std::all_of(got.begin() + static_cast<std::ptrdiff_t>(sent.size()), got.end(),
                       [](u8 b) { return b == 0; });
}

} // namespace net::lltp::test
