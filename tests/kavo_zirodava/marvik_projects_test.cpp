// The projects of marvik sessions between the real programs: the operator's
// saved project stored and opened for the next session, the default one for a
// missing or hostile one, texts over and under the cap, projects arriving
// together; and a session whose relay does not exist, and a login tried
// again after an unknown error.

#include <gtest/gtest.h>

#include "config/settings_text_limits.h"
#include "kavo_zirodava/filled_project.h"
#include "kavo_zirodava/hostile_settings_texts.h"
#include "marvik_program_fixture.h"

namespace Kavo::test {
namespace {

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

// A bundle in the written form, compressed as it is written (its frame
// declares its size), whose project text is `head`, then `padding` bytes of
// `fill` repeated, then `tail` (JSON text as it stands in the document), with one
// file of `file_bytes` bytes, most of them zeros, at `file_path` when that
// is not empty. Every MiB of padding opens with a comment of random letters
// and every MiB of the file with random digits, so the bundle compresses
// no more than a received one may (about 60 times, where the player refuses
// one that expands more than 128 times) and still costs what it claims.
std::vector<std::uint8_t> streamed_bundle(const std::string& head, std::size_t padding, const std::string& fill,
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
    // `noise` bytes that `noisy` rewrites with fresh random ones. A block is
    // one copy out of the pattern repeated over a block and one period more:
    // hundreds of MiB pass here, which written a byte at a time cost the
    // test seconds.
    const auto repeat = [&](const char* pattern, std::size_t period, std::size_t total, std::size_t noise,
                            const std::function<void(char*, std::size_t)>& noisy) {
        std::vector<char> tile(block.size() + period);
        for (std::size_t filled = 0; filled < tile.size(); filled += period)
            std::memcpy(tile.data() + filled, pattern, std::min(period, tile.size() - filled));
        for (std::size_t done = 0; done < total;) {
            const std::size_t n = std::min(block.size(), total - done);
            std::memcpy(block.data(), tile.data() + done % period, n);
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
    repeat(fill.data(), fill.size(), padding, std::size_t{32} << 10, comment);
    put(middle.data(), middle.size(), ZSTD_e_continue);
    if (file_bytes != 0) {
        repeat("0,", 2, file_text, std::size_t{128} << 10, digits);
    }
    put(end.data(), end.size(), ZSTD_e_end);
    return out;
}

// The longest update share of a frame the player's frame time monitor
// logged in `log` from `from` on, up to `frames_after` of its lines after
// the first line holding `until`; the frames seen there, and the longest
// frame. Every frame over the threshold is counted: a line goes out once a
// second and names the longest frame and update of those it held back.
// Of the lines after the one holding `until`, the shortest update of the
// frame each line names: what a frame of the open project costs at least,
// which a busy machine's stalls never shorten.
struct FrameFigures {
    double longest_update_ms = 0.0;
    double longest_frame_ms = 0.0;
    double shortest_update_after_ms = -1.0; // -1 before a line after `until`
    std::size_t frames = 0;
    std::size_t after = 0; // lines after the one holding `until`
};
FrameFigures frame_figures(const std::string& log, std::size_t from, const std::string& until,
                           std::size_t frames_after) {
    FrameFigures f;
    const std::size_t stop = log.find(until, from);
    std::size_t after = 0;
    std::istringstream lines(log.substr(from));
    std::size_t at = from;
    const auto figure = [](const std::string& line, std::size_t from, const char* label) {
        const std::size_t found = line.find(label, from);
        return found == std::string::npos ? -1.0 : std::atof(line.c_str() + found + std::strlen(label));
    };
    for (std::string line; std::getline(lines, line); at += line.size() + 1) {
        const std::size_t monitor = line.find("Frame time monitor overrun: frame time ");
        if (monitor == std::string::npos) {
            continue;
        }
        if (stop != std::string::npos && at > stop && ++after > frames_after) {
            break;
        }
        f.after = std::min(after, frames_after);
        const double update = figure(line, monitor, "Update: ");
        if (update < 0.0) {
            continue;
        }
        f.longest_frame_ms = std::max(f.longest_frame_ms, std::atof(line.c_str() + monitor + 39));
        f.longest_update_ms = std::max(f.longest_update_ms, update);
        if (stop != std::string::npos && at > stop) {
            f.shortest_update_after_ms =
                f.shortest_update_after_ms < 0.0 ? update : std::min(f.shortest_update_after_ms, update);
        }
        ++f.frames;
        // The frames held back since the last line, and the longest of them.
        const std::size_t similar = line.find(" similar line", monitor);
        const std::size_t held = similar == std::string::npos ? similar : line.rfind('(', similar);
        if (held != std::string::npos) {
            f.frames += std::strtoull(line.c_str() + held + 1, nullptr, 10);
            f.longest_frame_ms = std::max(f.longest_frame_ms, figure(line, held, "the longest frame "));
            f.longest_update_ms = std::max(f.longest_update_ms, figure(line, held, "the longest update "));
        }
    }
    return f;
}

// The seconds from the log line holding offset `first` to the one holding
// `last`, by their time stamps ("2026-12-30T20:06:37.582Z ..."); -1 when
// either has none.
double seconds_between(const std::string& log, std::size_t first, std::size_t last) {
    const auto stamp = [&](std::size_t at) {
        if (at == std::string::npos || at >= log.size()) {
            return -1.0;
        }
        const std::size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        int hours = 0, minutes = 0;
        double seconds = 0.0;
        if (std::sscanf(log.c_str() + line, "%*4d-%*2d-%*2dT%2d:%2d:%lf", &hours, &minutes, &seconds) != 3) {
            return -1.0;
        }
        return hours * 3600.0 + minutes * 60.0 + seconds;
    };
    const double from = stamp(first);
    const double to = stamp(last);
    if (from < 0.0 || to < 0.0) {
        return -1.0;
    }
    return to >= from ? to - from : to + 86400.0 - from; // across midnight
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

// The remote streamer of the default project.
constexpr const char* kDefaultRemote = "9efa6c20-56fa-4021-4da1-f6a82e811d1e";

// The default project's `text` with its remote streamer's uuid replaced by
// `remote`, so that the probe shows when it is open.
std::string with_remote(std::string text, const std::string& remote) {
    const std::string defaultRemote = kDefaultRemote;
    for (std::size_t at = text.find(defaultRemote); at != std::string::npos; at = text.find(defaultRemote, at)) {
        text.replace(at, defaultRemote.size(), remote);
    }
    return text;
}

// The server grants a session "with a project" but has none: the player
// writes the default project to its private folder and opens it. A stored
// project that would write outside that folder is refused with a clear
// error and nothing of it is written, and so is one that brings a shared
// library, whose code the host would run, a second project file or a
// plug-in folder. Each time the default project stands in, written again,
// not the project of the session before (one of its own remote streamer,
// opened before each).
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
    const std::string otherRemote = "3d2c8f5e-7a41-4b09-9c6e-51f0a2b7d843";
    for (const auto& stored : hostile) {
        SCOPED_TRACE(stored.path);
        ASSERT_NO_FATAL_FAILURE(store_project(server, {otherRemote, with_remote(text, otherRemote), {}}));
        ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
        ASSERT_TRUE(player.awaitCondition(
            [&] { return remote_uuids(player.log()) == std::vector<std::string>{otherRemote}; }, 60.0))
            << player.log();

        const std::size_t from = player.log().size();
        ASSERT_NO_FATAL_FAILURE(store_project(
            server, {defaultRemote, stored.project.empty() ? text : stored.project, {{stored.bytes, stored.path}}}));
        ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
        const std::string failed = std::string("Failed to load project ") + stored.error;
        ASSERT_TRUE(player.awaitCondition([&] { return player.log().find(failed, from) != std::string::npos; }, 60.0))
            << player.log();
        // The default project stands in, written again in place of the refused one.
        EXPECT_TRUE(player.awaitCondition(
            [&] { return remote_uuids(player.log()) == std::vector<std::string>{defaultRemote}; }, 60.0))
            << "the default project did not stand in\n" << player.log().substr(from);
        EXPECT_TRUE(player.awaitCondition([&] { return files_below(received) == defaults; }, 30.0));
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
// over 0.5 s (as the player's own frame time monitor counts each frame), and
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
    const std::vector<std::uint8_t> endless = streamed_bundle("", std::size_t{480} << 20, "a", "");
    std::printf("a bundle of %zu bytes holds a project text of 480 MiB\n", endless.size());
    store_bundle(server, endless);
    std::unique_ptr<Program> started;
    ASSERT_NO_FATAL_FAILURE(start_project_player(server, &started, true));
    Program& player = *started;
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return frames_with(events, "ControlVehicleByNameRequest") >= 1; },
        std::chrono::seconds(60)))
        << player.log();
    const std::string tooLong = "Failed to decode project The project file's text is longer than 64 MiB";
    ASSERT_TRUE(player.awaitLog(tooLong, 120.0)) << player.log();
    // The frames that ended while the text was read, from the project's
    // arrival (the session's first, which may come before the server sees
    // the request) to the refusal. The frame after it, which opens the
    // default project standing in, is the project-open benchmark's to hold
    // (a busy machine stretches it past 0.5 s).
    std::size_t from = player.log().find("ServerMessage::ProjectResponse(");
    ASSERT_NE(from, std::string::npos) << player.log();
    const FrameFigures whileRead = frame_figures(player.log(), from, tooLong, 0);
    std::printf("while the 480 MiB text was read (%.2f s): %zu frames, longest %.1f ms, longest update %.1f ms\n",
                seconds_between(player.log(), from, player.log().find(tooLong, from)), whileRead.frames,
                whileRead.longest_frame_ms, whileRead.longest_update_ms);
    EXPECT_LT(whileRead.longest_update_ms, kLongestUpdateMs) << player.log().substr(from);
    const fs::path received = fs::path(root()) / "kavo_fleet" / "fleet_client";
    ASSERT_TRUE(player.awaitCondition(
        [&] { return open_project(player.log()) == (received / "project.qproj").string(); }, 60.0))
        << player.log();
    const std::string defaults = read_all((received / "project.qproj").string());
    EXPECT_EQ(defaults.size(), 3651u); // the default project's text

    const std::string blanksThenPlugins = "config : { plugin_dll_paths = [ \\\"/tmp/evil\\\" ]; };\\n";
    store_bundle(server, streamed_bundle("", std::size_t{60} << 20, " ", blanksThenPlugins));
    // What the player logs of a session from here on: the session's project
    // may come and be read before the server's next request is seen.
    from = player.log().size();
    ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
    const std::string refused = "Failed to load project The received project names plug-in folders";
    ASSERT_TRUE(player.awaitCondition([&] { return player.log().find(refused, from) != std::string::npos; }, 120.0))
        << player.log();
    // A frame that parsed the text would cost the parse itself: from its
    // start ("Loading project") to the refusal, as the log's time stamps
    // give it (a busy machine stretches it as it stretches the frames). The
    // frames from its start up to the monitor's first line after the
    // refusal (which holds the frame the refusal came in) cost less each:
    // the text was parsed off the frame. The frames around it, which close
    // the project before and open the default one after, are the
    // project-open benchmark's to hold.
    const std::size_t parsing = player.log().find(" Loading project", from);
    ASSERT_NE(parsing, std::string::npos) << player.log().substr(from);
    ASSERT_TRUE(player.awaitCondition([&] { return frame_figures(player.log(), parsing, refused, 1).after == 1; }, 60.0))
        << player.log();
    const std::string parsedLog = player.log();
    const double parseSeconds = seconds_between(parsedLog, parsing, parsedLog.find(refused, parsing));
    const FrameFigures whileParsed = frame_figures(parsedLog, parsing, refused, 1);
    std::printf("while the 60 MiB text was parsed (%.2f s): %zu frames, longest %.1f ms, longest update %.1f ms\n",
                parseSeconds, whileParsed.frames, whileParsed.longest_frame_ms, whileParsed.longest_update_ms);
    ASSERT_GT(parseSeconds, 0.0) << parsedLog.substr(parsing, 2000);
    EXPECT_LT(whileParsed.longest_update_ms, 1000.0 * parseSeconds) << parsedLog.substr(from);
    EXPECT_EQ(read_all((received / "project.qproj").string()), defaults);

    // A valid project just under the cap: the default project's text and
    // blanks. The host reads it beside its frames and opens it once read.
    std::string escaped;
    for (const char c : defaults) {
        escaped += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    const std::size_t blanks = (std::size_t{64} << 20) - 4096 - defaults.size();
    store_bundle(server, streamed_bundle(escaped, blanks, " ", ""));
    from = player.log().size();
    ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
    // The default project, opened before, was read from the same file.
    const std::string read = "Read the project \"" + (received / "project.qproj").string() + "\" in ";
    ASSERT_TRUE(player.awaitCondition([&] { return player.log().find(read, from) != std::string::npos; }, 120.0))
        << player.log().substr(from);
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
// file unpacks to 200 MiB (refused for its path once read, and the default
// project opened in its place): one is read at a time, a newer one stopping
// the one still being read, and a file's bytes are held once while they are
// read, so the player's memory stays under 1 GB with the default project
// open, and the newest one is read to its end.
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
        const std::vector<std::uint8_t> bundle = streamed_bundle("config : { };", 0, " ", "", name, std::size_t{200} << 20);
        const std::string file = write_bytes("bundle" + std::to_string(i), bundle);
        server.command({{"cmd", "send_form"},
                        {"conn", connection},
                        {"expr", "{'ProjectResponse': {'Project': {'data': open('" + file + "', 'rb').read()}}}"}});
    }
    ASSERT_TRUE(player.awaitLog("Failed to load project The received project names the path \"../away3.bin\"", 120.0))
        << player.log();
    // The default project stands in for the refused one, held while the next
    // is read: the bound holds with it.
    EXPECT_TRUE(player.awaitCondition(
        [&] { return remote_uuids(player.log()) == std::vector<std::string>{kDefaultRemote}; }, 60.0))
        << player.log();
    expect_peak_memory_held(player);
    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
}

// `text` with `count` empty entities ("{}") opening the first list of
// children it holds.
std::string with_empty_children_first(std::string text, std::size_t count) {
    const std::string list = "children : ( ";
    const std::size_t at = text.find(list);
    EXPECT_NE(at, std::string::npos) << text;
    std::string fillers;
    fillers.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        fillers += "{},";
    }
    return at == std::string::npos ? text : text.insert(at + list.size(), fillers);
}

// A session's project opens: the player's frame time monitor has logged
// `lines_after` lines (which count every frame up to them) after the probe
// saw `remote` as the only remote streamer, from the log's offset `from` on.
// The frames from there on.
FrameFigures session_project_frames(Program& player, const std::string& remote, std::size_t from,
                                    std::size_t lines_after = 2) {
    const std::string opened = "probe fleet remotes 1 " + remote;
    EXPECT_TRUE(player.awaitCondition(
        [&] { return frame_figures(player.log(), from, opened, lines_after).after == lines_after; }, 60.0))
        << player.log().substr(from);
    return frame_figures(player.log(), from, opened, lines_after);
}

// The largest project the record bound allows (the default project with as
// many empty entities as max_document_records leaves room for, and a remote
// streamer of its own) opens. The next session comes with a fleet server's
// bundle of a few hundred bytes whose project text holds 262,144 empty
// entities: it is refused for how far it expands, naming that bound, before
// a record is made of it, and the default project stands in, closing the
// largest one. The largest project's text is read beside the frames while
// frames go on (the frame's own time is the project-open benchmark's to
// hold: a busy machine stretches wall time), and the player's peak stays
// within 300 MB of what it held at its start.
TEST_F(MarvikProgram, AReceivedProjectIsBoundedByWhatItHoldsNotByWhatItClaims) {
    FakeFleetServer server;
    server.command({{"cmd", "accept"}, {"link_count", 1}, {"has_project", true}, {"relay", {"127.0.0.2", 51820}}});
    std::unique_ptr<Program> started;
    ASSERT_NO_FATAL_FAILURE(start_project_player(server, &started, true));
    Program& player = *started;
    const fs::path received = fs::path(root()) / "kavo_fleet" / "fleet_client";
    const std::string defaultRemote = "9efa6c20-56fa-4021-4da1-f6a82e811d1e";
    // The start: the first session, for which the server has no project,
    // opens the default one; a received project takes its place. What the
    // player holds then (its 3840 x 2160 output and the remote streamer's
    // receiver among it) is what every later session's project replaces.
    session_project_frames(player, defaultRemote, 0);
    ASSERT_EQ(open_project(player.log()), (received / "project.qproj").string()) << player.log();
    const std::string defaults = read_all((received / "project.qproj").string());
    ASSERT_EQ(defaults.size(), 3651u); // the default project's text
    const long long start = player.residentBytes();
    ASSERT_GT(start, 0);

    // The largest project allowed: every record the bound leaves beside the
    // default project's own is an empty entity, and its remote streamer has
    // a uuid of its own, so the probe shows when it is open.
    const std::string largeRemote = "3d2c8f5e-7a41-4b09-9c6e-51f0a2b7d843";
    const std::string largest = with_remote(
        with_empty_children_first(defaults, Config::kDefaultMaxSettingsListRecords - records_in_lists(defaults)),
        largeRemote);
    ASSERT_EQ(Config::settings_text_limit_breach(largest), "");
    ASSERT_NE(Config::settings_text_limit_breach(largest + "\nmore = ( {} );"), "") << "not the largest allowed";
    ASSERT_NO_FATAL_FAILURE(store_project(server, {largeRemote, largest, {}}));
    std::size_t from = player.log().size();
    const std::size_t openedFrom = from;
    ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
    const FrameFigures whileOpened = session_project_frames(player, largeRemote, from);
    EXPECT_EQ(read_all((received / "project.qproj").string()), largest);
    EXPECT_EQ(player.log().find("Failed to load project", from), std::string::npos) << player.log().substr(from);

    // 262,144 empty entities in about 800 KB of text, a bundle of a few
    // hundred bytes.
    std::string hostileText = "config : { scene_manager : { scenes : ( { root_entity : { children : ( ";
    for (int i = 0; i < 262144; ++i) {
        hostileText += i == 0 ? "{}" : ",{}";
    }
    hostileText += " ); }; } ); }; };\n";
    const auto hostile = fleet_shared::encode_project_bundle({defaultRemote, hostileText, {}});
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(hostile));
    const std::vector<std::uint8_t>& hostileBundle = std::get<std::vector<std::uint8_t>>(hostile);
    ASSERT_LT(hostileBundle.size(), 1000u);
    store_bundle(server, hostileBundle);
    from = player.log().size();
    ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
    const FrameFigures whileClosed = session_project_frames(player, defaultRemote, from);
    const std::string refusal = "Failed to decode project The project bundle of " +
                                std::to_string(hostileBundle.size()) + " bytes decompresses to more than ";
    const std::string log = player.log();
    const std::size_t refused = log.find(refusal, from);
    ASSERT_NE(refused, std::string::npos) << log.substr(from);
    EXPECT_NE(log.substr(refused, log.find('\n', refused) - refused).find("times its size"), std::string::npos)
        << log.substr(refused, 300);
    EXPECT_EQ(read_all((received / "project.qproj").string()), defaults);

