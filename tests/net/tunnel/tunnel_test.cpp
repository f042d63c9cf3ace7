// Two tunnels over real loopback sockets.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "net/tunnel/tunnel.h"
#include "net/tunnel/crypto.h"
#include "net/tunnel/rate_limiter.h"
#include "net/tunnel/wire.h"
#include "utils/log_lines.h"

using namespace net;
using namespace net::tunnel;

namespace net {
void PrintTo(const SocketAddress& address, std::ostream* out) {
    *out << address.to_string();
}
} // namespace net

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

// Every datagram waiting at a socket, undelivered.
// (Loopback delivers a datagram before its send returns: short waits suffice.)
std::vector<std::vector<std::uint8_t>> drain(const Socket& s, int first_wait_ms = 50) {
    std::vector<std::vector<std::uint8_t>> out;
    for (int wait = first_wait_ms; auto d = s.receive(wait); wait = 2) {
        out.push_back(std::move(d->first));
    }
    return out;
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
        Tunnel::Options initiator = manual(clock);
        initiator.engine_timers.rekey_after_time = 30 * wire::kSecond; // a rekey the tests can reach
        a = std::move(*Tunnel::create(settings_for(ka, {kb.public_key}), sa.fd, sb.address, initiator));
        b = std::move(*Tunnel::create(settings_for(kb, {ka.public_key}), sb.fd, std::nullopt, manual(clock)));
    }
    // The first handshake and a datagram each way.
    void establish() {
        a->send(datagram_of(10));
        ASSERT_TRUE(pump(sb, *b).empty());
        ASSERT_TRUE(pump(sa, *a).empty());
        ASSERT_EQ(pump(sb, *b).size(), 1u);
        b->send(datagram_of(10));
        ASSERT_EQ(pump(sa, *a).size(), 1u);
    }
    static std::vector<std::uint8_t> datagram_of(std::size_t n) { return std::vector<std::uint8_t>(n, 0x11); }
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

// The same key from a new tunnel (new index, new address) after a restart:
// the new session takes the peer's place and its endpoint moves to the new
// address, named at the default level as any other move; a replay of that
// initiation from a stranger's address moves nothing.
TEST(Tunnel, NewIndexFromAnAllowedKeyReplacesThePeer) {
    Ends e;
    e.a->send(datagram(10, 0));
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty());
    const auto first_index = e.b->peer_index(e.ka.public_key);
    Kavo::test::LogLines lines({{"net", 2}});
    Socket moved{"127.0.0.5"};
    e.clock.advance(kMs); // a later timestamp
    auto restarted = std::move(*Tunnel::create(settings_for(e.ka, {e.kb.public_key}), moved.fd, e.sb.address,
                                               manual(e.clock)));
    restarted->send(datagram(10, 0));
    const auto initiation = e.sb.receive();
    ASSERT_TRUE(initiation);
    EXPECT_EQ(initiation->first.size(), wire::kInitiationSize);
    (void)e.b->decapsulate(initiation->first, initiation->second);
    EXPECT_NE(e.b->peer_index(e.ka.public_key), first_index);
    EXPECT_EQ(e.b->peer_endpoint(e.ka.public_key), moved.address);
    EXPECT_EQ(lines.count("is now at " + moved.address.to_string() + " in place of " + e.sa.address.to_string() +
                          ": an authenticated handshake initiation came from there"),
              1)
        << lines.all();
    Socket stranger{"127.0.0.6"};
    (void)e.b->decapsulate(initiation->first, stranger.address);
    EXPECT_EQ(e.b->peer_endpoint(e.ka.public_key), moved.address);
    EXPECT_TRUE(drain(stranger, 5).empty()) << "the stranger got an answer";
}

