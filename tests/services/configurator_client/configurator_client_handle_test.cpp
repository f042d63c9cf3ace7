// The configurator client handle over a real client: moves leave the source
// empty and keep one live client (the sanitizer pass sees a client a move
// assignment failed to release), forwarding without a connection, and the
// abort of every operation on an empty handle with its own line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "services/configurator/configurator_test_support.h"
#include "services/configurator_client/configurator_client.h"

namespace Kavo {
namespace {

void on_frame(const u8*, u32, u8, void*) {}

TEST(ConfiguratorClientHandle, MovesLeaveTheSourceEmptyAndKeepOneClient) {
    ConfiguratorClient empty;
    EXPECT_FALSE(empty.isValid());

    ConfiguratorClient a = ConfiguratorClient::create();
    ASSERT_TRUE(a.isValid());
    ConfiguratorClient b(std::move(a));
    EXPECT_FALSE(a.isValid()); // NOLINT(bugprone-use-after-move): moved-from handles are empty
    EXPECT_TRUE(b.isValid());

    // Assigned over a live client: the old one is released, the new one held.
    ConfiguratorClient c = ConfiguratorClient::create();
    b = std::move(c);
    EXPECT_TRUE(b.isValid());
    EXPECT_FALSE(c.isValid()); // NOLINT(bugprone-use-after-move)
    // An empty handle assigned over a live one leaves it empty (and releases it).
    ConfiguratorClient d = ConfiguratorClient::create();
    d = ConfiguratorClient();
    EXPECT_FALSE(d.isValid());
    // Onto itself: nothing changes.
    ConfiguratorClient& self = b;
    b = std::move(self);
    EXPECT_TRUE(b.isValid());
}

TEST(ConfiguratorClientHandle, ForwardsWithoutAConnection) {
    ConfiguratorClient client = ConfiguratorClient::create();
    EXPECT_FALSE(client.isConnected());
    // Directly without a connection: dropped by the client, nothing fails.
    client.sendMouse(ConfiguratorMouseState{10, 20, 1, 0, 0, 0}, nullptr);
    ConfiguratorClientEvent events[2];
    client.sendEvents(events, 2, nullptr);
    client.sendClipboard("text", nullptr);
    int user = 0;
    client.addFrameListener(on_frame, &user);
    client.removeFrameListener(&user);
    char buffer[16] = "unchanged";
    EXPECT_FALSE(client.takeClipboard(buffer, sizeof(buffer)));
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
}

// The entity asks for the connection every frame: a bind address that is no
// address is said once, not once a frame, and again only when it changes.
TEST(ConfiguratorClientHandle, AnUnparsableBindAddressIsSaidOncePerText) {
    test::LogLines log;
    ConfiguratorClient client = ConfiguratorClient::create();
    for (int frame = 0; frame < 200; ++frame) {
        EXPECT_FALSE(client.connect("127.0.0.1:9", "not an address", 1280, 720, 8));
    }
    // times(): the console folds a repeated line into its first entry.
    EXPECT_EQ(log.times("Unable to parse not an address as an IP address"), 1) << log.all();
    EXPECT_EQ(log.times("Unable to parse"), 1) << log.all();
}

TEST(ConfiguratorClientHandleDeathTest, EveryOperationOnAnEmptyHandleAbortsWithItsLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ConfiguratorClient moved = ConfiguratorClient::create();
    ConfiguratorClient taker(std::move(moved));
    ConfiguratorClient& h = moved; // moved from: empty
    ConfiguratorMouseState mouse;
    ConfiguratorClientEvent event;
    PodVec<ConfiguratorServerInfo> servers;
    char buffer[8];
    // A non-null stand-in for a network manager, never reached: the empty handle aborts first.
    auto* network = reinterpret_cast<NetworkManagerHandle*>(&event);
    const std::pair<int, std::function<void()>> cases[] = {
        {119, [&] { h.isConnected(); }},
        {124, [&] { h.sendViewSettings(640, 480, 0.0, network); }},
        {129, [&] { h.connect("127.0.0.1:1", "127.0.0.1:0", 640, 480, 5); }},
        {134, [&] { h.disconnect(); }},
        {139, [&] { h.sendStop(network); }},
        {144, [&] { h.sendMouse(mouse, nullptr); }},
        {149, [&] { h.sendEvents(&event, 1, nullptr); }},
        {154, [&] { h.addFrameListener(on_frame, nullptr); }},
        {159, [&] { h.removeFrameListener(nullptr); }},
        {164, [&] { h.receiveClipboard(Uuid(), nullptr); }},
        {169, [&] { h.getDiscoveredServers(&servers); }},
        {174, [&] { h.takeClipboard(buffer, sizeof(buffer)); }},
        {179, [&] { h.sendClipboard("x", nullptr); }},
    };
    for (const auto& [line, call] : cases) {
        const std::string message = "Assertion failed: src/services/configurator_client, " + std::to_string(line);
        EXPECT_DEATH(call(), message) << line;
    }
}

} // namespace
} // namespace Kavo
