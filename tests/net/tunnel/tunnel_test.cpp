// Two tunnels over real loopback sockets.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "net/tunnel/tunnel.h"
#include "net/tunnel/crypto.h"
#include "net/tunnel/wire.h"

using namespace net;
using namespace net::tunnel;

namespace {

constexpr std::int64_t kMs = 1'000'000;

// A bound non-blocking UDP socket on a loopback address.
struct Socket {
    int fd = -1;
    SocketAddress address;
    explicit Socket(const char* ip = "127.0.0.1") {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const SocketAddress bind_to(*IpAddress::parse_v4(ip), 0);
        EXPECT_EQ(::bind(fd, bind_to.raw(), bind_to.raw_length()), 0);
        sockaddr_storage storage{};
        socklen_t length = sizeof(storage);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
        address = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
    }
    ~Socket() { ::close(fd); }
    // One datagram within timeout, or nothing.
    std::optional<std::pair<std::vector<std::uint8_t>, SocketAddress>> receive(int timeout_ms = 2000) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> buffer(65536);
        sockaddr_storage storage{};
        socklen_t length = sizeof(storage);
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
        if (n < 0) {
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(n));
        return std::make_pair(buffer, *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length));
    }
};

// A test clock that only moves when told to.
struct TestClock {
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
    MonotonicClock fn() const {
        return [n = now] { return n->load(); };
    }
    void advance(std::int64_t ns) { now->fetch_add(ns); }
};

TunnelSettings settings_for(const X25519KeyPair& own, std::vector<KeyBytes> allowed) {
    TunnelSettings s;
    s.allowed_public_keys = std::move(allowed);
    s.key_pair = own;
    s.internal_source_ip = {10, 0, 0, 1};
    s.internal_destination_ip = {10, 0, 0, 2};
    return s;
}

Tunnel::Options manual(const TestClock& clock) {
    Tunnel::Options o;
    o.clock = clock.fn();
    o.timer_period_ns = 0; // the test drives tick()
    return o;
}

struct Ends {
    X25519KeyPair ka = X25519KeyPair::generate();
    X25519KeyPair kb = X25519KeyPair::generate();
    Socket sa;
    Socket sb{"127.0.0.2"};
    TestClock clock;
    std::unique_ptr<Tunnel> a; // initiator towards b
    std::unique_ptr<Tunnel> b; // receiver
    Ends() {
        a = std::move(*Tunnel::create(settings_for(ka, {kb.public_key}), sa.fd, sb.address, manual(clock)));
        b = std::move(*Tunnel::create(settings_for(kb, {ka.public_key}), sb.fd, std::nullopt, manual(clock)));
    }
    // Hands every datagram waiting at one socket to its tunnel; returns the link datagrams.
    std::vector<DecapsulatedPacket> pump(Socket& s, Tunnel& t, int first_wait_ms = 2000) {
        std::vector<DecapsulatedPacket> out;
        int wait = first_wait_ms;
        while (auto d = s.receive(wait)) {
            if (auto p = t.decapsulate(d->first, d->second)) {
                out.push_back(std::move(*p));
            }
            wait = 50;
        }
        return out;
    }
};

std::vector<std::uint8_t> datagram(std::size_t n, std::uint8_t type) {
    std::vector<std::uint8_t> d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = static_cast<std::uint8_t>(i * 7);
    d.back() = type;
    return d;
}

} // namespace

TEST(Tunnel, InnerPacketHasAValidIpv4Header) {
    const auto payload = datagram(33, 7);
    const auto packet = build_inner_packet(payload, {10, 0, 0, 1}, {10, 0, 0, 2});
    ASSERT_EQ(packet.size(), 53u);
    EXPECT_EQ(packet[0], 0x45);
    EXPECT_EQ(packet[2] << 8 | packet[3], 53);
    EXPECT_EQ(packet[8], 64);
    EXPECT_EQ(packet[9], 17);
    EXPECT_EQ(internet_checksum(std::span<const std::uint8_t>(packet.data(), 20)), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 20, packet.end()), payload);
}

