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
namespace {

using fleet_client_test::FakeFleetServer;
using fleet_client_test::Json;
using Kavo::test::FakeFleetRelay;
namespace fs = std::filesystem;

// The client's TLS files and an owner-only ID token in the program's data folder.
void give_login(const std::string& dataDir, const char* idToken = "vehicle-token") {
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
Json find_frame(const std::vector<Json>& events, const std::string& key) {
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
int connection_of(const std::vector<Json>& events, const std::string& key) {
    int connection = -1;
    for (const Json& e : events) {
        if (e.at("event") == "frame" && e.at("form").dump().find(key) != std::string::npos) {
            connection = e.at("conn").get<int>();
        }
    }
    return connection;
}

// The relay's record as the server's forms write it (Python over cbor2).
std::string relay_form(const FakeFleetRelay& relay) {
    const auto& key = relay.public_key().inner;
    return "{'address': {'V4': [[127, 0, 0, 1], " + std::to_string(relay.port()) +
           "]}, 'pub_key': " + Json(std::vector<int>(key.begin(), key.end())).dump() +
           ", 'address_v6': None}";
}

net::tunnel::KeyBytes key_of(const Json& bytes) {
    net::tunnel::KeyBytes key;
    const auto values = bytes.get<std::vector<int>>();
    for (std::size_t i = 0; i < key.inner.size() && i < values.size(); ++i) {
        key.inner[i] = static_cast<std::uint8_t>(values[i]);
    }
    return key;
}

// The valid stamps the player's stamp probe read in its output, shown at or
// after `since`, in the order shown.
std::vector<ProbeRecord> shown_stamps(const std::string& stampLog, u64 since = 0) {
    std::vector<ProbeRecord> shown;
    for (const ProbeRecord& r : e2e::read_probe_log(stampLog)) {
        if (r.valid && r.renderNanos >= since) {
            shown.push_back(r);
        }
    }
    return shown;
}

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

// Frame numbers the probe logged for remote streamer entities of the log.
std::vector<unsigned> remote_frames(const std::string& log) {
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

// Pictures the player's decoders held back so far (decoded, not shown: they
// follow a gap or came before the first start point of the stream), from
// its last "Player losses" line; zero before the first.
unsigned long long pictures_held_back(const std::string& log) {
    const auto at = log.rfind("Player losses: ");
    const auto held = log.find(" pictures held back", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || held == std::string::npos) {
        return 0;
    }
    const auto number = log.rfind(' ', held - 1);
    return std::strtoull(log.c_str() + number + 1, nullptr, 10);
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

// The key folder of the program's role ("keys_player_" or "keys_zirodava_")
// in the runtime folder, or an empty path.
fs::path key_folder(const std::string& runtime, const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(runtime) / "kavo_fleet", ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            return entry.path();
        }
    }
    return {};
}

std::vector<fs::path> key_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        files.push_back(entry.path());
    }
    return files;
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


// The remote streamer uuids the player's probe last logged ("probe fleet
// remotes <n> <uuid> ..."), or none before the first.
std::vector<std::string> remote_uuids(const std::string& log) {
    const auto at = log.rfind("probe fleet remotes ");
    std::vector<std::string> uuids;
    if (at == std::string::npos) {
        return uuids;
    }
    std::istringstream line(log.substr(at + 20, log.find('\n', at) - at - 20));
    std::string word;
    line >> word; // the count
    while (line >> word) {
        uuids.push_back(word);
    }
    return uuids;
}

// The project file the player's probe last logged open, or empty.
std::string open_project(const std::string& log) {
    const auto at = log.rfind("probe project ");
    if (at == std::string::npos) {
        return {};
    }
    std::string file = log.substr(at + 14, log.find('\n', at) - at - 14);
    if (!file.empty() && file.back() == '\r') {
        file.pop_back();
    }
    return file;
}

// How many frames holding `key` the server got.
std::size_t frames_with(const std::vector<Json>& events, const std::string& key) {
    std::size_t count = 0;
    for (const Json& e : events) {
        if (e.at("event") == "frame" && e.at("form").dump().find(key) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

std::vector<std::uint8_t> bytes_of_hex(const std::string& shown) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 2; i + 1 < shown.size(); i += 2) { // after "h:"
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(shown.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Every file below `folder` by its relative path, with its content.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files[fs::relative(it->path(), folder).string()] = read_all(it->path().string());
        }
    }
    return files;
}

// A control session between a vehicle and a player, both real programs
// logged in to the fake server, whose links run through a fake relay; set up
// by MarvikProgram::start_relayed_session once frames come through.
// A bundle in the written form, compressed as it is written (its frame
// declares its size), whose project text is `head`, then `padding` bytes of
// `fill`, then `tail` (JSON text as it stands in the document), with one
// file of `file_bytes` bytes, most of them zeros, at `file_path` when that
// is not empty. Every MiB of padding opens with a comment of random letters
// and every MiB of the file with random digits, so the bundle compresses
// no more than a received one may (about 60 times, where the player refuses
// one that expands more than 128 times) and still costs what it claims.
std::vector<std::uint8_t> streamed_bundle(const std::string& head, std::size_t padding, char fill,
                                          const std::string& tail, const std::string& file_path = {},
                                          std::size_t file_bytes = 0) {
    const std::string start = "{\"remote_zirodava\":\"9efa6c20-56fa-4021-4da1-f6a82e811d1e\",\"project\":\"" + head;
    const std::string middle = tail + "\",\"other_files\":[" + (file_path.empty() ? "" : "[[");
    const std::string end = file_path.empty() ? "]}" : "],\"" + file_path + "\"]]}";
    const std::size_t file_text = file_bytes == 0 ? 0 : 2 * file_bytes - 1; // "0,0,...,0"
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setPledgedSrcSize(cctx.get(), start.size() + padding + middle.size() + file_text + end.size());
    std::vector<std::uint8_t> out;
    std::vector<char> block(std::size_t{1} << 20);
    const auto put = [&](const char* data, std::size_t size, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{data, size, 0};
        for (;;) {
            std::uint8_t chunk[1 << 16];
            ZSTD_outBuffer o{chunk, sizeof(chunk), 0};
            const std::size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
            out.insert(out.end(), chunk, chunk + o.pos);
            if (ZSTD_isError(left) || (mode == ZSTD_e_end ? left == 0 : in.pos == in.size))
                return;
        }
    };
    std::mt19937 random(7);
    // `total` bytes of `pattern` repeated, each block of it opening with
    // `noise` bytes that `noisy` rewrites with fresh random ones.
    const auto repeat = [&](const char* pattern, std::size_t period, std::size_t total, std::size_t noise,
                            const std::function<void(char*, std::size_t)>& noisy) {
        for (std::size_t done = 0; done < total;) {
            const std::size_t n = std::min(block.size(), total - done);
            for (std::size_t i = 0; i < n; ++i)
                block[i] = pattern[(done + i) % period];
            if (n >= noise + 4)
                noisy(block.data(), noise);
            put(block.data(), n, ZSTD_e_continue);
            done += n;
        }
    };
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // A block comment of the project's text: what its reader passes over.
    const auto comment = [&](char* at, std::size_t size) {
        at[0] = '/';
        at[1] = '*';
        for (std::size_t i = 2; i + 2 < size; ++i)
            at[i] = letters[random() % (sizeof(letters) - 1)];
        at[size - 2] = '*';
        at[size - 1] = '/';
    };
    // Digits 1 to 9 in place of the zeros: other byte values of the file.
    const auto digits = [&](char* at, std::size_t size) {
        for (std::size_t i = 0; i < size; i += 2)
            at[i] = static_cast<char>('1' + random() % 9);
    };
    put(start.data(), start.size(), ZSTD_e_continue);
    const char fills[1] = {fill};
    repeat(fills, 1, padding, std::size_t{32} << 10, comment);
    put(middle.data(), middle.size(), ZSTD_e_continue);
    if (file_bytes != 0) {
        repeat("0,", 2, file_text, std::size_t{128} << 10, digits);
    }
    put(end.data(), end.size(), ZSTD_e_end);
    return out;
}

// The longest update share of a frame the player's frame time monitor
// logged in `log` from `from` on (every frame over its threshold is
// logged), up to `frames_after` frames after the first line holding
// `until`; the frames seen there, and the longest frame.
struct FrameFigures {
    double longest_update_ms = 0.0;
    double longest_frame_ms = 0.0;
    std::size_t frames = 0;
    std::size_t after = 0; // of them after the line
};
FrameFigures frame_figures(const std::string& log, std::size_t from, const std::string& until,
                           std::size_t frames_after) {
    FrameFigures f;
    const std::size_t stop = log.find(until, from);
    std::size_t after = 0;
    std::istringstream lines(log.substr(from));
    std::size_t at = from;
    for (std::string line; std::getline(lines, line); at += line.size() + 1) {
        const std::size_t monitor = line.find("Frame time monitor overrun: frame time ");
        if (monitor == std::string::npos) {
            continue;
        }
        if (stop != std::string::npos && at > stop && ++after > frames_after) {
            break;
        }
        f.after = std::min(after, frames_after);
        const double frame = std::atof(line.c_str() + monitor + 39);
        const std::size_t update = line.find("Update: ", monitor);
        if (update == std::string::npos) {
            continue;
        }
        f.longest_frame_ms = std::max(f.longest_frame_ms, frame);
        f.longest_update_ms = std::max(f.longest_update_ms, std::atof(line.c_str() + update + 8));
        ++f.frames;
    }
    return f;
}

// The peak resident memory of process `pid` so far, in bytes (0 when unknown).
std::uint64_t peak_resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
        }
    }
    return 0;
}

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

    // `watch_frames`: the player's frame time monitor logs every frame
    // (threshold 1 ms) with its update share, and the connection window is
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

