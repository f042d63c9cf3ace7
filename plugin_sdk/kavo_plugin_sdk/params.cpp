#include "kavo_plugin_sdk/params.h"

#include <algorithm>
#include <cstddef>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "kavo_utf8.h"

namespace kavo_sdk {
namespace {

constexpr const char* kUpdateTag = "kavo_plugin_sdk::update_params";

std::string c_text(const std::string& text) {
    std::string out;
    if (!to_c_text(text, &out)) {
        fatal("Text argument has an internal null byte");
    }
    return out;
}


// Reading 1: up to the first NUL, which must be present. Reading 2: up to NUL or end.
std::optional<std::string> read_text(const std::vector<char>& buffer, bool nulRequired) {
    size_t end = 0;
    while (end < buffer.size() && buffer[end] != '\0') {
        ++end;
    }
    if (nulRequired && end == buffer.size()) {
        return std::nullopt;
    }
    if (!kavo_utf8::valid(reinterpret_cast<const uint8_t*>(buffer.data()), end)) {
        return std::nullopt;
    }
    return std::string(buffer.data(), end);
}

using TwoCallFn = bool (*)(char*, int32_t*);

std::optional<std::string> two_call(TwoCallFn fn) {
    if (fn == nullptr) {
        return std::nullopt;
    }
    int32_t length = 0;
    if (!fn(nullptr, &length)) {
        return std::nullopt;
    }
    if (length < 0) {
        fatal("Host reported a negative length");
    }
    std::vector<char> buffer(static_cast<size_t>(length));
    if (!fn(length > 0 ? buffer.data() : nullptr, &length)) {
        return std::nullopt;
    }
    return read_text(buffer, true);
}

std::optional<Uuid> read_uuid(bool (*fn)(uint8_t*)) {
    Uuid uuid{};
    if (!fn(uuid.data())) {
        return std::nullopt;
    }
    return uuid;
}

std::string version_text(const char* (*fn)()) {
    const char* text = fn();
    const std::string copy = text != nullptr ? text : "";
    if (!kavo_utf8::valid(reinterpret_cast<const uint8_t*>(copy.data()), copy.size())) {
        fatal("Host version text is not valid UTF-8");
    }
    return copy;
}

std::optional<QueriedData> query(int32_t (*fn)(const char*, KavoQueryDataInfo_s*, const void**, int32_t),
                                 const std::string& name, int32_t size, QueryError* error) {
    const std::string cName = c_text(name);
    KavoQueryDataInfo_s info{};
    const void* data = nullptr;
    const int32_t result = fn(cName.c_str(), &info, &data, size);
    if (result != 0) {
        if (error != nullptr) {
            error->kind = result == 1 ? 0 : result == 2 ? 1 : 2;
        }
        return std::nullopt;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t count = size >= 0 ? static_cast<size_t>(size) : std::strlen(static_cast<const char*>(data));
    QueriedData out;
    out.bytes.assign(bytes, bytes + count);
    out.publishTimeNanos = info.publish_time_ns;
    out.framesSincePublish = info.frames_since_publish;
    return out;
}

std::optional<std::string> query_text(const std::optional<QueriedData>& data) {
    if (!data) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes = data->bytes;
    if (!bytes.empty() && bytes.back() == 0) {
        bytes.pop_back();
    }
    if (!kavo_utf8::valid(bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

bool valid_utf8_text(const uint8_t* s, size_t n) {
    return kavo_utf8::valid(s, n);
}

template <typename Fn> Fn HostRecord::required(size_t offset, const char* name) const {
    Fn fn = slot<Fn>(offset);
    if (fn == nullptr) {
        fatal(std::string("This version of Kavo is too old to have the ") + name + " function");
    }
    return fn;
}

// --- Accessor block ---
#define KAVO_SLOT(Record, field) offsetof(Record, field)
using Init = KavoPluginInitParams_s;

std::optional<int32_t> CommonAccessors::get_setting_int32(const std::string& key) const {
    const std::string cKey = c_text(key);
    auto fn = slot<decltype(Init::get_setting_int)>(KAVO_SLOT(Init, get_setting_int));
    int32_t value = 0;
    if (fn == nullptr || !fn(cKey.c_str(), &value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> CommonAccessors::get_setting_bool(const std::string& key) const {
    auto value = get_setting_int32(key);
    if (!value) {
        return std::nullopt;
    }
    return *value == 1;
}

std::optional<float> CommonAccessors::get_setting_float32(const std::string& key) const {
    const std::string cKey = c_text(key);
    auto fn = slot<decltype(Init::get_setting_float)>(KAVO_SLOT(Init, get_setting_float));
    float value = 0;
    if (fn == nullptr || !fn(cKey.c_str(), &value)) {
        return std::nullopt;
    }
    return value;
}

void CommonAccessors::set_setting_int32(const std::string& key, int32_t value) const {
    const std::string cKey = c_text(key);
    if (auto fn = slot<decltype(Init::set_setting_int)>(KAVO_SLOT(Init, set_setting_int))) {
        fn(cKey.c_str(), value);
    }
}

void CommonAccessors::set_setting_bool(const std::string& key, bool value) const {
    set_setting_int32(key, value ? 1 : 0);
}

void CommonAccessors::set_setting_float32(const std::string& key, float value) const {
    const std::string cKey = c_text(key);
    if (auto fn = slot<decltype(Init::set_setting_float)>(KAVO_SLOT(Init, set_setting_float))) {
        fn(cKey.c_str(), value);
    }
}

void CommonAccessors::set_setting_string(const std::string& key, const std::string& value) const {
    const std::string cKey = c_text(key);
    const std::string cValue = c_text(value);
    if (auto fn = slot<decltype(Init::set_setting_string)>(KAVO_SLOT(Init, set_setting_string))) {
        fn(cKey.c_str(), cValue.c_str());
    }
}

std::optional<std::string> CommonAccessors::project_directory() const {
    return two_call(slot<TwoCallFn>(KAVO_SLOT(Init, project_directory)));
}
std::optional<std::string> CommonAccessors::plugin_directory() const {
    return two_call(slot<TwoCallFn>(KAVO_SLOT(Init, plugin_directory)));
}
std::optional<std::string> CommonAccessors::project_path() const {
    return two_call(slot<TwoCallFn>(KAVO_SLOT(Init, project_path)));
}

uint32_t CommonAccessors::get_application_type() const {
    return static_cast<uint32_t>(
        required<decltype(Init::get_application_type)>(KAVO_SLOT(Init, get_application_type), "get_application_type")());
}

void CommonAccessors::set_has_crashed() const {
    required<decltype(Init::set_has_crashed)>(KAVO_SLOT(Init, set_has_crashed), "set_has_crashed")();
}

void CommonAccessors::set_gui_hidden(bool hidden) const {
    if (auto fn = slot<decltype(Init::set_gui_forced_hidden)>(KAVO_SLOT(Init, set_gui_forced_hidden))) {
        fn(hidden);
    }
}

std::optional<std::string> CommonAccessors::get_scene_value(const std::string& key) const {
    const std::string cKey = c_text(key);
    auto fn = slot<decltype(Init::get_scene_option)>(KAVO_SLOT(Init, get_scene_option));
    if (fn == nullptr) {
        return std::nullopt;
    }
    std::vector<char> buffer(8192, '\0');
    if (!fn(cKey.c_str(), buffer.data(), 8192)) {
        return std::nullopt;
    }
    return read_text(buffer, false);
}

bool CommonAccessors::set_scene_value(const std::string& key, const std::string& value) const {
    const std::string cKey = c_text(key);
    const std::string cValue = c_text(value);
    auto fn = slot<decltype(Init::set_scene_option)>(KAVO_SLOT(Init, set_scene_option));
    return fn != nullptr && fn(cKey.c_str(), cValue.c_str());
}

void CommonAccessors::exit_application(bool immediately) const {
    required<decltype(Init::exit_application)>(KAVO_SLOT(Init, exit_application), "exit_application")(immediately);
}

std::optional<std::string> CommonAccessors::get_setting_string(const std::string& key) const {
    const std::string cKey = c_text(key);
    auto fn = slot<decltype(Init::get_setting_string_ex)>(KAVO_SLOT(Init, get_setting_string_ex));
    if (fn == nullptr) {
        return std::nullopt;
    }
    int32_t length = 0;
    if (!fn(cKey.c_str(), nullptr, &length)) {
        return std::nullopt;
    }
    if (length < 0) {
        fatal("Host reported a negative length");
    }
    std::vector<char> buffer(static_cast<size_t>(length));
    if (length > 0 && !fn(cKey.c_str(), buffer.data(), &length)) {
        return std::nullopt;
    }
    return read_text(buffer, false);
}

// --- Init ---

std::string InitParams::get_kavo_version() const {
    return version_text(required<decltype(Init::get_kavo_version)>(KAVO_SLOT(Init, get_kavo_version), "get_kavo_version"));
}
std::optional<Uuid> InitParams::instance_uuid() const {
    return read_uuid(required<decltype(Init::instance_uuid)>(KAVO_SLOT(Init, instance_uuid), "instance_uuid"));
}
void* InitParams::gl_loader() const {
    return reinterpret_cast<void*>(required<decltype(Init::gl_loader)>(KAVO_SLOT(Init, gl_loader), "gl_loader"));
}
void InitParams::publish_data(const std::string& name, const void* data, int32_t size) const {
    const std::string cName = c_text(name);
    required<decltype(Init::publish_data)>(KAVO_SLOT(Init, publish_data), "publish_data")(cName.c_str(), data, size);
}
std::optional<QueriedData> InitParams::query_data(const std::string& name, int32_t size, QueryError* error) const {
    return query(required<decltype(Init::query_data)>(KAVO_SLOT(Init, query_data), "query_data"), name, size, error);
}
std::optional<std::string> InitParams::query_data_text(const std::string& name) const {
    return query_text(query_data(name, -1));
}
NamedDataAccess InitParams::namedData() const {
    NamedDataAccess access;
    access.publish = required<decltype(Init::publish_data)>(KAVO_SLOT(Init, publish_data), "publish_data");
    access.query = required<decltype(Init::query_data)>(KAVO_SLOT(Init, query_data), "query_data");
    return access;
}

// --- Update ---
using Update = KavoPluginUpdateParams_s;

std::string UpdateParams::get_kavo_version() const {
    return version_text(
        required<decltype(Update::get_kavo_version)>(KAVO_SLOT(Update, get_kavo_version), "get_kavo_version"));
}
std::optional<Uuid> UpdateParams::instance_uuid() const {
    return read_uuid(required<decltype(Update::instance_uuid)>(KAVO_SLOT(Update, instance_uuid), "instance_uuid"));
}
void UpdateParams::publish_data(const std::string& name, const void* data, int32_t size) const {
    const std::string cName = c_text(name);
    required<decltype(Update::publish_data)>(KAVO_SLOT(Update, publish_data), "publish_data")(cName.c_str(), data,
                                                                                             size);
}
std::optional<QueriedData> UpdateParams::query_data(const std::string& name, int32_t size, QueryError* error) const {
    return query(required<decltype(Update::query_data)>(KAVO_SLOT(Update, query_data), "query_data"), name, size,
                 error);
}
std::optional<std::string> UpdateParams::query_data_text(const std::string& name) const {
    return query_text(query_data(name, -1));
}
NamedDataAccess UpdateParams::namedData() const {
    NamedDataAccess access;
    access.publish = required<decltype(Update::publish_data)>(KAVO_SLOT(Update, publish_data), "publish_data");
    access.query = required<decltype(Update::query_data)>(KAVO_SLOT(Update, query_data), "query_data");
    return access;
}

#define KAVO_UPDATE_CALL(field, name) required<decltype(Update::field)>(KAVO_SLOT(Update, field), name)

bool UpdateParams::mouse_pressed_since_last_swap() const {
    using Fn = bool (*)();
    return required<Fn>(KAVO_SLOT(Update, mouse_pressed_since_last_swap), "mouse_pressed_since_last_swap")();
}
std::array<float, 2> UpdateParams::mouse_pos() const {
    using Fn = void (*)(float*);
    std::array<float, 2> pos{};
    required<Fn>(KAVO_SLOT(Update, mouse_pos), "mouse_pos")(pos.data());
    return pos;
}
void UpdateParams::inhibit_mouse_look() const {
    required<void (*)()>(KAVO_SLOT(Update, inhibit_mouse_look), "inhibit_mouse_look")();
}
void UpdateParams::load_project(const std::string& path) const {
    const std::string cPath = c_text(path);
    required<void (*)(const char*)>(KAVO_SLOT(Update, load_project), "load_project")(cPath.c_str());
}
void UpdateParams::save_project() const {
    required<void (*)()>(KAVO_SLOT(Update, save_project), "save_project")();
}
bool UpdateParams::project_has_unsaved_changes() const {
    return required<bool (*)()>(KAVO_SLOT(Update, project_has_unsaved_changes), "project_has_unsaved_changes")();
}
void UpdateParams::close_project() const {
    required<void (*)()>(KAVO_SLOT(Update, close_project), "close_project")();
}
void UpdateParams::start_zirodava() const {
    required<void (*)()>(KAVO_SLOT(Update, start_zirodava), "start_zirodava")();
}
void UpdateParams::stop_zirodava() const {
    required<void (*)()>(KAVO_SLOT(Update, stop_zirodava), "stop_zirodava")();
}
bool UpdateParams::is_zirodava_running() const {
    return required<bool (*)()>(KAVO_SLOT(Update, is_zirodava_running), "is_zirodava_running")();
}

std::optional<std::vector<Uuid>> UpdateParams::all_entity_uuids() const {
    using Fn = bool (*)(uint8_t*, int32_t*);
    Fn fn = required<Fn>(KAVO_SLOT(Update, all_entity_uuids), "all_entity_uuids");
    int32_t count = 0;
    if (!fn(nullptr, &count)) {
        return std::nullopt;
    }
    if (count < 0) {
        fatal("Host reported a negative count");
    }
    std::vector<Uuid> uuids(static_cast<size_t>(count), Uuid{});
    int32_t filled = count;
    if (!fn(count > 0 ? uuids[0].data() : nullptr, &filled)) {
        return std::nullopt;
    }
    return uuids;
}

std::optional<Uuid> UpdateParams::add_entity(const std::string& config, const std::optional<std::string>& target) const {
    const std::string cConfig = c_text(config);
    const std::string cTarget = target ? c_text(*target) : std::string();
    auto fn = KAVO_UPDATE_CALL(add_entity, "add_entity");
    Uuid uuid{};
    fn(uuid.data(), cConfig.c_str(), target ? cTarget.c_str() : nullptr);
    if (uuid == Uuid{}) {
        return std::nullopt;
    }
    return uuid;
}

void UpdateParams::remove_entity(const std::string& selector) const {
    const std::string cSelector = c_text(selector);
    KAVO_UPDATE_CALL(remove_entity, "remove_entity")(cSelector.c_str());
}

std::vector<WindowEvent> UpdateParams::window_events() const {
    auto fn = slot<decltype(Update::window_events)>(KAVO_SLOT(Update, window_events));
    if (fn == nullptr) {
        log_record(LogLevel::error, kUpdateTag, __FILE__, __LINE__,
                   "This version of Kavo is too old to have the window_events function");
        return {};
    }
    int32_t count = 0;
    if (!fn(nullptr, &count) || count < 0) {
        if (count < 0) {
            fatal("Host reported a negative count");
        }
        return {};
    }
    std::vector<uint8_t> records(static_cast<size_t>(count) * 24, 0);
    int32_t filled = count;
    if (!fn(count > 0 ? reinterpret_cast<KavoWindowEvent_s*>(records.data()) : nullptr, &filled)) {
        return {};
    }
    return decode_window_events(records.data(), static_cast<size_t>(count));
}

// --- Links ---
namespace {

// The entity text converted after the value texts; null when absent.
struct LinkEntityText {
    explicit LinkEntityText(const std::optional<std::string>& entity) {
        if (entity) {
            text = c_text(*entity);
            present = true;
        }
    }
    const char* get() const { return present ? text.c_str() : nullptr; }
    std::string text;
    bool present = false;
};

template <typename T> LinkResult<T> link_value(int32_t code, T value) {
    return code == 0 ? LinkResult<T>::success(std::move(value)) : LinkResult<T>::failure(code);
}
LinkResult<> link_done(int32_t code) {
    return link_value(code, LinkNone{});
}

// A text getter of the host: 1024 bytes offered, the host's length read back.
using LinkTextFn = KavoLinkError (*)(const char*, int32_t, char*, int32_t*);
LinkResult<std::string> link_text(LinkTextFn fn, const std::optional<std::string>& entity, int32_t index) {
    const LinkEntityText cEntity(entity);
    std::vector<char> buffer(1024, '\0');
    int32_t length = 1024;
    const int32_t code = fn(cEntity.get(), index, buffer.data(), &length);
    if (code != 0) {
        return LinkResult<std::string>::failure(code);
    }
    if (length <= 0) {
        return LinkResult<std::string>::failure(KavoLinkErrorUnknown);
    }
    buffer.resize(static_cast<size_t>(length) + 1, '\0'); // a longer length reads zeros past the buffer
    auto text = read_text(buffer, true);
    return text ? LinkResult<std::string>::success(std::move(*text)) : LinkResult<std::string>::failure(KavoLinkErrorUnknown);
}

} // namespace

#define KAVO_LINK_FN(field) KAVO_UPDATE_CALL(field, #field)

bool UpdateParams::set_audio_sending_enable(const std::optional<std::string>& entity, bool enable) const {
    auto fn = KAVO_UPDATE_CALL(set_audio_sending_enable, "set_audio_sending_enable");
    const LinkEntityText cEntity(entity);
    return fn(cEntity.get(), enable);
}

LinkResult<uint32_t> UpdateParams::link_count(const LinkEntity& entity) const {
    auto fn = KAVO_LINK_FN(link_count);
    const LinkEntityText cEntity(entity);
    int32_t count = 0;
    const int32_t code = fn(cEntity.get(), &count);
    return link_value(code, static_cast<uint32_t>(count));
}
LinkResult<> UpdateParams::set_link_mode(const LinkEntity& entity, int32_t index, uint32_t mode) const {
    auto fn = KAVO_LINK_FN(set_link_mode);
    const LinkEntityText cEntity(entity);
    return link_done(fn(cEntity.get(), index, static_cast<int32_t>(mode)));
}
LinkResult<std::string> UpdateParams::link_bind_ip(const LinkEntity& entity, int32_t index) const {
    return link_text(KAVO_LINK_FN(link_bind_ip), entity, index);
}
LinkResult<std::string> UpdateParams::link_destination_ip(const LinkEntity& entity, int32_t index) const {
    return link_text(KAVO_LINK_FN(link_destination_ip), entity, index);
}

namespace {
using LinkSetTextFn = KavoLinkError (*)(const char*, int32_t, const char*);
LinkResult<> link_set_text(LinkSetTextFn fn, const std::optional<std::string>& entity, int32_t index,
                           const std::string& value) {
    const std::string cValue = c_text(value);
    const LinkEntityText cEntity(entity);
    return link_done(fn(cEntity.get(), index, cValue.c_str()));
}
template <typename Fn, typename... Args>
LinkResult<> link_call(Fn fn, const std::optional<std::string>& entity, Args... args) {
    const LinkEntityText cEntity(entity);
    return link_done(fn(cEntity.get(), args...));
}
} // namespace

LinkResult<> UpdateParams::set_link_bind_ip(const LinkEntity& entity, int32_t index, const std::string& address) const {
    return link_set_text(KAVO_LINK_FN(set_link_bind_ip), entity, index, address);
}
LinkResult<> UpdateParams::set_link_destination_ip(const LinkEntity& entity, int32_t index,
                                                   const std::string& address) const {
    return link_set_text(KAVO_LINK_FN(set_link_destination_ip), entity, index, address);
}
LinkResult<> UpdateParams::set_link_destination_port(const LinkEntity& entity, int32_t index, uint16_t port) const {
    return link_call(KAVO_LINK_FN(set_link_destination_port), entity, index, static_cast<int32_t>(port));
}
LinkResult<> UpdateParams::set_link_encryption_private_key_path(const LinkEntity& entity, int32_t index,
                                                                const std::string& path) const {
    return link_set_text(KAVO_LINK_FN(set_link_encryption_private_key_path), entity, index, path);
}
LinkResult<> UpdateParams::add_link_encryption_allowed_public_key(const LinkEntity& entity, int32_t index,
                                                                  const std::string& key) const {
    return link_set_text(KAVO_LINK_FN(add_link_encryption_allowed_public_key), entity, index, key);
}
LinkResult<> UpdateParams::set_link_encryption_internal_source_ip(const LinkEntity& entity, int32_t index,
                                                                  const std::string& address) const {
    return link_set_text(KAVO_LINK_FN(set_link_encryption_internal_source_ip), entity, index, address);
}
LinkResult<> UpdateParams::set_link_encryption_internal_destination_ip(const LinkEntity& entity, int32_t index,
                                                                       const std::string& address) const {
    return link_set_text(KAVO_LINK_FN(set_link_encryption_internal_destination_ip), entity, index, address);
}
LinkResult<> UpdateParams::add_link(const LinkEntity& entity) const {
    return link_call(KAVO_LINK_FN(add_link), entity);
}
LinkResult<> UpdateParams::remove_link(const LinkEntity& entity, int32_t index) const {
    return link_call(KAVO_LINK_FN(remove_link), entity, index);
}
LinkResult<> UpdateParams::set_link_p2p_enabled(const LinkEntity& entity, int32_t index, bool enabled) const {
    return link_call(KAVO_LINK_FN(set_link_p2p_enabled), entity, index, enabled);
}
LinkResult<bool> UpdateParams::link_p2p_enabled(const LinkEntity& entity, int32_t index) const {
    auto fn = KAVO_LINK_FN(link_p2p_enabled);
    const LinkEntityText cEntity(entity);
    bool enabled = false;
    const int32_t code = fn(cEntity.get(), index, &enabled);
    return link_value(code, enabled);
}
LinkResult<LinkP2pStatus> UpdateParams::link_p2p_status(const LinkEntity& entity, int32_t index) const {
    auto fn = KAVO_LINK_FN(link_p2p_status);
    const LinkEntityText cEntity(entity);
    KavoLinkP2PStatus_s record;
    std::memset(&record, 0, sizeof(record));
    const int32_t code = fn(cEntity.get(), index, &record);
    if (code != 0) {
        return LinkResult<LinkP2pStatus>::failure(code);
    }
    auto status = decode_link_p2p_status(reinterpret_cast<const uint8_t*>(&record));
    return status ? LinkResult<LinkP2pStatus>::success(std::move(*status))
                  : LinkResult<LinkP2pStatus>::failure(KavoLinkErrorUnknown);
}
LinkResult<KavoLinkStatsInterface_s> UpdateParams::link_stats_interface(const LinkEntity& entity, int32_t index) const {
    auto fn = KAVO_LINK_FN(link_stats_interface);
    const LinkEntityText cEntity(entity);
    KavoLinkStatsInterface_s record;
    std::memset(&record, 0, sizeof(record));
    record.head.type = KAVO_LINK_STATS_INTERFACE;
    const int32_t code = fn(cEntity.get(), index, &record.head);
    return link_value(code, record);
}
LinkResult<> UpdateParams::clear_link_encryption_allowed_public_keys(const LinkEntity& entity, int32_t index) const {
    return link_call(KAVO_LINK_FN(clear_link_encryption_allowed_public_keys), entity, index);
}
LinkResult<> UpdateParams::set_link_to_relay_link(const LinkEntity& entity, int32_t index, bool flag) const {
    return link_call(KAVO_LINK_FN(set_link_to_relay_link), entity, index, flag);
}
LinkResult<> UpdateParams::set_link_send_to_relay(const LinkEntity& entity, int32_t index, bool flag) const {
    return link_call(KAVO_LINK_FN(set_link_send_to_relay), entity, index, flag);
}
LinkResult<> UpdateParams::set_link_drop_outgoing_packets(const LinkEntity& entity, int32_t index, bool flag) const {
    return link_call(KAVO_LINK_FN(set_link_drop_outgoing_packets), entity, index, flag);
}
LinkResult<> UpdateParams::add_link_p2p_excluded_subnet(const LinkEntity& entity, int32_t index,
                                                        const std::string& subnet) const {
    return link_set_text(KAVO_LINK_FN(add_link_p2p_excluded_subnet), entity, index, subnet);
}
LinkResult<> UpdateParams::clear_link_p2p_excluded_subnets(const LinkEntity& entity, int32_t index) const {
    return link_call(KAVO_LINK_FN(clear_link_p2p_excluded_subnets), entity, index);
}
LinkResult<uint64_t> UpdateParams::link_time_since_last_received_packet_ns(const LinkEntity& entity,
                                                                          int32_t index) const {
    auto fn = KAVO_LINK_FN(link_time_since_last_received_packet_ns);
    const LinkEntityText cEntity(entity);
    uint64_t ns = 0;
    const int32_t code = fn(cEntity.get(), index, &ns);
    return link_value(code, ns);
}

// The three link queries of the scene parameter records (offsets of the
// inputs, outputs and error fields as the host lays them out).
LinkResult<int32_t> UpdateParams::link_index(const LinkEntity& entity, const Uuid& link) const {
    auto fn = KAVO_UPDATE_CALL(plugin_get_scene_param, "link_index");
    const LinkEntityText cEntity(entity);
    alignas(8) uint8_t record[40] = {};
    const uint8_t* uuid = link.data();
    std::memcpy(record + 24, &uuid, sizeof(uuid));
    const int32_t code = run_link_scene_param(fn, record, 9, cEntity.get(), 36);
    int32_t index = 0;
    std::memcpy(&index, record + 32, sizeof(index));
    return link_value(code, index);
}
LinkResult<Uuid> UpdateParams::link_uuid(const LinkEntity& entity, int32_t index) const {
    auto fn = KAVO_UPDATE_CALL(plugin_get_scene_param, "link_uuid");
    const LinkEntityText cEntity(entity);
    alignas(8) uint8_t record[48] = {};
    std::memcpy(record + 24, &index, sizeof(index));
    const int32_t code = run_link_scene_param(fn, record, 10, cEntity.get(), 44);
    Uuid uuid{};
    std::memcpy(uuid.data(), record + 28, uuid.size());
    return link_value(code, uuid);
}
LinkResult<> UpdateParams::set_link_encryption_enabled(const LinkEntity& entity, int32_t index, bool enabled) const {
    auto fn = KAVO_UPDATE_CALL(plugin_get_scene_param, "set_link_encryption_enabled");
    const LinkEntityText cEntity(entity);
    alignas(8) uint8_t record[40] = {};
    std::memcpy(record + 24, &index, sizeof(index));
    record[28] = enabled ? 1 : 0;
    return link_done(run_link_scene_param(fn, record, 30, cEntity.get(), 32));
}

std::optional<std::string> UpdateParams::set_zirodava_frame_metadata(const uint8_t* data, size_t size) const {
    const auto fn = required<decltype(Update::set_zirodava_frame_metadata)>(KAVO_SLOT(Update, set_zirodava_frame_metadata),
                                                                             "set_zirodava_frame_metadata");
    if (fn(data, static_cast<int32_t>(size))) {
        return std::nullopt;
    }
    return std::string("Error: Metadata has not been set, check error in console");
}

std::optional<std::string> UpdateParams::entity_name(const std::string& uuid) const {
    const auto fn = required<decltype(Update::entity_name)>(KAVO_SLOT(Update, entity_name), "entity_name");
    const std::string cUuid = c_text(uuid);
    int32_t length = 0;
    if (!fn(cUuid.c_str(), nullptr, &length) || length <= 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(length), 0);
    if (!fn(cUuid.c_str(), reinterpret_cast<char*>(buffer.data()), &length)) {
        return std::nullopt;
    }
    // The text and exactly one NUL, as the last byte.
    if (buffer.back() != 0 || std::find(buffer.begin(), buffer.end() - 1, 0) != buffer.end() - 1 ||
        !valid_utf8_text(buffer.data(), buffer.size() - 1)) {
        return std::nullopt;
    }
    return std::string(buffer.begin(), buffer.end() - 1);
}

std::optional<KavoCameraMetadata_s> UpdateParams::camera_temperature(const std::string& uuid, uint32_t camera) const {
    const auto fn = required<decltype(Update::camera_temperature)>(KAVO_SLOT(Update, camera_temperature),
                                                                    "camera_temperature");
    const std::string cUuid = c_text(uuid);
    KavoCameraMetadata_s out;
    std::memset(&out, 0, sizeof(out));
    if (!fn(cUuid.c_str(), camera, &out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<uint64_t> UpdateParams::camera_last_valid_timestamp(const std::string& uuid, uint32_t camera) const {
    const auto fn = required<decltype(Update::camera_last_valid_timestamp)>(KAVO_SLOT(Update, camera_last_valid_timestamp),
                                                                             "camera_last_valid_timestamp");
    const std::string cUuid = c_text(uuid);
    uint64_t ns = 0;
    if (!fn(cUuid.c_str(), camera, &ns)) {
        return std::nullopt;
    }
    return ns;
}

std::optional<uint64_t> UpdateParams::camera_current_timestamp(const std::string& uuid, uint32_t camera) const {
    const auto fn = required<decltype(Update::camera_current_timestamp)>(KAVO_SLOT(Update, camera_current_timestamp),
                                                                          "camera_current_timestamp");
    const std::string cUuid = c_text(uuid);
    uint64_t ns = 0;
    if (!fn(cUuid.c_str(), camera, &ns)) {
        return std::nullopt;
    }
    return ns;
}

std::optional<std::array<uint8_t, 60>> UpdateParams::gamepad_state(uint32_t index) const {
    const auto fn = required<decltype(Update::gamepad_state)>(KAVO_SLOT(Update, gamepad_state), "gamepad_state");
    std::array<uint8_t, 60> state{};
    if (!fn(index, state.data())) {
        return std::nullopt;
    }
    return state;
}

std::optional<std::string> UpdateParams::entity_type_name(const std::string& uuid) const {
    const auto fn = required<decltype(Update::entity_type_name)>(KAVO_SLOT(Update, entity_type_name), "entity_type_name");
    const std::string cUuid = c_text(uuid);
    const char* name = fn(cUuid.c_str());
    if (name == nullptr) {
        return std::nullopt;
    }
    // Bad bytes read as the one lossy policy does (kavo_utf8.h).
    return kavo_utf8::lossy(name);
}

void UpdateParams::com_channel_send_message_raw(const std::string& name, const uint8_t* data, size_t size) const {
    const auto fn = required<decltype(Update::com_channel_send_message_raw)>(KAVO_SLOT(Update, com_channel_send_message_raw),
                                                                              "com_channel_send_message_raw");
    const std::string cName = c_text(name);
    fn(cName.c_str(), data, static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)));
}

std::optional<std::vector<uint8_t>> UpdateParams::com_channel_last_var_size_msg(const std::string& name) const {
    const auto fn = required<decltype(Update::com_channel_last_var_size_msg)>(
        KAVO_SLOT(Update, com_channel_last_var_size_msg), "com_channel_last_var_size_msg");
    const std::string cName = c_text(name);
    int32_t size = 0;
    if (!fn(cName.c_str(), nullptr, &size) || size < 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int32_t>(size, 1)), 0);
    if (!fn(cName.c_str(), buffer.data(), &size)) {
        return std::nullopt;
    }
    buffer.resize(static_cast<size_t>(std::max<int32_t>(size, 0)));
    return buffer;
}

std::optional<Uuid> UpdateParams::parent_uuid(const std::string& uuid) const {
    const auto fn = required<decltype(Update::parent_uuid)>(KAVO_SLOT(Update, parent_uuid), "parent_uuid");
    const std::string cUuid = c_text(uuid);
    Uuid out{};
    if (!fn(cUuid.c_str(), out.data())) {
        return std::nullopt;
    }
    return out;
}

float UpdateParams::delta_time() const {
    double delta = 0;
    std::memcpy(&delta, record_ + offsetof(Update, delta_time), sizeof(delta));
    return static_cast<float>(delta);
}

void DrawParams::set_has_crashed() const {
    required<void (*)()>(offsetof(KavoPluginDrawParams_s, set_has_crashed), "set_has_crashed")();
}


std::vector<WindowEvent> decode_window_events(const uint8_t* records, size_t count) {
    std::vector<WindowEvent> events;
    events.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = records + i * 24;
        uint32_t kind = 0;
        std::memcpy(&kind, r, 4);
        WindowEvent event;
        if (kind > 9) {
            fatal("Unknown event type " + std::to_string(kind));
        }
        event.kind = static_cast<WindowEvent::Kind>(kind);
        switch (event.kind) {
        case WindowEvent::Kind::scroll:
            std::memcpy(event.offsets, r + 8, 16);
            break;
        case WindowEvent::Kind::kind7:
            event.flag = r[8] != 0;
            break;
        case WindowEvent::Kind::touch:
            std::memcpy(event.values, r + 8, 8);
            std::memcpy(event.position, r + 16, 8);
            if (static_cast<uint32_t>(event.values[1]) > 2) {
                fatal("Unknown touch action " + std::to_string(static_cast<uint32_t>(event.values[1])));
            }
            break;
        case WindowEvent::Kind::kind9:
            break;
        default:
            std::memcpy(event.values, r + 8, 16);
            break;
        }
        events.push_back(event);
    }
    return events;
}

} // namespace kavo_sdk
