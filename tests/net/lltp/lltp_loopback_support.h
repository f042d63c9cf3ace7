#pragma once
// Loopback fixtures of the LLTP transport tests: a sending and a receiving
// network manager joined by bonded links, directly or each through a lossy
// relay (tests/net/relay); the frames the depayloader hands on, collected by
// frame number.

#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_sender.h"
#include "net/relay/lossy_relay.h"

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

// The shared loopback relay (tests/net/relay).
using net::relay::LossModel;
using net::relay::LossyRelay;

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
// an LLTP frame sender) with one sender link to each, in one bonding group
// with `redundancy` links of repair redundancy, each through a lossy relay
// when `relay` is given.
class BondedLoopback {
public:
    using RelayFactory = std::function<std::unique_ptr<LossyRelay>(u16 target_port, int link)>;

    explicit BondedLoopback(int links, RelayFactory relay = {}, i32 redundancy = 0)
        : receiver_(rx_options()), sender_(tx_options()) {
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
            tx.group_fec_redundancy = redundancy;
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
