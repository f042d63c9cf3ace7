#pragma once
// Helpers of the network video receiver tests: a child process (a sender or
// the test RTSP server) that is killed with the test, a recorder of frames
// handed to a callback, a log recorder, and a UDP sender on loopback.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utils/log_bridge.h"
#include "utils/temp_folder.h"

extern char** environ;

namespace video::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder for one test's files, removed when the test process ends.
inline std::string temp_dir(const std::string& name) {
    const std::string dir = Kavo::test::make_process_temp_folder("video_" + name);
    EXPECT_FALSE(dir.empty()) << "no temporary folder";
    return dir;
}

// A program started with an argument vector; standard output to a file.
class Child {
public:
    Child(std::vector<std::string> args, const std::string& outPath) : outPath_(outPath) {
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (outPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    // Waits for the end, up to the bound; the exit code or -1.
    int wait(std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    std::string out() const { return read_file(outPath_); }

private:
    pid_t pid_ = -1;
    std::string outPath_;
};

// Polls until pred holds or the bound passes (the bound is far above need).
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = 30s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// Frames handed to a receiver callback.
struct Frames {
    std::mutex mutex;
    std::vector<Bytes> frames;
    static void callback(void* user, const std::uint8_t* data, std::uint32_t size) {
        auto* self = static_cast<Frames*>(user);
        std::lock_guard lock(self->mutex);
        self->frames.emplace_back(data, data + size);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    std::vector<Bytes> copy() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// Every line the network side logs, from the first use on.
class LogRecorder final : public Kavo::log::Logger {
public:
    static LogRecorder& instance() {
        static LogRecorder* recorder = [] {
            auto* created = new LogRecorder();
            Kavo::log::set_logger(created);
            Kavo::log::set_max_level(Kavo::log::Level::trace);
            return created;
        }();
        return *recorder;
    }
    bool enabled(const Kavo::log::Metadata&) const override { return true; }
    void log(const Kavo::log::Record& record) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(record.message);
    }
    int count(const std::string& needle) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const std::string& line : lines_) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::string all() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) {
            text += line + "\n";
        }
        return text;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline void send_udp(std::uint16_t port, const Bytes& datagram) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    ::close(fd);
}

// An RTP packet of payload type 96.
inline Bytes rtp_packet(std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc, bool marker, const Bytes& payload) {
    Bytes p = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96), static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
               static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), static_cast<std::uint8_t>(ssrc >> 24),
               static_cast<std::uint8_t>(ssrc >> 16), static_cast<std::uint8_t>(ssrc >> 8),
               static_cast<std::uint8_t>(ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// NAL units of an Annex B stream (3- or 4-byte start codes), without start codes.
inline std::vector<Bytes> nal_units(const Bytes& stream) {
    std::vector<Bytes> nals;
    std::size_t i = 0;
    auto at_start = [&](std::size_t k) { return k + 3 <= stream.size() && stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1; };
    std::size_t begin = std::string::npos;
    while (i < stream.size()) {
        if (at_start(i)) {
            if (begin != std::string::npos) {
                std::size_t end = i;
                while (end > begin && stream[end - 1] == 0) {
                    --end;
                }
                nals.emplace_back(stream.begin() + static_cast<long>(begin), stream.begin() + static_cast<long>(end));
            }
            i += 3;
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin != std::string::npos && begin < stream.size()) {
        nals.emplace_back(stream.begin() + static_cast<long>(begin), stream.end());
    }
    return nals;
}

} // namespace video::test
