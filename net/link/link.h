#pragma once
// link::Link: one UDP path between this station and one remote station.
//
// A sender link sends to its configured destination; a receiver link binds a
// known port and answers every address that has recently sent to it. Each link
// has a main connection (tunnel, receive thread, keep-alive), optionally a
// peer-to-peer connection found by a negotiator, its statistics and its index
// (0..16), which every LLTP packet carries.
//
// Threads: "Connection Packet Receiver" and (sender links) "Connection Keep
// Alive" per connection, "Extended Link Stats" per link. Sends run on any
// thread; with peer-to-peer on they are serialised per link.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <shared_mutex>
#include <span>
#include <vector>

#include "net/link/bounded_queue.h"
#include "net/link/keep_alive.h"
#include "net/link/link_config.h"
#include "net/link/link_error.h"
#include "net/link/link_stats.h"
#include "net/link/link_status.h"
#include "net/link/lltp_payload.h"
#include "net/link/receive_channels.h"
#include "net/link/receiver.h"
#include "net/link/tunnel.h"

namespace net::link {

// Free link indices 0..16; a new link takes the smallest.
class IndexPool {
public:
    IndexPool();
    std::optional<std::uint8_t> take();
    void give_back(std::uint8_t index);

private:
    std::mutex mutex_; // guards free_
    std::priority_queue<std::uint8_t, std::vector<std::uint8_t>, std::greater<>> free_;
};

// One path over which datagrams leave and arrive, with the threads serving it.
class LinkConnection {
public:
    static Result<std::unique_ptr<LinkConnection>, LinkError>
    create(std::shared_ptr<Tunnel> tunnel, std::shared_ptr<ReceiveChannels> channels,
           std::shared_ptr<LinkStats> stats, P2pSink p2p, bool forward_to_relay, bool is_relay_link,
           std::int64_t keep_alive_period_ns);
    // The P2P connection over a negotiated socket (which is duplicated, not
    // taken): plain to the peer, or encrypted with the peer's key.
    static Result<std::unique_ptr<LinkConnection>, LinkError>
    for_p2p(const LinkConnection& main, const tunnel::X25519KeyPair& key_pair, const SocketAddress& peer,
            const UdpSocket& negotiated_socket, const std::optional<tunnel::KeyBytes>& peer_key,
            std::int64_t keep_alive_period_ns);
    // Replaces the tunnel: new receive thread and keep-alive first, then the
    // old keep-alive and receive thread stop. On failure nothing changes.
    Result<Unit, LinkError> install(std::shared_ptr<Tunnel> tunnel, std::int64_t keep_alive_period_ns);

    void send(std::span<const std::uint8_t> datagram) const { tunnel_->send(datagram); }
    void send(GatheredDatagrams datagrams) const { tunnel_->send(datagrams); }
    std::int64_t last_receive_time() const { return receiver_->last_receive_time(); }
    const std::shared_ptr<Tunnel>& tunnel() const { return tunnel_; }
    const P2pSink& p2p_sink() const { return p2p_; }

private:
    LinkConnection() = default;

    std::shared_ptr<Tunnel> tunnel_;
    std::shared_ptr<ReceiveChannels> channels_;
    std::shared_ptr<LinkStats> stats_;
    std::unique_ptr<Receiver> receiver_;
    std::unique_ptr<keep_alive::KeepAlive> keep_alive_;
    P2pSink p2p_;
    bool forward_to_relay_ = false;
    bool is_relay_link_ = false;
};

// A connection under its reader-writer lock, shared with the P2P negotiator.
struct ConnectionSlot {
    mutable std::shared_mutex mutex; // guards connection: shared to send, exclusive to replace or drop it
    std::unique_ptr<LinkConnection> connection;
};

struct SharedStatus {
    mutable std::shared_mutex mutex; // guards status
    LinkStatus status;
};

// What a P2P negotiator works with; kept by the link so that a negotiation
// can be restarted. The queues' other ends belong to the link.
struct P2pContext {
    std::optional<std::string> bind_device;
    IpAddress bind_ip;
    std::shared_ptr<BoundedQueue<std::vector<std::uint8_t>>> outgoing; // complete type-7 datagrams, 64
    std::shared_ptr<BoundedQueue<std::vector<std::uint8_t>>> incoming; // received type-7 payloads, 64
    std::shared_ptr<BoundedQueue<std::unique_ptr<LinkConnection>>> established; // 16
    std::shared_ptr<SharedStatus> status;
    std::shared_ptr<tunnel::X25519KeyPair> key_pair;
};

// A running negotiation; releasing it stops and joins it.
class Negotiator {
public:
    virtual ~Negotiator() = default;
};
// Starts a negotiation; provided by the peer-to-peer module. Without one,
// links with P2P settings keep using their main connection.
using NegotiatorStarter = std::function<std::unique_ptr<Negotiator>(
    const P2pContext& context, const P2pConfig& settings, std::shared_ptr<ConnectionSlot> main)>;

class Link {
public:
    static constexpr std::size_t kP2pQueueCapacity = 64;
    static constexpr std::size_t kEstablishedQueueCapacity = 16;
    // P2P path liveness (process ns). The peer's keep-alives come three
    // times a second on the direct path (and the stream or its feedback far
    // more often): a direct path missing two of them while the link's own
    // path hears the peer has gone (a NAT rebound and gave the pair other
    // ports, the peer restarted), and the stream goes back to the link's own
    // path at once, so that a rebinding costs well under 2 s without a
    // picture. One keep-alive lost on the way is not enough. With neither
    // path heard, the link's own silence rule (PacketDispatcher::kPeerSilenceNs).
    static constexpr std::int64_t kP2pLeadNs = 700'000'000;
    static constexpr std::int64_t kP2pSilenceNs = 2'000'000'000;
    static constexpr std::int64_t kDropKeepAliveIntervalNs = 333'000'000;

