// The player role through a recording host, queues in place of the named
// channels and the webview, a scripted fleet client and a stepped clock.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "fake_channels.h"
#include "fake_fleet.h"
#include "fake_host.h"
#include "host_settings_check.h"
#include "player/player_role.h"
#include "utils/temp_folder.h"

namespace marvik::test {
namespace {

using namespace std::chrono_literals;
namespace ev = fleet_client::event;

// Runs PlayerRole frame by frame against fakes: a test queues channel messages, webview messages
// or fleet events, moves the clock by hand and calls update(), which handles them in that frame.
// Requests to the fleet show up as text in fleet->sent, host changes in the fake host's links and
// published data. An accepted session needs two updates, the first adding its entity and the
// second setting up its links, so tests that touch links call update() twice. The fakes outlive a
// role within one test, so counters such as disconnected keep growing across loop rounds.
RelayServerInfo player_relay(uint8_t last) {
    RelayServerInfo relay;
    relay.address = fleet_shared::SocketAddress::ipv4({198, 18, 0, last}, 51820);
    relay.pub_key.bytes.fill(last);
    return relay;
}

ev::ControlAccepted accepted(uint8_t vehicle, const std::string& name, int keys, bool relay_link = false) {
    ev::ControlAccepted e;
    for (int i = 0; i < keys; ++i) {
        e.key_pairs.push_back(fleet_shared::generate_key_pair());
    }
    e.vehicle_name = name;
    e.vehicle_id.bytes.fill(vehicle);
    e.session_id.bytes.fill(static_cast<uint8_t>(vehicle + 100));
    e.relay_server_info = player_relay(1);
    if (relay_link) {
        e.setup_relay = player_relay(9);
    }
    return e;
}

// Joins a temporary folder, where the key files go, with the shared fakes. Several roles can be
// built one after another in a test on the same host, fleet and clock.
class PlayerRoleTest : public Kavo::test::TempFolderTest, protected PlayerFakes {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        host.type = kPlayerApplication;
    }
    // The role owns its channels object, but QueueChannels wraps the shared queues, so a test can
    // still fill and read them afterwards.
    std::unique_ptr<PlayerRole> make(PlayerOptions options = {},
                                     std::optional<std::string> override_address = {}) {
        return std::make_unique<PlayerRole>(fake_context(clock, fleet, token, root(), override_address),
                                            std::make_unique<QueueChannels>(channels), options);
    }
    // Seconds (of at most 20) until no control session is left, a second per update.
    int seconds_until_sessions_end(PlayerRole& role) {
        int seconds = 0;
        // The limit keeps a session that never ends from hanging the test. The result is then 20,
        // which fails the upper bound of 12 in the callers.
        while (!role.control_sessions().empty() && seconds < 20) {
            // Time moves before the update, so the returned number is the time the role has seen
            // pass.
            clock->advance(1s);
            ++seconds;
            role.update(host);
        }
        return seconds;
    }
    // Counts exact matches since the list was last cleared, not those of the last frame.
    size_t requests(const std::string& what) const {
        return std::count(fleet->sent.begin(), fleet->sent.end(), what);
    }
    std::string published_text(const std::string& name) {
        // A name that was not published yields empty text, because the lookup creates an empty
        // entry.
        const auto& bytes = host.published[name];
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(PlayerRoleTest, ServerAddressFromTheEntryTheOverrideOrTheDefault) {
    struct Case {
        std::optional<std::string> entry;
        std::optional<std::string> override_value;
        std::string expected;
    };
    // Port 32000 is added when the entry has none. An IPv6 address without brackets is left as it
    // is, since its colons cannot be told from a port separator. The explicit length of 10 keeps
    // the two trailing zero bytes after the eight characters, and they must be cut off before the
    // port is added. An empty entry gives way to the override.
    const Case cases[] = {
        {"10.1.2.3", std::nullopt, "10.1.2.3:32000"},
        {"fleet.example", std::nullopt, "fleet.example:32000"},
        {"fleet.example:4000", std::nullopt, "fleet.example:4000"},
        {"[2001:db8::1]:4000", std::nullopt, "[2001:db8::1]:4000"},
        {"2001:db8::1", std::nullopt, "2001:db8::1"},
        {std::string("10.1.2.3\0\0", 10), std::nullopt, "10.1.2.3:32000"},
        {"", "192.0.2.9", "192.0.2.9:32000"},
        {std::nullopt, std::nullopt, "fleet.kavo-zirodava.internal:32000"},
    };
    for (const Case& c : cases) {
        PlayerOptions options;
        options.fleet_address = c.entry;
        // No update() is needed, as the address is settled when the role is built.
        EXPECT_EQ(make(options, c.override_value)->server_address(), c.expected);
    }
}

TEST_F(PlayerRoleTest, ClientFollowsTheToken) {
    *token = std::nullopt;
    auto role = make();
    role->update(host);
    EXPECT_EQ(fleet->created, 0);
    *token = "first";
    role->update(host); // the first client needs no 5 s wait
    EXPECT_EQ(fleet->created, 1);
    // The player must not sign in as a streamer.
    EXPECT_FALSE(fleet->requests.back().streamer);
    *token = "second";
    role->update(host); // a changed token: a new client in the same frame
    EXPECT_EQ(fleet->created, 2);
    EXPECT_EQ(fleet->requests.back().id_token, "second");
    *token = std::nullopt;
    role->update(host); // gone: the client is dropped in the same frame
    EXPECT_FALSE(role->has_fleet_client());

    *token = "third";
    // Moves past the 5 s wait between clients, so that this step tests the token and not the
    // timing.
    clock->advance(6s);
    role->update(host);
    EXPECT_EQ(fleet->created, 3);
    // From now on the fake client reports a rejected login, and the role has to drop it at its
    // next update.
    fleet->failed_authentication = true;
    role->update(host);
    EXPECT_FALSE(role->has_fleet_client());
    EXPECT_EQ(logs.count("Fleet Client has invalid credentials. Re-recreating..."), 1u);
    fleet->failed_authentication = false;
    // The wait is over, so the one thing that can hold back a new client is the remembered
    // rejected token.
    clock->advance(6s);
    role->update(host); // the rejected token is not offered again
    EXPECT_EQ(fleet->created, 3);
    *token = "fourth";
    // A different token lifts the block, although the rejected one was never accepted.
    role->update(host);
    EXPECT_EQ(fleet->created, 4);
}

TEST_F(PlayerRoleTest, WantedVehiclesAreRequestedAtOnceThenEveryThreeSeconds) {
    auto role = make();
    channels->named[kFleetConnect].push_back("rover");
    role->update(host);
    EXPECT_EQ(requests("request_control:rover"), 1u);
    clock->advance(3s);
    role->update(host);
    EXPECT_EQ(requests("request_control:rover"), 1u); // exactly 3 s is not enough
    // One millisecond more makes 3.001 s since the last request, which shows that the comparison
    // is strictly greater.
    clock->advance(1ms);
    role->update(host);
    EXPECT_EQ(requests("request_control:rover"), 2u);
    // Already wanted: nothing is added.
    channels->named[kFleetConnect].push_back("rover");
    role->update(host);
    EXPECT_EQ(role->wanted_control().size(), 1u);

    // The grant arrives in the frame in which the retry falls due: it is
    // read first, and the vehicle is not asked for again.
    clock->advance(3001ms);
    fleet->events.push_back(accepted(1, "rover", 2));
    role->update(host);
    EXPECT_EQ(role->control_sessions().size(), 1u);
    // A session exists: no more requests, the wish stays.
    clock->advance(10s);
    role->update(host);
    // The count stays at 2 across the grant and ten more seconds, so neither of them caused a
    // request.
    EXPECT_EQ(requests("request_control:rover"), 2u);
    EXPECT_EQ(role->wanted_control().size(), 1u);
}

TEST_F(PlayerRoleTest, AcceptedControlGetsTheTemplateEntityAndItsLinks) {
    auto role = make();
    // Three key pairs and the setup relay make the four links expected below.
    fleet->events.push_back(accepted(1, "rover", 3, true));
    role->update(host); // accepted: entity added
    ASSERT_EQ(host.added_entity_settings.size(), 1u);
    // rfind with start position 0 can match at the beginning alone, so this checks a prefix.
    EXPECT_EQ(host.added_entity_settings[0].rfind("// Settings for entity copied in Kavo:\n", 0), 0u);
    EXPECT_NE(host.added_entity_settings[0].find("type : \"remote_zirodava\""), std::string::npos);
    role->update(host); // links set up
    const Session& s = role->control_sessions().at(0);
    ASSERT_TRUE(s.links_set_up);
    ASSERT_EQ(s.links.size(), 4u);
    const auto& links = host.links[*s.entity_id];
    ASSERT_EQ(links.size(), 4u); // the template's link is gone
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(links[i].source_ip, "10.0.0." + std::to_string(2 * i));
        EXPECT_EQ(links[i].internal_destination_ip, "10.0.0." + std::to_string(2 * i + 1));
    }
    EXPECT_EQ(s.links[3].kind, LinkKind::Relay);
    // The relay link goes to the setup relay, not to the session's relay at 198.18.0.1.
    EXPECT_EQ(links[3].destination_ip, "198.18.0.9");
    EXPECT_TRUE(links[3].drop_outgoing);
    EXPECT_TRUE(links[0].send_to_relay);
    EXPECT_EQ(requests("relay_link"), 1u);
    // The fleet has to be told the key of this very link, or the relay could not match the traffic
    // to it.
    EXPECT_EQ(fleet->sent_keys.back().at(0), s.links[3].key_pair.public_key());
}

// A link counts as receiving by the receive statistics of its index, or by
// its own traffic: after a relay move the vehicle's frames come with the
// index of its replacement link, so the statistics of the index of the
// link here stay empty.
TEST_F(PlayerRoleTest, SilentLinksEndTheSessionAfterTenToTwelveSeconds) {
    // Each case has two changes to the same fake link, one that makes it look busy and one that
    // makes it look silent.
    struct Case {
        const char* what;
        std::function<void(FakeLink&)> receiving, silent;
    };
    const Case cases[] = {
        {"statistics of its index", [](FakeLink& l) { l.stats_ns = 1'000; },
         [](FakeLink& l) { l.stats_ns = 5'000'000'000ull; }},
        {"its own traffic, no statistics of its index",
         [](FakeLink& l) {
             // Without statistics of its index the link's own traffic, 20 ms old, is all that
             // speaks for it.
             l.stats_ns.reset();
             l.since_ns = 20'000'000;
         },
         [](FakeLink& l) { l.since_ns = 1'000'000'000; }},
    };
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].what);
        auto role = make();
        fleet->events.push_back(accepted(1, "rover", 1));
        role->update(host);
        role->update(host);
        // Copied, because the session it belongs to is gone when the calls are checked.
        const std::string entity = *role->control_sessions().at(0).entity_id;
        cases[c].receiving(host.links[entity][0]);
        // Twenty seconds is longer than the 12 s limit, so a session that ignored this kind of
        // traffic would already have ended.
        for (int i = 0; i < 20; ++i) {
            clock->advance(1s);
            role->update(host);
        }
        ASSERT_EQ(role->control_sessions().size(), 1u);
        // The fake does not age its values with the clock: the link stays equally silent in each
        // update that follows.
        cases[c].silent(host.links[entity][0]); // silent from now on
        const int seconds = seconds_until_sessions_end(*role);
        EXPECT_GE(seconds, 10);
        EXPECT_LE(seconds, 12);
        EXPECT_EQ(host.count_calls("remove_entity(" + entity + ")"), 1u);
        EXPECT_EQ(host.count_calls("close_project"), 0u);
        // The fleet script is shared by both rounds, so the second expects 2.
        EXPECT_EQ(fleet->disconnected.size(), c + 1);
        // The links' key files must go with the session, otherwise private keys would stay on the
        // disk.
        EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(root()) / "keys"));
    }
}

// Traffic on a link the session does not own keeps no session alive: the
// receiver a freshly opened project's remote streamer starts with (it may be
// hearing this program's own output), in place of the session's links or
// beside them.
TEST_F(PlayerRoleTest, TrafficOnALinkTheSessionDoesNotOwnKeepsNoSessionAlive) {
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "the session's links replaced" : "beside the session's link");
        auto role = make();
        fleet->events.push_back(accepted(1, "rover", 1));
        role->update(host);
        role->update(host);
        ASSERT_TRUE(role->control_sessions().at(0).links_set_up);
        const std::string entity = *role->control_sessions().at(0).entity_id;
        auto& links = host.links[entity];
        if (replaced) {
            // Takes the session's own link away, so that the foreign one becomes index 0. A check
            // by index alone would take it for the session's link.
            links.clear();
        }
        FakeLink foreign;
        foreign.uuid = host.fresh_uuid();
        // Fresh by both measures, so it would keep the session alive if ownership were not
        // checked.
        foreign.since_ns = 1'000;
        foreign.stats_ns = 1'000;
        links.push_back(foreign);
        if (!replaced) {
            // The session's own link at index 0 reports no statistics, while the foreign one
            // beside it at index 1 is busy.
            links[0].stats_ns.reset();
        }
        const int seconds = seconds_until_sessions_end(*role);
        EXPECT_GE(seconds, 10);
        EXPECT_LE(seconds, 12);
        EXPECT_EQ(fleet->disconnected.size(), replaced ? 1u : 2u);
    }
}

