// The fake fleet relay between two link ends of one session, each an
// initiating tunnel on a loopback socket of its own, as the vehicle's and the
// operator's links are.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "fakes/fleet_relay/fake_fleet_relay.h"
#include "net/tunnel/tunnel.h"

using namespace net;
using namespace net::tunnel;

namespace {

// One end of a session's link: its key, socket and tunnel towards the relay.
struct LinkEnd {
    X25519KeyPair keys = X25519KeyPair::generate();
    int fd = -1;
    std::unique_ptr<Tunnel> tunnel;

    LinkEnd(const Kavo::test::FakeFleetRelay& relay, Ipv4 source, Ipv4 destination) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const SocketAddress any(*IpAddress::parse_v4("127.0.0.1"), 0);
        EXPECT_EQ(::bind(fd, any.raw(), any.raw_length()), 0);
        TunnelSettings settings;
        settings.allowed_public_keys = {relay.public_key()};
        settings.key_pair = keys;
        settings.internal_source_ip = source;
        settings.internal_destination_ip = destination;
        auto made = Tunnel::create(std::move(settings), fd,
                                   SocketAddress(*IpAddress::parse_v4(relay.host()), relay.port()));
        EXPECT_TRUE(made.ok());
        tunnel = std::move(made.value());
    }
    ~LinkEnd() {
        tunnel.reset();
        ::close(fd);
    }

    // Link datagrams that came within the time, handshakes handled on the way.
    std::vector<std::vector<std::uint8_t>> receive(std::size_t wanted, int timeout_ms = 3000) {
        std::vector<std::vector<std::uint8_t>> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < wanted && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            std::vector<std::uint8_t> buffer(65536);
            sockaddr_storage storage{};
            socklen_t length = sizeof storage;
            const ssize_t n =
                ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
            if (n <= 0) {
                continue;
            }
            buffer.resize(static_cast<std::size_t>(n));
            const auto from = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
            if (auto packet = tunnel->decapsulate(buffer, *from)) {
                got.push_back(std::move(packet->payload));
            }
        }
        return got;
    }

    // Sends until the handshake is through and one datagram is delivered
    // (the first ones wait for the handshake).
    void send_until_delivered(LinkEnd& other, const std::vector<std::uint8_t>& datagram) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            tunnel->send(datagram);
            (void)receive(1, 20); // the handshake response comes here
            if (!other.receive(1, 100).empty()) {
                return;
            }
        }
        ADD_FAILURE() << "nothing came through the relay";
    }
};

std::vector<std::uint8_t> session_datagram(std::size_t n, std::uint8_t type) {
    std::vector<std::uint8_t> d(n);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = static_cast<std::uint8_t>(i * 13 + type);
    }
    d.back() = type;
    return d;
}

} // namespace

TEST(FakeFleetRelay, PairsASessionsTwoEndsByInternalAddressAndCarriesTheirDatagramsBothWays) {
    Kavo::test::FakeFleetRelay relay("127.0.0.1");
    // The operator's link index 1 and the vehicle's mirrored pair.
    LinkEnd player(relay, {10, 0, 0, 2}, {10, 0, 0, 3});
    LinkEnd vehicle(relay, {10, 0, 0, 3}, {10, 0, 0, 2});
    relay.add_peer(player.keys.public_key);
    relay.add_peer(vehicle.keys.public_key);

    // Each end speaks once so that the relay learns its internal address.
    player.tunnel->send(session_datagram(10, 5));
    (void)player.receive(1, 300);
    vehicle.send_until_delivered(player, session_datagram(10, 5));
    player.send_until_delivered(vehicle, session_datagram(10, 5));

    for (std::size_t n : {2u, 1400u, 8000u}) {
        const auto frame = session_datagram(n, 0);
        vehicle.tunnel->send(frame);
        const auto atPlayer = player.receive(1);
        ASSERT_EQ(atPlayer.size(), 1u) << n;
        EXPECT_EQ(atPlayer[0], frame);
        const auto feedback = session_datagram(n, 3);
        player.tunnel->send(feedback);
        const auto atVehicle = vehicle.receive(1);
        ASSERT_EQ(atVehicle.size(), 1u) << n;
        EXPECT_EQ(atVehicle[0], feedback);
    }
    EXPECT_GE(relay.forwarded(), 6u);
}

TEST(FakeFleetRelay, RefusesKeysTheServerDidNotAnnounceAndAnswersPings) {
    Kavo::test::FakeFleetRelay relay("127.0.0.1");
    LinkEnd player(relay, {10, 0, 0, 0}, {10, 0, 0, 1});
    LinkEnd stranger(relay, {10, 0, 0, 1}, {10, 0, 0, 0});
    relay.add_peer(player.keys.public_key);
    for (int i = 0; i < 5; ++i) {
        stranger.tunnel->send(session_datagram(100, 0));
        EXPECT_TRUE(stranger.receive(1, 100).empty()); // no handshake answer
        player.tunnel->send(session_datagram(100, 0));
    }
    EXPECT_TRUE(player.receive(1, 200).empty());
    EXPECT_EQ(relay.forwarded(), 0u);

    // A ping: 0xFD and four bytes; the four bytes come back.
    const std::uint8_t ping[5] = {0xFD, 1, 2, 3, 4};
    const SocketAddress to(*IpAddress::parse_v4(relay.host()), relay.port());
    ASSERT_EQ(::sendto(player.fd, ping, sizeof ping, 0, to.raw(), to.raw_length()), 5);
    pollfd p{player.fd, POLLIN, 0};
    std::vector<std::uint8_t> answer;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (answer.size() != 4 && std::chrono::steady_clock::now() < until) {
        if (::poll(&p, 1, 100) > 0) {
            std::uint8_t buffer[2048];
            const ssize_t n = ::recv(player.fd, buffer, sizeof buffer, 0);
            if (n == 4) {
                answer.assign(buffer, buffer + 4);
            }
        }
    }
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(relay.pings(), 1u);
}
