#pragma once
// The WireGuard protocol engine of one pair of keys: Noise_IKpsk2 handshake
// (TAI64N timestamps, mac1/mac2, cookie replies), transport data with 64-bit
// counters and a sliding replay window, held-back packets until keys exist,
// and the protocol's rekey, keepalive, retry and expiry timers. Time is passed
// in by the caller (monotonic nanoseconds), so the timers can be driven by a
// test clock. Not thread-safe: its owner (tunnel::Peer) serialises calls.
//
// Every sender index this engine writes is (index << 8) | n, n its own 8 bits.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "net/tunnel/crypto.h"
#include "net/tunnel/noise.h"
#include "net/tunnel/replay_window.h"
#include "net/tunnel/result.h"
#include "net/tunnel/wire.h"

namespace net::tunnel {

class RateLimiter;

// The protocol timers an engine runs by; the defaults are the protocol's.
// Tests of the running programs shorten the rekey time to see rekeys within
// a short run.
struct EngineTimers {
    std::int64_t rekey_after_time = wire::kRekeyAfterTime; // the initiator starts a new handshake (ns)
};

// Keys and counters of one established session (wiped on release).
struct EngineSession {
    std::uint32_t local_index = 0;
    std::uint32_t peer_index = 0;
    crypto::Key send_key{};
    crypto::Key receive_key{};
    std::uint64_t send_counter = 0;
    ReplayWindow window;
    std::int64_t established = 0;
    bool initiator = false;
    EngineSession() = default;
    EngineSession(const EngineSession&) = default;
    EngineSession& operator=(const EngineSession&) = default;
    ~EngineSession();
};

// The initiator's handshake state between its initiation and the response.
struct EnginePendingInitiation {
    std::uint32_t local_index = 0;
    crypto::Key chaining{};
    crypto::Key hash{};
    crypto::Key ephemeral_private{};
    EnginePendingInitiation() = default;
    ~EnginePendingInitiation();
};

class Engine {
public:
    Engine(const crypto::Key& own_private, const crypto::Key& peer_public, std::uint32_t index,
           std::int64_t persistent_keepalive_ns, std::shared_ptr<RateLimiter> limiter, std::int64_t now,
           EngineTimers timers = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // One inner packet: transport data, or (no keys yet) the packet is held
    // back and a handshake initiation comes out instead.
    Outcome encapsulate(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out, std::int64_t now);
    // A new handshake initiation (force: even while one is outstanding).
    Outcome format_handshake_initiation(std::span<std::uint8_t> out, bool force, std::int64_t now);
    // The outstanding initiation again while it is younger than the rekey
    // timeout, else a new one: sent to several addresses in turn, each of
    // which may be the peer's, an answer from any of them completes it.
    Outcome repeat_handshake_initiation(std::span<std::uint8_t> out, std::int64_t now);
    // One received datagram; an empty one flushes held-back packets.
    Outcome decapsulate(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out, std::int64_t now);
    // The timers: a keepalive, an initiation or its retry, nothing, or
    // ConnectionExpired.
    Outcome update_timers(std::span<std::uint8_t> out, std::int64_t now);

    std::uint32_t index() const { return index_; }
    const crypto::Key& peer_public() const { return peer_public_; }
    // Whether a session with keys is usable now (tests, diagnostics).
    bool has_session(std::int64_t now) const;
    // An initiation of this engine's awaits its response and no session is usable.
    bool initiating_without_session(std::int64_t now) const { return pending_ && !has_session(now); }
    std::uint64_t send_counter() const { return current_ ? current_->send_counter : 0; }
    // For tests of the counter limits: next counter of the current session.
    void set_send_counter(std::uint64_t counter) {
        if (current_)
            current_->send_counter = counter;
    }

private:
    using Session = EngineSession;
    using PendingInitiation = EnginePendingInitiation;

    std::uint32_t next_local_index();
    bool usable(const Session& session, std::int64_t now) const;
    Outcome write_initiation(std::span<std::uint8_t> out, std::int64_t now);
    Outcome encrypt(Session& session, std::span<const std::uint8_t> packet, std::span<std::uint8_t> out,
                    std::int64_t now);
    Outcome on_initiation(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out, std::int64_t now);
    Outcome on_response(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out, std::int64_t now);
    Outcome on_cookie(std::span<const std::uint8_t> datagram, std::int64_t now);
    Outcome on_data(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out, std::int64_t now);
    // A decrypted packet cut to its IP header's length.
    static Outcome inner_packet(std::span<std::uint8_t> plain);
    void write_macs(std::uint8_t* message, std::size_t mac1_offset, std::int64_t now);
    void clear_all();

    crypto::Key own_private_{};
    crypto::Key own_public_{};
    crypto::Key peer_public_{};
    crypto::Key static_static_{};
    crypto::Key mac1_key_{};   // HASH(label mac1 || peer public): macs of what we send
    crypto::Key cookie_key_{}; // HASH(label cookie || peer public): cookie replies we receive
    std::uint32_t index_ = 0;
    std::uint8_t index_counter_ = 0;
    std::int64_t persistent_keepalive_ns_ = 0;
    std::shared_ptr<RateLimiter> limiter_;
    EngineTimers timers_;

    std::optional<Session> current_;
    std::optional<Session> previous_;
    std::optional<Session> next_; // responder's, until the initiator's first data
    std::optional<PendingInitiation> pending_;
    std::int64_t attempts_started_ = 0;   // first initiation of the current attempt series
    std::int64_t last_initiation_ = 0;    // last initiation sent
    std::array<std::uint8_t, wire::kInitiationSize> last_initiation_message_{}; // its bytes
    std::int64_t last_handshake_ = 0;     // last completed handshake (creation at first)
    Tai64n last_timestamp_{};
    std::optional<crypto::Mac> cookie_;
    std::int64_t cookie_at_ = 0;
    crypto::Mac last_mac1_{};
    bool has_last_mac1_ = false;

    std::int64_t last_sent_ = 0;
    std::int64_t last_received_ = 0;
    std::int64_t last_data_received_ = 0;
    // Both timers run from the first datagram that started them, however
    // many follow: a steady stream one way must not hold them off.
    bool data_unanswered_ = false;     // data sent since the last authenticated receive
    std::int64_t unanswered_since_ = 0; // the first of it
    bool keepalive_owed_ = false;      // data received since the last send
    std::int64_t owed_since_ = 0;      // the first of it

    std::deque<std::vector<std::uint8_t>> queue_;
};

} // namespace net::tunnel
