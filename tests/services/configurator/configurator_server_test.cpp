// The configurator server's state through its flat functions, fed by link
// datagrams: who may drive the GUI, the event queue bound, clipboards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "services/configurator/configurator_protocol.h"
#include "services/configurator/configurator_server.h"
#include "services/configurator/configurator_test_support.h"

using namespace Kavo;
using namespace Kavo::configurator;

namespace {

class ConfiguratorServerState : public ::testing::Test {
protected:
    void TearDown() override { configurator_server_destroy(server_); }

    void datagram(u16 sequence, PlayerToZirodavaMessage message, bool encrypted = true) {
        std::vector<u8> bytes;
        encode(PlayerToZirodavaUdpMessage{sequence, std::move(message)}, &bytes);
        configurator_server_apply_link_datagram(server_, bytes.data(), static_cast<i32>(bytes.size()), encrypted);
    }
    bool connected() {
        configurator_server_latch_connected(server_);
        return configurator_server_is_connected(server_);
    }
    Events chars(u32 first, int count) {
        Events e;
        for (int i = 0; i < count; ++i) {
            e.events.push_back(GuiEventChar{first + static_cast<u32>(i)});
        }
        return e;
    }

    ConfiguratorServerHandle* server_ = configurator_server_create();
};

} // namespace

TEST_F(ConfiguratorServerState, InitialValues) {
    ConfiguratorConfig config;
    configurator_server_get_config(server_, &config);
    EXPECT_EQ(config.width, 0);
    EXPECT_EQ(config.height, 0);
    EXPECT_FLOAT_EQ(config.bitrate_mbps, 2.0f);
    ConfiguratorMouse mouse;
    configurator_server_get_mouse(server_, &mouse);
    EXPECT_EQ(mouse.x + mouse.y + mouse.left + mouse.right + mouse.middle, 0);
    EXPECT_FALSE(connected());
    EXPECT_FALSE(configurator_server_is_link_active(server_));
}

TEST_F(ConfiguratorServerState, PlainLinkInputWithoutATlsClientIsDropped) {
    // Anyone on the network could send these: without an encrypted link or an
    // authenticated client nothing is applied.
    datagram(1, Configure{800, 600, 5.0f}, /*encrypted=*/false);
    datagram(2, Clipboard{"paste me"}, false);
    EXPECT_FALSE(connected());
    EXPECT_FALSE(configurator_server_is_link_active(server_));
    char text[16];
    EXPECT_FALSE(configurator_server_get_clipboard(server_, text, sizeof(text)));
    EXPECT_EQ(configurator_server_link_counters(server_).unauthenticated, 2u);
}

TEST_F(ConfiguratorServerState, EncryptedLinkConfigureConnectsAndSequenceRuleApplies) {
    // The client's numbering starts at 64511: the first datagram is taken.
    datagram(64511, Configure{800, 600, 5.0f});
    EXPECT_TRUE(connected());
    EXPECT_TRUE(configurator_server_is_link_active(server_));
    ConfiguratorConfig config;
    configurator_server_get_config(server_, &config);
    EXPECT_EQ(config.width, 800);
    // A duplicate is dropped and counted; an undecodable one changes nothing.
    datagram(64511, Mouse{5, 5, true, false, false});
    const u8 junk[] = {1, 2, 3};
    configurator_server_apply_link_datagram(server_, junk, sizeof(junk), true);
    configurator_server_apply_link_datagram(server_, junk, 0, true);
    ConfiguratorMouse mouse;
    configurator_server_get_mouse(server_, &mouse);
    EXPECT_EQ(mouse.x, 0);
    const ConfiguratorLinkCounters counters = configurator_server_link_counters(server_);
    EXPECT_EQ(counters.outOfOrder, 1u);
    EXPECT_EQ(counters.undecodable, 2u);
    datagram(64512, Mouse{5, 6, true, false, true});
    configurator_server_get_mouse(server_, &mouse);
    EXPECT_EQ(mouse.y, 6);
    EXPECT_EQ(mouse.middle, 1);
    datagram(64513, Disconnect{});
    EXPECT_FALSE(connected());
}

