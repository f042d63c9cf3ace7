#include "net/link/network_manager_threaded_api.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <shared_mutex>
#include <string>

#include "net/link/network_manager.h"
#include "net/link/settings_conversion.h"
#include "net/tunnel/key_pair.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"

using net::link::LinkError;
using net::link::LinkUuid;
using net::network_manager::NetworkManager;

struct NetworkManagerHandle {
    explicit NetworkManagerHandle(net::network_manager::Options options) : manager(std::move(options)) {}
    NetworkManager manager;
    // Conversion failures of the last add or update per uuid, apart from the
    // manager's creation errors.
    std::shared_mutex settings_errors_mutex; // guards settings_errors
    std::map<LinkUuid, LinkError> settings_errors;
    // Payloads larger than the caller's buffer: a sender can send them at
    // will, so one line a second per queued type.
    Kavo::LogRateLimit oversized_log[net::link::kQueuedTypeCount];
};

namespace {

constexpr const char* kNetworkManagerThreadedApiTag = "net::network_manager_threaded_api";

[[noreturn]] void broken(const std::string& condition) {
    dump_core_and_abort(("assertion failed: " + condition).c_str());
}

void require(bool condition, const char* text) {
    if (!condition) {
        broken(text);
    }
}

// "{} is out of range for type {}: {}" for negative sizes and timeouts.
void require_non_negative(std::int32_t value, const char* name) {
    if (value < 0) {
        broken(std::to_string(value) + " is out of range for type usize: " + name);
    }
}

NetworkManagerHandle& checked(NetworkManagerHandle* handle) {
    require(handle != nullptr, "handle != null");
    return *handle;
}

LinkUuid to_uuid(const FfiUuid& uuid) {
    LinkUuid result;
    std::memcpy(result.data(), uuid.bytes, 16);
    return result;
}

std::uint8_t checked_queued_type(std::int32_t type, const char* message) {
    if (type < 0 || type > 255 || net::link::queued_type_row(static_cast<std::uint8_t>(type)) < 0) {
        dump_core_and_abort(message);
    }
    return static_cast<std::uint8_t>(type);
}

// Copies text into buf of size bytes, cut to fit, always NUL-terminated.
void copy_text(const std::string& text, char* buf, std::size_t size) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

bool add_or_update(NetworkManagerHandle& handle, const FfiLinkSettings* settings, bool update, bool soft) {
    require(settings != nullptr, "settings != null");
    LinkUuid uuid;
    std::memcpy(uuid.data(), settings->uuid, 16);
    auto config = net::link::settings_conversion::convert_link_settings(settings);
    if (!config) {
        KAVO_TAG_LOG(1, kNetworkManagerThreadedApiTag, "Failed to parse link settings: %s", config.error().text().c_str());
        std::unique_lock lock(handle.settings_errors_mutex);
        handle.settings_errors.insert_or_assign(uuid, config.error());
        return false;
    }
    if (update) {
        handle.manager.update_link(std::move(*config), soft);
    } else {
        handle.manager.add_link(std::move(*config));
    }
    std::unique_lock lock(handle.settings_errors_mutex);
    handle.settings_errors.erase(uuid);
    return true;
}

} // namespace

NetworkManagerHandle* network_manager_create(bool without_frame_sender, std::int64_t tunnel_rekey_after_ns) {
    net::network_manager::Options options;
    options.without_frame_sender = without_frame_sender;
    if (tunnel_rekey_after_ns > 0) {
        options.tunnel_timers.rekey_after_time = tunnel_rekey_after_ns;
    }
    options.frame_sender_factory = net::network_manager::default_frame_sender_factory();
    options.negotiator_starter = net::network_manager::default_negotiator_starter();
    return new NetworkManagerHandle(std::move(options));
}

void network_manager_destroy(NetworkManagerHandle* handle) {
    delete handle;
}

net::network_manager::NetworkManager* network_manager_raw_handle(NetworkManagerHandle* handle) {
    return &checked(handle).manager;
}

