// Kavo::ConfiguratorServer as the window sees it: the operator's input in the
// window's own records, and the holder's contract.
#include <gtest/gtest.h>

#include <cstring>

#include "services/configurator/configurator_protocol.h"
#include "services/configurator_server/configurator_server.h"

namespace Kavo {
namespace {
// A namespace of its own: the configurator's other tests, compiled in the
// same unit, have helpers of the same names.
namespace server_service_test {

using namespace configurator;

// One message as if it came over an encrypted link.
void feed(ConfiguratorServer& server, u16 sequence, PlayerToZirodavaMessage m) {
    std::vector<u8> bytes;
    encode(PlayerToZirodavaUdpMessage{sequence, std::move(m)}, &bytes);
    configurator_server_apply_link_datagram(server.getHandle(), bytes.data(), static_cast<i32>(bytes.size()), true);
}

TEST(ConfiguratorServerService, EmptyHolderConvertsToFalseAndAbortsOnUse) {
    // Threads of the program's earlier cases may still run (and hold the
    // log's lock): a child forked beside them could wait on it for ever, so
    // the death check runs in a freshly started copy of the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ConfiguratorServer empty;
    EXPECT_FALSE(empty);
    EXPECT_DEATH(empty.isConnected(), "Assertion failed: .*configurator_server.cpp");
    ConfiguratorServer server = ConfiguratorServer::New::create();
    EXPECT_TRUE(server);
    ConfiguratorServer moved = std::move(server);
    EXPECT_TRUE(moved);
}

TEST(ConfiguratorServerService, WindowReadsTheOperatorsInputAsItsOwn) {
    ConfiguratorServer server = ConfiguratorServer::New::create();
    WindowEvent events[4];
    i32 count = 4;
    server.getClientEvents(events, &count);
    EXPECT_EQ(count, 0);

    feed(server, 1, Configure{1600, 900, 6.0f});
    feed(server, 2, Mouse{3, 4, false, true, false});
    feed(server, 3, Events{{GuiEventKey{65, 30, 1, 2}, GuiEventScroll{0.0, -2.0}}});
    feed(server, 4, Clipboard{"clip"});
    // The connection state changes only at the frame's end.
    EXPECT_FALSE(server.isConnected());
    server.endFrame();
    EXPECT_TRUE(server.isConnected());
    EXPECT_EQ(server.getClientViewSize(), (Vec2i{1600, 900}));
    ConfiguratorClientMouse mouse;
    server.getClientMouse(&mouse);
    EXPECT_EQ(mouse.x, 3);
    EXPECT_FALSE(mouse.buttons[0]);
    EXPECT_TRUE(mouse.buttons[1]);

    count = 4;
    server.getClientEvents(events, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(events[0].type(), static_cast<WindowEventType>(0));
    EXPECT_EQ(events[0].get<i32>(8), 65);
    EXPECT_EQ(events[0].get<i32>(20), 2);
    EXPECT_EQ(events[1].get<r64>(16), -2.0);

    char text[8];
    EXPECT_FALSE(server.getClientClipboard(text, 0));
    EXPECT_TRUE(server.getClientClipboard(text, sizeof(text)));
    EXPECT_STREQ(text, "clip");
}

} // namespace server_service_test
} // namespace
} // namespace Kavo
