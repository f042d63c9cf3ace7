// Two network managers in one process talking over real loopback UDP, IPv4
// and IPv6: typed datagrams, receive time-outs and interrupts, keep-alives,
// learned destinations, link errors, statistics and link changes under traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "link_test_support.h"
#include "net/link/network_manager.h"
#include "utils/log.h"
#include "utils/temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <mutex>

namespace net::network_manager {
namespace {

using namespace std::chrono_literals;
using link::test::eventually;
using link::test::receiver_config;
using link::test::sender_config;
using link::test::uuid_of;


std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> list) {
    return list;
}

struct ManagerPair : ::testing::TestWithParam<bool> {
    bool v6() const { return GetParam(); }

    // A: receiver link 1 on an ephemeral port; B: sender link 2 to it.
    void connect(std::int64_t keep_alive_ns = link::kKeepAlivePeriodNs) {
        a.add_link(receiver_config(1, v6()));
        ASSERT_TRUE(a.wait_for_link(uuid_of(1), 10s));
        receiver_port = a.link_local_address(uuid_of(1))->port();
        LinkConfig config = sender_config(2, v6(), receiver_port);
        config.keep_alive_period_ns = keep_alive_ns;
        b.add_link(config);
        ASSERT_TRUE(b.wait_for_link(uuid_of(2), 10s));
    }

    Options options() {
        Options o;
        o.without_frame_sender = true;
        return o;
    }

