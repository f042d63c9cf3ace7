#include "operator/operator.h"

#include "arguments.h"
#include "cbor_decode.h"
#include "json_decode.h"
#include "log.h"

#include "kavo_plugin_sdk/async_com_channel.h"
#include "utils/log_rate_limit.h"

#include <cstdio>
#include <cstring>

namespace tpx {

namespace {

constexpr const char* kOperatorTag = "tpx::operator";

std::optional<JsonValue> parse_json(const std::string& text) {
    json::JsonReader reader(text);
    json::Token first;
    JsonValue value;
    if (!reader.next(first) || !json::read_json_value(reader, first, value))
        return std::nullopt;
    return value;
}

std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.*f", digits, v);
    return buf;
}

// Object members as "<indent><name> : <json>" lines, in key order.
void member_lines(Panel& panel, const JsonValue& value, const char* indent) {
    for (const auto& [key, member] : value.object)
        panel.label(indent + key + " : " + json::to_json_text(member));
}

} // namespace

const char* source_text(ClientDataSource source) {
    switch (source) {
    case ClientDataSource::Webview: return "Webview";
    case ClientDataSource::Plugin: return "Plugin";
    case ClientDataSource::TCP: return "TCP";
    }
    return "";
}

OperatorArguments read_operator_arguments(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    OperatorArguments a;
    if (auto port = lookup("tpx_player_tcp_port")) {
        if (auto v = parse_unsigned_argument(*port, 65535))
            a.tcp_port = static_cast<std::uint16_t>(*v);
        else
            log(Level::error, kOperatorTag,
                "Error: Supplied argument '" + *port + "' for 'tpx_player_tcp_port' is not of type u16. Using default.");
    }
    a.allow_remote = allow_remote_argument(lookup("tpx_tcp_allow_remote"), kOperatorTag);
    a.mac_key = ack_mac_key_argument(lookup("tpx_ack_mac_key"), kOperatorTag);
    return a;
}

Controller controller_from_gamepad(const std::array<std::uint8_t, 60>& state) {
    Controller c;
    for (std::size_t i = 0; i < c.buttons.pressed.size(); ++i)
        c.buttons.pressed[i] = state[20 + i] == 1;
    for (std::size_t i = 0; i < c.axes.values.size(); ++i)
        std::memcpy(&c.axes.values[i], state.data() + 36 + 4 * i, 4);
    return c;
}

OperatorState::OperatorState(const OperatorArguments& arguments, TimeLimits limits, bool with_probes,
                             OperatorClock clock)
    : limits_(limits), arguments_(arguments), with_probes_(with_probes), clock_(std::move(clock)),
      tcp_server_(std::make_unique<ClientTcpServer>(
          arguments.tcp_port, arguments.allow_remote, limits,
          [this](const ClientTpxShared* record, std::uint64_t version) { return send_direct(record, version); })) {}

VehicleInput OperatorState::input_for(const VehicleSender& sender,
                                      const std::optional<std::string>& active_vehicle) const {
    VehicleInput input;
    const bool controlled = active_vehicle ? sender.name == *active_vehicle : vehicles_.size() <= 1;
    if (controlled) {
        input.kind = gamepad_ ? VehicleInput::Kind::Gamepad : VehicleInput::Kind::NoGamepad;
        if (gamepad_)
            input.controller = *gamepad_;
    }
    return input;
}