    static Result<std::unique_ptr<Link>, LinkError> create(LinkConfig config,
                                                           std::shared_ptr<ReceiveChannels> channels,
                                                           std::shared_ptr<IndexPool> index_pool,
                                                           NegotiatorStarter negotiator_starter = {});
    ~Link(); // shuts down: stops every thread of the link, gives the index back

    // New main connection from config (destination resolved anew); index,
    // statistics, status and P2P connection stay. On failure the old one stays.
    Result<Unit, LinkError> reconnect(const LinkConfig& config);

    // One complete datagram (payload and type byte) of the given type.
    void send(std::span<const std::uint8_t> datagram, NetworkPacketType type);
    // Complete datagrams of one type, sent as one batch: the P2P bookkeeping,
    // the drop rule and the path choice once for all of them.
    void send(GatheredDatagrams datagrams, NetworkPacketType type);
    // A relayed datagram (type byte included) straight through the main
    // connection: no statistics, no P2P path, no drop rule.
    void send_relayed(std::span<const std::uint8_t> datagram) { send_main(DatagramList(&datagram, 1)); }
    // Cuts an LLTP payload into packets of this link's bonding range and sends them.
    void send_payload(const LltpPayload& payload);

    LinkStatus status() const;
    std::optional<std::int64_t> time_since_handshake() const;

    const LinkConfig& config() const { return config_; }
    // Drops outgoing datagrams from now on, or stops dropping them; the
    // caller holds the manager's link list exclusively (config() readers
    // hold it shared).
    void set_drop_outgoing_packets(bool drop);
    const LinkUuid& uuid() const { return config_.uuid; }
    std::uint8_t index() const { return index_; }
    LinkStats& stats() { return *stats_; }
    // The main connection's local socket address (tests and diagnostics).
    std::optional<SocketAddress> local_address() const;
    // Datagrams the main connection's socket dropped before the program saw
    // them: LLTP its source filter refused, and any over a full receive buffer.
    std::optional<std::uint64_t> socket_drops() const;
    // Learned destinations of a receiver link (empty for sender links).
    std::vector<SocketAddress> learned_destinations() const;
    // Which local address the main connection answers each remote end from
    // ("198.18.0.1:47001 from 198.18.0.10"); "" for a socket bound to an
    // address of its own, or before a peer was heard.
    std::string answer_sources_text() const;
    bool has_p2p_connection() const;
    const P2pContext& p2p_context() const { return p2p_context_; }

private:
    Link() = default;
    void send_raw(GatheredDatagrams datagrams, NetworkPacketType type);
    void poll_p2p_queues();
    void send_main(GatheredDatagrams datagrams);
    void restart_negotiator();
    // Writes the header of the packet at `position` into `head` and its type
    // byte right after it; returns the packet's chunk of the payload's bytes
    // (shorter than chunk_size for a short last chunk, which zeros fill up).
    std::span<const std::uint8_t> write_lltp_head(const LltpPayload& payload, std::uint8_t* head,
                                                  std::size_t position, std::size_t count, std::size_t chunk_size,
                                                  std::size_t last_chunk) const;

    LinkConfig config_;
    P2pContext p2p_context_;
    std::optional<P2pConfig> p2p_settings_;
    std::atomic<bool> running_{true};
    std::shared_ptr<IndexPool> index_pool_;
    std::shared_ptr<LinkStats> stats_;
    std::shared_ptr<ConnectionSlot> connection_;
    std::shared_ptr<ConnectionSlot> p2p_connection_;
    // Held by a send that may give the P2P connection up (an upgradable read).
    std::mutex p2p_upgrade_mutex_;
    std::mutex negotiator_mutex_; // guards negotiator_: one start or stop of a negotiation at a time
    std::unique_ptr<Negotiator> negotiator_;
    NegotiatorStarter negotiator_starter_;
    bool p2p_enabled_ = false;
    std::atomic<std::int64_t> last_drop_keep_alive_{0};
    // The drop rule the send path reads (config_ holds the same value).
    std::atomic<bool> drop_outgoing_{false};
    std::uint8_t index_ = 0;
};

// The P2P path is alive while the main connection has not heard the peer more
// than 1 s after the P2P connection last did, and one of them heard it within
// the last 2 s (process ns).
constexpr bool p2p_path_alive(std::int64_t main_last, std::int64_t p2p_last, std::int64_t now) {
    const std::int64_t latest = main_last > p2p_last ? main_last : p2p_last;
    return main_last - p2p_last <= Link::kP2pLeadNs && now - latest <= Link::kP2pSilenceNs;
}

// Resolves "host:port" / "[v6]:port"; prefers an address of the bind family.
Result<SocketAddress, LinkError> resolve_destination(const std::string& destination, bool bind_is_v6);

} // namespace net::link
