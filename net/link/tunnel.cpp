/*
 * Carries link datagrams over one UDP socket, either as they are or through an encrypted tunnel
 * laid over the same socket. Both factories end in a Tunnel whose `encrypted_` pointer settles the
 * mode: send and receive test it first, and the plain destination counts only when it is null. A
 * plain tunnel without a fixed address sends to the learned set, which the receive side fills
 * through learn and empties through forget_learned while sending threads read it. That set is
 * locked by shard, and a separate mutex guards the record of which frame went where.
 */
#include "net/link/tunnel.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace net::link {

bool LearnedDestinations::contains(const SocketAddress& address) const {
    const Shard& shard = shard_of(address);
    std::shared_lock lock(shard.mutex);
    return shard.addresses.count(address) != 0;
}

void LearnedDestinations::insert(const SocketAddress& address) {
    Shard& shard = shard_of(address);
    std::unique_lock lock(shard.mutex);
    shard.addresses.insert(address);
}

void LearnedDestinations::erase(const SocketAddress& address) {
    Shard& shard = shard_of(address);
    std::unique_lock lock(shard.mutex);
    shard.addresses.erase(address);
}

// The shards are locked one after another, so a concurrent insert or erase may show in one shard
// and not in another: the result need not match the set at a single moment.
std::vector<SocketAddress> LearnedDestinations::snapshot() const {
    std::vector<SocketAddress> result;
    for_each([&](const SocketAddress& address) { result.push_back(address); });
    return result;
}

void LearnedDestinations::note_frame_sent(std::uint16_t frame_no) {
    // Set even when no address is learned yet and nothing is recorded below. Relaxed order is
    // enough, as the flag publishes no other data.
    streams_.store(true, std::memory_order_relaxed);
    // Held while for_each takes the shard locks, so the order is `sent_mutex_` first, then a
    // shard. Calling frame_sent_to from inside a for_each callback would reverse it and could
    // deadlock.
    std::lock_guard sent(sent_mutex_);
    for_each([&](const SocketAddress& address) {
        if (sent_.size() < kSentFrames) {
            sent_.push_back({address, frame_no});
            return;
        }
        // The ring is full and `sent_next_` is its oldest entry: the 513th entry overwrites index
        // 0 and moves `sent_next_` to 1. Entries are per address, so with two addresses the 512
        // entries reach back 256 frames.
        sent_[sent_next_] = {address, frame_no};
        sent_next_ = (sent_next_ + 1) % kSentFrames;
    });
}

bool LearnedDestinations::frame_sent_to(const SocketAddress& address, std::uint16_t frame_no) const {
    std::lock_guard sent(sent_mutex_);
    // Both fields must match: a frame number that went to another address proves nothing for this
    // one.
    return std::any_of(sent_.begin(), sent_.end(),
                       [&](const SentFrame& f) { return f.frame_no == frame_no && f.to == address; });
}

namespace {

// An IPv6 address gives four zero bytes, not an error.
tunnel::Ipv4 ipv4_bytes(const IpAddress& ip) {
    tunnel::Ipv4 out{};
    if (!ip.is_v6) {
        std::copy(ip.bytes.begin(), ip.bytes.begin() + 4, out.begin());
    }
    return out;
}

Result<std::shared_ptr<tunnel::Tunnel>, LinkError> make_encrypted(tunnel::TunnelSettings settings,
                                                                  const UdpSocket& socket,
                                                                  std::optional<SocketAddress> endpoint,
                                                                  const tunnel::EngineTimers& timers) {
    tunnel::Tunnel::Options options;
    options.engine_timers = timers;
    options.answer_sources = socket.answer_sources();
    // The tunnel works on the descriptor alone. Tunnel declares `socket_` before `encrypted_`, so
    // its own reference to the encrypted tunnel is released before the socket's.
    auto made = tunnel::Tunnel::create(std::move(settings), socket.fd(), endpoint, std::move(options));
    if (!made) {
        return err(LinkError::tunnel(made.error()));
    }
    return std::shared_ptr<tunnel::Tunnel>(std::move(*made));
}

} // namespace

Result<std::shared_ptr<Tunnel>, LinkError> Tunnel::create(const SocketAddress& bind_address,
                                                          TunnelDestination destination,
                                                          const std::optional<EncryptionConfig>& encryption) {
    auto socket = UdpSocket::create_link_socket(bind_address);
    if (!socket) {
        // The address goes with the error: a port taken by another program
        // (or another link) must be named where the link's status shows it.
        return err(LinkError::io_errno(socket.error(), "binding " + bind_address.to_string() +
                                                           (socket.error() == EADDRINUSE
                                                                ? ": another program holds the port"
                                                                : "")));
    }
    std::shared_ptr<tunnel::Tunnel> encrypted;
    if (encryption) {
        tunnel::TunnelSettings settings;
        settings.allowed_public_keys = encryption->allowed_public_keys;
        settings.key_pair = encryption->key_pair;
        settings.internal_source_ip = ipv4_bytes(encryption->internal_source_ip);
        settings.internal_destination_ip = ipv4_bytes(encryption->internal_destination_ip);
        // A learned destination has no `fixed` address, so the encrypted tunnel then starts
        // without an endpoint. `destination` is still intact here; it is moved from only in the
        // return below.
        auto made = make_encrypted(std::move(settings), **socket, destination.fixed, encryption->timers);
        if (!made) {
            return err(made.error());
        }
        encrypted = std::move(*made);
    }
    return std::make_shared<Tunnel>(std::move(*socket), std::move(destination), std::move(encrypted));
}

