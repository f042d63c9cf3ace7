#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "kavo_plugin_abi.h"
#include "services/com_channel/com_channel_manager.h"
#include "services/plugin_impl/global_functions.h"
#include "utils/crc32.h"

namespace Kavo {
namespace {

// Messages handed out one per receive call; what was sent is kept.
class FakeComChannels : public ComChannelManagerThreadedApi {
public:
    void sendMessage(const Uuid& link, const char* name, const u8* data, i32 size) override {
        sent.push_back({link, name, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size))});
    }
    void flush() override { ++flushes; }
    bool isMessageId(u32 id, const char* name) override { return id == crc32_of(name); }
    // An empty queue is waited on for the whole time-out, as the real one is.
    bool receiveMessage(MessageData* message, i32 timeoutMs) override {
        timeouts.push_back(timeoutMs);
        if (incoming.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return false;
        }
        *message = std::move(incoming.front());
        incoming.pop_front();
        return true;
    }
    void add(const char* name, i32 size, Uuid link = Uuid::nil(), u8 origin = com_channel_from_peer,
             const char* source = "127.0.0.1:47000") {
        MessageData message;
        message.origin = origin;
        message.source = source;
        message.messageId = crc32_of(name);
        for (i32 i = 0; i < size; ++i) {
            message.payload.push(static_cast<u8>(i));
        }
        message.linkUuid = link;
        incoming.push_back(std::move(message));
    }
    struct Sent {
        Uuid link;
        std::string name;
        std::string bytes;
    };
    std::vector<Sent> sent;
    std::deque<MessageData> incoming;
    std::vector<i32> timeouts; // of each receive call
    int flushes = 0;
};

TEST(GlobalFunctionsTest, UnlistedSlotsAreNull) {
    FakeComChannels channels;
    KavoPluginGlobalFunctions_s table;
    build_global_plugin_functions(&table, &channels);
    EXPECT_EQ(table.reserved_20[0], nullptr);
    EXPECT_NE(table.check_settings_text, nullptr);
    EXPECT_EQ(table.reserved_4c0[0], nullptr);
    EXPECT_NE(table.sample_camera_view, nullptr);
    EXPECT_NE(table.com_channel_wait_message_origin, nullptr);
    EXPECT_NE(table.plugin_log_ex, nullptr);
    for (auto fn : table.returns_false) {
        EXPECT_FALSE(fn());
    }
}

// Images, geometry and camera-view sampling through the table as a plug-in calls them.
TEST(GlobalFunctionsTest, ImageAndGeometryFunctionsAnswerThroughTheTable) {
    FakeComChannels channels;
    KavoPluginGlobalFunctions_s table;
    build_global_plugin_functions(&table, &channels);

    // A 2 x 2 RGBA picture copied and converted to RGB.
    uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    KavoPluginImage_s source{};
    source.width = 2;
    source.height = 2;
    source.timestamp = 7;
    source.pixel_format = 11; // rgba
    source.planes[0] = pixels;
    source.plane_sizes[0] = 16;
    source.plane_strides[0] = 8;
    uint8_t copied[16] = {};
    KavoPluginImage_s target = source;
    target.planes[0] = copied;
    target.timestamp = 99;
    EXPECT_TRUE(table.copy_image(&source, &target));
    EXPECT_EQ(std::memcmp(copied, pixels, 16), 0);
    EXPECT_EQ(target.timestamp, 99u); // the record itself is not written
    KavoPluginImage_s narrow = target;
    narrow.width = 1;
    EXPECT_FALSE(table.copy_image(&source, &narrow));
    uint8_t rgb[12] = {};
    EXPECT_FALSE(table.image_to_rgb24(&source, 2, 2, rgb, 11)); // one byte short
    ASSERT_TRUE(table.image_to_rgb24(&source, 2, 2, rgb, 12));
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[4], 255);
    EXPECT_EQ(rgb[8], 255);

    // Two rays crossing at (1, 0, 0) in front of both; and behind one of them.
    const KavoPluginRay_s a{{0, 0, 0}, {1, 0, 0}}, b{{1, -1, 0}, {0, 1, 0}}, behind{{2, 0, 0}, {1, 0, 0}};
    KavoPluginVec3_s point{9, 9, 9};
    EXPECT_FALSE(table.ray_closest_point(&b, &behind, &point));
    EXPECT_EQ(point.x, 9.0f);
    ASSERT_TRUE(table.ray_closest_point(&a, &b, &point));
    EXPECT_NEAR(point.x, 1.0f, 1e-6f);
    EXPECT_NEAR(point.y, 0.0f, 1e-6f);

    // A turn of 90 degrees about z.
    const KavoPluginMat4_s turn{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    KavoPluginVec3_s euler{};
    EXPECT_EQ(table.mat4_to_euler(&euler, &turn), &euler);
    EXPECT_NEAR(euler.x, 0.0f, 1e-6f);
    EXPECT_NEAR(euler.y, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(euler.z), 1.5707964f, 1e-5f);

    // The camera view: a wrong output size leaves the buffer untouched.
    KavoPluginCameraView_s camera{};
    camera.k[0] = 1.0f;
    camera.rotation[0] = 1.0f;
    camera.global_rotation[0] = 1.0f;
    camera.max_theta = 3.0f;
    const KavoPluginMat4_s identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const KavoPluginVec3_s ahead{0, 0, -1}, up{0, 1, 0};
    std::vector<uint8_t> out(4 * 4 * 3, 0xab);
    table.sample_camera_view(&camera, nullptr, &source, &identity, &ahead, &up, 1.0f, 4, 4, out.data(),
                             static_cast<int32_t>(out.size()) - 1);
    EXPECT_EQ(out[0], 0xab);
    table.sample_camera_view(&camera, nullptr, &source, &identity, &ahead, &up, 1.0f, 4, 4, out.data(),
                             static_cast<int32_t>(out.size()));
    EXPECT_NE(out[0], 0xab);
    KavoPluginRay_s ray{};
    EXPECT_EQ(table.view_pixel_to_ray(&ray, &camera, &identity, &ahead, &up, 1.0f, 4, 4, KavoPluginVec2_s{2, 2}), &ray);
    EXPECT_NEAR(ray.direction[2], -1.0f, 1e-3f);
    KavoPluginRay_s fromCamera{};
    table.camera_pixel_to_ray(&fromCamera, &camera, 4, 4, KavoPluginVec2_s{2, 2});
    EXPECT_NEAR(fromCamera.direction[2], -1.0f, 1e-3f) << "the centre pixel looks along the optical axis";
}