// The operator saves the project its session's remote streamer was added
// to: marvik uploads it for the vehicle, and the server keeps it. The
// operator ends the session and asks again; the server grants the session
// with its stored project, and the player writes that project to its
// private folder and opens it, its remote streamer the session's.
TEST_F(MarvikProgram, TheOperatorsSavedProjectIsStoredAndOpensForTheNextSession) {
    FakeFleetServer server;
    server.command({{"cmd", "accept"}, {"link_count", 1}, {"relay", {"127.0.0.2", 51820}}});
    std::unique_ptr<Program> started;
    ASSERT_NO_FATAL_FAILURE(start_project_player(server, &started));
    Program& player = *started;
    ASSERT_TRUE(player.awaitCondition([&] { return remote_uuids(player.log()).size() == 1; }, 60.0)) << player.log();
    const std::string remote = remote_uuids(player.log())[0];
    const fs::path keys = key_folder(root(), "keys_player_");
    ASSERT_TRUE(player.awaitCondition([&] { return key_files(keys).size() == 1; }, 30.0)) << player.log();

    const std::string operatorProject = path("player/player.qproj");
    std::ofstream(saveFile()) << "now\n";
    ASSERT_TRUE(player.awaitLog("probe saved project " + operatorProject + " unsaved 0", 30.0)) << player.log();
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return !find_frame(events, "UploadProject").is_null(); }, std::chrono::seconds(30)))
        << player.log();
    ASSERT_TRUE(player.awaitLog("ProjectUpload was Successful!", 30.0)) << player.log();
    const Json upload = find_frame(server.events.snapshot(), "UploadProject")["Authenticated"]["message"]
                                  ["ProjectRequest"]["UploadProject"];
    std::string vehicle = "h:"; // U(2), the vehicle of the session
    for (int i = 0; i < 16; ++i) {
        vehicle += "02";
    }
    EXPECT_EQ(upload["vehicle_id"], vehicle);
    auto decoded = fleet_shared::decode_project_bundle(bytes_of_hex(upload["data"].get<std::string>()));
    ASSERT_TRUE(std::holds_alternative<fleet_shared::Project>(decoded)) << std::get<std::string>(decoded);
    const fleet_shared::Project& uploaded = std::get<fleet_shared::Project>(decoded);
    const std::string savedText = read_all(operatorProject);
    EXPECT_EQ(uploaded.remote_zirodava, remote);
    EXPECT_EQ(uploaded.project, savedText);
    EXPECT_NE(savedText.find(remote), std::string::npos) << "the saved project holds the session's remote streamer";
    std::map<std::string, std::string> sent;
    for (const auto& [bytes, name] : uploaded.other_files) {
        sent[name] = std::string(bytes.begin(), bytes.end());
    }
    const std::map<std::string, std::string> operatorFiles = files_below(path("player"));
    EXPECT_EQ(sent, operatorFiles);

    // The next session of the vehicle comes with its stored project.
    ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
    const fs::path received = fs::path(root()) / "kavo_fleet" / "fleet_client";
    ASSERT_TRUE(player.awaitCondition(
        [&] { return open_project(player.log()) == (received / "project.qproj").string(); }, 60.0))
        << player.log();
    std::map<std::string, std::string> expected = operatorFiles;
    expected["project.qproj"] = savedText;
    EXPECT_EQ(files_below(received), expected);
    struct stat st {};
    ASSERT_EQ(::stat(received.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The project's remote streamer carries the new session's link.
    EXPECT_TRUE(player.awaitCondition(
        [&] { return remote_uuids(player.log()) == std::vector<std::string>{remote}; }, 30.0))
        << player.log();
    EXPECT_TRUE(player.awaitCondition([&] { return key_files(keys).size() == 1; }, 30.0)) << player.log();
    EXPECT_EQ(player.log().find("Failed to load project"), std::string::npos) << player.log();

    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
}

// The server grants a session "with a project" but has none: the player
// writes the default project to its private folder and opens it. The next
// stored project would write outside that folder: it is refused with a
// clear error and nothing is written, and so is one that brings a shared
// library, whose code the host would run.
TEST_F(MarvikProgram, TheDefaultProjectStandsInForAMissingOneAndAHostileOneIsRefused) {
    FakeFleetServer server;
    server.command({{"cmd", "accept"}, {"link_count", 1}, {"has_project", true}, {"relay", {"127.0.0.2", 51820}}});
    std::unique_ptr<Program> started;
    ASSERT_NO_FATAL_FAILURE(start_project_player(server, &started));
    Program& player = *started;
    const fs::path received = fs::path(root()) / "kavo_fleet" / "fleet_client";
    ASSERT_TRUE(player.awaitCondition(
        [&] { return open_project(player.log()) == (received / "project.qproj").string(); }, 60.0))
        << player.log();
    const std::map<std::string, std::string> defaults = files_below(received);
    ASSERT_EQ(defaults.size(), 1u);
    const std::string& text = defaults.begin()->second;
    EXPECT_EQ(defaults.begin()->first, "project.qproj");
    EXPECT_EQ(text.size(), 3651u);
    EXPECT_NE(text.find("clone_stream : \"efbaa23a-22ed-49b5-bbe5-76dce9b15c01\";"), std::string::npos) << text;
    const std::string defaultRemote = "9efa6c20-56fa-4021-4da1-f6a82e811d1e";
    EXPECT_TRUE(player.awaitCondition(
        [&] { return remote_uuids(player.log()) == std::vector<std::string>{defaultRemote}; }, 30.0))
        << player.log();
    const fs::path keys = key_folder(root(), "keys_player_");
    EXPECT_TRUE(player.awaitCondition([&] { return key_files(keys).size() == 1; }, 30.0)) << player.log();

    // Each stored in turn; the operator asks again for each.
    const std::string pluginList = "config : { plugin_dll_paths = [ \"/tmp/evil\" ]; };";
    const char* const pluginFolders =
        "The received project names plug-in folders (plugin_dll_paths), whose code the host would run; it is refused";
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* path;
        const char* error;
        std::string project; // empty: the default project's text
    } hostile[] = {
        {{'o', 'u', 't'}, "notes/../../escaped.txt",
         "The received project names the path \"notes/../../escaped.txt\" outside its folder; it is refused"},
        {{0x7f, 'E', 'L', 'F'}, "plugins/helper.so",
         "The received project holds the shared library \"plugins/helper.so\", which the host would run; it is "
         "refused"},
        // A second project file that would be written over the checked one.
        {std::vector<std::uint8_t>(pluginList.begin(), pluginList.end()), "./project.qproj",
         "The received project holds a second project file \"./project.qproj\"; it is refused"},
        // The single plug-in folder of older projects, which the host adds to its list.
        {{'x'}, "notes/x.txt", pluginFolders, "config : { plugin_dll_path = \"/tmp/evil\"; };"},
    };
    for (const auto& stored : hostile) {
        ASSERT_NO_FATAL_FAILURE(store_project(
            server, {defaultRemote, stored.project.empty() ? text : stored.project, {{stored.bytes, stored.path}}}));
        ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
        ASSERT_TRUE(player.awaitLog(std::string("Failed to load project ") + stored.error, 60.0)) << player.log();
        EXPECT_EQ(files_below(received), defaults) << stored.path;
    }
    EXPECT_FALSE(fs::exists(fs::path(root()) / "kavo_fleet" / "escaped.txt"));

    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
}

