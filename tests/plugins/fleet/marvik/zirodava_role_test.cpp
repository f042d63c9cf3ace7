// The streamer role through a recording host, a scripted fleet client and a
// stepped clock: login upkeep, link records, answers to the server's
// requests, the default project, disconnects, the silent-link stop and relay
// moves.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/project_settings.h"
#include "fake_fleet.h"
#include "fake_host.h"
#include "utils/temp_folder.h"
#include "zirodava/default_project.h"
#include "zirodava/zirodava_role.h"

namespace marvik::test {
namespace {

using namespace std::chrono_literals;
namespace ev = fleet_client::event;

// The number goes into the last octet of the address and into every byte of the key, so a link can
// be traced to its relay by either one: vehicle_relay(7) has an address ending in 7 and a key made
// of sevens.
RelayServerInfo vehicle_relay(uint8_t last) {
    RelayServerInfo relay;
    relay.address = fleet_shared::SocketAddress::ipv4({203, 0, 113, last}, 51820);
    relay.pub_key.bytes.fill(last);
    return relay;
}

// Every control request names relay 1 and differs only in its request id, so two requests in one
// test are distinct while the links end up with the same destination.
ev::SetupControlLinks control_request(uint8_t tag) {
    ev::SetupControlLinks e;
    e.request.relay_server_info = vehicle_relay(1);
    e.request.request_id.bytes.fill(tag);
    return e;
}

class ZirodavaRoleTest : public Kavo::test::TempFolderTest {
protected:
    // The clock, the script and the token are shared with the role through its context. A test
    // changes them after make() and the role meets the new values at its next update.
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::shared_ptr<FleetScript> fleet = std::make_shared<FleetScript>();
    // The inner optional is the token itself: nullopt means that the vehicle has none at the
    // moment, and a test can set or clear it while the role lives.
    std::shared_ptr<std::optional<std::string>> token =
        std::make_shared<std::optional<std::string>>(std::string("vehicle-token"));
    FakeHost host;
    // Collects lines for the whole test, so counts add up over all roles and table cases within
    // it.
    LogCapture logs;

    // Each call builds a new role on the same fleet script, so counters such as created and
    // updates run on from one role to the next. Without an address the role uses its built-in
    // server.
    std::unique_ptr<ZirodavaRole> make(std::optional<std::string> address = std::nullopt) {
        return std::make_unique<ZirodavaRole>(fake_context(clock, fleet, token, root(), address));
    }
    // Only queues the event; the role takes it up in its next update. Events pushed before the
    // same update are handled together, in the order pushed.
    void push(ServerEvent e) { fleet->events.push_back(std::move(e)); }
};

// The updates fall at 0, 6 and 12 s, each far enough from the last to allow a new login attempt.
// Without a token none of them may create a client or touch the host.
TEST_F(ZirodavaRoleTest, StaysIdleWithoutAToken) {
    *token = std::nullopt;
    auto role = make();
    for (int i = 0; i < 3; ++i) {
        role->update(host);
        clock->advance(6s);
    }
    EXPECT_EQ(fleet->created, 0);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(role->has_fleet_client());
}

// The default port is added only where the text has none: a bare IPv4 address or name gets 32000,
// a given port 4000 stays, and an IPv6 address, whose colons are no port separator, passes
// unchanged.
TEST_F(ZirodavaRoleTest, ServerAddressFromTheOverride) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "fleet.kavo-zirodava.internal:32000"},
        {"127.0.0.1", "127.0.0.1:32000"},
        {"fleet.test", "fleet.test:32000"},
        {"127.0.0.1:4000", "127.0.0.1:4000"},
        {"::1", "::1"},
    };
    for (const Case& c : cases) {
        auto role = make(c.value);
        EXPECT_EQ(role->server_address(), c.expected);
        // No update has run yet: with a token at hand the constructor already asks for a client,
        // which is why a request can be read here.
        EXPECT_EQ(fleet->requests.back().server_address, c.expected);
        EXPECT_TRUE(fleet->requests.back().streamer);
        EXPECT_EQ(fleet->requests.back().id_token, "vehicle-token");
    }
}