    NetworkManager a{options()};
    NetworkManager b{options()};
    std::uint16_t receiver_port = 0;
};

TEST_P(ManagerPair, TypedDatagramsArriveStrippedInTheirOwnQueue) {
    connect();
    for (std::uint8_t type : {0, 1, 2, 3, 4, 6}) {
        const auto payload = bytes({0x10, type, 0x20});
        b.send(payload, type);
        auto outcome = a.receive(type, 10s);
        ASSERT_EQ(outcome.reason, ReceiveOutcome::Reason::Packet) << int(type);
        EXPECT_EQ(outcome.packet.data, payload);
        EXPECT_EQ(outcome.packet.source.is_v6(), v6());
        EXPECT_EQ(outcome.packet.source, *b.link_local_address(uuid_of(2)));
    }
    for (std::uint8_t type : {0, 1, 2, 3, 4, 6}) {
        EXPECT_EQ(a.try_receive(type).reason, ReceiveOutcome::Reason::TimedOut) << int(type);
    }
}

TEST_P(ManagerPair, ReceiverAnswersTheAddressItLearned) {
    connect();
    b.send(bytes({0x01}), 2);
    ASSERT_EQ(a.receive(2, 10s).reason, ReceiveOutcome::Reason::Packet);
    a.send(bytes({0x42, 0x43}), 3);
    auto reply = b.receive(3, 10s);
    ASSERT_EQ(reply.reason, ReceiveOutcome::Reason::Packet);
    EXPECT_EQ(reply.packet.data, bytes({0x42, 0x43}));
}

// The same IPv4 pair through every bind a link may have: a dual-stack
// socket ("::") receives the IPv4 peer in its mapped form, and each link
// still takes the other for its peer (every type, both ways, none dropped
// as a stranger's) and names it as the IPv4 address it is.
TEST(ManagerBinds, AnIpv4PeerIsThePeerWhateverEitherLinkIsBoundTo) {
    const IpAddress any = IpAddress::v6_unspecified();
    const IpAddress v4 = link::test::loopback(false);
    struct Case {
        const char* what;
        IpAddress receiver_bind, sender_bind;
    } cases[] = {
        {"both IPv4", v4, v4},
        {"the sender on ::", v4, any},
        {"the receiver on ::", any, v4},
        {"both on ::", any, any},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.without_frame_sender = true;
        NetworkManager a{o};
        NetworkManager b{o};
        LinkConfig receiver = receiver_config(1, false);
        receiver.bind_address = SocketAddress(c.receiver_bind, 0);
        a.add_link(receiver);
        ASSERT_TRUE(a.wait_for_link(uuid_of(1), 10s));
        LinkConfig sender = sender_config(2, false, a.link_local_address(uuid_of(1))->port());
        sender.bind_address = SocketAddress(c.sender_bind, 0);
        b.add_link(sender);
        ASSERT_TRUE(b.wait_for_link(uuid_of(2), 10s));
        const std::uint16_t sender_port = b.link_local_address(uuid_of(2))->port();
        for (std::uint8_t type : {1, 2, 3, 4, 6}) {
            SCOPED_TRACE(int(type));
            b.send(bytes({0x10, type}), type);
            auto there = a.receive(type, 10s);
            ASSERT_EQ(there.reason, ReceiveOutcome::Reason::Packet);
            EXPECT_TRUE(there.packet.from_peer);
            EXPECT_EQ(there.packet.source.to_string(), "127.0.0.1:" + std::to_string(sender_port));
            a.send(bytes({0x20, type}), type);
            auto back = b.receive(type, 10s);
            ASSERT_EQ(back.reason, ReceiveOutcome::Reason::Packet) << "the answer was dropped as a stranger's";
            EXPECT_TRUE(back.packet.from_peer);
            EXPECT_FALSE(back.packet.source.is_v6());
        }
        for (NetworkManager* m : {&a, &b}) {
            const auto foreign = m->link_foreign_counts(m == &a ? uuid_of(1) : uuid_of(2));
            ASSERT_TRUE(foreign.has_value());
            for (std::uint64_t count : *foreign) {
                EXPECT_EQ(count, 0u);
            }
        }
    }
}

TEST_P(ManagerPair, KeepAlivesAloneTeachTheReceiverItsPeer) {
    connect(20'000'000);
    // No data from B at all: its keep-alives make A learn B.
    auto learned = [&] {
        bool found = false;
        a.with_links(
            [&](const auto& links) { found = !links.empty() && !links[0]->learned_destinations().empty(); });
        return found;
    };
    ASSERT_TRUE(eventually(learned));
    a.send(bytes({0x07}), 1);
    EXPECT_EQ(b.receive(1, 10s).reason, ReceiveOutcome::Reason::Packet);
    // Keep-alives are never counted as traffic.
    auto received = a.link_traffic(uuid_of(1), link::kReceivedDatagrams);
    ASSERT_TRUE(received.has_value());
    for (std::uint64_t count : *received) {
        EXPECT_EQ(count, 0u);
    }
}

TEST_P(ManagerPair, ReceiveTimesOutAndCanBeInterrupted) {
    connect();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.receive(1, 0ms).reason, ReceiveOutcome::Reason::TimedOut);
    EXPECT_EQ(a.receive(1, 30ms).reason, ReceiveOutcome::Reason::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    auto waiting = std::async(std::launch::async, [&] { return a.receive(1, 60s).reason; });
    a.interrupt_receive(1);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ReceiveOutcome::Reason::Closed);

    // With nobody waiting the marker stays and ends the next receive at once.
    a.interrupt_receive(4);
    EXPECT_EQ(a.receive(4, 60s).reason, ReceiveOutcome::Reason::Closed);
}

