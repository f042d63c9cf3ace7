#pragma once
// A fake fleet relay on one UDP socket of 127.0.0.x: the responding side of
// the encrypted tunnel with a key pair of its own and one peer per link key
// the fake fleet server announces. A datagram of a link is decrypted by its
// key's tunnel and sent on, encrypted again, to the session's other end: the
// two ends of a session are paired by their tunnel-internal addresses
// (10.0.0.2i with 10.0.0.2i+1, learned from each end's first packet).
// Relay pings (0xFD and four bytes) are answered with the four bytes.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/link/socket_address.h"
#include "net/tunnel/key_pair.h"
#include "net/tunnel/tunnel.h"
#include "net/tunnel/wire.h"

namespace Kavo::test {

class FakeFleetRelay {
public:
    explicit FakeFleetRelay(const std::string& host = "127.0.0.1") : host_(host) {
        key_pair_ = net::tunnel::X25519KeyPair::generate();
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = 0;
        if (fd_ < 0 || stop_ < 0 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close_all();
            throw std::runtime_error("fake relay: no UDP socket on " + host);
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeFleetRelay() {
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            ends_.clear();
        }
        close_all();
    }
    FakeFleetRelay(const FakeFleetRelay&) = delete;
    FakeFleetRelay& operator=(const FakeFleetRelay&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    const net::tunnel::KeyBytes& public_key() const { return key_pair_.public_key; }

    // A link key the server announced: its end may now talk to the relay.
    void add_peer(const net::tunnel::KeyBytes& key) {
        std::lock_guard lock(mutex_);
        for (const auto& end : ends_) {
            if (end->key == key) {
                return;
            }
        }
        net::tunnel::TunnelSettings settings;
        settings.allowed_public_keys = {key};
        settings.key_pair = key_pair_;
        auto tunnel = net::tunnel::Tunnel::create(std::move(settings), fd_, std::nullopt);
        if (!tunnel.ok()) {
            throw std::runtime_error("fake relay: no tunnel for a peer");
        }
        auto end = std::make_unique<End>();
        end->key = key;
        end->tunnel = std::move(tunnel.value());
        ends_.push_back(std::move(end));
    }

    // Link datagrams sent on to the other end, and pings answered.
    std::uint64_t forwarded() const { return forwarded_.load(); }
    std::uint64_t pings() const { return pings_.load(); }
    // Datagrams of a known end whose partner has not spoken yet.
    std::uint64_t unpaired() const { return unpaired_.load(); }

private:
    struct End {
        net::tunnel::KeyBytes key;
        std::unique_ptr<net::tunnel::Tunnel> tunnel;
        std::optional<net::tunnel::Ipv4> internal; // from its first packet
    };

    void run() {
        std::vector<std::uint8_t> buffer(65535);
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        while (true) {
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) {
                continue;
            }
            const auto source = net::SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&from), length);
            if (!source) {
                continue;
            }
            if (n == 5 && buffer[0] == 0xFD) {
                ++pings_; // counted before the answer, which the asker may read at once
                ::sendto(fd_, buffer.data() + 1, 4, 0, source->raw(), source->raw_length());
                continue;
            }
            handle(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), *source);
        }
    }

    // The session index a handshake response, cookie reply or transport
    // data names (the upper 24 bits of its receiver), or none.
    static std::optional<std::uint32_t> receiver_index(std::span<const std::uint8_t> datagram) {
        if (datagram.size() < 12) {
            return std::nullopt;
        }
        std::size_t at = 0;
        switch (net::tunnel::wire::read_u32(datagram.data())) {
        case net::tunnel::wire::kHandshakeResponse: at = net::tunnel::wire::kRespReceiver; break;
        case net::tunnel::wire::kCookieReply: at = net::tunnel::wire::kCookieReceiver; break;
        case net::tunnel::wire::kTransportData: at = net::tunnel::wire::kDataReceiver; break;
        default: return std::nullopt;
        }
        return net::tunnel::wire::read_u32(datagram.data() + at) >> 8;
    }

    void handle(std::span<const std::uint8_t> datagram, const net::SocketAddress& source) {
        std::lock_guard lock(mutex_);
        // A datagram naming a session goes to the end whose peer holds it
        // first, as a relay's one tunnel of every link key finds it by its
        // index: an end of another key would take it for data of a session
        // it lost and prompt a handshake of its own.
        std::vector<End*> order;
        const std::optional<std::uint32_t> index = receiver_index(datagram);
        for (const auto& end : ends_) {
            if (index && end->tunnel->peer_index(end->key) == index) {
                order.insert(order.begin(), end.get());
            } else {
                order.push_back(end.get());
            }
        }
        for (End* end : order) {
            auto packet = end->tunnel->decapsulate(datagram, source);
            if (!packet) {
                // Handshakes are answered by the tunnel that knows the key;
                // the others let the datagram pass.
                if (end->tunnel->peer_endpoint(end->key) == source) {
                    return;
                }
                continue;
            }
            if (packet->inner_source && !end->internal) {
                end->internal = packet->inner_source;
            }
            End* partner = partner_of(*end);
            if (partner == nullptr) {
                ++unpaired_;
                return;
            }
            partner->tunnel->send(packet->payload);
            ++forwarded_;
            return;
        }
    }

    End* partner_of(const End& end) {
        if (!end.internal) {
            return nullptr;
        }
        net::tunnel::Ipv4 wanted = *end.internal;
        wanted[3] ^= 1;
        for (const auto& other : ends_) {
            if (other.get() != &end && other->internal == wanted) {
                return other.get();
            }
        }
        return nullptr;
    }

    void close_all() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (stop_ >= 0) {
            ::close(stop_);
        }
        fd_ = stop_ = -1;
    }

    std::string host_;
    std::uint16_t port_ = 0;
    net::tunnel::X25519KeyPair key_pair_;
    int fd_ = -1;
    int stop_ = -1;
    std::mutex mutex_;
    std::vector<std::unique_ptr<End>> ends_;
    std::atomic<std::uint64_t> forwarded_{0};
    std::atomic<std::uint64_t> pings_{0};
    std::atomic<std::uint64_t> unpaired_{0};
    std::thread thread_;
};

} // namespace Kavo::test