// The five seconds run from the last attempt, whether it failed for want of a token or gave a
// client that was rejected later.
TEST_F(ZirodavaRoleTest, RejectedCredentialsGiveOneLogAndANewClientAfterFiveSeconds) {
    *token = std::nullopt;
    auto role = make();
    role->update(host); // first attempt at once: no token yet
    EXPECT_EQ(fleet->created, 0);
    *token = "vehicle-token";
    // 4999 ms is still too early although the token is there; the next step makes it 5000 ms, and
    // the attempt is due at exactly that point.
    clock->advance(4999ms);
    role->update(host);
    EXPECT_EQ(fleet->created, 0);
    clock->advance(1ms);
    role->update(host);
    EXPECT_EQ(fleet->created, 1);

    // The flag belongs to the shared script, not to one client. It is cleared again below, or the
    // next client would count as rejected too.
    fleet->failed_authentication = true;
    role->update(host);
    EXPECT_FALSE(role->has_fleet_client());
    EXPECT_EQ(logs.count("Fleet Client has invalid credentials. Re-recreating..."), 1u);
    fleet->failed_authentication = false;
    // Taken after the rejected client is gone. The early update has no client to update and adds
    // nothing; the one at 5 s creates the second client and updates it once, hence updates + 1.
    const int updates = fleet->updates;
    role->update(host); // under 5 s since the last attempt: nothing at all
    EXPECT_EQ(fleet->created, 1);
    clock->advance(5s);
    role->update(host);
    EXPECT_EQ(fleet->created, 2);
    EXPECT_EQ(fleet->updates, updates + 1);
}

// A record belongs to a link's uuid and not to its position, so a link keeps its key pair however
// the host orders its list.
TEST_F(ZirodavaRoleTest, LinkRecordsFollowTheHostsLinks) {
    auto role = make();
    host.add_own_link();
    host.add_own_link();
    role->update(host);
    ASSERT_EQ(role->own_links().size(), 2u);
    // The key of the link at index 1. The swap below moves that link to index 0, where the same
    // key must be found again.
    const auto key_before = role->own_links().at(host.links[""][1].uuid).key_pair.public_key();
    for (const auto& [uuid, record] : role->own_links()) {
        EXPECT_EQ(record.kind, LinkKind::NotConnected);
    }
    // Reordered links change nothing; a removed one loses its record without a host call.
    std::swap(host.links[""][0], host.links[""][1]);
    const Uuid gone = host.links[""][1].uuid;
    host.links[""].pop_back();
    // Cleared so that the count at the end covers only the update that notices the loss. The host
    // has dropped the link already, and a remove_link by index would hit another one.
    host.calls.clear();
    role->update(host);
    EXPECT_EQ(role->own_links().size(), 1u);
    EXPECT_EQ(role->own_links().count(gone), 0u);
    EXPECT_EQ(role->own_links().at(host.links[""][0].uuid).key_pair.public_key(), key_before);
    EXPECT_EQ(host.count_calls("remove_link"), 0u);
}

TEST_F(ZirodavaRoleTest, ControlRequestWithAProjectAnswersWithEveryKeyAndStreams) {
    auto role = make();
    host.add_own_link();
    host.add_own_link();
    role->update(host);
    push(control_request(1));
    role->update(host);
    ASSERT_EQ(fleet->sent, std::vector<std::string>{"control_links"});
    std::vector<fleet_shared::PublicKey> expected;
    // The keys are compared as an ordered list, so the answer has to follow the order of
    // own_links().
    for (const auto& [uuid, record] : role->own_links()) {
        EXPECT_EQ(record.kind, LinkKind::Control);
        expected.push_back(record.key_pair.public_key());
    }
    EXPECT_EQ(fleet->sent_keys.back(), expected);
    EXPECT_TRUE(host.streamer_running);
    // Switching on the audio is the last host call of the set-up; the links are configured before
    // it.
    EXPECT_EQ(host.calls.back(), "set_audio_sending_enable(<own>,1)");
    EXPECT_EQ(host.links[""][0].destination_ip, "203.0.113.1");

    // A failure on a link: no answer and no start.
    host.streamer_running = false;
    host.failures["set_link_mode"] = 3;
    push(control_request(2));
    role->update(host);
    EXPECT_EQ(fleet->sent.size(), 1u);
    EXPECT_FALSE(host.streamer_running);
    EXPECT_EQ(logs.count("Failed to setup Control Links: Link Error: `KavoLinkErrorInvalidLinkIndex`"), 1u);
}

