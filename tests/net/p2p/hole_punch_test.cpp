// Candidate test, hole punching and the two handshakes between two sides on
// one runtime, over real loopback sockets.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>

#include "net/p2p/handshakes.h"
#include "net/p2p/hole_punch.h"
#include "p2p_test_support.h"

namespace net::link::p2p {
namespace {

LocalCandidate candidate(const char* ip) {
    auto socket = UdpSocket::create_link_socket(SocketAddress(*IpAddress::parse_v4(ip), 0));
    EXPECT_TRUE(socket.ok());
    return LocalCandidate{*(*socket)->local_address(), std::move(*socket)};
}

// Two sides' queues, crossed: what one side puts out (type-7 datagrams)
// arrives at the other without its type byte, as the link delivers it.
struct Wire {
    std::shared_ptr<ByteQueue> a_out = std::make_shared<ByteQueue>(64);
    std::shared_ptr<ByteQueue> a_in = std::make_shared<ByteQueue>(64);
    std::shared_ptr<ByteQueue> b_out = std::make_shared<ByteQueue>(64);
    std::shared_ptr<ByteQueue> b_in = std::make_shared<ByteQueue>(64);
    MessageChannel a{a_out, a_in};
    MessageChannel b{b_out, b_in};
    bool drop_a_peer_info = false;
    int drop_first_a_peer_infos = 0; // only so many of them
    bool running = true;

    awaitable<void> carry() {
        while (running) {
            while (auto d = a_out->try_pop()) {
                d->pop_back();
                if (decode_p2p_message(*d)->is(NegotiateMessage::PeerInfo)) {
                    if (drop_a_peer_info) {
                        continue;
                    }
                    if (drop_first_a_peer_infos > 0) {
                        --drop_first_a_peer_infos;
                        continue;
                    }
                }
                (void)b_in->try_push(std::move(*d));
            }
            while (auto d = b_out->try_pop()) {
                d->pop_back();
                (void)a_in->try_push(std::move(*d));
            }
            co_await sleep_for(Millis(1));
        }
    }
};

CandidateAddrs addrs_of(const char* wan) {
    CandidateAddrs addrs;
    addrs.wan_addr = *parse_socket_address(wan);
    return addrs;
}

// Counts the datagrams that reach a socket bound to every local address on
// one port (all of 127.0.0.0/8 lands here): the probes a prober sends to
// candidates on that port, whatever address they name.
class ProbeCounter {
public:
    ProbeCounter() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const SocketAddress any(*IpAddress::parse_v4("0.0.0.0"), 0);
        EXPECT_EQ(::bind(fd_, any.raw(), any.raw_length()), 0);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    drain();
                }
            }
        });
    }
    ~ProbeCounter() {
        stopAndDrain();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Loopback delivers at the send: once the prober returned, what it sent is here.
    std::size_t stopAndDrain() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        drain();
        return count_;
    }

private:
    void drain() {
        std::uint8_t byte[64];
        while (::recv(fd_, byte, sizeof byte, 0) >= 0) {
            ++count_;
        }
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::size_t count_ = 0;
    std::thread thread_;
};

// 2,000 candidates on 127.1.x.y at the counter's port.
std::vector<SocketAddress> many_candidates(std::uint16_t port) {
    std::vector<SocketAddress> named;
    for (int i = 0; i < 2000; ++i) {
        const std::string ip = "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
        named.emplace_back(*IpAddress::parse_v4(ip.c_str()), port);
    }
    return named;
}

} // namespace

TEST(P2pHandshakes, NegotiationGivesMirroredResultsAndOppositeRoles) {
    Wire wire;
    tunnel::KeyBytes ka{};
    ka.inner[0] = 1;
    tunnel::KeyBytes kb{};
    kb.inner[0] = 2;
    // A StartHolePunching already queued is consumed and ignored.
    (void)wire.a_in->try_push(std::vector<std::uint8_t>{'"', 'S', 't', 'a', 'r', 't', 'H', 'o', 'l', 'e', 'P', 'u',
                                                         'n', 'c', 'h', 'i', 'n', 'g', '"'});
    auto both = test::run_to_end([&]() -> awaitable<std::tuple<Result<NegotiationResult, LinkError>,
                                                                Result<NegotiationResult, LinkError>>> {
        auto result = co_await ((negotiate_candidates(addrs_of("1.1.1.1:1"), ka, 100, wire.a) &&
                                 negotiate_candidates(addrs_of("2.2.2.2:2"), kb, 200, wire.b)) ||
                                wire.carry());
        co_return std::get<0>(std::move(result));
    }());
    auto& [a, b] = both;
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(a->peer_addrs.wan_addr.to_string(), "2.2.2.2:2");
    EXPECT_EQ(b->peer_addrs.wan_addr.to_string(), "1.1.1.1:1");
    EXPECT_EQ(a->peer_key, kb);
    EXPECT_EQ(b->peer_key, ka);
    EXPECT_TRUE(a->learns_destination);
    EXPECT_FALSE(b->learns_destination);
}

