/*
 * Draws the operator station's status panel afresh on each call and acts on its buttons right
 * away. PlayerRole::gui shows the connection state and the option switches first, and goes on to
 * the session lists, the wanted list and the vehicle picker only with an authenticated client. The
 * lists and the picker work on the same session vectors and end sessions through teardown, while
 * new ones are asked for through want. Text changed in the address field drops the client within
 * the same call, so the code after it has to cope with a null fleet_.
 */
#include "player/player_role.h"

#include <algorithm>
#include <cstring>

#include "lib/log.h"
#include "lib/widgets.h"

// The operator station's status panel: its sessions, the vehicle picker and
// the debug switches.

namespace marvik {

namespace {

std::string uuid_text_of(const fleet_shared::Uuid& bytes) {
    Uuid uuid;
    std::memcpy(uuid.data(), bytes.data(), 16);
    return kavo_sdk::uuid_to_text(uuid);
}

// The two closing brackets end both the session kind and the inner id, as in
// Monitor(MonitorSessionId(<uuid>)).
std::string session_id_text(const fleet_shared::SessionId& key) {
    const bool control = key.kind == fleet_shared::SessionId::Kind::Control;
    return std::string(control ? "Control(ControlSessionId(" : "Monitor(MonitorSessionId(") +
           uuid_text_of(key.id) + "))";
}

std::string wanted_text(const WantedConnection& w) {
    return "WantedConnection {\n    connect_method: ByName(\"" + w.vehicle_name +
           "\"),\n    last_connect_attempt: " +
           std::to_string(w.last_connect_attempt.time_since_epoch().count()) + "ns,\n}";
}

} // namespace

// Draws one of the two lists, with `control` choosing the sessions and the wanted entries as a
// pair. Each tree_node that returns true needs its own tree_pop; a closed node gets none.
void PlayerRole::session_list_gui(Widgets& w, bool control) {
    auto& sessions = control ? control_ : monitor_;
    auto& wanted = control ? wanted_control_ : wanted_monitor_;
    if (!w.tree_node(control ? "Control Connections" : "Monitor Connections")) {
        return;
    }
    for (Session& s : sessions) {
        if (!w.tree_node("Vehicle: " + display_name(s))) {
            continue;
        }
        if (w.button("Disconnect")) {
            // A control session without a vehicle name leaves the wanted list alone, whereas a
            // monitor session is matched by the name it is displayed under.
            const std::optional<std::string> name = control ? s.vehicle_name : std::optional(display_name(s));
            // The wanted entry goes before the session does, since an entry left behind would
            // still stand for a vehicle to connect to.
            if (!wanted.empty() && name) {
                auto it = std::find_if(wanted.begin(), wanted.end(),
                                       [&](const WantedConnection& c) { return c.vehicle_name == *name; });
                if (it != wanted.end()) {
                    wanted.erase(it);
                }
            }
            // The row goes on reading `s` after this call and the loop goes on over the list, so
            // both rely on teardown leaving the vector's elements in place.
            teardown(s, w.host());
        }
        w.label("Session Id: " + session_id_text(s.disconnect_key));
        w.label(std::string("Established: ") + (s.links_set_up ? "true" : "false"));
        w.tree_pop();
    }
    w.tree_pop();
}

void PlayerRole::picker_gui(Widgets& w) {
    std::vector<std::string> names;
    for (const auto& v : vehicles_) {
        names.push_back(v.name);
    }
    w.combo("Selected Vehicle:", selected_vehicle_, names);
    // -1 means nothing is selected, and an index can outlive a longer list: 3 is out of range once
    // only three vehicles remain.
    if (selected_vehicle_ < 0 || static_cast<size_t>(selected_vehicle_) >= vehicles_.size()) {
        return;
    }
    // A copy, so the id and name stay good whatever the calls below do to vehicles_.
    const fleet_shared::VehicleInformation vehicle = vehicles_[static_cast<size_t>(selected_vehicle_)];
    const auto of_vehicle = [&](std::vector<Session>& list) -> Session* {
        for (Session& s : list) {
            if (s.vehicle_id == vehicle.id) {
                return &s;
            }
        }
        return nullptr;
    };
    // One control session to whatever vehicle blocks the button for all vehicles; monitoring is
    // blocked per vehicle instead.
    if (!control_.empty()) {
        w.inactive_button("Control");
    } else if (w.button("Control")) {
        // Watching and controlling the same vehicle exclude each other here, so the monitor
        // session ends before control is asked for.
        if (Session* monitored = of_vehicle(monitor_)) {
            teardown(*monitored, w.host());
        }
        want(true, vehicle.name);
    }
    w.same_line();
    if (of_vehicle(monitor_) != nullptr) {
        w.inactive_button("Monitor");
        w.tooltip_if_last_item_hovered("Monitor Connection to Vehicle: " + vehicle.name + " already exist.");
    } else if (of_vehicle(control_) != nullptr) {
        w.inactive_button("Monitor");
        w.tooltip_if_last_item_hovered("Control Connection to Vehicle: " + vehicle.name + " already exist.");
    } else if (w.button("Monitor")) {
        want(false, vehicle.name);
    }
    // Looked up again after the buttons above, because the Control button may just have torn down
    // the monitor session.
    Session* selected = of_vehicle(monitor_);
    if (selected == nullptr) {
        selected = of_vehicle(control_);
    }
    if (selected != nullptr) {
        w.same_line();
        if (w.button("Disconnect")) {
            teardown(*selected, w.host());
        }
    }
}

void PlayerRole::gui(Widgets& w) {
    if (w.input_text("Server Address", server_address_)) {
        fleet_.reset();
    }
    if (fleet_ != nullptr) {
        w.label("Authentication State: " + fleet_->authentication_state_text());
    } else if (id_token_ && !id_token_->read()) {
        w.label("Waiting for external ID token...");
    }
    if (w.checkbox("Enable Automatic Upload", options_.auto_upload)) {
        w.set_int_parameter("auto_upload", options_.auto_upload ? 1 : 0);
    }
    if (w.checkbox("Hide Connection UI", options_.hide_connection_window)) {
        w.set_int_parameter("marvik_connection_ui_hidden", options_.hide_connection_window ? 1 : 0);
    }
    if (fleet_ != nullptr && fleet_->is_authenticated()) {
        fleet_->request_vehicle_list();
        if (auto folder = w.project_folder()) {
            // The folder is opened only on a click: && evaluates the button first and skips
            // open_folder otherwise.
            if (w.button("Open project folder") && !open_folder(*folder)) {
                log(LogLevel::Error, kPlayerTarget, "Failed to open the project folder " + *folder);
            }
        }
        session_list_gui(w, true);
        session_list_gui(w, false);
        if (w.tree_node("Wanted Connections")) {
            for (const WantedConnection& c : wanted_control_) {
                w.label("Control: " + wanted_text(c));
            }
            for (const WantedConnection& c : wanted_monitor_) {
                w.label("Monitor: " + wanted_text(c));
            }
            w.tree_pop();
        }
        picker_gui(w);
    }
    if (w.tree_node("Debug")) {
        if (w.button("Induce Send Error")) {
            simulate_send_failure_->store(true);
        }
        w.tree_pop();
    }
}

} // namespace marvik
