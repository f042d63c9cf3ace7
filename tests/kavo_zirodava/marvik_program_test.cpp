// marvik inside the real program: kavo_zirodava loads marvik.so from its
// own folder. As a streamer the instance runs the vehicle's role, stays idle
// without an ID token, logs in to the fake fleet server once the token file
// appears, and answers the server's control link request with the public
// key of the key file it wrote for its link. Started with --player it runs
// the operator station: a vehicle named on the "fleet_connect" channel (by
// the probe plug-in of the player's project) is asked for, the granted
// session gets its remote streamer and links, and the relay link the server
// asks for is answered with its key file's public key. Between two programs
// the vehicle streams the harness's stamped picture, and the player's view
// follows the session's remote streamer, so the stamp probe reads in the
// player's output what the operator sees.
// These cases: logging in, asking for a vehicle, the fleet's lists, the
// video through the session's relay and a move to a second relay, a
// disconnect, and a session in a network namespace of loopback only.

#include <gtest/gtest.h>

#include "marvik_program_fixture.h"

namespace Kavo::test {
namespace {

// The longest runs of the camera's pictures the operator never saw, between
// two pictures shown one after the other, counted in pictures (the stamp
// counters the feed numbers one by one): in the pairs that reach into the
// source counters [from, to) and in the others. Counted in pictures, not in
// filmed time: the feed skips ahead without a number when the machine is
// late for it, so only pictures it made and the programs dropped count.
struct MissedRuns {
    u64 inside = 0;  // the widest run in a pair that reaches into [from, to)
    u64 outside = 0; // the widest run elsewhere
    u64 missed = 0;  // every picture left out in those pairs
    u32 insideAt = 0; // the last picture shown before the widest run inside
};
MissedRuns missed_runs(const std::vector<ProbeRecord>& shown, u32 from, u32 to) {
    MissedRuns runs;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        const u32 before = shown[i - 1].stamp.counter;
        const u32 after = shown[i].stamp.counter;
        const u64 left = after > before + 1 ? after - before - 1 : 0;
        if (after > from && before < to) {
            if (left > runs.inside) {
                runs.inside = left;
                runs.insideAt = before;
            }
            runs.missed += left;
        } else {
            runs.outside = std::max(runs.outside, left);
        }
    }
    return runs;
}

// What the player's run report counted of the frames of its remote streamers
// so far: frames that never arrived, arrived incomplete or were pushed out
// unfinished. From its last "Player losses" line; zero before the first.
unsigned long long frames_lost(const std::string& log) {
    const auto at = log.rfind("Player losses: ");
    unsigned long long unseen = 0, unrepaired = 0, trimmed = 0;
    if (at != std::string::npos) {
        std::sscanf(log.c_str() + at, "Player losses: %llu frames never arrived, %llu unrepaired, %llu trimmed",
                    &unseen, &unrepaired, &trimmed);
    }
    return unseen + unrepaired + trimmed;
}

// The number of remote streamer entities the player's probe last logged, or -1.
int remote_count(const std::string& log) {
    const auto at = log.rfind("probe fleet remotes ");
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 20);
}

// Whether the run report said after offset `from` that the streamer sends
// nothing: its output line without rates ("Output (<w>x<h>), bitrate ...").
bool streamer_stopped(const std::string& log, std::size_t from) {
    for (auto at = log.find("Output (", from); at != std::string::npos; at = log.find("Output (", at + 1)) {
        const auto close = log.find(')', at);
        const auto comma = log.find(',', at);
        if (close != std::string::npos && close < comma) {
            return true;
        }
    }
    return false;
}

// The run report's rates of frames handed on whole, one a second
// ("Player: <n> fps"), in order.
std::vector<double> delivery_rates(const std::string& log) {
    std::vector<double> rates;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find("Player: ");
        if (at != std::string::npos) {
            rates.push_back(std::strtod(line.c_str() + at + 8, nullptr));
        }
    }
    return rates;
}

// The key bytes of a public key as the fake server shows them.
std::vector<int> key_bytes(const fs::path& file) {
    auto pair = net::tunnel::read_key_pair(file.string());
    if (!pair.ok()) {
        return {};
    }
    const auto& key = pair.value().public_key.inner;
    return std::vector<int>(key.begin(), key.end());
}