TEST_F(ConfiguratorServerState, LinkSilenceOfFiveSecondsDisconnects) {
    datagram(10, Configure{800, 600, 5.0f});
    datagram(11, Mouse{5, 6, true, false, false});
    configurator_server_update_timers(server_);
    EXPECT_TRUE(connected());
    const u64 session = configurator_server_input_session(server_);
    const auto start = std::chrono::steady_clock::now();
    // Waits for the 5 s silence itself (bound far above it).
    ASSERT_TRUE(Kavo::test::wait_until(
        [&] {
            configurator_server_update_timers(server_);
            return !configurator_server_is_link_active(server_);
        },
        std::chrono::seconds(15)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_FALSE(connected());
    ConfiguratorMouse mouse;
    configurator_server_get_mouse(server_, &mouse);
    EXPECT_EQ(mouse.left, 0) << "the silent client's button stays down";
    EXPECT_NE(configurator_server_input_session(server_), session);
    // After the silence the next datagram is taken whatever its number.
    datagram(3, Configure{800, 600, 5.0f});
    EXPECT_TRUE(connected());
}

// A client's input ends with its session: a Disconnect (and the link's
// silence, below) releases its buttons, drops the events it queued and
// counts the input session on, so the window releases what it pressed.
TEST_F(ConfiguratorServerState, AClientsButtonsAndQueuedEventsEndWithItsInput) {
    datagram(1, Configure{800, 600, 5.0f});
    datagram(2, Mouse{5, 6, true, true, true});
    datagram(3, chars(65, 4));
    const u64 session = configurator_server_input_session(server_);
    datagram(4, Disconnect{});
    ConfiguratorMouse mouse;
    configurator_server_get_mouse(server_, &mouse);
    EXPECT_EQ(mouse.left + mouse.right + mouse.middle, 0);
    EXPECT_EQ(mouse.x, 5) << "the pointer stays where it was";
    GuiEventRecord out[8];
    i32 count = 8;
    configurator_server_poll_events(server_, out, &count);
    EXPECT_EQ(count, 0);
    EXPECT_NE(configurator_server_input_session(server_), session);
}

TEST_F(ConfiguratorServerState, EventQueueKeepsTheNewest128BeforeEachBatch) {
    datagram(1, chars(0, 100));
    datagram(2, chars(100, 100));
    datagram(3, chars(200, 100));
    std::vector<GuiEventRecord> out(400);
    i32 count = 400;
    configurator_server_poll_events(server_, out.data(), &count);
    ASSERT_EQ(count, 228);
    u32 first = 0;
    std::memcpy(&first, out[0].payload, sizeof(first));
    EXPECT_EQ(first, 72u); // 200 queued, trimmed to the newest 128 (72..199), then 100 more
    EXPECT_EQ(out[0].kind, 3u);
}

TEST_F(ConfiguratorServerState, PollEventsTakesTheOldestUpToTheCount) {
    datagram(1, chars(10, 3));
    GuiEventRecord out[10];
    i32 count = 2;
    configurator_server_poll_events(server_, out, &count);
    EXPECT_EQ(count, 2);
    u32 cp = 0;
    std::memcpy(&cp, out[1].payload, sizeof(cp));
    EXPECT_EQ(cp, 11u);
    count = 10;
    configurator_server_poll_events(server_, out, &count);
    EXPECT_EQ(count, 1);
    count = 10;
    configurator_server_poll_events(server_, out, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(ConfiguratorServerState, ClipboardTextIsCutToTheBufferAndTakenOnce) {
    datagram(1, Clipboard{"abcdef"});
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_TRUE(configurator_server_get_clipboard(server_, buffer, 4));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_FALSE(configurator_server_get_clipboard(server_, buffer, 4));
}

TEST_F(ConfiguratorServerState, StreamerClipboardIsDiscardedWhileNoClientIsConnected) {
    std::string text;
    configurator_server_set_clipboard(server_, "lost");
    datagram(1, Configure{1, 1, 1.0f});
    EXPECT_FALSE(configurator_server_take_clipboard_out(server_, &text));
    configurator_server_set_clipboard(server_, "bad \xff byte");
    EXPECT_TRUE(configurator_server_take_clipboard_out(server_, &text));
    EXPECT_EQ(text, "bad \xef\xbf\xbd byte");
}

TEST(ConfiguratorServerDeath, NullArgumentsEndTheProcess) {
    // The server runs threads of its own: a child forked beside them could
    // inherit a lock one of them holds (the log's) and wait on it for ever,
    // so each death check runs in a freshly started copy of the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ConfiguratorServerHandle* server = configurator_server_create();
    EXPECT_DEATH(configurator_server_get_config(server, nullptr), "assertion failed: !config.is_null\\(\\)");
    EXPECT_DEATH(configurator_server_send_video_frame(server, nullptr, 4, 0), "assertion failed: !data.is_null\\(\\)");
    configurator_server_destroy(server);
}
