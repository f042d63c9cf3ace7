// What a server with many stations relies on: 200 clients on one fake
// server pace their logins and heartbeats exactly, send nothing else
// unasked, and after the server drops them all log in again with their old
// connection identity and a raised counter; and a torn-down connection's
// reader is closed with it.
#include "fake_fleet_server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <asio/ip/tcp.hpp>

#include <map>

namespace fleet_client_test {
namespace {

// What one connection carried: no request signed for a session before its
// first login (a request of an earlier session, or one sent before the
// answer), and one login a period while not logged in: every period sends
// a heartbeat after its login, so two logins without a heartbeat between
// them are a burst (the logins queued while the server could not be
// reached). With `one_login`, exactly one login. Empty when sound, else
// what went wrong.
std::string reconnect_fault(const std::vector<Json>& forms, bool one_login) {
    std::size_t logins = 0;
    bool heartbeat_since_login = true;
    std::string fault;
    for (const Json& form : forms) {
        const std::string k = kind(form);
        if (k == "AuthenticationRequest") {
            if (!heartbeat_since_login)
                fault += "two logins in one period; ";
            heartbeat_since_login = false;
            ++logins;
        } else if (k == "Heartbeat") {
            heartbeat_since_login = true;
        } else if (form.contains("Authenticated") && logins == 0) {
            fault += k + " sent before the login; ";
        }
    }
    if (logins == 0 || (one_login && logins != 1))
        fault += std::to_string(logins) + " logins";
    return fault;
}

// Every frame per connection, in order.
std::map<int, std::vector<Json>> all_frames_by_connection(FakeFleetServer& server) {
    std::map<int, std::vector<Json>> out;
    for (const auto& e : server.events.snapshot())
        if (e.at("event") == "frame")
            out[e.at("conn").get<int>()].push_back(e.at("form"));
    return out;
}

// Frames of kind `wanted` per connection.
std::map<int, std::vector<Json>> frames_by_connection(FakeFleetServer& server, const std::string& wanted) {
    std::map<int, std::vector<Json>> out;
    for (const auto& e : server.events.snapshot())
        if (e.at("event") == "frame" && kind(e.at("form")) == wanted)
            out[e.at("conn").get<int>()].push_back(e.at("form"));
    return out;
}

TEST(FleetClientPacing, TwoHundredClientsPaceThemselvesAndComeBackAfterARestart) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 8192));
    ::setrlimit(RLIMIT_NOFILE, &limit);

    constexpr int kClients = 200;
    LogCollector logs;
    FakeFleetServer server;
    auto clock = std::make_shared<ManualClock>();
    FakeHost host;
    std::vector<std::shared_ptr<fleet_client::ConnectionSlot>> slots;
    std::vector<std::unique_ptr<fleet_client::FleetClient>> clients;
    auto induce = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < kClients; ++i) {
        fleet_client::ClientOptions options;
        options.clock = clock;
        options.credentials_folder = kCredentials + "/kavo/fleet";
        fleet_client::FleetClientConfig config;
        config.authentication_method.token = "station-" + std::to_string(i);
        slots.push_back(std::make_shared<fleet_client::ConnectionSlot>());
        clients.push_back(fleet_client::FleetClient::create(server.address(), config, slots.back(), induce, false, options));
        ASSERT_TRUE(clients.back());
    }
    // Frames of 250 ms; the heartbeat period runs when more than 2000 ms passed.
    std::vector<std::int64_t> heartbeat_runs;
    std::int64_t now_ms = 0, last_run = -2000;
    auto frame = [&](std::int64_t step_ms) {
        clock->advance(std::chrono::milliseconds(step_ms));
        now_ms += step_ms;
        if (now_ms - last_run > 2000) {
            last_run = now_ms;
            heartbeat_runs.push_back(now_ms);
        }
        for (auto& c : clients)
            c->update(host, induce, false);
    };
    frame(1);
    ASSERT_TRUE(eventually([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->is_authenticated(); });
    }, 60s));
    for (int i = 0; i < 24; ++i)
        frame(250);
    ASSERT_TRUE(eventually([&] {
        return server.count("frame") >= static_cast<std::size_t>(kClients) * (2 * heartbeat_runs.size());
    }, 30s));
    std::this_thread::sleep_for(200ms);

    const auto logins = frames_by_connection(server, "AuthenticationRequest");
    const auto heartbeats = frames_by_connection(server, "Heartbeat");
    const auto authenticated = frames_by_connection(server, "AuthenticatedHeartbeat");
    ASSERT_EQ(logins.size(), static_cast<std::size_t>(kClients));
    for (const auto& [conn, forms] : logins) {
        EXPECT_EQ(forms.size(), 1u) << conn; // none once logged in
        EXPECT_EQ(heartbeats.at(conn).size(), heartbeat_runs.size()) << conn;
        // The first run came before the login answer: no authenticated heartbeat in it.
        EXPECT_EQ(authenticated.at(conn).size(), heartbeat_runs.size() - 1) << conn;
    }
    EXPECT_EQ(server.count("frame"), static_cast<std::size_t>(kClients) * (2 * heartbeat_runs.size()));

    // The server drops every connection: each client finds out at its next
    // write, connects again and logs in with its old identity, counter 2.
    server.command({{"cmd", "close"}});
    ASSERT_TRUE(eventually([&] { return server.count("closed") >= static_cast<std::size_t>(kClients); }, 30s));
    // The clock now follows real time, frame by frame: reconnecting takes
    // real time, and a loaded machine may still see a reset (which only
    // raises the counter again).
    bool back = false;
    for (auto last = std::chrono::steady_clock::now(); !back && now_ms < 120'000;) {
        std::this_thread::sleep_for(50ms);
        const auto real = std::chrono::steady_clock::now();
        frame(std::chrono::duration_cast<std::chrono::milliseconds>(real - last).count());
        last = real;
        back = std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->is_authenticated(); }) &&
               frames_by_connection(server, "AuthenticationRequest").size() >= 2u * kClients;
    }
    ASSERT_TRUE(back);
    for (const auto& [conn, forms] : all_frames_by_connection(server))
        if (conn > kClients && frames_by_connection(server, "AuthenticationRequest").count(conn) != 0)
            EXPECT_EQ(reconnect_fault(forms, false), "") << conn;
    std::size_t relogins = 0;
    for (const auto& [conn, forms] : frames_by_connection(server, "AuthenticationRequest")) {
        if (conn <= kClients)
            continue;
        ++relogins;
        const Json& request = forms.front()["Unauthenticated"]["AuthenticationRequest"];
        EXPECT_GE(request["connection_counter"].get<int>(), 2) << conn;
        EXPECT_FALSE(request["old_connection_id"].is_null()) << conn;
    }
    EXPECT_GE(relogins, static_cast<std::size_t>(kClients));
    clients.clear();
}

