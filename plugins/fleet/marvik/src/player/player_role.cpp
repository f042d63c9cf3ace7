#include "player/player_role.h"

#include <algorithm>

#include "lib/log.h"

namespace marvik {

using namespace std::chrono_literals;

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

} // namespace

PlayerRole::PlayerRole(RoleContext context, std::unique_ptr<PlayerChannels> channels, PlayerOptions options)
    : context_(std::move(context)), channels_(std::move(channels)), options_(std::move(options)),
      project_decoder_(context_.project_root), connection_memory_(std::make_shared<fleet_client::ConnectionSlot>()),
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
    // Decoded, checked and written off this thread: what is left here is
    // the host's opening of it.
    auto prepared = project_decoder_.take_result();
    if (!prepared) {
        return;
    }
    if (auto* error = std::get_if<std::string>(&*prepared)) {
        log_repeatable(LogLevel::Error, kPlayerTarget, "Failed to load project " + *error);
        return;
    }
    auto& ready = std::get<PreparedProject>(*prepared);
    host.load_project(ready.file);
    pending_remote_streamer_ = std::move(ready.remote_zirodava);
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

} // namespace marvik