TEST_P(ManagerPair, StatisticsCountSentReceivedAndDropped) {
    connect(20'000'000);
    // The receiver's peer is B (its keep-alives), as a station's link is
    // before feedback reaches it: feedback from a sender that is not the
    // peer and names no frame sent to it is refused.
    ASSERT_TRUE(eventually([&] {
        bool found = false;
        a.with_links(
            [&](const auto& links) { found = !links.empty() && !links[0]->learned_destinations().empty(); });
        return found;
    }));
    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i) {
        b.send(std::vector<std::uint8_t>(119, 0x33), 3); // 120-byte datagrams
    }
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(a.receive(3, 10s).reason, ReceiveOutcome::Reason::Packet);
    }
    auto sent = b.link_traffic(uuid_of(2), link::kSentDatagrams);
    auto sent_bytes = b.link_traffic(uuid_of(2), link::kSentBytes);
    EXPECT_EQ((*sent)[3], static_cast<std::uint64_t>(kCount));
    EXPECT_EQ((*sent_bytes)[3], 120u * kCount);
    auto received = a.link_traffic(uuid_of(1), link::kReceivedDatagrams);
    EXPECT_EQ((*received)[3], static_cast<std::uint64_t>(kCount));
    EXPECT_EQ((*b.link_byte_totals(uuid_of(2)))[1], 120u * kCount);
    EXPECT_EQ((*a.link_byte_totals(uuid_of(1)))[0], 120u * kCount);

    // Unread Lltp datagrams beyond the queue's 256 are lost and counted as such.
    constexpr int kBurst = 300;
    for (int i = 0; i < kBurst; ++i) {
        b.send(bytes({0x4F, 0, 0}), 0);
    }
    ASSERT_TRUE(
        eventually([&] { return (*a.link_traffic(uuid_of(1), link::kReceivedDatagrams))[0] == kBurst; }));
    // A received batch is handed to the queue (and its overflow counted) after
    // the whole batch was counted as received.
    auto queue_full = [&] {
        return (*a.link_drop_counts(uuid_of(1)))[static_cast<int>(link::DropReason::QueueFull)];
    };
    eventually([&] { return queue_full() >= kBurst - link::kLltpQueueCapacity; });
    EXPECT_EQ(queue_full(), static_cast<std::uint64_t>(kBurst - link::kLltpQueueCapacity));
}

// Unread LLTP packets hold the link's receive buffers (one each when they
// come one by one). Beyond what the buffers hold the link copies: every packet
// the queue took arrives intact and in order, and only those beyond the
// queue's room are lost, counted as before.
TEST_P(ManagerPair, UnreadStreamPacketsHoldingEveryBufferLoseNothingAndCorruptNothing) {
    a.add_link(receiver_config(1, v6()));
    ASSERT_TRUE(a.wait_for_link(uuid_of(1), 10s));
    const SocketAddress target(link::test::loopback(v6()), a.link_local_address(uuid_of(1))->port());
    link::test::BareSocket peer(v6()); // the first address heard: the link's peer
    auto received = [&] { return (*a.link_traffic(uuid_of(1), link::kReceivedDatagrams))[0]; };
    constexpr int kBurst = 300;
    for (int i = 0; i < kBurst; ++i) {
        std::vector<std::uint8_t> packet(40 + i % 7, static_cast<std::uint8_t>(i));
        packet[0] = static_cast<std::uint8_t>(i >> 8);
        packet[1] = static_cast<std::uint8_t>(i);
        packet.back() = 0; // LLTP
        peer.send_to(packet, target);
        if (i % 16 == 15) {
            // Paced, so that the socket's own buffer never overflows.
            ASSERT_TRUE(eventually([&] { return received() == static_cast<std::uint64_t>(i + 1); }));
        }
    }
    ASSERT_TRUE(eventually([&] { return received() == kBurst; }));
    auto queue_full = [&] {
        return (*a.link_drop_counts(uuid_of(1)))[static_cast<int>(link::DropReason::QueueFull)];
    };
    ASSERT_TRUE(eventually([&] { return queue_full() == kBurst - link::kLltpQueueCapacity; }));
    EXPECT_GT(*a.link_buffer_shortfalls(uuid_of(1)), 0u);
    for (std::size_t i = 0; i < link::kLltpQueueCapacity; ++i) {
        const ReceiveOutcome outcome = a.receive(0, 10s);
        ASSERT_EQ(outcome.reason, ReceiveOutcome::Reason::Packet) << "packet " << i;
        std::vector<std::uint8_t> expected(40 + i % 7 - 1, static_cast<std::uint8_t>(i));
        expected[0] = static_cast<std::uint8_t>(i >> 8);
        expected[1] = static_cast<std::uint8_t>(i);
        ASSERT_EQ(outcome.packet.data, expected) << "packet " << i;
        EXPECT_TRUE(outcome.packet.from_peer);
    }
    // Read, the packets gave their buffers back: the stream goes on in place.
    const std::uint64_t shortfalls = *a.link_buffer_shortfalls(uuid_of(1));
    peer.send_to(bytes({0x4F, 0x01, 0x00}), target);
    const ReceiveOutcome next = a.receive(0, 10s);
    ASSERT_EQ(next.reason, ReceiveOutcome::Reason::Packet);
    EXPECT_EQ(next.packet.data, bytes({0x4F, 0x01}));
    EXPECT_TRUE(next.packet.data.is_view());
    EXPECT_EQ(*a.link_buffer_shortfalls(uuid_of(1)), shortfalls);
}