TEST_F(MarvikProgram, VehicleLogsInAndAnswersAControlLinkRequest) {
    FakeFleetServer server;
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string why;
    fs::create_directories(path("streamer"));
    const std::string project = path("streamer") + "/streamer.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(project, variant, &why)) << why;

    Program streamer(root(), {"--headless", "--project", project},
                     {"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address()});
    ASSERT_TRUE(streamer.awaitLog("Fleet Client runs as the vehicle's streamer", 60.0)) << streamer.log();
    // The key folder is private, the program's own, in the runtime folder.
    fs::path keys;
    for (const auto& entry : fs::directory_iterator(fs::path(root()) / "kavo_fleet")) {
        if (entry.path().filename().string().rfind("keys_zirodava_", 0) == 0) {
            keys = entry.path();
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(keys.c_str(), &st), 0) << keys;
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Without a token nothing logs in.
    EXPECT_TRUE(streamer.awaitLog("GitHash: ", 60.0));
    EXPECT_EQ(server.count("connected"), 0u);

    give_login(streamer.dataDir());
    ASSERT_TRUE(streamer.awaitLog("Fleet Client was created with fleet address " + server.address(), 30.0))
        << streamer.log();
    ASSERT_TRUE(server.events.wait([](const auto& events) {
        return !find_frame(events, "vehicle-token").is_null();
    })) << streamer.log();

    // The server asks for control links towards a relay on loopback.
    server.command(
        {{"cmd", "send_form"},
         {"expr", "{'SetupLinksRequest': {'Control': {'request_id': U(5), 'relay_server_info': "
                  "{'address': {'V4': [[127, 0, 0, 2], 51820]}, 'pub_key': K(7), 'address_v6': None}, "
                  "'setup_relay': None}}}"}});
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return !find_frame(events, "SetupLinksResponse").is_null(); },
        std::chrono::seconds(30)))
        << streamer.log();
    const Json response = find_frame(server.events.snapshot(), "SetupLinksResponse");
    const std::string text = response.dump();
    // One link, one key: the one its key file holds.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(keys)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u) << text;
    EXPECT_EQ(files[0].filename().string().rfind("link_", 0), 0u);
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto pair = net::tunnel::read_key_pair(files[0].string());
    ASSERT_TRUE(pair.ok());
    const Json answered =
        response["Authenticated"]["message"]["SetupLinksResponse"]["ControlSuccess"]["pub_keys"];
    ASSERT_EQ(answered.size(), 1u) << text;
    const auto& expected = pair.value().public_key.inner;
    EXPECT_EQ(answered[0].get<std::vector<int>>(), std::vector<int>(expected.begin(), expected.end()))
        << text;

    streamer.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0);
    // The key folder goes with the instance.
    EXPECT_FALSE(fs::exists(keys));
}