// The origin wait is the variable-size wait that also says where the
// message came from: the link's peer, an encrypted link, or neither, with the
// sender's address cut to the record's room. Plug-ins built before it keep
// the variable-size wait, which says nothing of it.
TEST(GlobalFunctionsTest, TheOriginWaitSaysWhereAMessageCameFrom) {
    FakeComChannels channels;
    KavoPluginGlobalFunctions_s table;
    build_global_plugin_functions(&table, &channels);
    const char* ids[] = {"A"};
    char buffer[16] = {};
    int32_t size = 0;
    struct Case {
        u8 origin;
        const char* source;
        const char* sender; // as the record holds it
    };
    const std::string longSource(80, '9');
    const Case cases[] = {
        {com_channel_from_peer, "127.0.0.1:47000", "127.0.0.1:47000"},
        {com_channel_encrypted, "10.0.0.2:5000", "10.0.0.2:5000"},
        {com_channel_from_peer | com_channel_encrypted, "", ""},
        {0, "127.0.0.2:40000", "127.0.0.2:40000"},
        {0, longSource.c_str(), nullptr}, // cut to 59 characters
    };
    for (const Case& c : cases) {
        channels.incoming.clear();
        channels.add("A", 3, Uuid::nil(), c.origin, c.source);
        KavoComChannelOrigin_s origin;
        std::memset(&origin, 0x7F, sizeof(origin));
        ASSERT_EQ(table.com_channel_wait_message_origin(ids, 1, buffer, 16, &size, &origin, 0), 0);
        EXPECT_EQ(size, 3);
        EXPECT_EQ(origin.flags, c.origin);
        EXPECT_EQ(std::string(origin.sender),
                  c.sender != nullptr ? std::string(c.sender) : longSource.substr(0, 59));
    }
    // Without an origin record it is the variable-size wait.
    channels.add("A", 3);
    EXPECT_EQ(table.com_channel_wait_message_origin(ids, 1, buffer, 16, &size, nullptr, 0), 0);
    EXPECT_EQ(table.com_channel_wait_message_origin(nullptr, 1, buffer, 16, &size, nullptr, 0), -3);
}