TEST_P(ManagerPair, MalformedDatagramsAreCountedAndDropped) {
    connect();
    b.send(bytes({0x01}), 2); // A's peer is B
    ASSERT_EQ(a.receive(2, 10s).reason, ReceiveOutcome::Reason::Packet);
    link::test::BareSocket attacker(v6());
    const SocketAddress target(link::test::loopback(v6()), receiver_port);
    attacker.send_to({}, target);
    attacker.send_to(bytes({0x01}), target);
    attacker.send_to(bytes({0x00, 0x09}), target);
    attacker.send_to(bytes({0x55, 0x01}), target); // a good one last, but not the link's peer's
    ASSERT_TRUE(eventually([&] {
        return (*a.link_foreign_counts(
                   uuid_of(1)))[static_cast<std::size_t>(link::NetworkPacketType::Audio)] == 1;
    }));
    b.send(bytes({0x55}), 1);
    auto outcome = a.receive(1, 10s);
    ASSERT_EQ(outcome.reason, ReceiveOutcome::Reason::Packet);
    EXPECT_EQ(outcome.packet.data, bytes({0x55}));
    auto drops = *a.link_drop_counts(uuid_of(1));
    EXPECT_EQ(drops[static_cast<int>(link::DropReason::TooShort)], 2u);
    // An empty payload sent through the manager is the 1-byte datagram [type]: dropped too.
    b.send({}, 3);
    b.send(bytes({0x66}), 3);
    ASSERT_EQ(a.receive(3, 10s).packet.data, bytes({0x66}));
    drops = *a.link_drop_counts(uuid_of(1));
    EXPECT_EQ(drops[static_cast<int>(link::DropReason::TooShort)], 3u);
    // A type no link reads: counted by the link, or dropped by the kernel
    // when the link's source filter is on (an IPv4 peer).
    EXPECT_EQ(drops[static_cast<int>(link::DropReason::UnknownType)] + a.link_socket_drops(uuid_of(1)).value_or(0), 1u);
}

TEST_P(ManagerPair, LinksChangeWhileTrafficFlows) {
    connect();
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        while (!stop.load()) {
            b.send(bytes({0x01, 0x02}), 1);
            std::this_thread::sleep_for(200us);
        }
    });
    std::atomic<int> received{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (a.receive(1, 50ms).reason == ReceiveOutcome::Reason::Packet) {
                received.fetch_add(1);
            }
        }
    });
    auto flowing = [&] {
        const int before = received.load();
        return eventually([&] { return received.load() > before + 5; });
    };
    ASSERT_TRUE(flowing());

    // A second pair of links joins, the first sender goes, the new one is reconfigured twice.
    a.add_link(receiver_config(3, v6()));
    ASSERT_TRUE(a.wait_for_link(uuid_of(3), 10s));
    const std::uint16_t second_port = a.link_local_address(uuid_of(3))->port();
    b.add_link(sender_config(4, v6(), second_port));
    ASSERT_TRUE(b.wait_for_link(uuid_of(4), 10s));
    b.remove_link(uuid_of(2));
    ASSERT_TRUE(eventually([&] { return !b.link_index(uuid_of(2)).has_value(); }));
    ASSERT_TRUE(flowing());
    b.update_link(sender_config(4, v6(), second_port), true); // not established: recreated
    b.update_link(sender_config(4, v6(), receiver_port), false);
    // Recreated links take the smallest free index: the one link 2 gave back.
    // (Both updates apply on the manager's thread: the count may pass 0 while
    // the second one replaces the link.)
    ASSERT_TRUE(eventually([&] { return b.link_count() == 1u && b.link_index(uuid_of(4)) == 0u; }));
    ASSERT_TRUE(flowing());
    EXPECT_EQ(b.link_count(), 1u);

    stop.store(true);
    traffic.join();
    reader.join();
}

