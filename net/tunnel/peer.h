#pragma once
// tunnel::Peer: one remote identity of a tunnel: its public key, the endpoint
// every datagram for it goes to (fixed for the peer's life), its 24-bit index
// and the protocol engine for the pair of keys, behind the peer's mutex.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "net/link/socket_address.h"
#include "net/tunnel/engine.h"
#include "net/tunnel/key_pair.h"

namespace net::tunnel {

// Monotonic nanoseconds; injected by tests.
using MonotonicClock = std::function<std::int64_t()>;
std::int64_t monotonic_now();

// One datagram from fd to endpoint; 0 or the errno of the failed send.
int send_datagram(int fd, std::span<const std::uint8_t> datagram, const SocketAddress& endpoint);

class Peer {
public:
    static constexpr std::int64_t kPersistentKeepaliveNs = 5'000'000'000;

    Peer(const KeyBytes& own_private, const KeyBytes& peer_public, const SocketAddress& endpoint,
         std::shared_ptr<RateLimiter> limiter, std::uint32_t index, MonotonicClock clock, EngineTimers timers = {});
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::optional<std::span<std::uint8_t>> encapsulate(std::span<const std::uint8_t> packet,
                                                       std::span<std::uint8_t> out);
    std::optional<std::span<std::uint8_t>> format_handshake_initiation(std::span<std::uint8_t> out);
    // Sends what the engine asks to send (with the flush of held-back
    // packets); gives a decrypted inner packet.
    std::optional<std::span<std::uint8_t>> decapsulate(int fd, std::span<const std::uint8_t> datagram,
                                                       std::span<std::uint8_t> out);
    // False once the peer has expired.
    bool update_timers(int fd);

    const SocketAddress& endpoint() const { return endpoint_; }
    std::uint32_t index() const { return index_; }
    const KeyBytes& public_key() const { return public_key_; }
    // Monotonic ns of the last datagram that made the engine produce output; 0 = never.
    std::uint64_t last_packet_at() const { return last_packet_at_.load(std::memory_order_relaxed); }

private:
    SocketAddress endpoint_;
    std::mutex mutex_; // guards engine_: one handshake or transport step at a time
    std::unique_ptr<Engine> engine_;
    KeyBytes public_key_;
    std::atomic<std::uint64_t> last_packet_at_{0};
    std::uint32_t index_;
    MonotonicClock clock_;
};

} // namespace net::tunnel