TEST(GlobalFunctionsTest, WaitForMessagesKeepsItsResultRules) {
    FakeComChannels channels;
    KavoPluginGlobalFunctions_s table;
    build_global_plugin_functions(&table, &channels);
    Uuid link;
    ASSERT_TRUE(parse_uuid("01234567-89ab-4cde-8f01-23456789abcd", &link));
    const std::string linkA = "01234567-89ab-4cde-8f01-23456789abcd:A";
    KavoPluginComChannelRequest_s requests[2] = {{"A", 8, {}}, {"B", 16, {}}};
    char buffer[16] = {};

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, i32>> incoming;
        i32 bufferSize;
        int32_t expected;
    };
    const Case cases[] = {
        {"no message in time", {}, 16, -1},
        {"buffer smaller than a request", {{"A", 8}}, 12, -2},
        {"size mismatch", {{"B", 10}}, 16, -4},
        {"unrequested message dropped, then a match", {{"C", 4}, {"B", 16}}, 16, 1},
        {"first request", {{"A", 8}}, 16, 0},
    };
    for (const Case& c : cases) {
        channels.incoming.clear();
        for (const auto& [name, size] : c.incoming) {
            channels.add(name, size);
        }
        EXPECT_EQ(table.com_channel_wait_message(requests, 2, buffer, c.bufferSize, 0), c.expected) << c.name;
    }
    // Null input is an error, never a match of request 0.
    EXPECT_EQ(table.com_channel_wait_message(nullptr, 2, buffer, 16, 0), -3);
    EXPECT_EQ(table.com_channel_wait_message(requests, 2, nullptr, 16, 0), -3);

    // A link-specific id matches only messages of that link.
    KavoPluginComChannelRequest_s onLink[1] = {{linkA.c_str(), 8, {}}};
    channels.incoming.clear();
    channels.add("A", 8);
    channels.add("A", 8, link);
    EXPECT_EQ(table.com_channel_wait_message(onLink, 1, buffer, 16, 0), 0);
    EXPECT_TRUE(channels.incoming.empty()); // the other link's message was dropped first

    const char* ids[] = {"A", "B"};
    int32_t size = 0;
    channels.add("B", 5);
    EXPECT_EQ(table.com_channel_wait_message_var(ids, 2, buffer, 16, &size, 0), 1);
    EXPECT_EQ(size, 5);
    channels.add("A", 17);
    EXPECT_EQ(table.com_channel_wait_message_var(ids, 2, buffer, 16, &size, 0), -2);
    EXPECT_EQ(table.com_channel_wait_message_var(ids, 2, buffer, 16, nullptr, 0), -3);

    table.com_channel_post_message(linkA.c_str(), "xy", 2);
    table.com_channel_post_message("A", nullptr, 2);
    table.com_channel_post_message("A", "xy", 0);
    table.com_channel_flush_messages();
    ASSERT_EQ(channels.sent.size(), 1u);
    EXPECT_EQ(channels.sent[0].link, link);
    EXPECT_EQ(channels.sent[0].name, "A");
    EXPECT_EQ(channels.flushes, 1);
}

// A plug-in's receive loop waits in these calls; a wait that polled the queue
// without waiting for the last fraction of a millisecond of every time-out
// kept a core busy for a tenth of the time of a 10 ms loop.
TEST(GlobalFunctionsTest, WaitWithNoMessageWaitsOutItsTimeOutWithoutPolling) {
    FakeComChannels channels;
    KavoPluginGlobalFunctions_s table;
    build_global_plugin_functions(&table, &channels);
    KavoPluginComChannelRequest_s requests[1] = {{"A", 8, {}}};
    const char* ids[] = {"A"};
    char buffer[16] = {};
    int32_t size = 0;
    for (const int32_t timeoutMs : {1, 10}) {
        channels.timeouts.clear();
        EXPECT_EQ(table.com_channel_wait_message(requests, 1, buffer, 16, timeoutMs), -1);
        EXPECT_EQ(table.com_channel_wait_message_var(ids, 1, buffer, 16, &size, timeoutMs), -1);
        ASSERT_GE(channels.timeouts.size(), 2u);
        const auto polls = std::count(channels.timeouts.begin(), channels.timeouts.end(), 0);
        EXPECT_EQ(polls, 0) << "receive calls that only polled, in a wait of " << timeoutMs << " ms";
        EXPECT_EQ(channels.timeouts.front(), timeoutMs);
        EXPECT_LE(*std::max_element(channels.timeouts.begin(), channels.timeouts.end()), timeoutMs);
    }
}

TEST(GlobalFunctionsTest, Mat4MultiplyAppliesTheRightOperandFirst) {
    KavoPluginGlobalFunctions_s table;
    build_global_plugin_functions(&table, nullptr);
    KavoPluginMat4_s scale{{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}};
    KavoPluginMat4_s move{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1}};
    KavoPluginMat4_s out{};
    table.mat4_multiply(&scale, &move, &out); // scale after move: the translation doubles
    EXPECT_EQ(out.m[12], 6.0f);
    EXPECT_EQ(out.m[13], 8.0f);
    EXPECT_EQ(out.m[0], 2.0f);
    table.mat4_multiply(&scale, &move, nullptr);
}

} // namespace
} // namespace Kavo
