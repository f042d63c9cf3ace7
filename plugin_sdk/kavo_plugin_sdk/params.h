#pragma once
// Wrappers over the host's per-call records. Each method reads its host
// function from the record by offset before calling it: a missing mandatory
// function raises a fatal error "This version of Kavo is too old to have the
// <name> function"; optional accessors give an absent value, false or nothing.
// Texts to the host lose trailing NULs (an inner NUL is fatal); texts from the
// host must be valid UTF-8 (else absent). A wrapper is valid only during the
// callback that received its record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kavo_plugin_sdk/links.h"

struct KavoQueryDataInfo_s;
#include "kavo_plugin_abi.h"

namespace kavo_sdk {
struct PluginInternalState;

// The registry functions of one callback (for named shared data).
struct NamedDataAccess {
    void (*publish)(const char*, const void*, int32_t) = nullptr;
    int32_t (*query)(const char*, KavoQueryDataInfo_s*, const void**, int32_t) = nullptr;
};

struct QueriedData {
    std::vector<uint8_t> bytes;
    uint64_t publishTimeNanos = 0;
    int32_t framesSincePublish = 0;
};
// Error kinds of query_data: 0 not found, 1 other size, 2 anything else.
struct QueryError {
    int kind = 2;
};

struct ViewportInfo {
    int32_t width = 1;
    int32_t height = 1;
    float uiScaleX = 1.0f;
    float uiScaleY = 1.0f;
};

struct WindowEvent {
    enum class Kind : uint32_t { key = 0, mouseButton, scroll, character, kind4, kind5, kind6, kind7, touch, kind9 };
    Kind kind = Kind::key;
    int32_t values[4] = {};  // key: key, scan code, action, modifiers; button: button, action, modifiers; ...
    double offsets[2] = {};  // scroll
    float position[2] = {};  // touch
    bool flag = false;       // kind 7
};
// True when the n bytes at s are well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8_text(const uint8_t* s, size_t n);

// Decodes host event records (24 bytes each); fatal on an unknown kind or touch action.
std::vector<WindowEvent> decode_window_events(const uint8_t* records, size_t count);

// Reads a function slot of a host record by offset.
class HostRecord {
public:
    explicit HostRecord(const void* record) : record_(static_cast<const uint8_t*>(record)) {}
    const void* record() const { return record_; }

protected:
    template <typename Fn> Fn slot(size_t offset) const {
        Fn fn;
        std::memcpy(&fn, record_ + offset, sizeof(fn));
        return fn;
    }
    template <typename Fn> Fn required(size_t offset, const char* name) const;
    const uint8_t* record_;
};

// The accessor block at 0x08..0x80 of the init, update and shutdown records.
class CommonAccessors : public HostRecord {
public:
    using HostRecord::HostRecord;
    std::optional<int32_t> get_setting_int32(const std::string& key) const;
    std::optional<bool> get_setting_bool(const std::string& key) const;
    std::optional<float> get_setting_float32(const std::string& key) const;
    void set_setting_int32(const std::string& key, int32_t value) const;
    void set_setting_bool(const std::string& key, bool value) const;
    void set_setting_float32(const std::string& key, float value) const;
    void set_setting_string(const std::string& key, const std::string& value) const;
    std::optional<std::string> project_directory() const;
    std::optional<std::string> plugin_directory() const;
    uint32_t get_application_type() const;
    void set_has_crashed() const;
    void set_gui_hidden(bool hidden) const;
    std::optional<std::string> get_scene_value(const std::string& key) const;
    bool set_scene_value(const std::string& key, const std::string& value) const;
    void exit_application(bool immediately) const;
    std::optional<std::string> get_setting_string(const std::string& key) const;
    std::optional<std::string> project_path() const;
};

// Functions at different offsets per record.
struct SharedOffsets {
    size_t version, instanceUuid, publish, query;
};

class InitParams : public CommonAccessors {
public:
    using CommonAccessors::CommonAccessors;
    std::string get_kavo_version() const;
    std::optional<Uuid> instance_uuid() const;
    void* gl_loader() const;
    void publish_data(const std::string& name, const void* data, int32_t size) const;
    std::optional<QueriedData> query_data(const std::string& name, int32_t size, QueryError* error = nullptr) const;
    std::optional<std::string> query_data_text(const std::string& name) const;
    NamedDataAccess namedData() const;
};

class UpdateParams : public CommonAccessors {
public:
    UpdateParams(PluginInternalState& state, const void* record) : CommonAccessors(record), state_(state) {}
    PluginInternalState& state() { return state_; }
    std::string get_kavo_version() const;
    std::optional<Uuid> instance_uuid() const;
    void publish_data(const std::string& name, const void* data, int32_t size) const;
    std::optional<QueriedData> query_data(const std::string& name, int32_t size, QueryError* error = nullptr) const;
    std::optional<std::string> query_data_text(const std::string& name) const;
    NamedDataAccess namedData() const;
    bool mouse_pressed_since_last_swap() const;
    std::array<float, 2> mouse_pos() const;
    void inhibit_mouse_look() const;
    void load_project(const std::string& path) const;
    void save_project() const;
    bool project_has_unsaved_changes() const;
    void close_project() const;
    void start_zirodava() const;
    void stop_zirodava() const;
    bool is_zirodava_running() const;
    // Audio over the links of the host's own streamer (no entity) or of the
    // remote streamer entity named by its uuid text; false when refused.
    bool set_audio_sending_enable(const std::optional<std::string>& entity, bool enable) const;
    std::optional<std::vector<Uuid>> all_entity_uuids() const;
    std::optional<Uuid> add_entity(const std::string& config, const std::optional<std::string>& target) const;
    void remove_entity(const std::string& selector) const;
    std::vector<WindowEvent> window_events() const;
    float delta_time() const;

