// The SDK's link errors, uuid texts, peer-to-peer status records and link
// methods over a fake update record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "kavo_plugin_sdk/links.h"

namespace {

using namespace kavo_sdk;

TEST(SdkLinkErrors, TextsAndNamesByCode) {
    struct Case {
        int32_t code;
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {0, "Success", "KavoLinkErrorOk"},
        {2, "The provided Remote Zirodava entity ID is invalid", "KavoLinkErrorInvalidEntityId"},
        {4, "No links have been configured. Please add a link", "KavoLinkErrorNoLinksConfigured"},
        {7, "Insufficient buffer size", "KavoLinkErrorInsufficientBufferSize"},
        {14, "No traffic on link", "KavoLinkErrorNoTrafficOnLink"},
        {15, "Unknown error occurred", "KavoLinkErrorMaxEnum"},
        {2147483647, "Unknown error occurred", "KavoLinkErrorMaxEnum"},
        {-1, "Unknown error occurred", "KavoLinkErrorMaxEnum"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(LinkError{c.code}.text(), c.text) << c.code;
        EXPECT_STREQ(LinkError{c.code}.name(), c.name) << c.code;
    }
}

TEST(SdkUuidText, ParsesAndFormats) {
    const Uuid expected = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x0d, 0xef,
                           0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    struct Case {
        const char* text;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"12345678-9abc-0def-0123-456789abcdef", true, ""},
        {"12345678-9ABC-0DEF-0123-456789ABCDEF", true, ""},  // upper case
        {"12345678-9abc-+def-0123-456789abcdef", true, ""},  // leading plus, three digits
        {"123456789-abc-0def-0123-456789abcdef", false, "Invalid Uuid Format!"},
        {"12345678-9abc-0def-0123-456789abcde", false, "Invalid Uuid Format!"},
        {"12345678-9abc-0dxf-0123-456789abcdef", false, "invalid digit found in string"},
        {"12345678-9abc-0def-0123-4567-9abcdef", false, "invalid digit found in string"},
        {"", false, "Invalid Uuid Format!"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto uuid = parse_uuid_text(c.text, &error);
        ASSERT_EQ(uuid.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*uuid, expected) << c.text;
            EXPECT_EQ(uuid_to_text(*uuid), "12345678-9abc-0def-0123-456789abcdef");
        } else {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

std::vector<uint8_t> p2p_record(uint32_t kind, const char* first, const char* second) {
    std::vector<uint8_t> record(132, 0);
    std::memcpy(record.data(), &kind, 4);
    std::memcpy(record.data() + 4, first, std::strlen(first));
    std::memcpy(record.data() + 68, second, std::strlen(second));
    return record;
}

TEST(SdkLinkP2pStatus, DecodesByKind) {
    auto stun = decode_link_p2p_status(p2p_record(1, "", "stun.example:3478").data());
    ASSERT_TRUE(stun);
    EXPECT_EQ(stun->kind, LinkP2pStatus::Kind::queryingStun);
    EXPECT_EQ(stun->stunServer, "stun.example:3478");

    auto punching = decode_link_p2p_status(p2p_record(3, "10.0.0.2:4000", "[2001:db8::1]:65535").data());
    ASSERT_TRUE(punching);
    EXPECT_EQ(punching->kind, LinkP2pStatus::Kind::holePunching);
    EXPECT_EQ(punching->local, (LinkSocketAddress{"10.0.0.2", 4000}));
    EXPECT_EQ(punching->remote, (LinkSocketAddress{"2001:db8::1", 65535}));

    auto unknown = decode_link_p2p_status(p2p_record(7, "10.0.0.2:4000", "x").data());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->kind, LinkP2pStatus::Kind::inactive);

    for (const char* bad : {"10.0.0.300:1", "10.0.0.2", "10.0.0.2:70000", "[::1:5", ""}) {
        EXPECT_FALSE(decode_link_p2p_status(p2p_record(5, bad, "10.0.0.2:1").data())) << bad;
    }
}

// --- Link methods over a fake record ---

struct FakeLinks {
    std::string lastEntity = "<none>";
    int32_t lastIndex = -99;
    int32_t lastValue = 0;
    std::string lastText;
    int32_t code = 0;
    int32_t reportedLength = 0;
    std::string hostText;
    uint32_t p2pKind = 0;
    std::string p2pFirst, p2pSecond;
};
FakeLinks g_fake;

void remember(const char* sel, int32_t i) {
    g_fake.lastEntity = sel != nullptr ? sel : "<null>";
    g_fake.lastIndex = i;
}

KavoLinkError fake_count(const char* sel, int32_t* count) {
    remember(sel, -1);
    *count = 3;
    return g_fake.code;
}
KavoLinkError fake_mode(const char* sel, int32_t i, int32_t mode) {
    remember(sel, i);
    g_fake.lastValue = mode;
    return g_fake.code;
}
KavoLinkError fake_text(const char* sel, int32_t i, char* buf, int32_t* len) {
    remember(sel, i);
    std::memcpy(buf, g_fake.hostText.c_str(), std::min<size_t>(g_fake.hostText.size() + 1, static_cast<size_t>(*len)));
    *len = g_fake.reportedLength;
    return g_fake.code;
}
KavoLinkError fake_set_text(const char* sel, int32_t i, const char* text) {
    remember(sel, i);
    g_fake.lastText = text;
    return g_fake.code;
}
KavoLinkError fake_p2p(const char* sel, int32_t i, KavoLinkP2PStatus_s* out) {
    remember(sel, i);
    out->state = g_fake.p2pKind;
    std::strncpy(out->first_text, g_fake.p2pFirst.c_str(), 63);
    std::strncpy(out->second_text, g_fake.p2pSecond.c_str(), 63);
    return g_fake.code;
}
KavoLinkError fake_stats(const char* sel, int32_t i, KavoLinkStats_s* list) {
    remember(sel, i);
    g_fake.lastValue = static_cast<int32_t>(list->type);
    reinterpret_cast<KavoLinkStatsInterface_s*>(list)->frames[63].counter = 77;
    return g_fake.code;
}

// The scene parameter function as the link queries use it: what the last
// record held when it arrived, and what the host answers.
struct FakeSceneParams {
    uint32_t id = 0;
    std::string entity;
    uint8_t uuid[16] = {};
    int32_t index = 0;
    bool flag = false;
    int32_t presetError = 0;
    bool nextWasNull = false;
    int32_t result = 0;     // returned
    int32_t errorCode = 0;  // written into the error field when result != 0 (-1: left as preset)
};
FakeSceneParams g_scene;

int32_t fake_get_scene_param(KavoSceneParam_s* list) {
    auto* bytes = reinterpret_cast<uint8_t*>(list);
    const char* entity = nullptr;
    std::memcpy(&entity, bytes + 16, sizeof(entity));
    g_scene.id = list->id;
    g_scene.entity = entity != nullptr ? entity : "<null>";
    g_scene.nextWasNull = list->next == nullptr;
    const size_t errorAt = list->id == 9 ? 36 : list->id == 10 ? 44 : 32;
    std::memcpy(&g_scene.presetError, bytes + errorAt, 4);
    if (list->id == 9) {
        const uint8_t* uuid = nullptr;
        std::memcpy(&uuid, bytes + 24, sizeof(uuid));
        std::memcpy(g_scene.uuid, uuid, 16);
        const int32_t index = 4;
        std::memcpy(bytes + 32, &index, 4);
    } else {
        std::memcpy(&g_scene.index, bytes + 24, 4);
        g_scene.flag = bytes[28] != 0;
        if (list->id == 10) {
            std::memset(bytes + 28, 0xab, 16);
        }
    }
    if (g_scene.result != 0 && g_scene.errorCode >= 0) {
        std::memcpy(bytes + errorAt, &g_scene.errorCode, 4);
    }
    return g_scene.result;
}

class SdkLinkMethods : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeLinks{};
        std::memset(&record_, 0, sizeof(record_));
        record_.link_count = fake_count;
        record_.set_link_mode = fake_mode;
        record_.link_bind_ip = fake_text;
        record_.set_link_destination_ip = fake_set_text;
        record_.link_p2p_status = fake_p2p;
        record_.link_stats_interface = fake_stats;
        g_scene = FakeSceneParams{};
        record_.plugin_get_scene_param = fake_get_scene_param;
    }
    KavoPluginUpdateParams_s record_;
    PluginInternalState state_;
};

TEST_F(SdkLinkMethods, SuccessValuesAndErrorsPassThrough) {
    UpdateParams params(state_, &record_);
    auto count = params.link_count(std::nullopt);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count.value, 3u);
    EXPECT_EQ(g_fake.lastEntity, "<null>");

