// Fuzzes what the player takes from other plug-ins and the webview: each
// input line is one message, its first byte choosing where it arrives
// (webview "fleet_connect", "fleet_disconnect", "fleet_list_vehicles", an
// unknown webview name, the named channels "fleet_connect",
// "fleet_disconnect", "fleet_monitor", "fleet_monitor_disconnect", or a
// vehicle of the server's list, whose name the player publishes back to the
// webview), the rest its text. The role runs a frame after each of the
// first 16 messages (frames are the costly part; more reach nothing new).
// Nothing may escape the role, and every message the player sends to the
// webview must be JSON.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_channels.h"
#include "fake_fleet.h"
#include "fake_host.h"
#include "player/player_role.h"
#include "utils/temp_folder.h"

namespace {

using namespace marvik;
using namespace marvik::test;

// One private folder for the role's key folder, removed when the run ends;
// in memory where the system offers it (each input makes and removes the
// role's key folder).
const std::filesystem::path& fuzz_root() {
    static const std::filesystem::path root = [] {
        const std::string made = Kavo::test::make_process_memory_folder("marvik_webview_fuzz");
        if (made.empty()) {
            std::abort();
        }
        return std::filesystem::path(made);
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LogCapture* logs = new LogCapture(); // the role's log lines go nowhere
    (void)logs;
    auto clock = std::make_shared<SteppedClock>();
    auto fleet = std::make_shared<FleetScript>();
    auto token = std::make_shared<std::optional<std::string>>(std::string("operator-token"));
    auto channels = std::make_shared<ChannelState>();
    FakeHost host;
    host.type = kPlayerApplication;
    PlayerRole role(fake_context(clock, fleet, token, fuzz_root()), std::make_unique<QueueChannels>(channels), {});

    static const char* const kWebview[] = {"fleet_connect", "fleet_disconnect", "fleet_list_vehicles", "fleet_other"};
    static const char* const kNamed[] = {kFleetConnect, kFleetDisconnect, kFleetMonitor, kFleetMonitorDisconnect};
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    uint8_t next_vehicle = 1;
    for (int messages = 0; messages < 16 && at < input.size(); ++messages) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string line = input.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        const unsigned kind = static_cast<unsigned char>(line[0]) % 9;
        const std::string text = line.substr(1);
        if (kind < 4) {
            channels->inbox.push_back(WebviewUserMessage{kWebview[kind], text});
        } else if (kind < 8) {
            channels->named[kNamed[kind - 4]].push_back(text);
        } else {
            fleet_client::event::VehicleList list;
            fleet_shared::VehicleInformation vehicle;
            vehicle.id.bytes.fill(next_vehicle++);
            vehicle.name = text;
            list.vehicles.push_back(vehicle);
            fleet->events.push_back(list);
        }
        role.update(host);
        clock->advance(std::chrono::milliseconds(700));
    }
    role.update(host);
    for (const WebviewUserMessage& sent : channels->outbox) {
        if (!nlohmann::json::accept(sent.payloadJson)) {
            std::abort();
        }
    }
    return 0;
}
