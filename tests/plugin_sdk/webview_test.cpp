// The webview user-data exchange against a fake host registry; the test plays
// the webview plug-in's side (reads the registry, sends into the queues,
// drains the channel).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "webview_shared.h"

namespace {

using namespace kavo_sdk;

// Stands in for the host's named data: each name maps to its own copy of the published bytes. The
// tests share this map and none of them clears it, so each test that registers a receiver uses an
// instance uuid of its own (1 to 4), which keeps its entry apart from the others.
std::map<std::string, std::vector<uint8_t>> g_webviewRegistry;
void webview_publish(const char* name, const void* data, int32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_webviewRegistry[name] = std::vector<uint8_t>(bytes, bytes + size);
}
// Returns 0 on success, 1 for an unknown name and 2 when the stored length differs from the
// requested one; a size of -1 accepts whatever length is stored. The pointer handed out leads into
// the map's vector, so it holds only until the same name is published again.
int32_t webview_query(const char* name, KavoQueryDataInfo_s*, const void** data, int32_t size) {
    auto it = g_webviewRegistry.find(name);
    if (it == g_webviewRegistry.end()) {
        return 1;
    }
    if (size != -1 && static_cast<size_t>(size) != it->second.size()) {
        return 2;
    }
    *data = it->second.data();
    return 0;
}
const NamedDataAccess kAccess{webview_publish, webview_query};

Uuid uuid_of(uint8_t last) {
    Uuid u{};
    u[15] = last;
    return u;
}

// What the webview plug-in finds under the registry key.
webview_shared::Registry& webview_side() {
    // The published value is not the registry itself but the eight bytes of a pointer. They are
    // copied out with memcpy because a byte vector's storage is not a pointer object. The pointer
    // leads to a Sender, which is itself dereferenced to reach the Registry, hence the two stars.
    // at() throws if nothing was registered yet.
    const auto& bytes = g_webviewRegistry.at(webview_shared::registry_key());
    EXPECT_EQ(bytes.size(), 8u);
    void* record = nullptr;
    std::memcpy(&record, bytes.data(), 8);
    return **static_cast<webview_shared::Sender*>(record);
}

TEST(WebviewTest, RegistrationWithoutAWebviewCreatesTheRegistry) {
    const std::string key = webview_shared::registry_key();
    ASSERT_EQ(key.rfind("webview_userdata_channel_", 0), 0u);
    // The prefix is 25 characters long, so the search starts right behind it and finds nothing as
    // long as the rest is digits.
    EXPECT_EQ(key.find_first_not_of("0123456789", 25), std::string::npos) << key;
    auto receiver = webview_shared::register_user_data_receiver(kAccess, uuid_of(1), {"vehicles"});
    ASSERT_TRUE(g_webviewRegistry.count(key));
    webview_shared::Registry& registry = webview_side();
    const std::string uuid = uuid_to_text(uuid_of(1));
    ASSERT_TRUE(registry.entries.count(uuid));
    EXPECT_EQ(registry.entries.at(uuid).names, (std::set<std::string>{"vehicles"}));
    EXPECT_EQ(webview_shared::try_receive_user_message(receiver), std::nullopt); // nobody sends
}

TEST(WebviewTest, QueueHoldsSixteenAndDeliversEveryName) {
    auto receiver = webview_shared::register_user_data_receiver(kAccess, uuid_of(2), {"wanted"});
    const webview_shared::QueueSender& sender = webview_side().entries.at(uuid_to_text(uuid_of(2))).sender;
    // Odd numbers go out as "wanted" and even ones as "other", though only "wanted" was
    // registered. The receiving loop repeats the same rule, so it checks the order as well as the
    // names.
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(sender.trySend(make_webview_message(i % 2 ? "wanted" : "other", {{"i", i}})));
    }
    EXPECT_FALSE(sender.trySend(make_webview_message("wanted", 16))); // full
    for (int i = 0; i < 16; ++i) {
        auto message = webview_shared::try_receive_user_message(receiver);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->name, i % 2 ? "wanted" : "other"); // no filtering by name
        EXPECT_EQ(webview_payload(*message)->at("i"), i);
    }
    EXPECT_EQ(webview_shared::try_receive_user_message(receiver), std::nullopt);
}

TEST(WebviewTest, ASecondRegistrationReplacesTheFirst) {
    auto first = webview_shared::register_user_data_receiver(kAccess, uuid_of(3), {"a"});
    EXPECT_FALSE(first.closed());
    auto second = webview_shared::register_user_data_receiver(kAccess, uuid_of(3), {"b"});
    EXPECT_TRUE(first.closed()); // its last sender went with the replaced entry
    // A closed queue and an open but empty one both give nullopt here; only closed() tells them
    // apart.
    EXPECT_EQ(webview_shared::try_receive_user_message(first), std::nullopt);
    auto& entry = webview_side().entries.at(uuid_to_text(uuid_of(3)));
    EXPECT_EQ(entry.names, (std::set<std::string>{"b"}));
    EXPECT_TRUE(entry.sender.trySend(make_webview_message("b", nullptr)));
    EXPECT_TRUE(webview_shared::try_receive_user_message(second));
}

TEST(WebviewTest, FailuresOfRegistrationAndBadPayloads) {
    const struct {
        const char* what;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"no instance uuid", [] { webview_shared::register_user_data_receiver(kAccess, std::nullopt, {}); },
         "The host gave no instance uuid for the webview registration"},
        {"poisoned lock",
         [] {
             // The flag sits on the registry that all registrations through kAccess share, so it
             // stays set after this case throws. A case added behind this one would run with the
             // poisoned registry.
             webview_shared::webview_sender_registry(kAccess)->poisoned = true;
             webview_shared::register_user_data_receiver(kAccess, uuid_of(4), {});
         },
         "The webview registry's lock is poisoned"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what;
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()), c.text) << c.what;
        }
    }
    // The registry outlives this test, and any later registration would throw if the flag stayed
    // set.
    webview_shared::webview_sender_registry(kAccess)->poisoned = false;
    // A message from outside whose payload is not JSON is readable, its payload absent.
    EXPECT_EQ(webview_payload(WebviewUserMessage{"x", "{not json"}), std::nullopt);
    // The nested braces build the object {"list": [1, 2]}: a string followed by a value becomes a
    // member, and two numbers become an array.
    EXPECT_EQ(webview_payload(make_webview_message("x", {{"list", {1, 2}}}))->at("list").size(), 2u);
}

TEST(WebviewTest, ChannelToTheWebviewAcceptsAHundredTwentyEight) {
    // Each send must succeed, so the channel has to be empty when this test begins; messages left
    // by an earlier test would make it fill up too soon.
    for (size_t i = 0; i < kWebviewChannelCapacity; ++i) {
        EXPECT_TRUE(send_to_webview(kAccess, make_webview_message("status", i)));
    }
    EXPECT_FALSE(send_to_webview(kAccess, make_webview_message("status", 128))); // dropped
    auto* channel = webview_channel(kAccess);
    // Taking one message out frees one slot. The oldest comes first, with payload 0, and the
    // refused 128 can then be sent again.
    auto first = channel->tryReceive();
    ASSERT_TRUE(first);
    EXPECT_EQ(webview_payload(*first), nlohmann::json(0));
    EXPECT_TRUE(send_to_webview(kAccess, make_webview_message("status", 128)));
}

} // namespace
