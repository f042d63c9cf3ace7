#pragma once
// The host calls of one operator update (the update table, the named data
// registry, the webview channels and the fleet mapping in the program; a
// fake in tests).

#include "records.h"

#include "kavo_plugin_sdk/links.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tpx {

struct CameraFrameMetadata {
    std::vector<std::uint8_t> bytes; // the frame's user metadata, at most 200 bytes
    std::uint64_t value = 0;         // the frame's 64-bit metadata value
};

struct WebviewMessage {
    std::string name;
    std::optional<std::string> json; // compact JSON text of the value, none without one
};

class OperatorHost {
public:
    virtual ~OperatorHost() = default;
    virtual std::optional<std::vector<kavo_sdk::Uuid>> all_entity_uuids() = 0;
    virtual std::optional<std::string> entity_type_name(const std::string& uuid) = 0;
    virtual std::optional<std::string> entity_name(const std::string& uuid) = 0;
    // The 60-byte gamepad record of a slot.
    virtual std::optional<std::array<std::uint8_t, 60>> gamepad_state(std::uint32_t slot) = 0;
    virtual void com_channel_send_message_raw(const std::string& name, const std::vector<std::uint8_t>& bytes) = 0;
    virtual std::optional<std::vector<std::uint8_t>> com_channel_last_var_size_msg(const std::string& name) = 0;
    virtual std::optional<CameraFrameMetadata> camera_temperature(const std::string& uuid, std::uint32_t camera) = 0;
    // Named data of exactly `size` bytes; none when missing or of another size.
    virtual std::optional<std::vector<std::uint8_t>> query_data(const std::string& name, std::int32_t size) = 0;
    virtual void publish_data(const std::string& name, const std::vector<std::uint8_t>& bytes) = 0;
    virtual double delta_time() = 0;
    // Pending webview user messages, taken without waiting.
    virtual std::vector<WebviewMessage> take_webview_messages() = 0;
    virtual void send_webview(const std::string& name, std::optional<std::string> json) = 0;
    // A copy of the fleet client's vehicle name -> remote streamer uuid map.
    virtual std::map<std::string, std::string> fleet_mapping() = 0;
};

} // namespace tpx