// A relay move of the vehicle's control link, cut short by a disconnect: the
// next session's set-up is answered with the vehicle's own link alone (the
// move's replacement link went with the ended session).
TEST_F(MarvikProgram, ARelayMoveCutShortByADisconnectStaysOutOfTheNextSession) {
    FakeFleetServer server;
    std::string why;
    fs::create_directories(path("streamer"));
    const std::string project = path("streamer") + "/streamer.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(project, e2e::small_variant_on_free_ports(), &why)) << why;
    give_login(Program::nextDataDir(root()));
    Program vehicle(root(), {"--headless", "--project", project},
                    {"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address()});
    ASSERT_TRUE(server.events.wait([](const auto& events) { return !find_frame(events, "vehicle-token").is_null(); },
                                   std::chrono::seconds(static_cast<int>(Program::kEventBound))))
        << vehicle.log();
    ASSERT_TRUE(vehicle.awaitLog("Auth state changed: \"Connected")) << vehicle.log();
    const auto relay = [](int last, int key) {
        return "{'address': {'V4': [[127, 0, 0, " + std::to_string(last) + "], 51820]}, 'pub_key': K(" +
               std::to_string(key) + "), 'address_v6': None}";
    };
    const auto set_up = [&](int request) {
        server.command({{"cmd", "send_form"},
                        {"expr", "{'SetupLinksRequest': {'Control': {'request_id': U(" + std::to_string(request) +
                                     "), 'relay_server_info': " + relay(2, 7) + ", 'setup_relay': None}}}"}});
    };
    // The keys of the newest control answer once there are `count` answers.
    const auto answered_keys = [&](std::size_t count) {
        Json keys;
        const bool answered = server.events.wait(
            [&](const auto& events) { return frames_with(events, "ControlSuccess") >= count; },
            std::chrono::seconds(static_cast<int>(Program::kEventBound)));
        for (const Json& e : server.events.snapshot()) {
            if (answered && e.at("event") == "frame" && e.at("form").dump().find("ControlSuccess") != std::string::npos) {
                keys = e.at("form")["Authenticated"]["message"]["SetupLinksResponse"]["ControlSuccess"]["pub_keys"];
            }
        }
        return keys;
    };
    set_up(5);
    const Json first = answered_keys(1);
    ASSERT_EQ(first.size(), 1u) << vehicle.log();
    // The move to a relay that never answers stays pending (nothing is heard).
    server.command({{"cmd", "send_form"}, {"expr", "{'UpdateRelayControlLinks': {'Vehicle': [" + relay(3, 8) + "]}}"}});
    ASSERT_TRUE(vehicle.awaitLog("Started seamless Control relay switch")) << vehicle.log();
    const auto connections = [&] {
        const std::string log = vehicle.log();
        std::size_t n = 0;
        for (std::size_t at = log.find("Auth state changed: \"Connected"); at != std::string::npos;
             at = log.find("Auth state changed: \"Connected", at + 1)) {
            ++n;
        }
        return n;
    };
    const std::size_t connectedBefore = connections();
    const std::size_t loginsBefore = frames_with(server.events.snapshot(), "vehicle-token");
    server.command({{"cmd", "send_form"}, {"expr", "{'DisconnectVehicleRequest': 'Normal'}"}});
    set_up(6);
    // The disconnect takes the session's links away. When the vehicle's next
    // frame sees its links changed with no session, it replaces its fleet
    // client ("Bind device changes"), and an answer still queued in the old
    // one is lost with it, as at any reset; a server asks again on the new
    // connection. Which frame the request lands in is the machine's load.
    ASSERT_TRUE(server.events.wait(
        [&](const auto& events) {
            return frames_with(events, "ControlSuccess") >= 2 || frames_with(events, "vehicle-token") > loginsBefore;
        },
        std::chrono::seconds(static_cast<int>(Program::kEventBound))))
        << vehicle.log();
    if (frames_with(server.events.snapshot(), "ControlSuccess") < 2) {
        ASSERT_TRUE(vehicle.awaitCondition([&] { return connections() > connectedBefore; })) << vehicle.log();
        ASSERT_NE(vehicle.log().find("Bind device changes"), std::string::npos) << vehicle.log();
        set_up(7);
    }
    const Json second = answered_keys(2);
    EXPECT_EQ(second.size(), 1u) << second.dump() << vehicle.log();
    EXPECT_NE(vehicle.log().find("Cancelling pending Control seamless switch: the vehicle was disconnected"),
              std::string::npos)
        << vehicle.log();
    vehicle.signal(SIGTERM);
    EXPECT_EQ(vehicle.waitExit(Program::kShutdownBound), 0);
}

TEST_F(MarvikProgram, PlayerAsksForTheVehicleItsChannelNamesAndLinksTheGrantedSession) {
    FakeFleetServer server;
    // Control requests are granted with one link towards a relay on loopback;
    // the session has no project, so the player adds its own remote streamer.
    server.command({{"cmd", "accept"}, {"link_count", 1}, {"has_project", false}, {"relay", {"127.0.0.2", 51820}}});
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string project;
    ASSERT_NO_FATAL_FAILURE(prepare_player(variant, &project));
    const std::string dataDir = Program::nextDataDir(root());
    Program player(root(),
                   {"--headless", "--multiple-streamers", "--player", "--project", project, "--plugin-param",
                    "probe_fleet_connect", "Vehicle 7"},
                   {"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address()});
    ASSERT_EQ(player.dataDir(), dataDir);
    ASSERT_TRUE(player.awaitLog("Fleet Client runs as the operator station's player", 60.0)) << player.log();
    EXPECT_EQ(player.log().find("Fleet Client runs as the vehicle's streamer"), std::string::npos);
    // The headless program's GL context carries the player's own window.
    EXPECT_EQ(player.log().find("No GL context"), std::string::npos);
    ASSERT_TRUE(player.awaitLog("probe fleet_connect Vehicle 7 sent", 60.0)) << player.log();

    // The operator's token logs in, then the named vehicle is asked for.
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) {
            const Json request = find_frame(events, "ControlVehicleByNameRequest");
            return !request.is_null() && request.dump().find("Vehicle 7") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << player.log();
    EXPECT_FALSE(find_frame(server.events.snapshot(), "operator-token").is_null());

    // The granted session's control link writes its key file, owner-only, in
    // the player's private key folder.
    const fs::path keys = key_folder(root(), "keys_player_");
    ASSERT_FALSE(keys.empty());
    struct stat st {};
    ASSERT_EQ(::stat(keys.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(player.awaitCondition([&] { return key_files(keys).size() == 1; }, 60.0)) << player.log();
    const std::vector<int> controlKey = key_bytes(key_files(keys)[0]);
    ASSERT_FALSE(controlKey.empty());

    // The server asks the session for its relay link: a second key file,
    // whose public key is the answer.
    server.command({{"cmd", "send_form"},
                    {"expr", "{'SetupRelayLinkRequest': {'vehicle_id': U(2), 'relay_server_info': "
                             "{'address': {'V4': [[127, 0, 0, 3], 51821]}, 'pub_key': K(8), 'address_v6': None}}}"}});
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return !find_frame(events, "SetupRelayLinkResponse").is_null(); },
        std::chrono::seconds(30)))
        << player.log();
    const Json answer = find_frame(server.events.snapshot(), "SetupRelayLinkResponse");
    const Json answered = answer["Authenticated"]["message"]["SetupRelayLinkResponse"]["Success"]["source_pub_keys"];
    ASSERT_EQ(answered.size(), 1u) << answer.dump();
    const std::vector<fs::path> files = key_files(keys);
    ASSERT_EQ(files.size(), 2u);
    std::vector<int> relayKey;
    for (const fs::path& file : files) {
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        if (key_bytes(file) != controlKey) {
            relayKey = key_bytes(file);
        }
    }
    EXPECT_EQ(answered[0].get<std::vector<int>>(), relayKey) << answer.dump();

    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
    EXPECT_FALSE(fs::exists(keys));
}

// The fleet's lists and a monitor session through the running programs:
// the vehicle measures the relays the server lists and reports the near one
// as preferred; the operator's webview asks for the vehicle list and gets
// the server's list; and a vehicle named on "fleet_monitor" is monitored:
// the granted session gets its remote streamer and, once it exists, the
// vehicle is not asked for again.
TEST_F(MarvikProgram, TheFleetsListsAndAMonitorSessionReachThePrograms) {
    FakeFleetServer server;
    // Two relays that answer pings on loopback, the second 200 ms late.
    std::vector<int> echoPorts;
    for (int delay : {0, 200}) {
        server.command({{"cmd", "udp_relay"}, {"host", "127.0.0.1"}, {"delay_ms", delay}});
        ASSERT_TRUE(server.events.wait([&](const auto& events) {
            return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const Json& e) {
                       return e.at("event") == "udp_relay";
                   })) > echoPorts.size();
        }));
        for (const Json& e : server.events.snapshot()) {
            if (e.at("event") == "udp_relay") {
                const int port = e.at("port").get<int>();
                if (std::find(echoPorts.begin(), echoPorts.end(), port) == echoPorts.end()) {
                    echoPorts.push_back(port);
                }
            }
        }
    }
    server.command({{"cmd", "relays"},
                    {"list", Json::array({Json::array({1, "127.0.0.1", echoPorts[0]}),
                                          Json::array({2, "127.0.0.1", echoPorts[1]})})}});
    server.command({{"cmd", "vehicles"},
                    {"list", Json::array({Json::array({2, "Vehicle 7", "Controlled"}),
                                          Json::array({3, "Rover \"3\"", "Available"})})}});
    FakeFleetRelay relay("127.0.0.1");
    const auto& relayKey = relay.public_key().inner;
    server.command({{"cmd", "monitor"},
                    {"relay", {relay.host(), relay.port()}},
                    {"relay_key", std::vector<int>(relayKey.begin(), relayKey.end())}});

    // The vehicle: its relay choice reaches the server.
    std::string why;
    fs::create_directories(path("streamer"));
    const std::string streamerProject = path("streamer") + "/streamer.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(streamerProject, e2e::small_variant_on_free_ports(), &why)) << why;
    give_login(Program::nextDataDir(root()));
    Program vehicle(root(), {"--headless", "--project", streamerProject},
                    {"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address()});
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return !find_frame(events, "PreferredRelayRequest").is_null(); },
        std::chrono::seconds(120)))
        << vehicle.log();
    const std::string preferred = find_frame(server.events.snapshot(), "PreferredRelayRequest").dump();
    EXPECT_NE(preferred.find("h:01010101010101010101010101010101"), std::string::npos) << preferred;
    EXPECT_EQ(preferred.find("h:02020202020202020202020202020202"), std::string::npos) << preferred;
    EXPECT_FALSE(find_frame(server.events.snapshot(), "ListRelayRequest").is_null());

    // The operator: the webview's list, and the monitor session.
    // A project without a remote streamer of its own: the session brings one.
    e2e::LoopbackVariant playerVariant = e2e::small_variant_on_free_ports();
    playerVariant.playerFollows = "Remote Zirodava:2";
    std::string playerProject;
    ASSERT_NO_FATAL_FAILURE(prepare_player(playerVariant, &playerProject));
    Program player(root(),
                   {"--headless", "--multiple-streamers", "--player", "--project", playerProject, "--plugin-param",
                    "probe_role", "fleet_player", "--plugin-param", "probe_fleet_monitor", "Vehicle 7",
                    "--plugin-param", "probe_fleet_list", "1"},
                   {"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address()});
    const std::string listed =
        "probe webview fleet_online_vehicles "
        "[{\"availability\":\"Controlled\",\"id\":\"02020202-0202-0202-0202-020202020202\",\"name\":\"Vehicle 7\"},"
        "{\"availability\":\"Available\",\"id\":\"03030303-0303-0303-0303-030303030303\",\"name\":\"Rover \\\"3\\\"\"}]";
    ASSERT_TRUE(player.awaitLog(listed, 120.0)) << player.log();
    EXPECT_FALSE(find_frame(server.events.snapshot(), "ListVehiclesRequest").is_null());

    ASSERT_TRUE(player.awaitLog("probe fleet_monitor Vehicle 7 sent", 60.0)) << player.log();
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) {
            const Json request = find_frame(events, "MonitorVehicleByNameRequest");
            return !request.is_null() && request.dump().find("Vehicle 7") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << player.log();
    ASSERT_TRUE(player.awaitLog("probe fleet remotes 1 ", 60.0)) << player.log();
    // More than two request periods of 3 s later: the one request.
    const std::size_t updates = player.log().size();
    ASSERT_TRUE(player.awaitCondition([&] { return player.log().size() > updates; }, 30.0));
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_EQ(frames_with(server.events.snapshot(), "MonitorVehicleByNameRequest"), 1u) << player.log();

    for (Program* program : {&player, &vehicle}) {
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitExit(30.0), 0);
    }
}

