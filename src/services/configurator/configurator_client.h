#pragma once
// The operator side of the configurator: flat functions over an opaque handle.
//
// The client keeps one mutual-TLS connection to a streamer's configurator
// server (its own thread, configurator_connection.h), sends the wanted output
// size and bit rate, the mouse, GUI events and clipboard text, and hands each
// received encoded frame to the registered frame callbacks. Input may instead
// go as link datagrams (packet type 6) through a network manager; the
// streamer's clipboard then arrives on the com channel "CLIPBOARD_MESSAGE_ID".
//
// Called on one thread (the render thread). The client lock is never held
// while waiting for queue room or for the connection thread, so the
// connection thread can always store what it receives.

#include <string>

#include "services/configurator/configurator_tls.h"
#include "utils/pod_vec.h"
#include "utils/types.h"
#include "utils/uuid.h"

typedef struct NetworkManagerHandle NetworkManagerHandle;

namespace Kavo {

class ComChannelManager;

// 12 bytes: window pixels and the three buttons (1 = pressed).
struct ConfiguratorMouseState {
    i32 x = 0;
    i32 y = 0;
    u8 left = 0;
    u8 right = 0;
    u8 center = 0;
    u8 padding = 0;
};
static_assert(sizeof(ConfiguratorMouseState) == 12);

// 24 bytes: kind at 0, payload at 8 (the layout of GuiEventRecord):
//   0 key: key, scancode, action, mods (i32); 1 mouse button: button, action,
//   mods (i32); 2 scroll: x, y (r64); 3 character: codepoint (u32).
// Any other kind is sent as a key event.
struct ConfiguratorClientEvent {
    u32 kind = 0;
    u8 padding[4] = {};
    u8 payload[16] = {};
};
static_assert(sizeof(ConfiguratorClientEvent) == 24);

// Called on the connection thread with the client lock held (must not call
// back into the client); the bytes are valid only during the call.
// codec: 0 H.264, 1 H.265.
using ConfiguratorFrameCallback = void (*)(const u8* data, u32 length, u8 codec, void* user);

struct ConfiguratorClientHandle;

ConfiguratorClientHandle* configurator_client_create();
// Stops the connection (waiting for its thread) and frees the handle.
void configurator_client_destroy(ConfiguratorClientHandle* handle);
// The TLS files used from the next connection attempt on.
void configurator_client_set_tls_files(ConfiguratorClientHandle* handle, const configurator::TlsFiles& files);
bool configurator_client_is_connected(ConfiguratorClientHandle* handle);
// Why the client has no picture: the end of its last session (a connection
// error, no picture for 5 s, or its stream taken by another client), empty
// once a frame arrives. While streamTaken, the upkeep makes no new attempt
// (it would take the stream back, and two clients would take it from each
// other every few seconds) until configurator_client_disconnect.
struct ConfiguratorSessionEnd {
    bool streamTaken = false;
    std::string reason;
};
ConfiguratorSessionEnd configurator_client_session_end(ConfiguratorClientHandle* handle);
// Connection upkeep, called every frame while the remote GUI is shown: builds
// the connection (at most one attempt a second, the first more than a second
// after creation), drops it after 5 s without a video frame, then queues
// Configure (also the keep-alive the server needs). bind and server: "host:port".
void configurator_client_connect(ConfiguratorClientHandle* handle, const char* bindAddress, const char* serverAddress,
                                 i32 width, i32 height, r32 bitrateMbps);
// Queues Disconnect, then stops and drops the connection; the next connect
// tries again, also after the stream was taken.
void configurator_client_disconnect(ConfiguratorClientHandle* handle);
void configurator_client_send_configure(ConfiguratorClientHandle* handle, i32 width, i32 height, r32 bitrateMbps,
                                        NetworkManagerHandle* network);
void configurator_client_send_disconnect(ConfiguratorClientHandle* handle, NetworkManagerHandle* network);
// network null: over the TLS connection; otherwise as link datagrams.
void configurator_client_send_mouse(ConfiguratorClientHandle* handle, ConfiguratorMouseState mouse,
                                    NetworkManagerHandle* network);
// Over a link in groups of at most 16 events; over TLS in one message.
void configurator_client_send_events(ConfiguratorClientHandle* handle, const ConfiguratorClientEvent* events,
                                     i32 count, NetworkManagerHandle* network);
// Invalid UTF-8 is replaced by U+FFFD.
void configurator_client_send_clipboard(ConfiguratorClientHandle* handle, const char* text,
                                        NetworkManagerHandle* network);
// One callback per user pointer (a second add replaces the first).
void configurator_client_add_frame_callback(ConfiguratorClientHandle* handle, ConfiguratorFrameCallback callback,
                                            void* user);
void configurator_client_remove_frame_callback(ConfiguratorClientHandle* handle, void* user);
// Reads this frame's clipboard messages of the link (the last decodable one
// wins). Defined apart (configurator_client_com_channel.cpp).
void configurator_client_poll_clipboard(ConfiguratorClientHandle* handle, const Uuid& linkUuid,
                                        ComChannelManager* comChannelManager);
// Takes the pending streamer clipboard text: at most size - 1 bytes and a NUL.
bool configurator_client_take_clipboard(ConfiguratorClientHandle* handle, char* buffer, i32 size);

// 72 bytes: one discovered server.
struct ConfiguratorServerInfo {
    char name[64] = {}; // instance name without ".local", NUL-terminated, at most 63 bytes
    u16 port = 0;
    u8 zero[2] = {};
    u8 address[4] = {}; // IPv4, network order
};
static_assert(sizeof(ConfiguratorServerInfo) == 72);

// The interface the mDNS browser uses (IPv4 address; empty: the system's
// default, the initial choice). Takes effect when the browser starts, at the
// first configurator_client_get_servers.
void configurator_client_set_mdns_interface(ConfiguratorClientHandle* handle, const std::string& interfaceAddress);
// Appends one record per server the browser currently knows (none when the
// browser could not be created).
void configurator_client_get_servers(ConfiguratorClientHandle* handle, PodVec<ConfiguratorServerInfo>* servers);

// --- Internals shared with the connection thread and the com channel side ---
namespace configurator {
struct ZirodavaToPlayerUdpMessage;
// The next link sequence number (starts at 64511; tests).
u16 client_next_link_sequence(ConfiguratorClientHandle* handle);
void client_set_pending_clipboard(ConfiguratorClientHandle* handle, std::string text);
} // namespace configurator

} // namespace Kavo
