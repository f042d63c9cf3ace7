#pragma once
// The host as marvik's roles see it: the link, scene, project, streamer and
// named-data functions of one update call. `SdkHost` forwards to the SDK's
// update record; tests put a recording fake in its place. Every link function
// takes an optional entity: present, the links of that remote streamer
// entity (player); absent, the application's own links (streamer).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavo_plugin_sdk/links.h"

namespace kavo_sdk {
class UpdateParams;
}

namespace marvik {

using kavo_sdk::LinkError;
using kavo_sdk::LinkNone;
using kavo_sdk::LinkResult;
using kavo_sdk::Uuid;
using Entity = std::optional<std::string>;

inline constexpr uint32_t kPlayerApplication = 0;
inline constexpr uint32_t kStreamerApplication = 2;
inline constexpr int32_t kLinkErrorNoTrafficOnLink = 14;
inline constexpr uint64_t kNeverReceived = 0x7fffffffffffffffull;
// `link_p2p_status` of a link whose peer-to-peer path is established.
inline constexpr uint32_t kP2pEstablished = 5;

class Host {
public:
    virtual ~Host() = default;

    // ---- Application
    virtual uint32_t application_type() = 0;

    // ---- Links
    virtual LinkResult<uint32_t> link_count(const Entity& entity) = 0;
    virtual LinkResult<> add_link(const Entity& entity) = 0;
    virtual LinkResult<> remove_link(const Entity& entity, int32_t index) = 0;
    virtual LinkResult<int32_t> link_index(const Entity& entity, const Uuid& link) = 0;
    virtual LinkResult<Uuid> link_uuid(const Entity& entity, int32_t index) = 0;
    virtual LinkResult<std::string> link_bind_ip(const Entity& entity, int32_t index) = 0;
    virtual LinkResult<> set_link_destination_ip(const Entity& entity, int32_t index,
                                                 const std::string& ip) = 0;
    virtual LinkResult<> set_link_destination_port(const Entity& entity, int32_t index, uint16_t port) = 0;
    virtual LinkResult<> set_link_mode(const Entity& entity, int32_t index, uint32_t mode) = 0;
    virtual LinkResult<> set_link_encryption_enabled(const Entity& entity, int32_t index, bool enabled) = 0;
    virtual LinkResult<> set_link_encryption_private_key_path(const Entity& entity, int32_t index,
                                                              const std::string& path) = 0;
    virtual LinkResult<> set_link_encryption_internal_source_ip(const Entity& entity, int32_t index,
                                                                const std::string& ip) = 0;
    virtual LinkResult<> set_link_encryption_internal_destination_ip(const Entity& entity, int32_t index,
                                                                     const std::string& ip) = 0;
    virtual LinkResult<> clear_link_encryption_allowed_public_keys(const Entity& entity, int32_t index) = 0;
    virtual LinkResult<> add_link_encryption_allowed_public_key(const Entity& entity, int32_t index,
                                                                const std::string& key) = 0;
    virtual LinkResult<> set_link_p2p_enabled(const Entity& entity, int32_t index, bool enabled) = 0;
    virtual LinkResult<bool> link_p2p_enabled(const Entity& entity, int32_t index) = 0;
    virtual LinkResult<> add_link_p2p_excluded_subnet(const Entity& entity, int32_t index,
                                                      const std::string& subnet) = 0;
    virtual LinkResult<> clear_link_p2p_excluded_subnets(const Entity& entity, int32_t index) = 0;
    // The peer-to-peer state's kind (0 inactive .. kP2pEstablished).
    virtual LinkResult<uint32_t> link_p2p_status(const Entity& entity, int32_t index) = 0;
    virtual LinkResult<> set_link_to_relay_link(const Entity& entity, int32_t index, bool flag) = 0;
    virtual LinkResult<> set_link_send_to_relay(const Entity& entity, int32_t index, bool flag) = 0;
    virtual LinkResult<> set_link_drop_outgoing_packets(const Entity& entity, int32_t index, bool flag) = 0;
    virtual LinkResult<uint64_t> link_time_since_last_received_packet_ns(const Entity& entity,
                                                                         int32_t index) = 0;
    // The last field of the link's interface statistics (ns since the last
    // received packet); KavoLinkErrorNoTrafficOnLink while it has none.
    virtual LinkResult<uint64_t> link_stats_last_received_ns(const Entity& entity, int32_t index) = 0;

    // ---- Own streamer
    virtual bool is_zirodava_running() = 0;
    virtual void start_zirodava() = 0;
    virtual void stop_zirodava() = 0;
    virtual void set_audio_sending_enable(const Entity& entity, bool enable) = 0;

    // ---- Scene and project
    virtual std::optional<std::vector<Uuid>> all_entity_uuids() = 0;
    virtual std::optional<Uuid> add_entity(const std::string& settings) = 0;
    virtual void remove_entity(const std::string& uuid) = 0;
    virtual void close_project() = 0;
    virtual void save_project() = 0;
    virtual void load_project(const std::string& path) = 0;
    virtual bool project_has_unsaved_changes() = 0;
    // The open project's folder (up to its last '/'; empty without a file).
    virtual std::optional<std::string> project_folder() = 0;
    // The open project's file (empty when never saved).
    virtual std::optional<std::string> project_file() = 0;

    // ---- Named data
    virtual void publish_data(const std::string& name, const std::vector<uint8_t>& bytes) = 0;
    virtual std::optional<std::string> query_data_text(const std::string& name) = 0;
};

// Forwards to the SDK's update record of the running call.
std::unique_ptr<Host> make_sdk_host(kavo_sdk::UpdateParams& params);

} // namespace marvik
