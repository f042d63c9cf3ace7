/*
 * Runs a PulseAudio daemon and pacat players as child processes and talks to the daemon with pactl
 * over a Unix socket in a temp folder. start() creates the folder and sets the socket path that
 * pactl(), loadModule() and the play functions build on, so it has to succeed before them. The
 * child pids sit in pid_ and players_ until kill() signals and reaps them; stop() also deletes the
 * folder. Two free functions at the end help audio tests run code on a render thread and measure
 * the pitch of recorded samples.
 */
#include "audio/private_pulse.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/process.h"
#include "utils/temp_folder.h"
#include "utils/thread.h"

extern char** environ;

namespace Kavo::test {

namespace {

// The pointers refer to the strings inside args, so args must stay alive and unchanged until the
// spawn call has returned. The closing null marks the end of the array for posix_spawnp.
std::vector<char*> c_args(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) {
        out.push_back(a.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

bool PrivatePulse::start() {
    // dir_ survives kill(), so a restart skips this block and keeps the folder and socket path;
    // after stop() it is empty and a new folder is made.
    if (dir_.empty()) {
        // Removed by stop(), which the destructor calls.
        dir_ = make_temp_folder("pulse");
        if (dir_.empty()) {
            error_ = "no temporary folder";
            return false;
        }
        socket_ = dir_ + "/native";
    }
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disallow-exit", "--log-target=stderr",
                                     "--log-level=error",
                                     "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
                                     "-L", "module-null-sink sink_name=kavo_out rate=48000 format=float32le channels=2"};
    // The daemon keeps its state in the temp folder, never in the user's.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // rfind with position 0 matches at the start of the entry, so this is a prefix test.
        // Inherited values are dropped rather than overridden because appending the new ones would
        // leave duplicate names in the environment.
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0 && entry.rfind("PULSE_", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back("HOME=" + dir_);
    env.push_back("XDG_RUNTIME_DIR=" + dir_);
    env.push_back("XDG_CONFIG_HOME=" + dir_);
    auto argv = c_args(args);
    auto envp = c_args(env);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
        error_ = "cannot start pulseaudio (is it installed? scripts/install-deps.sh)";
        return false;
    }
    pid_ = pid;
    // Set for this process after the daemon's environment was built; on a restart the PULSE_
    // filter above keeps it away from the daemon.
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    // Up to 20 s for the daemon to answer; it needs well under one.
    for (int attempt = 0; attempt < 400; ++attempt) {
        int status = 0;
        // With WNOHANG the result is 0 while the daemon runs and its pid once it has ended. The
        // call has then reaped it, so pid_ is reset to keep kill() from signalling a stale pid.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "pulseaudio exited while starting";
            return false;
        }
        // The file check comes first to avoid launching pactl before there is a socket; the file
        // alone does not show that the daemon answers.
        if (std::filesystem::exists(socket_) && pactl({"info"})) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // pid_ stays set on a timeout, so kill() or the destructor still ends the daemon.
    error_ = "pulseaudio did not answer on " + socket_ + " within 20 s";
    return false;
}

bool PrivatePulse::playRaw(const std::string& sink, const std::string& name, i64 frames,
                           const std::function<r64(i64)>& sample) {
    // An existing file is played again without calling sample, so name has to encode whatever
    // shapes the signal, as playBursts() does with its two durations.
    const std::string file = dir_ + "/" + name + "_" + sink + ".raw";
    if (!std::filesystem::exists(file)) {
        std::vector<i16> samples(static_cast<size_t>(frames) * 2);
        for (size_t f = 0; f < samples.size() / 2; ++f) {
            // Both channels of a frame get the same value. sample must stay within -1..1 to fit 16
            // bits; 0.5 becomes 16383.
            samples[f * 2] = samples[f * 2 + 1] = static_cast<i16>(sample(static_cast<i64>(f)) * 32767.0);
        }
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) {
            return false;
        }
        const size_t written = std::fwrite(samples.data(), sizeof(i16), samples.size(), out);
        std::fclose(out);
        if (written != samples.size()) {
            return false;
        }
    }
    std::vector<std::string> args = {"pacat", "--server=unix:" + socket_, "--playback", "--device=" + sink,
                                     "--rate=48000", "--channels=2", "--format=s16le", "--latency-msec=10",
                                     "--raw", file};
    auto argv = c_args(args);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pacat", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    // Playback has merely been launched here, not awaited; the pid is kept so that kill() can end
    // and reap the player.
    players_.push_back(pid);
    return true;
}

bool PrivatePulse::playTone(const std::string& sink) {
    return playRaw(sink, "tone", static_cast<i64>(48000) * 60,
                   [](i64 f) { return 0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<r64>(f) / 48000.0); });
}

bool PrivatePulse::playBursts(const std::string& sink, i32 periodMs, i32 burstMs) {
    // 48 frames last one millisecond at 48 kHz, so a period of 500 ms is 24000 frames.
    const i64 period = static_cast<i64>(periodMs) * 48;
    const i64 burst = static_cast<i64>(burstMs) * 48;
    // A positive period also keeps the modulo below from dividing by zero. A burst as long as the
    // period is accepted and gives a steady tone.
    if (period <= 0 || burst <= 0 || burst > period) {
        return false;
    }
    return playRaw(sink, "bursts_" + std::to_string(periodMs) + "_" + std::to_string(burstMs),
                   static_cast<i64>(48000) * 60, [period, burst](i64 f) {
                       // The period is a multiple of 48 frames, one full 1 kHz cycle, so each
                       // burst starts at phase zero although the sine runs on the absolute frame
                       // number.
                       return f % period < burst ? 0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<r64>(f) / 48000.0)
                                                 : 0.0;
                   });
}

