// Every file the program saves is replaced whole. Two halves:
// - a process that saves through the real save paths (the settings document,
//   the dome calibration's data file, the tunnel's key pair) is killed with
//   SIGKILL at random points of its saves, many times; the file it leaves is
//   always the previous one or the new one, byte for byte, never a part;
// - a scan of the source tree finds every place that writes a file (a stream
//   opened for writing, a descriptor opened to write, an encoder that opens
//   its own file, a rename or copy) and fails for one outside the one writer
//   (platform/header_only/kavo_file_replace.h) that is not listed below with its reason.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/kavo_settings.h"
#include "net/tunnel/key_pair.h"
#include "processing/dome_calibration/dome_calibration_file.h"
#include "utils/temp_folder.h"

namespace Kavo::test::saved_files {
namespace {

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One save path: how to save version 0 or 1 to a path, and whether what is
// at the path is a whole version.
struct SavePath {
    const char* name;
    std::function<bool(const std::string& path, int version)> save;
    std::function<std::string(const std::string& path)> judge; // empty: a whole version
};

// kavo.conf with a long list of recently opened projects: a quarter megabyte,
// so that a save takes long enough to be cut in its middle.
Config::KavoSettings big_settings(int version) {
    Config::KavoSettings settings;
    const int entries = version == 0 ? 700 : 800;
    for (int i = 0; i < entries; ++i) {
        Config::RecentlyOpenedProject project;
        project.project_path =
            "/srv/projects/" + std::string(300, static_cast<char>('a' + (i + version) % 26)) + ".qproj";
        project.last_open_time = "2026-12-29T12:00:00";
        settings.recently_opened_projects.push_back(project);
    }
    return settings;
}

std::string settings_text(int version) {
    std::string text;
    EXPECT_TRUE(big_settings(version).saveToMemory(&text, false));
    return text;
}

constexpr Vec2i kDomeDesktop{320, 180};

std::vector<Vec3> dome_entries(int version) {
    return std::vector<Vec3>(static_cast<size_t>(kDomeDesktop.x) * static_cast<size_t>(kDomeDesktop.y),
                             Vec3{0.25f + static_cast<float>(version), 0.5f, 0.75f});
}

std::vector<SavePath> save_paths() {
    static const std::string settings[2] = {settings_text(0), settings_text(1)};
    static const std::string dome[2] = {
        [] {
            std::vector<u8> b = encode_dome_calibration(dome_entries(0), kDomeDesktop);
            return std::string(b.begin(), b.end());
        }(),
        [] {
            std::vector<u8> b = encode_dome_calibration(dome_entries(1), kDomeDesktop);
            return std::string(b.begin(), b.end());
        }(),
    };
    return {
        {"settings document",
         [](const std::string& path, int version) { return big_settings(version).save(path.c_str(), false); },
         [](const std::string& path) -> std::string {
             const std::string bytes = file_bytes(path);
             return bytes == settings[0] || bytes == settings[1]
                        ? ""
                        : "a settings file of " + std::to_string(bytes.size()) + " bytes, neither version";
         }},
        {"dome calibration",
         [](const std::string& path, int version) {
             DomeCalibrationData data("dome calibration entries", dome_entries(version));
             save_calibration_data_to_disk(path, data, kDomeDesktop);
             return true;
         },
         [](const std::string& path) -> std::string {
             const std::string bytes = file_bytes(path);
             return bytes == dome[0] || bytes == dome[1]
                        ? ""
                        : "a calibration file of " + std::to_string(bytes.size()) + " bytes, neither version";
         }},
        {"tunnel key pair",
         [](const std::string& path, int) { return net::tunnel::write_new_key_pair_file(path); },
         [](const std::string& path) -> std::string {
             struct stat st {};
             if (::stat(path.c_str(), &st) != 0) {
                 return "no key-pair file";
             }
             if ((st.st_mode & 07777) != 0600) {
                 return "a key-pair file of mode " + std::to_string(st.st_mode & 07777);
             }
             if (!net::tunnel::read_key_pair(path)) {
                 return "a key-pair file that does not read: " + std::to_string(st.st_size) + " bytes";
             }
             return "";
         }},
    };
}

// Runs `save` in a child until it is killed; gives the child's pid and a
// descriptor that becomes readable once its first save is done.
pid_t start_saver(const SavePath& path, const std::string& file, int* firstDone) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        for (int version = 1;; version ^= 1) {
            if (!path.save(file, version)) {
                ::_exit(3);
            }
            if (fds[1] >= 0) {
                (void)!::write(fds[1], "s", 1);
                ::close(fds[1]);
                fds[1] = -1;
            }
        }
    }
    ::close(fds[1]);
    *firstDone = fds[0];
    return pid;
}

TEST(SavedFiles, KilledMidSaveLeavesThePreviousFileOrTheNewOne) {
    const std::string folder = make_process_temp_folder("saved");
    ASSERT_FALSE(folder.empty());
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    constexpr int kKills = 25;
    int index = 0;
    for (const SavePath& path : save_paths()) {
        SCOPED_TRACE(path.name);
        const std::string file = folder + "/saved_" + std::to_string(index++);
        ASSERT_TRUE(path.save(file, 0));
        ASSERT_EQ(path.judge(file), "");
        // The time of one save, for the spread of the kill points.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(path.save(file, i & 1));
        }
        const auto saveTime = std::max<std::chrono::microseconds>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 3,
            std::chrono::microseconds(200));
        std::uniform_int_distribution<long long> at(0, saveTime.count() * 2);
        for (int kill = 0; kill < kKills; ++kill) {
            int firstDone = -1;
            const pid_t pid = start_saver(path, file, &firstDone);
            ASSERT_GT(pid, 0);
            // The child is inside its saves once its first is done.
            pollfd ready{firstDone, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "the saving child never finished a save";
            ::close(firstDone);
            std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself, status " << status;
            ASSERT_EQ(path.judge(file), "") << "after kill " << kill;
        }
        std::printf("%s: %d kills, one save %lld us\n", path.name, kKills, static_cast<long long>(saveTime.count()));
    }
}