// A record of the TCP client goes to its vehicles the moment it arrives,
// as the next update would send it (the gamepad as that update last read
// it), so a stalled update loses nothing. A vehicle whose 10 ms since its
// last control message are not over keeps the entry in its backlog, sent in
// arrival order by whichever comes first: this thread once the interval is
// over, or the update (which otherwise sends the newest record as usual).
std::optional<std::chrono::nanoseconds> OperatorState::send_direct(const ClientTpxShared* record,
                                                                   std::uint64_t version) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only while the TCP client is the one source of client data; its first
    // record, which locks the source, goes through the update, also when that
    // update ran before this call (the record was already the newest client
    // data): sent again here it would take the next record's turn.
    const bool direct = !client_data_error_ && locked_source_ == ClientDataSource::TCP;
    if (record != nullptr && direct && version > tcp_lock_version_) {
        for (auto& sender : vehicles_) {
            const auto it = record->client_user_data.find(sender->name);
            if (it == record->client_user_data.end())
                continue;
            if (sender->client_backlog.size() >= CLIENT_BACKLOG_CAPACITY) {
                // Faster than one per 10 ms for a while: the oldest goes.
                sender->client_backlog.pop_front();
                static Kavo::LogRateLimit backlog_line;
                log_limited(backlog_line, Level::warning, kOperatorTag,
                            "Client records for vehicle " + sender->name + " come faster than one per " +
                                std::to_string(limits_.min_control_interval.count()) + " ms: the oldest waiting one dropped (" +
                                std::to_string(++sender->client_backlog_dropped) + " so far)");
            }
            sender->client_backlog.push_back({it->second, record->active_vehicle});
        }
    }
    std::optional<std::chrono::nanoseconds> again;
    bool sent = false;
    for (auto& sender : vehicles_) {
        if (sender->client_backlog.empty())
            continue;
        if (const auto left = control_interval_left(*sender, limits_)) {
            again = again ? std::min(*again, *left) : *left;
            continue;
        }
        QueuedClientEntry queued = std::move(sender->client_backlog.front());
        sender->client_backlog.pop_front();
        if (queued.entry.tpx_disable_gamepad)
            gamepad_disabled_ = *queued.entry.tpx_disable_gamepad;
        send_control_message(*sender, &kavo_sdk::com_channel_send_bytes, input_for(*sender, queued.active_vehicle),
                             gamepad_disabled_, std::move(queued.entry.user_data), queued.entry.ack_time_returned,
                             queued.entry.ack_time_mac_returned, arguments_.mac_key, limits_);
        sent = true;
        if (!sender->client_backlog.empty())
            again = again ? std::min<std::chrono::nanoseconds>(*again, limits_.min_control_interval)
                          : limits_.min_control_interval;
    }
    kavo_sdk::com_channel_flush();
    // Once more after a send: a flush that the host's send-rate limit held
    // back goes out with the next one.
    if (sent && !again)
        again = limits_.min_control_interval;
    return again;
}

void OperatorState::sync_vehicles(const std::map<std::string, std::string>& map) {
    if (map == vehicle_map_)
        return;
    std::vector<std::unique_ptr<VehicleSender>> kept;
    for (auto& sender : vehicles_) {
        const auto it = map.find(sender->name);
        if (it != map.end() && it->second == sender->uuid)
            kept.push_back(std::move(sender));
    }
    vehicles_ = std::move(kept);
    for (const auto& [name, uuid] : map) {
        const auto old = vehicle_map_.find(name);
        if (old == vehicle_map_.end() || old->second != uuid)
            vehicles_.push_back(create_vehicle_sender(name, uuid, limits_, with_probes_, clock_));
    }
    vehicle_map_ = map;
}

void OperatorState::take_client_data(OperatorHost& host) {
    std::vector<std::pair<ClientDataSource, std::optional<ClientTpxShared>>> deliveries;
    // Webview: only the last matching message of this update counts.
    for (const WebviewMessage& message : host.take_webview_messages()) {
        if (message.name != kClientUserDataMessage)
            continue;
        std::optional<ClientTpxShared> record;
        if (message.json) {
            const auto value = parse_json(*message.json);
            auto decoded = value ? client_tpx_shared_from_json_value(*value)
                                 : JsonResult<ClientTpxShared>(JsonDecodeError{"invalid JSON text", 0, 0});
            if (auto* error = std::get_if<JsonDecodeError>(&decoded))
                log(Level::error, kOperatorTag,
                    "Error: Could not create struct from json " + error->display());
            else
                record = std::move(std::get<ClientTpxShared>(decoded));
        }
        std::erase_if(deliveries, [](const auto& d) { return d.first == ClientDataSource::Webview; });
        deliveries.emplace_back(ClientDataSource::Webview, std::move(record));
    }
    // TCP: when the version moved. A client that disconnects leaves none,
    // which clears its data; one that hangs with its connection open keeps
    // its last record in force until a newer connection replaces it.
    auto [tcp_value, version] = tcp_server_->client_data().read();
    if (version != tcp_version_seen_) {
        tcp_version_seen_ = version;
        deliveries.emplace_back(ClientDataSource::TCP, std::move(tcp_value));
    }
    // Another plug-in's publication.
    if (auto size = host.query_data(kClientTpxSizeName, 4)) {
        const std::uint32_t n = (*size)[0] | (*size)[1] << 8 | (*size)[2] << 16 | static_cast<std::uint32_t>((*size)[3]) << 24;
        std::optional<ClientTpxShared> record;
        if (n <= 0x7FFFFFFF) {
            if (auto bytes = host.query_data(kClientTpxName, static_cast<std::int32_t>(n))) {
                auto decoded = decode_client_tpx_shared(*bytes);
                if (auto* r = std::get_if<ClientTpxShared>(&decoded))
                    record = std::move(*r);
            }
        }
        deliveries.emplace_back(ClientDataSource::Plugin, std::move(record));
    }
    if (deliveries.empty())
        return;
    if (!locked_source_) {
        locked_source_ = deliveries.front().first;
        if (*locked_source_ == ClientDataSource::TCP)
            tcp_lock_version_ = tcp_version_seen_;
    }
    for (const auto& [source, record] : deliveries) {
        if (source != *locked_source_) {
            const std::string text = std::string("Client data received from ") + source_text(source) +
                                     " while locked to " + source_text(*locked_source_) + ". Only one source is allowed.";
            log(Level::error, kOperatorTag, text);
            client_data_.reset();
            client_data_error_ = text;
            return;
        }
    }
    client_data_ = std::move(deliveries.front().second);
}