// Both ends begin (a direct path's two tunnels each have the other's
// address) and their first initiations cross, in either order of delivery.
// Each end that made a new session of the other's initiation dropped its
// own, again at every retry while data waited: the two went on replacing
// each other for seconds. Now the initiation of the smaller index gives way
// on the end whose own is larger, one handshake completes, and data goes
// both ways at once after it.
TEST(Tunnel, TwoEndsThatBothBeginCrossTheirInitiationsAndOneSessionComesOfIt) {
    for (bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "a's initiation reaches b first" : "b's initiation reaches a first");
        const X25519KeyPair ka = X25519KeyPair::generate();
        const X25519KeyPair kb = X25519KeyPair::generate();
        Socket sa;
        Socket sb{"127.0.0.2"};
        TestClock clock;
        auto a = std::move(*Tunnel::create(settings_for(ka, {kb.public_key}), sa.fd, sb.address, manual(clock)));
        auto b = std::move(*Tunnel::create(settings_for(kb, {ka.public_key}), sb.fd, sa.address, manual(clock)));
        a->send(Ends::datagram_of(10));
        b->send(Ends::datagram_of(10));
        const auto from_a = drain(sb);
        const auto from_b = drain(sa);
        ASSERT_EQ(from_a.size(), 1u);
        ASSERT_EQ(from_b.size(), 1u);
        ASSERT_EQ(from_a.front().size(), wire::kInitiationSize);
        ASSERT_EQ(from_b.front().size(), wire::kInitiationSize);
        if (a_first) {
            (void)b->decapsulate(from_a.front(), sa.address);
            (void)a->decapsulate(from_b.front(), sb.address);
        } else {
            (void)a->decapsulate(from_b.front(), sb.address);
            (void)b->decapsulate(from_a.front(), sa.address);
        }
        // The answers, and what they bring about, until the ends are quiet.
        const auto hand_over = [](const Socket& s, Tunnel& t) {
            int n = 0;
            while (auto d = s.receive(50)) {
                (void)t.decapsulate(d->first, d->second);
                ++n;
            }
            return n;
        };
        for (int round = 0; round < 8 && hand_over(sa, *a) + hand_over(sb, *b) > 0; ++round) {
        }
        EXPECT_EQ(a->counters().crossed + b->counters().crossed, 1u);
        // One session: each end's next datagram reaches the other as data.
        for (int turn = 0; turn < 2; ++turn) {
            Tunnel& sender = turn == 0 ? *a : *b;
            Tunnel& receiver = turn == 0 ? *b : *a;
            const Socket& at = turn == 0 ? sb : sa;
            sender.send(Ends::datagram_of(30));
            const auto got = at.receive();
            ASSERT_TRUE(got) << "turn " << turn << ": nothing arrived";
            EXPECT_NE(got->first.size(), wire::kInitiationSize) << "turn " << turn << ": a new handshake began";
            const auto packet = receiver.decapsulate(got->first, got->second);
            ASSERT_TRUE(packet) << "turn " << turn << ": the datagram did not decrypt";
            EXPECT_EQ(packet->payload, Ends::datagram_of(30));
        }
    }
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

// ---- The peer's endpoint follows authentication ----

namespace {

enum class Message { Initiation, Response, CookieReply, Data, Keepalive, Junk };
enum class Sender { PeerAtItsAddress, PeerAtANewAddress, Stranger };

const char* name_of(Message m) {
    switch (m) {
    case Message::Initiation: return "initiation";
    case Message::Response: return "response";
    case Message::CookieReply: return "cookie reply";
    case Message::Data: return "transport data";
    case Message::Keepalive: return "keepalive";
    case Message::Junk: return "junk";
    }
    return "";
}
const char* name_of(Sender s) {
    switch (s) {
    case Sender::PeerAtItsAddress: return "the peer at its address";
    case Sender::PeerAtANewAddress: return "the peer at a new address";
    case Sender::Stranger: return "a stranger";
    }
    return "";
}

// The end under test (x) and its peer (y) of an established pair: x is the
// initiator a or the responder b.
struct Roles {
    Ends& e;
    bool x_is_initiator;
    Tunnel& x() const { return x_is_initiator ? *e.a : *e.b; }
    Tunnel& y() const { return x_is_initiator ? *e.b : *e.a; }
    Socket& x_socket() const { return x_is_initiator ? e.sa : e.sb; }
    Socket& y_socket() const { return x_is_initiator ? e.sb : e.sa; }
    const X25519KeyPair& x_keys() const { return x_is_initiator ? e.ka : e.kb; }
    const X25519KeyPair& y_keys() const { return x_is_initiator ? e.kb : e.ka; }