// Without an open project there are no links and so no keys to answer with. The role empties its
// project folder, writes and loads the default project, and holds the newest request until a link
// turns up.
TEST_F(ZirodavaRoleTest, ControlRequestWithoutAProjectLoadsTheDefaultAndAnswersLater) {
    auto role = make();
    host.folder = "";
    const auto stale = std::filesystem::path(root()) / "fleet_zirodava";
    // A leftover folder and a leftover file: the count of one directory entry below holds only if
    // both are removed, nested folder included, before the project is written.
    std::filesystem::create_directories(stale / "old");
    std::ofstream(stale / "leftover.txt") << "x";
    push(control_request(1));
    push(control_request(2)); // replaces the first
    role->update(host);
    EXPECT_TRUE(fleet->sent.empty());
    EXPECT_TRUE(role->has_deferred_control_request());
    // Each of the two requests triggers a load of its own, while only one answer stays owed.
    ASSERT_EQ(host.loaded_projects.size(), 2u);
    EXPECT_EQ(host.loaded_projects[0], (stale / "project.qproj").string());
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(stale), std::filesystem::directory_iterator()), 1);
    std::stringstream written;
    written << std::ifstream(stale / "project.qproj").rdbuf();
    EXPECT_EQ(written.str(), default_zirodava_project());

    // The project opens: its link appears, gets a record, and the request is answered.
    host.folder = stale.string() + "/";
    host.add_own_link();
    role->update(host);
    // One answer for two requests, since the later one took the place of the earlier.
    EXPECT_EQ(fleet->sent, std::vector<std::string>{"control_links"});
    EXPECT_FALSE(role->has_deferred_control_request());
    EXPECT_TRUE(host.streamer_running);
}

// The project is read back through the settings loader, not compared as text, so a template that
// the loader would refuse or read differently fails here.
TEST_F(ZirodavaRoleTest, DefaultProjectReadsBackWithItsOneP2pLink) {
    FakeHost loader;
    ASSERT_EQ(load_default_zirodava_project(loader, root()), "");
    auto project = Kavo::Config::ProjectSettings::New::load(
        (std::string(root()) + "/fleet_zirodava/project.qproj").c_str());
    ASSERT_TRUE(project);
    const auto& stream = project->stream_settings.typeData.realtime_nvenc_gstreamer;
    ASSERT_EQ(stream.net_settings.links.size(), 1u);
    EXPECT_TRUE(stream.net_settings.links[0].p2p_settings.enable);
    EXPECT_EQ(stream.encoder_settings.width, 1920);
    EXPECT_EQ(stream.encoder_settings.height, 1088);
    EXPECT_EQ(stream.sync_video_source_id, "5276acbc-c226-44d3-2d8c-a66e46288074");
    EXPECT_TRUE(stream.sync_to_video_source);
}

// A repeated monitor request is answered from the existing record: same key, no new configuration.
// A fresh key would cut off a relay that already uses the first one.
TEST_F(ZirodavaRoleTest, MonitorRequestsAnswerTheSameKey) {
    auto role = make();
    ev::SetupMonitorLinks monitor;
    monitor.request.relay_server_info = vehicle_relay(3);
    push(monitor);
    role->update(host);
    EXPECT_TRUE(fleet->sent.empty()); // no links: no answer
    host.add_own_link();
    push(monitor);
    role->update(host);
    push(monitor);
    // Cleared after the first configured request, so that the set_link_mode count covers the
    // repeat alone.
    host.calls.clear();
    role->update(host);
    // Three requests but two answers: the first came while the host had no link.
    ASSERT_EQ(fleet->sent, (std::vector<std::string>{"monitor_links", "monitor_links"}));
    EXPECT_EQ(fleet->sent_keys[0], fleet->sent_keys[1]);
    EXPECT_EQ(host.count_calls("set_link_mode"), 0u); // not configured again
    EXPECT_TRUE(host.streamer_running);
    EXPECT_FALSE(host.links[""][0].drop_outgoing); // the vehicle's monitor link sends
}

// NoRelayAvailable leaves the running session as it is, while Normal ends it: the streamer stops,
// the link is parked on the loopback address and its record starts anew.
TEST_F(ZirodavaRoleTest, DisconnectReasons) {
    auto role = make();
    host.add_own_link();
    role->update(host);
    push(control_request(1));
    role->update(host);
    // Kept to show that a normal disconnect replaces the key pair, so the next session does not
    // reuse the old one.
    const auto key = role->own_links().begin()->second.key_pair.public_key();

    host.links[""][0].p2p_status = 5;
    push(ev::DisconnectVehicle{fleet_shared::DisconnectVehicleReason::NoRelayAvailable});
    host.calls.clear();
    role->update(host);
    EXPECT_EQ(host.count_calls("stop_zirodava"), 0u);
    EXPECT_EQ(role->own_links().begin()->second.kind, LinkKind::Control);

    push(ev::DisconnectVehicle{fleet_shared::DisconnectVehicleReason::Normal});
    role->update(host);
    EXPECT_FALSE(host.streamer_running);
    EXPECT_EQ(host.links[""][0].destination_ip, "127.0.0.1");
    EXPECT_EQ(role->own_links().begin()->second.kind, LinkKind::NotConnected);
    EXPECT_NE(role->own_links().begin()->second.key_pair.public_key(), key);
}

