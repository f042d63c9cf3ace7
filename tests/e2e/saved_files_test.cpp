// Every file the program saves is replaced whole: a process that saves
// through the real save paths (the settings document, the dome
// calibration's data file, the tunnel's key pair) is killed with SIGKILL at
// random points of its saves, many times; the file it leaves is always the
// previous one or the new one, byte for byte, never a part. (That every
// write site goes through the one writer is tests/rules/write_rule_test.cpp's.)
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

} // namespace
} // namespace Kavo::test::saved_files