    // x starts a handshake of its own (the initiator's rekey, the
    // responder's unanswered data); its initiation, caught at y's socket.
    std::vector<std::uint8_t> initiation_of_x() const {
        if (x_is_initiator) {
            e.clock.advance(31 * wire::kSecond);
        } else {
            e.b->send(Ends::datagram_of(10));
            (void)drain(e.sa); // a never answers it
            e.clock.advance(16 * wire::kSecond);
        }
        (void)drain(y_socket(), 5);
        x().tick();
        for (const auto& d : drain(y_socket())) {
            if (d.size() == wire::kInitiationSize) {
                return d;
            }
        }
        ADD_FAILURE() << "x started no handshake";
        return {};
    }
    // The bytes y sends of a message kind, caught before they reach x.
    std::vector<std::uint8_t> from_y(Message m) const {
        switch (m) {
        case Message::Initiation: {
            // A new handshake of y's keys with the index of their session.
            Engine engine(y_keys().private_key.inner, x_keys().public_key.inner, *x().peer_index(y_keys().public_key),
                          0, nullptr, e.clock.now->load());
            std::vector<std::uint8_t> out(wire::kInitiationSize);
            const Outcome o = engine.format_handshake_initiation(out, true, e.clock.now->load());
            return {o.data.begin(), o.data.end()};
        }
        case Message::Response: {
            const auto initiation = initiation_of_x();
            (void)y().decapsulate(initiation, x_socket().address);
            for (const auto& d : drain(x_socket())) {
                if (d.size() == wire::kResponseSize) {
                    return d;
                }
            }
            ADD_FAILURE() << "y gave no response";
            return {};
        }
        case Message::CookieReply: {
            // What y sends under load; anyone who knows y's public key and
            // saw x's initiation can make the same bytes.
            const auto initiation = initiation_of_x();
            RateLimiter loaded(y_keys().public_key.inner, 0, e.clock.now->load());
            (void)loaded.verify_packet(initiation, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}, {});
            std::vector<std::uint8_t> reply(2048);
            const auto verdict = loaded.verify_packet(initiation, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}, reply);
            EXPECT_EQ(verdict.kind, RateLimiter::Verdict::SendCookie);
            return {verdict.reply.begin(), verdict.reply.end()};
        }
        case Message::Data: {
            y().send(Ends::datagram_of(40));
            const auto got = drain(x_socket());
            EXPECT_EQ(got.size(), 1u);
            return got.empty() ? std::vector<std::uint8_t>{} : got.front();
        }
        case Message::Keepalive: {
            // y's persistent keepalive, after 5 s without a send.
            e.clock.advance(6 * wire::kSecond);
            y().tick();
            for (const auto& d : drain(x_socket())) {
                if (d.size() == wire::kDataMinSize) {
                    return d;
                }
            }
            ADD_FAILURE() << "y sent no keepalive";
            return {};
        }
        case Message::Junk: break;
        }
        return {};
    }
};

// Junk of each length, shaped as each message where it is long enough,
// transport-shaped ones naming x's session index.
std::vector<std::vector<std::uint8_t>> junk_for(std::uint32_t index) {
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t n : {1u, 3u, 4u, 16u, 31u, 32u, 48u, 64u, 92u, 148u, 1400u}) {
        for (std::uint32_t type : {0u, wire::kHandshakeInitiation, wire::kHandshakeResponse, wire::kCookieReply,
                                   wire::kTransportData}) {
            std::vector<std::uint8_t> d(n);
            for (std::size_t i = 0; i < n; ++i) {
                d[i] = static_cast<std::uint8_t>(i * 13 + n);
            }
            if (n >= 8) {
                wire::write_u32(d.data(), type);
                wire::write_u32(d.data() + 4, index << 8);
            }
            out.push_back(std::move(d));
        }
    }
    return out;
}

} // namespace