// The stop needs a link whose last packet is at least 30 s old. A link that never received neither
// causes nor prevents it, while one failed query prevents it for all links.
TEST_F(ZirodavaRoleTest, SilentLinksStopTheStreamerAtThirtySeconds) {
    struct Case {
        std::vector<std::optional<uint64_t>> since;
        bool monitor;
        bool stops;
    };
    const Case cases[] = {
        {{29'999'999'999ull}, false, false},
        {{30'000'000'000ull}, false, true},
        {{kNeverReceived}, false, false},
        {{kNeverReceived, 30'000'000'000ull}, false, true},
        {{std::nullopt, 30'000'000'000ull}, false, false}, // a failed query is not silent
        {{30'000'000'000ull}, true, false},                // a monitor link keeps streaming
    };
    for (const Case& c : cases) {
        // Host and role are new for each case, but the log capture is not: the two stopping cases,
        // the second and the fourth, give the total of 2 at the end.
        host = FakeHost{};
        auto role = make();
        for (const auto& s : c.since) {
            host.add_own_link().since_ns = s;
        }
        role->update(host);
        if (c.monitor) {
            ev::SetupMonitorLinks monitor;
            monitor.request.relay_server_info = vehicle_relay(3);
            push(monitor);
            role->update(host);
        }
        // Set by hand, as no control session has started the streamer in these cases.
        host.streamer_running = true;
        host.calls.clear();
        role->update(host);
        EXPECT_EQ(!host.streamer_running, c.stops) << c.since.size() << " " << c.monitor;
        if (c.stops) {
            EXPECT_EQ(host.links[""].back().destination_ip, "127.0.0.1");
            EXPECT_EQ(host.count_calls("set_audio_sending_enable(<own>,0)"), 1u);
        }
    }
    EXPECT_EQ(logs.count("Zirodava stop because no return data was received on links"), 2u);
}

// Both moves arrive in one update: the first adds a replacement link for relay 7, the second takes
// it away and adds one for relay 8, so two links remain and not three.
TEST_F(ZirodavaRoleTest, ASecondRelayMoveCancelsTheFirst) {
    auto role = make();
    host.add_own_link();
    role->update(host);
    push(control_request(1));
    role->update(host);
    push(ev::UpdateVehicleRelayLinks{{vehicle_relay(7)}});
    push(ev::UpdateVehicleRelayLinks{{vehicle_relay(8)}});
    role->update(host);
    EXPECT_TRUE(role->has_pending_switch(LinkKind::Control));
    EXPECT_EQ(logs.count("Cancelling previous pending Control seamless switch before starting a new one"),
              1u);
    ASSERT_EQ(host.links[""].size(), 2u); // the old link and the second replacement
    EXPECT_EQ(host.links[""][1].destination_ip, "203.0.113.8");
    EXPECT_TRUE(host.links[""][1].drop_outgoing);

    // The old link goes quiet: the replacement takes over and sends. It
    // sends before the old link is removed, so no frame in between is sent
    // on neither link.
    host.links[""][0].since_ns = 1'000'000'000;
    // In nanoseconds: the old link last received 1 s ago, the replacement 1 µs ago. Silence on the
    // one and traffic on the other complete the switch with no step of the clock.
    host.links[""][1].since_ns = 1'000;
    host.calls.clear();
    role->update(host);
    EXPECT_FALSE(role->has_pending_switch(LinkKind::Control));
    ASSERT_EQ(host.links[""].size(), 1u);
    EXPECT_FALSE(host.links[""][0].drop_outgoing);
    // The index in each call is the one at the time of the call: the replacement is still link 1
    // when it starts to send, and moves to index 0 only once link 0 is removed.
    const auto sends = std::find(host.calls.begin(), host.calls.end(), "set_link_drop_outgoing_packets(<own>,1,0)");
    const auto removed = std::find(host.calls.begin(), host.calls.end(), "remove_link(<own>,0)");
    ASSERT_NE(sends, host.calls.end());
    ASSERT_NE(removed, host.calls.end());
    EXPECT_LT(sends, removed);
    EXPECT_EQ(role->own_links().count(host.links[""][0].uuid), 1u);
    EXPECT_EQ(role->own_links().begin()->second.kind, LinkKind::Control);
}

// A relay move cut short by the end of its session (a disconnect, or the
// server setting up a new control session): the replacement link leaves,
// the next session is answered with the vehicle's own link alone, and no
// late completion removes that link.
TEST_F(ZirodavaRoleTest, ARelayMoveCutShortDoesNotReachIntoTheNextSession) {
    struct Case {
        const char* name;
        bool disconnect_first;
    };
    for (const Case c : {Case{"disconnect", true}, Case{"new control set-up", false}}) {
        host = FakeHost{};
        // The script outlives both cases, so the answers of the first must not be counted in the
        // second.
        fleet->sent.clear();
        fleet->sent_keys.clear();
        auto role = make();
        host.add_own_link();
        role->update(host);
        push(control_request(1));
        role->update(host);
        push(ev::UpdateVehicleRelayLinks{{vehicle_relay(7)}});
        role->update(host);
        ASSERT_TRUE(role->has_pending_switch(LinkKind::Control)) << c.name;
        ASSERT_EQ(host.links[""].size(), 2u) << c.name;
        // The replacement was added behind the vehicle's own link, so index 0 is the link that has
        // to survive.
        const Uuid own_link = host.links[""][0].uuid;
        role->update(host); // the replacement is one of the host's links now
        // In the first case the disconnect and the new request are handled in the same update; in
        // the second the new request alone has to end the pending move.
        if (c.disconnect_first) {
            push(ev::DisconnectVehicle{fleet_shared::DisconnectVehicleReason::Normal});
        }
        push(control_request(2));
        role->update(host);
        EXPECT_FALSE(role->has_pending_switch(LinkKind::Control)) << c.name;
        ASSERT_EQ(host.links[""].size(), 1u) << c.name;
        EXPECT_EQ(host.links[""][0].uuid, own_link) << c.name;
        // The role had a record for the replacement too. Its key must not be offered, as the link
        // behind it is gone.
        ASSERT_EQ(fleet->sent_keys.back().size(), 1u) << c.name;
        EXPECT_EQ(fleet->sent_keys.back()[0], role->own_links().at(own_link).key_pair.public_key()) << c.name;
        // Long after the move's hold and limit, the session's link stays.
        host.links[""][0].since_ns = 1'000;
        // Four steps of 10 s, 40 s in all. The link counts as having received 1 µs ago throughout,
        // so the silent-link stop stays out of the picture.
        for (int i = 0; i < 4; ++i) {
            clock->advance(10s);
            role->update(host);
        }
        ASSERT_EQ(host.links[""].size(), 1u) << c.name;
        EXPECT_EQ(host.links[""][0].uuid, own_link) << c.name;
        EXPECT_EQ(role->own_links().size(), 1u) << c.name;
    }
}

// The switch converts the existing links in place: each takes the new relay as destination and as
// its only allowed key, with p2p and sending to a relay turned off.
TEST_F(ZirodavaRoleTest, SwitchToMonitorTurnsEveryLinkIntoAMonitorLink) {
    auto role = make();
    host.add_own_link();
    host.add_own_link();
    role->update(host);
    push(control_request(1));
    role->update(host);
    host.calls.clear();
    push(ev::SwitchToMonitorLink{vehicle_relay(4)});
    role->update(host);
    for (const auto& [uuid, record] : role->own_links()) {
        EXPECT_EQ(record.kind, LinkKind::Monitor);
    }
    for (const FakeLink& link : host.links[""]) {
        EXPECT_FALSE(link.p2p_enabled);
        EXPECT_FALSE(link.send_to_relay);
        EXPECT_EQ(link.destination_ip, "203.0.113.4");
        EXPECT_EQ(link.allowed_keys, std::vector<std::string>{base64(vehicle_relay(4).pub_key.bytes)});
    }
    // A monitor link keeps the streamer going although nothing comes back.
    host.links[""][0].since_ns = 60'000'000'000ull;
    host.links[""][1].since_ns = 60'000'000'000ull;
    role->update(host);
    EXPECT_TRUE(host.streamer_running);
}

} // namespace
} // namespace marvik::test