void OperatorState::update(OperatorHost& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    // 1. Vehicles: the fleet mapping, or the scene's one remote streamer.
    const std::map<std::string, std::string> fleet = host.fleet_mapping();
    if (!fleet.empty()) {
        fleet_mode_ = true;
        sync_vehicles(fleet);
    } else if (fleet_mode_) {
        sync_vehicles({});
    } else if (const auto uuids = host.all_entity_uuids()) {
        std::vector<std::string> streamers;
        for (const auto& uuid : *uuids) {
            const std::string text = kavo_sdk::uuid_to_text(uuid);
            if (host.entity_type_name(text) == std::optional<std::string>("Remote Zirodava"))
                streamers.push_back(text);
        }
        if (streamers.size() == 1) {
            search_status_.reset();
            sync_vehicles({{host.entity_name(streamers[0]).value_or(streamers[0]), streamers[0]}});
        } else {
            search_status_ = streamers.empty() ? "No remote streamers found in scene"
                                               : "Found " + std::to_string(streamers.size()) +
                                                     " remote streamers but TPX without fleet only supports 1";
            sync_vehicles({});
        }
    }
    // 2. Gamepad: the first of slots 0-15 that answers.
    std::optional<Controller> gamepad;
    for (std::uint32_t slot = 0; slot < 16 && !gamepad; ++slot)
        if (auto state = host.gamepad_state(slot))
            gamepad = controller_from_gamepad(*state);
    gamepad_ = gamepad;
    // 3. Client data.
    if (!client_data_error_)
        take_client_data(host);
    // Client data gone (the client left, or a second source stopped them
    // for good): nothing of it waits to be sent either.
    if (client_data_error_ || !client_data_)
        for (auto& sender : vehicles_)
            sender->client_backlog.clear();
    // 4. Active vehicle.
    active_vehicle_ = client_data_ ? client_data_->active_vehicle : std::nullopt;
    // While the TCP client's records also go out directly from its thread,
    // this update's control messages take that same path (sent and flushed
    // now, under the same lock) instead of the frame's batch, which the host
    // hands on only when the frame ends: a newer record sent directly in
    // between would otherwise reach the vehicle before this update's older one.
    const bool direct = !client_data_error_ && locked_source_ == ClientDataSource::TCP;
    const ControlSend send = direct ? ControlSend(&kavo_sdk::com_channel_send_bytes) : frame_send(host);
    // 5. Per vehicle.
    ClientFeedbackMessage feedback;
    for (auto& sender : vehicles_) {
        const InputClientUserData* entry = nullptr;
        if (client_data_ && !client_data_->client_user_data.empty()) {
            const auto it = client_data_->client_user_data.find(sender->name);
            if (it != client_data_->client_user_data.end())
                entry = &it->second;
        }
        // Entries of the TCP client still waiting for their turn go first,
        // in the order they came. While one waits, this update sends nothing
        // to the vehicle: the interval may run out between this look and the
        // send's own, and the newest record sent then would reach the vehicle
        // ahead of the older ones still waiting (the client port's thread
        // sends them when their turn comes).
        std::optional<QueuedClientEntry> queued;
        bool backlog_waits = false;
        if (!sender->client_backlog.empty()) {
            if (!control_interval_left(*sender, limits_)) {
                queued = std::move(sender->client_backlog.front());
                sender->client_backlog.pop_front();
                entry = &queued->entry;
            } else {
                backlog_waits = true;
            }
        }
        const VehicleInput input = input_for(*sender, queued ? queued->active_vehicle : active_vehicle_);
        if (backlog_waits) {
            receive_feedback_message(*sender, host, limits_);
        } else if (entry) {
            if (entry->tpx_disable_gamepad)
                gamepad_disabled_ = *entry->tpx_disable_gamepad;
            send_control_message(*sender, send, input, gamepad_disabled_, entry->user_data, entry->ack_time_returned,
                                 entry->ack_time_mac_returned, arguments_.mac_key, limits_);
            receive_feedback_message(*sender, host, limits_);
        } else {
            receive_feedback_message(*sender, host, limits_);
            std::optional<std::uint64_t> t;
            std::optional<std::uint32_t> mac;
            if (sender->last_ack) {
                t = sender->last_ack->ack_time;
                mac = sender->last_ack->ack_time_mac;
            }
            send_control_message(*sender, send, input, gamepad_disabled_, std::nullopt, t, mac, arguments_.mac_key,
                                 limits_);
        }
        const auto now = sender->now();
        const std::uint64_t clock = sender->clock_ms(now);
        std::optional<std::uint64_t> roundtrip;
        if (sender->operator_timestamp_returned && clock > *sender->operator_timestamp_returned) {
            roundtrip = clock - *sender->operator_timestamp_returned;
            const auto x = static_cast<float>(*roundtrip);
            if (!sender->smoothed_roundtrip_ms) {
                sender->smoothed_roundtrip_ms = x;
            } else {
                const float s = *sender->smoothed_roundtrip_ms;
                const auto dt = static_cast<float>(host.delta_time());
                sender->smoothed_roundtrip_ms = s + (x - s) * dt / (dt + 0.6f);
            }
        }
        VehicleFeedback f;
        f.message_latency_roundtrip = roundtrip;
        f.ping_latency_ms = sender->ping_latency();
        f.ms_since_last_vehicle_data = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - sender->last_vehicle_data_at).count());
        f.missing_cameras = sender->missing_cameras;
        f.sender_fault = sender_fault_names(sender->faults->sender.load());
        f.receiver_fault = receiver_fault_names(sender->faults->receiver.load());
        if (sender->last_feedback) {
            f.vehicle_data = sender->last_feedback->vehicle_user_data;
            f.last_remote_input = sender->last_feedback->last_remote_input;
        }
        if (sender->last_ack) {
            f.ack_time = sender->last_ack->ack_time;
            f.ack_time_mac = sender->last_ack->ack_time_mac;
        }
        feedback.vehicle_feedback[sender->name] = std::move(f);
    }
    if (direct)
        kavo_sdk::com_channel_flush();
    feedback.last_input = gamepad;
    // 6. Publish to every client.
    const std::vector<std::uint8_t> cbor = encode_client_feedback_cbor(feedback);
    const auto n = static_cast<std::uint32_t>(cbor.size());
    host.publish_data(kVehicleTpxSizeName, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
    host.publish_data(kVehicleTpxName, cbor);
    tcp_server_->feedback().send(feedback);
    host.send_webview(kVehicleUserDataMessage, json::to_json_text(client_feedback_to_json_value(feedback)));
}