// Each message kind from each sender, on either end of an established
// pair: only a message that proves the peer's keys (a handshake message
// that verifies, transport data that decrypts, a keepalive too) moves the
// peer's endpoint to its source, and whatever the end sends next (the
// answer to a handshake included) goes there. A cookie reply proves
// nothing (its key is made from a public key), nor does junk of any length
// or a stranger's replay of the peer's own datagrams, which this end has
// taken once already.
TEST(Tunnel, ThePeersEndpointFollowsAuthenticatedDatagramsOnly) {
    for (bool initiator : {true, false}) {
        for (Message m : {Message::Initiation, Message::Response, Message::CookieReply, Message::Data,
                          Message::Keepalive, Message::Junk}) {
            for (Sender sender : {Sender::PeerAtItsAddress, Sender::PeerAtANewAddress, Sender::Stranger}) {
                SCOPED_TRACE(std::string(initiator ? "initiator" : "responder") + ", " + name_of(m) + " from " +
                             name_of(sender));
                Ends e;
                e.establish();
                const Roles r{e, initiator};
                Socket moved{"127.0.0.5"};
                Socket stranger{"127.0.0.6"};
                const SocketAddress old_address = r.y_socket().address;
                ASSERT_EQ(r.x().peer_endpoint(r.y_keys().public_key), old_address);
                const SocketAddress from = sender == Sender::PeerAtItsAddress   ? old_address
                                           : sender == Sender::PeerAtANewAddress ? moved.address
                                                                                 : stranger.address;
                std::vector<std::vector<std::uint8_t>> datagrams;
                if (m == Message::Junk) {
                    datagrams = junk_for(*r.x().peer_index(r.y_keys().public_key));
                } else {
                    datagrams.push_back(r.from_y(m));
                    if (sender == Sender::Stranger) {
                        // The stranger replays what the peer sent, after the
                        // peer's own copy came.
                        (void)r.x().decapsulate(datagrams.back(), old_address);
                        (void)drain(r.y_socket(), 10);
                    }
                }
                for (const auto& d : datagrams) {
                    (void)r.x().decapsulate(d, from);
                }
                const bool authenticated = m == Message::Initiation || m == Message::Response ||
                                           m == Message::Data || m == Message::Keepalive;
                const bool moves = authenticated && sender == Sender::PeerAtANewAddress;
                const SocketAddress expected = moves ? moved.address : old_address;
                EXPECT_EQ(r.x().peer_endpoint(r.y_keys().public_key), expected);
                // The answer to an initiation went where the peer is now.
                const auto at_moved = drain(moved, 10);
                if (m == Message::Initiation && sender == Sender::PeerAtANewAddress) {
                    ASSERT_FALSE(at_moved.empty());
                    EXPECT_EQ(at_moved.front().size(), wire::kResponseSize);
                }
                EXPECT_TRUE(drain(stranger, 5).empty()) << "the stranger got an answer";
                if (!moves) {
                    EXPECT_TRUE(at_moved.empty()) << "the new address got an answer";
                }
                (void)drain(r.y_socket(), 5);
                // Whatever the end sends next goes to the endpoint.
                r.x().send(Ends::datagram_of(20));
                const Socket& there = moves ? moved : r.y_socket();
                EXPECT_FALSE(drain(there).empty()) << "nothing reached " << expected.to_string();
                EXPECT_TRUE(drain(stranger, 5).empty());
            }
        }
    }
}

// The peer moves back and forth (two NATs in turn): each authenticated
// datagram takes the endpoint along, and the peer's own later datagrams
// from its old address take it back.
TEST(Tunnel, ThePeerMovesAsOftenAsItsAuthenticatedDatagramsDo) {
    Ends e;
    e.establish();
    Socket moved{"127.0.0.5"};
    for (int round = 0; round < 3; ++round) {
        for (const SocketAddress* from : {&moved.address, &e.sa.address}) {
            e.a->send(Ends::datagram_of(30));
            const auto got = drain(e.sb);
            ASSERT_EQ(got.size(), 1u);
            ASSERT_TRUE(e.b->decapsulate(got.front(), *from));
            EXPECT_EQ(e.b->peer_endpoint(e.ka.public_key), *from);
        }
    }
}

