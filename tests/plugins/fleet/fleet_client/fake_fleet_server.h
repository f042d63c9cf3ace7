#pragma once
// Test fixtures of the fleet client: the fake fleet server process
// (tests/fakes/fleet_server) driven over its stdin/stdout, a log collector
// behind the client's log seam, a manual clock and a fake host.

#include "fleet_client/fleet_client.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fleet_client_test {

using namespace std::chrono_literals;
using Json = nlohmann::json;

inline const std::string kCredentials = FLEET_TEST_CREDENTIALS;
inline const std::string kServerScript = FLEET_SERVER_SCRIPT;

// The bound of every wait for an event of the server process or the client
// thread: far above what an idle machine needs, because a loaded one (many
// test programs beside busy processes) gives each process a small share of
// a core, and starting the server alone then takes seconds.
inline constexpr std::chrono::milliseconds kEventLimit = 60s;

// Waits on a predicate over collected items, in real time (events of other
// threads), up to a bound.
template <class T>
class Collected {
public:
    void add(T item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    bool wait(const std::function<bool(const std::vector<T>&)>& ready, std::chrono::milliseconds limit = kEventLimit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ready(items_); });
    }
    std::vector<T> snapshot() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

class FakeFleetServer {
public:
    // `certificate`: "server", "wrong_name", "expired" or "foreign".
    explicit FakeFleetServer(const std::string& certificate = "server") {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) {
            // No process (a loaded machine's limit): stop() must never signal pid -1,
            // which is every process of the user.
            for (const int fd : {in[0], in[1], out[0], out[1]})
                ::close(fd);
            throw std::runtime_error("fork");
        }
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const std::string cert = kCredentials + "/" + certificate + ".pem";
            const std::string key = kCredentials + "/" + certificate + ".key";
            const std::string ca = kCredentials + "/ca.pem";
            ::execl("/usr/bin/python3", "python3", kServerScript.c_str(), "--cert", cert.c_str(), "--key",
                    key.c_str(), "--ca", ca.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_server_ = in[1];
        from_server_ = out[0];
        reader_ = std::thread([this] {
            std::string line;
            char c;
            while (::read(from_server_, &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                if (std::getenv("FLEET_TEST_VERBOSE"))
                    std::fprintf(stderr, "server: %s\n", line.c_str());
                events.add(Json::parse(line));
                line.clear();
            }
        });
        // Python's start takes seconds of real time on a loaded machine.
        if (!events.wait([](const auto& e) { return !e.empty(); }, kEventLimit)) {
            stop();
            throw std::runtime_error("the fake fleet server did not start");
        }
        port = events.snapshot().front().at("port").get<int>();
    }

    ~FakeFleetServer() { stop(); }

    void command(const Json& cmd) {
        const std::string line = cmd.dump() + "\n";
        if (::write(to_server_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("write to the fake server");
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // Frames received so far (their forms), in order.
    std::vector<Json> frames() {
        std::vector<Json> out;
        for (const auto& e : events.snapshot())
            if (e.at("event") == "frame")
                out.push_back(e.at("form"));
        return out;
    }
    bool wait_frames(std::size_t count, std::chrono::milliseconds limit = kEventLimit) {
        return events.wait(
            [&](const auto& e) {
                return static_cast<std::size_t>(std::count_if(e.begin(), e.end(), [](const Json& j) {
                           return j.at("event") == "frame";
                       })) >= count;
            },
            limit);
    }
    std::size_t count(const std::string& event) {
        const auto all = events.snapshot();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const Json& j) { return j.at("event") == event; }));
    }

    Collected<Json> events;
    int port = 0;

private:
    // Ends the server process and its reader (also when the start failed:
    // a joinable reader left to the member's destructor ends the program).
    void stop() {
        ::close(to_server_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        reader_.join();
        ::close(from_server_);
    }

    pid_t pid_ = -1;
    int to_server_ = -1;
    int from_server_ = -1;
    std::thread reader_;
};

struct LogLine {
    fleet_client::LogLevel level;
    std::string target;
    std::string text;
};

// Collects the client's log lines while it lives.
class LogCollector {
public:
    LogCollector() {
        fleet_client::set_log_sink([this](fleet_client::LogLevel level, std::string_view target, std::string_view text) {
            if (std::getenv("FLEET_TEST_VERBOSE"))
                std::fprintf(stderr, "[%s] %.*s\n", std::string(target).c_str(), static_cast<int>(text.size()), text.data());
            lines.add({level, std::string(target), std::string(text)});
        });
    }
    ~LogCollector() { fleet_client::set_log_sink(nullptr); }

    bool wait_for(const std::string& text, std::size_t times = 1, std::chrono::milliseconds limit = kEventLimit) {
        return lines.wait([&](const auto& all) { return count_in(all, text) >= times; }, limit);
    }
    std::size_t count(const std::string& text) { return count_in(lines.snapshot(), text); }

    Collected<LogLine> lines;

private:
    static std::size_t count_in(const std::vector<LogLine>& all, const std::string& text) {
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const LogLine& l) { return l.text.find(text) != std::string::npos; }));
    }
};

class ManualClock final : public fleet_client::Clock {
public:
    fleet_client::TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }

private:
    mutable std::mutex mutex_;
    fleet_client::TimePoint now_ = fleet_client::TimePoint(std::chrono::hours(1000));
};

class FakeHost final : public fleet_client::HostServices {
public:
    std::uint32_t get_application_type() override { return application_type; }
    std::optional<std::int32_t> link_count() override {
        ++link_queries;
        return static_cast<std::int32_t>(bind_ips.size());
    }
    std::optional<std::string> link_bind_ip(std::int32_t index) override {
        return bind_ips[static_cast<std::size_t>(index)];
    }

    std::uint32_t application_type = 0;
    std::vector<std::optional<std::string>> bind_ips;
    int link_queries = 0;
};

// The kind of a client frame: its innermost variant name.
inline std::string kind(const Json& form) {
    if (form.contains("Unauthenticated")) {
        const Json& inner = form["Unauthenticated"];
        return inner.is_string() ? inner.get<std::string>() : inner.begin().key();
    }
    const Json& message = form["Authenticated"]["message"];
    return message.is_string() ? message.get<std::string>() : message.begin().key();
}

// Waits until the server has reported `count` client frames of one kind. The
// server answers a frame before its report of it reaches the test, so a test
// that saw the client act on the answer waits here before reading frames().
inline bool wait_frames_of_kind(FakeFleetServer& server, const std::string& frame_kind, std::size_t count = 1,
                                std::chrono::milliseconds limit = kEventLimit) {
    return server.events.wait(
        [&](const std::vector<Json>& all) {
            return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Json& e) {
                       return e.at("event") == "frame" && kind(e.at("form")) == frame_kind;
                   })) >= count;
        },
        limit);
}

// Waits in real time for a condition the client thread makes true.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kEventLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace fleet_client_test