Result<std::shared_ptr<Tunnel>, LinkError>
Tunnel::with_socket(const Tunnel& current, const SocketAddress& destination, std::shared_ptr<UdpSocket> socket,
                    const tunnel::X25519KeyPair& key_pair, const std::optional<tunnel::KeyBytes>& peer_key) {
    std::shared_ptr<tunnel::Tunnel> encrypted;
    // The current tunnel decides the mode, not the key: when it is plain, `peer_key` and
    // `key_pair` are ignored.
    if (current.is_encrypted()) {
        if (!peer_key) {
            // An encrypted link never falls back to a plain path.
            return err(LinkError::tunnel(tunnel::TunnelError{tunnel::TunnelError::Kind::MissingAllowedPublicKeys, {}}));
        }
        tunnel::TunnelSettings settings;
        // Only this one peer is admitted on the new path, while the inner addresses and timers
        // carry over from the current tunnel.
        settings.allowed_public_keys = {*peer_key};
        settings.key_pair = key_pair;
        settings.internal_source_ip = current.encrypted_->settings().internal_source_ip;
        settings.internal_destination_ip = current.encrypted_->settings().internal_destination_ip;
        auto made = make_encrypted(std::move(settings), *socket, destination, current.encrypted_->engine_timers());
        if (!made) {
            return err(made.error());
        }
        encrypted = std::move(*made);
    }
    return std::make_shared<Tunnel>(std::move(socket), TunnelDestination::to(destination), std::move(encrypted));
}

void Tunnel::send(std::span<const std::uint8_t> datagram) const {
    if (encrypted_) {
        encrypted_->send(datagram);
        return;
    }
    // Without a fixed address `learned` must be non-null, as TunnelDestination::learn makes it.
    // While nothing is learned, the loop below sends nothing.
    if (destination_.fixed) {
        send_to(*socket_, datagram.data(), datagram.size(), *destination_.fixed);
        return;
    }
    // One failed address does not stop the sends to the others (send_to logs).
    destination_.learned->for_each(
        [&](const SocketAddress& address) { send_to(*socket_, datagram.data(), datagram.size(), address); });
}

void Tunnel::send(GatheredDatagrams datagrams) const {
    if (encrypted_) {
        // One buffer per thread, since this const method may run on several threads at once; its
        // capacity can serve the next datagram and the next call.
        thread_local std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            encrypted_->send(datagrams.joined(i, joined));
        }
        return;
    }
    if (destination_.fixed) {
        send_batch(*socket_, datagrams, *destination_.fixed);
        return;
    }
    destination_.learned->for_each(
        [&](const SocketAddress& address) { send_batch(*socket_, datagrams, address); });
}

std::optional<Tunnel::Received> Tunnel::receive(std::span<const std::uint8_t> bytes, const SocketAddress& source,
                                                const LocalEnd* arrival) const {
    if (encrypted_) {
        auto packet = encrypted_->decapsulate(bytes, source, arrival);
        if (!packet) {
            return std::nullopt;
        }
        Received received;
        received.source = source;
        if (packet->inner_source) {
            received.source = SocketAddress(IpAddress::v4(packet->inner_source->data()), source.port());
        }
        received.storage = std::move(packet->payload);
        // `packet` views `storage`, so the payload has to be moved in first. Moving a Received
        // keeps the view valid, but a copy's `packet` would still point into the original's
        // storage.
        received.packet = received.storage;
        return received;
    }
    // The view aliases the caller's buffer, which must outlive the result; `storage` stays empty.
    return Received{bytes, source, {}};
}

void Tunnel::learn(const SocketAddress& source, LearnedAddressTable& table) const {
    if (encrypted_ || !destination_.learned) {
        return;
    }
    // The peer rule admits one address, the link's peer, and a new peer
    // makes the old one forgotten (forget_learned) before it is learned: the
    // set never holds more than the peer, and needs no expiry or bound.
    if (table.insert(source).second) {
        destination_.learned->insert(source);
    }
}

void Tunnel::forget_learned(LearnedAddressTable& table) const {
    if (!destination_.learned) {
        return;
    }
    // The table lists what this link added to the shared set, so it is cleared only after the
    // loop. Were it cleared first, the old addresses would stay in the set and go on receiving
    // traffic.
    for (const SocketAddress& address : table) {
        destination_.learned->erase(address);
    }
    table.clear();
}

} // namespace net::link