TEST_P(ManagerPair, LargestDatagramArrivesWhole) {
    connect();
    // The largest UDP payload of the family, type byte included.
    const std::size_t largest = v6() ? 65527 : 65507;
    std::vector<std::uint8_t> payload(largest - 1);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i);
    }
    b.send(payload, 0);
    auto outcome = a.receive(0, 10s);
    ASSERT_EQ(outcome.reason, ReceiveOutcome::Reason::Packet);
    EXPECT_EQ(outcome.packet.data, payload);
}

TEST_P(ManagerPair, DatagramLargerThanUdpCanCarryIsNotSent) {
    connect();
    b.send(std::vector<std::uint8_t>(link::kMaxDatagramSize, 0x01), 1);
    b.send(bytes({0x02}), 1);
    EXPECT_EQ(a.receive(1, 10s).packet.data, bytes({0x02}));
    EXPECT_EQ((*b.link_traffic(uuid_of(2), link::kSentDatagrams))[1], 1u);
}

TEST_P(ManagerPair, SoftUpdateOfAnEstablishedLinkKeepsTheLink) {
    connect();
    b.send(bytes({0x01}), 1);
    ASSERT_EQ(a.receive(1, 10s).reason, ReceiveOutcome::Reason::Packet);
    // Mark the sender link established, as its P2P negotiator would.
    b.with_links([](const auto& links) {
        std::unique_lock lock(links[0]->p2p_context().status->mutex);
        links[0]->p2p_context().status->status.kind = link::LinkStatus::Established;
    });
    a.add_link(receiver_config(3, v6()));
    ASSERT_TRUE(a.wait_for_link(uuid_of(3), 10s));
    const std::uint16_t second_port = a.link_local_address(uuid_of(3))->port();
    const auto old_address = *b.link_local_address(uuid_of(2));
    b.update_link(sender_config(2, v6(), second_port), true);
    // The main connection is replaced (new socket), the link and its statistics stay.
    ASSERT_TRUE(eventually([&] { return b.link_local_address(uuid_of(2)) != old_address; }));
    EXPECT_EQ((*b.link_traffic(uuid_of(2), link::kSentDatagrams))[1], 1u);
    b.send(bytes({0x02}), 1);
    auto outcome = a.receive(1, 10s);
    ASSERT_EQ(outcome.reason, ReceiveOutcome::Reason::Packet);
    EXPECT_EQ(outcome.packet.data, bytes({0x02}));
    EXPECT_EQ((*a.link_traffic(uuid_of(3), link::kReceivedDatagrams))[1], 1u);
}

TEST_P(ManagerPair, ANewDropRuleIsTakenInPlace) {
    // B's second link to A starts dropping what it sends, beside link 2,
    // so it holds index 1; then link 2 goes.
    connect();
    a.add_link(receiver_config(3, v6()));
    ASSERT_TRUE(a.wait_for_link(uuid_of(3), 10s));
    const std::uint16_t second_port = a.link_local_address(uuid_of(3))->port();
    LinkConfig dropping = sender_config(4, v6(), second_port);
    dropping.drop_outgoing_packets = true;
    b.add_link(dropping);
    ASSERT_TRUE(b.wait_for_link(uuid_of(4), 10s));
    b.remove_link(uuid_of(2));
    ASSERT_TRUE(eventually([&] { return !b.link_index(uuid_of(2)).has_value(); }));
    const auto address = *b.link_local_address(uuid_of(4));
    ASSERT_EQ(b.link_index(uuid_of(4)), 1u);

    // Clearing the rule neither re-creates the link (same socket, same
    // index) nor leaves it dropping.
    LinkConfig sending = dropping;
    sending.drop_outgoing_packets = false;
    b.update_link(sending, false);
    ASSERT_TRUE(eventually([&] {
        bool cleared = false;
        b.with_links([&](const auto& links) { cleared = !links.empty() && !links[0]->config().drop_outgoing_packets; });
        return cleared;
    }));
    EXPECT_EQ(b.link_local_address(uuid_of(4)), address);
    EXPECT_EQ(b.link_index(uuid_of(4)), 1u);
    b.send(bytes({0x02}), 1);
    auto outcome = a.receive(1, 10s);
    ASSERT_EQ(outcome.reason, ReceiveOutcome::Reason::Packet);
    EXPECT_EQ(outcome.packet.data, bytes({0x02}));

    // Any other change still re-creates it, taking the smallest free index.
    LinkConfig moved = sending;
    moved.reverse = true;
    b.update_link(moved, false);
    ASSERT_TRUE(eventually([&] { return b.link_index(uuid_of(4)) == 0u; }));
}