TEST(Tunnel, CarriesLinkDatagramsBothWaysByteIdentical) {
    Ends e;
    EXPECT_EQ(e.b->peer_count(), 0u);
    e.b->send(datagram(10, 0)); // a receiver without peers sends nothing
    EXPECT_FALSE(e.sa.receive(100));

    const auto first = datagram(1400, 0);
    e.a->send(first); // held back: the initiation goes out
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty());
    ASSERT_EQ(e.b->peer_count(), 1u);
    EXPECT_EQ(e.b->peer_endpoint(e.ka.public_key), e.sa.address);
    EXPECT_EQ(e.b->peer_index(e.ka.public_key), e.a->peer_index(e.kb.public_key));
    EXPECT_TRUE(e.pump(e.sa, *e.a).empty()); // the response; a answers with the held-back packet
    auto got = e.pump(e.sb, *e.b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, first);
    ASSERT_TRUE(got[0].inner_source);
    EXPECT_EQ(*got[0].inner_source, (Ipv4{10, 0, 0, 1}));

    for (std::size_t n : {2u, 17u, 1400u, 8000u}) {
        const auto there = datagram(n, 2);
        e.a->send(there);
        auto in_b = e.pump(e.sb, *e.b);
        ASSERT_EQ(in_b.size(), 1u);
        EXPECT_EQ(in_b[0].payload, there);
        const auto back = datagram(n, 3);
        e.b->send(back);
        auto in_a = e.pump(e.sa, *e.a);
        ASSERT_EQ(in_a.size(), 1u);
        EXPECT_EQ(in_a[0].payload, back);
    }
    // Measured on the (injected) monotonic clock.
    e.clock.advance(7 * wire::kSecond);
    EXPECT_EQ(e.b->time_since_last_received_packet(), 7 * wire::kSecond);
}

TEST(Tunnel, TimeSinceLastPacketIsEmptyWithoutPeersAndLongestBeforeAny) {
    Ends e;
    EXPECT_FALSE(e.b->time_since_last_received_packet());
    EXPECT_EQ(e.a->time_since_last_received_packet(), std::numeric_limits<std::int64_t>::max());
}

TEST(Tunnel, RefusesUnknownKeysAndReplays) {
    Ends e;
    // A stranger's initiation creates nothing.
    const X25519KeyPair stranger = X25519KeyPair::generate();
    Socket ss{"127.0.0.3"};
    auto s = std::move(*Tunnel::create(settings_for(stranger, {e.kb.public_key}), ss.fd, e.sb.address,
                                       manual(e.clock)));
    s->send(datagram(10, 0));
    auto stranger_init = e.sb.receive();
    ASSERT_TRUE(stranger_init);
    EXPECT_FALSE(e.b->decapsulate(stranger_init->first, stranger_init->second));
    EXPECT_EQ(e.b->peer_count(), 0u);
    EXPECT_EQ(e.b->counters().unknown_peer, 1u);

    // The real initiation, captured and replayed from another address.
    e.a->send(datagram(10, 0));
    auto init = e.sb.receive();
    ASSERT_TRUE(init);
    EXPECT_FALSE(e.b->decapsulate(init->first, init->second));
    const auto endpoint = e.b->peer_endpoint(e.ka.public_key);
    const auto index = e.b->peer_index(e.ka.public_key);
    ASSERT_TRUE(endpoint);
    auto replay = init->first;
    // The same initiation with another sender index and a recomputed mac1
    // (anyone can: its key is public) would replace the peer and move its
    // endpoint if it were trusted before its timestamp is checked.
    replay[5] ^= 0x10;
    const char label[] = "mac1----";
    const crypto::Key mac1_key = crypto::hash(
        {crypto::Bytes(reinterpret_cast<const std::uint8_t*>(label), 8), e.kb.public_key.inner});
    const crypto::Mac mac1 = crypto::mac(mac1_key, crypto::Bytes(replay.data(), wire::kInitMac1));
    std::copy(mac1.begin(), mac1.end(), replay.begin() + wire::kInitMac1);
    const auto replayed_before = e.b->counters().replayed;
    EXPECT_FALSE(e.b->decapsulate(replay, SocketAddress(*IpAddress::parse_v4("127.0.0.9"), 4444)));
    EXPECT_EQ(e.b->counters().replayed, replayed_before + 1);
    EXPECT_FALSE(e.b->decapsulate(init->first, SocketAddress(*IpAddress::parse_v4("127.0.0.9"), 4444)));
    EXPECT_EQ(e.b->peer_endpoint(e.ka.public_key), endpoint);
    EXPECT_EQ(e.b->peer_index(e.ka.public_key), index);
    EXPECT_GE(e.b->counters().replayed + e.b->counters().rejected, 1u);

    // Complete the handshake; a replayed transport datagram is dropped.
    EXPECT_TRUE(e.pump(e.sa, *e.a).empty());
    auto data = e.sb.receive();
    ASSERT_TRUE(data);
    ASSERT_TRUE(e.b->decapsulate(data->first, data->second));
    EXPECT_FALSE(e.b->decapsulate(data->first, data->second));

    // Wrong key pair on the receiving side: nothing decrypts.
    Socket sc{"127.0.0.4"};
    const X25519KeyPair other = X25519KeyPair::generate();
    auto c = std::move(*Tunnel::create(settings_for(other, {e.ka.public_key}), sc.fd, std::nullopt, manual(e.clock)));
    auto wrong = std::move(*Tunnel::create(settings_for(e.ka, {e.kb.public_key}), ss.fd, sc.address, manual(e.clock)));
    wrong->send(datagram(10, 0));
    auto to_c = sc.receive();
    ASSERT_TRUE(to_c);
    EXPECT_FALSE(c->decapsulate(to_c->first, to_c->second)); // mac1 is for b's key, not c's
    EXPECT_EQ(c->peer_count(), 0u);
}

