#include "player/player_role.h"

#include <algorithm>

#include "fleet_shared/overloaded.h"
#include "lib/log.h"

// The fleet server's events to the operator station: sessions accepted for
// control or monitoring (each with its remote streamer entity), relay links
// set up, updated and dropped, the vehicle list and project transfers.

namespace marvik {

namespace ev = fleet_client::event;
using fleet_shared::Overloaded;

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
                            log_repeatable(LogLevel::Error, kPlayerTarget,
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
                            log_repeatable(LogLevel::Error, kPlayerTarget,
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
                            log_repeatable(LogLevel::Error, kPlayerTarget,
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
                            log_repeatable(LogLevel::Error, kPlayerTarget,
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
                            log_repeatable(LogLevel::Error, kPlayerTarget,
                                "Failed to start seamless relay link switch: " +
                                    std::get<LinkSetupError>(r).display());
                        }
                    }
                }
            },
            [&](ev::ProjectData& e) {
                // Decoded, checked and written off this thread; opened in
                // a later frame (load_pending_project).
                project_decoder_.start(std::move(e.data));
            },
            [&](ev::ProjectNotFound&) {
                project_decoder_.start(default_project());
            },
            [&](ev::RequestFailed&) { log_repeatable(LogLevel::Error, kPlayerTarget, "Something went wrong..."); },
            [&](auto&) {},
        },
        event);
}

} // namespace marvik
