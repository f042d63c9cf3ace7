#include "player/player_role.h"
#include "fleet_shared/overloaded.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "lib/log.h"
#include "lib/widgets.h"

namespace marvik {

using namespace std::chrono_literals;
namespace ev = fleet_client::event;

const char* const kRemoteZirodavaTemplate = R"(// Settings for entity copied in Kavo:
config : {
  position : [ 1.4, 0.6, -2.0 ];
  scale : [ 0.5, 0.5, 0.5 ];
  type : "remote_zirodava";
  stream : {
    id : 1;
    width : 1;
    height : 1;
    exposure_algo : {
      regions : ( {
          left : [ 0.0, 0.0 ];
          right : [ 0.0, 1.0 ];
        } );
    };
    capture : {
      impl : "lltp";
    };
  };
  net_settings : {
    links : ( {
        mode : "receiver";
      } );
  };
};
)";

namespace {

constexpr auto kRequestRetry = 3s;
constexpr auto kClientSpacing = 5s;

using fleet_shared::Overloaded;

const char* availability_text(fleet_shared::VehicleAvailability a) {
    switch (a) {
    case fleet_shared::VehicleAvailability::Monitored:
        return "Monitored";
    case fleet_shared::VehicleAvailability::Controlled:
        return "Controlled";
    case fleet_shared::VehicleAvailability::Available:
        break;
    }
    return "Available";
}

// `vehicle_name` of a ConnectMessage / DisconnectMessage: an object holding
// it once as a string (other members ignored), or an array of one string.
std::optional<std::string> vehicle_name_of(const WebviewUserMessage& message) {
    const auto payload = kavo_sdk::webview_payload(message);
    if (!payload) {
        return std::nullopt;
    }
    if (payload->is_array() && payload->size() == 1 && (*payload)[0].is_string()) {
        return (*payload)[0].get<std::string>();
    }
    if (payload->is_object()) {
        // A repeated member cannot survive the JSON text round trip, so the
        // text is checked for a second occurrence of the key.
        auto it = payload->find("vehicle_name");
        if (it != payload->end() && it->is_string()) {
            const std::string& text = message.payloadJson;
            const size_t first = text.find("\"vehicle_name\"");
            if (first != std::string::npos && text.find("\"vehicle_name\"", first + 1) != std::string::npos) {
                return std::nullopt;
            }
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

PlayerRole::PlayerRole(RoleContext context, std::unique_ptr<PlayerChannels> channels, PlayerOptions options)
    : context_(std::move(context)), channels_(std::move(channels)), options_(std::move(options)),
      connection_memory_(std::make_shared<fleet_client::ConnectionSlot>()),
      simulate_send_failure_(std::make_shared<std::atomic<bool>>(false)) {
    server_address_ =
        fleet_server_address(options_.fleet_address, context_.getenv("FLEET_SERVER_ADDRESS_OVERRIDE"));
    const TimePoint now = context_.clock->now();
    last_client_attempt_ =
        now.time_since_epoch() > std::chrono::seconds(10) ? now - std::chrono::seconds(10) : now;
}

PlayerRole::~PlayerRole() {
    std::error_code ignored;
    std::filesystem::remove_all(context_.key_folder, ignored);
    fleet_.reset();
}

std::string PlayerRole::display_name(const Session& session) const {
    for (const auto& v : vehicles_) {
        if (v.id == session.vehicle_id) {
            return v.name;
        }
    }
    return session.vehicle_name.value_or(kUnknownVehicle);
}

void PlayerRole::want(bool control, const std::string& name) {
    auto& list = control ? wanted_control_ : wanted_monitor_;
    if (std::none_of(list.begin(), list.end(),
                     [&](const WantedConnection& w) { return w.vehicle_name == name; })) {
        const TimePoint now = context_.clock->now();
        list.push_back({name, now.time_since_epoch() > 10s ? now - 10s : now});
    }
}

void PlayerRole::client_upkeep() {
    const std::optional<std::string> token = id_token_ ? id_token_->read() : std::nullopt;
    const TimePoint now = context_.clock->now();
    if (fleet_ == nullptr) {
        if (now - last_client_attempt_ > kClientSpacing) {
            credential_ = token;
            if (credential_) {
                fleet_ = context_.fleet_factory(
                    {server_address_, *credential_, false, connection_memory_, simulate_send_failure_});
                last_client_attempt_ = now;
            }
        }
    } else if (token != credential_) {
        credential_ = token;
        fleet_.reset();
        if (credential_) {
            fleet_ = context_.fleet_factory(
                {server_address_, *credential_, false, connection_memory_, simulate_send_failure_});
        }
    }
    if (fleet_ != nullptr && fleet_->has_failed_authentication()) {
        log(LogLevel::Error, kPlayerTarget, "Fleet Client has invalid credentials. Re-recreating...");
        fleet_.reset();
        id_token_.reset();
    }
}

Session PlayerRole::new_session(fleet_shared::SessionId key, const fleet_shared::VehicleId& vehicle,
                                const std::string& vehicle_name, const RelayServerInfo& relay) {
    Session s;
    const TimePoint now = context_.clock->now();
    s.created_at = s.last_link_check = s.last_traffic = now;
    s.vehicle_id = vehicle;
    if (!vehicle_name.empty()) {
        s.vehicle_name = vehicle_name;
    }
    s.relay = relay;
    s.disconnect_key = key;
    if (auto bind = fleet_->bind_info()) {
        s.prefer_ipv6 = bind->bind_ip.is_v6();
    }
    return s;
}

void PlayerRole::teardown(Session& session, Host& host) {
    for (const LinkRecord& record : session.links) {
        remove_link_record(host, record, session.entity_id);
    }
    session.links.clear();
    if (fleet_ != nullptr) {
        fleet_->disconnect_session(session.disconnect_key);
    }
    if (session.project_loaded) {
        host.close_project();
    } else if (session.entity_id) {
        host.remove_entity(*session.entity_id);
    }
    session.finished = true;
}

void PlayerRole::disconnect_by_name(Host& host, bool control, const std::string& name, bool all_means_every) {
    auto& wanted = control ? wanted_control_ : wanted_monitor_;
    auto& sessions = control ? control_ : monitor_;
    if (all_means_every && name == "all") {
        for (Session& s : sessions) {
            teardown(s, host);
        }
        wanted.clear();
        return;
    }
    auto it = std::find_if(wanted.begin(), wanted.end(),
                           [&](const WantedConnection& w) { return w.vehicle_name == name; });
    if (it != wanted.end()) {
        wanted.erase(it);
    }
    for (Session& s : sessions) {
        const bool match = control ? s.vehicle_name == name : display_name(s) == name;
        if (match && !s.finished) {
            teardown(s, host);
        }
    }
}

void PlayerRole::run_sessions(Host& host) {
    for (Session& s : control_) {
        if (s.finished) {
            continue;
        }
        if (!s.links_set_up) {
            if (pending_remote_streamer_) {
                s.entity_id = std::move(pending_remote_streamer_);
                pending_remote_streamer_.reset();
            }
            setup_control_links(s, host, *fleet_, context_.key_folder);
        } else if (s.entity_id) {
            poll_relay_switches(s, host, *context_.clock);
            auto alive = check_connection_links(s, host, *context_.clock);
            if (auto* error = std::get_if<LinkError>(&alive)) {
                log(LogLevel::Error, kPlayerTarget,
                    std::string("Failed to check connection links: ") + error->text());
            } else if (!std::get<bool>(alive)) {
                teardown(s, host);
            }
        }
    }
    for (Session& s : monitor_) {
        if (s.finished) {
            continue;
        }
        if (s.links_set_up) {
            poll_relay_switches(s, host, *context_.clock);
        } else {
            setup_monitor_links(s, host, context_.key_folder);
        }
    }
}

void PlayerRole::request_wanted() {
    const TimePoint now = context_.clock->now();
    for (bool control : {true, false}) {
        auto& wanted = control ? wanted_control_ : wanted_monitor_;
        const auto& sessions = control ? control_ : monitor_;
        for (WantedConnection& w : wanted) {
            const bool has_session = std::any_of(sessions.begin(), sessions.end(), [&](const Session& s) {
                return control ? s.vehicle_name == w.vehicle_name : display_name(s) == w.vehicle_name;
            });
            if (has_session || now - w.last_connect_attempt <= kRequestRetry) {
                continue;
            }
            w.last_connect_attempt = now;
            auto error =
                control ? fleet_->request_control(w.vehicle_name) : fleet_->request_monitor(w.vehicle_name);
            if (error) {
                log(LogLevel::Error, kPlayerTarget,
                    std::string(control ? "Failed to send Control Request: "
                                        : "Failed to send Monitor Request: ") +
                        error->text());
            }
        }
    }
}

void PlayerRole::handle_event(Host& host, ServerEvent& event) {
    std::visit(
        Overloaded{
            [&](ev::ControlAccepted& e) {
                Session s = new_session(fleet_shared::SessionId::control(e.session_id), e.vehicle_id,
                                        e.vehicle_name, e.relay_server_info);
                s.key_pairs = std::move(e.key_pairs);
                s.relay_link_relay = e.setup_relay;
                if (!e.has_project) {
                    if (auto uuid = host.add_entity(kRemoteZirodavaTemplate)) {
                        s.entity_id = kavo_sdk::uuid_to_text(*uuid);
                    }
                }
                // Without its own remote streamer the session takes the one
                // of the project the server sends.
                s.project_loaded = !s.entity_id;
                control_.push_back(std::move(s));
            },
            [&](ev::MonitorAccepted& e) {
                Session s = new_session(fleet_shared::SessionId::monitor(e.session_id), e.vehicle_id,
                                        e.vehicle_name, e.relay_server_info);
                s.key_pairs.push_back(std::move(e.key_pair));
                if (auto uuid = host.add_entity(kRemoteZirodavaTemplate)) {
                    s.entity_id = kavo_sdk::uuid_to_text(*uuid);
                }
                monitor_.push_back(std::move(s));
            },
            [&](ev::SetupRelayLink& e) {
                for (Session& s : control_) {
                    if (!(s.vehicle_id == e.request.vehicle_id)) {
                        continue;
                    }
                    auto existing = std::find_if(s.links.begin(), s.links.end(), [](const LinkRecord& r) {
                        return r.kind == LinkKind::Relay;
                    });
                    if (existing != s.links.end()) {
                        if (auto error = fleet_->send_relay_link_response(s.vehicle_id,
                                                                          existing->key_pair.public_key())) {
                            log(LogLevel::Error, kPlayerTarget,
                                "Failed to send relay response: " + error->text());
                        }
                        continue;
                    }
                    // Without its remote streamer yet the session cannot hold a link: no answer.
                    if (!s.entity_id) {
                        continue;
                    }
                    auto made = setup_relay_link(host, s.entity_id, context_.key_folder,
                                                 e.request.relay_server_info, s.prefer_ipv6);
                    if (auto* record = std::get_if<LinkRecord>(&made)) {
                        if (auto error = fleet_->send_relay_link_response(s.vehicle_id,
                                                                          record->key_pair.public_key())) {
                            log(LogLevel::Error, kPlayerTarget,
                                "Failed to send relay response: " + error->text());
                        }
                        s.links.push_back(std::move(*record));
                    }
                }
            },
            [&](ev::DisconnectRelay&) {
                for (Session& s : control_) {
                    auto it = std::find_if(s.links.begin(), s.links.end(),
                                           [](const LinkRecord& r) { return r.kind == LinkKind::Relay; });
                    if (it != s.links.end()) {
                        LinkRecord record = std::move(*it);
                        s.links.erase(it);
                        remove_link_record(host, record, s.entity_id);
                    }
                }
            },
            [&](ev::VehicleList& e) {
                vehicles_ = std::move(e.vehicles);
                vehicle_list_arrived_ = true;
            },
            [&](ev::UpdateOperatorRelayLinks& e) {
                for (Session& s : control_) {
                    if (s.vehicle_id == e.request.vehicle_id) {
                        if (auto r = start_relay_switch(s, host, *context_.clock, e.request.relay_server_info,
                                                        context_.key_folder, LinkKind::Control);
                            failed(r)) {
                            log(LogLevel::Error, kPlayerTarget,
                                "Failed to start seamless control relay switch: " +
                                    std::get<LinkSetupError>(r).display());
                        }
                    }
                }
            },
            [&](ev::UpdateMonitorRelayLinks& e) {
                for (Session& s : monitor_) {
                    if (s.vehicle_id == e.request.vehicle_id) {
                        if (auto r = start_relay_switch(s, host, *context_.clock, e.request.relay_server_info,
                                                        context_.key_folder, LinkKind::Monitor);
                            failed(r)) {
                            log(LogLevel::Error, kPlayerTarget,
                                "Failed to start seamless monitor relay switch: " +
                                    std::get<LinkSetupError>(r).display());
                        }
                    }
                }
            },
            [&](ev::UpdateSourceRelayLinks& e) {
                for (Session& s : control_) {
                    if (s.vehicle_id == e.request.vehicle_id) {
                        if (auto r = start_relay_switch(s, host, *context_.clock, e.request.relay_server_info,
                                                        context_.key_folder, LinkKind::Relay);
                            failed(r)) {
                            log(LogLevel::Error, kPlayerTarget,
                                "Failed to start seamless relay link switch: " +
                                    std::get<LinkSetupError>(r).display());
                        }
                    }
                }
            },
            [&](ev::ProjectData& e) {
                // Decoded off this thread; the result becomes the pending
                // project in a later frame (load_pending_project).
                pending_project_.reset();
                project_decoder_.start(std::move(e.data));
            },
            [&](ev::ProjectNotFound&) {
                project_decoder_.abandon();
                pending_project_ = default_project();
            },
            [&](ev::RequestFailed&) { log(LogLevel::Error, kPlayerTarget, "Something went wrong..."); },
            [&](auto&) {},
        },
        event);
}

void PlayerRole::publish_vehicle_list() {
    if (!vehicle_list_asked_) {
        return;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& v : vehicles_) {
        Uuid id;
        std::memcpy(id.data(), v.id.bytes.data(), 16);
        list.push_back({{"availability", availability_text(v.availability)},
                        {"id", kavo_sdk::uuid_to_text(id)},
                        {"name", v.name}});
    }
    if (!channels_->send_webview(kavo_sdk::make_webview_message("fleet_online_vehicles", list))) {
        log(LogLevel::Error, kPlayerTarget, "Error: sending on a full channel");
    }
    vehicle_list_asked_ = false;
}

void PlayerRole::publish_names_and_webview(Host& host) {
    channels_->with_name_map([&](std::map<std::string, std::string>& map) {
        map.clear();
        for (const Session& s : control_) {
            map[display_name(s)] = s.entity_id.value_or("");
        }
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, uuid] : map) {
            object[name] = uuid;
        }
        std::string text;
        try {
            text = object.dump();
        } catch (const nlohmann::json::exception& e) {
            log(LogLevel::Error, kPlayerTarget,
                std::string("Failed to serialize fleet name to remote streamer mapping: ") + e.what());
            return;
        }
        const uint32_t size = static_cast<uint32_t>(text.size());
        std::vector<uint8_t> size_bytes(4);
        std::memcpy(size_bytes.data(), &size, 4); // little-endian on this platform
        host.publish_data("fleet_client_name_to_remote_zirodava_size", size_bytes);
        host.publish_data("fleet_client_name_to_remote_zirodava", bytes_of(text));
    });

    bool list_now = false;
    while (auto message = channels_->try_receive_webview()) {
        if (fleet_ == nullptr) {
            continue;
        }
        if (message->name == "fleet_list_vehicles") {
            if (fleet_->is_authenticated()) {
                vehicle_list_asked_ = true;
                fleet_->request_vehicle_list();
                list_now = fleet_->vehicle_list_recently_requested();
            }
        } else if (message->name == "fleet_disconnect") {
            if (auto name = vehicle_name_of(*message)) {
                disconnect_by_name(host, true, *name, false);
            }
        } else if (message->name == "fleet_connect") {
            if (auto name = vehicle_name_of(*message)) {
                want(true, *name);
                if (auto error = fleet_->request_control(*name)) {
                    log(LogLevel::Error, kPlayerTarget, "Failed to send Control Request: " + error->text());
                }
            }
        }
    }
    if (list_now) {
        publish_vehicle_list();
    }

    std::vector<uint8_t> controlling(16, 0);
    if (!control_.empty() && control_.front().entity_id) {
        if (auto uuid = kavo_sdk::parse_uuid_text(*control_.front().entity_id)) {
            std::memcpy(controlling.data(), uuid->data(), 16);
        }
    }
    host.publish_data("FLEET_CLIENT_CONTROLLING_REMOTE_ZIRODAVA", controlling);
}

void PlayerRole::update(Host& host, const GuiFrame& gui_frame) {
    context_.id_token_source(id_token_);
    client_upkeep();
    if (fleet_ != nullptr) {
        FleetHostServices services(host);
        fleet_->update(services, false);
        if (auto name = channels_->try_receive(kFleetDisconnect)) {
            disconnect_by_name(host, true, *name, true);
        }
        if (auto name = channels_->try_receive(kFleetMonitorDisconnect)) {
            disconnect_by_name(host, false, *name, false);
        }
        if (fleet_->is_authenticated()) {
            load_pending_project(host);
            run_sessions(host);
            if (auto name = channels_->try_receive(kFleetConnect)) {
                want(true, *name);
            }
            if (auto name = channels_->try_receive(kFleetMonitor)) {
                want(false, *name);
            }
            vehicle_list_arrived_ = false;
            while (fleet_ != nullptr) {
                auto event = fleet_->try_next_event();
                if (!event) {
                    break;
                }
                handle_event(host, *event);
            }
            // After the events: a grant that arrived this frame is a
            // session already, not a vehicle to ask for again.
            request_wanted();
            automatic_upload(host);
            if (vehicle_list_arrived_) {
                publish_vehicle_list();
            }
        }
    }
    if (gui_frame && connection_window_wanted(host)) {
        gui_frame([&] { show_connection_window(host); });
    }
    std::erase_if(control_, [](const Session& s) { return s.finished; });
    std::erase_if(monitor_, [](const Session& s) { return s.finished; });
    publish_names_and_webview(host);
}

void PlayerRole::load_pending_project(Host& host) {
    if (auto decoded = project_decoder_.take_result()) {
        if (auto* project = std::get_if<Project>(&*decoded)) {
            pending_project_ = std::move(*project);
        } else {
            log(LogLevel::Error, kPlayerTarget, "Failed to decode project " + std::get<std::string>(*decoded));
            pending_project_ = default_project();
        }
    }
    if (!pending_project_) {
        return;
    }
    Project project = std::move(*pending_project_);
    pending_project_.reset();
    auto loaded = unpack_and_load_project(host, project, context_.project_root);
    if (loaded.index() == 1) {
        log(LogLevel::Error, kPlayerTarget, "Failed to load project " + std::get<1>(loaded));
        return;
    }
    pending_remote_streamer_ = std::get<0>(loaded);
}

void PlayerRole::automatic_upload(Host& host) {
    if (unsaved_last_frame_ && !host.project_has_unsaved_changes() && options_.auto_upload) {
        for (const Session& s : control_) {
            if (!s.entity_id) {
                continue;
            }
            if (std::string error = pack_and_upload_project(host, *fleet_, s.vehicle_id, *s.entity_id);
                !error.empty()) {
                log(LogLevel::Error, kPlayerTarget, "Project Upload Failed: " + error);
            }
        }
        unsaved_last_frame_ = false;
        return;
    }
    unsaved_last_frame_ = host.project_has_unsaved_changes();
}

namespace {

std::string uuid_text_of(const fleet_shared::Uuid& bytes) {
    Uuid uuid;
    std::memcpy(uuid.data(), bytes.data(), 16);
    return kavo_sdk::uuid_to_text(uuid);
}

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
            const std::optional<std::string> name = control ? s.vehicle_name : std::optional(display_name(s));
            if (!wanted.empty() && name) {
                auto it = std::find_if(wanted.begin(), wanted.end(),
                                       [&](const WantedConnection& c) { return c.vehicle_name == *name; });
                if (it != wanted.end()) {
                    wanted.erase(it);
                }
            }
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
    if (selected_vehicle_ < 0 || static_cast<size_t>(selected_vehicle_) >= vehicles_.size()) {
        return;
    }
    const fleet_shared::VehicleInformation vehicle = vehicles_[static_cast<size_t>(selected_vehicle_)];
    const auto of_vehicle = [&](std::vector<Session>& list) -> Session* {
        for (Session& s : list) {
            if (s.vehicle_id == vehicle.id) {
                return &s;
            }
        }
        return nullptr;
    };
    if (!control_.empty()) {
        w.inactive_button("Control");
    } else if (w.button("Control")) {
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