TEST_F(PlayerRoleTest, DisconnectAllEndsControlSessionsOnly) {
    auto role = make();
    channels->named[kFleetConnect].push_back("a");
    channels->named[kFleetMonitor].push_back("b");
    // Turns both messages into wishes before the grants arrive, so that there are wishes as well
    // as sessions to end or keep.
    role->update(host);
    fleet->events.push_back(accepted(1, "a", 1));
    ev::MonitorAccepted m;
    m.key_pair = fleet_shared::generate_key_pair();
    m.vehicle_name = "b";
    m.vehicle_id.bytes.fill(2);
    m.relay_server_info = player_relay(1);
    fleet->events.push_back(m);
    role->update(host);
    role->update(host);
    ASSERT_EQ(role->monitor_sessions().size(), 1u);
    EXPECT_TRUE(role->monitor_sessions()[0].links_set_up);
    // "all" is a word of the disconnect channel here and not a vehicle name. It ends the control
    // sessions and their wishes in the same update, while monitoring and its wish go on.
    channels->named[kFleetDisconnect].push_back("all");
    role->update(host);
    EXPECT_TRUE(role->control_sessions().empty());
    EXPECT_TRUE(role->wanted_control().empty());
    EXPECT_EQ(role->monitor_sessions().size(), 1u);
    EXPECT_EQ(role->wanted_monitor().size(), 1u);
}