    std::printf("while the project of %zu records was opened: %zu frames, longest %.1f ms, longest update %.1f ms\n",
                Config::kDefaultMaxSettingsListRecords, whileOpened.frames, whileOpened.longest_frame_ms,
                whileOpened.longest_update_ms);
    std::printf("while it was closed and the bundle of %zu bytes refused: %zu frames, longest %.1f ms, longest "
                "update %.1f ms\n",
                hostileBundle.size(), whileClosed.frames, whileClosed.longest_frame_ms, whileClosed.longest_update_ms);
    // What keeps the frame short is held as the events that make it so, not
    // as wall time (a busy machine stretches every frame several times): the
    // largest project's text read beside the frames while frames went on,
    // the hostile one refused before a record is made of it (above), the
    // close's walk of the recordings making nothing per entity (the peak
    // below).
    const std::string read = "Read the project \"" + (received / "project.qproj").string() + "\" in ";
    const std::size_t readAt = log.find(read, openedFrom);
    ASSERT_NE(readAt, std::string::npos) << "the largest project's text was not read beside the frames\n"
                                         << log.substr(openedFrom, 20000);
    const std::size_t meanwhile = log.find(" (", readAt + read.size());
    ASSERT_NE(meanwhile, std::string::npos) << log.substr(readAt, 300);
    EXPECT_GE(std::strtoull(log.c_str() + meanwhile + 2, nullptr, 10), 2u)
        << "no frames went on while it was read\n" << log.substr(readAt, 300);

