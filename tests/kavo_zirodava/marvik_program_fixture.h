#pragma once
// The fixture of the marvik program tests: a vehicle and a player, real
// programs that load marvik.so from their own folder, logged in to the fake
// fleet server, and the relayed session between them; with the readers of
// their logs, key folders and the server's frames that every group uses.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "config/entity_settings.h"
#include "config/kavo_settings.h"
#include "e2e/loopback_projects.h"
#include "e2e/stamp_summary.h"
#include "e2e/stamped_source.h"
#include "fakes/fleet_relay/fake_fleet_relay.h"
#include "fleet_shared/project_bundle.h"
#include "kavo_zirodava/own_network_namespace.h"
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/stamp/stamp_probe.h"
#include "net/tunnel/key_pair.h"
#include "plugins/fleet/fleet_client/fake_fleet_server.h"
#include "utils/temp_folder.h"

namespace Kavo::test {

using fleet_client_test::FakeFleetServer;
using fleet_client_test::Json;
using Kavo::test::FakeFleetRelay;
namespace fs = std::filesystem;

// The client's TLS files and an owner-only ID token in the program's data folder.
inline void give_login(const std::string& dataDir, const char* idToken = "vehicle-token") {
    const fs::path folder = fs::path(dataDir) / "kavo" / "fleet";
    fs::create_directories(folder);
    for (const char* name : {"ca.der", "client.der", "client.key.der"}) {
        fs::copy_file(fs::path(FLEET_TEST_CREDENTIALS) / "kavo" / "fleet" / name, folder / name,
                      fs::copy_options::overwrite_existing);
    }
    ::chmod((folder / "client.key.der").c_str(), 0600);
    const fs::path token = folder / "id_token";
    std::ofstream(token) << idToken << "\n";
    ::chmod(token.c_str(), 0600);
}

// The first frame among the server's events whose form holds `key`, or null.
inline Json find_frame(const std::vector<Json>& events, const std::string& key) {
    for (const Json& e : events) {
        if (e.at("event") == "frame" && e.at("form").dump().find(key) != std::string::npos) {
            return e.at("form");
        }
    }
    return nullptr;
}

// The newest connection a frame holding `key` came on, or -1: a client
// that starts over (its settings changed as it started) logs in again on a
// new connection.
inline int connection_of(const std::vector<Json>& events, const std::string& key) {
    int connection = -1;
    for (const Json& e : events) {
        if (e.at("event") == "frame" && e.at("form").dump().find(key) != std::string::npos) {
            connection = e.at("conn").get<int>();
        }
    }
    return connection;
}

// The relay's record as the server's forms write it (Python over cbor2).
inline std::string relay_form(const FakeFleetRelay& relay) {
    const auto& key = relay.public_key().inner;
    return "{'address': {'V4': [[127, 0, 0, 1], " + std::to_string(relay.port()) +
           "]}, 'pub_key': " + Json(std::vector<int>(key.begin(), key.end())).dump() +
           ", 'address_v6': None}";
}

inline net::tunnel::KeyBytes key_of(const Json& bytes) {
    net::tunnel::KeyBytes key;
    const auto values = bytes.get<std::vector<int>>();
    for (std::size_t i = 0; i < key.inner.size() && i < values.size(); ++i) {
        key.inner[i] = static_cast<std::uint8_t>(values[i]);
    }
    return key;
}

// The valid stamps the player's stamp probe read in its output, shown at or
// after `since`, in the order shown.
inline std::vector<ProbeRecord> shown_stamps(const std::string& stampLog, u64 since = 0) {
    std::vector<ProbeRecord> shown;
    for (const ProbeRecord& r : e2e::read_probe_log(stampLog)) {
        if (r.valid && r.renderNanos >= since) {
            shown.push_back(r);
        }
    }
    return shown;
}

// Frame numbers the probe logged for remote streamer entities of the log.
inline std::vector<unsigned> remote_frames(const std::string& log) {
    std::vector<unsigned> frames;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find("probe fleet remote ");
        const auto frame = line.find(" frame ", at == std::string::npos ? 0 : at);
        if (at != std::string::npos && frame != std::string::npos) {
            frames.push_back(static_cast<unsigned>(std::stoul(line.substr(frame + 7))));
        }
    }
    return frames;
}