TEST_F(PlayerRoleTest, WebviewConnectPayloads) {
    struct Case {
        std::string payload;
        bool accepted;
    };
    // Two forms are accepted: an object whose vehicle_name is a string, with extra members
    // ignored, and an array of exactly one string. Broken JSON and wrong types must be dropped
    // without a request.
    const Case cases[] = {
        {R"({"vehicle_name":"rover"})", true},
        {R"({"vehicle_name":"rover","extra":1})", true},
        {R"(["rover"])", true},
        {R"({"vehicle_name":7})", false},
        {R"({})", false},
        {R"(["rover","other"])", false},
        {"null", false},
        {"not json", false},
    };
    auto role = make();
    // Creates the client first, as a request can only be sent through one.
    role->update(host);
    for (const Case& c : cases) {
        fleet->sent.clear();
        channels->inbox.push_back(WebviewUserMessage{"fleet_connect", c.payload});
        role->update(host);
        // An accepted name is requested at once by the message, once more
        // as a new wanted connection when it is new.
        EXPECT_EQ(requests("request_control:rover") > 0, c.accepted) << c.payload;
    }
    // Already wanted: the message still sends one more request in that frame.
    fleet->sent.clear();
    channels->inbox.push_back(WebviewUserMessage{"fleet_connect", R"({"vehicle_name":"rover"})"});
    role->update(host);
    EXPECT_EQ(requests("request_control:rover"), 1u);
}

