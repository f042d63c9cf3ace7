#pragma once
// The operator station's TCP server for one local client program, on its
// own thread with one asio runtime: the client sends ClientTpxShared
// records, the server sends each newer ClientFeedbackMessage. Two
// latest-value channels join it to the operator update. No read time-outs
// on this link; one client at a time, but a newer connection replaces a
// client that has sent nothing for `TimeLimits::client_idle` (logged).

#include "records.h"
#include "time_limits.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tpx {

// One value and a version: a send replaces the value and raises the version
// (which it returns); values in between are never seen. `on_change` wakes an
// asynchronous reader.
template <typename T> class LatestValue {
public:
    std::uint64_t send(T value) {
        std::function<void()> wake;
        std::uint64_t version = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value_ = std::move(value);
            version = ++version_;
            wake = on_change_;
        }
        if (wake)
            wake();
        return version;
    }
    std::uint64_t version() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return version_;
    }
    // The value and its version.
    std::pair<T, std::uint64_t> read() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return {value_, version_};
    }
    void set_on_change(std::function<void()> wake) {
        std::lock_guard<std::mutex> lock(mutex_);
        on_change_ = std::move(wake);
    }

private:
    mutable std::mutex mutex_; // guards value_, version_ and on_change_
    T value_{};
    std::uint64_t version_ = 0;
    std::function<void()> on_change_;
};

class ClientTcpServer {
public:
    // Called on the server thread with each record the moment it arrives
    // (with the version `client_data` gave it), so the operator side can send
    // it on without waiting for its next update, and again with none after
    // the wait it gives back (none: no further call is needed), to send what
    // had to wait and flush.
    using DirectSend =
        std::function<std::optional<std::chrono::nanoseconds>(const ClientTpxShared*, std::uint64_t version)>;

    // Listens on 127.0.0.1 (0.0.0.0 with remote access) at `port`.
    ClientTcpServer(std::uint16_t port, bool allow_remote, TimeLimits limits = {}, DirectSend direct = {});
    ~ClientTcpServer(); // closes the listener and a connected client, joins

    LatestValue<std::optional<ClientTpxShared>>& client_data() { return *client_data_; }
    LatestValue<std::optional<ClientFeedbackMessage>>& feedback() { return *feedback_; }
    bool connected() const { return connected_->load(); }
    std::uint16_t bound_port() const { return bound_port_->load(); }

private:
    struct Runtime;
    std::shared_ptr<LatestValue<std::optional<ClientTpxShared>>> client_data_;
    std::shared_ptr<LatestValue<std::optional<ClientFeedbackMessage>>> feedback_;
    std::shared_ptr<std::atomic<bool>> connected_;
    std::shared_ptr<std::atomic<std::uint16_t>> bound_port_;
    std::shared_ptr<Runtime> runtime_;
    std::thread thread_;
};

} // namespace tpx
