#pragma once
// net::network_manager_threaded_api: the flat function interface through which
// the engine reaches the network side. Plain functions over an opaque handle;
// caller-owned buffers; PodVec outputs grown with Kavo::pod_vec_grow. A null
// pointer, a negative size, count or timeout, or a type without a receive
// queue is a broken contract: the process ends with "assertion failed: ..."
// rather than an error crossing the interface. Every function may be called
// from any thread.

#include <cstdint>

#include "net/link/ffi_link_settings.h"
#include "net/link/extended_link_stat.h"
#include "net/link/frame_send_records.h"
#include "utils/pod_vec.h"

extern "C" {

typedef struct NetworkManagerHandle NetworkManagerHandle;

// A link's 16-byte uuid, passed by value.
typedef struct FfiUuid {
    std::uint8_t bytes[16];
} FfiUuid;

// kind: 0 inactive .. 5 established; texts NUL-terminated, cut to 63 bytes.
typedef struct LinkStatusRecord {
    std::int32_t kind;
    char local_text[64];
    char remote_text[64];
} LinkStatusRecord;

typedef struct FfiFrameData {
    std::int32_t length;
    const std::uint8_t* data;
} FfiFrameData;

typedef struct FfiLinkFeedbacks {
    std::int32_t count;
    const net::network_manager::ZirodavaLinkFeedback* records;
    std::uint64_t age_ns;
} FfiLinkFeedbacks;

// tunnel_rekey_after_ns: the encrypted links' rekey time; 0 for the protocol's.
NetworkManagerHandle* network_manager_create(bool without_frame_sender, int64_t tunnel_rekey_after_ns);
void network_manager_destroy(NetworkManagerHandle* handle);

// Key pairs (no handle needed).
bool network_manager_generate_key_pair(const char* path);
// Writes the 44-character public-key text and a NUL; buf_len must be >= 45.
bool network_manager_get_public_key(const char* key_pair_path, char* buf, std::int32_t buf_len);

// Errors: severity 0 none, 1 "Creating link...", 2 an error. The text is
// owned by the network side until network_manager_free_string.
std::int32_t network_manager_link_error_count(NetworkManagerHandle* handle);
std::uint8_t network_manager_get_link_error(NetworkManagerHandle* handle, FfiUuid uuid, char** error_str);
void network_manager_free_string(char* text);

// Queries: false when no link has the uuid (some also while links change).
bool network_manager_get_link_index(NetworkManagerHandle* handle, FfiUuid uuid, std::int32_t* index);
bool network_manager_get_link_status(NetworkManagerHandle* handle, FfiUuid uuid, LinkStatusRecord* status);
// Which local address the link answers its peer from, as text ("198.18.0.1:47001
// from 198.18.0.10"; "" when the system picks it), cut to fit buf; false
// without such a link.
bool network_manager_get_link_answer_sources(NetworkManagerHandle* handle, FfiUuid uuid, char* buf,
                                             std::int32_t buf_len);
bool network_manager_get_link_status_text(NetworkManagerHandle* handle, FfiUuid uuid, char* buf,
                                          std::int32_t buf_len);
bool network_manager_set_extended_link_stats_enabled(NetworkManagerHandle* handle, FfiUuid uuid,
                                                     bool enabled);
// stats_out[0] received bytes, stats_out[1] sent bytes.
bool network_manager_get_link_byte_totals(NetworkManagerHandle* handle, FfiUuid uuid,
                                          std::uint64_t* stats_out);
// Six counters of column 0..3 (received datagrams, received bytes, sent
// datagrams, sent bytes) in row order Lltp, Audio, ComChannel, Feedback,
// ZirodavaStats, Configurator.
bool network_manager_get_link_traffic(NetworkManagerHandle* handle, FfiUuid uuid, std::int32_t column,
                                      std::uint64_t* stats_out);
// Four counters of dropped input: too short, oversized, unknown type, queue full.
bool network_manager_get_link_drop_counts(NetworkManagerHandle* handle, FfiUuid uuid,
                                          std::uint64_t* stats_out);
// Datagrams the link dropped for coming from another address than its
// established peer: eight counters, one per NetworkPacketType value (0..7).
bool network_manager_get_link_foreign_counts(NetworkManagerHandle* handle, FfiUuid uuid,
                                             std::uint64_t* counts_out);
bool network_manager_get_time_since_handshake(NetworkManagerHandle* handle, FfiUuid uuid,
                                              std::uint64_t* time_ns_out);
// Nanoseconds since the link last received a datagram; false for an unknown
// link, INT64_MAX in *time_ns_out while it never received one.
bool network_manager_get_time_since_last_received(NetworkManagerHandle* handle, FfiUuid uuid,
                                                  std::uint64_t* time_ns_out);
void network_manager_take_extended_link_stats(NetworkManagerHandle* handle, FfiUuid uuid,
                                              PodVec<net::link::ExtendedLinkStat>* stats_out);

// Links. True means only that the settings converted; the link is created
// later on the manager's thread and its creation error shows as a link error.
bool network_manager_add_link(NetworkManagerHandle* handle, const FfiLinkSettings* settings);
bool network_manager_update_link(NetworkManagerHandle* handle, const FfiLinkSettings* settings, bool soft);
void network_manager_remove_link(NetworkManagerHandle* handle, FfiUuid uuid);

// Frames.
void network_manager_send_lltp_frame(NetworkManagerHandle* handle, const FfiFrameData* frame_data,
                                     std::int32_t max_packet_size, const FfiLinkFeedbacks* link_feedbacks,
                                     const void* bandwidth_control_settings,
                                     net::network_manager::GroupStatsCallback group_callback,
                                     net::network_manager::LinkStatsCallback link_callback, void* user);
void network_manager_get_send_statistics(NetworkManagerHandle* handle,
                                         PodVec<net::network_manager::FrameSendRecord>* statistics);
float network_manager_get_send_fps(NetworkManagerHandle* handle);
float network_manager_get_send_bitrate_mbps(NetworkManagerHandle* handle);

// Typed datagrams. type: a NetworkPacketType value (0..7).
void network_manager_send(NetworkManagerHandle* handle, const std::uint8_t* data, std::int32_t data_size,
                          std::int32_t type);
// The payload length, or -1 (timed out, closed, interrupted, or a payload
// larger than buf_len, which is then dropped with a warning). Types 5 and 7 abort.
std::int32_t network_manager_receive(NetworkManagerHandle* handle, std::uint8_t* buf, std::int32_t buf_len,
                                     std::int32_t type, std::int32_t timeout_ms);
// The same, and where the payload came from in *origin (may be null):
// kReceiveFromPeer when it came from the link's established peer,
// kReceiveEncrypted when through an encrypted link.
enum : std::uint8_t { kReceiveFromPeer = 1, kReceiveEncrypted = 2 };
std::int32_t network_manager_receive_with_origin(NetworkManagerHandle* handle, std::uint8_t* buf,
                                                 std::int32_t buf_len, std::int32_t type, std::int32_t timeout_ms,
                                                 std::uint8_t* origin);
// The same, and the sender's address as text ("127.0.0.1:47000", "" when the
// tunnel did not say) into source, NUL-terminated and cut to source_len - 1
// characters (source may be null; source_len 0 writes nothing).
std::int32_t network_manager_receive_with_source(NetworkManagerHandle* handle, std::uint8_t* buf,
                                                 std::int32_t buf_len, std::int32_t type, std::int32_t timeout_ms,
                                                 std::uint8_t* origin, char* source, std::int32_t source_len);
void network_manager_interrupt_receive(NetworkManagerHandle* handle, std::int32_t type);

} // extern "C"

namespace net::network_manager {
class NetworkManager;
}
// The manager behind a handle, for network-side modules that take it directly
// (the LLTP receive facade, the configurator). Valid until the handle is destroyed.
net::network_manager::NetworkManager* network_manager_raw_handle(NetworkManagerHandle* handle);
