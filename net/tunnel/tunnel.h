#pragma once
// tunnel::Tunnel: the encrypted form of a link's socket. Every link datagram
// is put behind a 20-byte inner IPv4 header and sent as WireGuard transport
// data to every peer; every received datagram is verified by the handshake
// rate limiter, handshake and cookie traffic is answered here, and only
// decrypted link datagrams come back. Peers are keyed by public key; only
// keys in the allowed list ever create state. A timer thread ("Update
// WireGuard timers", 250 ms) runs the protocol timers and replaces expired
// peers on the initiating side.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <thread>
#include <vector>

#include "net/link/socket_address.h"
#include "net/tunnel/key_pair.h"
#include "net/tunnel/peer.h"
#include "net/tunnel/rate_limiter.h"
#include "net/tunnel/wire.h"
#include "utils/log_rate_limit.h"

namespace net::tunnel {

using Ipv4 = std::array<std::uint8_t, 4>;

struct TunnelSettings {
    std::vector<KeyBytes> allowed_public_keys; // never empty
    X25519KeyPair key_pair;
    Ipv4 internal_source_ip{};
    Ipv4 internal_destination_ip{};
};

struct DecapsulatedPacket {
    std::vector<std::uint8_t> payload; // the link datagram
    std::optional<Ipv4> inner_source;  // none when the inner source is 0.0.0.0
};

// Datagrams the tunnel refused, by reason (bad input is counted, never fatal).
struct TunnelCounters {
    std::uint64_t rejected = 0;      // failed verification (length, type, mac1)
    std::uint64_t cookies_sent = 0;  // under load, handshakes without a valid mac2
    std::uint64_t unknown_peer = 0;  // no peer for the key or index
    std::uint64_t replayed = 0;      // initiation not newer than the last one of its key
    std::uint64_t undecrypted = 0;   // the engine gave nothing (bad tag, replayed counter, keepalive...)
    std::uint64_t prompts_sent = 0;    // handshakes started for datagrams of no session here
    std::uint64_t prompts_refused = 0; // ... held back by the per-address rate (PromptLimiter)
    std::uint64_t index_in_use = 0;    // initiations naming an index another key's peer holds
    std::uint64_t crossed = 0;         // initiations that crossed this end's own and gave way to it
};

// Builds the inner packet: IPv4 header (protocol 17, TTL 64, checksum) and payload.
std::vector<std::uint8_t> build_inner_packet(std::span<const std::uint8_t> payload, const Ipv4& source,
                                             const Ipv4& destination);
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes);

class Tunnel {
public:
    struct Options {
        MonotonicClock clock = monotonic_now;
        std::int64_t timer_period_ns = 250'000'000;
        std::uint64_t handshake_limit = 100;
        EngineTimers engine_timers;
        // The socket's answer sources (a socket bound to a wildcard
        // address): a peer is answered from the local end its authenticated
        // messages arrived at. Null: the system picks the source.
        std::shared_ptr<AnswerSources> answer_sources;
    };

    // socket_fd is duplicated (the tunnel owns its copy); an endpoint makes
    // this end the initiator with one peer for the first allowed key.
    static Result<std::unique_ptr<Tunnel>, TunnelError> create(TunnelSettings settings, int socket_fd,
                                                               std::optional<SocketAddress> endpoint,
                                                               Options options);
    static Result<std::unique_ptr<Tunnel>, TunnelError> create(TunnelSettings settings, int socket_fd,
                                                               std::optional<SocketAddress> endpoint) {
        return create(std::move(settings), socket_fd, endpoint, Options{});
    }
    ~Tunnel();
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    void send(std::span<const std::uint8_t> datagram);
    // `arrival`: the local end the datagram arrived at, when the socket
    // reports it; noted for the source once the datagram authenticates (a
    // handshake message that verifies, transport data that decrypts), and
    // what a cookie reply to it leaves from.
    std::optional<DecapsulatedPacket> decapsulate(std::span<const std::uint8_t> datagram,
                                                  const SocketAddress& source, const LocalEnd* arrival = nullptr);
    // An index names one peer: false (nothing changes) when another key's
    // peer that has authenticated holds it; one that has not (made for data
    // of no session) gives way.
    bool add_peer(const KeyBytes& key, std::uint32_t index, const SocketAddress& endpoint);
    // A second descriptor of the socket; -1 and errno on failure.
    int try_clone_socket() const;
    // Nothing for an empty table; else the shortest time since a peer's last
    // packet (monotonic ns; INT64_MAX for peers that never had one).
    std::optional<std::int64_t> time_since_last_received_packet() const;
    const TunnelSettings& settings() const { return settings_; }
    const EngineTimers& engine_timers() const { return options_.engine_timers; }
    TunnelCounters counters() const;