TEST(P2pHandshakes, APeerWhosePeerInfoIsLostFailsTheNegotiationInItsWindow) {
    Wire wire;
    wire.drop_a_peer_info = true;
    HandshakeTiming quick;
    quick.negotiation_window = std::chrono::milliseconds(400);
    auto both = test::run_to_end([&]() -> awaitable<std::tuple<Result<NegotiationResult, LinkError>,
                                                                Result<NegotiationResult, LinkError>>> {
        auto result = co_await ((negotiate_candidates(addrs_of("1.1.1.1:1"), {}, 5, wire.a, quick) &&
                                 negotiate_candidates(addrs_of("2.2.2.2:2"), {}, 5, wire.b, quick)) ||
                                wire.carry());
        co_return std::get<0>(std::move(result));
    }());
    // Each side names what it missed: a heard b, b never heard a.
    ASSERT_FALSE(std::get<0>(both));
    EXPECT_EQ(std::get<0>(both).error().text(),
              "Failed to negotiate P2P candidate: the peer's addresses came, its acknowledgement did not");
    ASSERT_FALSE(std::get<1>(both));
    EXPECT_EQ(std::get<1>(both).error().text(),
              "Failed to negotiate P2P candidate: nothing of the peer's came over the link");
}

// A peer whose first PeerInfo words are lost, or whose attempt starts later
// than this side's: the words are repeated until answered, and both sides
// complete in the same window.
TEST(P2pHandshakes, APeerInfoLostOnTheWayIsRepeatedUntilAnswered) {
    Wire wire;
    wire.drop_first_a_peer_infos = 3;
    auto both = test::run_to_end([&]() -> awaitable<std::tuple<Result<NegotiationResult, LinkError>,
                                                                Result<NegotiationResult, LinkError>>> {
        auto result = co_await ((negotiate_candidates(addrs_of("1.1.1.1:1"), {}, 5, wire.a) &&
                                 negotiate_candidates(addrs_of("2.2.2.2:2"), {}, 6, wire.b)) ||
                                wire.carry());
        co_return std::get<0>(std::move(result));
    }());
    ASSERT_TRUE(std::get<0>(both)) << std::get<0>(both).error().text();
    ASSERT_TRUE(std::get<1>(both)) << std::get<1>(both).error().text();
    EXPECT_EQ(std::get<1>(both)->peer_addrs.wan_addr.to_string(), "1.1.1.1:1");
}