    g_fake.code = KavoLinkErrorInvalidLinkMode;
    auto mode = params.set_link_mode(std::string("ent"), 2, 2);
    EXPECT_FALSE(mode);
    EXPECT_EQ(mode.error.code, KavoLinkErrorInvalidLinkMode);
    EXPECT_EQ(g_fake.lastEntity, "ent");
    EXPECT_EQ(g_fake.lastIndex, 2);

    g_fake.code = 0;
    EXPECT_TRUE(params.set_link_destination_ip(std::nullopt, 0, "relay.example"));
    EXPECT_EQ(g_fake.lastText, "relay.example");

    auto stats = params.link_stats_interface(std::nullopt, 1);
    ASSERT_TRUE(stats);
    EXPECT_EQ(g_fake.lastValue, KAVO_LINK_STATS_INTERFACE); // the record goes out as type 1
    EXPECT_EQ(stats.value->frames[63].counter, 77u);
}

// Audio over the links: the own streamer (null) or a remote streamer's uuid
// text, the host's answer passed on.
std::string g_audioEntity;
bool g_audioEnable = false;
bool fake_audio_sending(const char* sel, bool enable) {
    g_audioEntity = sel != nullptr ? sel : "<null>";
    g_audioEnable = enable;
    return sel == nullptr;
}