// ---- Datagrams for no session ----

// The responder restarted: its new tunnel reads nothing of the session the
// initiator still sends on. A stranger sends transport-shaped datagrams
// from before the peer's first one and all along (hundreds a second): it
// gets at most one handshake a second, the peer's own data gets the same
// handshake (the outstanding initiation, so that a stranger's turn never
// supersedes the one the peer answers), and the endpoint is the address
// the answer authenticated from, never the stranger's.
TEST(Tunnel, DataForNoSessionPromptsAHandshakeAtARatePerAddressAndOnlyTheAnswerSetsTheEndpoint) {
    Ends e;
    e.establish();
    e.b = std::move(*Tunnel::create(settings_for(e.kb, {e.ka.public_key}), e.sb.fd, std::nullopt, manual(e.clock)));
    Socket stranger{"127.0.0.6"};
    std::vector<std::uint8_t> forged(wire::kDataMinSize, 0x42);
    wire::write_u32(forged.data(), wire::kTransportData);
    constexpr int kSeconds = 3;
    constexpr int kPerSecond = 200;
    std::size_t at_stranger = 0;
    bool peer_data_sent = false;
    std::vector<DecapsulatedPacket> delivered;
    for (int i = 0; i < kSeconds * kPerSecond; ++i) {
        e.clock.advance(wire::kSecond / kPerSecond);
        // A new session index each time: each names no session here.
        forged[wire::kDataReceiver + 1] = static_cast<std::uint8_t>(i);
        forged[wire::kDataReceiver + 2] = static_cast<std::uint8_t>(i >> 8);
        EXPECT_FALSE(e.b->decapsulate(forged, stranger.address));
        for (const auto& d : drain(stranger, 0)) {
            EXPECT_EQ(d.size(), wire::kInitiationSize);
            ++at_stranger;
        }
        if (i == 10 && !peer_data_sent) {
            // The stranger's handshake went first; the peer's data comes now.
            EXPECT_EQ(e.b->peer_count(), 1u);
            EXPECT_FALSE(e.b->peer_endpoint(e.ka.public_key)) << "a datagram for no session set the endpoint";
            e.a->send(Ends::datagram_of(50));
            peer_data_sent = true;
            EXPECT_TRUE(e.pump(e.sb, *e.b).empty()); // b initiates towards a
            EXPECT_TRUE(e.pump(e.sa, *e.a).empty()); // a answers
            EXPECT_TRUE(e.pump(e.sb, *e.b).empty()); // b has keys and confirms them
            EXPECT_TRUE(e.pump(e.sa, *e.a).empty());
            e.a->send(Ends::datagram_of(60));
            for (auto& p : e.pump(e.sb, *e.b)) {
                delivered.push_back(std::move(p));
            }
        }
    }
    EXPECT_GE(at_stranger, 1u);
    EXPECT_LE(at_stranger, static_cast<std::size_t>(kSeconds)) << "more than one handshake a second to the stranger";
    EXPECT_EQ(e.b->counters().prompts_sent, at_stranger + 1);
    EXPECT_GT(e.b->counters().prompts_refused, 0u);
    ASSERT_EQ(delivered.size(), 1u) << "the peer's data after the handshake";
    EXPECT_EQ(delivered[0].payload, Ends::datagram_of(60));
    EXPECT_EQ(e.b->peer_endpoint(e.ka.public_key), e.sa.address);
    e.b->send(Ends::datagram_of(70));
    EXPECT_EQ(e.pump(e.sa, *e.a).size(), 1u);
    EXPECT_TRUE(drain(stranger, 10).empty());
}