TEST_P(ManagerPair, ForwardsReceivedDatagramsToTheRelayLink) {
    link::test::BareSocket relay_peer(v6());
    // A: a receiver link that forwards to the relay, and a relay link to relay_peer.
    LinkConfig forwarding = receiver_config(1, v6());
    forwarding.send_to_relay = true;
    a.add_link(forwarding);
    LinkConfig relay = sender_config(5, v6(), relay_peer.port());
    relay.is_relay_link = true;
    relay.keep_alive_period_ns = 3600LL * 1'000'000'000;
    a.add_link(relay);
    ASSERT_TRUE(a.wait_for_link(uuid_of(1), 10s));
    ASSERT_TRUE(a.wait_for_link(uuid_of(5), 10s));
    receiver_port = a.link_local_address(uuid_of(1))->port();
    b.add_link(sender_config(2, v6(), receiver_port));
    ASSERT_TRUE(b.wait_for_link(uuid_of(2), 10s));

    b.send(bytes({0x31, 0x32}), 4);
    EXPECT_EQ(relay_peer.receive_data(), bytes({0x31, 0x32, 0x04})); // whole, type byte included
    auto local = a.receive(4, 10s);
    ASSERT_EQ(local.reason, ReceiveOutcome::Reason::Packet); // and delivered here too
    EXPECT_EQ(local.packet.data, bytes({0x31, 0x32}));
    // Relayed traffic bypasses the relay link's statistics.
    EXPECT_EQ((*a.link_traffic(uuid_of(5), link::kSentDatagrams))[4], 0u);
}

