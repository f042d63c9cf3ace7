#pragma once
// One vehicle the operator serves: its clocks, faults and latency probe,
// what the last feedback and frame metadata brought, and the two operations
// each update runs: send a ControlMessage (at most one per 10 ms) and take
// the newest FeedbackMessage and AckFrameMetadata.

#include "faults.h"
#include "operator/operator_host.h"
#include "time_limits.h"
#include "utils/latency.h"

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tpx {

struct VehicleInput {
    enum class Kind { NotControlled, NoGamepad, Gamepad };
    Kind kind = Kind::NotControlled;
    Controller controller;
};

struct LastFeedback {
    std::optional<VehicleUserData> vehicle_user_data;
    std::optional<Controller> last_remote_input;
};

struct Ack {
    std::uint64_t ack_time = 0;
    std::uint32_t ack_time_mac = 0;
};

// A TCP client's entry for this vehicle that arrived while the sender had
// to keep its 10 ms: sent in arrival order, by whichever thread sends next.
struct QueuedClientEntry {
    InputClientUserData entry;
    std::optional<std::string> active_vehicle; // of the record it came in
};
inline constexpr std::size_t CLIENT_BACKLOG_CAPACITY = 8;

// The monotonic clock of the operator's senders; tests step their own.
using OperatorClock = std::function<std::chrono::steady_clock::time_point()>;

struct VehicleSender {
    using Clock = std::chrono::steady_clock;

    std::string name;
    std::string uuid;
    std::string control_message_id;
    std::string feedback_message_id;
    std::shared_ptr<OperatorFaultState> faults;
    std::unique_ptr<PingSender> latency_probe; // none in tests without probes
    Clock::time_point created_at;
    Clock::time_point last_sent_at;
    Clock::time_point last_feedback_at;
    Clock::time_point last_vehicle_data_at;
    std::optional<std::uint64_t> operator_timestamp_returned;
    std::optional<LastFeedback> last_feedback;
    std::optional<std::vector<std::string>> missing_cameras;
    std::optional<float> smoothed_roundtrip_ms;
    std::optional<Controller> last_sent_input;
    std::optional<Ack> last_ack;
    std::uint64_t last_metadata_time = 0;
    std::deque<QueuedClientEntry> client_backlog; // oldest first, at most CLIENT_BACKLOG_CAPACITY
    std::uint64_t client_backlog_dropped = 0;     // entries the full backlog lost
    OperatorClock clock = &Clock::now;

    Clock::time_point now() const { return clock(); }
    // Whole milliseconds since creation.
    std::uint64_t clock_ms(Clock::time_point at) const;
    std::uint64_t clock_ms() const { return clock_ms(now()); }
    std::uint64_t ping_latency() const { return latency_probe ? latency_probe->latency() : PING_LATENCY_NONE; }
};

std::unique_ptr<VehicleSender> create_vehicle_sender(const std::string& name, const std::string& uuid_text,
                                                     const TimeLimits& limits, bool with_probe = true,
                                                     OperatorClock clock = &std::chrono::steady_clock::now);

// Where a control message goes: the update's com channel send, or the
// asynchronous one of the client's thread.
using ControlSend = std::function<void(const std::string& name, const std::vector<std::uint8_t>& bytes)>;
// The update's send: into the frame's batch, handed on when the frame ends.
ControlSend frame_send(OperatorHost& host);

void send_control_message(VehicleSender& sender, const ControlSend& send, const VehicleInput& input,
                          bool gamepad_disabled, std::optional<JsonValue> user_data,
                          std::optional<std::uint64_t> ack_time, std::optional<std::uint32_t> ack_time_mac,
                          const std::array<std::uint8_t, 4>& mac_key, const TimeLimits& limits);
void send_control_message(VehicleSender& sender, OperatorHost& host, const VehicleInput& input, bool gamepad_disabled,
                          std::optional<JsonValue> user_data, std::optional<std::uint64_t> ack_time,
                          std::optional<std::uint32_t> ack_time_mac, const std::array<std::uint8_t, 4>& mac_key,
                          const TimeLimits& limits);
// How long until the sender may send again (none: now).
std::optional<std::chrono::nanoseconds> control_interval_left(const VehicleSender& sender, const TimeLimits& limits);
void receive_feedback_message(VehicleSender& sender, OperatorHost& host, const TimeLimits& limits);

} // namespace tpx