TEST(Tunnel, NewIndexFromAnAllowedKeyReplacesThePeer) {
    Ends e;
    e.a->send(datagram(10, 0));
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty());
    const auto first_index = e.b->peer_index(e.ka.public_key);
    // The same key from a new tunnel (new index, new address) after a restart.
    Socket moved{"127.0.0.5"};
    e.clock.advance(kMs); // a later timestamp
    auto restarted = std::move(*Tunnel::create(settings_for(e.ka, {e.kb.public_key}), moved.fd, e.sb.address,
                                               manual(e.clock)));
    restarted->send(datagram(10, 0));
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty());
    EXPECT_NE(e.b->peer_index(e.ka.public_key), first_index);
    EXPECT_EQ(e.b->peer_endpoint(e.ka.public_key), moved.address);
}

// The receiving end restarts: its new tunnel has no session for the data
// that keeps coming, and answers the sender with an initiation of its own
// at once, so keys exist again without waiting for the sender's timers.
// A stranger's datagram for no session gets one initiation, no more.
TEST(Tunnel, DataForALostSessionIsAnsweredWithAHandshakeOnce) {
    Ends e;
    e.a->send(datagram(10, 0));
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty());
    EXPECT_TRUE(e.pump(e.sa, *e.a).empty());
    ASSERT_EQ(e.pump(e.sb, *e.b).size(), 1u);

    e.b = std::move(*Tunnel::create(settings_for(e.kb, {e.ka.public_key}), e.sb.fd, std::nullopt, manual(e.clock)));
    e.clock.advance(kMs); // a later timestamp
    const auto lost = datagram(100, 1);
    e.a->send(lost);
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty()); // unreadable: b initiates
    EXPECT_EQ(e.b->peer_index(e.ka.public_key), e.a->peer_index(e.kb.public_key));
    EXPECT_TRUE(e.pump(e.sa, *e.a).empty()); // a answers
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty()); // b has keys and confirms them
    EXPECT_TRUE(e.pump(e.sa, *e.a).empty());
    const auto after = datagram(200, 2);
    e.a->send(after);
    auto got = e.pump(e.sb, *e.b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, after);
    const auto back = datagram(30, 3);
    e.b->send(back);
    auto in_a = e.pump(e.sa, *e.a);
    ASSERT_EQ(in_a.size(), 1u);
    EXPECT_EQ(in_a[0].payload, back);

    Socket sc{"127.0.0.7"};
    Socket ss{"127.0.0.8"};
    const X25519KeyPair kc = X25519KeyPair::generate();
    auto c = std::move(*Tunnel::create(settings_for(kc, {e.ka.public_key}), sc.fd, std::nullopt, manual(e.clock)));
    std::vector<std::uint8_t> forged(wire::kDataMinSize + 16, 0x42);
    wire::write_u32(forged.data(), wire::kTransportData);
    for (int i = 0; i < 5; ++i) {
        forged[wire::kDataReceiver] = static_cast<std::uint8_t>(i);
        EXPECT_FALSE(c->decapsulate(forged, ss.address));
    }
    const auto initiation = ss.receive();
    ASSERT_TRUE(initiation);
    EXPECT_EQ(initiation->first.size(), wire::kInitiationSize);
    EXPECT_FALSE(ss.receive(200)) << "more than one initiation for datagrams of no session";
}