// A responder whose peer expired knows where that peer last authenticated
// from: data for no session, from anywhere, prompts a handshake to that
// address (once a second), never to the datagram's source.
TEST(Tunnel, DataForALostSessionPromptsAHandshakeToTheLastAuthenticatedEndpoint) {
    Ends e;
    e.establish();
    for (int i = 0; i < 200 && e.b->peer_count() != 0; ++i) {
        e.clock.advance(3 * wire::kSecond);
        e.b->tick();
    }
    ASSERT_EQ(e.b->peer_count(), 0u);
    (void)drain(e.sa, 5);
    Socket stranger{"127.0.0.6"};
    std::vector<std::uint8_t> forged(wire::kDataMinSize + 16, 0x42);
    wire::write_u32(forged.data(), wire::kTransportData);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(e.b->decapsulate(forged, stranger.address));
    }
    EXPECT_TRUE(drain(stranger, 10).empty());
    const auto at_peer = drain(e.sa);
    ASSERT_EQ(at_peer.size(), 1u);
    EXPECT_EQ(at_peer.front().size(), wire::kInitiationSize);
    EXPECT_EQ(e.b->peer_endpoint(e.ka.public_key), e.sa.address);
    // The peer answers; the session is back.
    EXPECT_FALSE(e.a->decapsulate(at_peer.front(), e.sb.address));
    EXPECT_TRUE(e.pump(e.sb, *e.b).empty());
    EXPECT_TRUE(e.pump(e.sa, *e.a).empty());
    e.a->send(Ends::datagram_of(60));
    EXPECT_EQ(e.pump(e.sb, *e.b).size(), 1u);
    EXPECT_TRUE(drain(stranger, 10).empty());
}

