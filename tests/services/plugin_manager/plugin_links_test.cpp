// The link functions plug-ins call: which list a selector names, the order of
// the checks, the edits of the settings records, the live queries against a
// fake network side, and (end to end) a plug-in that sets up a link which the
// network manager then runs on loopback.
#include <cstring>
#include <functional>
#include <thread>

#include "entity/plugin_entity/plugin_api_links.h"
#include "net/link/link_test_support.h"
#include "network/network_manager_service.h"
#include "plugin_test_support.h"
#include "utils/thread.h"
#include "utils/uuid.h"

namespace Kavo::test {
namespace {

using Config::LinkSettings;

// Plays both the list of link settings and the network side behind it. Tests set the public fields
// to steer the answers. The link's uuid has no influence on them; linkStatistics merely records
// it.
class FakeLinkList : public PluginLinkList {
public:
    explicit FakeLinkList(size_t count = 0) : list(count) {}
    std::vector<LinkSettings>& links() override { return list; }
    bool hasNetwork() override { return network; }
    // Writes the time even when it reports failure, so only the return value tells the caller
    // whether the number counts.
    bool timeSinceLastReceivedNs(const Uuid&, u64* ns) override {
        *ns = time;
        return timeKnown;
    }
    bool p2pStatus(const Uuid&, LinkStatusRecord* out) override {
        *out = status;
        return true;
    }
    // Refills the caller's buffer from length zero instead of replacing it, so storage that is
    // large enough can be used again by the next query.
    bool linkStatistics(const Uuid& link, PodVec<net::link::ExtendedLinkStat>* out) override {
        if (!statsKnown) {
            return false;
        }
        // Kept so that a test can check that the link index was translated into the right uuid.
        statsAskedFor = link;
        out->len = 0;
        for (const auto& datagram : datagrams) {
            out->push(datagram);
        }
        return true;
    }
    std::vector<SenderReceiveStats> receiveStatistics() override { return senders; }

    std::vector<LinkSettings> list;
    // When false, the list still has its settings but the live queries have nobody to ask.
    bool network = true;
    bool timeKnown = false;
    u64 time = 0;
    LinkStatusRecord status{};
    bool statsKnown = true;
    Uuid statsAskedFor;
    std::vector<net::link::ExtendedLinkStat> datagrams;
    std::vector<SenderReceiveStats> senders;
};

using Record = KavoPluginUpdateParams_s;

class PluginLinksTest : public PluginInstanceTest {
protected:
    // The host gets plain pointers to the fixture's members. The lists hold two links, one link
    // and none, and a selector that isn't in the map yields a null list.
    void SetUp() override {
        PluginInstanceTest::SetUp();
        host_.project = &project_;
        host_.remotes["remote"] = &remote_;
        host_.remotes["empty"] = &empty_;
    }