    // Diagnostics and tests.
    std::size_t peer_count() const;
    std::optional<std::uint32_t> peer_index(const KeyBytes& key) const;
    std::optional<SocketAddress> peer_endpoint(const KeyBytes& key) const;
    std::uint32_t retry_exponent() const;

    // One step of the timer thread (tests drive it with an injected clock).
    void tick();

private:
    Tunnel() = default;
    bool should_resend_handshake(std::int64_t now);
    // Transport data that no peer here can read (this end lost the session,
    // for one by a restart): a handshake initiation of this end's own for
    // each allowed key without a peer (or whose peer has no endpoint yet),
    // so the sender gets keys again at once instead of after its own timers.
    // It goes to the key's last authenticated endpoint where this end knows
    // one, else to the datagram's source, at most once a second per address
    // (PromptLimiter). The datagram proves nothing: the peer made for it has
    // no endpoint until an answer authenticates, wherever that comes from.
    void answer_lost_session(std::uint32_t index, const SocketAddress& source);
    SocketAddress adapt_endpoint(const SocketAddress& endpoint) const;
    // Whether a peer of a key other than `key` holds `index` (peers_mutex_ held).
    bool index_held_by_other(std::uint32_t index, const std::array<std::uint8_t, 32>& key) const;
    // The key's peer has an initiation of its own out and no usable session.
    bool peer_initiating_without_session(const std::array<std::uint8_t, 32>& key) const;
    // A random index no peer holds (peers_mutex_ held exclusively).
    std::uint32_t free_index() const;
    // The lines a datagram from outside causes (one per datagram, at any
    // rate a sender likes): each kind at most once a second per tunnel, the
    // next naming how many were held back.
    enum class DatagramLine { rejected, undecrypted, replayed, cookie_sent, cookie_failed, initiation, response,
                              cookie_reply, index_in_use, crossed, count };
    void log_datagram(DatagramLine kind, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void timer_loop();

    TunnelSettings settings_;
    Options options_;
    int fd_ = -1;
    bool socket_is_v6_ = false;
    bool initiator_ = false;
    std::shared_ptr<RateLimiter> limiter_;
    // Guards peers_: shared to find a peer, exclusive to add or replace one.
    mutable std::shared_mutex peers_mutex_;
    std::map<std::array<std::uint8_t, 32>, std::unique_ptr<Peer>> peers_;
    // Newest initiation timestamp per key, kept across peer replacement.
    std::mutex timestamps_mutex_; // guards timestamps_
    std::map<std::array<std::uint8_t, 32>, Tai64n> timestamps_;

    mutable std::shared_mutex retry_mutex_; // guards the three below
    std::int64_t retry_started_ = 0;
    std::uint32_t retry_exponent_ = 8;
    bool retry_received_ = false;

    PromptLimiter prompts_;
    // Any sender can repeat these at will: the handshakes sent once a
    // second, the ones held back once in ten seconds (each with its count).
    Kavo::LogRateLimit prompt_log_;
    Kavo::LogRateLimit refused_log_{10 * wire::kSecond};
    std::array<Kavo::LogRateLimit, static_cast<std::size_t>(DatagramLine::count)> datagram_logs_;
    // The endpoints of peers this end removed (expired on a responder), by
    // key: where a handshake for their lost session goes.
    std::mutex remembered_mutex_; // guards remembered_
    std::map<std::array<std::uint8_t, 32>, SocketAddress> remembered_;

    std::mutex stop_mutex_; // guards stop_; stop_cv_ waits on it
    std::condition_variable stop_cv_;
    bool stop_ = false;
    std::thread timer_thread_;

    std::atomic<std::uint64_t> rejected_{0};
    std::atomic<std::uint64_t> cookies_sent_{0};
    std::atomic<std::uint64_t> unknown_peer_{0};
    std::atomic<std::uint64_t> replayed_{0};
    std::atomic<std::uint64_t> undecrypted_{0};
    std::atomic<std::uint64_t> prompts_sent_{0};
    std::atomic<std::uint64_t> prompts_refused_{0};
    std::atomic<std::uint64_t> index_in_use_{0};
    std::atomic<std::uint64_t> crossed_{0};
};

} // namespace net::tunnel
