#pragma once
// The streamer side of the configurator: flat functions over an opaque handle.
//
// Once started, a runtime thread accepts configurator clients over mutual TLS
// on 0.0.0.0:port (every IPv4 interface, unless set otherwise) and serves each on its own connection: a reader that applies
// the client's messages to the shared state (a connection silent for 5 s is
// closed) and a writer that sends the encoded output frames queued for it
// (16 payloads at most; the render thread never waits on the network). Client
// input also arrives in link datagrams of packet type 6, drained by update.
//
// Every function takes the state mutex for its own short duration; any thread
// may call them. A null pointer where one is required ends the process with
// "assertion failed: !<argument>.is_null()".
//
// Dependencies: asio with OpenSSL (TLS), the link layer's flat interface
// (datagrams), the com channel manager (clipboard out).

#include <string>

#include "services/configurator/configurator_tls.h"
#include "math/vec.h"
#include "utils/types.h"

typedef struct NetworkManagerHandle NetworkManagerHandle;

namespace Kavo {

class ComChannelManager;

// The client's wish, its size as served (within the view bound); before any
// Configure: 0 x 0 at 2.0 Mbit/s.
struct ConfiguratorConfig {
    i32 width = 0;
    i32 height = 0;
    r32 bitrate_mbps = 2.0f;
};

// The client's mouse; all zero before any Mouse message. Its position is in
// the client's view, each coordinate within +-kConfiguratorPointerBound: a
// client may point beyond its view (a drag that leaves it), never so far that
// the window's float position stops being the integer it was (every integer
// up to 2^24 is exact in a float) or overflows the integers it is read back as.
constexpr i32 kConfiguratorPointerBound = 1 << 24;
struct ConfiguratorMouse {
    i32 x = 0;
    i32 y = 0;
    u8 left = 0;   // button 0
    u8 right = 0;  // button 1
    u8 middle = 0; // button 2
};

// One GUI input event in the window's queued-event layout: kind, 4 bytes of
// padding, then the payload at offset 8.
//   0 key: key, scancode, action, mods (i32 at 8, 12, 16, 20)
//   1 mouse button: button, action, mods (i32 at 8, 12, 16)
//   2 scroll: x_offset, y_offset (r64 at 8, 16)
//   3 character: codepoint (u32 at 8)
struct GuiEventRecord {
    u32 kind = 0;
    u8 padding[4] = {};
    u8 payload[16] = {};
};
static_assert(sizeof(GuiEventRecord) == 24);

struct ConfiguratorServerHandle;

// Events kept: on arrival of a batch, older ones beyond this many are dropped.
constexpr std::size_t kConfiguratorEventQueueLimit = 128;

ConfiguratorServerHandle* configurator_server_create();
// Stops a started server (joining its threads) and frees the handle.
void configurator_server_destroy(ConfiguratorServerHandle* handle);
// The authority, certificate and key the server uses from the next start on.
void configurator_server_set_tls_files(ConfiguratorServerHandle* handle, const configurator::TlsFiles& files);
// Starts the runtime thread; a server already running is stopped first. A
// missing or refused TLS file or a port that cannot be bound is logged, and
// the server then does not listen. While listening it advertises itself over
// mDNS ("KavoConfigurator", "_kavo_configurator._tcp.local", TXT "path=/").
void configurator_server_start(ConfiguratorServerHandle* handle, u16 port);
// The interface the mDNS advertisement uses from the next start on: its IPv4
// address, empty for the system's default (the initial choice); disabled:
// no advertisement.
void configurator_server_set_mdns(ConfiguratorServerHandle* handle, const std::string& interfaceAddress,
                                  bool enabled);
// The IPv4 address the listener binds from the next start on: "0.0.0.0"
// (every interface) until set. Tests keep their traffic on 127.0.0.1.
void configurator_server_set_listen_address(ConfiguratorServerHandle* handle, const std::string& address);
// The port the listener is bound to (the system's choice for port 0); 0
// while not listening. Waits up to timeoutMs for the runtime thread to bind.
u16 configurator_server_listening_port(ConfiguratorServerHandle* handle, i32 timeoutMs);
// The encoder's largest sides and the output's own size, which bound a
// client's view from then on (configurator_view_size,
// common/encoder_settings_utils.h): the size a client asks for is served
// within the largest sides, 16 pixels a side at least, and no larger than a
// player of the output takes; get_config reads the size served. 4096 x 4096
// and 1920 x 1080 until set.
void configurator_server_set_view_bound(ConfiguratorServerHandle* handle, Vec2i largest, Vec2i outputSize);
// length 1..8 MiB and codec 0 (H.264) or 1 (HEVC), else nothing is sent.
void configurator_server_send_video_frame(ConfiguratorServerHandle* handle, const u8* data, i32 length, i32 codec);
// Per frame: drains link datagrams (type 6) and sends the clipboard text on the
// com channel. Defined apart (configurator_server_update.cpp).
void configurator_server_update(ConfiguratorServerHandle* handle, NetworkManagerHandle* network,
                                ComChannelManager* comChannelManager);
// The frame work that needs neither: the link's 5-second silence rule.
void configurator_server_update_timers(ConfiguratorServerHandle* handle);
void configurator_server_get_config(ConfiguratorServerHandle* handle, ConfiguratorConfig* config);
bool configurator_server_is_connected(ConfiguratorServerHandle* handle);
bool configurator_server_is_link_active(ConfiguratorServerHandle* handle);
void configurator_server_latch_connected(ConfiguratorServerHandle* handle);
// A number that changes whenever a client's input ends (a Disconnect, its
// connection's end, another client taking the stream, the link's silence):
// its buttons are released and its queued events dropped then, and whoever
// replays its input releases what it pressed.
u64 configurator_server_input_session(ConfiguratorServerHandle* handle);
// Whether a client took the stream since the last call (its handshake, or a
// Configure while no client was connected): its first picture should be a
// start point, as for a new size. True once per taking.
bool configurator_server_take_start_point(ConfiguratorServerHandle* handle);
void configurator_server_get_mouse(ConfiguratorServerHandle* handle, ConfiguratorMouse* mouse);
// *eventsCount: capacity in, events written out (the oldest first, removed).
void configurator_server_poll_events(ConfiguratorServerHandle* handle, GuiEventRecord* events, i32* eventsCount);
// Takes waiting client clipboard text: at most capacity - 1 bytes and a NUL.
bool configurator_server_get_clipboard(ConfiguratorServerHandle* handle, char* buffer, i32 capacity);
void configurator_server_set_clipboard(ConfiguratorServerHandle* handle, const char* buffer);

// --- For the link-side update and tests ---
// Applies one received link datagram (payload without the type byte). The
// datagram counts only when it came over an encrypted link or while a
// TLS-authenticated client is connected; otherwise it is dropped (logged
// once). Undecodable datagrams are dropped and counted.
void configurator_server_apply_link_datagram(ConfiguratorServerHandle* handle, const u8* data, i32 length,
                                             bool fromEncryptedLink);
// Takes the streamer clipboard text waiting for the com channel, if any.
bool configurator_server_take_clipboard_out(ConfiguratorServerHandle* handle, std::string* text);
// Link datagrams dropped: undecodable, refused by the sequence rule, unauthenticated.
struct ConfiguratorLinkCounters {
    u64 undecodable = 0;
    u64 outOfOrder = 0;
    u64 unauthenticated = 0;
};
ConfiguratorLinkCounters configurator_server_link_counters(ConfiguratorServerHandle* handle);

// Connections from outside: held now (at most 16), of them in their TLS
// handshake (at most 8, each for 10 s at most; a newer connection takes the
// place of the oldest), and those beyond either bound since the server was
// made (refused, or taken in place of a handshake given up; named in the log
// at most once a second).
struct ConfiguratorConnectionCounts {
    i32 held = 0;
    i32 handshaking = 0;
    u64 refused = 0;
};
ConfiguratorConnectionCounts configurator_server_connection_counts(ConfiguratorServerHandle* handle);

} // namespace Kavo