INSTANTIATE_TEST_SUITE_P(Loopback, ManagerPair, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST(NetworkManagerErrors, BadBindAddressYieldsTheLinkError) {
    NetworkManager manager(Options{});
    LinkConfig config = receiver_config(1, false);
    config.bind_address = SocketAddress(*IpAddress::parse_v4("192.0.2.55"), 0);
    manager.add_link(config);
    ASSERT_TRUE(manager.wait_for_link_error(uuid_of(1), 10s));
    const auto error = manager.link_error(uuid_of(1));
    EXPECT_EQ(error->kind, link::LinkError::Kind::Io);
    EXPECT_EQ(error->text().rfind("io error: ", 0), 0u);
    EXPECT_EQ(manager.link_count(), 0u);
    // Removing a link that is only pending clears its error for good.
    manager.remove_link(uuid_of(1));
    ASSERT_TRUE(eventually([&] { return !manager.link_error(uuid_of(1)).has_value(); }));
    EXPECT_EQ(manager.link_error_count(), 0u);
}

// Error lines the logger copies to its console.
class CapturedErrors : public Kavo::LogConsole {
public:
    void addEntry(const char* text, const char*, Kavo::i32) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(text);
    }
    void setNewestEntryCount(Kavo::i32) override {}
    std::size_t count(const std::string& part) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(NetworkManagerErrors, PendingLinkIsRetriedUntilItCanBeCreated) {
    // The logger keeps its file open until the process ends.
    const std::string home = Kavo::test::make_process_temp_folder("network_manager_test");
    ASSERT_FALSE(home.empty());
    Kavo::LogSettings log_settings;
    log_settings.use_stderr = false;
    log_settings.filename = home + "/log.txt";
    Kavo::log_init(&log_settings, "network_manager_test");
    CapturedErrors errors;
    Kavo::log_set_console(&errors);

    NetworkManager manager(Options{});
    auto holder = std::make_unique<link::test::BareSocket>(false); // occupies the port
    manager.add_link(receiver_config(1, false, holder->port()));
    ASSERT_TRUE(manager.wait_for_link_error(uuid_of(1), 10s));
    EXPECT_EQ(manager.link_error(uuid_of(1))->kind, link::LinkError::Kind::Io);
    // The error names the address whose port is taken, in the status and in the log.
    const std::string text = manager.link_error(uuid_of(1))->text();
    const std::string address = "binding 127.0.0.1:" + std::to_string(holder->port());
    EXPECT_NE(text.find(address), std::string::npos) << text;
    EXPECT_EQ(errors.count("Failed to create link "), 1u);
    EXPECT_EQ(errors.count(address), 1u);
    EXPECT_EQ(manager.link_count(), 0u);
    // Once the port is free the retry pass creates the link without a new request.
    holder.reset();
    ASSERT_TRUE(manager.wait_for_link(uuid_of(1), 10s));
    EXPECT_FALSE(manager.link_error(uuid_of(1)).has_value());
    // Each retry failed for the same reason: still one line.
    EXPECT_EQ(errors.count("Failed to create link "), 1u);
    Kavo::log_clear_console();
}

TEST(NetworkManagerErrors, UnresolvableDestinationStaysPending) {
    NetworkManager manager(Options{});
    LinkConfig config = sender_config(1, false, 9);
    config.destination = "no-such-host.invalid:9";
    manager.add_link(config);
    ASSERT_TRUE(manager.wait_for_link_error(uuid_of(1), 10s));
    EXPECT_EQ(manager.link_error(uuid_of(1))->text(), "Failed to resolve destination address");
}

TEST(NetworkManagerErrors, MoreLinksThanIndicesIsAnErrorNotAnAbort) {
    NetworkManager manager(Options{});
    for (int i = 0; i < link::kLinkIndexCount; ++i) {
        manager.add_link(receiver_config(static_cast<std::uint8_t>(i + 1), false));
    }
    ASSERT_TRUE(manager.wait_for_link(uuid_of(link::kLinkIndexCount), 10s));
    manager.add_link(receiver_config(100, false));
    ASSERT_TRUE(manager.wait_for_link_error(uuid_of(100), 10s));
    EXPECT_EQ(manager.link_error(uuid_of(100))->kind, link::LinkError::Kind::TooManyLinks);
    EXPECT_EQ(manager.link_count(), static_cast<std::size_t>(link::kLinkIndexCount));
    // Once an index is free the pending link is created by the retry pass.
    manager.remove_link(uuid_of(5));
    ASSERT_TRUE(manager.wait_for_link(uuid_of(100), 10s));
    EXPECT_EQ(manager.link_index(uuid_of(100)), 4u);
}

TEST(NetworkManagerDeathTest, KeepAliveAndP2pHaveNoReceiveQueue) {
    NetworkManager manager(Options{});
    EXPECT_DEATH(manager.receive(5, 1ms), "Keep alive packets should be handled at receive time!");
    EXPECT_DEATH(manager.try_receive(7), "Keepalive packets should be handled at receive time!");
    EXPECT_DEATH(manager.interrupt_receive(5), "Keepalive packets should be handled at receive time!");
}

TEST(NetworkManagerShutdown, CompletesWithQueuedSendJobsAndWaitingReaders) {
    auto manager = std::make_unique<NetworkManager>(Options{});
    manager->add_link(receiver_config(1, false));
    ASSERT_TRUE(manager->wait_for_link(uuid_of(1), 10s));
    for (int i = 0; i < 20; ++i) {
        manager->send(bytes({0x01}), 1);
    }
    auto waiting = std::async(std::launch::async, [&] { return manager->receive(2, 60s).reason; });
    manager->interrupt_receive(2);
    EXPECT_EQ(waiting.get(), ReceiveOutcome::Reason::Closed);
    manager.reset();
}

} // namespace
} // namespace net::network_manager