    FakeLinkList project_{2};
    FakeLinkList remote_{1};
    FakeLinkList empty_;
};

// The choice depends on both values: application 2 may leave the selector out, application 0 has
// to name a remote, and application 1 is refused even with a selector that exists.
TEST_F(PluginLinksTest, SelectorAndApplicationChooseTheList) {
    struct Case {
        i32 appType;
        const char* selector;
        KavoLinkError code;
        int32_t count;
    };
    const Case cases[] = {
        {2, nullptr, KavoLinkErrorOk, 2},              // the streamer's own links
        {0, nullptr, KavoLinkErrorInvalidEntityId, 0}, // the player has none
        {0, "remote", KavoLinkErrorOk, 1},
        {2, "remote", KavoLinkErrorOk, 1},
        {2, "empty", KavoLinkErrorOk, 0},
        {2, "not a remote streamer", KavoLinkErrorInvalidEntityId, 0},
        {1, nullptr, KavoLinkErrorInvalidEntityId, 0},
        {1, "remote", KavoLinkErrorInvalidEntityId, 0},
    };
    for (const Case& c : cases) {
        host_.appType = c.appType;
        inUpdate([&](Record& r) {
            // Starts at a value no list can have, so a call that reports success without writing
            // the count fails the comparison.
            int32_t count = -1;
            EXPECT_EQ(r.link_count(c.selector, &count), c.code) << c.appType << " " << (c.selector ? c.selector : "null");
            if (c.code == KavoLinkErrorOk) {
                EXPECT_EQ(count, c.count);
            }
            // The list is looked up before the pointer is checked: with a valid list the null
            // pointer is the error, with an invalid one the list still is.
            EXPECT_EQ(r.link_count(c.selector, nullptr),
                      c.code == KavoLinkErrorOk ? KavoLinkErrorArgumentIsNull : c.code);
        });
    }
}

// One call per indexed function; nullArg passes null for its pointer argument.
struct IndexedCall {
    const char* name;
    std::function<KavoLinkError(Record&, const char*, int32_t, bool nullArg)> call;
    bool hasPointer;
    bool nullFirst; // the output is checked before the list
};

std::vector<IndexedCall> indexed_calls() {
    auto text = [](bool nullArg) { return nullArg ? nullptr : "10.0.0.1"; };
    // Static, because the returned lambdas write here after this function has returned. Static
    // locals also need no capture, which is why many entries get by with an empty capture list.
    static char buf[256];
    static int32_t len;
    // Sets the length anew for each call: a successful getter overwrites it with the length of its
    // text, and the next getter would then see too small a buffer.
    auto outLen = [](bool nullArg) {
        len = sizeof(buf);
        return nullArg ? nullptr : &len;
    };
    static int32_t value;
    static bool flag;
    static u64 ns;
    static KavoLinkP2PStatus_s status;
    static KavoLinkStatsInterface_s stats;
    // The record is cleared and typed for each call, since the function reads the type to decide
    // what to fill in and follows the next pointer.
    auto statsList = [](bool nullArg) {
        std::memset(&stats, 0, sizeof(stats));
        stats.head.type = KAVO_LINK_STATS_INTERFACE;
        return nullArg ? nullptr : &stats.head;
    };
    // The order of the entries matters: a key is added before key 0 is read, and the keys are
    // cleared only after that. For link_destination_ip the null stands in for the text buffer,
    // while the other text getters get a null length.
    return {
        {"set_link_mode", [](Record& r, const char* s, int32_t i, bool) { return r.set_link_mode(s, i, 1); }, false, false},
        {"link_mode", [](Record& r, const char* s, int32_t i, bool n) { return r.link_mode(s, i, n ? nullptr : &value); }, true, false},
        {"set_link_bind_ip", [=](Record& r, const char* s, int32_t i, bool n) { return r.set_link_bind_ip(s, i, text(n)); }, true, false},
        {"link_bind_ip", [=](Record& r, const char* s, int32_t i, bool n) { return r.link_bind_ip(s, i, buf, outLen(n)); }, true, false},
        {"set_link_receive_port", [](Record& r, const char* s, int32_t i, bool) { return r.set_link_receive_port(s, i, 5); }, false, false},
        {"link_receive_port", [](Record& r, const char* s, int32_t i, bool n) { return r.link_receive_port(s, i, n ? nullptr : &value); }, true, false},
        {"set_link_destination_ip", [=](Record& r, const char* s, int32_t i, bool n) { return r.set_link_destination_ip(s, i, text(n)); }, true, false},
        {"link_destination_ip", [=](Record& r, const char* s, int32_t i, bool n) { return r.link_destination_ip(s, i, n ? nullptr : buf, outLen(false)); }, true, false},
        {"set_link_destination_port", [](Record& r, const char* s, int32_t i, bool) { return r.set_link_destination_port(s, i, 5); }, false, false},
        {"link_destination_port", [](Record& r, const char* s, int32_t i, bool n) { return r.link_destination_port(s, i, n ? nullptr : &value); }, true, false},
        {"set_link_encryption_private_key_path", [=](Record& r, const char* s, int32_t i, bool n) { return r.set_link_encryption_private_key_path(s, i, text(n)); }, true, false},
        {"link_encryption_private_key_path", [=](Record& r, const char* s, int32_t i, bool n) { return r.link_encryption_private_key_path(s, i, buf, outLen(n)); }, true, false},
        {"add_link_encryption_allowed_public_key", [=](Record& r, const char* s, int32_t i, bool n) { return r.add_link_encryption_allowed_public_key(s, i, text(n)); }, true, false},
        {"link_encryption_allowed_public_key_count", [](Record& r, const char* s, int32_t i, bool n) { return r.link_encryption_allowed_public_key_count(s, i, n ? nullptr : &value); }, true, false},
        {"link_encryption_allowed_public_key", [=](Record& r, const char* s, int32_t i, bool n) { return r.link_encryption_allowed_public_key(s, i, 0, buf, outLen(n)); }, true, false},
        {"clear_link_encryption_allowed_public_keys", [](Record& r, const char* s, int32_t i, bool) { return r.clear_link_encryption_allowed_public_keys(s, i); }, false, false},
        {"set_link_encryption_internal_source_ip", [=](Record& r, const char* s, int32_t i, bool n) { return r.set_link_encryption_internal_source_ip(s, i, text(n)); }, true, false},
        {"link_encryption_internal_destination_ip", [=](Record& r, const char* s, int32_t i, bool n) { return r.link_encryption_internal_destination_ip(s, i, buf, outLen(n)); }, true, false},
        {"remove_link", [](Record& r, const char* s, int32_t i, bool) { return r.remove_link(s, i); }, false, false},
        {"link_p2p_enabled", [](Record& r, const char* s, int32_t i, bool n) { return r.link_p2p_enabled(s, i, n ? nullptr : &flag); }, true, false},
        {"link_p2p_status", [](Record& r, const char* s, int32_t i, bool n) { return r.link_p2p_status(s, i, n ? nullptr : &status); }, true, false},
        {"set_link_p2p_stun_server", [=](Record& r, const char* s, int32_t i, bool n) { return r.set_link_p2p_stun_server(s, i, text(n)); }, true, false},
        {"link_stats_interface", [=](Record& r, const char* s, int32_t i, bool n) { return r.link_stats_interface(s, i, statsList(n)); }, true, false},
        {"link_is_relay_link", [](Record& r, const char* s, int32_t i, bool n) { return r.link_is_relay_link(s, i, n ? nullptr : &flag); }, true, true},
        {"link_send_to_relay", [](Record& r, const char* s, int32_t i, bool n) { return r.link_send_to_relay(s, i, n ? nullptr : &flag); }, true, true},
        {"set_link_drop_outgoing_packets", [](Record& r, const char* s, int32_t i, bool) { return r.set_link_drop_outgoing_packets(s, i, true); }, false, false},
        {"add_link_p2p_excluded_subnet", [=](Record& r, const char* s, int32_t i, bool n) { return r.add_link_p2p_excluded_subnet(s, i, text(n)); }, true, false},
        {"clear_link_p2p_excluded_subnets", [](Record& r, const char* s, int32_t i, bool) { return r.clear_link_p2p_excluded_subnets(s, i); }, false, false},
        {"link_time_since_last_received_packet_ns", [](Record& r, const char* s, int32_t i, bool n) { return r.link_time_since_last_received_packet_ns(s, i, n ? nullptr : &ns); }, true, false},
    };
}

TEST_F(PluginLinksTest, IndexedFunctionsCheckInOrder) {
    // Without a known time and without traffic the time and statistics functions would fail even
    // for valid arguments, and the last check in the loop expects success.
    remote_.timeKnown = true;
    remote_.senders.resize(1); // traffic on link 0
    inUpdate([&](Record& r) {
        for (const IndexedCall& c : indexed_calls()) {
            SCOPED_TRACE(c.name);
            // (1) no list, (2) an empty list, (3) the index: each before the pointers.
            EXPECT_EQ(c.call(r, "unknown", 0, false), KavoLinkErrorInvalidEntityId);
            EXPECT_EQ(c.call(r, "empty", 0, false), KavoLinkErrorNoLinksConfigured);
            // The list holds one link, so 1 is the first index past its end and -1 the nearest one
            // below it.
            EXPECT_EQ(c.call(r, "remote", 1, false), KavoLinkErrorInvalidLinkIndex);
            EXPECT_EQ(c.call(r, "remote", -1, false), KavoLinkErrorInvalidLinkIndex);
            if (c.hasPointer) {
                // For most functions an unknown selector wins over a null pointer. The two marked
                // nullFirst look at the pointer before they look for the list.
                const KavoLinkError beforePointer = c.nullFirst ? KavoLinkErrorArgumentIsNull : KavoLinkErrorInvalidEntityId;
                EXPECT_EQ(c.call(r, "unknown", 0, true), beforePointer);
                EXPECT_EQ(c.call(r, "remote", 0, true), KavoLinkErrorArgumentIsNull);
            }
            // Removing the only link would leave the entries after this one with an empty list, so
            // the successful removal is tested elsewhere.
            if (std::string(c.name) != "remove_link") {
                EXPECT_EQ(c.call(r, "remote", 0, false), KavoLinkErrorOk);
            }
        }
        EXPECT_EQ(remote_.list.size(), 1u); // nothing removed by the refusals
    });
}

TEST_F(PluginLinksTest, SettersValidateAndGettersReadBack) {
    // The reference stays valid because nothing in this test adds or removes links.
    LinkSettings& link = project_.list[0];
    inUpdate([&](Record& r) {
        EXPECT_EQ(r.set_link_mode(nullptr, 0, 0), KavoLinkErrorOk);
        EXPECT_EQ(link.mode, Config::LinkMode::receiver);
        // Modes 0 and 1 are accepted and 2 is not; a refused value leaves the stored mode alone.
        EXPECT_EQ(r.set_link_mode(nullptr, 0, 2), KavoLinkErrorInvalidLinkMode);
        EXPECT_EQ(link.mode, Config::LinkMode::receiver);
        int32_t mode = -1;
        EXPECT_EQ(r.link_mode(nullptr, 0, &mode), KavoLinkErrorOk);
        EXPECT_EQ(mode, 0);

        // Pairs a setter with the settings field it must change, so accepted and refused texts can
        // share one loop.
        struct IpCase {
            KavoLinkError (*set)(const char*, int32_t, const char*);
            std::string LinkSettings::*field;
            const char* text;
            KavoLinkError code;
        };
        // A bind address has to be a literal IPv4 or IPv6 address, so 300 as the last part is
        // refused. A destination may also be a host name, so the same text is accepted there.
        const IpCase ipCases[] = {
            {r.set_link_bind_ip, &LinkSettings::bind_ip, "10.0.0.300", KavoLinkErrorInvalidIpAddress},
            {r.set_link_bind_ip, &LinkSettings::bind_ip, "::1", KavoLinkErrorOk},
            {r.set_link_bind_ip, &LinkSettings::bind_ip, "192.168.1.20", KavoLinkErrorOk},
            {r.set_link_destination_ip, &LinkSettings::destination_ip, "relay.example.org", KavoLinkErrorOk},
            {r.set_link_destination_ip, &LinkSettings::destination_ip, "10.0.0.300", KavoLinkErrorOk},
        };
        for (const IpCase& c : ipCases) {
            // Saved before the call, because after a refusal the field must still hold the text of
            // the previous accepted row.
            const std::string before = link.*c.field;
            EXPECT_EQ(c.set(nullptr, 0, c.text), c.code) << c.text;
            EXPECT_EQ(link.*c.field, c.code == KavoLinkErrorOk ? std::string(c.text) : before) << c.text;
        }
        // The x is not a hexadecimal digit, so this is no IPv6 address.
        EXPECT_EQ(r.set_link_encryption_internal_source_ip(nullptr, 0, "fd00::x"), KavoLinkErrorInvalidIpAddress);
        EXPECT_EQ(r.set_link_encryption_internal_destination_ip(nullptr, 0, "10.8.0.2"), KavoLinkErrorOk);
        EXPECT_EQ(link.encryption_settings.internal_destination_ip, "10.8.0.2");

        // Text getters: the buffer must hold the text and its zero; *len becomes the length.
        r.set_link_destination_ip(nullptr, 0, "127.0.0.1");
        char buf[16];
        // The filler makes a partial write visible: after the refused call the first byte must
        // still be this character.
        std::memset(buf, '#', sizeof(buf));
        int32_t len = 9;
        EXPECT_EQ(r.link_destination_ip(nullptr, 0, buf, &len), KavoLinkErrorInsufficientBufferSize);
        EXPECT_EQ(len, 9);
        EXPECT_EQ(buf[0], '#');
        len = 10;
        EXPECT_EQ(r.link_destination_ip(nullptr, 0, buf, &len), KavoLinkErrorOk);
        EXPECT_STREQ(buf, "127.0.0.1");
        EXPECT_EQ(len, 9);

        EXPECT_EQ(r.set_link_receive_port(nullptr, 1, -4), KavoLinkErrorOk); // stored as given
        int32_t port = 0;
        EXPECT_EQ(r.link_receive_port(nullptr, 1, &port), KavoLinkErrorOk);
        EXPECT_EQ(port, -4);
        EXPECT_EQ(r.set_link_to_relay_link(nullptr, 1, true), KavoLinkErrorOk);
        EXPECT_EQ(r.set_link_send_to_relay(nullptr, 1, true), KavoLinkErrorOk);
        EXPECT_EQ(r.set_link_p2p_enabled(nullptr, 1, false), KavoLinkErrorOk);
        // Each variable starts at the opposite of the value expected, so a getter that wrote
        // nothing would be noticed.
        bool relay = false, send = false, p2p = true;
        EXPECT_EQ(r.link_is_relay_link(nullptr, 1, &relay), KavoLinkErrorOk);
        EXPECT_EQ(r.link_send_to_relay(nullptr, 1, &send), KavoLinkErrorOk);
        EXPECT_EQ(r.link_p2p_enabled(nullptr, 1, &p2p), KavoLinkErrorOk);
        EXPECT_TRUE(relay && send && !p2p);
        EXPECT_EQ(r.add_link_p2p_excluded_subnet(nullptr, 1, "10.0.0.0/8"), KavoLinkErrorOk);
        EXPECT_EQ(project_.list[1].p2p_settings.excluded_subnets, std::vector<std::string>{"10.0.0.0/8"});
        EXPECT_EQ(r.clear_link_p2p_excluded_subnets(nullptr, 1), KavoLinkErrorOk);
        EXPECT_TRUE(project_.list[1].p2p_settings.excluded_subnets.empty());
    });
}

TEST_F(PluginLinksTest, AllowedPublicKeys) {
    inUpdate([&](Record& r) {
        // Duplicates are kept, so three calls give three entries.
        for (const char* key : {"A", "A", "B"}) {
            EXPECT_EQ(r.add_link_encryption_allowed_public_key("remote", 0, key), KavoLinkErrorOk);
        }
        int32_t count = 0;
        EXPECT_EQ(r.link_encryption_allowed_public_key_count("remote", 0, &count), KavoLinkErrorOk);
        EXPECT_EQ(count, 3);
        // Removal takes out each entry equal to the text. That leaves B alone at index 0, so a
        // second removal finds nothing; the comparison is case-sensitive, so "b" doesn't match
        // either.
        EXPECT_EQ(r.remove_link_encryption_allowed_public_key("remote", 0, "A"), KavoLinkErrorOk); // both
        EXPECT_EQ(r.remove_link_encryption_allowed_public_key("remote", 0, "A"), KavoLinkErrorInvalidPublicKey);
        EXPECT_EQ(r.remove_link_encryption_allowed_public_key("remote", 0, "b"), KavoLinkErrorInvalidPublicKey);
        char buf[8];
        int32_t len = sizeof(buf);
        // One key is left, so index 1 is already past the end.
        EXPECT_EQ(r.link_encryption_allowed_public_key("remote", 0, 1, buf, &len), KavoLinkErrorInvalidPublicKeyIndex);
        EXPECT_EQ(r.link_encryption_allowed_public_key("remote", 0, -1, buf, &len), KavoLinkErrorInvalidPublicKeyIndex);
        EXPECT_EQ(r.link_encryption_allowed_public_key("remote", 0, 0, buf, &len), KavoLinkErrorOk);
        EXPECT_STREQ(buf, "B");
        EXPECT_EQ(r.clear_link_encryption_allowed_public_keys("remote", 0), KavoLinkErrorOk);
        EXPECT_EQ(r.link_encryption_allowed_public_key_count("remote", 0, &count), KavoLinkErrorOk);
        EXPECT_EQ(count, 0);
    });
}

TEST_F(PluginLinksTest, AddAndRemoveLinks) {
    inUpdate([&](Record& r) {
        // Adding works on an empty list, unlike the indexed functions, which report that no links
        // are configured.
        EXPECT_EQ(r.add_link("empty"), KavoLinkErrorOk);
        int32_t count = 0;
        EXPECT_EQ(r.link_count("empty", &count), KavoLinkErrorOk);
        EXPECT_EQ(count, 1);
        // The reference is valid until the list grows again; the refused call for "unknown"
        // doesn't touch this list.
        const LinkSettings& added = empty_.list[0];
        EXPECT_EQ(added.mode, Config::LinkMode::sender);
        EXPECT_EQ(added.receive_port, 47000);
        EXPECT_EQ(added.destination_port, 47000);
        EXPECT_EQ(added.destination_ip, "127.0.0.1");
        EXPECT_FALSE(added.uuid.isNil());
        EXPECT_EQ(r.add_link("unknown"), KavoLinkErrorInvalidEntityId);

        // Copied before the removal, because the second link then moves to index 0 and index 1 is
        // gone.
        const Uuid second = project_.list[1].uuid;
        EXPECT_EQ(r.remove_link(nullptr, 0), KavoLinkErrorOk);
        ASSERT_EQ(project_.list.size(), 1u);
        EXPECT_EQ(project_.list[0].uuid, second);
    });
}

TEST_F(PluginLinksTest, StatisticsListWalk) {
    SenderReceiveStats sender;
    sender.key = {0x0100007f, 4000, 1, 0};
    // The traffic belongs to link 1, so the query for link 0 below finds no sender while the one
    // for link 1 does.
    sender.link_index = 1;
    // The first and the last frame get values, so a copy that stops short or is shifted shows up.
    sender.frames[63].frame_number = 812;
    sender.frames[63].channel_usage = 0.5f;
    sender.frames[0].arrival_time = 123456789;
    project_.senders = {sender};
    project_.datagrams = {{1, 7, 3, 2, 0, 1200, 0.25}, {5, 0, 0, 0, 0, 2, 0.5}};
    inUpdate([&](Record& r) {
        KavoLinkStatsInterface_s traffic;
        std::memset(&traffic, 0, sizeof(traffic));
        traffic.head.type = KAVO_LINK_STATS_INTERFACE;
        EXPECT_EQ(r.link_stats_interface(nullptr, 0, &traffic.head), KavoLinkErrorNoTrafficOnLink);
        KavoLinkStatsLink_s datagrams;
        std::memset(&datagrams, 0, sizeof(datagrams));
        datagrams.head.type = KAVO_LINK_STATS_LINK;
        // Chains the two records: a single call on the first walks the next pointer and fills
        // both, each according to its type.
        datagrams.head.next = &traffic.head;
        EXPECT_EQ(r.link_stats_interface(nullptr, 1, &datagrams.head), KavoLinkErrorOk);
        EXPECT_EQ(project_.statsAskedFor, project_.list[1].uuid);
        ASSERT_EQ(datagrams.length, 2);
        // The entries come as an untyped pointer and have to be read with the element type the
        // network side filled in.
        const auto* entries = static_cast<const net::link::ExtendedLinkStat*>(datagrams.entries);
        EXPECT_EQ(entries[0].size, 1200u);
        EXPECT_EQ(entries[1].packet_type, 5u);
        EXPECT_EQ(traffic.sender_address, 0x0100007f);
        EXPECT_EQ(traffic.sender_port, 4000);
        EXPECT_EQ(traffic.frames[63].frame_number, 812u);
        // The bytes are copied into a float because the record's field has to carry the same bit
        // pattern; a converting assignment could hide a difference.
        float usage = 0;
        std::memcpy(&usage, &traffic.frames[63].channel_usage, 4);
        EXPECT_EQ(usage, 0.5f);
        EXPECT_EQ(traffic.frames[0].arrival_time_ns, 123456789u);

        // The buffer is the instance's: the next call reuses it.
        const void* first = datagrams.entries;
        // With fewer entries than before, the buffer has no need to grow and so no reason to move.
        project_.datagrams.resize(1);
        // Takes the traffic record out of the chain, so this call fills in the datagrams alone.
        datagrams.head.next = nullptr;
        EXPECT_EQ(r.link_stats_interface(nullptr, 1, &datagrams.head), KavoLinkErrorOk);
        EXPECT_EQ(datagrams.length, 1);
        EXPECT_EQ(datagrams.entries, first);

        // A type that is neither of the two known ones is an error of its own, reported although
        // the link and the pointer are valid.
        KavoLinkStats_s unknownType{};
        unknownType.type = 2;
        EXPECT_EQ(r.link_stats_interface(nullptr, 1, &unknownType), KavoLinkErrorInvalidType);
        project_.statsKnown = false;
        EXPECT_EQ(r.link_stats_interface(nullptr, 1, &datagrams.head), KavoLinkErrorUnknown);
        // statsKnown is still false here, so the changed error code shows that the missing network
        // is noticed before the statistics are asked for.
        project_.network = false;
        EXPECT_EQ(r.link_stats_interface(nullptr, 1, &datagrams.head), KavoLinkErrorInvalidEntityId);
    });
}

TEST_F(PluginLinksTest, LiveQueriesOfTheNetworkSide) {
    remote_.status.kind = 3;
    std::strcpy(remote_.status.local_text, "10.0.0.2:4000");
    std::strcpy(remote_.status.remote_text, "10.0.0.3:5000");
    inUpdate([&](Record& r) {
        u64 ns = 0;
        // The fake has a time stored but reports it as unknown, and that has to reach the plug-in
        // as an error instead of a zero.
        EXPECT_EQ(r.link_time_since_last_received_packet_ns("remote", 0, &ns), KavoLinkErrorUnknown);
        remote_.timeKnown = true;
        remote_.time = 42;
        EXPECT_EQ(r.link_time_since_last_received_packet_ns("remote", 0, &ns), KavoLinkErrorOk);
        EXPECT_EQ(ns, 42u);

        KavoLinkP2PStatus_s status;
        // Cleared first, so the state and the texts checked below can only come from the call.
        std::memset(&status, 0, sizeof(status));
        EXPECT_EQ(r.link_p2p_status("remote", 0, &status), KavoLinkErrorOk);
        EXPECT_EQ(status.state, 3u);
        EXPECT_STREQ(status.first_text, "10.0.0.2:4000");
        EXPECT_STREQ(status.second_text, "10.0.0.3:5000");
        // The call still succeeds, so a plug-in can't tell from the return value that the state is
        // an older one.
        remote_.status.kind = 9; // another code leaves the state as it was
        EXPECT_EQ(r.link_p2p_status("remote", 0, &status), KavoLinkErrorOk);
        EXPECT_EQ(status.state, 3u);

        // The two functions report the missing network differently: the status query with the
        // general error, the time query as if the list were invalid.
        remote_.network = false;
        EXPECT_EQ(r.link_p2p_status("remote", 0, &status), KavoLinkErrorUnknown);
        EXPECT_EQ(r.link_time_since_last_received_packet_ns("remote", 0, &ns), KavoLinkErrorInvalidEntityId);
    });
}

TEST_F(PluginLinksTest, StreamerShortcuts) {
    project_.list[0].destination_ip = "10.1.1.1";
    inUpdate([&](Record& r) {
        int32_t len = 0;
        ASSERT_TRUE(r.zirodava_destination_ip(nullptr, &len));
        EXPECT_EQ(len, 9);
        // Too small a buffer truncates here instead of failing: 5 bytes take "10.1" and the zero,
        // and the length stays 5.
        char buf[5];
        len = 5;
        EXPECT_TRUE(r.zirodava_destination_ip(buf, &len));
        EXPECT_STREQ(buf, "10.1");
        EXPECT_EQ(len, 5);

        // These setters write to each link of the project, not just the first, as the loop below
        // checks.
        EXPECT_TRUE(r.set_zirodava_links_destination_ip("10.2.2.2"));
        EXPECT_TRUE(r.set_zirodava_links_destination_port(5000));
        for (const LinkSettings& link : project_.list) {
            EXPECT_EQ(link.destination_ip, "10.2.2.2");
            EXPECT_EQ(link.destination_port, 5000);
        }
        EXPECT_EQ(r.zirodava_destination_port(), 5000);
        // Null and the ports just outside 1 to 65535 are refused.
        EXPECT_FALSE(r.set_zirodava_links_destination_ip(nullptr));
        EXPECT_FALSE(r.set_zirodava_links_destination_port(0));
        EXPECT_FALSE(r.set_zirodava_links_destination_port(65536));
        // While this is true the project's links are locked against the shortcuts, so the port
        // remains 5000.
        host_.zirodavaRunning = true;
        EXPECT_FALSE(r.set_zirodava_links_destination_ip("10.3.3.3"));
        EXPECT_FALSE(r.set_zirodava_links_destination_port(6000));
        EXPECT_EQ(project_.list[1].destination_port, 5000);

        // Still accepted although zirodavaRunning is set, since it edits a remote's list. The port
        // range is checked here, whereas set_link_receive_port stores even -4 as given.
        EXPECT_TRUE(r.set_first_link_receive_port("remote", 6001));
        EXPECT_FALSE(r.set_first_link_receive_port("remote", 70000));
        EXPECT_FALSE(r.set_first_link_receive_port("empty", 6001));
        int32_t port = 0;
        EXPECT_TRUE(r.first_link_receive_port("remote", &port));
        EXPECT_EQ(port, 6001);
        EXPECT_FALSE(r.first_link_receive_port("unknown", &port));

        // Without an own list the text call fails and the port call, which has no error value,
        // returns 0.
        host_.appType = 0; // the player: no own links
        EXPECT_FALSE(r.zirodava_destination_ip(nullptr, &len));
        EXPECT_EQ(r.zirodava_destination_port(), 0);
    });
}

TEST_F(PluginLinksTest, DrawAndGuiRecordsCarryTheLinkFunctions) {
    std::vector<std::string> seen;
    // The hook runs inside the plug-in's callback, while the record and its function pointers are
    // live. It also runs with the event mutex held, so it collects names in its own vector instead
    // of calling event_names.
    g_during = [&](const std::string& event, void* raw) {
        if (event == "draw") {
            auto* r = static_cast<KavoPluginDrawParams_s*>(raw);
            int32_t count = 0;
            EXPECT_EQ(r->link_count(nullptr, &count), KavoLinkErrorOk);
            EXPECT_EQ(count, 2);
            seen.push_back(event);
        } else if (event == "gui") {
            auto* r = static_cast<KavoPluginGuiParams_s*>(raw);
            EXPECT_NE(r->link_stats_interface, nullptr);
            // An edit made from the GUI callback must reach the real list: the remote goes from
            // one link to two, checked at the end.
            EXPECT_EQ(r->add_link("remote"), KavoLinkErrorOk);
            seen.push_back(event);
        }
    };
    const float vp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const i32 viewport[4] = {0, 0, 64, 64};
    const i32 size[2] = {64, 64};
    entity_->draw(kIdentity, vp, viewport, size);
    entity_->drawGui();
    // The lambda refers to locals of this test, so it is removed before they go out of scope.
    g_during = nullptr;
    // Shows that both callbacks ran once and in order; without it, checks inside a hook that was
    // never called would pass unnoticed.
    EXPECT_EQ(seen, (std::vector<std::string>{"draw", "gui"}));
    EXPECT_EQ(remote_.list.size(), 2u);
}

// A plug-in sets up a sender link to a UDP socket on loopback; a frame later
// the network manager runs it and the socket receives its keep-alives.
TEST_F(PluginLinksTest, PluginLinkRunsOnLoopback) {
    // On a thread of its own in the network manager's role: a thread takes its
    // role once, and the main thread keeps the main role for the windows of
    // the program's other tests.
    std::thread render([&] {
        set_thread_info("render", thread_role_render);
        const std::string program = install("links_plugin", "links");
        // The socket exists before the plug-in is loaded, because its port number is handed to the
        // plug-in as a parameter.
        net::link::test::BareSocket socket;
        std::vector<LinkSettings> links;
        NetworkManager network = NetworkManager::create({false, [] { return std::string(); }});
        // Joins the settings vector and the network manager's threaded interface into the one list
        // the host offers as the project's. It refers to both, so they are declared before it.
        NetworkLinkList list(&links, &network.getThreadedApi());
        host_.project = &list;
        auto manager = PluginManager::create(host_, nullptr, {{"link_test_port", std::to_string(socket.port())}});
        manager->loadProgramPlugins({program}, nullptr, false);
        testing::internal::CaptureStderr();
        manager->update(0.016);
        // The plug-in has only edited the settings so far; this call is what makes the network
        // manager pick up the new link.
        network.update(links); // the manager's next per-frame update
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("links 1 to 127.0.0.1"), std::string::npos) << log;
        // The vector started empty, so this one link is the plug-in's. The check has to be fatal,
        // because the lines below read element 0.
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].destination_port, socket.port());
        // The SDK's link lookups travel as scene parameter records.
        const std::string found = "link " + uuid_to_string(links[0].uuid) + " at index 0";
        // The lookups are tried with the one valid index, with 5 and -1 on either side of it, and
        // with a uuid that no link has.
        for (const std::string& line : {found, std::string("unknown uuid: Invalid link UUID"),
                                        std::string("index 5: Invalid link index"),
                                        std::string("encryption of index 0: off"),
                                        std::string("encryption of index -1: Invalid link index")}) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        // Blocks for up to 10 s; the link sends from the running network manager, so the moment of
        // arrival isn't fixed.
        auto datagram = socket.receive(10000);
        ASSERT_TRUE(datagram) << "no keep-alive from the plug-in's link within 10 s";
        EXPECT_EQ(*datagram, (std::vector<std::uint8_t>{0x00, 0x05}));

        // The same plug-in runs once more without being reloaded, so the changed answer comes from
        // the application type alone.
        host_.appType = 0; // a player without a selector has no links
        testing::internal::CaptureStderr();
        manager->update(0.016);
        const std::string playerLog = testing::internal::GetCapturedStderr();
        EXPECT_NE(playerLog.find("The provided Remote Zirodava entity ID is invalid"), std::string::npos) << playerLog;
        // The manager goes first, while the list and the network it can reach through the host
        // still exist.
        manager.reset();
    });
    // The thread uses this fixture by reference, so the test must wait for it. A failed ASSERT
    // inside returns from the lambda only, so the join is reached in that case too.
    render.join();
}

} // namespace
} // namespace Kavo::test
