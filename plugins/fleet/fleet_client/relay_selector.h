#pragma once
// Relay choice by ping. A state machine stepped once per frame by the
// handle's update (under the session lock, never waiting):
//
//   Start -> WaitingForRelays (ListRelayRequest, again every 5 s)
//         -> Measuring (the pinger runs; at most one result taken per step;
//            ends at 5 answers per relay or after 3 s)
//         -> Reporting (PreferredRelayRequest every 5 s until acknowledged)
//         -> Done
// A measurement without any answer goes back to Start. Preferred: every
// relay whose mean round trip is below the best mean plus 15 ms.

#include "fleet_client/host_services.h"
#include "fleet_shared/fleet_messages.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fleet_client {

template <class T>
class BoundedQueue;

struct PingResult {
    fleet_shared::RelayId relay_id;
    std::chrono::nanoseconds round_trip{0};
};

// One measurement: pings every relay address five times, 10 ms apart, from
// a thread of its own, and counts each answer once, only from the pinged
// address and port. Round trips are real time (the steady clock), whatever
// clock drives the selector's periods.
class Pinger {
public:
    Pinger(std::vector<fleet_shared::RelayInformation> relays, std::shared_ptr<Clock> clock);
    ~Pinger(); // stops and joins

    std::optional<PingResult> try_take();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

class RelaySelector {
public:
    enum class Stage : std::uint8_t { Start, WaitingForRelays, Measuring, Reporting, Done };

    explicit RelaySelector(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

    void set_relays(std::vector<fleet_shared::RelayInformation> relays) { relays_ = std::move(relays); }
    void acknowledge() { acknowledged_ = true; }
    Stage stage() const { return stage_; }

    void update(const fleet_shared::SessionToken& token, BoundedQueue<fleet_shared::ClientMessage>& client_queue);

private:
    void finish_measurement();

    std::shared_ptr<Clock> clock_;
    std::optional<std::vector<fleet_shared::RelayInformation>> relays_;
    bool acknowledged_ = false;
    Stage stage_ = Stage::Start;
    TimePoint last_request_{};
    TimePoint started_{};
    TimePoint last_sent_{};
    std::unique_ptr<Pinger> pinger_;
    std::vector<std::pair<fleet_shared::RelayId, std::vector<std::chrono::nanoseconds>>> results_;
    std::uint32_t expected_ = 0;
    std::uint32_t received_ = 0;
    std::vector<fleet_shared::RelayId> preferred_;
};

} // namespace fleet_client