void OperatorState::draw(Panel& panel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (vehicles_.size() == 1 && active_vehicle_)
        panel.label("Controlling: " + *active_vehicle_);
    if (client_data_error_) {
        panel.label("ERROR: " + *client_data_error_);
        panel.label("All client data stopped. Restart required.");
    }
    for (const auto& s : vehicles_) {
        if (!panel.tree_node(s->name))
            continue;
        const std::uint64_t clock = s->clock_ms();
        if (s->smoothed_roundtrip_ms && s->operator_timestamp_returned && clock > *s->operator_timestamp_returned)
            panel.label("Operator Latency: " + fixed(*s->smoothed_roundtrip_ms, 1) + " ms (" +
                        std::to_string(clock - *s->operator_timestamp_returned) + ")");
        else
            panel.label("No available latency measurements");
        panel.label("Ping Latency: " + std::to_string(s->ping_latency()) + " ms");
        if (s->last_ack)
            panel.label("Last timestamp: " + std::to_string(s->last_ack->ack_time));
        else
            panel.label("No timestamp message received.");
        if (s->last_sent_input)
            panel.label(describe_controller(*s->last_sent_input));
        if (panel.tree_node("Vehicle Data")) {
            if (s->last_feedback && s->last_feedback->vehicle_user_data) {
                const VehicleUserData& d = *s->last_feedback->vehicle_user_data;
                if (d.pos) {
                    panel.label("    Latitud: " + fixed(d.pos->lat, 10));
                    panel.label("    Longitud: " + fixed(d.pos->lon, 10));
                }
                if (d.user_data.is_object())
                    member_lines(panel, d.user_data, "    ");
            }
            panel.tree_pop();
        }
        if (panel.tree_node("Missing Cameras")) {
            if (s->missing_cameras)
                for (const std::string& camera : *s->missing_cameras)
                    panel.label(camera);
            panel.tree_pop();
        }
        if (panel.tree_node("Faults")) {
            for (const std::string& line : fault_set_lines(s->faults->sender.load(), s->faults->receiver.load()))
                panel.label(line);
            panel.tree_pop();
        }
        if (panel.tree_node("Client Data")) {
            const InputClientUserData* entry = nullptr;
            if (client_data_) {
                const auto it = client_data_->client_user_data.find(s->name);
                if (it != client_data_->client_user_data.end())
                    entry = &it->second;
            }
            if (entry && entry->user_data.is_object())
                member_lines(panel, entry->user_data, "    ");
            else
                panel.label("No client data found");
            panel.tree_pop();
        }
        panel.tree_pop();
    }
}

} // namespace tpx