void PrivatePulse::kill() {
    // The players go first, while the daemon they were started against has not yet been signalled.
    // Each wait blocks until that child is gone.
    for (int player : players_) {
        ::kill(player, SIGTERM);
        int status = 0;
        waitpid(player, &status, 0);
    }
    players_.clear();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

void PrivatePulse::stop() {
    kill();
    if (!dir_.empty()) {
        // The error_code overload reports a failed removal without throwing it, which matters
        // because the destructor runs stop().
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

bool PrivatePulse::pactl(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv = {"pactl", "--server=unix:" + socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    std::string out;
    if (platform::run_and_capture(argv, &status, &out) != 0) {
        return false;
    }
    // The text is handed over even when pactl ends with a non-zero status.
    if (output) {
        *output = out;
    }
    return status == 0;
}

i32 PrivatePulse::loadModule(const std::string& module, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"load-module", module};
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    if (!pactl(all, &out)) {
        return -1;
    }
    // pactl prints the new module's index; strtol stops at the line end, so "23\n" gives 23.
    return static_cast<i32>(std::strtol(out.c_str(), nullptr, 10));
}

bool PrivatePulse::unloadModule(i32 index) {
    return pactl({"unload-module", std::to_string(index)});
}

void on_render_thread(const std::function<void()>& fn) {
    // Capturing fn by reference works because join() keeps the caller here until the thread ends.
    // An exception leaving fn would terminate the process.
    std::thread([&] {
        set_thread_info("Render Thread", thread_role_render);
        fn();
    }).join();
}

// Counts upward crossings and divides by the time between the first and the last, so partial
// cycles at the ends do not matter. Crossings at samples 48, 96 up to 480 give 9 cycles over 432
// samples: 9 * 48000 / 432 = 1000 Hz.
r64 zero_crossing_frequency(const std::vector<float>& mono, r64 sampleRate) {
    i64 crossings = 0;
    i64 first = -1;
    i64 last = -1;
    for (size_t i = 1; i < mono.size(); ++i) {
        if (mono[i - 1] < 0.0f && mono[i] >= 0.0f) {
            if (first < 0) {
                first = static_cast<i64>(i);
            } else {
                ++crossings;
            }
            last = static_cast<i64>(i);
        }
    }
    // Fewer than two upward crossings span no full cycle; returning here also avoids dividing by
    // last - first = 0.
    if (crossings == 0) {
        return 0.0;
    }
    return static_cast<r64>(crossings) * sampleRate / static_cast<r64>(last - first);
}

} // namespace Kavo::test