TEST_F(MarvikProgram, TheVehiclesVideoReachesTheOperatorThroughTheSessionsRelay) {
    RelayedSession s;
    ASSERT_NO_FATAL_FAILURE(start_relayed_session(s));
    Program& player = *s.player;
    EXPECT_GT(s.relay->forwarded(), 0u);
    // A live session stays: its links' traffic keeps it past the 10 s
    // a silent session is given.
    ASSERT_TRUE(player.awaitCondition(
        [&] { return remote_frames(player.log()).back() >= s.first + 15 * kFramesPerSecond; }, 60.0))
        << player.log();
    const std::string log = player.log();
    EXPECT_EQ(log.find("ControlVehicleResponse(Accepted"), log.rfind("ControlVehicleResponse(Accepted"))
        << log;
}

// The server moves the session to a second relay, which knows the same link
// keys (a replacement link keeps its old link's key pair). Both ends run a
// replacement link beside the old one until the switch completes; the
// frames keep coming, then through the second relay only, past the 10 s in
// which a silent session ends, although the vehicle's replacement link may
// number its frames with another link index than the player's link that
// receives them.
TEST_F(MarvikProgram, AMoveToASecondRelayKeepsThePicturesComing) {
    RelayedSession s;
    ASSERT_NO_FATAL_FAILURE(start_relayed_session(s));
    Program& player = *s.player;
    Program& vehicle = *s.vehicle;
    FakeFleetRelay& relay = *s.relay;
    FakeFleetRelay moved("127.0.0.1");
    moved.add_peer(key_of(s.operatorKeys[0]));
    moved.add_peer(key_of(s.vehicleKeys[0]));
    const int playerConnection = connection_of(s.server->events.snapshot(), "operator-token");
    ASSERT_GE(playerConnection, 0);
    ASSERT_TRUE(player.awaitCondition([&] { return delivery_rates(player.log()).size() >= 2; }, 60.0))
        << player.log();
    // The same run's pictures before the move and after it are the
    // baseline: the longest run of pictures the machine leaves out without a
    // move, over some seconds.
    const u64 baselineFrom = stamp_clock_nanos();
    ASSERT_TRUE(player.awaitCondition([&] {
        const std::vector<ProbeRecord> shown = shown_stamps(s.stamps, baselineFrom);
        return shown.size() >= 2 && shown.back().renderNanos - shown.front().renderNanos >= 5'000'000'000u;
    })) << player.log();
    const std::string before = player.log();
    const std::size_t ratesBefore = delivery_rates(before).size();
    const unsigned long long lostBefore = frames_lost(before);
    // The camera's pictures from here on are filmed through the move.
    const u32 moveFrom = s.source->feed().nextCounter();
    // The vehicle's order goes to its newest connection, and again to a
    // newer one until the vehicle starts its switch: on a loaded machine
    // its fleet client may log in again (on a new connection) at any time,
    // and an order sent to the connection it left is never read.
    int vehicleConnection = -1;
    const auto orderVehicle = [&] {
        vehicleConnection = connection_of(s.server->events.snapshot(), "vehicle-token");
        s.server->command({{"cmd", "send_form"},
                           {"conn", vehicleConnection},
                           {"expr", "{'UpdateRelayControlLinks': {'Vehicle': [" + relay_form(moved) + "]}}"}});
    };
    orderVehicle();
    s.server->command({{"cmd", "send_form"},
                       {"conn", playerConnection},
                       {"expr", "{'UpdateRelayControlLinks': {'Operator': {'relay_server_info': " +
                                    relay_form(moved) + ", 'vehicle_id': U(2)}}}"}});
    ASSERT_TRUE(vehicle.awaitCondition(
        [&] {
            if (vehicle.log().find("Started seamless Control relay switch") != std::string::npos) {
                return true;
            }
            if (connection_of(s.server->events.snapshot(), "vehicle-token") != vehicleConnection) {
                orderVehicle();
            }
            return false;
        },
        60.0))
        << vehicle.log();
    // Both ends complete their switch (the hold, or the old link gone quiet).
    ASSERT_TRUE(player.awaitLog("Seamless Control relay switch: ", 60.0))
        << player.log() << "\nthe vehicle's log:\n"
        << vehicle.log() << "\nthe second relay forwarded " << moved.forwarded() << ", unpaired " << moved.unpaired();
    const u32 playerDone = s.source->feed().nextCounter();
    ASSERT_TRUE(vehicle.awaitLog("Seamless Control relay switch: ", 60.0)) << vehicle.log();
    std::printf("the switches were seen complete at picture %u (player) and %u (vehicle)\n", playerDone,
                s.source->feed().nextCounter());
    // ...and up to a second after both switches were seen complete: a link
    // the switch removes or lets send is taken by the network a frame or
    // so after the switch says so.
    const u32 moveTo = s.source->feed().nextCounter() + kFramesPerSecond;
    for (Program* side : {&player, &vehicle}) {
        EXPECT_EQ(side->log().find("relay switch timed out"), std::string::npos) << side->log();
    }
    const std::uint64_t firstRelayAtSwitch = relay.forwarded();
    const std::size_t ratesAtSwitch = delivery_rates(player.log()).size();
    ASSERT_TRUE(player.awaitCondition([&] { return delivery_rates(player.log()).size() >= ratesAtSwitch + 14; }))
        << player.log();
    const std::string log = player.log();
    EXPECT_GT(moved.forwarded(), 0u);
    // The first relay is left: at most what was on its way at the switch
    // (a few keep-alives and packets), against the thousands since.
    EXPECT_LE(relay.forwarded(), firstRelayAtSwitch + 30) << "the first relay is left";
    EXPECT_EQ(log.find("ControlVehicleResponse(Accepted"), log.rfind("ControlVehicleResponse(Accepted")) << log;

    // The session lives on: frames still come in its last seconds, 14 s
    // after the switch (on a loaded machine the vehicle may encode only a
    // few a second).
    const std::vector<double> rates = delivery_rates(log);
    ASSERT_GE(rates.size(), ratesBefore + 3);
    EXPECT_GT(rates[rates.size() - 1] + rates[rates.size() - 2] + rates[rates.size() - 3], 0.0) << log;

    // What the operator saw: the vehicle's pictures, in order.
    const std::vector<ProbeRecord> shown = shown_stamps(s.stamps, baselineFrom);
    ASSERT_GE(shown.size(), 2u) << log;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GE(shown[i].stamp.counter, shown[i - 1].stamp.counter);
    }
    ASSERT_GT(shown.back().stamp.counter, moveTo) << "no picture filmed after the move was shown";
    const MissedRuns runs = missed_runs(shown, moveFrom, moveTo);
    // What the machine leaves out by itself, counted as the move's losses
    // are: the quiet machine leaves out none (0 of 683 pictures in one run);
    // a loaded one leaves out pictures move or not, in runs whose length
    // varies within a run (47 at most before and after a move, 88 through
    // it, beside 24 busy processes on 6 cores), and a stall of 250 ms on the
    // old link completes the player's switch before the vehicle's (as the
    // switch's rules say), losing what the vehicle sends on its old link
    // until its own switch follows (17 frames in one such run).
    constexpr u64 kAllowedPictures = 250 * kFramesPerSecond / 1000;
    const u64 machineStalls = 2 * runs.outside;

    // Of the frames the vehicle numbered through the move, fewer were
    // missing than 250 ms of pictures besides the machine's stalls: a move
    // that stalls the pictures loses the frames sent meanwhile (never
    // arrived, or pushed out unfinished when they came too late). A loaded
    // machine loses frames now and then, move or not: the same run's rate
    // before the move, over as many seconds, is allowed besides.
    const unsigned long long lost = frames_lost(log) - lostBefore;
    const unsigned long long secondsThrough = rates.size() - ratesBefore;
    const unsigned long long background =
        (lostBefore * secondsThrough + ratesBefore - 1) / std::max<std::size_t>(ratesBefore, 1);
    std::printf("seconds through the move: %llu, frames missing: %llu (%llu ms); before the move %llu in %zu s\n",
                secondsThrough, lost, lost * 1000 / kFramesPerSecond, lostBefore, ratesBefore);
    EXPECT_LE(lost - std::min(lost, background), kAllowedPictures + machineStalls) << log;

    // Of the pictures filmed through the move no run left out that is
    // longer than 250 ms of them (7) besides the machine's stalls. That
    // catches a move that holds up the vehicle's encoding, whose pictures
    // are never numbered as frames, and one that leaves the player without
    // pictures to show until the next start point of the stream.
    std::printf("pictures %u..%u filmed through the move: %llu left out, at most %llu in a run (after picture "
                "%u); before and after it at most %llu in a run (%s)\n",
                moveFrom, moveTo, static_cast<unsigned long long>(runs.missed),
                static_cast<unsigned long long>(runs.inside), runs.insideAt,
                static_cast<unsigned long long>(runs.outside),
                e2e::summarize_stamps(e2e::read_probe_log(s.stamps), baselineFrom).text().c_str());
    EXPECT_LE(runs.inside, kAllowedPictures + machineStalls)
        << "pictures " << moveFrom << ".." << moveTo << " were filmed through the move";
}