    const long long peak = player.peakResidentBytes();
    std::printf("the player's resident memory: %lld MB at its start, %lld MB at its peak\n", start / 1000000,
                peak / 1000000);
    EXPECT_LT(peak - start, 300'000'000ll);
    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
}

// Received projects shaped to cost what their bundles do not show, each
// stored for the vehicle in turn: an @include of a named pipe, of /dev/zero
// and of a file of 262,144 empty entities carried in the same bundle; 16 M
// empty entities (48 MiB of text in a bundle of about a megabyte); 2.36 M
// named settings in groups of 1,024 (no record in a list). Each is refused
// by name by the host's first scan of its text, before marvik or the host
// parses a byte of it, and the default project stands in for it, not the
// project of the session before (a project of its own remote streamer,
// opened between each two). Each leaves the player's peak within 300 MB of
// what it was before that project came, and SIGTERM ends it with status 0.
TEST_F(MarvikProgram, HostileReceivedProjectsAreRefusedAtTheFirstScanAndTheDefaultProjectStandsIn) {
    FakeFleetServer server;
    server.command({{"cmd", "accept"}, {"link_count", 1}, {"has_project", true}, {"relay", {"127.0.0.2", 51820}}});
    std::unique_ptr<Program> started;
    ASSERT_NO_FATAL_FAILURE(start_project_player(server, &started));
    Program& player = *started;
    const fs::path received = fs::path(root()) / "kavo_fleet" / "fleet_client";
    const std::string defaultRemote = "9efa6c20-56fa-4021-4da1-f6a82e811d1e";
    ASSERT_TRUE(player.awaitCondition(
        [&] { return remote_uuids(player.log()) == std::vector<std::string>{defaultRemote}; }, 60.0))
        << player.log();
    const std::string defaults = read_all((received / "project.qproj").string());
    ASSERT_EQ(defaults.size(), 3651u); // the default project's text
    const long long start = player.residentBytes();
    ASSERT_GT(start, 0);
    // The project of the session before each hostile one.
    const std::string otherRemote = "3d2c8f5e-7a41-4b09-9c6e-51f0a2b7d843";
    const std::string other = with_remote(defaults, otherRemote);

    const std::string pipe = path("included_pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string carried = (received / "entities.txt").string();
    // Random letters in a comment ahead of the entities: the bundle carrying
    // them compresses no more than a received one may (128 times), so that
    // what refuses it is the host's scan of the text, not the bundle's bound.
    std::mt19937 random(11);
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string entities = "/* ";
    for (int i = 0; i < (1 << 16); ++i) {
        entities += letters[random() % (sizeof(letters) - 1)];
    }
    entities += " */\nchildren : ( ";
    for (int i = 0; i < 262144; ++i) {
        entities += i == 0 ? "{}" : ",{}";
    }
    entities += " );\n";
    const auto including = [](const std::string& file) {
        return "config : { scene_manager : { scenes : ( { root_entity : {\n@include \"" + file +
               "\"\n}; } ); }; };\n";
    };
    const auto bundle_of = [&](const fleet_shared::Project& project) {
        auto bundle = fleet_shared::encode_project_bundle(project);
        EXPECT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(bundle));
        return std::holds_alternative<std::vector<std::uint8_t>>(bundle) ? std::get<std::vector<std::uint8_t>>(bundle)
                                                                         : std::vector<std::uint8_t>{};
    };
    const std::string refused = "Failed to load project The received project file is refused: ";
    const std::string include = "an @include directive at line 2";
    const struct {
        const char* shape;
        std::vector<std::uint8_t> bundle;
        std::string refusal;
    } hostile[] = {
        {"an @include of a named pipe", bundle_of({defaultRemote, including(pipe), {}}), include},
        {"an @include of /dev/zero", bundle_of({defaultRemote, including("/dev/zero"), {}}), include},
        {"an @include of 262,144 entities carried in the bundle",
         bundle_of({defaultRemote, including(carried), {{std::vector<std::uint8_t>(entities.begin(), entities.end()),
                                                         "entities.txt"}}}),
         include},
        {"16 M entities",
         streamed_bundle("config : { scene_manager : { scenes : ( { root_entity : { children : ( ",
                         std::size_t{48} << 20, "{},", "{} ); }; } ); }; };\\n"),
         "a document of more than 10000 records in lists (max_document_records in kavo.conf)"},
        {"2.36 M named settings in groups of 1,024", bundle_of({defaultRemote, named_settings_text(2'360'000), {}}),
         "a document of more than 1000000 settings (max_document_settings in kavo.conf)"},
    };
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.shape);
        ASSERT_FALSE(h.bundle.empty());
        std::printf("%s: a bundle of %zu bytes\n", h.shape, h.bundle.size());
        ASSERT_NO_FATAL_FAILURE(store_project(server, {otherRemote, other, {}}));
        ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
        ASSERT_TRUE(player.awaitCondition(
            [&] { return remote_uuids(player.log()) == std::vector<std::string>{otherRemote}; }, 60.0))
            << player.log();

        store_bundle(server, h.bundle);
        const long long before = player.peakResidentBytes();
        const std::size_t from = player.log().size();
        ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
        // This project's refusal: the @includes are refused by the same words.
        ASSERT_TRUE(player.awaitCondition(
            [&] { return player.log().find(refused + h.refusal, from) != std::string::npos; }, 60.0))
            << player.log().substr(from);
        ASSERT_TRUE(player.awaitCondition(
            [&] { return remote_uuids(player.log()) == std::vector<std::string>{defaultRemote}; }, 60.0))
            << "the default project did not stand in\n" << player.log().substr(from);
        EXPECT_EQ(files_below(received), (std::map<std::string, std::string>{{"project.qproj", defaults}}));
        // Nothing parsed it: neither marvik nor the host.
        EXPECT_EQ(player.log().find("Reading the project", from), std::string::npos) << player.log().substr(from);
        // Its cost: the peak over the one before it came (each session's
        // project, opened and replaced, costs the player some tens of MB of
        // its own, so the peak over the start grows with the sessions).
        const long long peak = player.peakResidentBytes();
        std::printf("%s: the player's peak %lld MB, %lld MB before it came\n", h.shape, peak / 1000000,
                    before / 1000000);
        EXPECT_LT(peak - before, 300'000'000ll);
    }
    std::printf("the player's resident memory: %lld MB at its start, %lld MB at its peak\n", start / 1000000,
                player.peakResidentBytes() / 1000000);
    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
}

