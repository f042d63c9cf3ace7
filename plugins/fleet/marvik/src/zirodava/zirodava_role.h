#pragma once
// The streamer role (on a vehicle): logs in as the vehicle, keeps a record
// of every own link, answers the fleet server's link set-up requests by
// configuring those links towards the relay it names, starts and stops the
// host's streamer, and follows relay moves. Everything runs inside the
// host's update and gui calls and never waits.

#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "auth/id_token.h"
#include "lib/role_context.h"
#include "seamless_switch/seamless_switch.h"
#include "utils/link_records.h"

namespace marvik {

class Widgets;

// Own link records by link uuid; hashed with a seed drawn per state, so the
// visiting order carries no meaning.
struct SeededUuidHash {
    uint64_t seed = 0;
    size_t operator()(const Uuid& uuid) const;
};
using OwnLinkRecords = std::unordered_map<Uuid, LinkRecord, SeededUuidHash>;

inline constexpr uint64_t kSilentLinkNs = 29'999'999'999ull; // silent when above

class ZirodavaRole {
public:
    explicit ZirodavaRole(RoleContext context);
    ~ZirodavaRole();

    void update(Host& host);
    void gui(Widgets& widgets);

    // ---- Views for the panel and tests
    const std::string& server_address() const { return server_address_; }
    const OwnLinkRecords& own_links() const { return own_links_; }
    bool has_fleet_client() const { return fleet_ != nullptr; }
    bool has_pending_switch(LinkKind kind) const;
    bool has_deferred_control_request() const { return deferred_control_.has_value(); }

private:
    void create_client_if_possible();
    bool fleet_client_upkeep();
    void silent_link_stop(Host& host);
    void failed_authentication_check();
    void poll_pending_switches(Host& host, bool& completed);
    void link_record_upkeep(Host& host);
    void handle_event(Host& host, ServerEvent& event);
    void handle_monitor_request(Host& host, const RelayServerInfo& relay);
    void handle_disconnect(Host& host, fleet_shared::DisconnectVehicleReason reason);
    void run_relay_update(Host& host, LinkKind kind, const RelayServerInfo& relay);
    // Drops the kind's pending switch, if any, with `why` in the log: its
    // replacement links leave the host and the own link records.
    void cancel_pending_switch(Host& host, LinkKind kind, const std::string& why);
    LinkSetup<> setup_zirodava_control_links(Host& host, const fleet_shared::SetupControlLinks& request);

    RoleContext context_;
    std::string server_address_;
    std::optional<std::vector<RelaySwitchEntry>> pending_control_;
    std::optional<std::vector<RelaySwitchEntry>> pending_monitor_;
    std::unique_ptr<FleetPort> fleet_;
    std::optional<TimePoint> last_client_attempt_;
    std::optional<fleet_shared::SetupControlLinks> deferred_control_;
    std::shared_ptr<fleet_client::ConnectionSlot> connection_memory_;
    OwnLinkRecords own_links_;
    std::shared_ptr<std::atomic<bool>> simulate_send_failure_;
    std::shared_ptr<IdTokenSlot> id_token_;
    std::optional<bool> prefer_ipv6_;
    std::vector<std::pair<LinkKind, RelayServerInfo>> relay_updates_;
};

} // namespace marvik