// The server cannot be reached for several login periods after the
// connection broke: logins, heartbeats and requests of the old session pile
// up in the queue. The next connection carries one login (the newest of
// them; no period runs until it is answered), and nothing signed before the
// login's answer.
TEST(FleetClientPacing, AReconnectAfterAnOutageSendsOneLoginAndNothingOfTheOldSession) {
    LogCollector logs;
    FakeFleetServer server;
    auto clock = std::make_shared<ManualClock>();
    FakeHost host;
    auto induce = std::make_shared<std::atomic<bool>>(false);
    auto reachable = std::make_shared<std::atomic<bool>>(true);
    const auto endpoint = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(server.port));
    fleet_client::ClientOptions options;
    options.clock = clock;
    options.credentials_folder = kCredentials + "/kavo/fleet";
    options.timings.lookup_retry = 20ms;
    options.timings.lookup = [reachable, endpoint](const std::string&, const std::string&) {
        return reachable->load() ? std::vector<asio::ip::tcp::endpoint>{endpoint}
                                 : std::vector<asio::ip::tcp::endpoint>{};
    };
    auto client = fleet_client::FleetClient::create("fleet.test:1", {}, std::make_shared<fleet_client::ConnectionSlot>(),
                                                    induce, false, options);
    ASSERT_TRUE(client);
    clock->advance(1ms);
    client->update(host, induce, false);
    ASSERT_TRUE(eventually([&] { return client->is_authenticated(); }));

    // The connection breaks at the next write, and the name no longer
    // resolves. The heartbeat signed for the old session is left queued,
    // and so is a request the plug-in makes while it still counts as
    // logged in.
    reachable->store(false);
    induce->store(true);
    clock->advance(2001ms);
    client->update(host, induce, false);
    (void)client->control_vehicle_by_name("rover");
    ASSERT_TRUE(logs.wait_for("Simulating send fail"));
    ASSERT_TRUE(logs.wait_for("DNS lookup returned empty address list"));
    // Two login periods: with the period that broke the connection and the
    // one after the reconnect, the clock moves 8004 ms past the last
    // heartbeat answer, within the heartbeat's 10 s. A third would take it
    // past 10 s, and unless the answers to the heartbeats queued in the
    // outage came first (a race a loaded machine loses), that period would
    // drop the new connection for a silent server.
    for (int i = 0; i < 2; ++i) {
        clock->advance(2001ms);
        client->update(host, induce, false);
    }
    reachable->store(true);
    ASSERT_TRUE(eventually([&] { return client->is_authenticated(); }));
    clock->advance(2001ms);
    client->update(host, induce, false);
    ASSERT_TRUE(wait_frames_of_kind(server, "AuthenticatedHeartbeat"));
    std::this_thread::sleep_for(200ms);
    const auto frames = all_frames_by_connection(server);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(reconnect_fault(frames.rbegin()->second, true), "");
    EXPECT_EQ(frames_by_connection(server, "ControlVehicleByNameRequest").count(frames.rbegin()->first), 0u);
}