// The rate of unasked handshakes: one a second per address (an IPv4
// address whatever its port, an IPv6 one by its /64), a bound over all
// addresses, and a full table of addresses answered within the second
// makes a new one wait.
TEST(PromptLimiter, AllowsOneASecondPerAddressAndABoundInAll) {
    PromptLimiter limiter;
    const std::int64_t t0 = 5 * wire::kSecond;
    const IpAddress a = *IpAddress::parse_v4("192.0.2.1");
    const IpAddress a_mapped = *IpAddress::parse_v6("::ffff:192.0.2.1");
    const IpAddress b = *IpAddress::parse_v4("192.0.2.2");
    const IpAddress v6 = *IpAddress::parse_v6("2001:db8:1:2::1");
    const IpAddress v6_same_site = *IpAddress::parse_v6("2001:db8:1:2::ffff");
    const IpAddress v6_other_site = *IpAddress::parse_v6("2001:db8:1:3::1");
    struct Step {
        IpAddress to;
        std::int64_t at;
        bool allowed;
    } steps[] = {
        {a, t0, true},
        {a, t0 + 1, false},
        {a_mapped, t0 + 2, false},
        {b, t0 + 3, true},
        {v6, t0 + 4, true},
        {v6_same_site, t0 + 5, false},
        {v6_other_site, t0 + 6, true},
        {a, t0 + PromptLimiter::kIntervalNs - 1, false},
        {a, t0 + PromptLimiter::kIntervalNs, true},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(limiter.allow(step.to, step.at), step.allowed) << step.to.to_string() << " at " << step.at;
    }

    PromptLimiter bounded;
    std::uint32_t allowed = 0;
    for (std::uint32_t i = 0; i < 100; ++i) {
        const std::uint8_t bytes[4] = {10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        allowed += bounded.allow(IpAddress::v4(bytes), t0 + i);
    }
    EXPECT_EQ(allowed, PromptLimiter::kPerSecondInAll);
    const std::uint8_t later[4] = {10, 1, 0, 0};
    EXPECT_TRUE(bounded.allow(IpAddress::v4(later), t0 + PromptLimiter::kIntervalNs));
}

// ---- What datagrams from outside cost the log ----

namespace {

// A datagram someone may send at any rate, and the line it causes.
struct RepeatedDatagram {
    const char* what;
    const char* line;
    // Made on an established pair (a replay's original taken by b first).
    std::function<std::vector<std::uint8_t>(Ends&)> make;
};

// a's transport data caught at b's socket, not delivered.
std::vector<std::uint8_t> data_of_a(Ends& e) {
    e.a->send(Ends::datagram_of(40));
    const auto got = drain(e.sb);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? std::vector<std::uint8_t>{} : got.front();
}

// An initiation of a's keys for b with the index of their session.
std::vector<std::uint8_t> initiation_of_a(Ends& e) {
    Engine engine(e.ka.private_key.inner, e.kb.public_key.inner, *e.b->peer_index(e.ka.public_key), 0, nullptr,
                  e.clock.now->load());
    std::vector<std::uint8_t> out(wire::kInitiationSize);
    const Outcome o = engine.format_handshake_initiation(out, true, e.clock.now->load());
    return {o.data.begin(), o.data.end()};
}

// mac1 of a message for the holder of `receiver`, written in place: what
// anyone who knows the receiver's public key can compute.
void write_mac1(std::vector<std::uint8_t>& message, std::size_t mac1_at, const KeyBytes& receiver) {
    const crypto::Key key = crypto::hash({crypto::text(wire::kLabelMac1), receiver.inner});
    const crypto::Mac mac = crypto::mac(key, crypto::Bytes(message.data(), mac1_at));
    std::memcpy(message.data() + mac1_at, mac.data(), mac.size());
}

} // namespace

// Each kind of datagram a sender may repeat at will (every one refused, or
// seen and dropped) costs the log one line a second, per tunnel or per
// peer, whatever the rate; the next line says how many were held back.
// (A peer's lost session or a stranger once filled the log with a line per
// datagram, hundreds a second.)
TEST(Tunnel, ADatagramRepeatedAtWillIsLoggedOnceASecondWithTheCountHeldBack) {
    const RepeatedDatagram cases[] = {
        {"junk that fails verification", "Error verifying packet: ",
         [](Ends&) {
             std::vector<std::uint8_t> junk(wire::kInitiationSize, 0x5a);
             wire::write_u32(junk.data(), wire::kHandshakeInitiation);
             return junk;
         }},
        {"an initiation that does not decrypt", "Error verifying packet: ",
         [](Ends& e) {
             auto initiation = initiation_of_a(e);
             initiation[wire::kInitStatic] ^= 1;
             write_mac1(initiation, wire::kInitMac1, e.kb.public_key);
             return initiation;
         }},
        {"a replayed initiation", "WrongTai64nTimestamp",
         [](Ends& e) {
             auto initiation = initiation_of_a(e);
             (void)e.b->decapsulate(initiation, e.sa.address);
             (void)drain(e.sa, 10);
             return initiation;
         }},
        {"a handshake response of a session nobody began", "Got handshake response with idx",
         [](Ends& e) {
             std::vector<std::uint8_t> response(wire::kResponseSize, 0x33);
             wire::write_u32(response.data(), wire::kHandshakeResponse);
             write_mac1(response, wire::kRespMac1, e.kb.public_key);
             return response;
         }},
        {"transport data naming a session the peer has not", "Error decapsulating: WrongIndex",
         [](Ends& e) {
             auto data = data_of_a(e);
             data[wire::kDataReceiver] ^= 0x55; // the peer's index, another session of it
             return data;
         }},
        {"transport data that fails its tag", "Error decapsulating: InvalidAeadTag",
         [](Ends& e) {
             auto data = data_of_a(e);
             data.back() ^= 1;
             return data;
         }},
    };
    constexpr int kRepeats = 300;
    for (const RepeatedDatagram& c : cases) {
        SCOPED_TRACE(c.what);
        Ends e;
        e.establish();
        const auto datagram = c.make(e);
        Kavo::test::LogLines lines({{"net", 0}});
        Socket sender{"127.0.0.6"};
        const auto deliver = [&] {
            ASSERT_EQ(::sendto(sender.fd, datagram.data(), datagram.size(), 0, e.sb.address.raw(),
                               e.sb.address.raw_length()),
                      static_cast<ssize_t>(datagram.size()));
            const auto got = e.sb.receive();
            ASSERT_TRUE(got);
            EXPECT_FALSE(e.b->decapsulate(got->first, got->second));
            // The timer's step: the handshake count starts again, as it
            // does four times a second (handshakes over it get cookies).
            e.b->tick();
        };
        for (int i = 0; i < kRepeats; ++i) {
            ASSERT_NO_FATAL_FAILURE(deliver());
        }
        EXPECT_EQ(lines.written(c.line), 1) << lines.all();
        e.clock.advance(wire::kSecond);
        ASSERT_NO_FATAL_FAILURE(deliver());
        EXPECT_EQ(lines.written(c.line), 2) << lines.all();
        EXPECT_TRUE(lines.has(std::to_string(kRepeats - 1) + " similar lines suppressed")) << lines.all();
        // The session is unharmed.
        e.a->send(Ends::datagram_of(50));
        EXPECT_EQ(e.pump(e.sb, *e.b).size(), 1u);
    }
}

// ---- One peer per index ----

// The index a datagram names is the peer it is handed to, so no two peers
// of a tunnel (of two allowed keys) hold one. An allowed key's initiation
// naming the index of another key's peer that authenticated is refused,
// and that peer's session goes on; a peer that never authenticated (made
// for data of no session, which proves nothing) gives the index way. A
// peer made for data of no session for each key without one takes an
// index of its own.
TEST(Tunnel, AnIndexNamesOnePeer) {
    for (const bool holderAuthenticated : {true, false}) {
        SCOPED_TRACE(holderAuthenticated ? "held by a peer that authenticated"
                                         : "held by a peer made for data of no session");
        Ends e;
        const X25519KeyPair kc = X25519KeyPair::generate();
        // b allows c's key too, listed first.
        e.b = std::move(*Tunnel::create(settings_for(e.kb, {kc.public_key, e.ka.public_key}), e.sb.fd,
                                        std::nullopt, manual(e.clock)));
        std::uint32_t index = 0;
        KeyBytes holder;
        KeyBytes claimant;
        X25519KeyPair claimantKeys;
        if (holderAuthenticated) {
            e.establish();
            index = *e.b->peer_index(e.ka.public_key);
            holder = e.ka.public_key;
            claimant = kc.public_key;
            claimantKeys = kc;
        } else {
            // Data of no session: a peer of each key, the first key's with
            // the datagram's index.
            Socket stranger{"127.0.0.6"};
            std::vector<std::uint8_t> forged(wire::kDataMinSize, 0x42);
            wire::write_u32(forged.data(), wire::kTransportData);
            index = 0x123456;
            wire::write_u32(forged.data() + wire::kDataReceiver, index << 8);
            EXPECT_FALSE(e.b->decapsulate(forged, stranger.address));
            ASSERT_EQ(e.b->peer_count(), 2u);
            ASSERT_EQ(e.b->peer_index(kc.public_key), index);
            EXPECT_NE(e.b->peer_index(e.ka.public_key), e.b->peer_index(kc.public_key));
            holder = kc.public_key;
            claimant = e.ka.public_key;
            claimantKeys = e.ka;
        }
        // The claimant's initiation with the holder's index.
        Socket claimantSocket{"127.0.0.9"};
        Engine engine(claimantKeys.private_key.inner, e.kb.public_key.inner, index, 0, nullptr, e.clock.now->load());
        std::vector<std::uint8_t> out(wire::kInitiationSize);
        const Outcome initiation = engine.format_handshake_initiation(out, true, e.clock.now->load());
        ASSERT_EQ(initiation.kind, Outcome::WriteToNetwork);
        EXPECT_FALSE(e.b->decapsulate(initiation.data, claimantSocket.address));
        const auto answers = drain(claimantSocket, 50);
        if (holderAuthenticated) {
            EXPECT_EQ(e.b->counters().index_in_use, 1u);
            EXPECT_TRUE(answers.empty()) << "the claimant was answered";
            EXPECT_FALSE(e.b->peer_index(claimant));
            EXPECT_EQ(e.b->peer_index(holder), index);
            e.a->send(Ends::datagram_of(50));
            const auto got = e.pump(e.sb, *e.b);
            ASSERT_EQ(got.size(), 1u) << "the holder's session";
            EXPECT_EQ(got[0].payload, Ends::datagram_of(50));
        } else {
            EXPECT_EQ(e.b->counters().index_in_use, 0u);
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers.front().size(), wire::kResponseSize);
            EXPECT_EQ(e.b->peer_index(claimant), index);
            EXPECT_FALSE(e.b->peer_index(holder)) << "two peers hold one index";
        }
    }
}
