/*
 * Serves the web view in both directions. Incoming messages are drained from the channel and
 * turned into list requests, connects and disconnects, and the vehicle list goes back as a message
 * once the page has asked for it. The names of the control sessions with their entity ids, and the
 * id of the controlled entity, are published as host data instead. vehicle_list_asked_ ties the
 * two halves together: a list message sets it, and publish_vehicle_list sends only while it is set
 * and then clears it.
 */
#include "player/player_role.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "lib/log.h"

// What the operator station publishes to its web view and reads back from it:
// the vehicle list, the names and sizes the page shows, and the connect and
// disconnect messages the page sends.

namespace marvik {

namespace {

// The switch has no default, so a value outside the named ones also ends up as "Available".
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
    // Both ["truck-7"] and {"vehicle_name":"truck-7","x":1} give truck-7; ["a","b"] and
    // {"vehicle_name":7} give nothing, and the caller then ignores the message.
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
            // The search covers the raw text and not just the top level, so the quoted key inside
            // a nested object counts as a second occurrence too. Starting at first + 1 keeps the
            // first hit from being found again.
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

// No terminating zero is added; a reader learns the length from the separately published size.
std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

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
    // Cleared even when the send failed, so one request leads to one attempt and the page has to
    // ask again.
    vehicle_list_asked_ = false;
}

void PlayerRole::publish_names_and_webview(Host& host) {
    channels_->with_name_map([&](std::map<std::string, std::string>& map) {
        map.clear();
        for (const Session& s : control_) {
            // A session without an entity yet is listed with an empty id, and of two sessions with
            // the same display name the later one wins.
            map[display_name(s)] = s.entity_id.value_or("");
        }
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, uuid] : map) {
            object[name] = uuid;
        }
        std::string text;
        // dump throws on names that are not valid UTF-8. The return below leaves only the
        // callback, so the web view's messages are still handled afterwards.
        try {
            text = object.dump();
        } catch (const nlohmann::json::exception& e) {
            log(LogLevel::Error, kPlayerTarget,
                std::string("Failed to serialize fleet name to remote streamer mapping: ") + e.what());
            return;
        }
        // Counts bytes, not characters: {"truck-7":""} gives 14, published as 0E 00 00 00, and an
        // empty map gives 2 for {}.
        const uint32_t size = static_cast<uint32_t>(text.size());
        std::vector<uint8_t> size_bytes(4);
        std::memcpy(size_bytes.data(), &size, 4); // little-endian on this platform
        host.publish_data("fleet_client_name_to_remote_zirodava_size", size_bytes);
        host.publish_data("fleet_client_name_to_remote_zirodava", bytes_of(text));
    });

    bool list_now = false;
    while (auto message = channels_->try_receive_webview()) {
        // Without a client the messages are still taken out and dropped, so old requests do not
        // pile up and act later.
        if (fleet_ == nullptr) {
            continue;
        }
        if (message->name == "fleet_list_vehicles") {
            if (fleet_->is_authenticated()) {
                vehicle_list_asked_ = true;
                fleet_->request_vehicle_list();
                // Only noted here and acted on after the loop, so several list requests in one
                // call lead to a single message.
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

    // Sixteen zero bytes stand for no controlled entity: no control session, no entity id yet, or
    // an id that does not parse. Published on every call, so the value falls back to zeros after a
    // session ends.
    std::vector<uint8_t> controlling(16, 0);
    if (!control_.empty() && control_.front().entity_id) {
        if (auto uuid = kavo_sdk::parse_uuid_text(*control_.front().entity_id)) {
            std::memcpy(controlling.data(), uuid->data(), 16);
        }
    }
    host.publish_data("FLEET_CLIENT_CONTROLLING_REMOTE_ZIRODAVA", controlling);
}

} // namespace marvik