TEST(Tunnel, ForcesInitiationsOnTheBackoffScheduleForFiveSeconds) {
    Ends e;
    std::vector<std::int64_t> forced;
    const std::int64_t start = e.clock.now->load();
    std::uint32_t exponent = e.a->retry_exponent();
    for (std::int64_t t = 0; t <= 6000; t += 16) {
        e.clock.now->store(start + t * kMs);
        e.a->send(datagram(5, 0));
        if (e.a->retry_exponent() != exponent) {
            forced.push_back(t);
            exponent = e.a->retry_exponent();
        }
    }
    const std::vector<std::int64_t> expected_after = {256, 512, 1024, 2048, 4096};
    ASSERT_EQ(forced.size(), expected_after.size());
    for (std::size_t i = 0; i < forced.size(); ++i) {
        EXPECT_GT(forced[i], expected_after[i]);
        EXPECT_LE(forced[i], expected_after[i] + 16);
    }
}

TEST(Tunnel, ExpiredPeersAreRecreatedOnTheInitiatorOnly) {
    Ends e;
    e.a->send(datagram(10, 0));
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty());
    const auto a_index = e.a->peer_index(e.kb.public_key);
    ASSERT_EQ(e.b->peer_count(), 1u);
    // Nobody answers for long enough: both peers expire.
    for (int i = 0; i < 200; ++i) {
        e.clock.advance(3 * wire::kSecond);
        e.a->tick();
        e.b->tick();
    }
    EXPECT_EQ(e.b->peer_count(), 0u);
    ASSERT_EQ(e.a->peer_count(), 1u);
    EXPECT_NE(e.a->peer_index(e.kb.public_key), a_index);
    EXPECT_EQ(e.a->peer_endpoint(e.kb.public_key), e.sb.address);
}

TEST(Tunnel, UnderAnInitiationFloodTheResponderSendsCookiesAndThePeerStillCompletes) {
    Ends e;
    // A flood of valid-looking initiations from another address (an allowed
    // key's replayed or fresh initiations would do the same to the count).
    Socket flood_socket{"127.0.0.6"};
    const X25519KeyPair flooder = X25519KeyPair::generate();
    Engine flood(flooder.private_key.inner, e.kb.public_key.inner, 7, 0, nullptr, e.clock.now->load());
    std::vector<std::uint8_t> buffer(2048);
    std::size_t cookies = 0;
    for (int i = 0; i < 150; ++i) {
        const Outcome o = flood.format_handshake_initiation(buffer, true, e.clock.now->load());
        (void)e.b->decapsulate(o.data, flood_socket.address);
    }
    while (flood_socket.receive(100)) {
        ++cookies;
    }
    EXPECT_EQ(cookies, 50u);
    EXPECT_EQ(e.b->counters().cookies_sent, 50u);
    EXPECT_EQ(e.b->peer_count(), 0u);

    // The legitimate peer gets a cookie, retries with mac2 and completes.
    e.a->send(datagram(10, 0));
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty()); // cookie reply to a
    EXPECT_EQ(e.b->peer_count(), 0u);
    EXPECT_TRUE(e.pump(e.sa, *e.a).empty()); // a takes the cookie
    e.clock.advance(6 * wire::kSecond);      // the retry timer
    e.a->tick();
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty()); // accepted: response sent
    EXPECT_EQ(e.b->peer_count(), 1u);
    EXPECT_TRUE(e.pump(e.sa, *e.a).empty());
    auto got = e.pump(e.sb, *e.b);
    ASSERT_EQ(got.size(), 1u);
}

TEST(Tunnel, TimerThreadRunsAndStopsAtOnce) {
    X25519KeyPair ka = X25519KeyPair::generate();
    X25519KeyPair kb = X25519KeyPair::generate();
    Socket sa;
    Socket sb{"127.0.0.2"};
    Tunnel::Options o;
    o.timer_period_ns = 20 * kMs;
    auto a = std::move(*Tunnel::create(settings_for(ka, {kb.public_key}), sa.fd, sb.address, o));
    // With persistent keepalive the timers start a handshake on their own.
    auto init = sb.receive(10000);
    ASSERT_TRUE(init) << "no initiation from the timer thread within 10 s";
    EXPECT_EQ(init->first.size(), wire::kInitiationSize);
    const auto before = std::chrono::steady_clock::now();
    a.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}