// Who may take part in a punch: the negotiated peer's address on any port
// (its NAT may give its words another port than its STUN lookup saw), in
// either notation of a dual-stack socket; nobody else.
TEST(P2pHolePunch, PunchWordsAreTakenFromThePeersAddressOnly) {
    const SocketAddress negotiated = *parse_socket_address("198.51.100.7:40000");
    struct Case {
        const char* sender;
        bool admitted;
    };
    const Case cases[] = {
        {"198.51.100.7:40000", true},      {"198.51.100.7:51234", true},  {"[::ffff:198.51.100.7]:51234", true},
        {"198.51.100.8:40000", false},     {"203.0.113.7:40000", false},  {"[2001:db8::7]:40000", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(punch_word_admitted(negotiated, *parse_socket_address(c.sender)), c.admitted) << c.sender;
    }
}

// The peer's words come from another port of its address than the one
// negotiated (its NAT gave its socket another): the exchange answers there
// and the result names that port. A stranger's words at another address,
// sent all the while, never complete an exchange.
TEST(P2pHolePunch, ThePeersWordsFromAnotherPortAreAnsweredAndAStrangersAreNot) {
    const LocalCandidate a = candidate("127.0.0.1");
    const LocalCandidate b = candidate("127.0.0.1");
    const LocalCandidate silent = candidate("127.0.0.1"); // the port a was told of: nobody answers there
    const LocalCandidate stranger = candidate("127.0.0.2");
    std::atomic<bool> talking{true};
    auto strange = [&]() -> awaitable<void> {
        auto socket = register_duplicate(co_await asio::this_coro::executor, *stranger.socket);
        for (int i = 0; talking && socket; ++i) {
            const std::string word = encode_hole_punch_packet(static_cast<HolePunchPacket>(i % 3));
            asio::error_code ec;
            socket->send_to(asio::buffer(word), to_endpoint(a.address), 0, ec);
            co_await sleep_for(Millis(10));
        }
    };
    auto writer = [](const LinkStatus&) {};
    const auto foreign_before = foreign_hole_punch_count();
    auto punched = test::run_to_end(
        [&]() -> awaitable<std::tuple<std::optional<HolePunchResult>, std::optional<HolePunchResult>>> {
            auto result = co_await ((punch_pair(CandidatePair{a.address, a.socket, silent.address}, true,
                                                std::nullopt, writer) &&
                                     punch_pair(CandidatePair{b.address, b.socket, a.address}, false, std::nullopt,
                                                writer)) ||
                                    strange());
            co_return std::get<0>(std::move(result));
        }());
    auto& [pa, pb] = punched;
    ASSERT_TRUE(pa);
    ASSERT_TRUE(pb);
    EXPECT_EQ(pa->remote_addr, b.address);
    EXPECT_EQ(pb->remote_addr, a.address);
    EXPECT_GT(foreign_hole_punch_count(), foreign_before);

    // Only the stranger talks: nothing completes.
    HolePunchTiming quick;
    quick.exchange_give_up = Millis(600);
    quick.pair_limit = Millis(800);
    auto alone = test::run_to_end([&]() -> awaitable<std::optional<HolePunchResult>> {
        auto result = co_await (punch_pair(CandidatePair{a.address, a.socket, silent.address}, true, std::nullopt,
                                           writer, quick) ||
                                strange());
        co_return result.index() == 0 ? std::get<0>(std::move(result)) : std::nullopt;
    }());
    talking = false;
    EXPECT_FALSE(alone);
}

TEST(P2pHolePunch, TestThenPunchBetweenTwoLoopbackSockets) {
    Wire wire;
    const LocalCandidate a = candidate("127.0.0.1");
    const LocalCandidate b = candidate("127.0.0.2");
    // A bad word at b's socket before the exchange is ignored.
    const std::vector<LocalCandidate> la = {a};
    const std::vector<LocalCandidate> lb = {b};
    const std::vector<SocketAddress> ra = {b.address};
    const std::vector<SocketAddress> rb = {a.address};
    auto tested = test::run_to_end([&]() -> awaitable<std::tuple<std::vector<CandidatePair>, std::vector<CandidatePair>>> {
        auto result = co_await ((test_candidates(la, ra, wire.a) && test_candidates(lb, rb, wire.b)) ||
                                wire.carry());
        co_return std::get<0>(std::move(result));
    }());
    auto& ta = std::get<0>(tested);
    auto& tb = std::get<1>(tested);
    ASSERT_FALSE(ta.empty());
    ASSERT_FALSE(tb.empty());
    EXPECT_EQ(ta.front().local_addr, a.address);
    EXPECT_EQ(ta.front().remote_addr, b.address);

    std::vector<LinkStatus> statuses;
    auto writer = [&](const LinkStatus& s) { statuses.push_back(s); };
    const std::string junk = "\"Ack\"\x07";
    ::sendto(b.socket->fd(), junk.data(), junk.size(), 0, a.address.raw(), a.address.raw_length());
    const auto malformed_before = malformed_hole_punch_count();
    auto punched = test::run_to_end([&]() -> awaitable<std::tuple<std::optional<HolePunchResult>, std::optional<HolePunchResult>>> {
        std::vector<CandidatePair> pa_list = {ta.front()};
        std::vector<CandidatePair> pb_list = {tb.front()};
        co_return co_await (punch_candidate_pairs(pa_list, true, std::nullopt, writer) &&
                            punch_candidate_pairs(pb_list, false, std::nullopt, writer));
    }());
    auto& [pa, pb] = punched;
    ASSERT_TRUE(pa);
    ASSERT_TRUE(pb);
    EXPECT_EQ(pa->remote_addr, b.address);
    EXPECT_TRUE(pa->learned_destination);
    EXPECT_FALSE(pb->learned_destination);
    EXPECT_GE(malformed_hole_punch_count(), malformed_before + 1);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].text(), "Hole punching:\n" + a.address.to_string() + " <-> " + b.address.to_string());
}