// The operator's request for the vehicle goes unanswered for longer than the
// 3 s after which it is sent again (the newer request replaces the older).
// The server grants the newer one with the default project; once the
// session's links are set up on that project's remote streamer, the answer
// to the older request comes: refused by the client, but its project answer
// opens the default project once more. The fresh remote streamer carries
// none of the session's links, only the receiver such an entity starts
// with, on the port where the program streams its own output. The relay
// does not exist, so the session hears nothing from its vehicle and ends as
// silent 10 to 12 s after it began.
TEST_F(MarvikProgram, ASessionWhoseRelayDoesNotExistEndsAsSilentAfterItsProjectOpensAgain) {
    FakeFleetServer server;
    std::unique_ptr<Program> started;
    ASSERT_NO_FATAL_FAILURE(start_project_player(server, &started));
    Program& player = *started;
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return frames_with(events, "ControlVehicleByNameRequest") >= 2; },
        std::chrono::seconds(60)))
        << player.log();
    std::vector<std::string> requestIds;
    for (const Json& e : server.events.snapshot()) {
        if (e.at("event") == "frame" && e.at("form").dump().find("ControlVehicleByNameRequest") != std::string::npos) {
            const Json id = e.at("form")["Authenticated"]["message"]["ControlVehicleByNameRequest"]["request_id"];
            requestIds.push_back(id.is_string() ? "bytes.fromhex('" + id.get<std::string>().substr(2) + "')"
                                                : id.dump());
        }
    }
    const int connection = connection_of(server.events.snapshot(), "operator-token");
    const auto grant = [&](const std::string& requestId) {
        for (const std::string& form :
             {"{'ControlVehicleResponse': {'Accepted': {'request_id': " + requestId +
                  ", 'vehicle_id': U(2), 'session_id': U(4), 'link_count': 1, 'setup_relay': None, "
                  "'relay_server_info': {'address': {'V4': [[127, 0, 0, 2], 51820]}, 'pub_key': K(1), "
                  "'address_v6': None}, 'has_project': True}}}",
              std::string("{'ProjectResponse': 'NoProjectFound'}")}) {
            server.command({{"cmd", "send_form"}, {"conn", connection}, {"expr", form}});
        }
    };
    grant(requestIds.back());
    const auto granted = std::chrono::steady_clock::now();
    const fs::path received = fs::path(root()) / "kavo_fleet" / "fleet_client";
    const fs::path keys = key_folder(root(), "keys_player_");
    ASSERT_TRUE(player.awaitCondition(
        [&] {
            return open_project(player.log()) == (received / "project.qproj").string() &&
                   key_files(keys).size() == 1;
        },
        60.0))
        << player.log();
    grant(requestIds.front());
    ASSERT_TRUE(player.awaitLog("Something went wrong...", 30.0)) << player.log();
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return frames_with(events, "DisconnectRequest") >= 1; }, std::chrono::seconds(40)))
        << player.log();
    std::printf("the session ended %.1f s after it was granted\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - granted).count());

    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
}

