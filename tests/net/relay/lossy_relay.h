#pragma once
// A UDP relay on 127.0.0.1 for loopback tests and the end-to-end harness:
// datagrams from the sending side are forwarded to a target port, losing
// some (at random, or in bursts), holding some back behind the next one
// (reordering) and, with a rate cap, leaving at most at that rate after a
// bounded queue (tail drop); answers from the target go back to the last
// sender unharmed.

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "utils/types.h"

namespace net::relay {

using Kavo::u16;
using Kavo::u32;
using Kavo::u64;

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

struct RelayOptions {
    LossModel loss;
    double reorder = 0.0;           // share of forwarded datagrams held behind the next one
    u32 seed = 1;
    double cap_bits_per_second = 0; // 0: no cap; IP and UDP headers count against it
    u64 queue_bytes = 0;            // queue before the cap; 0: 100 ms at the cap
    u16 listen_port = 0;            // 0: an ephemeral port
};

class LossyRelay {
public:
    LossyRelay(u16 target_port, const RelayOptions& options);
    LossyRelay(u16 target_port, LossModel loss, double reorder, u32 seed)
        : LossyRelay(target_port, RelayOptions{loss, reorder, seed, 0, 0, 0}) {}
    LossyRelay(u16 target_port, double drop, double reorder, u32 seed)
        : LossyRelay(target_port, LossModel::random(drop), reorder, seed) {}
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // False when the listening socket could not be bound (a taken port).
    bool ok() const { return fd_ >= 0; }
    u16 port() const { return port_; }
    u64 dropped() const { return dropped_; }         // lost by the loss model
    u64 dropped_bytes() const { return dropped_bytes_; }
    u64 forwarded() const { return forwarded_; }     // not lost by the loss model
    u64 cap_dropped() const { return cap_dropped_; } // tail drops at the cap's queue
    u64 forwarded_bytes() const { return forwarded_bytes_; }
    // Of the forwarded, the LLTP datagrams (link type 0): a frame's packets,
    // without the keep-alives a slow run lets the link send between them.
    u64 forwarded_lltp() const { return forwarded_lltp_; }
    // The frame number of the last LLTP datagram forwarded (link type 0, a
    // header's bytes 2-3), or nothing yet: where the stream's numbers are.
    std::optional<u16> last_lltp_frame() const {
        const int f = last_lltp_frame_.load();
        return f < 0 ? std::nullopt : std::optional<u16>(static_cast<u16>(f));
    }
    // Of the forwarded, the audio datagrams (link type 1), and the longest
    // time between two of them since the last restart_audio_gaps, in seconds
    // (0 before two were forwarded): the pace at which live audio arrives.
    u64 forwarded_audio() const { return forwarded_audio_; }
    double longest_audio_gap_s() const { return static_cast<double>(longest_audio_gap_ns_.load()) / 1e9; }
    void restart_audio_gaps() {
        last_audio_ns_ = 0;
        longest_audio_gap_ns_ = 0;
    }
    // Changes the cap while running (0 lifts it).
    void set_cap(double bits_per_second) { cap_ = bits_per_second; }
    // Sends `datagram` to the target from the relay's own socket, the
    // address the target takes for the sending side's: a sender forging
    // that address. Not counted as forwarded; any thread.
    void send_as_source(const std::vector<Kavo::u8>& datagram) const;
    // The same towards the sending side: from the address it takes for the
    // target's (a sender forging the target's address). False before the
    // sending side was heard.
    bool send_as_target(const std::vector<Kavo::u8>& datagram) const;
    // The sending side's port on 127.0.0.1 (0 before it was heard).
    u16 source_port() const { return source_port_; }
    // The frame number of the newest LLTP packet forwarded (what anyone on
    // the path reads), or nothing before the first.
    std::optional<u16> newest_lltp_frame() const {
        const u32 v = newest_frame_;
        return v == kNoFrame ? std::nullopt : std::optional<u16>(static_cast<u16>(v));
    }
    // Holds the target's datagrams of link type `type` (their last byte)
    // for `delay` before they go back to the sending side; zero sends them
    // at once. A forger then answers ahead of the target for certain.
    void delay_from_target(Kavo::u8 type, std::chrono::milliseconds delay) {
        reverse_type_ = type;
        reverse_delay_ms_ = static_cast<int>(delay.count());
    }
    // Changes independent losses and reordering while running (bursts stay as they were).
    void set_loss(double drop, double reorder) {
        drop_ = drop;
        reorder_ = reorder;
    }

private:
    bool lose(std::uniform_real_distribution<double>& u);
    void emit(std::vector<Kavo::u8> datagram);
    void send_to_target(const std::vector<Kavo::u8>& datagram);
    void drain_queue();
    void release_from_target();
    void run();

    sockaddr_in target_{};
    LossModel loss_;
    std::atomic<double> drop_;
    std::atomic<double> reorder_;
    std::mt19937 rng_;
    u64 queue_limit_;
    std::atomic<double> cap_;
    bool in_burst_ = false;
    std::chrono::steady_clock::time_point next_switch_{};
    int fd_ = -1;
    u16 port_ = 0;
    std::optional<sockaddr_in> client_;
    std::atomic<u16> source_port_{0};
    static constexpr u32 kNoFrame = 0x10000;
    std::atomic<u32> newest_frame_{kNoFrame};
    std::deque<std::vector<Kavo::u8>> queue_;
    std::atomic<int> reverse_type_{-1};
    std::atomic<int> reverse_delay_ms_{0};
    // The target's held datagrams and when each goes (relay thread only).
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<Kavo::u8>>> reverse_;
    u64 queued_bytes_ = 0;
    std::chrono::steady_clock::time_point next_send_{};
    std::atomic<bool> stop_{false};
    std::atomic<u64> dropped_bytes_{0};
    std::atomic<u64> dropped_{0};
    std::atomic<u64> forwarded_{0};
    std::atomic<u64> forwarded_lltp_{0};
    std::atomic<u64> cap_dropped_{0};
    std::atomic<u64> forwarded_bytes_{0};
    std::atomic<int> last_lltp_frame_{-1};
    std::atomic<u64> forwarded_audio_{0};
    std::atomic<Kavo::i64> last_audio_ns_{0}; // steady clock; 0: none since the restart
    std::atomic<Kavo::i64> longest_audio_gap_ns_{0};
    std::thread thread_;
};

} // namespace net::relay