bool network_manager_generate_key_pair(const char* path) {
    require(path != nullptr, "path != null");
    return net::tunnel::write_new_key_pair_file(path);
}

bool network_manager_get_public_key(const char* key_pair_path, char* buf, std::int32_t buf_len) {
    require(key_pair_path != nullptr, "key_pair_path != null");
    require(buf != nullptr, "buf != null");
    require_non_negative(buf_len, "buf_len");
    require(buf_len >= 45, "buf_len >= 45");
    char resolved[PATH_MAX];
    if (::realpath(key_pair_path, resolved) == nullptr) {
        return false;
    }
    auto pair = net::tunnel::read_key_pair(resolved);
    if (!pair) {
        return false;
    }
    copy_text(pair->public_key.to_base64(), buf, static_cast<std::size_t>(buf_len));
    return true;
}

std::int32_t network_manager_link_error_count(NetworkManagerHandle* handle) {
    NetworkManagerHandle& h = checked(handle);
    std::size_t count;
    {
        std::shared_lock lock(h.settings_errors_mutex);
        count = h.settings_errors.size();
    }
    count += h.manager.link_error_count();
    return static_cast<std::int32_t>(count);
}

std::uint8_t network_manager_get_link_error(NetworkManagerHandle* handle, FfiUuid uuid, char** error_str) {
    NetworkManagerHandle& h = checked(handle);
    require(error_str != nullptr, "error_str != null");
    const LinkUuid id = to_uuid(uuid);
    std::string text;
    std::uint8_t severity = 0;
    {
        std::shared_lock lock(h.settings_errors_mutex);
        const auto it = h.settings_errors.find(id);
        if (it != h.settings_errors.end()) {
            text = it->second.text();
            severity = 2;
        }
    }
    if (severity == 0) {
        if (auto error = h.manager.link_error(id)) {
            text = error->text();
            severity = error->kind == LinkError::Kind::Creating ? 1 : 2;
        }
    }
    if (severity == 0) {
        return 0;
    }
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    require(copy != nullptr, "allocation of the error text");
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *error_str = copy;
    return severity;
}

void network_manager_free_string(char* text) {
    std::free(text);
}

bool network_manager_get_link_index(NetworkManagerHandle* handle, FfiUuid uuid, std::int32_t* index) {
    NetworkManagerHandle& h = checked(handle);
    require(index != nullptr, "index != null");
    const auto value = h.manager.link_index(to_uuid(uuid));
    if (!value) {
        return false;
    }
    *index = static_cast<std::int32_t>(*value);
    return true;
}

bool network_manager_get_link_status(NetworkManagerHandle* handle, FfiUuid uuid, LinkStatusRecord* status) {
    NetworkManagerHandle& h = checked(handle);
    require(status != nullptr, "status != null");
    const net::link::LinkStatus value = h.manager.link_status(to_uuid(uuid));
    if (value.kind == net::link::LinkStatus::Unavailable) {
        return false;
    }
    status->kind = value.kind;
    if (value.kind == net::link::LinkStatus::Querying) {
        copy_text(value.stun_server, status->remote_text, sizeof(status->remote_text));
    } else if (value.kind >= net::link::LinkStatus::HolePunching) {
        copy_text(value.local.to_string(), status->local_text, sizeof(status->local_text));
        copy_text(value.remote.to_string(), status->remote_text, sizeof(status->remote_text));
    }
    return true;
}

bool network_manager_get_link_status_text(NetworkManagerHandle* handle, FfiUuid uuid, char* buf,
                                          std::int32_t buf_len) {
    NetworkManagerHandle& h = checked(handle);
    require(buf != nullptr, "buf != null");
    require(buf_len >= 1, "buf_len >= 1");
    const net::link::LinkStatus value = h.manager.link_status(to_uuid(uuid));
    if (value.kind == net::link::LinkStatus::Unavailable) {
        return false;
    }
    copy_text(value.text(), buf, static_cast<std::size_t>(buf_len));
    return true;
}

