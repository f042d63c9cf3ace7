/*
 * Builds the vehicle role from its text arguments and renders its state as lines for a view.
 * Arguments are read into a plain struct first; the constructor then makes the receiver, takes the
 * control link from it and moves that link into the TCP server thread. The status object is shared
 * with that thread, so what it stores there shows up in the status lines under the status mutex.
 */
#include "vehicle/vehicle.h"

#include "arguments.h"
#include "log.h"

#include <cstdio>

namespace tpx {

namespace {

constexpr const char* kVehicleTag = "tpx::vehicle";

// Fixed notation with ten decimals, so 57.7 becomes 57.7000000000; snprintf cuts a text longer
// than the buffer and still terminates it.
std::string fixed10(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.10f", v);
    return buf;
}

} // namespace

// An argument that lookup doesn't find leaves its field as the struct set it, without a log line.
// The number passed to each parse is the largest the field's type holds, so the cast after it
// loses nothing: a port of 70000 is logged and 4000 stays.
VehicleArguments read_vehicle_arguments(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    VehicleArguments a;
    if (auto port = lookup("tcp_port")) {
        if (auto v = parse_unsigned_argument(*port, 65535))
            a.tcp_port = static_cast<std::uint16_t>(*v);
        else
            log(Level::error, kVehicleTag, "Error: Supplied argument \u00b4" + *port + "\u00b4 for \u00b4tcp_port\u00b4 is not of type u16.");
    }
    if (auto limit = lookup("latency_limit")) {
        if (auto v = parse_unsigned_argument(*limit, 0xFFFFFFFFull))
            a.latency_limit = static_cast<std::uint32_t>(*v);
        else
            log(Level::error, kVehicleTag,
                "Error: Supplied argument \u00b4" + *limit + "\u00b4 for \u00b4latency_limit\u00b4 is not of type u32.");
    }
    a.allow_remote = allow_remote_argument(lookup("tpx_tcp_allow_remote"), kVehicleTag);
    a.mac_key = ack_mac_key_argument(lookup("tpx_ack_mac_key"), kVehicleTag);
    return a;
}

VehicleState::VehicleState(const VehicleArguments& arguments, TimeLimits limits)
    : status_(std::make_shared<VehicleStatus>()), receiver_(std::make_unique<ControlReceiver>(limits, arguments.latency_limit)) {
    // Must be the only call on this receiver, as a second one is fatal.
    ControlLink link = receiver_->take_link();
    EcuServerConfig config;
    config.address = arguments.allow_remote ? "0.0.0.0" : "127.0.0.1";
    config.port = arguments.tcp_port;
    config.latency_limit = arguments.latency_limit;
    config.mac_key = arguments.mac_key;
    config.limits = limits;
    ping_ = std::make_unique<PingResponder>(limits);
    tcp_ = std::make_unique<EcuServerThread>(config, std::move(link), status_);
}

std::vector<std::string> VehicleState::status_lines() const {
    std::vector<std::string> lines;
    lines.push_back("Ack Time: " + std::to_string(receiver_->newest_ack_time()));
    for (std::string& line : receiver_fault_lines(receiver_->faults()))
        lines.push_back(std::move(line));
    // Copied out, formatted outside the lock: the writer and the server
    // take it too.
    VehicleStatusFields f;
    {
        std::lock_guard<std::mutex> lock(status_->mutex);
        // The copy owns its texts and JSON values, so nothing below touches shared data after the
        // unlock.
        f = status_->fields;
    }
    if (!f.server_error.empty())
        lines.push_back("ERROR: " + f.server_error);
    lines.emplace_back("Controller Commands:");
    if (!f.controller) {
        lines.emplace_back("    Controller Disabled");
    } else {
        lines.push_back("    Axes: " + debug_text_axes(f.controller->axes));
        lines.push_back("    Buttons: " + debug_text_buttons(f.controller->buttons));
    }
    lines.push_back(std::string("    Sender has fault: ") + (f.sender_fault ? "true" : "false"));
    lines.push_back(std::string("    Receiver has fault: ") + (f.receiver_fault ? "true" : "false"));
    lines.emplace_back("Vehicle Userdata:");
    if (f.pos) {
        lines.push_back("    Latitud: " + fixed10(f.pos->lat));
        lines.push_back("    Longitud: " + fixed10(f.pos->lon));
    }
    lines.emplace_back("    Userdata:");
    // Userdata that is null or not an object leaves the heading with no entries under it.
    if (f.user_data.is_object())
        for (const auto& [key, value] : f.user_data.object)
            lines.push_back("        " + key + " : " + json::to_json_text(value));
    lines.emplace_back("Client Userdata:");
    if (f.client_user_data && f.client_user_data->is_object())
        for (const auto& [key, value] : f.client_user_data->object)
            lines.push_back("    " + key + " : " + json::to_json_text(value));
    return lines;
}

} // namespace tpx
