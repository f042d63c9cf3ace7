#pragma once
// link::Tunnel: what a link sends and receives through. Plain: the datagram is
// the UDP payload; it goes to one fixed address, or to every address the link
// has recently heard from (a receiver link's learned destinations).
// Encrypted: every datagram goes through a tunnel::Tunnel (WireGuard) over the
// same socket, to its peers; received datagrams are decrypted by it, and
// handshake traffic is answered by it and never reaches the link.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_set>
#include <variant>
#include <vector>

#include "net/link/link_config.h"
#include "net/link/link_error.h"
#include "net/link/socket_address.h"
#include "net/link/udp_socket.h"
#include "net/tunnel/tunnel.h"

namespace net::link {

// Addresses a receiver link answers, shared between its tunnel (sends) and its
// receive loop (adds and removes). Sharded so that sends only read-lock one
// shard at a time.
class LearnedDestinations {
public:
    static constexpr std::size_t kShardCount = 8;

    bool contains(const SocketAddress& address) const;
    void insert(const SocketAddress& address);
    void erase(const SocketAddress& address);
    std::vector<SocketAddress> snapshot() const;
    // The stream's frames sent to the learned destinations: `frame_no` went
    // to every address learned now (the link's send path, once a frame).
    // What the link's peer rule takes as proof that a sender's feedback
    // answers the stream (names a frame that went to it).
    void note_frame_sent(std::uint16_t frame_no);
    // Whether the frame numbered `frame_no` went to `address` among the last
    // kSentFrames frames noted.
    bool frame_sent_to(const SocketAddress& address, std::uint16_t frame_no) const;
    // The link has sent the stream (a frame noted): it is a streamer's link.
    bool streams() const { return streams_.load(std::memory_order_relaxed); }
    // A few seconds of frames at the fastest stream rates.
    static constexpr std::size_t kSentFrames = 512;
    // Calls f for each address, shard by shard, each shard read-locked meanwhile.
    template <typename F> void for_each(F&& f) const {
        for (const Shard& shard : shards_) {
            std::shared_lock lock(shard.mutex);
            for (const SocketAddress& address : shard.addresses) {
                f(address);
            }
        }
    }

private:
    struct Shard {
        mutable std::shared_mutex mutex; // guards addresses
        std::unordered_set<SocketAddress, SocketAddressHash> addresses;
    };
    Shard& shard_of(const SocketAddress& address) { return shards_[address.hash() % kShardCount]; }
    const Shard& shard_of(const SocketAddress& address) const {
        return shards_[address.hash() % kShardCount];
    }
    std::array<Shard, kShardCount> shards_;
    struct SentFrame {
        SocketAddress to;
        std::uint16_t frame_no = 0;
    };
    mutable std::mutex sent_mutex_; // guards sent_ and sent_next_
    std::vector<SentFrame> sent_;   // a ring of at most kSentFrames, the oldest at sent_next_ once full
    std::size_t sent_next_ = 0;
    std::atomic<bool> streams_{false};
};

// Receive-thread-owned copy of what the link learned (its peer alone).
using LearnedAddressTable = std::unordered_set<SocketAddress, SocketAddressHash>;

struct TunnelDestination {
    // Fixed when set; otherwise the learned destinations below.
    std::optional<SocketAddress> fixed;
    std::shared_ptr<LearnedDestinations> learned;

    static TunnelDestination to(const SocketAddress& address) { return {address, nullptr}; }
    static TunnelDestination learn() { return {std::nullopt, std::make_shared<LearnedDestinations>()}; }
    bool is_learned() const { return !fixed.has_value(); }
};

class Tunnel {
public:
    // Makes the link socket bound to bind_address and the tunnel over it.
    static Result<std::shared_ptr<Tunnel>, LinkError>
    create(const SocketAddress& bind_address, TunnelDestination destination,
           const std::optional<EncryptionConfig>& encryption);
    // For a peer-to-peer path: takes over socket; with a peer key an encrypted
    // tunnel, else plain to the peer's fixed address.
    static Result<std::shared_ptr<Tunnel>, LinkError>
    with_socket(const Tunnel& current, const SocketAddress& destination, std::shared_ptr<UdpSocket> socket,
                const tunnel::X25519KeyPair& key_pair, const std::optional<tunnel::KeyBytes>& peer_key);

    Tunnel(std::shared_ptr<UdpSocket> socket, TunnelDestination destination,
           std::shared_ptr<tunnel::Tunnel> encrypted = nullptr)
        : socket_(std::move(socket)), destination_(std::move(destination)), encrypted_(std::move(encrypted)) {}

    // Sends one complete link datagram (payload and type byte).
    void send(std::span<const std::uint8_t> datagram) const;
    // Sends complete link datagrams in as few system calls as the kernel
    // allows (encrypted: each joined and sealed on its own).
    void send(GatheredDatagrams datagrams) const;

    // The link datagram carried by one UDP payload, or nothing. For a plain
    // tunnel the packet is the input itself (nothing is learned here: see
    // learn). For an encrypted one it is the decrypted datagram (held in
    // `storage`), and the source is the inner IPv4 source with the outer port
    // when the peer set one. `arrival`: the local end the payload arrived at
    // (null: not reported), which an encrypted tunnel answers the source
    // from once it authenticates.
    struct Received {
        std::span<const std::uint8_t> packet;
        SocketAddress source;
        std::vector<std::uint8_t> storage;
    };
    std::optional<Received> receive(std::span<const std::uint8_t> bytes, const SocketAddress& source,
                                    const LocalEnd* arrival = nullptr) const;

    // A plain tunnel with learned destinations: `source`, whose datagram the
    // link's peer rule admitted, is noted as a destination. The receive path
    // calls it only for what the rule admits (the link's peer, which
    // forget_learned clears when it changes), so that reverse traffic goes
    // to the link's peer and never to whoever sent a datagram.
    void learn(const SocketAddress& source, LearnedAddressTable& table) const;
    // Every learned destination is forgotten (the link's peer changed).
    void forget_learned(LearnedAddressTable& table) const;

    const std::shared_ptr<UdpSocket>& socket() const { return socket_; }
    const TunnelDestination& destination() const { return destination_; }
    // Nanoseconds since the tunnel last received a packet from a peer (the
    // longest possible value for peers that never did); nothing for a plain
    // tunnel or one without peers.
    std::optional<std::int64_t> time_since_handshake() const {
        return encrypted_ ? encrypted_->time_since_last_received_packet() : std::nullopt;
    }
    bool is_encrypted() const { return encrypted_ != nullptr; }
    const std::shared_ptr<tunnel::Tunnel>& encrypted() const { return encrypted_; }

private:
    std::shared_ptr<UdpSocket> socket_;
    TunnelDestination destination_;
    std::shared_ptr<tunnel::Tunnel> encrypted_;
};

} // namespace net::link