bool network_manager_get_link_answer_sources(NetworkManagerHandle* handle, FfiUuid uuid, char* buf,
                                             std::int32_t buf_len) {
    NetworkManagerHandle& h = checked(handle);
    require(buf != nullptr, "buf != null");
    require(buf_len >= 1, "buf_len >= 1");
    const auto text = h.manager.link_answer_sources(to_uuid(uuid));
    if (!text) {
        return false;
    }
    copy_text(*text, buf, static_cast<std::size_t>(buf_len));
    return true;
}

bool network_manager_set_extended_link_stats_enabled(NetworkManagerHandle* handle, FfiUuid uuid,
                                                     bool enabled) {
    return checked(handle).manager.set_extended_link_stats_enabled(to_uuid(uuid), enabled);
}

bool network_manager_get_link_byte_totals(NetworkManagerHandle* handle, FfiUuid uuid,
                                          std::uint64_t* stats_out) {
    NetworkManagerHandle& h = checked(handle);
    require(stats_out != nullptr, "stats_out != null");
    const auto totals = h.manager.link_byte_totals(to_uuid(uuid));
    if (!totals) {
        return false;
    }
    stats_out[0] = (*totals)[0];
    stats_out[1] = (*totals)[1];
    return true;
}

bool network_manager_get_link_traffic(NetworkManagerHandle* handle, FfiUuid uuid, std::int32_t column,
                                      std::uint64_t* stats_out) {
    NetworkManagerHandle& h = checked(handle);
    require(stats_out != nullptr, "stats_out != null");
    require(column >= 0 && column <= 3, "column in 0..3");
    const auto values = h.manager.link_traffic(to_uuid(uuid), column);
    if (!values) {
        return false;
    }
    std::copy(values->begin(), values->end(), stats_out);
    return true;
}

bool network_manager_get_link_drop_counts(NetworkManagerHandle* handle, FfiUuid uuid,
                                          std::uint64_t* stats_out) {
    NetworkManagerHandle& h = checked(handle);
    require(stats_out != nullptr, "stats_out != null");
    const auto values = h.manager.link_drop_counts(to_uuid(uuid));
    if (!values) {
        return false;
    }
    std::copy(values->begin(), values->end(), stats_out);
    return true;
}

bool network_manager_get_link_foreign_counts(NetworkManagerHandle* handle, FfiUuid uuid,
                                             std::uint64_t* counts_out) {
    NetworkManagerHandle& h = checked(handle);
    require(counts_out != nullptr, "counts_out != null");
    const auto values = h.manager.link_foreign_counts(to_uuid(uuid));
    if (!values) {
        return false;
    }
    std::copy(values->begin(), values->end(), counts_out);
    return true;
}

bool network_manager_get_time_since_handshake(NetworkManagerHandle* handle, FfiUuid uuid,
                                              std::uint64_t* time_ns_out) {
    NetworkManagerHandle& h = checked(handle);
    require(time_ns_out != nullptr, "time_ns_out != null");
    const auto value = h.manager.time_since_handshake(to_uuid(uuid));
    if (!value || !*value) {
        return false;
    }
    *time_ns_out = static_cast<std::uint64_t>(**value);
    return true;
}

bool network_manager_get_time_since_last_received(NetworkManagerHandle* handle, FfiUuid uuid,
                                                  std::uint64_t* time_ns_out) {
    NetworkManagerHandle& h = checked(handle);
    require(time_ns_out != nullptr, "time_ns_out != null");
    const auto value = h.manager.time_since_last_received(to_uuid(uuid));
    if (!value) {
        return false;
    }
    *time_ns_out = *value ? static_cast<std::uint64_t>(**value)
                          : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return true;
}

