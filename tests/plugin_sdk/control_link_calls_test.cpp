// The update-table calls the control link uses (size-then-fill texts, the
// too-old rule with each call's name, frame metadata's error text) and the
// com channel functions for worker threads before a host table exists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/async_com_channel.h"
#include "kavo_plugin_sdk/kavo_plugin.h"

namespace kavo_sdk {
namespace {

std::string g_calls_name;
bool calls_entity_name(const char*, char* buf, int32_t* len) {
    if (buf == nullptr) {
        *len = static_cast<int32_t>(g_calls_name.size());
        return true;
    }
    std::memcpy(buf, g_calls_name.data(), std::min<size_t>(g_calls_name.size(), static_cast<size_t>(*len)));
    return true;
}
bool calls_metadata(const void*, int32_t size) { return size > 0; }
std::vector<uint8_t> g_calls_message;
bool g_calls_has_message = false;
bool calls_last_message(const char*, void* buf, int32_t* size) {
    if (!g_calls_has_message)
        return false;
    if (buf != nullptr && !g_calls_message.empty())
        std::memcpy(buf, g_calls_message.data(), g_calls_message.size());
    *size = static_cast<int32_t>(g_calls_message.size());
    return true;
}
const char* calls_type_name(const char* uuid) { return std::strcmp(uuid, "bad") == 0 ? "Vid\xff" "eo" : nullptr; }

class ControlLinkCalls : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&record_, 0, sizeof(record_));
        record_.entity_name = calls_entity_name;
        record_.set_zirodava_frame_metadata = calls_metadata;
        record_.com_channel_last_var_size_msg = calls_last_message;
        record_.entity_type_name = calls_type_name;
    }
    KavoPluginUpdateParams_s record_;
    PluginInternalState state_;
};

TEST_F(ControlLinkCalls, EntityNameNeedsTheTextAndOneClosingNul) {
    UpdateParams params(state_, &record_);
    const struct {
        std::string stored;
        std::optional<std::string> expected;
    } cases[] = {{std::string("front\0", 6), "front"},
                 {std::string("fr\0nt\0", 6), std::nullopt},
                 {"front", std::nullopt},
                 {"", std::nullopt},
                 {std::string("\xff\0", 2), std::nullopt}};
    for (const auto& c : cases) {
        g_calls_name = c.stored;
        EXPECT_EQ(params.entity_name("uuid"), c.expected) << c.stored;
    }
}

TEST_F(ControlLinkCalls, MetadataMessagesTypeNamesAndTooOldHosts) {
    UpdateParams params(state_, &record_);
    const uint8_t bytes[2] = {1, 2};
    EXPECT_FALSE(params.set_zirodava_frame_metadata(bytes, 2));
    EXPECT_EQ(params.set_zirodava_frame_metadata(bytes, 0),
              std::optional<std::string>("Error: Metadata has not been set, check error in console"));
    g_calls_has_message = false;
    EXPECT_FALSE(params.com_channel_last_var_size_msg("id"));
    g_calls_has_message = true;
    g_calls_message = {};
    EXPECT_EQ(params.com_channel_last_var_size_msg("id"), std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{}));
    g_calls_message = {7, 8, 9};
    EXPECT_EQ(params.com_channel_last_var_size_msg("id"), std::optional<std::vector<uint8_t>>(g_calls_message));
    EXPECT_EQ(params.entity_type_name("bad"), std::optional<std::string>("Vid\xEF\xBF\xBD" "eo"));
    EXPECT_FALSE(params.entity_type_name("none"));
    try {
        params.gamepad_state(0);
        FAIL() << "a missing slot is fatal";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "This version of Kavo is too old to have the gamepad_state function");
    }
    EXPECT_THROW(params.camera_temperature("uuid", 1), FatalError);
}

TEST(AsyncComChannel, WithoutAHostTableSendsNothingAndReceivesUnavailable) {
    com_channel_send("PING_MESSAGE_ID", 5);
    com_channel_flush();
    const auto value = com_channel_receive("PONG_MESSAGE_ID", std::chrono::milliseconds(10));
    ASSERT_TRUE(std::holds_alternative<ComChannelError>(value));
    EXPECT_EQ(std::get<ComChannelError>(value), ComChannelError::Unavailable);
    std::vector<uint8_t> buffer(16);
    const auto message = com_channel_receive_var_size({"CONTROL_COMMAND_ID"}, buffer, std::chrono::milliseconds(10));
    EXPECT_EQ(std::get<ComChannelError>(message), ComChannelError::Unavailable);
}

} // namespace
} // namespace kavo_sdk