// --- Every write site goes through the writer ---

// A file may write outside the writer only for a reason given here.
const std::map<std::string, std::string>& write_site_exceptions() {
    static const std::map<std::string, std::string> exceptions = {
        {"src/platform/header_only/kavo_file_replace.h", "the writer itself"},
        {"src/platform/fs.cpp",
         "the platform's file calls: the writer's copy form (copy_file), a new file made exclusively "
         "(copy_file_exclusive), the append opener of logs, rename_file for logs set aside"},
        {"src/platform/fs.h", "declarations of the platform's file calls"},
        {"src/platform/positioned_file.cpp", "recordings, streamed as they are taken and appended to, not saved"},
        {"src/platform/named_mutex.cpp", "the single-instance lock file: held open, never holds data"},
        {"src/platform/console.cpp", "the standard streams reopened on /dev/null"},
        {"src/platform/evdev_force_feedback.cpp", "a force-feedback device node, not a file"},
        {"src/platform/capture_device.cpp", "a capture device node, not a file"},
        {"src/utils/log.cpp", "the log, appended to as the program runs"},
        {"src/utils/log_file_sink.cpp", "the log file, appended to and set aside by day and size"},
        {"src/utils/file.cpp", "Kavo::File (streams for recordings) and copy_file_long_path over copy_file"},
        {"src/utils/file.h", "declarations"},
        {"src/utils/path.cpp", "copy_file over the platform's copy, which goes through the writer"},
        {"src/utils/path.h", "declarations"},
        {"src/utils/dynamic_library/dynamic_library.cpp",
         "a plug-in library copied to a new file made exclusively, loaded from there, never replaced"},
        {"src/kavo_zirodava/stamp/stamp_probe.cpp", "the probe's log of frame stamps, appended to as frames arrive"},
        {"src/modules/realtime_output/realtime_video_zirodava.cpp",
         "the coded-stream dump, streamed frame by frame while it runs"},
        {"src/engine/engine.cpp", "copy_file (the writer's copy form) of an unreadable kavo.conf"},
        {"src/services/recording_manager/recording_manager.cpp",
         "copy_file (the writer's copy form) of plug-in libraries beside a recording"},
        {"crash_handler/server/crash_report.cpp",
         "a crash's report and core dump: new files made exclusively, streamed from the crashed process"},
    };
    return exceptions;
}

// What writes a file: a stream opened for writing, a descriptor opened to
// write or create, an encoder that opens its path itself, a rename or copy.
const std::regex& write_site() {
    static const std::regex pattern(
        R"((std::)?\bofstream\b|std::fstream\b|\b(fopen|freopen|open_file)\s*\([^;]*"[^"]*[wa+][^"]*"|)"
        R"(\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b|\bopen_regular_file_for_writing\b|)"
        R"(\bstbi_write_(png|bmp|tga|jpg|hdr)\s*\(|\brename\s*\(|\brename_file\s*\(|\bfs::rename\b|)"
        // Outside the test folders: the names of writers the scan looks for.
        R"(\bfilesystem::rename\b|\bmks?o?stemp\b|\bmkostemp\b|\bcreat\s*\(|\bconfig_write_file\b|)"
        R"(\bcopy_file(_exclusive|_long_path)?\s*\(|\bavio_open2?\s*\(|\.open\([^)]*"[wa]b?\+?")");
    return pattern;
}

// The words without which write_site cannot match: most lines hold none, and
// the scan stays quick.
bool might_write(const std::string& code) {
    static const char* const words[] = {"fstream", "fopen",  "open", "O_",    "stbi_write_", "rename",
                                        // Outside the test folders: words of the scan.
                                        "mkstemp", "mkostemp", "creat", "config_write", "copy_file"};
    for (const char* word : words) {
        if (code.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(SavedFiles, EveryWriteSiteGoesThroughTheWriter) {
    const std::filesystem::path root = KAVO_SOURCE_DIR;
    std::set<std::string> seen;
    std::vector<std::string> unlisted;
    for (const char* top : {"src", "net", "plugins", "plugin_sdk", "crash_handler", "tools"}) {
        if (!std::filesystem::exists(root / top)) {
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".c")) {
                continue;
            }
            const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
            std::istringstream lines(file_bytes(entry.path().string()));
            std::string line;
            for (int number = 1; std::getline(lines, line); ++number) {
                const size_t comment = line.find("//");
                const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
                if (!might_write(code) || !std::regex_search(code, write_site())) {
                    continue;
                }
                seen.insert(relative);
                if (write_site_exceptions().count(relative) == 0) {
                    unlisted.push_back(relative + ":" + std::to_string(number) + ": " + line);
                }
            }
        }
    }
    ASSERT_GT(seen.size(), 5u) << "the scan found almost nothing under " << root;
    for (const std::string& site : unlisted) {
        ADD_FAILURE() << "a file written outside the writer (Kavo::save_file, kavo_sdk::save_file or "
                         "platform::replace_file_atomically), or list it with its reason: "
                      << site;
    }
    for (const auto& [file, reason] : write_site_exceptions()) {
        EXPECT_TRUE(seen.count(file)) << "listed but writes nothing any more, drop it: " << file << " (" << reason
                                      << ")";
    }
}

} // namespace
} // namespace Kavo::test::saved_files
