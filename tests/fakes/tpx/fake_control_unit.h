/*
 * Plays the vehicle side of one connection: the constructor connects and starts a reader thread,
 * which records each command with its arrival time and sends the echo. Test threads look at the
 * record through the wait functions, woken after each command and at the end of the connection.
 * mutex_ guards the record, the user data and the closed flag, while write_mutex_ keeps frames
 * sent by the test and by the reader from mixing. The reader closes the connected socket; close()
 * just shuts it down.
 */
#pragma once
// A vehicle control unit for tests: connects over TCP on 127.0.0.1, reads
// the plug-in's length-prefixed EcuCommandMessages (parsed with nlohmann
// json, independently of the plug-in's reader) and, when echoing, answers
// each with a VehicleResponseMessage returning its ack_time and
// ack_time_mac. Scripted frames (garbage, oversize, big-endian prefixes)
// go out with send_frame / send_bytes; silence is set_echo(false).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tpx_fakes {

struct ReceivedCommand {
    nlohmann::json json;
    std::chrono::steady_clock::time_point at;
};

class FakeControlUnit {
public:
    // Connects to 127.0.0.1:port, retrying for up to `patience`.
    explicit FakeControlUnit(std::uint16_t port, bool echo = true,
                             std::chrono::milliseconds patience = std::chrono::milliseconds(5000))
        : echo_(echo) {
        const auto until = std::chrono::steady_clock::now() + patience;
        // Each attempt takes a fresh socket, because one whose connect failed cannot portably be
        // used again. With a patience of 0 no attempt is made, and connected() stays false.
        while (std::chrono::steady_clock::now() < until) {
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
                break;
            ::close(fd_.exchange(-1));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd_ >= 0) {
            int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            reader_ = std::thread([this] { read_loop(); });
        }
    }
    ~FakeControlUnit() {
        // Wakes a reader blocked in recv; without it the join would wait until the plug-in closes.
        close();
        if (reader_.joinable())
            reader_.join();
    }

    bool connected() const { return fd_ >= 0; }
    void set_echo(bool echo) { echo_ = echo; }
    // The vehicle_user_data sent with each echo (JSON text), or none.
    void set_vehicle_user_data(std::optional<std::string> json) {
        std::lock_guard<std::mutex> lock(mutex_);
        user_data_ = std::move(json);
    }

    void send_frame(const std::string& payload) {
        const auto n = static_cast<std::uint32_t>(payload.size());
        // The length goes out low byte first whatever the machine: a payload of 300 bytes gives 2C
        // 01 00 00.
        std::string frame = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                             static_cast<char>(n >> 24)};
        send_bytes(frame + payload);
    }
    void send_bytes(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(write_mutex_);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
            // into an error return, not a SIGPIPE that could end the test program.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // Waits until at least `n` commands have arrived; returns them all.
    std::vector<ReceivedCommand> wait_commands(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Also ends when the connection does, so the result can hold fewer than n commands.
        changed_.wait_for(lock, timeout, [&] { return commands_.size() >= n || closed_by_peer_; });
        return commands_;
    }
    std::vector<ReceivedCommand> commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // Waits for the next command whose JSON satisfies `pred`.
    template <typename Pred> std::optional<nlohmann::json> wait_for(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A new call starts at the first recorded command, so an earlier match is found again.
        // Within a call, seen carries over between wake-ups and pred tests each command once. pred
        // runs with mutex_ held and must not call the functions that lock it.
        std::size_t seen = 0;
        std::optional<nlohmann::json> found;
        changed_.wait_for(lock, timeout, [&] {
            for (; seen < commands_.size(); ++seen)
                if (pred(commands_[seen].json)) {
                    found = commands_[seen].json;
                    return true;
                }
            // Tested after the scan, so commands that arrived before the close are still found.
            return closed_by_peer_;
        });
        return found;
    }
    // True once the plug-in closed the connection.
    bool wait_closed(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return closed_by_peer_; });
    }
    void close() {
        const int fd = fd_.load();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }

private:
    bool read_exact(std::uint8_t* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd_, out + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    void read_loop() {
        for (;;) {
            std::uint8_t prefix[4];
            if (!read_exact(prefix, 4))
                break;
            // Low byte first. The top byte is widened to unsigned because shifting it as int could
            // run into the sign bit.
            const std::uint32_t n = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
            std::string payload(n, '\0');
            if (!read_exact(reinterpret_cast<std::uint8_t*>(payload.data()), n))
                break;
            // With exceptions off, bad JSON gives a discarded value: it is still recorded, but it
            // is no object and gets no echo.
            nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
            std::optional<std::string> user_data;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back({json, std::chrono::steady_clock::now()});
                user_data = user_data_;
            }
            changed_.notify_all();
            if (echo_ && json.is_object()) {
                // A missing ack_time is echoed as null, since operator[] adds the key to this
                // local value; the recorded command was copied before and stays as received.
                std::string response = "{\"ack_time\":" + json["ack_time"].dump() +
                                       ",\"ack_time_mac\":" + json["ack_time_mac"].dump();
                if (user_data)
                    response += ",\"vehicle_user_data\":" + *user_data;
                send_frame(response + "}");
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A shutdown through close() ends here too, so the flag does not tell which side
            // closed.
            closed_by_peer_ = true;
        }
        changed_.notify_all();
        ::close(fd_.exchange(-1));
    }

    std::atomic<int> fd_{-1};
    std::atomic<bool> echo_;
    std::mutex mutex_;
    std::mutex write_mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedCommand> commands_;
    std::optional<std::string> user_data_;
    bool closed_by_peer_ = false;
    std::thread reader_;
};

} // namespace tpx_fakes
