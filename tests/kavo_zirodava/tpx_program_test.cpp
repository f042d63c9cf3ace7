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

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/loopback_projects.h"
#include "kavo_zirodava/program_process.h"
#include "utils/temp_folder.h"

#include "records.h"
#include "services/com_channel/com_channel_packets.h"
#include "utils/crc32.h"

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
    // A streamer's and a player's project of one loopback variant.
    void writeProjects(const e2e::LoopbackVariant& variant, std::string* streamer, std::string* player) {
        std::string why;
        *streamer = projectFolder("streamer") + "/streamer.qproj";
        *player = projectFolder("player") + "/player.qproj";
        ASSERT_TRUE(e2e::write_streamer_variant(*streamer, variant, &why)) << why;
        ASSERT_TRUE(e2e::write_player_variant(*player, variant, &why)) << why;
    }
};

TEST_F(TpxProgram, StreamerServesTheControlUnitWithStampedCommands) {
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string why;
    const std::string project = projectFolder("streamer") + "/streamer.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(project, variant, &why)) << why;
    const u16 port = e2e::free_tcp_port();
    // An empty remote switch is no switch: the port stays on loopback, and
    // the log says why.
    Program streamer(root(), {"--headless", "--project", project, "--plugin-param", "tcp_port", std::to_string(port),
                              "--plugin-param", "latency_limit", "+250", "--plugin-param", "tpx_tcp_allow_remote", ""});
    ASSERT_TRUE(streamer.awaitLog("GitHash: ", 60.0)) << streamer.err();

    tpx_fakes::FakeControlUnit unit(port, true, 60000ms);
    ASSERT_TRUE(unit.connected()) << streamer.log();
    EXPECT_TRUE(streamer.awaitLog("Vehicle TCP client connected from: 127.0.0.1:", 30.0)) << streamer.log();
    EXPECT_NE(streamer.log().find("'' for 'tpx_tcp_allow_remote' is not one of"), std::string::npos) << streamer.log();
    EXPECT_EQ(streamer.log().find("accepts connections from every host"), std::string::npos) << streamer.log();
    // The plug-in's lines name their source file and line, as the host's own do.
    EXPECT_NE(streamer.log().find("tpx::vehicle::ecu ecu.cpp:"), std::string::npos) << streamer.log();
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
// and back with the next control messages. Midway one control record
// stamped 5 s ahead of the operator's clock goes out from the operator's own
// address and port (the probe plug-in in the player's project sends it as
// the host's): the vehicle refuses it and names its sender, and the
// operator's records go on reaching the control unit.
TEST_F(TpxProgram, ControlLoopClosesBetweenTwoProgramsAndReportsALostControlUnit) {
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string streamerProject, playerProject;
    ASSERT_NO_FATAL_FAILURE(writeProjects(variant, &streamerProject, &playerProject));
    std::filesystem::copy_file(KAVO_PROBE_PLUGIN, path("player") + "/probe_plugin.so");
    const std::string sendFile = path("send");
    const u16 unitPort = e2e::free_tcp_port();
    const u16 clientPort = e2e::free_tcp_port();
    // The default latency limit (500 ms).
    Program streamer(root(), {"--headless", "--project", streamerProject, "--plugin-param", "tcp_port",
                              std::to_string(unitPort)});
    ASSERT_TRUE(streamer.awaitLog("GitHash: ", 60.0)) << streamer.err();
    const std::string playerData = Program::nextDataDir(root());
    ASSERT_TRUE(e2e::enable_player_control_link(playerData));
    // The operator's clock counts from its sender's making, after this.
    const auto playerStart = std::chrono::steady_clock::now();
    Program player(root(), {"--headless", "--multiple-streamers", "--player", "--project", playerProject,
                            "--plugin-param", "tpx_player_tcp_port", std::to_string(clientPort), "--plugin-param",
                            "probe_send_file", sendFile});
    ASSERT_EQ(player.dataDir(), playerData);
    auto unit = std::make_unique<tpx_fakes::FakeControlUnit>(unitPort, true, 60000ms);
    ASSERT_TRUE(unit->connected()) << streamer.log();
    ASSERT_TRUE(player.awaitLog("GitHash: ", 60.0)) << player.err();
    // A local program that holds the client port and says nothing does not
    // shut out the real client: the real one takes its place.
    tpx_fakes::FakeLocalClient silent(clientPort, 20000ms);
    ASSERT_TRUE(silent.connected()) << player.log();
    tpx_fakes::FakeLocalClient client(clientPort, 20000ms);
    ASSERT_TRUE(client.connected()) << player.log();
    EXPECT_TRUE(silent.wait_closed(30000ms)) << player.log();
    EXPECT_TRUE(player.awaitLog(" s: replaced by the newer connection from 127.0.0.1:", 30.0)) << player.log();

    // The client follows the feedback: it switches the gamepad off (this
    // host has none) and returns each acknowledgement it is offered, in a
    // numbered record per feedback.
    std::string vehicle;
    nlohmann::json latest;
    int nextSeq = 0;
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
                                                {{"user_data", {{"mode", "test"}, {"seq", nextSeq++}}},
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
    // The loop closes. Its round trip runs through the video (the vehicle's
    // frames, encoding, the link, decoding, the player's updates) and on a
    // loaded machine may legitimately exceed the 500 ms limit, so a High
    // Latency flag is reported, not failed; every other fault must clear.
    bool highLatency = false;
    ASSERT_TRUE(follow(
        [&](const nlohmann::json& f) {
            bool others = false;
            for (const auto& name : f["receiver_fault"]) {
                highLatency = highLatency || name == "High Latency";
                others = others || name != "High Latency";
            }
            return f["ack_time"].get<std::uint64_t>() > firstAck && !others && f["sender_fault"].empty() &&
                   f["ping_latency_ms"].get<std::uint64_t>() < 1000;
        },
        60s))
        << latest.dump() << "\n" << streamer.log();
    std::printf("ping latency %llu ms, acknowledgement %llu\n",
                static_cast<unsigned long long>(latest["vehicle_feedback"][vehicle]["ping_latency_ms"].get<std::uint64_t>()),
                static_cast<unsigned long long>(latest["vehicle_feedback"][vehicle]["ack_time"].get<std::uint64_t>()));
    // A few seconds more of records, one per feedback, as a client follows
    // the operator's updates; halfway the forged record.
    const int forgedAt = nextSeq + 150;
    const int moreUntil = nextSeq + 300;
    ASSERT_TRUE(follow([&](const nlohmann::json&) { return nextSeq >= forgedAt; }, 120s)) << latest.dump();
    const size_t forgedFrom = streamer.log().size();
    const std::uint64_t forgedStamp = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - playerStart).count() +
        5000);
    {
        tpx::ControlMessage m;
        m.operator_timestamp = forgedStamp;
        tpx::JsonValue data;
        data.kind = tpx::JsonValue::Kind::Object;
        data.object["mode"] = tpx::JsonValue::from_string("forged");
        m.client_user_data = tpx::ClientUserDataBackComp{data, 0, 0};
        const std::vector<u8> bytes = tpx::encode_control_message(m);
        {
            std::ofstream out(sendFile + ".new", std::ios::binary);
            out << tpx::CONTROL_COMMAND_ID << '\n';
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::filesystem::rename(sendFile + ".new", sendFile);
    }
    ASSERT_TRUE(player.awaitLog("probe sent ", 30.0)) << player.log();
    ASSERT_TRUE(follow([&](const nlohmann::json&) { return nextSeq >= moreUntil; }, 120s)) << latest.dump();
    const std::string named = "Control message from 127.0.0.1:" + std::to_string(variant.playerListenPort) +
                              " stamped " + std::to_string(forgedStamp) + " ms refused: further ahead";
    EXPECT_NE(streamer.log().find(named, forgedFrom), std::string::npos)
        << "the vehicle did not name the record stamped ahead and its sender:\n" << streamer.log().substr(forgedFrom);
    EXPECT_EQ(streamer.log().find("a new sender's clock", forgedFrom), std::string::npos)
        << "the operator's own records were taken for a new sender's after the forged one:\n"
        << streamer.log().substr(forgedFrom);
    // The records first reach the control unit in the order sent (each
    // update sends the newest record it has again, which may reach the
    // vehicle after a newer one went out directly; the vehicle drops such a
    // late one), from the first that arrived (earlier ones may be overtaken
    // before the operator has locked to its client) to the last sent. None
    // may be lost on the way except where a bounded hand-over drops by
    // design: the operator's backlog keeps the newest 8 per vehicle and the
    // vehicle's command queue has room for 4, and both drop (counted and
    // logged) while the thread after them is held up, which a loaded machine
    // does now and then. A path that loses records as a rule (every other
    // one, a burst per second) still fails.
    const int lastSeq = nextSeq - 1;
    EXPECT_TRUE(unit->wait_for(
        [&](const nlohmann::json& c) {
            return c["client_user_data"].is_object() && c["client_user_data"].value("seq", -1) == lastSeq;
        },
        10000ms));
    std::set<int> delivered;
    std::vector<int> order;
    std::size_t flagged = 0;
    for (const auto& command : unit->commands()) {
        const auto& data = command.json["client_user_data"];
        if (data.is_object() && data["mode"] == "test" && data["seq"].is_number_integer())
            if (delivered.insert(data["seq"].get<int>()).second)
                order.push_back(data["seq"].get<int>());
        flagged += command.json["telemetry"]["fault_reason"].get<std::string>().find("High Latency,") != std::string::npos;
    }
    ASSERT_FALSE(delivered.empty());
    for (const auto& command : unit->commands()) {
        const auto& data = command.json["client_user_data"];
        EXPECT_FALSE(data.is_object() && data["mode"] == "forged") << "the forged record reached the control unit";
    }
    // Over the whole stream, too: no command carries a record older than
    // one an earlier command carried.
    int newest = -1;
    for (const auto& command : unit->commands()) {
        const auto& data = command.json["client_user_data"];
        if (data.is_object() && data["mode"] == "test" && data["seq"].is_number_integer()) {
            ASSERT_GE(data["seq"].get<int>(), newest) << "record " << data["seq"].get<int>()
                                                      << " reached the control unit after record " << newest;
            newest = data["seq"].get<int>();
        }
    }
    for (std::size_t i = 1; i < order.size(); ++i)
        ASSERT_LT(order[i - 1], order[i]) << "record " << order[i] << " first reached the control unit after "
                                          << order[i - 1];
    std::vector<int> lost;
    for (int seq = *delivered.begin(); seq <= lastSeq; ++seq)
        if (!delivered.count(seq))
            lost.push_back(seq);
    const int sent = lastSeq - *delivered.begin() + 1;
    EXPECT_LE(lost.size() * 50, static_cast<std::size_t>(sent))
        << lost.size() << " of " << sent << " records never reached the control unit, the first " << lost.front();
    std::printf("records %d to %d delivered, %zu dropped on the way; %zu commands flagged High Latency%s\n",
                *delivered.begin(), lastSeq, lost.size(), flagged, highLatency ? " (reported to the client too)" : "");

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

namespace Kavo::test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The port of the streamer's first link from its line "Link 1 (...) running,
// bound to 127.0.0.1:M" (0 before it).
u16 streamer_link_port(const std::string& log) {
    const std::string head = "running, bound to 127.0.0.1:";
    const size_t at = log.find(head);
    return at == std::string::npos ? 0 : static_cast<u16>(std::stoi(log.substr(at + head.size())));
}

// Forged control records on "CONTROL_COMMAND_ID" from a socket on 127.0.0.2,
// an address the streamer never sent to, every 10 ms until it goes: eight
// records a datagram whose sequence numbers are spread over the whole range,
// so that some are newer than whatever the link's receiver took last, each
// stamped far ahead of the operator's clock and carrying the user data
// {"mode": "forged"}, as a forger would shut the operator out.
class ForgedControl {
public:
    explicit ForgedControl(u16 port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7F000002);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
        thread_ = std::thread([this, port] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(port);
            const u32 id = crc32_of(tpx::CONTROL_COMMAND_ID);
            std::uint64_t stamp = 1'000'000'000'000ull;
            for (u16 base = 0; running_.load(); ++base) {
                std::vector<u8> datagram;
                for (u16 i = 0; i < 8; ++i) {
                    tpx::ControlMessage m;
                    m.operator_timestamp = stamp += 10;
                    tpx::JsonValue data;
                    data.kind = tpx::JsonValue::Kind::Object;
                    data.object["mode"] = tpx::JsonValue::from_string("forged");
                    m.client_user_data = tpx::ClientUserDataBackComp{data, 0, 0};
                    const std::vector<u8> record = tpx::encode_control_message(m);
                    const size_t at = datagram.size();
                    datagram.resize(at + com_channel::message_header_size + record.size());
                    com_channel::write_message_record(datagram.data() + at, id,
                                                      static_cast<u16>(base + i * 8192), record.data(),
                                                      static_cast<u16>(record.size()));
                }
                datagram.push_back(2); // the link's packet type: ComChannel
                ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof(to));
                sent_.fetch_add(8);
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~ForgedControl() {
        running_.store(false);
        thread_.join();
        ::close(fd_);
    }
    ForgedControl(const ForgedControl&) = delete;
    ForgedControl& operator=(const ForgedControl&) = delete;
    bool bound() const { return bound_; }
    u64 sent() const { return sent_.load(); }

private:
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> running_{true};
    std::atomic<u64> sent_{0};
    std::thread thread_;
};

// Opens and at once closes `n` connections to 127.0.0.1:port.
void connection_storm(u16 port, int n) {
    for (int i = 0; i < n; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::close(fd);
    }
}

// A client that sends numbered records faster than the operator's 10 ms
// spacing, while the player's update sends its own control messages beside
// the client port's: the two threads' messages go through the host's send
// queue, which keeps the order of each thread's only (a low send rate holds
// flushes back, so they overtake each other often). Twice the player's render
// thread is held up for 1.5 s (the probe plug-in's update, as a loaded
// machine holds it): a message its update sent before is held with it in
// that thread's send queue and reaches the vehicle over a second after the
// client port's newer ones. The control unit must never get a record older
// than one it already got, over the whole stream.
// Meanwhile a stranger (127.0.0.2) forges control records at the streamer's
// link port: none reaches the control unit, the operator's all still do,
// and the streamer names the stranger.
// Afterwards storms of connections on both programs' ports leave a bounded
// number of log lines.
TEST_F(TpxProgram, ControlUnitNeverGetsAnOlderRecordOrAStrangersAndConnectionStormsLogBoundedLines) {
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string streamerProject, playerProject;
    ASSERT_NO_FATAL_FAILURE(writeProjects(variant, &streamerProject, &playerProject));
    std::filesystem::copy_file(KAVO_PROBE_PLUGIN, path("player") + "/probe_plugin.so");
    const std::string stallFile = path("stall");
    {
        Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(playerProject.c_str());
        ASSERT_TRUE(project);
        project->com_manager.limit_send_rate = true;
        project->com_manager.max_async_send_rate_hz = 4;
        ASSERT_TRUE(project->save(playerProject.c_str(), false));
    }
    const u16 unitPort = e2e::free_tcp_port();
    const u16 clientPort = e2e::free_tcp_port();
    Program streamer(root(), {"--headless", "--project", streamerProject, "--plugin-param", "tcp_port",
                              std::to_string(unitPort)});
    ASSERT_TRUE(streamer.awaitLog("GitHash: ", 60.0)) << streamer.err();
    ASSERT_TRUE(e2e::enable_player_control_link(Program::nextDataDir(root())));
    Program player(root(), {"--headless", "--multiple-streamers", "--player", "--project", playerProject,
                            "--plugin-param", "tpx_player_tcp_port", std::to_string(clientPort), "--plugin-param",
                            "probe_stall_file", stallFile});
    auto unit = std::make_unique<tpx_fakes::FakeControlUnit>(unitPort, true, 60000ms);
    ASSERT_TRUE(unit->connected()) << streamer.log();
    ASSERT_TRUE(player.awaitLog("GitHash: ", 60.0)) << player.err();
    tpx_fakes::FakeLocalClient client(clientPort, 20000ms);
    ASSERT_TRUE(client.connected()) << player.log();

    // The vehicle's name from the first feedback that lists it.
    std::string vehicle;
    std::size_t seen = 0;
    const auto nameUntil = std::chrono::steady_clock::now() + 90s;
    while (vehicle.empty() && std::chrono::steady_clock::now() < nameUntil) {
        const auto all = client.feedback(seen + 1, 200ms);
        for (; seen < all.size(); ++seen) {
            const auto& f = all[seen].json["vehicle_feedback"];
            if (f.is_object() && !f.empty())
                vehicle = f.begin().key();
        }
    }
    ASSERT_FALSE(vehicle.empty()) << player.log();
    ASSERT_TRUE(streamer.awaitLog("running, bound to 127.0.0.1:", 60.0)) << streamer.log();
    const u16 linkPort = streamer_link_port(streamer.log());
    ASSERT_NE(linkPort, 0) << streamer.log();
    std::optional<ForgedControl> forger;
    forger.emplace(linkPort);
    ASSERT_TRUE(forger->bound());
    // The acknowledgements are not returned: the loop stays open and the
    // controller neutral, while the records' user data go on.
    auto record = [&](int seq) {
        return nlohmann::json{{"active_vehicle", vehicle},
                              {"client_user_data",
                               {{vehicle, {{"user_data", {{"mode", "order"}, {"seq", seq}}}, {"tpx_disable_gamepad", true}}}}}}
            .dump();
    };
    // About three records per control message slot, for a few seconds. Twice
    // the records pause (the client port's backlog drains, so the update
    // sends the newest record every frame, its flushes mostly held back by
    // the send rate) and the render thread is held up (the file written
    // whole, then named); the records go on once it is.
    const int count = 1500;
    int holds = 0;
    const auto holdRenderThread = [&] {
        std::this_thread::sleep_for(150ms);
        {
            std::ofstream out(stallFile + ".new");
            out << 1500;
        }
        std::filesystem::rename(stallFile + ".new", stallFile);
        ++holds;
        return player.awaitCondition(
            [&] { return occurrences(player.log(), "probe stalls the update for 1500 ms") == static_cast<size_t>(holds); },
            60.0);
    };
    for (int seq = 0; seq < count; ++seq) {
        if (seq == 150 || seq == 850)
            ASSERT_TRUE(holdRenderThread()) << player.log();
        client.send_client_data(record(seq));
        std::this_thread::sleep_for(3ms);
    }
    const std::string stalled = "probe stalled the update for 1500 ms";
    ASSERT_TRUE(player.awaitCondition([&] { return occurrences(player.log(), stalled) == 2; }, 60.0))
        << player.log();
    const int lastSeq = count - 1;
    const bool lastArrived = unit->wait_for(
                                     [&](const nlohmann::json& c) {
                                         return c["client_user_data"].is_object() &&
                                                c["client_user_data"].value("seq", -1) == lastSeq;
                                     },
                                     60000ms)
                                 .has_value();
    const u64 forged = forger->sent();
    forger.reset();
    std::size_t forgedTaken = 0;
    for (const auto& command : unit->commands()) {
        const auto& data = command.json["client_user_data"];
        forgedTaken += data.is_object() && data["mode"] == "forged";
    }
    std::printf("%llu forged records sent by a stranger, %zu reached the control unit\n",
                static_cast<unsigned long long>(forged), forgedTaken);
    EXPECT_GT(forged, 0u);
    EXPECT_EQ(forgedTaken, 0u) << "a stranger's control records reached the control unit";
    EXPECT_NE(streamer.log().find("Dropped a datagram of type ComChannel from 127.0.0.2:"), std::string::npos)
        << "the stranger was not named";
    ASSERT_TRUE(lastArrived) << "the operator's last record did not reach the control unit\n"
                             << streamer.log();
    int newest = -1;
    std::size_t records = 0;
    for (const auto& command : unit->commands()) {
        const auto& data = command.json["client_user_data"];
        if (!data.is_object() || data["mode"] != "order" || !data["seq"].is_number_integer())
            continue;
        const int seq = data["seq"].get<int>();
        ++records;
        ASSERT_GE(seq, newest) << "record " << seq << " reached the control unit after record " << newest;
        newest = seq;
    }
    std::printf("%zu commands carried records; %zu late control messages dropped by the vehicle (log lines)\n",
                records, occurrences(streamer.log(), " ms: dropped, not to set the control unit back"));

    // Storms: the player's client port while its client is connected (each
    // newer connection closes the one waiting before it), the streamer's
    // port once its control unit has gone (each connection is served and
    // ends). Each line at most once a second, however many connections.
    const int storm = 300;
    const auto stormStart = std::chrono::steady_clock::now();
    connection_storm(clientPort, storm);
    unit.reset();
    ASSERT_TRUE(streamer.awaitLog("Vehicle TCP client disconnected", 30.0)) << streamer.log();
    connection_storm(unitPort, storm);
    // The last connection of the storm has been served once a control unit
    // connecting after it is.
    tpx_fakes::FakeControlUnit after(unitPort, true, 60000ms);
    ASSERT_GE(after.wait_commands(1, 60000ms).size(), 1u) << streamer.log();
    player.signal(SIGTERM);
    streamer.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - stormStart).count();
    const auto bound = static_cast<std::size_t>(seconds) + 2;
    std::printf("storms of %d connections within %lld s\n", storm, static_cast<long long>(seconds));
    const std::string playerLog = player.log();
    const std::string streamerLog = streamer.log();
    EXPECT_LE(occurrences(playerLog, " waits in its place"), bound);
    EXPECT_LE(occurrences(streamerLog, "Vehicle TCP client connected from: "), bound + 1);
    EXPECT_LE(occurrences(streamerLog, "Vehicle TCP client disconnected"), bound + 1);
}

} // namespace
} // namespace Kavo::test
