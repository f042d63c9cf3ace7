// Configurator input over a real loopback link (packet type 6) next to a TLS
// connection: the client's numbering, event groups, and the server draining
// the datagrams once per frame.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "net/link/network_manager.h"
#include "network/loopback_link.h"
#include "network/network_manager_threaded_api.h"
#include "services/com_channel/com_channel_manager.h"
#include "services/configurator/configurator_client.h"
#include "services/configurator/configurator_protocol.h"
#include "services/configurator/configurator_server.h"
#include "services/configurator/configurator_test_support.h"
#include "services/configurator/test_certificates.h"
#include "utils/temp_folder.h"

using namespace Kavo;
using namespace Kavo::configurator;
using namespace std::chrono_literals;
using Kavo::test::wait_until;

namespace {

// Sets byte 0 to n and leaves the rest zero, which is the id that a link made by loopback_link(n,
// ...) is waited for under.
net::link::LinkUuid link_uuid(u8 n) {
    net::link::LinkUuid id{};
    id[0] = n;
    return id;
}

net::network_manager::NetworkManager& raw(NetworkManagerThreadedApi& api) {
    return *network_manager_raw_handle(api.getHandle());
}

// Streamer and operator live in one process with a network manager each: link 1 receives for the
// server, link 2 sends to link 1's port. Datagrams pass through real sockets, so the tests poll
// with frame() instead of expecting a send to show at once.
class ConfiguratorLink : public Kavo::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The streamer receives on a bound port; the operator sends to it.
        FfiLinkSettings receiver = Kavo::test::loopback_link(1, true, 0);
        ASSERT_TRUE(streamerNet.addLink(&receiver));
        ASSERT_TRUE(raw(streamerNet).wait_for_link(link_uuid(1), 10s));
        // Link 1 was added with port 0, so its real port can be read only once the link is up. The
        // sender on link 2 needs that number, which fixes the order of these steps.
        const u16 port = raw(streamerNet).link_local_address(link_uuid(1))->port();
        FfiLinkSettings sender = Kavo::test::loopback_link(2, false, port);
        ASSERT_TRUE(operatorNet.addLink(&sender));
        ASSERT_TRUE(raw(operatorNet).wait_for_link(link_uuid(2), 10s));
        authority.emplace(root(), "link");
        server = configurator_server_create();
        client = configurator_client_create();
    }
    void TearDown() override {
        configurator_client_destroy(client);
        configurator_server_destroy(server);
        TempFolderTest::TearDown();
    }

    // One streamer frame: drain link datagrams, latch.
    void frame() {
        configurator_server_update(server, streamerNet.getHandle(), &comChannels);
        // The tests read the connected flag after this latch; a wait loop without it could keep
        // looking at an old value.
        configurator_server_latch_connected(server);
    }

    // A TLS-authenticated operator, so plain-link input counts.
    void connectTls() {
        const TlsFiles serverFiles = authority->issue("server", {"server", "kavo-configurator.test"});
        configurator_server_set_tls_files(server, serverFiles);
        configurator_server_set_mdns(server, "", false);
        configurator_server_set_listen_address(server, "127.0.0.1");
        configurator_server_start(server, 0);
        const std::string address = "127.0.0.1:" + std::to_string(configurator_server_listening_port(server, 10000));
        configurator_client_set_tls_files(client, authority->issue("client", {"operator", ""}));
        // The connect call is upkeep, not a one-off: it is repeated with the same arguments until
        // the server has seen the client, and frame() in the same pass lets the server latch that.
        ASSERT_TRUE(wait_until(
            [&] {
                configurator_client_connect(client, "127.0.0.1:0", address.c_str(), 10, 10, 1.0f);
                frame();
                return configurator_server_is_connected(server);
            },
            15s));
    }

    NetworkManagerThreadedApi streamerNet = NetworkManagerThreadedApi::create(true);
    NetworkManagerThreadedApi operatorNet = NetworkManagerThreadedApi::create(true);
    ComChannelManager comChannels;
    // Optional because it is built from root(), which SetUp uses only after the base class has set
    // itself up.
    std::optional<Kavo::test::TestAuthority> authority;
    ConfiguratorServerHandle* server = nullptr;
    ConfiguratorClientHandle* client = nullptr;
};

} // namespace

