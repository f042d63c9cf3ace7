#pragma once
// How the player is driven from outside and reports back: named channels of
// vehicle names from other plug-ins, webview user messages both ways, and
// the shared map from display name to remote streamer uuid. `SdkChannels`
// opens them through the host's named data; tests put queues in their place.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kavo_plugin_sdk/webview_user_message.h"

namespace kavo_sdk {
class InitParams;
}

namespace marvik {

using kavo_sdk::WebviewUserMessage;

inline constexpr const char* kFleetConnect = "fleet_connect";
inline constexpr const char* kFleetDisconnect = "fleet_disconnect";
inline constexpr const char* kFleetMonitor = "fleet_monitor";
inline constexpr const char* kFleetMonitorDisconnect = "fleet_monitor_disconnect";
inline constexpr size_t kCommandChannelCapacity = 4;
// The canonical names the type fingerprints of the shared payloads are made of.
inline constexpr const char* kTextTypeName = "alloc::string::String";
inline constexpr const char* kNameMapTypeName = "std::sync::mutex::Mutex<std::collections::hash::map::"
                                                "HashMap<alloc::string::String, alloc::string::String>>";
inline constexpr const char* kNameMapName = "fleet_name_to_uuid_mapping";

// The shared map's value (data only: it lives in a cell shared by name).
struct SharedNameMap {
    std::mutex mutex; // guards entries
    std::map<std::string, std::string> entries;
};

class PlayerChannels {
public:
    virtual ~PlayerChannels() = default;
    // At most one vehicle name from a named channel; never waits.
    virtual std::optional<std::string> try_receive(const char* channel) = 0;
    // The next webview message named "fleet_connect", "fleet_disconnect" or
    // "fleet_list_vehicles"; never waits.
    virtual std::optional<WebviewUserMessage> try_receive_webview() = 0;
    // False (dropped) when the channel to the webview is full.
    virtual bool send_webview(WebviewUserMessage message) = 0;
    // Runs `fill` on the shared map with its lock held.
    virtual void with_name_map(const std::function<void(std::map<std::string, std::string>&)>& fill) = 0;
};

std::unique_ptr<PlayerChannels> make_sdk_channels(kavo_sdk::InitParams& params);

} // namespace marvik