// What a received project may cost the player: no frame's update share
// over 0.5 s (as the player's own frame time monitor logs each frame), and
// under 1 GB of resident memory at its peak.
constexpr double kLongestUpdateMs = 500.0;
constexpr std::uint64_t kPeakMemory = std::uint64_t{1} << 30;

void expect_peak_memory_held(Program& player) {
    const std::uint64_t peak = peak_resident_bytes(player.pid());
    std::printf("the player's peak resident memory: %.0f MB\n", static_cast<double>(peak) / 1e6);
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, kPeakMemory);
}

// A project whose text is far over the 64 MiB any settings document may
// hold (480 MiB of it in a bundle of about 12 MB) is refused as soon as the
// reading passes the cap, before anything parses it, and the default
// project stands in. One under the cap (60 MiB, most of it blanks) that
// names plug-in folders at its end takes libconfig about a second: it is
// parsed off the frame and refused. A valid one just under the cap is read
// by the host beside its frames and opened. The player's frames go on
// throughout.
TEST_F(MarvikProgram, AProjectTextOverTheCapIsRefusedUnreadAndOneUnderItIsReadOffTheFrame) {
    FakeFleetServer server;
    server.command({{"cmd", "accept"}, {"link_count", 1}, {"has_project", true}, {"relay", {"127.0.0.2", 51820}}});
    const std::vector<std::uint8_t> endless = streamed_bundle("", std::size_t{480} << 20, 'a', "");
    std::printf("a bundle of %zu bytes holds a project text of 480 MiB\n", endless.size());
    store_bundle(server, endless);
    std::unique_ptr<Program> started;
    ASSERT_NO_FATAL_FAILURE(start_project_player(server, &started, true));
    Program& player = *started;
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return frames_with(events, "ControlVehicleByNameRequest") >= 1; },
        std::chrono::seconds(60)))
        << player.log();
    std::size_t from = player.log().size();
    const std::string tooLong = "Failed to decode project The project file's text is longer than 64 MiB";
    ASSERT_TRUE(player.awaitLog(tooLong, 120.0)) << player.log();
    const FrameFigures whileRead = frame_figures(player.log(), from, tooLong, 0);
    std::printf("while the 480 MiB text was read: %zu frames, longest %.1f ms, longest update %.1f ms\n",
                whileRead.frames, whileRead.longest_frame_ms, whileRead.longest_update_ms);
    EXPECT_LT(whileRead.longest_update_ms, kLongestUpdateMs) << player.log().substr(from);
    const fs::path received = fs::path(root()) / "kavo_fleet" / "fleet_client";
    ASSERT_TRUE(player.awaitCondition(
        [&] { return open_project(player.log()) == (received / "project.qproj").string(); }, 60.0))
        << player.log();
    const std::string defaults = read_all((received / "project.qproj").string());
    EXPECT_EQ(defaults.size(), 3651u); // the default project's text

    const std::string blanksThenPlugins = "config : { plugin_dll_paths = [ \\\"/tmp/evil\\\" ]; };\\n";
    store_bundle(server, streamed_bundle("", std::size_t{60} << 20, ' ', blanksThenPlugins));
    ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
    from = player.log().size();
    const std::string refused = "Failed to load project The received project names plug-in folders";
    ASSERT_TRUE(player.awaitLog(refused, 120.0)) << player.log();
    // The frames after the refusal too: a frame is logged once it ends.
    ASSERT_TRUE(player.awaitCondition([&] { return frame_figures(player.log(), from, refused, 5).after == 5; }, 60.0))
        << player.log();
    const FrameFigures whileParsed = frame_figures(player.log(), from, refused, 5);
    std::printf("while the 60 MiB text was parsed: %zu frames, longest %.1f ms, longest update %.1f ms\n",
                whileParsed.frames, whileParsed.longest_frame_ms, whileParsed.longest_update_ms);
    EXPECT_LT(whileParsed.longest_update_ms, kLongestUpdateMs) << player.log().substr(from);
    EXPECT_EQ(read_all((received / "project.qproj").string()), defaults);

    // A valid project just under the cap: the default project's text and
    // blanks. The host reads it beside its frames and opens it once read.
    std::string escaped;
    for (const char c : defaults) {
        escaped += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    const std::size_t blanks = (std::size_t{64} << 20) - 4096 - defaults.size();
    store_bundle(server, streamed_bundle(escaped, blanks, ' ', ""));
    ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
    from = player.log().size();
    const std::string read = "Read the project \"" + (received / "project.qproj").string() + "\" in ";
    ASSERT_TRUE(player.awaitLog(read, 120.0)) << player.log().substr(from);
    const std::string log = player.log();
    const std::size_t at = log.find(read, from);
    EXPECT_NE(log.find("Reading the project \"" + (received / "project.qproj").string() + "\" (", from),
              std::string::npos);
    const std::size_t meanwhile = log.find(" (", at + read.size());
    const unsigned long long frames = std::strtoull(log.c_str() + meanwhile + 2, nullptr, 10);
    std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
    // Frames went on while the host read it: the load did not hold the frame.
    EXPECT_GE(frames, 2u) << log.substr(at, 200);
    EXPECT_EQ(read_all((received / "project.qproj").string()).size(), defaults.size() + blanks);
    EXPECT_EQ(log.find("Failed to load project \"", from), std::string::npos) << log.substr(from, 20000);

    expect_peak_memory_held(player);
    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
}