void network_manager_take_extended_link_stats(NetworkManagerHandle* handle, FfiUuid uuid,
                                              PodVec<net::link::ExtendedLinkStat>* stats_out) {
    NetworkManagerHandle& h = checked(handle);
    require(stats_out != nullptr, "stats_out != null");
    const auto records = h.manager.take_extended_link_stats(to_uuid(uuid));
    if (!records) {
        return;
    }
    for (const net::link::ExtendedLinkStat& record : *records) {
        if (stats_out->len >= stats_out->capacity) {
            Kavo::pod_vec_grow(stats_out, 1, sizeof(net::link::ExtendedLinkStat));
        }
        stats_out->data[stats_out->len] = record;
        stats_out->len += 1;
    }
}

bool network_manager_add_link(NetworkManagerHandle* handle, const FfiLinkSettings* settings) {
    return add_or_update(checked(handle), settings, false, false);
}

bool network_manager_update_link(NetworkManagerHandle* handle, const FfiLinkSettings* settings, bool soft) {
    return add_or_update(checked(handle), settings, true, soft);
}

void network_manager_remove_link(NetworkManagerHandle* handle, FfiUuid uuid) {
    NetworkManagerHandle& h = checked(handle);
    const LinkUuid id = to_uuid(uuid);
    {
        std::unique_lock lock(h.settings_errors_mutex);
        h.settings_errors.erase(id);
    }
    h.manager.remove_link(id);
}

void network_manager_send_lltp_frame(NetworkManagerHandle* handle, const FfiFrameData* frame_data,
                                     std::int32_t max_packet_size, const FfiLinkFeedbacks* link_feedbacks,
                                     const void* bandwidth_control_settings,
                                     net::network_manager::GroupStatsCallback group_callback,
                                     net::network_manager::LinkStatsCallback link_callback, void* user) {
    NetworkManagerHandle& h = checked(handle);
    require(frame_data != nullptr, "frame_data != null");
    require(link_feedbacks != nullptr, "link_feedbacks != null");
    require(bandwidth_control_settings != nullptr, "bandwidth_control_settings != null");
    require_non_negative(frame_data->length, "frame length");
    require_non_negative(link_feedbacks->count, "link feedback count");
    net::network_manager::FrameSender* sender = h.manager.frame_sender();
    if (sender == nullptr) {
        return;
    }
    net::network_manager::FrameHandOver frame;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    if (frame_data->data != nullptr && frame_data->length > 0) {
        bytes->assign(frame_data->data, frame_data->data + frame_data->length);
    }
    frame.frame = std::move(bytes);
    frame.max_packet_size = max_packet_size;
    if (link_feedbacks->records != nullptr && link_feedbacks->count > 0) {
        frame.link_feedbacks.assign(link_feedbacks->records, link_feedbacks->records + link_feedbacks->count);
    }
    frame.feedback_age_ns = link_feedbacks->age_ns;
    frame.bandwidth_control_settings = bandwidth_control_settings;
    frame.group_callback = group_callback;
    frame.link_callback = link_callback;
    frame.user = user;
    sender->send_frame(h.manager, std::move(frame));
}

void network_manager_get_send_statistics(NetworkManagerHandle* handle,
                                         PodVec<net::network_manager::FrameSendRecord>* statistics) {
    NetworkManagerHandle& h = checked(handle);
    require(statistics != nullptr, "statistics != null");
    const auto records = h.manager.send_statistics();
    if (records.empty()) {
        return;
    }
    const std::int64_t new_length =
        static_cast<std::int64_t>(statistics->len) + static_cast<std::int64_t>(records.size());
    require(new_length <= INT32_MAX, "statistics length fits i32");
    if (new_length > statistics->capacity) {
        Kavo::pod_vec_grow(statistics, static_cast<std::int32_t>(records.size()),
                           sizeof(net::network_manager::FrameSendRecord));
    }
    std::memcpy(statistics->data + statistics->len, records.data(),
                records.size() * sizeof(net::network_manager::FrameSendRecord));
    statistics->len = static_cast<std::int32_t>(new_length);
}

float network_manager_get_send_fps(NetworkManagerHandle* handle) {
    return checked(handle).manager.send_fps();
}

