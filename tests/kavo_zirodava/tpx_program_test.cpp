// The control link plug-in inside the running program, loaded from the
// program's own folder as users have it: a headless streamer runs the
// vehicle role; the fake control unit connects to its TCP port and receives
// freshly stamped commands, and the program stops cleanly with the plug-in's
// workers running. A second program, the player (--player) with its control
// link switched on, runs the operator role and closes the loop through the
// video.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/loopback_projects.h"
#include "kavo_zirodava/program_process.h"
#include "utils/temp_folder.h"

#include "../fakes/tpx/fake_local_client.h"
#include "../fakes/tpx/held_tcp_port.h"

namespace Kavo::test {
namespace {

using namespace std::chrono_literals;

class TpxProgram : public TempFolderTest {
protected:
    std::string projectFolder(const char* name) {
        const std::string folder = path(name);
        std::filesystem::create_directories(folder);
        return folder;
    }
};

TEST_F(TpxProgram, StreamerServesTheControlUnitWithStampedCommands) {
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string why;
    const std::string project = projectFolder("streamer") + "/streamer.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(project, variant, &why)) << why;
    const u16 port = e2e::free_tcp_port();
    Program streamer(root(), {"--headless", "--project", project, "--plugin-param", "tcp_port", std::to_string(port),
                              "--plugin-param", "latency_limit", "+250"});
    ASSERT_TRUE(streamer.awaitLog("GitHash: ", 60.0)) << streamer.err();

    tpx_fakes::FakeControlUnit unit(port, true, 60000ms);
    ASSERT_TRUE(unit.connected()) << streamer.log();
    EXPECT_TRUE(streamer.awaitLog("Vehicle TCP client connected from: 127.0.0.1:", 30.0)) << streamer.log();
    const auto commands = unit.wait_commands(50, 30000ms);
    ASSERT_GE(commands.size(), 50u) << streamer.log();
    for (std::size_t i = 1; i < commands.size(); ++i)
        EXPECT_GE(commands[i].json["ack_time"].get<std::uint64_t>(), commands[i - 1].json["ack_time"].get<std::uint64_t>());
    // No operator station: the loop stays open and, after its second, the
    // vehicle reports that control messages are missing; the control unit
    // holds a neutral controller meanwhile.
    const auto missing = unit.wait_for(
        [](const nlohmann::json& c) {
            return c["telemetry"]["fault_reason"].get<std::string>().find("No Control Messages,") != std::string::npos;
        },
        30000ms);
    ASSERT_TRUE(missing) << streamer.log();
    EXPECT_TRUE((*missing)["telemetry"]["fault"].get<bool>());
    EXPECT_EQ((*missing)["controller"]["axes"]["right_trigger"].get<double>(), -1.0);
    EXPECT_NE((*missing)["telemetry"]["fault_reason"].get<std::string>().find("Latency Loop Not Closed,"), std::string::npos);

    unit.close();
    EXPECT_TRUE(streamer.awaitLog("Vehicle TCP client disconnected", 30.0)) << streamer.log();
    streamer.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0) << streamer.log();
}

// A player keeps the control link off until its settings switch it on: it
// writes them switched off and runs no operator side, which would report the
// client port held here as taken; switched on, the operator side runs.
TEST_F(TpxProgram, PlayerRunsTheControlLinkOnlyWhenItsSettingsSwitchItOn) {
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string why;
    const std::string project = projectFolder("player") + "/player.qproj";
    ASSERT_TRUE(e2e::write_player_variant(project, variant, &why)) << why;
    const tpx_fakes::HeldTcpPort held;
    ASSERT_TRUE(held.held());
    const std::string port = std::to_string(held.port());
    const std::string taken = "Failed to bind player TCP server on port " + port + " ";
    for (const bool switchedOn : {true, false}) {
        SCOPED_TRACE(switchedOn ? "switched on" : "default");
        if (switchedOn) {
            ASSERT_TRUE(e2e::enable_player_control_link(Program::nextDataDir(root())));
        }
        Program player(root(), {"--headless", "--multiple-streamers", "--player", "--project", project,
                                "--plugin-param", "tpx_player_tcp_port", port});
        ASSERT_TRUE(player.awaitLog("Render loop started", 60.0)) << player.err();
        const std::string settings =
            player.dataDir() + "/kavo/Kavo_Zirodava/tpx_2de7c4c4-8cb6-48f1-a59d-bc3007d9df22.conf";
        std::ifstream in(settings);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (switchedOn) {
            EXPECT_TRUE(player.awaitLog(taken, 60.0)) << player.log();
        } else {
            EXPECT_NE(text.find("disabled : true;"), std::string::npos) << settings << ":\n" << text;
        }
        player.signal(SIGTERM);
        EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0) << player.log();
        if (!switchedOn) {
            EXPECT_EQ(player.log().find(taken), std::string::npos) << player.log();
        }
    }
}

} // namespace
} // namespace Kavo::test