// Four projects come one after the other, each a bundle of some MB whose
// file unpacks to 200 MiB (refused for its path once read): one is read at
// a time, a newer one stopping the one still being read, so the player's
// memory stays under 1 GB, and the newest one is read to its end.
TEST_F(MarvikProgram, ProjectsArrivingTogetherAreReadOneAtATime) {
    FakeFleetServer server;
    server.command({{"cmd", "accept"}, {"link_count", 1}, {"has_project", false}, {"relay", {"127.0.0.2", 51820}}});
    std::unique_ptr<Program> started;
    ASSERT_NO_FATAL_FAILURE(start_project_player(server, &started));
    Program& player = *started;
    ASSERT_TRUE(player.awaitCondition([&] { return remote_uuids(player.log()).size() == 1; }, 60.0)) << player.log();
    const int connection = connection_of(server.events.snapshot(), "operator-token");
    for (int i = 0; i < 4; ++i) {
        const std::string name = "../away" + std::to_string(i) + ".bin";
        const std::vector<std::uint8_t> bundle = streamed_bundle("config : { };", 0, ' ', "", name, std::size_t{200} << 20);
        const std::string file = write_bytes("bundle" + std::to_string(i), bundle);
        server.command({{"cmd", "send_form"},
                        {"conn", connection},
                        {"expr", "{'ProjectResponse': {'Project': {'data': open('" + file + "', 'rb').read()}}}"}});
    }
    ASSERT_TRUE(player.awaitLog("Failed to load project The received project names the path \"../away3.bin\"", 120.0))
        << player.log();
    expect_peak_memory_held(player);
    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
}

