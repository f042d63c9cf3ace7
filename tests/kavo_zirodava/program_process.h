#pragma once
// The real kavo_zirodava started as users start it, in a child process with
// private per-user folders: each run gets its own data folder (its own
// kavo.conf and log) under `home`; the runtime folder, which holds the
// single-instance lock, is `home` itself, shared by the runs of one test.
// Standard output and error go to files beside them. DISPLAY and
// WAYLAND_DISPLAY are removed unless keepDisplay. Every run takes a free
// port for the control link plug-in's vehicle side and gives its shutdown
// more time than the watchdog's 5 s, unless the test says otherwise. Used by
// the program tests and the end-to-end harness.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Kavo::test {

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The whole lines of a text that is still being written: everything up to
// and including the last line end. The program writes its log through a
// buffer that reaches the file in blocks, so a read may end inside a line
// ("probe metadata 132 in"); the rest of that line comes with a later read.
inline std::string complete_lines(std::string text) {
    const size_t end = text.rfind('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The log lines that name `needle`, with their time in ms (from the line's
// own "YYYY-MM-DDTHH:MM:SS.mmmZ" stamp: the program's clock, not the test's).
inline std::vector<long long> stamped_lines_naming(const std::string& log, const std::string& needle) {
    std::vector<long long> times;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
        if (line.find(needle) == std::string::npos ||
            std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second,
                        &milli) != 7) {
            continue;
        }
        times.push_back((((static_cast<long long>(day) * 24 + hour) * 60 + minute) * 60 + second) * 1000 +
                        milli);
    }
    return times;
}

// The most lines within any one second.
inline size_t most_lines_in_a_second(std::vector<long long> times) {
    std::sort(times.begin(), times.end());
    size_t most = 0;
    for (size_t i = 0, j = 0; j < times.size(); ++j) {
        while (times[j] - times[i] >= 1000) {
            ++i;
        }
        most = std::max(most, j - i + 1);
    }
    return most;
}

class Program {
public:
    // What the shutdown watchdog gives a shutdown in these runs (the
    // program's own 5 s unless a test sets the variable itself).
    static constexpr const char* kWatchdogVariable = "KAVO_TEST_SHUTDOWN_WATCHDOG_MS";
    static constexpr long long kLoadedShutdownMs = 120000;
    // A bound for a shutdown the test asked for, far above what an idle
    // machine needs.
    static constexpr double kShutdownBound = 150.0;
    // The default bound of the waits for the program's events.
    static constexpr double kEventBound = 120.0;

    // `launcher`: words put before the program's path (a network
    // namespace's `nsenter --net=... --`), which must run the program under
    // its own process id.
    Program(const std::string& home, std::vector<std::string> args, std::vector<std::string> extraEnv = {},
            bool keepDisplay = false, std::vector<std::string> launcher = {})
        : home_(home), tag_(std::to_string(counter_++)) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
                (!keepDisplay && (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0))) {
                continue;
            }
            env.push_back(entry);
        }
        // Each run has its own data folder (its own log); the runtime folder,
        // which holds the single-instance lock, is shared by the test's runs.
        dataDir_ = home + "/data" + tag_;
        env.push_back("XDG_DATA_HOME=" + dataDir_);
        env.push_back("XDG_RUNTIME_DIR=" + home);
        // A loaded machine may need more than the shutdown watchdog's 5 s to
        // shut down; a test about the watchdog sets its own value.
        // A test's entry replaces one of the same name (an empty value unsets
        // a folder variable, which the program takes as absent).
        bool watchdogSet = false;
        for (auto& e : extraEnv) {
            watchdogSet = watchdogSet || e.rfind(std::string(kWatchdogVariable) + "=", 0) == 0;
            const std::string name = e.substr(0, e.find('=') + 1);
            env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }),
                      env.end());
            env.push_back(e);
        }
        if (!watchdogSet) {
            env.push_back(std::string(kWatchdogVariable) + "=" + std::to_string(kLoadedShutdownMs));
        }
        // The control link plug-in's vehicle side listens on a fixed TCP port
        // by default, which runs beside each other (and other programs on the
        // host) would share: each run takes a free one unless the test names
        // its own. At the end, where the test's words keep their places.
        bool portNamed = false;
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            portNamed = portNamed || (args[i] == "--plugin-param" && args[i + 1] == "tcp_port");
        }
        if (!portNamed) {
            args.insert(args.end(), {"--plugin-param", "tcp_port", "0"});
        }
        args.insert(args.begin(), programPath());
        args.insert(args.begin(), launcher.begin(), launcher.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        outPath_ = home + "/out" + tag_ + ".txt";
        errPath_ = home + "/err" + tag_ + ".txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) {
            pid_ = -1;
        }
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Holds the running program to `count` open descriptors (its soft and
    // hard limit), as a system's usual limit would; false when refused.
    bool limitOpenFiles(rlim_t count) {
        const rlimit limit{count, count};
        return pid_ > 0 && ::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) == 0;
    }
    // The descriptors the program holds open now (-1 when unreadable).
    int openFiles() const {
        std::error_code ec;
        int n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++n;
        }
        return ec ? -1 : n;
    }
    void signal(int sig) { kill(pid_, sig); }
    // Waits for the end, at most boundSeconds; the exit status, or -1 on time-out.
    int waitExit(double boundSeconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    bool running() {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }
    // The program's peak and present resident memory in bytes (VmHWM and
    // VmRSS of /proc/<pid>/status), -1 when unreadable.
    long long peakResidentBytes() const { return statusBytes("VmHWM:"); }
    long long residentBytes() const { return statusBytes("VmRSS:"); }
    const std::string& dataDir() const { return dataDir_; }
    // The data folder the next Program under `home` gets, for files it
    // must find at its start.
    // The program the runs start: this build's, unless a bench comparing two
    // builds in one run names another (before the first run starts).
    static std::string& programPath() {
        static std::string path = KAVO_ZIRODAVA_PATH;
        return path;
    }
    static std::string nextDataDir(const std::string& home) { return home + "/data" + std::to_string(counter_); }
    std::string out() const { return read_all(outPath_); }
    std::string err() const { return read_all(errPath_); }
    // The program's log file text (all files in the data folder named log_*),
    // whole lines only: a line the program is still writing is left for a
    // later call.
    std::string log() const {
        std::string text;
        const std::string dir = dataDir_ + "/kavo";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            if (entry.path().filename().string().rfind("log_", 0) == 0) {
                text += complete_lines(read_all(entry.path().string()));
            }
        }
        return text;
    }
    // Waits until the log holds needle; false after the bound (by default
    // far above what a start-up takes on an idle machine).
    bool awaitLog(const std::string& needle, double boundSeconds = kEventBound) {
        return awaitCondition([&] { return log().find(needle) != std::string::npos; }, boundSeconds);
    }
    // Waits until `holds` says yes (asked again after the program ended);
    // false after the bound.
    template <typename Holds> bool awaitCondition(Holds holds, double boundSeconds = kEventBound) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
        while (std::chrono::steady_clock::now() < until) {
            if (holds()) {
                return true;
            }
            if (!running()) {
                return holds();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    long long statusBytes(const char* field) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) == 0) {
                return std::stoll(line.substr(std::string(field).size())) * 1024;
            }
        }
        return -1;
    }

    static inline int counter_ = 0;
    std::string home_;
    std::string tag_;
    std::string dataDir_;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string outPath_;
    std::string errPath_;
};

} // namespace Kavo::test