// Pictures the player's decoders held back so far (decoded, not shown: they
// follow a gap or came before the first start point of the stream), from
// its last "Player losses" line; zero before the first.
inline unsigned long long pictures_held_back(const std::string& log) {
    const auto at = log.rfind("Player losses: ");
    const auto held = log.find(" pictures held back", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || held == std::string::npos) {
        return 0;
    }
    const auto number = log.rfind(' ', held - 1);
    return std::strtoull(log.c_str() + number + 1, nullptr, 10);
}

// The key folder of the program's role ("keys_player_" or "keys_zirodava_")
// in the runtime folder, or an empty path.
inline fs::path key_folder(const std::string& runtime, const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(runtime) / "kavo_fleet", ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            return entry.path();
        }
    }
    return {};
}

inline std::vector<fs::path> key_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        files.push_back(entry.path());
    }
    return files;
}

// How many frames holding `key` the server got.
inline std::size_t frames_with(const std::vector<Json>& events, const std::string& key) {
    std::size_t count = 0;
    for (const Json& e : events) {
        if (e.at("event") == "frame" && e.at("form").dump().find(key) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// A control session between a vehicle and a player, both real programs
// logged in to the fake server, whose links run through a fake relay; set up
// by MarvikProgram::start_relayed_session once frames come through.
struct RelayedSession {
    std::unique_ptr<e2e::StampedSource> source; // the vehicle's camera, left last
    std::string stamps;                         // the player's stamp probe log
    std::unique_ptr<FakeFleetServer> server;
    std::unique_ptr<FakeFleetRelay> relay;
    std::unique_ptr<Program> vehicle;
    std::unique_ptr<Program> player;
    int vehicleConnection = -1;
    Json operatorKeys;
    Json vehicleKeys;
    unsigned first = 0; // the first frame number the player's probe logged

    ~RelayedSession() {
        for (Program* program : {player.get(), vehicle.get()}) {
            if (program != nullptr) {
                program->signal(SIGTERM);
            }
        }
        for (Program* program : {player.get(), vehicle.get()}) {
            if (program != nullptr) {
                EXPECT_EQ(program->waitExit(Program::kShutdownBound), 0);
            }
        }
    }
};

class MarvikProgram : public TempFolderTest {
protected:
    static constexpr const char* kMarvikInstance = "6b1f0c1e-0000-4000-8000-000000000045";
    static constexpr const char* kMarvikType = "4a1e4382-1d26-445a-8218-b320ed56ed69";
    static constexpr int kFramesPerSecond = 30; // the vehicle's picture rate

    // Made by a test when the operator is to disconnect the vehicle: the
    // player's probe then sends its name on "fleet_disconnect".
    std::string disconnectFile() { return path("disconnect_now"); }

    // The player's project (with the probe plug-in) and the data folder of
    // the next program: the operator's login files, and the fleet client's
    // global instance switched on (the player keeps it off until its
    // settings say otherwise, as the operator switches it on once).
    void prepare_player(const e2e::LoopbackVariant& variant, std::string* project) {
        std::string why;
        const std::string folder = path("player");
        fs::create_directories(folder);
        fs::copy_file(KAVO_PROBE_PLUGIN, folder + "/probe_plugin.so");
        *project = folder + "/player.qproj";
        ASSERT_TRUE(e2e::write_player_variant(*project, variant, &why)) << why;
        const std::string dataDir = Program::nextDataDir(root());
        give_login(dataDir, "operator-token");
        ASSERT_TRUE(
            e2e::enable_player_global_instance(dataDir, "marvik", kMarvikInstance, kMarvikType, "Fleet Client"));
    }

    // The operator asks for "Vehicle 7"; the server grants the session on
    // the relay, announces both ends' link keys to it and asks the vehicle
    // for its links. Returns once frames come through and keep coming, and,
    // when `stamped`, once the vehicle's stamped picture shows in the
    // player's output; otherwise the vehicle films its test picture.
    void start_relayed_session(RelayedSession& s, bool stamped = true) {
        s.server = std::make_unique<FakeFleetServer>();
        s.relay = std::make_unique<FakeFleetRelay>("127.0.0.1");
        FakeFleetServer& server = *s.server;
        FakeFleetRelay& relay = *s.relay;
        const auto& relayKey = relay.public_key().inner;
        server.command({{"cmd", "accept"},
                        {"link_count", 1},
                        {"has_project", false},
                        {"relay", {relay.host(), relay.port()}},
                        {"relay_key", std::vector<int>(relayKey.begin(), relayKey.end())}});

        // The vehicle with its streamer project, logged in from the start. The
        // player's project listens elsewhere, so the only way the vehicle's
        // frames reach the player is the session's encrypted link.
        // The vehicle codes HEVC, which the session's remote streamer decodes,
        // and films the harness's stamped picture.
        std::string why;
        e2e::LoopbackVariant vehicleVariant = e2e::small_variant_on_free_ports();
        vehicleVariant.codec = Config::VideoCodec::hevc;
        if (stamped) {
            s.source = e2e::StampedSource::create(path("camera.sock"), vehicleVariant.width, vehicleVariant.height,
                                                  vehicleVariant.fps, &why);
            ASSERT_NE(s.source, nullptr) << why;
            s.source->feed().start();
            vehicleVariant.sourcePipeline = e2e::StampedSource::reader_pipeline(
                path("camera.sock"), vehicleVariant.width, vehicleVariant.height, vehicleVariant.fps);
        }
        // The operator's view (drawn 1:1 at the output's top-left pixel) and
        // the pace of its frames follow the first packed video of the remote
        // streamer the session adds; the project has none of its own.
        e2e::LoopbackVariant playerVariant = e2e::small_variant_on_free_ports();
        playerVariant.playerFollows = "Remote Zirodava:2";
        fs::create_directories(path("streamer"));
        const std::string streamerProject = path("streamer") + "/streamer.qproj";
        ASSERT_TRUE(e2e::write_streamer_variant(streamerProject, vehicleVariant, &why)) << why;
        give_login(Program::nextDataDir(root()));
        s.vehicle = std::make_unique<Program>(
            root(), std::vector<std::string>{"--headless", "--project", streamerProject},
            std::vector<std::string>{"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address()});
        Program& vehicle = *s.vehicle;
        ASSERT_TRUE(
            server.events.wait([](const auto& events) { return connection_of(events, "vehicle-token") >= 0; },
                               std::chrono::seconds(60)))
            << vehicle.log();
        ASSERT_TRUE(vehicle.awaitLog("Auth state changed: \"Connected", 60.0)) << vehicle.log();
        s.vehicleConnection = connection_of(server.events.snapshot(), "vehicle-token");

        std::string playerProject;
        ASSERT_NO_FATAL_FAILURE(prepare_player(playerVariant, &playerProject));
        s.stamps = path("stamps.log");
        s.player = std::make_unique<Program>(
            root(),
            std::vector<std::string>{"--headless", "--multiple-streamers", "--player", "--project",
                                     playerProject, "--plugin-param", "probe_fleet_connect", "Vehicle 7",
                                     "--plugin-param", "probe_role", "fleet_player", "--plugin-param",
                                     "probe_fleet_disconnect_file", disconnectFile()},
            std::vector<std::string>{"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address(),
                                     std::string(kStampProbeLogVariable) + "=" + s.stamps});
        Program& player = *s.player;

        // The server announces the session's link keys to its relay: the
        // operator's from its request, the vehicle's from its answer.
        ASSERT_TRUE(server.events.wait(
            [](const auto& events) { return !find_frame(events, "ControlVehicleByNameRequest").is_null(); },
            std::chrono::seconds(60)))
            << player.log();
        const Json request = find_frame(server.events.snapshot(), "ControlVehicleByNameRequest");
        s.operatorKeys = request["Authenticated"]["message"]["ControlVehicleByNameRequest"]["pub_keys"];
        ASSERT_GE(s.operatorKeys.size(), 1u) << request.dump();
        relay.add_peer(key_of(s.operatorKeys[0]));

        server.command(
            {{"cmd", "send_form"},
             {"conn", s.vehicleConnection},
             {"expr", "{'SetupLinksRequest': {'Control': {'request_id': U(5), 'relay_server_info': " +
                          relay_form(relay) + ", 'setup_relay': None}}}"}});
        ASSERT_TRUE(server.events.wait(
            [](const auto& events) { return !find_frame(events, "SetupLinksResponse").is_null(); },
            std::chrono::seconds(30)))
            << vehicle.log();
        const Json response = find_frame(server.events.snapshot(), "SetupLinksResponse");
        s.vehicleKeys =
            response["Authenticated"]["message"]["SetupLinksResponse"]["ControlSuccess"]["pub_keys"];
        ASSERT_EQ(s.vehicleKeys.size(), 1u) << response.dump();
        relay.add_peer(key_of(s.vehicleKeys[0]));

        // Frames come in on the session's remote streamer, carried by the relay,
        // and keep coming.
        ASSERT_TRUE(player.awaitCondition([&] { return !remote_frames(player.log()).empty(); }, 90.0))
            << player.log() << "\nrelay forwarded " << relay.forwarded() << ", unpaired " << relay.unpaired();
        s.first = remote_frames(player.log()).front();
        EXPECT_GT(relay.forwarded(), 0u);
        ASSERT_TRUE(
            player.awaitCondition([&] { return remote_frames(player.log()).back() >= s.first + 60; }, 60.0))
            << player.log();
        // The player's pictures are shown: past the stream's first start
        // point (the player joined it late) its decoders hold none back.
        const unsigned long long heldBack = pictures_held_back(player.log());
        ASSERT_TRUE(player.awaitCondition(
            [&] { return remote_frames(player.log()).back() >= s.first + 60 + 3 * kFramesPerSecond; }, 60.0))
            << player.log();
        EXPECT_EQ(pictures_held_back(player.log()), heldBack) << player.log();
        if (!stamped) {
            return;
        }
        // What the operator sees is the vehicle's picture: the probe reads
        // its stamps in the player's output, in the order filmed.
        const u64 shownFrom = stamp_clock_nanos();
        const u32 next = s.source->feed().nextCounter();
        ASSERT_TRUE(player.awaitCondition(
            [&] {
                const auto shown = shown_stamps(s.stamps, shownFrom);
                return !shown.empty() && shown.back().stamp.counter >= next + 2 * kFramesPerSecond;
            },
            60.0))
            << player.log() << "\nprobe log: " << e2e::summarize_stamps(e2e::read_probe_log(s.stamps)).text();
        const e2e::StampSummary summary = e2e::summarize_stamps(e2e::read_probe_log(s.stamps), shownFrom);
        std::printf("stamps in the player's output: %s\n", summary.text().c_str());
        EXPECT_EQ(summary.backwards, 0u);
    }

    // A player for the project's way: its probe is a program plug-in (in
    // the folder the program's settings add), so it stays when a received
    // project replaces the operator's, and logs the open project and the
    // remote streamers; marvik uploads automatically. The operator's
    // project folder holds the project file, a note in a subfolder and an
    // empty file. The player asks for "Vehicle 7"; the probe saves the open
    // project once the file saveFile() names exists, and names the vehicle
    // on "fleet_disconnect" or "fleet_connect" whenever the file
    // disconnectFile() or connectFile() names exists.
    std::string saveFile() { return path("save_now"); }
    std::string connectFile() { return path("connect_now"); }
    // The operator ends the session and asks for the vehicle again: the
    // server gets the disconnect and the next control request.
    void ask_again(FakeFleetServer& server, Program& player) {
        const std::size_t disconnects = frames_with(server.events.snapshot(), "DisconnectRequest");
        const std::size_t requests = frames_with(server.events.snapshot(), "ControlVehicleByNameRequest");
        std::ofstream(disconnectFile()) << "now\n";
        ASSERT_TRUE(server.events.wait(
            [&](const auto& events) { return frames_with(events, "DisconnectRequest") > disconnects; },
            std::chrono::seconds(30)))
            << player.log();
        std::ofstream(connectFile()) << "now\n";
        ASSERT_TRUE(server.events.wait(
            [&](const auto& events) { return frames_with(events, "ControlVehicleByNameRequest") > requests; },
            std::chrono::seconds(30)))
            << player.log();
    }

    // `bytes` in the file `name` of the test's folder; its path.
    std::string write_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string file = path(name);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    // The server keeps `bundle` as the vehicle's project.
    void store_bundle(FakeFleetServer& server, const std::vector<std::uint8_t>& bundle) {
        server.command({{"cmd", "project"}, {"path", write_bytes("stored.bundle", bundle)}});
    }

    // The server keeps `project` as the vehicle's.
    void store_project(FakeFleetServer& server, const fleet_shared::Project& project) {
        auto bundle = fleet_shared::encode_project_bundle(project);
        ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(bundle));
        store_bundle(server, std::get<std::vector<std::uint8_t>>(bundle));
    }

    // `watch_frames`: every frame of the player is over its frame time
    // monitor's threshold (1 ms), whose line a second gives a frame's update
    // share and the longest frame and update of those it held back since the
    // last (frame_figures reads them), and the connection window is
    // hidden (its first frame builds the font atlas, up to seconds on a
    // loaded machine, in the frame that brings the session).
    void start_project_player(FakeFleetServer& server, std::unique_ptr<Program>* player, bool watch_frames = false) {
        std::string why;
        const std::string probeFolder = path("probe");
        fs::create_directories(probeFolder);
        fs::copy_file(KAVO_PROBE_PLUGIN, probeFolder + "/probe_plugin.so");
        const std::string folder = path("player");
        fs::create_directories(folder + "/notes");
        const std::string project = folder + "/player.qproj";
        // The loopback player without a remote streamer of its own: the
        // sessions bring theirs.
        e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
        variant.playerFollows = "Remote Zirodava:2";
        ASSERT_TRUE(e2e::write_player_variant(project, variant, &why)) << why;
        std::ofstream(folder + "/notes/readme.txt") << "operator notes\n";
        std::ofstream(folder + "/empty.bin").close();

        const std::string dataDir = Program::nextDataDir(root());
        give_login(dataDir, "operator-token");
        ASSERT_TRUE(
            e2e::enable_player_global_instance(dataDir, "marvik", kMarvikInstance, kMarvikType, "Fleet Client"));
        const std::string instance = dataDir + "/kavo/Kavo_Zirodava/marvik_" + kMarvikType + ".conf";
        Option<Config::EntitySettings> settings = Config::EntitySettings::New::load(instance.c_str());
        ASSERT_TRUE(settings) << instance;
        Config::PluginEntitySettingsEntry autoUpload;
        autoUpload.key = "auto_upload";
        autoUpload.type = Config::PluginEntitySettingsValueType::int32;
        autoUpload.typeData.int32.data = 1;
        settings->typeData.plugin_entity.options.push_back(autoUpload);
        if (watch_frames) {
            Config::PluginEntitySettingsEntry hidden = autoUpload;
            hidden.key = "marvik_connection_ui_hidden";
            settings->typeData.plugin_entity.options.push_back(hidden);
        }
        ASSERT_TRUE(settings->save(instance.c_str(), false));
        Config::KavoSettings programSettings;
        programSettings.additional_plugin_path = probeFolder;
        if (watch_frames) {
            programSettings.statistics.frame_time_monitor = true;
            programSettings.statistics.frame_time_monitor_threshold_ms = 1.0f;
        }
        ASSERT_TRUE(programSettings.save((dataDir + "/kavo/kavo.conf").c_str(), true));

        *player = std::make_unique<Program>(
            root(),
            std::vector<std::string>{"--headless", "--multiple-streamers", "--player", "--project", project,
                                     "--plugin-param", "probe_fleet_connect", "Vehicle 7", "--plugin-param",
                                     "probe_role", "fleet_player", "--plugin-param", "probe_save_file", saveFile(),
                                     "--plugin-param", "probe_fleet_disconnect_file", disconnectFile(),
                                     "--plugin-param", "probe_fleet_connect_file", connectFile()},
            std::vector<std::string>{"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address()});
        ASSERT_EQ((*player)->dataDir(), dataDir);
    }
};

} // namespace Kavo::test