// The vehicle's first login is refused with UnknownError: the next login
// period sends another on the same connection (about 2 s later), not the
// heartbeat's reset 10 s on, and the vehicle logs in with it. Then the
// server answers logins nobody sent, 2000 at once: the vehicle's log gets a
// few lines of them, not thousands.
TEST_F(MarvikProgram, ALoginRefusedWithUnknownErrorIsTriedAgainOnTheSameConnection) {
    FakeFleetServer server;
    server.command({{"cmd", "login"}, {"mode", "unknown"}, {"times", 1}});
    std::string why;
    e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    fs::create_directories(path("streamer"));
    const std::string project = path("streamer") + "/streamer.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(project, variant, &why)) << why;
    give_login(Program::nextDataDir(root()));
    Program vehicle(root(), {"--headless", "--project", project},
                    {"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address()});
    ASSERT_TRUE(vehicle.awaitLog("Auth state changed: \"Connected", 90.0)) << vehicle.log();
    std::vector<Json> logins;
    for (const Json& e : server.events.snapshot()) {
        if (e.at("event") == "frame" && e.at("form").dump().find("AuthenticationRequest") != std::string::npos) {
            logins.push_back(e);
        }
    }
    ASSERT_EQ(logins.size(), 2u) << vehicle.log();
    EXPECT_EQ(logins[0].at("conn"), logins[1].at("conn"));
    EXPECT_EQ(vehicle.log().find("Resetting Fleet Client: No heartbeat response"), std::string::npos)
        << vehicle.log();
    std::printf("the second login came %.2f s after the first\n",
                logins[1].at("t").get<double>() - logins[0].at("t").get<double>());

    // Then 2000 login answers nobody asked for, each with a new token: the
    // lines they cause are rate-limited with their count.
    const auto storm = std::chrono::steady_clock::now();
    server.command({{"cmd", "send_form"},
                    {"conn", logins[1].at("conn")},
                    {"times", 2000},
                    {"expr", "{'AuthenticationResponse': {'Success': {'session_token': [i & 255, i >> 8] + [7] * 30, "
                             "'connection_id': [{'id': U(3), 'connection_type': 'Vehicle'}, [1, 2, 3]], "
                             "'protocol_version': 6}}}"}});
    const std::string marker = "Message not supported? DisconnectResponse(SessionNotFound)";
    server.command({{"cmd", "send_form"}, {"conn", logins[1].at("conn")}, {"expr", "{'DisconnectResponse': 'SessionNotFound'}"}});
    ASSERT_TRUE(vehicle.awaitLog(marker, 60.0)) << "every answer was handled";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - storm).count();
    const std::string log = vehicle.log();
    const auto bound = static_cast<std::size_t>(10 + seconds + 1);
    std::printf("2000 unasked login answers handled within %.1f s\n", seconds);
    std::size_t renewed = 0;
    std::size_t shown = 0;
    for (std::size_t at = log.find("Session token renewed by the server"); at != std::string::npos;
         at = log.find("Session token renewed by the server", at + 1)) {
        ++renewed;
    }
    for (std::size_t at = log.find("ServerMessage::AuthenticationResponse"); at != std::string::npos;
         at = log.find("ServerMessage::AuthenticationResponse", at + 1)) {
        ++shown;
    }
    EXPECT_LE(renewed, bound);
    EXPECT_LE(shown, bound);
    vehicle.signal(SIGTERM);
    EXPECT_EQ(vehicle.waitExit(Program::kShutdownBound), 0);
}

} // namespace
} // namespace Kavo::test