namespace Kavo::test {
namespace {

// The streamer's vehicle role and the operator role of the player (--player,
// its control link switched on in its data folder) on loopback: the control
// unit's stamps travel through the encoder's metadata, the player's decoder
// and back with the next control messages.
TEST_F(TpxProgram, ControlLoopClosesBetweenTwoProgramsAndReportsALostControlUnit) {
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string why;
    const std::string streamerProject = projectFolder("streamer") + "/streamer.qproj";
    const std::string playerProject = projectFolder("player") + "/player.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(streamerProject, variant, &why)) << why;
    ASSERT_TRUE(e2e::write_player_variant(playerProject, variant, &why)) << why;
    const u16 unitPort = e2e::free_tcp_port();
    const u16 clientPort = e2e::free_tcp_port();
    Program streamer(root(), {"--headless", "--project", streamerProject, "--plugin-param", "tcp_port",
                              std::to_string(unitPort), "--plugin-param", "latency_limit", "3000"});
    ASSERT_TRUE(streamer.awaitLog("GitHash: ", 60.0)) << streamer.err();
    const std::string playerData = Program::nextDataDir(root());
    ASSERT_TRUE(e2e::enable_player_control_link(playerData));
    Program player(root(), {"--headless", "--multiple-streamers", "--player", "--project", playerProject,
                            "--plugin-param", "tpx_player_tcp_port", std::to_string(clientPort)});
    ASSERT_EQ(player.dataDir(), playerData);
    auto unit = std::make_unique<tpx_fakes::FakeControlUnit>(unitPort, true, 60000ms);
    ASSERT_TRUE(unit->connected()) << streamer.log();
    ASSERT_TRUE(player.awaitLog("GitHash: ", 60.0)) << player.err();
    tpx_fakes::FakeLocalClient client(clientPort, 20000ms);
    ASSERT_TRUE(client.connected()) << player.log();

    // The client follows the feedback: it switches the gamepad off (this
    // host has none) and returns each acknowledgement it is offered.
    std::string vehicle;
    nlohmann::json latest;
    auto follow = [&](auto done, std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        std::size_t seen = 0;
        while (std::chrono::steady_clock::now() < until) {
            const auto all = client.feedback(seen + 1, 200ms);
            if (all.size() > seen) {
                seen = all.size();
                latest = all.back().json;
                if (vehicle.empty() && latest["vehicle_feedback"].is_object() && !latest["vehicle_feedback"].empty())
                    vehicle = latest["vehicle_feedback"].begin().key();
                if (!vehicle.empty()) {
                    const auto& f = latest["vehicle_feedback"][vehicle];
                    nlohmann::json record = {{"active_vehicle", vehicle},
                                             {"client_user_data",
                                              {{vehicle,
                                                {{"user_data", {{"mode", "test"}}},
                                                 {"tpx_disable_gamepad", true},
                                                 {"ack_time_returned", f["ack_time"]},
                                                 {"ack_time_mac_returned", f["ack_time_mac"]}}}}}};
                    client.send_client_data(record.dump());
                    if (done(f))
                        return true;
                }
            }
        }
        return false;
    };
    std::uint64_t firstAck = 0;
    ASSERT_TRUE(follow([&](const nlohmann::json& f) { return (firstAck = f["ack_time"].get<std::uint64_t>()) > 0; }, 90s))
        << latest.dump() << player.log();
    ASSERT_TRUE(follow(
        [&](const nlohmann::json& f) {
            return f["ack_time"].get<std::uint64_t>() > firstAck && f["receiver_fault"].empty() &&
                   f["sender_fault"].empty() && f["ping_latency_ms"].get<std::uint64_t>() < 1000;
        },
        60s))
        << latest.dump() << "\n" << streamer.log();
    std::printf("ping latency %llu ms, acknowledgement %llu\n",
                static_cast<unsigned long long>(latest["vehicle_feedback"][vehicle]["ping_latency_ms"].get<std::uint64_t>()),
                static_cast<unsigned long long>(latest["vehicle_feedback"][vehicle]["ack_time"].get<std::uint64_t>()));
    // The control unit's commands carry the client's user data.
    EXPECT_TRUE(unit->wait_for([](const nlohmann::json& c) { return c["client_user_data"] == nlohmann::json{{"mode", "test"}}; },
                               10000ms));

    // The control unit goes: the vehicle reports it within about a second.
    unit.reset();
    const auto lostAt = std::chrono::steady_clock::now();
    auto has = [](const nlohmann::json& f, const char* fault) {
        for (const auto& name : f["receiver_fault"])
            if (name == fault)
                return true;
        return false;
    };
    ASSERT_TRUE(follow([&](const nlohmann::json& f) { return has(f, "Vehicle Not Responding"); }, 30s)) << latest.dump();
    std::printf("Vehicle Not Responding after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - lostAt)
                                           .count()));
    tpx_fakes::FakeControlUnit again(unitPort, true, 30000ms);
    ASSERT_TRUE(again.connected());
    EXPECT_TRUE(follow([&](const nlohmann::json& f) { return !has(f, "Vehicle Not Responding"); }, 30s)) << latest.dump();

    player.signal(SIGTERM);
    streamer.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0);
}

} // namespace
} // namespace Kavo::test