TEST_F(PlayerRoleTest, PublishedMapAndControllingEntity) {
    auto role = make();
    role->update(host);
    EXPECT_EQ(published_text("fleet_client_name_to_remote_zirodava"), "{}");
    // The length of "{}" as a four byte number with the lowest byte first: 2, 0, 0, 0.
    EXPECT_EQ(host.published["fleet_client_name_to_remote_zirodava_size"],
              (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(host.published["FLEET_CLIENT_CONTROLLING_REMOTE_ZIRODAVA"], std::vector<uint8_t>(16, 0));

    // The session is accepted but gets no entity, so it appears in the map with an empty id. Its
    // empty name is shown as "Unknown Vehicle".
    host.failures["add_entity"] = 1;
    fleet->events.push_back(accepted(1, "", 1)); // no name, no entity
    role->update(host);
    EXPECT_EQ(published_text("fleet_client_name_to_remote_zirodava"), R"({"Unknown Vehicle":""})");
    EXPECT_EQ(channels->names, (std::map<std::string, std::string>{{"Unknown Vehicle", ""}}));
    // The failure is lifted for the second session. The first keeps its empty id in the next
    // update, so adding its entity is not tried again there.
    host.failures.clear();
    fleet->events.push_back(accepted(2, "rover", 1));
    role->update(host);
    const std::string entity = *role->control_sessions().at(1).entity_id;
    // The names come out sorted by byte value, where the capital "U" precedes the small "r", and
    // not in the order of the sessions.
    EXPECT_EQ(published_text("fleet_client_name_to_remote_zirodava"),
              R"({"Unknown Vehicle":"","rover":")" + entity + "\"}");
    // The first control session has no remote streamer: zeros.
    EXPECT_EQ(host.published["FLEET_CLIENT_CONTROLLING_REMOTE_ZIRODAVA"], std::vector<uint8_t>(16, 0));
}

TEST_F(PlayerRoleTest, VehicleListGoesToTheWebviewWhenAsked) {
    auto role = make();
    role->update(host);
    ev::VehicleList list;
    fleet_shared::VehicleInformation v;
    // Chosen so that the text form shows the byte order and the grouping: the first four bytes
    // give 12345678, the last six 030405060708.
    v.id.bytes = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 1, 2, 3, 4, 5, 6, 7, 8};
    v.name = "rover";
    v.availability = fleet_shared::VehicleAvailability::Controlled;
    list.vehicles.push_back(v);
    fleet->events.push_back(list);
    role->update(host);
    EXPECT_TRUE(channels->outbox.empty()); // nobody asked
    channels->inbox.push_back(WebviewUserMessage{"fleet_list_vehicles", "null"});
    channels->inbox.push_back(WebviewUserMessage{"fleet_list_vehicles", "null"});
    // Two questions in one frame get a single answer, made from the list that arrived earlier.
    role->update(host);
    ASSERT_EQ(channels->outbox.size(), 1u);
    EXPECT_EQ(channels->outbox[0].name, "fleet_online_vehicles");
    EXPECT_EQ(
        channels->outbox[0].payloadJson,
        R"([{"availability":"Controlled","id":"12345678-9abc-def0-0102-030405060708","name":"rover"}])");
}