// A received project of as many scenes as the record bound leaves room for
// beside the default project's records (9,994 empty scenes and the default
// project's own, a bundle of a few kilobytes) costs the frames no more than
// a project of as many records in one scene, opened before it in the same
// run: its text read off the frame, and each frame's update of its scenes
// linear in their count (each scene's update looked the active scene up
// among all of them, so that a frame cost the square of the count: 10,000
// scenes, most of a second a frame). The two are compared, not held to
// the 0.5 s of the project-open benchmark: a busy machine stretches both.
// What a frame may cost beyond twice the other's: a few frames of the
// vehicle's 30 a second, against most of a second of the fault.
constexpr double kFrameFloorMs = 100.0;

TEST_F(MarvikProgram, AReceivedProjectOfManyScenesCostsTheFramesNoMoreThanOneOfManyRecords) {
    FakeFleetServer server;
    server.command({{"cmd", "accept"}, {"link_count", 1}, {"has_project", true}, {"relay", {"127.0.0.2", 51820}}});
    std::unique_ptr<Program> started;
    ASSERT_NO_FATAL_FAILURE(start_project_player(server, &started, true));
    Program& player = *started;
    const fs::path received = fs::path(root()) / "kavo_fleet" / "fleet_client";
    const std::string defaultRemote = "9efa6c20-56fa-4021-4da1-f6a82e811d1e";
    session_project_frames(player, defaultRemote, 0);
    const std::string defaults = read_all((received / "project.qproj").string());
    ASSERT_EQ(defaults.size(), 3651u);
    const long long start = player.residentBytes();

    // The default project with its remote streamer's uuid replaced, and
    // `filler` repeated as many times as the record bound leaves room for at
    // the start of its list `list`.
    const auto filled = [&](const std::string& remote, const std::string& list, const std::string& filler) {
        std::string text = with_remote(defaults, remote);
        const std::size_t at = text.find(list);
        EXPECT_NE(at, std::string::npos) << list;
        std::string fillers;
        for (std::size_t i = records_in_lists(defaults); i < Config::kDefaultMaxSettingsListRecords; ++i) {
            fillers += filler;
        }
        text.insert(at + list.size(), fillers);
        EXPECT_EQ(Config::settings_text_limit_breach(text), "");
        return text;
    };
    const std::string recordsRemote = "3d2c8f5e-7a41-4b09-9c6e-51f0a2b7d843";
    const std::string scenesRemote = "5b7e2a10-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
    const struct {
        const char* what;
        std::string remote;
        std::string text;
    } projects[] = {
        {"entities in one scene", recordsRemote, filled(recordsRemote, "children : ( ", "{},")},
        {"scenes", scenesRemote, filled(scenesRemote, "scenes : ( ", "{},")},
    };
    // Each project's cost in memory: its peak over the player's peak before
    // it came (the player keeps the pages of the project before, and each
    // session some MB of its own, so that the peak over the start counts
    // the sessions too).
    // The frames of an open project: the shortest update of four frames
    // logged once it is open (the frame that opens it, the project-open
    // benchmark's to hold, and a busy machine's stalls only lengthen one).
    constexpr std::size_t kLinesOpen = 4;
    FrameFigures figures[2];
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(store_project(server, {projects[i].remote, projects[i].text, {}}));
        const std::size_t from = player.log().size();
        const long long before = player.peakResidentBytes();
        ASSERT_NO_FATAL_FAILURE(ask_again(server, player));
        figures[i] = session_project_frames(player, projects[i].remote, from, kLinesOpen);
        const std::string log = player.log();
        std::printf("while the project of %zu %s was opened: %zu frames, longest %.1f ms, longest update %.1f ms; "
                    "once open, the shortest of %zu frames' updates %.1f ms\n",
                    Config::kDefaultMaxSettingsListRecords, projects[i].what, figures[i].frames,
                    figures[i].longest_frame_ms, figures[i].longest_update_ms, kLinesOpen,
                    figures[i].shortest_update_after_ms);
        EXPECT_NE(log.find("Read the project \"" + (received / "project.qproj").string() + "\" in ", from),
                  std::string::npos)
            << "the text was not read beside the frames\n" << log.substr(from, 20000);
        EXPECT_EQ(log.find("Failed to load project", from), std::string::npos) << log.substr(from, 20000);
        ASSERT_GE(figures[i].shortest_update_after_ms, 0.0) << log.substr(from, 20000);
        const long long peak = player.peakResidentBytes();
        std::printf("the project of %s: the player's peak %lld MB, %lld MB before it came\n", projects[i].what,
                    peak / 1000000, before / 1000000);
        EXPECT_LT(peak - before, 300'000'000ll) << projects[i].what;
    }
    // A frame's update of 10,000 scenes looked up among each other took most
    // of a second on a quiet machine; one of either project, linear in its
    // records, a few milliseconds.
    EXPECT_LT(figures[1].shortest_update_after_ms, 2.0 * figures[0].shortest_update_after_ms + kFrameFloorMs)
        << "a frame of the scenes' project cost more than twice one of the records' project";
    const long long peak = player.peakResidentBytes();
    std::printf("the player's resident memory: %lld MB at its start, %lld MB at its peak\n", start / 1000000,
                peak / 1000000);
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