float network_manager_get_send_bitrate_mbps(NetworkManagerHandle* handle) {
    return checked(handle).manager.send_bitrate_mbps();
}

void network_manager_send(NetworkManagerHandle* handle, const std::uint8_t* data, std::int32_t data_size,
                          std::int32_t type) {
    NetworkManagerHandle& h = checked(handle);
    require(data != nullptr, "data != null");
    require_non_negative(data_size, "data_size");
    require(type >= 0 && type <= 7, "type is a NetworkPacketType value");
    h.manager.send(std::span<const std::uint8_t>(data, static_cast<std::size_t>(data_size)),
                   static_cast<std::uint8_t>(type));
}

std::int32_t network_manager_receive(NetworkManagerHandle* handle, std::uint8_t* buf, std::int32_t buf_len,
                                     std::int32_t type, std::int32_t timeout_ms) {
    return network_manager_receive_with_origin(handle, buf, buf_len, type, timeout_ms, nullptr);
}

std::int32_t network_manager_receive_with_origin(NetworkManagerHandle* handle, std::uint8_t* buf,
                                                 std::int32_t buf_len, std::int32_t type, std::int32_t timeout_ms,
                                                 std::uint8_t* origin) {
    return network_manager_receive_with_source(handle, buf, buf_len, type, timeout_ms, origin, nullptr, 0);
}

std::int32_t network_manager_receive_with_source(NetworkManagerHandle* handle, std::uint8_t* buf,
                                                 std::int32_t buf_len, std::int32_t type, std::int32_t timeout_ms,
                                                 std::uint8_t* origin, char* source, std::int32_t source_len) {
    NetworkManagerHandle& h = checked(handle);
    require_non_negative(source_len, "source_len");
    require(buf != nullptr, "buf != null");
    require_non_negative(buf_len, "buf_len");
    require_non_negative(timeout_ms, "timeout_ms");
    const std::uint8_t queued =
        checked_queued_type(type, "Keep alive packets should be handled at receive time!");
    auto outcome = h.manager.receive(queued, std::chrono::milliseconds(timeout_ms));
    if (outcome.reason != net::network_manager::ReceiveOutcome::Reason::Packet) {
        return -1;
    }
    const net::link::ReceivedBytes& payload = outcome.packet.data;
    if (payload.size() > static_cast<std::size_t>(buf_len)) {
        // Neither cut (a corrupt message) nor written past the caller's buffer.
        const int row = net::link::queued_type_row(queued);
        if (std::uint64_t held = 0; row >= 0 && h.oversized_log[row].allow(&held)) {
            const std::string from =
                outcome.packet.source.is_set() ? outcome.packet.source.to_string() : std::string("an unknown sender");
            KAVO_TAG_LOG(3, kNetworkManagerThreadedApiTag,
                         "Dropped a %s payload of %zu bytes from %s that does not fit the %d-byte receive buffer%s",
                         net::link::packet_type_name(queued), payload.size(), from.c_str(), buf_len,
                         Kavo::log_suppressed_note(held).c_str());
        }
        return -1;
    }
    if (!payload.empty()) {
        std::memcpy(buf, payload.data(), payload.size());
    }
    if (origin != nullptr) {
        *origin = static_cast<std::uint8_t>((outcome.packet.from_peer ? kReceiveFromPeer : 0) |
                                            (outcome.packet.encrypted ? kReceiveEncrypted : 0));
    }
    if (source != nullptr && source_len > 0) {
        const std::string text = outcome.packet.source.is_set() ? outcome.packet.source.to_string() : std::string();
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(source_len - 1));
        std::memcpy(source, text.data(), n);
        source[n] = '\0';
    }
    return static_cast<std::int32_t>(payload.size());
}

void network_manager_interrupt_receive(NetworkManagerHandle* handle, std::int32_t type) {
    NetworkManagerHandle& h = checked(handle);
    h.manager.interrupt_receive(
        checked_queued_type(type, "Keepalive packets should be handled at receive time!"));
}
