// The network manager service reconciling its links with the configured list
// on real loopback links while datagrams flow.
#include "network/network_manager_service.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/link/network_manager.h"
#include "network/link_uuid.h"
#include "support/render_thread.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;

using test::link_uuid;

net::network_manager::NetworkManager& side(NetworkManager& m) {
    return *network_manager_raw_handle(m.getThreadedApi().getHandle());
}

Config::LinkSettings receiver_link(const char* name) {
    Config::LinkSettings l;
    l.name = name;
    l.mode = Config::LinkMode::receiver;
    l.bind_ip = "127.0.0.1";
    l.receive_port = 0;
    l.p2p_settings.enable = false;
    return l;
}

Config::LinkSettings sender_link(const char* name, u16 port) {
    Config::LinkSettings l;
    l.name = name;
    l.mode = Config::LinkMode::sender;
    l.bind_ip = "127.0.0.1";
    l.destination_ip = "127.0.0.1";
    l.destination_port = port;
    l.p2p_settings.enable = false;
    return l;
}

u64 received_bytes(NetworkManager& m, const Uuid& link) {
    u64 totals[2] = {};
    return m.getThreadedApi().getLinkByteTotals(link, totals) ? totals[0] : 0;
}

// Waits (bounded) until `condition` holds.
template <typename F> bool eventually(F condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(NetworkManagerServiceTest, SoftChangesAreOnlyDestinationAndAllowedKeys) {
    const Config::LinkSettings base = sender_link("a", 1000);
    struct Case {
        const char* name;
        void (*edit)(Config::LinkSettings&);
        bool soft;
    };
    const Case cases[] = {
        {"destination address", [](Config::LinkSettings& l) { l.destination_ip = "127.0.0.2"; }, true},
        {"destination port", [](Config::LinkSettings& l) { l.destination_port = 1001; }, true},
        {"allowed keys", [](Config::LinkSettings& l) { l.encryption_settings.allowed_public_keys = {"k"}; },
         true},
        {"destination and name",
         [](Config::LinkSettings& l) {
             l.destination_ip = "127.0.0.2";
             l.name = "b";
         },
         false},
        {"bonding range", [](Config::LinkSettings& l) { l.bonding_packet_end_range = 0.5f; }, false},
        {"key path", [](Config::LinkSettings& l) { l.encryption_settings.private_key_path = "x"; }, false},
    };
    for (const Case& c : cases) {
        Config::LinkSettings changed = base;
        c.edit(changed);
        std::vector<Config::Change> changes;
        changed.diff(base, &changes);
        EXPECT_EQ(is_soft_link_change(changes), c.soft) << c.name;
    }
}

// The managers belong to the render thread.
void reconciles_links_while_traffic_flows();
TEST(NetworkManagerServiceTest, ReconcilesLinksWhileTrafficFlows) {
    test::run_as_render_thread(reconciles_links_while_traffic_flows);
}

void reconciles_links_while_traffic_flows() {
    NetworkManager player = NetworkManager::create({});
    NetworkManager streamer = NetworkManager::create({});

    std::vector<Config::LinkSettings> playerLinks;
    player.update(playerLinks); // empty at first: nothing to add
    EXPECT_EQ(player.linkStateResetCount(), 0u);

    playerLinks.push_back(receiver_link("A"));
    player.update(playerLinks);
    const Uuid a = playerLinks[0].uuid;
    ASSERT_TRUE(side(player).wait_for_link(link_uuid(a), 10s));
    const u16 portA = side(player).link_local_address(link_uuid(a))->port();

    std::vector<Config::LinkSettings> streamerLinks{sender_link("B", portA)};
    streamer.update(streamerLinks);
    ASSERT_TRUE(side(streamer).wait_for_link(link_uuid(streamerLinks[0].uuid), 10s));

    std::atomic<bool> running{true};
    std::thread traffic([&] {
        const u8 datagram[64] = {1};
        while (running) {
            streamer.getThreadedApi().sendData(datagram, sizeof(datagram), 2);
            std::this_thread::sleep_for(2ms);
        }
    });
    std::atomic<u64> received{0};
    std::thread drain([&] {
        u8 buffer[2048];
        while (running) {
            if (player.getThreadedApi().receiveData(buffer, sizeof(buffer), 2, 50) > 0) {
                received++;
            }
        }
    });

    ASSERT_TRUE(eventually([&] { return received_bytes(player, a) > 0; }));

    // Add C beside A: A keeps running, C appears.
    playerLinks.push_back(receiver_link("C"));
    player.update(playerLinks);
    const Uuid c = playerLinks[1].uuid;
    ASSERT_TRUE(side(player).wait_for_link(link_uuid(c), 10s));
    const u16 portC = side(player).link_local_address(link_uuid(c))->port();
    EXPECT_EQ(player.linkStateResetCount(), 2u);

    // Only the destination changes: the sender is reconfigured in place and
    // the datagrams now reach C.
    player.cachePublicKey(streamerLinks[0].uuid, "key");
    streamerLinks[0].destination_port = portC;
    const u64 resetsBefore = streamer.linkStateResetCount();
    streamer.update(streamerLinks);
    EXPECT_EQ(streamer.linkStateResetCount(), resetsBefore + 1);
    ASSERT_TRUE(eventually([&] { return received_bytes(player, c) > 0; }));

    // Name and destination together: a full reconfiguration, back to A.
    const u64 onA = received_bytes(player, a);
    streamerLinks[0].destination_port = portA;
    streamerLinks[0].name = "B2";
    streamer.update(streamerLinks);
    ASSERT_TRUE(eventually([&] { return received_bytes(player, a) > onA; }));
    EXPECT_EQ(streamer.runningLinks()[0].name, "B2");

    // Swapping the two receivers neither adds nor removes, but restarts the
    // statistics and forgets cached keys.
    player.cachePublicKey(a, "public");
    const u64 resetsBeforeSwap = player.linkStateResetCount();
    std::swap(playerLinks[0], playerLinks[1]);
    player.update(playerLinks);
    EXPECT_EQ(player.linkStateResetCount(), resetsBeforeSwap + 1);
    EXPECT_EQ(player.cachedPublicKey(a), nullptr);
    const u64 onAAfterSwap = received_bytes(player, a);
    ASSERT_TRUE(eventually([&] { return received_bytes(player, a) > onAAfterSwap; }));

    // A changed uuid is a removal and an addition.
    const Uuid oldC = playerLinks[0].uuid;
    playerLinks[0].uuid = generate_uuid();
    player.update(playerLinks);
    ASSERT_TRUE(side(player).wait_for_link(link_uuid(playerLinks[0].uuid), 10s));
    i32 index = 0;
    EXPECT_TRUE(eventually([&] { return !player.getThreadedApi().getLinkIndex(oldC, &index); }));

    // Emptying the list removes every running link.
    playerLinks.clear();
    player.update(playerLinks);
    EXPECT_TRUE(eventually([&] { return !player.getThreadedApi().getLinkIndex(a, &index); }));
    EXPECT_TRUE(player.runningLinks().empty());

    running = false;
    traffic.join();
    drain.join();
    EXPECT_GT(received.load(), 0u);
}

// A relay move's last step in one update: the replacement link's drop rule
// is cleared and the old link removed. Every datagram sent meanwhile leaves
// on one of the two (or both): none is sent on neither while the old link's
// threads are joined. Several moves back and forth between two receivers;
// each datagram carries its number, and every number arrives.
void a_link_that_starts_sending_goes_ahead_of_one_that_leaves() {
    NetworkManager player = NetworkManager::create({});
    NetworkManager streamer = NetworkManager::create({});
    // A receiver link of its own for each path, as the player gets one for
    // each relay it is moved to: a link that already holds a peer takes
    // another sender only once that peer has given way.
    constexpr int kMoves = 6;
    std::vector<Config::LinkSettings> playerLinks;
    for (int i = 0; i <= kMoves; ++i) {
        playerLinks.push_back(receiver_link(("R" + std::to_string(i)).c_str()));
    }
    player.update(playerLinks);
    u16 ports[kMoves + 1] = {};
    for (int i = 0; i <= kMoves; ++i) {
        ASSERT_TRUE(side(player).wait_for_link(link_uuid(playerLinks[i].uuid), 10s));
        ports[i] = side(player).link_local_address(link_uuid(playerLinks[i].uuid))->port();
    }
    std::vector<Config::LinkSettings> streamerLinks{sender_link("first", ports[0])};
    streamer.update(streamerLinks);
    ASSERT_TRUE(side(streamer).wait_for_link(link_uuid(streamerLinks[0].uuid), 10s));

    std::atomic<bool> sending{true};
    std::atomic<bool> draining{true};
    std::atomic<u32> sent{0};
    std::thread traffic([&] {
        u8 datagram[64] = {};
        while (sending) {
            const u32 number = sent.load();
            std::memcpy(datagram, &number, sizeof(number));
            streamer.getThreadedApi().sendData(datagram, sizeof(datagram), 2);
            sent = number + 1;
            std::this_thread::sleep_for(100us);
        }
    });
    std::mutex arrivedMutex;
    std::vector<bool> arrived;
    std::atomic<u32> arrivals{0};
    std::thread drain([&] {
        u8 buffer[2048];
        while (draining) {
            if (player.getThreadedApi().receiveData(buffer, sizeof(buffer), 2, 50) >= 4) {
                u32 number = 0;
                std::memcpy(&number, buffer, sizeof(number));
                std::lock_guard lock(arrivedMutex);
                if (number >= arrived.size()) {
                    arrived.resize(number + 1, false);
                }
                arrived[number] = true;
                arrivals++;
            }
        }
    });
    ASSERT_TRUE(eventually([&] { return arrivals.load() > 0; }));

    for (int move = 1; move <= kMoves; ++move) {
        const Uuid receiver = playerLinks[move].uuid;
        Config::LinkSettings replacement = sender_link("replacement", ports[move]);
        replacement.drop_outgoing_packets = true;
        streamerLinks.push_back(replacement);
        streamer.update(streamerLinks);
        ASSERT_TRUE(side(streamer).wait_for_link(link_uuid(replacement.uuid), 10s));

        streamerLinks.erase(streamerLinks.begin());
        streamerLinks[0].drop_outgoing_packets = false;
        streamer.update(streamerLinks);
        const u64 before = received_bytes(player, receiver);
        ASSERT_TRUE(eventually([&] { return received_bytes(player, receiver) > before + 50 * 64; }));
    }
    sending = false;
    traffic.join();
    const u32 total = sent.load();
    const auto missing = [&] {
        std::lock_guard lock(arrivedMutex);
        std::vector<u32> numbers;
        for (u32 n = 0; n < total; ++n) {
            if (n >= arrived.size() || !arrived[n]) {
                numbers.push_back(n);
            }
        }
        return numbers;
    };
    // What the receiving side itself dropped (its queue full, its socket's
    // buffer full: a loaded machine starving the drain) is not the move's.
    const auto receiver_drops = [&] {
        u64 drops = 0;
        for (const Config::LinkSettings& link : playerLinks) {
            if (auto counts = side(player).link_drop_counts(link_uuid(link.uuid))) {
                for (u64 count : *counts) {
                    drops += count;
                }
            }
            drops += side(player).link_socket_drops(link_uuid(link.uuid)).value_or(0);
        }
        return drops;
    };
    // Once the sockets are drained, every number sent has arrived.
    EXPECT_TRUE(eventually([&] { return missing().size() <= receiver_drops(); }))
        << missing().size() << " of " << total << " datagrams never arrived (the receiver dropped "
        << receiver_drops() << "), the first " << (missing().empty() ? 0u : missing().front());
    draining = false;
    drain.join();
}

TEST(NetworkManagerServiceTest, ALinkThatStartsSendingGoesAheadOfOneThatLeaves) {
    test::run_as_render_thread(a_link_that_starts_sending_goes_ahead_of_one_that_leaves);
}

} // namespace
} // namespace Kavo