TEST(FleetClientTeardown, ASimulatedSendFailureClosesTheOldConnectionsReaderToo) {
    LogCollector logs;
    FakeFleetServer server;
    auto clock = std::make_shared<ManualClock>();
    FakeHost host;
    auto induce = std::make_shared<std::atomic<bool>>(false);
    fleet_client::ClientOptions options;
    options.clock = clock;
    options.credentials_folder = kCredentials + "/kavo/fleet";
    auto client = fleet_client::FleetClient::create(server.address(), {}, std::make_shared<fleet_client::ConnectionSlot>(),
                                                    induce, false, options);
    ASSERT_TRUE(client);
    clock->advance(1ms);
    client->update(host, induce, false);
    ASSERT_TRUE(eventually([&] { return client->is_authenticated(); }));
    induce->store(true);
    clock->advance(2001ms);
    client->update(host, induce, false);
    EXPECT_TRUE(logs.wait_for("Simulating send fail"));
    EXPECT_FALSE(induce->load());
    // The old connection is closed at once (its reader included), a new one made.
    EXPECT_TRUE(server.events.wait([](const auto& e) {
        return std::any_of(e.begin(), e.end(), [](const Json& j) { return j.at("event") == "closed" && j.at("conn") == 1; });
    }));
    EXPECT_TRUE(server.events.wait([](const auto& e) {
        return std::any_of(e.begin(), e.end(), [](const Json& j) { return j.at("event") == "connected" && j.at("conn") == 2; });
    }));
    clock->advance(2001ms);
    client->update(host, induce, false);
    EXPECT_TRUE(eventually([&] { return client->is_authenticated(); }));
}

TEST(FleetClientSupervision, FollowsTheStreamersLinkBindAddresses) {
    LogCollector logs;
    FakeFleetServer server;
    auto clock = std::make_shared<ManualClock>();
    FakeHost host;
    host.application_type = 2;
    host.bind_ips = {std::string("127.0.0.1"), std::string("0.0.0.0"), std::string("::1"), std::nullopt,
                     std::string("192.168.1.5")};
    auto induce = std::make_shared<std::atomic<bool>>(false);
    fleet_client::ClientOptions options;
    options.clock = clock;
    options.credentials_folder = kCredentials + "/kavo/fleet";
    fleet_client::FleetClientConfig config;
    config.follow_link_bind_ips = true;
    config.connection_type = fleet_shared::ConnectionType::Vehicle;
    auto client = fleet_client::FleetClient::create(server.address(), config, std::make_shared<fleet_client::ConnectionSlot>(),
                                                    induce, false, options);
    ASSERT_TRUE(client);
    // While serving a session the new list is only recorded.
    client->update(host, induce, true);
    EXPECT_EQ(logs.count("Resetting Fleet Client"), 0u);
    host.bind_ips.back() = std::string("192.168.1.6");
    client->update(host, induce, false);
    EXPECT_EQ(logs.count("Resetting Fleet Client: Bind device changes"), 1u);
    EXPECT_EQ(logs.count("Creating Fleet Client using Fleet Client Config with auth method IdToken for connection type Vehicle"), 2u);
    client->update(host, induce, false);
    EXPECT_EQ(logs.count("Resetting Fleet Client"), 1u);
    // Another application type: the links are not asked.
    host.application_type = 0;
    const int queries = host.link_queries;
    client->update(host, induce, false);
    EXPECT_EQ(host.link_queries, queries);
}

} // namespace
} // namespace fleet_client_test
