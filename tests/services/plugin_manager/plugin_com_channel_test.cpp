// Com channel messages through the plug-in's records between two stations on
// loopback: the plug-in sends in a frame of station A and reads in a later
// frame of station B; sizes, indexes and buffers are checked at the boundary.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../com_channel/com_channel_stations.h"
#include "plugin_test_support.h"

namespace Kavo::test {
namespace {

class PluginComChannelTest : public PluginInstanceTest {
protected:
    void SetUp() override {
        PluginInstanceTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(connect_stations(b_, a_, Uuid{{0xb0}}, Uuid{{0xa0}}));
    }
    // One frame of a station with the plug-in running on it.
    void frameOn(ComChannelStation& station, const std::function<void(KavoPluginUpdateParams_s&)>& body) {
        host_.channels = &station.channels;
        station.channels.update(station.settings);
        inUpdate(body);
        station.channels.endFrame();
        host_.channels = nullptr;
    }
    ComChannelStation b_; // receives on its bound port
    ComChannelStation a_; // sends to it
};

TEST_F(PluginComChannelTest, MessagesSentOnOneStationAreReadOnTheOtherInALaterFrame) {
    const std::string big(65535, 'x');
    const std::string tooBig(65536, 'y');
    const com_channel::StatisticsView before = b_.channels.statistics();
    frameOn(a_, [&](KavoPluginUpdateParams_s& r) {
        EXPECT_EQ(r.com_channel_max_message_size(), 65535);
        r.com_channel_send_message_raw("PLUGIN_TEST", "first", 5);
        r.com_channel_send_message_raw("PLUGIN_TEST", "second!", 7);
        r.com_channel_send_message_raw("PLUGIN_BIG", big.data(), static_cast<int32_t>(big.size()));
        r.com_channel_send_message_raw("PLUGIN_BIG", tooBig.data(), static_cast<int32_t>(tooBig.size()));
        r.com_channel_send_message_raw("PLUGIN_TEST", nullptr, 5);
        r.com_channel_send_message_raw(nullptr, "x", 1);
        r.com_channel_send_message_raw("PLUGIN_TEST", "x", 0);
    });

    // The large message goes out first, in some fifty fragments, and the packet
    // with the two small ones after it. B's frames wait until its receiver has
    // delivered all three, so that a frame boundary cannot fall between them
    // (each frame hands on what came before it).
    auto allDelivered = [&] {
        const com_channel::StatisticsView now = b_.channels.statistics();
        return now.receiver.deliveredLargeMessages > before.receiver.deliveredLargeMessages &&
               now.receiver.deliveredMessages >= before.receiver.deliveredMessages + 2;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!allDelivered() && std::chrono::steady_clock::now() < deadline) {
        a_.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Station B pumps frames until both ids arrived; the plug-in reads them in that frame.
    bool read = false;
    while (!read && std::chrono::steady_clock::now() < deadline) {
        a_.frame();
        frameOn(b_, [&](KavoPluginUpdateParams_s& r) {
            if (r.com_channel_message_count("PLUGIN_TEST") < 2 || r.com_channel_message_count("PLUGIN_BIG") < 1) {
                return;
            }
            read = true;
            EXPECT_EQ(r.com_channel_message_count("PLUGIN_TEST"), 2);
            EXPECT_EQ(r.com_channel_message_count("PLUGIN_BIG"), 1); // the 65536-byte one was refused
            char five[5];
            EXPECT_TRUE(r.com_channel_message("PLUGIN_TEST", 0, five, 5));
            EXPECT_EQ(std::string(five, 5), "first");
            EXPECT_FALSE(r.com_channel_message("PLUGIN_TEST", 0, five, 4)); // sizes must match
            EXPECT_FALSE(r.com_channel_message("PLUGIN_TEST", 2, five, 5));
            EXPECT_FALSE(r.com_channel_message("PLUGIN_TEST", -1, five, 5));
            char seven[7];
            EXPECT_TRUE(r.com_channel_last_message("PLUGIN_TEST", seven, 7));
            EXPECT_EQ(std::string(seven, 7), "second!");

            // Unknown size: ask, then read; a smaller buffer is refused.
            int32_t size = 0;
            EXPECT_TRUE(r.com_channel_last_var_size_msg("PLUGIN_BIG", nullptr, &size));
            EXPECT_EQ(size, 65535);
            std::vector<char> buffer(static_cast<size_t>(size));
            EXPECT_TRUE(r.com_channel_last_var_size_msg("PLUGIN_BIG", buffer.data(), &size));
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), big);
            size = 100;
            EXPECT_FALSE(r.com_channel_var_size_msg("PLUGIN_BIG", 0, buffer.data(), &size));
            EXPECT_EQ(size, 100);
            // Past the last message: a message of size 0.
            size = 9;
            EXPECT_TRUE(r.com_channel_var_size_msg("PLUGIN_TEST", 5, nullptr, &size));
            EXPECT_EQ(size, 0);
            EXPECT_FALSE(r.com_channel_var_size_msg("PLUGIN_TEST", 0, nullptr, nullptr));
            // The link can be named: nil uuid text means every link.
            EXPECT_EQ(r.com_channel_message_count("00000000-0000-0000-0000-000000000000:PLUGIN_TEST"), 2);
        });
    }
    const com_channel::StatisticsView seen = b_.channels.statistics();
    ASSERT_TRUE(read) << "the messages did not arrive at station B within 60 s (B accepted "
                      << seen.receiver.acceptedDatagrams << " datagrams, ignored " << seen.receiver.ignoredDatagrams
                      << ", stale " << seen.receiver.staleRecords << ", dropped fragments "
                      << seen.receiver.droppedFragments << ", delivered " << seen.receiver.deliveredMessages << " + "
                      << seen.receiver.deliveredLargeMessages << " large; A sent " << a_.channels.statistics().txPackets
                      << " packets)";

    // A following frame no longer holds them.
    frameOn(b_, [&](KavoPluginUpdateParams_s& r) {
        EXPECT_EQ(r.com_channel_message_count("PLUGIN_TEST"), 0);
        int32_t size = 0;
        EXPECT_FALSE(r.com_channel_last_var_size_msg("PLUGIN_TEST", nullptr, &size));
        char one[1];
        EXPECT_FALSE(r.com_channel_last_message("PLUGIN_TEST", one, 1));
    });
}

TEST_F(PluginComChannelTest, WithoutChannelsNothingIsSentOrRead) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.com_channel_send_message_raw("PLUGIN_TEST", "x", 1);
        EXPECT_EQ(r.com_channel_message_count("PLUGIN_TEST"), 0);
        int32_t size = 0;
        EXPECT_FALSE(r.com_channel_var_size_msg("PLUGIN_TEST", 0, nullptr, &size));
        uint8_t uuid[16];
        EXPECT_FALSE(r.entity_uuid("camera", uuid));
        EXPECT_FALSE(r.parent_uuid(nullptr, uuid));
    });
}

} // namespace
} // namespace Kavo::test