    // Entities, cameras, the gamepad, streamer frame metadata and com channel
    // messages (each fatal when the host lacks its function). Entity uuids
    // are uuid texts; camera index 1 is the first camera.
    // Empty on success, else "Error: Metadata has not been set, check error in console".
    std::optional<std::string> set_zirodava_frame_metadata(const uint8_t* data, size_t size) const;
    std::optional<std::string> entity_name(const std::string& uuid) const;
    std::optional<KavoCameraMetadata_s> camera_temperature(const std::string& uuid, uint32_t camera) const;
    std::optional<uint64_t> camera_last_valid_timestamp(const std::string& uuid, uint32_t camera) const;
    std::optional<uint64_t> camera_current_timestamp(const std::string& uuid, uint32_t camera) const;
    // The 60-byte gamepad record: 15 button bytes at 20, six f32 axes at 36.
    std::optional<std::array<uint8_t, 60>> gamepad_state(uint32_t index) const;
    std::optional<std::string> entity_type_name(const std::string& uuid) const;
    void com_channel_send_message_raw(const std::string& name, const uint8_t* data, size_t size) const;
    std::optional<std::vector<uint8_t>> com_channel_last_var_size_msg(const std::string& name) const;
    std::optional<Uuid> parent_uuid(const std::string& uuid) const;

    // Links of the host's own streamer (no entity; the player answers
    // KavoLinkErrorInvalidEntityId) or of the remote streamer entity named by
    // its uuid text. Every method is fatal when the host lacks its function.
    using LinkEntity = std::optional<std::string>;
    LinkResult<uint32_t> link_count(const LinkEntity& entity) const;
    LinkResult<> set_link_mode(const LinkEntity& entity, int32_t index, uint32_t mode) const; // 0 receiver, 1 sender
    LinkResult<> set_link_bind_ip(const LinkEntity& entity, int32_t index, const std::string& address) const;
    LinkResult<std::string> link_bind_ip(const LinkEntity& entity, int32_t index) const;
    LinkResult<std::string> link_destination_ip(const LinkEntity& entity, int32_t index) const;
    LinkResult<> set_link_destination_ip(const LinkEntity& entity, int32_t index, const std::string& address) const;
    LinkResult<> set_link_destination_port(const LinkEntity& entity, int32_t index, uint16_t port) const;
    LinkResult<> set_link_encryption_private_key_path(const LinkEntity& entity, int32_t index,
                                                      const std::string& path) const;
    LinkResult<> add_link_encryption_allowed_public_key(const LinkEntity& entity, int32_t index,
                                                        const std::string& key) const;
    LinkResult<> set_link_encryption_internal_source_ip(const LinkEntity& entity, int32_t index,
                                                        const std::string& address) const;
    LinkResult<> set_link_encryption_internal_destination_ip(const LinkEntity& entity, int32_t index,
                                                             const std::string& address) const;
    LinkResult<> add_link(const LinkEntity& entity) const;
    LinkResult<> remove_link(const LinkEntity& entity, int32_t index) const;
    LinkResult<> set_link_p2p_enabled(const LinkEntity& entity, int32_t index, bool enabled) const;
    LinkResult<bool> link_p2p_enabled(const LinkEntity& entity, int32_t index) const;
    LinkResult<LinkP2pStatus> link_p2p_status(const LinkEntity& entity, int32_t index) const;
    LinkResult<KavoLinkStatsInterface_s> link_stats_interface(const LinkEntity& entity, int32_t index) const;
    LinkResult<> clear_link_encryption_allowed_public_keys(const LinkEntity& entity, int32_t index) const;
    LinkResult<> set_link_to_relay_link(const LinkEntity& entity, int32_t index, bool flag) const;
    LinkResult<> set_link_send_to_relay(const LinkEntity& entity, int32_t index, bool flag) const;
    LinkResult<> set_link_drop_outgoing_packets(const LinkEntity& entity, int32_t index, bool flag) const;
    LinkResult<> add_link_p2p_excluded_subnet(const LinkEntity& entity, int32_t index, const std::string& subnet) const;
    LinkResult<> clear_link_p2p_excluded_subnets(const LinkEntity& entity, int32_t index) const;
    LinkResult<uint64_t> link_time_since_last_received_packet_ns(const LinkEntity& entity, int32_t index) const;
    // The index of the link with that uuid in the entity's (or the host's) list.
    LinkResult<int32_t> link_index(const LinkEntity& entity, const Uuid& link) const;
    LinkResult<Uuid> link_uuid(const LinkEntity& entity, int32_t index) const;
    LinkResult<> set_link_encryption_enabled(const LinkEntity& entity, int32_t index, bool enabled) const;

private:
    PluginInternalState& state_;
};

class DrawParams : public HostRecord {
public:
    DrawParams(PluginInternalState& state, const void* record) : HostRecord(record), state_(state) {}
    void set_has_crashed() const;
    PluginInternalState& state() { return state_; }

private:
    PluginInternalState& state_;
};

class GuiParams; // gui_params.h

class ShutdownParams : public CommonAccessors {
public:
    using CommonAccessors::CommonAccessors;
};

} // namespace kavo_sdk