TEST(P2pHolePunch, NoAnswerFailsAndAnEmptyListFailsInTime) {
    const LocalCandidate a = candidate("127.0.0.1");
    const LocalCandidate silent = candidate("127.0.0.3"); // bound, never answers
    HolePunchTiming quick;
    quick.pair_limit = Millis(600);
    quick.exchange_give_up = Millis(400);
    std::vector<CandidatePair> lonely = {CandidatePair{a.address, a.socket, silent.address}};
    auto none = test::run_to_end(punch_candidate_pairs(lonely, false,
                                                       std::nullopt, [](const LinkStatus&) {}, quick));
    EXPECT_FALSE(none);
    auto empty = test::run_to_end(punch_candidate_pairs({}, false, std::nullopt, [](const LinkStatus&) {}, quick));
    EXPECT_FALSE(empty);
    // The prober gives up when the peer never says it listens.
    Wire wire;
    quick.start_testing_wait = Millis(200);
    std::vector<LocalCandidate> only_a = {a};
    std::vector<SocketAddress> only_silent = {silent.address};
    auto probed = test::run_to_end(probe_remote_candidates(only_a, only_silent, wire.a, quick));
    EXPECT_TRUE(probed.empty());
}

} // namespace net::link::p2p

namespace net::link::p2p {

// A peer that names 2,000 candidates has the first kMaxPeerCandidates taken
// from its PeerInfo; a prober handed 2,000 sends probes to at most
// kMaxProbedPairs of them (each pair probed every interval of its window).
TEST(P2pHolePunch, APeerNamingThousandsOfCandidatesGetsOnlyTheBoundTestedAndProbed) {
    ProbeCounter counter;
    const std::vector<SocketAddress> named = many_candidates(counter.port());
    Wire wire;
    CandidateAddrs flood = addrs_of("2.2.2.2:2");
    flood.local_addrs = named;
    auto both = test::run_to_end([&]() -> awaitable<std::tuple<Result<NegotiationResult, LinkError>,
                                                                Result<NegotiationResult, LinkError>>> {
        auto result = co_await ((negotiate_candidates(addrs_of("1.1.1.1:1"), {}, 100, wire.a) &&
                                 negotiate_candidates(flood, {}, 200, wire.b)) ||
                                wire.carry());
        co_return std::get<0>(std::move(result));
    }());
    ASSERT_TRUE(std::get<0>(both)) << std::get<0>(both).error().text();
    const std::vector<SocketAddress>& taken = std::get<0>(both)->peer_addrs.local_addrs;
    ASSERT_EQ(taken.size(), kMaxPeerCandidates);
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), named.begin())) << "the first ones, in the peer's order";

    // The prober, told the peer listens, probes from one socket.
    Wire probing;
    const P2pMessage listening = P2pMessage::unit(P2pMessage::StartTestingCandidates);
    std::vector<std::uint8_t> words = encode_p2p_message(listening);
    words.pop_back(); // the link's type byte
    ASSERT_FALSE(probing.a_in->try_push(std::move(words))) << "queued";
    const std::vector<LocalCandidate> local = {candidate("127.0.0.1")};
    HolePunchTiming timing;
    auto pairs = test::run_to_end(probe_remote_candidates(local, named, probing.a, timing));
    EXPECT_TRUE(pairs.empty()) << "nobody answered";
    const std::size_t probesPerPair = static_cast<std::size_t>(timing.probe_window / timing.probe_interval) + 2;
    const std::size_t sent = counter.stopAndDrain();
    EXPECT_GT(sent, 0u) << "the probes reach the counter";
    EXPECT_LE(sent, kMaxProbedPairs * probesPerPair);
}

} // namespace net::link::p2p
