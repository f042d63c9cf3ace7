#pragma once
// The hand-over between the control thread (a plain thread that offers
// commands without waiting) and the control-unit side (tasks of the vehicle
// TCP thread's runtime), and the vehicle's half of the acknowledgement loop.

#include "faults.h"
#include "log.h"
#include "records.h"
#include "time_limits.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tpx {

inline constexpr std::size_t COMMAND_QUEUE_CAPACITY = 4;
inline constexpr std::size_t RESPONSE_QUEUE_CAPACITY = 4;
inline constexpr std::uint32_t DEFAULT_LATENCY_LIMIT = 500;

// An accepted control message as the control thread queues it.
struct QueuedCommand {
    std::optional<Controller> controller_input;
    std::optional<JsonValue> user_data;
    std::uint64_t ack_time_returned = 0;
    std::uint64_t operator_timestamp = 0;
    std::chrono::system_clock::time_point received_at;
    std::uint32_t ack_time_returned_mac = 0;
    bool fault = false;
};

// A bounded first-in first-out queue between threads; offers never wait.
// A consumer on an asynchronous runtime registers `on_offer` to be woken.
template <typename T> class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    bool offer(T value) {
        std::function<void()> wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_ || items_.size() >= capacity_)
                return false;
            items_.push_back(std::move(value));
            wake = on_offer_;
        }
        if (wake)
            wake();
        return true;
    }
    std::optional<T> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    void close() {
        std::function<void()> wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            wake = on_offer_;
        }
        if (wake)
            wake();
    }
    bool closed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_ && items_.empty();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }
    void set_on_offer(std::function<void()> wake) {
        std::lock_guard<std::mutex> lock(mutex_);
        on_offer_ = std::move(wake);
    }

private:
    mutable std::mutex mutex_; // guards items_, closed_ and on_offer_
    std::deque<T> items_;
    std::size_t capacity_;
    bool closed_ = false;
    std::function<void()> on_offer_;
};

using CommandQueue = BoundedQueue<QueuedCommand>;
using ResponseQueue = BoundedQueue<VehicleResponseMessage>;

// What joins the control thread and the control-unit side.
struct ControlLink {
    VehicleFaultState faults;
    std::shared_ptr<ResponseQueue> responses;
    std::shared_ptr<std::atomic<bool>> connected;
    std::shared_ptr<CommandQueue> commands;
};

// The age check of a command taken from the queue: keeps InternalError.
void check_command_age(const ControlLink& link, const QueuedCommand& command, const TimeLimits& limits);

// One writer's acknowledgement state: the per-connection key and the last
// time stamp that came back with a valid MAC.
struct AckState {
    std::chrono::steady_clock::time_point started_at;
    std::uint64_t last_valid_ack = 0;
    std::uint32_t mac_key = 0;
    std::uint32_t latency_limit = DEFAULT_LATENCY_LIMIT;
    bool high_latency = false;
    bool mac_invalid = false;
};

struct AckCheck {
    std::uint64_t ack_time = 0;
    std::uint32_t ack_time_mac = 0;
    std::uint32_t latency = 0;
    bool high_latency = false;
    bool mac_invalid = false;
};

// A new per-connection key from the operating system's random source.
AckState new_ack_state(std::optional<std::uint32_t> latency_limit);
AckCheck check_ack(AckState& state, std::uint64_t ack_time_returned, std::uint32_t ack_time_returned_mac,
                   const std::array<std::uint8_t, 4>& fixed_key,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The controller sent while faults are present: sticks centred, triggers out.
Controller neutral_controller();

} // namespace tpx