TEST_F(ConfiguratorLink, PlainLinkInputCountsOnlyBesideATlsClient) {
    EXPECT_EQ(client_next_link_sequence(client), 64511);
    // Sent once, outside the wait, so the counter must reach exactly 1. It is a Configure, which
    // would connect the server if it counted.
    configurator_client_send_configure(client, 1024, 768, 3.0f, operatorNet.getHandle());
    ASSERT_TRUE(wait_until(
        [&] {
            frame();
            return configurator_server_link_counters(server).unauthenticated == 1;
        },
        10s));
    EXPECT_FALSE(configurator_server_is_connected(server));

    connectTls();
    // The operator's first datagram (numbered 64512) is taken: nothing before it counted.
    configurator_client_send_mouse(client, ConfiguratorMouseState{7, 8, 0, 0, 1, 0}, operatorNet.getHandle());
    // The server's mouse x starts at 0, so 7 can only come from this datagram.
    ASSERT_TRUE(wait_until(
        [&] {
            frame();
            ConfiguratorMouse mouse;
            configurator_server_get_mouse(server, &mouse);
            return mouse.x == 7;
        },
        10s));
    EXPECT_TRUE(configurator_server_is_link_active(server));

    // 40 events over the link: three messages of 16, 16 and 8, numbered in turn.
    std::vector<ConfiguratorClientEvent> events(40);
    // Kind 3 is a character event. Its payload is the index i, so a lost, repeated or reordered
    // event shows in the comparison below.
    for (u32 i = 0; i < 40; ++i) {
        events[i].kind = 3;
        std::memcpy(events[i].payload, &i, sizeof(i));
    }
    const u16 before = client_next_link_sequence(client);
    configurator_client_send_events(client, events.data(), 40, operatorNet.getHandle());
    // With 64511 and 64512 used, the three messages take 64513 to 64515 and 64516 comes next. The
    // cast brings the int sum back to 16 bits, where the counter wraps.
    EXPECT_EQ(client_next_link_sequence(client), static_cast<u16>(before + 3));
    std::vector<GuiEventRecord> polled;
    ASSERT_TRUE(wait_until(
        [&] {
            frame();
            GuiEventRecord batch[64];
            // n goes in as the room in batch and comes back as the number of records taken, so it
            // is set anew on each pass; an empty poll gives 0 and appends nothing.
            i32 n = 64;
            configurator_server_poll_events(server, batch, &n);
            polled.insert(polled.end(), batch, batch + n);
            return polled.size() >= 40;
        },
        10s));
    ASSERT_EQ(polled.size(), 40u);
    for (u32 i = 0; i < 40; ++i) {
        u32 cp = 0;
        std::memcpy(&cp, polled[i].payload, sizeof(cp));
        EXPECT_EQ(cp, i);
    }
    EXPECT_EQ(configurator_server_link_counters(server).outOfOrder, 0u);
}

TEST(ConfiguratorClientSequence, WrapsFrom65535ToZero) {
    ConfiguratorClientHandle* client = configurator_client_create();
    NetworkManagerThreadedApi net = NetworkManagerThreadedApi::create(true); // no links: sends go nowhere
    // 64511 + 1025 = 65536, which is 0 in 16 bits; the last send of the loop carries 65535. A send
    // uses up a number even with no link to carry it.
    for (int i = 0; i < 1025; ++i) {
        configurator_client_send_disconnect(client, net.getHandle());
    }
    EXPECT_EQ(client_next_link_sequence(client), 0);
    configurator_client_send_disconnect(client, net.getHandle());
    EXPECT_EQ(client_next_link_sequence(client), 1);
    configurator_client_destroy(client);
}