TEST_F(PlayerRoleTest, MonitorRelayMoveIsInPlaceAndAControlMoveWaits) {
    auto role = make();
    fleet->events.push_back(accepted(1, "rover", 1));
    ev::MonitorAccepted m;
    m.key_pair = fleet_shared::generate_key_pair();
    m.vehicle_id.bytes.fill(2);
    m.relay_server_info = player_relay(1);
    fleet->events.push_back(m);
    role->update(host);
    role->update(host);
    fleet_shared::VehicleId monitored;
    // The move is matched to its session by vehicle id, 2 for the monitored and 1 for the
    // controlled vehicle.
    monitored.bytes.fill(2);
    fleet->events.push_back(ev::UpdateMonitorRelayLinks{{player_relay(5), monitored}});
    fleet_shared::VehicleId controlled;
    controlled.bytes.fill(1);
    fleet->events.push_back(ev::UpdateOperatorRelayLinks{{player_relay(6), controlled}});
    role->update(host);
    EXPECT_EQ(role->monitor_sessions()[0].relay, player_relay(5)); // at once
    const Session& control = role->control_sessions()[0];
    EXPECT_EQ(control.relay, player_relay(1)); // waits for the replacement
    // The entry belongs to the link at index 0, which goes on carrying the pictures while its
    // replacement is set up.
    ASSERT_TRUE(control.pending_switch[0]);
    auto& links = host.links[*control.entity_id];
    // During the move the entity has both links, the old one at index 0 and its replacement at
    // index 1.
    ASSERT_EQ(links.size(), 2u);
    // The old link has heard nothing for 900 ms and the new one heard something 1 microsecond ago,
    // so the next update can complete the move.
    links[0].since_ns = 900'000'000; // the old link went quiet
    links[1].since_ns = 1'000;
    role->update(host);
    EXPECT_EQ(role->control_sessions()[0].relay, player_relay(6));
    // The old link is removed and the replacement moves to index 0, now aimed at 198.18.0.6.
    EXPECT_EQ(host.links[*control.entity_id].size(), 1u);
    EXPECT_EQ(host.links[*control.entity_id][0].destination_ip, "198.18.0.6");
}

} // namespace
} // namespace marvik::test