TEST_F(SdkLinkMethods, AudioSendingGoesToTheOwnStreamerOrARemoteOne) {
    UpdateParams params(state_, &record_);
    record_.set_audio_sending_enable = fake_audio_sending;
    EXPECT_TRUE(params.set_audio_sending_enable(std::nullopt, true));
    EXPECT_EQ(g_audioEntity, "<null>");
    EXPECT_TRUE(g_audioEnable);
    EXPECT_FALSE(params.set_audio_sending_enable(std::string("remote\0\0", 8), false)); // trailing NULs dropped
    EXPECT_EQ(g_audioEntity, "remote");
    EXPECT_FALSE(g_audioEnable);
}

TEST_F(SdkLinkMethods, BindAddressTextByReportedLength) {
    UpdateParams params(state_, &record_);
    struct Case {
        std::string hostText;
        int32_t length;
        bool ok;
        std::string expected;
    };
    const Case cases[] = {
        {"10.1.2.3", 8, true, "10.1.2.3"},
        {"", 0, false, ""},                  // an empty bind address reports length 0
        {"10.1.2.3", 4, false, ""},          // no zero within length + 1 bytes
        {"abc", 2000, true, "abc"},          // a length past the buffer reads zeros
        {"\xff\xfe", 2, false, ""},          // not UTF-8
    };
    for (const Case& c : cases) {
        g_fake.hostText = c.hostText;
        g_fake.reportedLength = c.length;
        auto text = params.link_bind_ip(std::nullopt, 0);
        ASSERT_EQ(bool(text), c.ok) << c.hostText;
        if (c.ok) {
            EXPECT_EQ(*text.value, c.expected);
        } else {
            EXPECT_EQ(text.error.code, KavoLinkErrorUnknown);
        }
    }
}

TEST_F(SdkLinkMethods, PeerToPeerStatusWithAnUnparsableAddressIsAnError) {
    UpdateParams params(state_, &record_);
    g_fake.p2pKind = 5;
    g_fake.p2pFirst = "127.0.0.1:5000";
    g_fake.p2pSecond = "127.0.0.1:6000";
    auto status = params.link_p2p_status(std::nullopt, 0);
    ASSERT_TRUE(status);
    EXPECT_EQ(status.value->kind, LinkP2pStatus::Kind::established);
    EXPECT_EQ(status.value->remote.port, 6000);

    g_fake.p2pSecond = "not an address";
    status = params.link_p2p_status(std::nullopt, 0);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error.code, KavoLinkErrorUnknown);
}

TEST_F(SdkLinkMethods, LinkLookupsTravelAsSceneParameterRecords) {
    UpdateParams params(state_, &record_);
    Uuid link;
    link.fill(0x5a);
    auto index = params.link_index(std::string("remote"), link);
    ASSERT_TRUE(index);
    EXPECT_EQ(*index.value, 4);
    EXPECT_EQ(g_scene.id, 9u);
    EXPECT_EQ(g_scene.entity, "remote");
    EXPECT_TRUE(g_scene.nextWasNull);
    EXPECT_EQ(g_scene.presetError, KavoLinkErrorUnknown);
    EXPECT_EQ(g_scene.uuid[15], 0x5a);

    auto uuid = params.link_uuid(std::nullopt, 2);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid.value->at(0), 0xab);
    EXPECT_EQ(g_scene.id, 10u);
    EXPECT_EQ(g_scene.entity, "<null>");
    EXPECT_EQ(g_scene.index, 2);

    EXPECT_TRUE(params.set_link_encryption_enabled(std::nullopt, 3, true));
    EXPECT_EQ(g_scene.id, 30u);
    EXPECT_EQ(g_scene.index, 3);
    EXPECT_TRUE(g_scene.flag);

    // A refusal reports the error field; a field left at 0 is still an error.
    struct Case {
        int32_t result;
        int32_t written;
        int32_t error;
    } refusals[] = {
        {1, KavoLinkErrorInvalidLinkUuid, KavoLinkErrorInvalidLinkUuid},
        {1, KavoLinkErrorNoLinksConfigured, KavoLinkErrorNoLinksConfigured},
        {8, -1, KavoLinkErrorUnknown}, // the preset stays
        {1, 0, KavoLinkErrorUnknown},
    };
    for (const Case& c : refusals) {
        g_scene.result = c.result;
        g_scene.errorCode = c.written;
        index = params.link_index(std::nullopt, link);
        ASSERT_FALSE(index) << c.written;
        EXPECT_EQ(index.error.code, c.error) << c.written;
        const auto encryption = params.set_link_encryption_enabled(std::nullopt, 0, false);
        ASSERT_FALSE(encryption) << c.written;
        EXPECT_EQ(encryption.error.code, c.error) << c.written;
    }

    record_.plugin_get_scene_param = nullptr;
    try {
        params.link_index(std::nullopt, link);
        FAIL() << "no fatal error";
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "This version of Kavo is too old to have the link_index function");
    }
}

TEST_F(SdkLinkMethods, MissingHostFunctionIsFatal) {
    UpdateParams params(state_, &record_);
    try {
        params.add_link(std::nullopt);
        FAIL() << "no fatal error";
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "This version of Kavo is too old to have the add_link function");
    }
}

} // namespace