// The operator disconnects the vehicle (its name on "fleet_disconnect"): the
// player ends the session at the server, removes the session's remote
// streamer entity with its links, and deletes the links' key files; the
// server then tells the vehicle, whose streamer stops.
TEST_F(MarvikProgram, DisconnectingTheVehicleRemovesTheSessionsEntityLinksAndKeyFiles) {
    RelayedSession s;
    ASSERT_NO_FATAL_FAILURE(start_relayed_session(s));
    Program& player = *s.player;
    Program& vehicle = *s.vehicle;
    FakeFleetServer& server = *s.server;
    const fs::path keys = key_folder(root(), "keys_player_");
    ASSERT_FALSE(keys.empty());
    ASSERT_EQ(key_files(keys).size(), 1u);
    // The session's remote streamer is the only one: the player's project has none.
    ASSERT_TRUE(player.awaitCondition([&] { return remote_count(player.log()) == 1; }, 30.0)) << player.log();
    EXPECT_TRUE(find_frame(server.events.snapshot(), "DisconnectRequest").is_null());

    std::ofstream(disconnectFile()) << "now\n";
    ASSERT_TRUE(player.awaitLog("probe fleet_disconnect Vehicle 7 sent", 30.0)) << player.log();
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return !find_frame(events, "DisconnectRequest").is_null(); },
        std::chrono::seconds(30)))
        << player.log();
    ASSERT_TRUE(player.awaitCondition([&] { return remote_count(player.log()) == 0; }, 30.0)) << player.log();
    EXPECT_TRUE(player.awaitCondition([&] { return key_files(keys).empty(); }, 30.0)) << player.log();
    // The folder itself is the running player's.
    EXPECT_TRUE(fs::is_directory(keys));

    // The server's word to the vehicle: its streamer stops sending.
    const std::size_t vehicleLogAt = vehicle.log().size();
    // To the vehicle's newest connection: it may have logged in again since.
    server.command({{"cmd", "send_form"},
                    {"conn", connection_of(server.events.snapshot(), "vehicle-token")},
                    {"expr", "{'DisconnectVehicleRequest': 'Normal'}"}});
    EXPECT_TRUE(vehicle.awaitCondition([&] { return streamer_stopped(vehicle.log(), vehicleLogAt); }, 30.0))
        << vehicle.log();
    // Seconds later the vehicle was not asked for again: the operator's
    // wish went with the session.
    std::size_t requests = 0;
    for (const Json& e : server.events.snapshot()) {
        if (e.at("event") == "frame" && e.at("form").dump().find("ControlVehicleByNameRequest") != std::string::npos) {
            ++requests;
        }
    }
    EXPECT_EQ(requests, 1u) << player.log();
}

// The same session in a network namespace of the test's own, whose only
// network is loopback: the links' default public STUN server cannot be
// reached there, and the frames still come through the relay. The namespace
// is made in a child process (one thread, as the system asks), which runs
// the session and tells its outcome by its exit status. The vehicle films
// its test picture there: the stamped feed's media threads of earlier tests
// in this process do not live on in a forked child, so a feed started there
// may never run; the other relayed cases read the stamps.
TEST_F(MarvikProgram, TheVideoReachesTheOperatorInANetworkNamespaceWithLoopbackOnly) {
    run_in_own_network_namespace([&] {
        // Loopback is all there is.
        if (struct if_nameindex* names = ::if_nameindex()) {
            EXPECT_STREQ(names[0].if_name, "lo");
            EXPECT_EQ(names[1].if_name, nullptr);
            ::if_freenameindex(names);
        }
        RelayedSession s;
        start_relayed_session(s, false);
        EXPECT_GT(s.relay->forwarded(), 0u);
    });
}

} // namespace
} // namespace Kavo::test
