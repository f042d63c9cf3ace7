#include "net/link/tunnel.h"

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

std::vector<SocketAddress> LearnedDestinations::snapshot() const {
    std::vector<SocketAddress> result;
    for_each([&](const SocketAddress& address) { result.push_back(address); });
    return result;
}

Result<std::shared_ptr<Tunnel>, LinkError> Tunnel::create(const SocketAddress& bind_address,
                                                          TunnelDestination destination,
                                                          const std::optional<EncryptionConfig>& encryption) {
    auto socket = UdpSocket::create_link_socket(bind_address);
    if (!socket) {
        // The address goes with the error: a port taken by another program
        // (or another link) must be named where the link's status shows it.
        return err(LinkError::io_errno(socket.error(), "binding " + bind_address.to_string()));
    }
    if (encryption) {
        return err(LinkError::tunnel(tunnel::TunnelError{
            tunnel::TunnelError::Kind::CreateTunnel, "the encrypted tunnel is not available in this build"}));
    }
    return std::make_shared<Tunnel>(std::move(*socket), std::move(destination));
}

Result<std::shared_ptr<Tunnel>, LinkError>
Tunnel::with_socket(const Tunnel& /*current*/, const SocketAddress& destination,
                    std::shared_ptr<UdpSocket> socket, const tunnel::X25519KeyPair& /*key_pair*/,
                    const std::optional<tunnel::KeyBytes>& peer_key) {
    if (peer_key) {
        return err(LinkError::tunnel(tunnel::TunnelError{
            tunnel::TunnelError::Kind::CreateTunnel, "the encrypted tunnel is not available in this build"}));
    }
    return std::make_shared<Tunnel>(std::move(socket), TunnelDestination::to(destination));
}

void Tunnel::send(std::span<const std::uint8_t> datagram) const {
    if (destination_.fixed) {
        send_to(*socket_, datagram.data(), datagram.size(), *destination_.fixed);
        return;
    }
    // One failed address does not stop the sends to the others (send_to logs).
    destination_.learned->for_each(
        [&](const SocketAddress& address) { send_to(*socket_, datagram.data(), datagram.size(), address); });
}

void Tunnel::send(DatagramList datagrams) const {
    if (destination_.fixed) {
        send_batch(*socket_, datagrams, *destination_.fixed);
        return;
    }
    destination_.learned->for_each(
        [&](const SocketAddress& address) { send_batch(*socket_, datagrams, address); });
}

std::optional<Tunnel::Received> Tunnel::receive(std::span<const std::uint8_t> bytes,
                                                const SocketAddress& source, LearnedAddressTable& table,
                                                std::int64_t now_ns) const {
    if (destination_.learned) {
        LearnedDestinations& learned = *destination_.learned;
        if (!learned.contains(source)) {
            learned.insert(source);
        }
        table[source] = now_ns;
        std::vector<SocketAddress> expired;
        for (const auto& [address, last] : table) {
            const std::int64_t age = now_ns > last ? now_ns - last : 0;
            if (age > kLearnedAddressExpiryNs) {
                expired.push_back(address);
            }
        }
        for (const SocketAddress& address : expired) {
            learned.erase(address);
            table.erase(address);
        }
    }
    return Received{bytes, source};
}

} // namespace net::link
