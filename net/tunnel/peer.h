#pragma once
// tunnel::Peer: one remote identity of a tunnel: its public key, the endpoint
// every datagram for it goes to, its 24-bit index and the protocol engine for
// the pair of keys, behind the peer's mutex.
//
// The endpoint follows authentication: every received datagram that proves
// the peer's keys (a handshake message that verifies, transport data that
// decrypts) moves it to the datagram's source, before anything is sent in
// answer, so a peer whose address changed (a NAT that rebound, a new uplink)
// is answered where it is now. Nothing else moves it. A peer made for a
// datagram this end could not read has no endpoint until its first
// authenticated datagram: it sends nothing meanwhile but the initiations it
// is asked to send (repeat_initiation).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "net/link/answer_sources.h"
#include "net/link/socket_address.h"
#include "net/tunnel/engine.h"
#include "net/tunnel/key_pair.h"
#include "utils/log_rate_limit.h"

namespace net::tunnel {

// Monotonic nanoseconds; injected by tests.
using MonotonicClock = std::function<std::int64_t()>;
std::int64_t monotonic_now();

// One datagram from fd to endpoint, from the local end `sources` answers it
// from (the system's choice without one); 0 or the errno of the failed send.
int send_datagram(int fd, std::span<const std::uint8_t> datagram, const SocketAddress& endpoint,
                  AnswerSources* sources = nullptr);

class Peer {
public:
    static constexpr std::int64_t kPersistentKeepaliveNs = 5'000'000'000;

    // `answer_sources`: which local address the socket answers the endpoint
    // from (null: the system's choice).
    Peer(const KeyBytes& own_private, const KeyBytes& peer_public, std::optional<SocketAddress> endpoint,
         std::shared_ptr<RateLimiter> limiter, std::uint32_t index, MonotonicClock clock, EngineTimers timers = {},
         std::shared_ptr<AnswerSources> answer_sources = nullptr);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::optional<std::span<std::uint8_t>> encapsulate(std::span<const std::uint8_t> packet,
                                                       std::span<std::uint8_t> out);
    std::optional<std::span<std::uint8_t>> format_handshake_initiation(std::span<std::uint8_t> out);
    // The outstanding initiation again while it is young, else a new one
    // (Engine::repeat_handshake_initiation); the caller sends it.
    std::optional<std::span<std::uint8_t>> repeat_initiation(std::span<std::uint8_t> out);
    // One datagram received from `source` at the local end `arrival` (null:
    // not reported): an authenticated one moves the endpoint there and makes
    // it answered from `arrival`; then sends what the engine asks to send
    // (with the flush of held-back packets); gives a decrypted inner packet.
    std::optional<std::span<std::uint8_t>> decapsulate(int fd, std::span<const std::uint8_t> datagram,
                                                       const SocketAddress& source, std::span<std::uint8_t> out,
                                                       const LocalEnd* arrival = nullptr);
    // False once the peer has expired.
    bool update_timers(int fd);

    // Where the peer's datagrams go now; nothing before a peer made without
    // one has authenticated.
    std::optional<SocketAddress> endpoint() const;
    std::uint32_t index() const { return index_; }
    const KeyBytes& public_key() const { return public_key_; }
    // Monotonic ns of the last datagram that made the engine produce output; 0 = never.
    std::uint64_t last_packet_at() const { return last_packet_at_.load(std::memory_order_relaxed); }
    // Its own initiation awaits the response, and it has no usable session.
    bool initiating_without_session();

private:
    // The datagram an engine step gives to send, if any; errors are logged.
    std::optional<std::span<std::uint8_t>> datagram_to_send(const Outcome& outcome);
    // Moves the endpoint to the source of an authenticated datagram (under mutex_).
    void follow(const SocketAddress& source, std::uint32_t message_type);
    // One datagram to the endpoint, if there is one; 0 or the errno.
    int send_to_endpoint(int fd, std::span<const std::uint8_t> datagram) const;

    mutable std::mutex endpoint_mutex_; // guards endpoint_ (taken last, alone: sends read it)
    std::optional<SocketAddress> endpoint_;
    std::mutex mutex_; // guards engine_: one handshake or transport step at a time
    std::unique_ptr<Engine> engine_;
    KeyBytes public_key_;
    std::atomic<std::uint64_t> last_packet_at_{0};
    std::uint32_t index_;
    MonotonicClock clock_;
    // Each move is named at the default level; a peer that moves to and fro
    // is named once a second with the count of moves held back.
    Kavo::LogRateLimit move_log_;
    // The errors of datagrams received and sent, once a second each with the
    // count held back: a sender repeats a datagram the engine refuses at will.
    Kavo::LogRateLimit decapsulate_log_;
    Kavo::LogRateLimit encapsulate_log_;
    std::shared_ptr<AnswerSources> answer_sources_;
};

} // namespace net::tunnel
