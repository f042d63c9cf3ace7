#pragma once
// Messages between a configurator client (operator station) and the
// configurator server inside a streamer, and their compact binary encoding.
//
// Encoding: fixed-width little-endian fields, no padding. bool = 1 byte (0/1,
// anything else refused); enum = u32 variant index then the variant's fields;
// string = u64 byte count + UTF-8 bytes (invalid UTF-8 refused); byte vector
// and vector of records = u64 count + elements. Decoding reads from the front
// and ignores bytes after a complete message; running out of bytes, a variant
// index out of range, a bad bool or bad UTF-8 make the message undecodable.
//
//   PlayerToZirodavaMessage (client -> server, TLS frame or link datagram):
//     0 Configure {width i32, height i32, bitrate_mbps r32}      16 bytes
//     1 Disconnect                                                 4 bytes
//     2 Mouse {x i32, y i32, left bool, right bool, center bool}  15 bytes
//     3 Events {vector of GuiEvent}                               12 + events
//     4 Clipboard {string}                                        12 + text
//   GuiEvent: 0 Key {key, scancode, action, mods: i32}            20 bytes
//             1 MouseButton {button, action, mods: i32}           16 bytes
//             2 Scroll {x_offset r64, y_offset r64}               20 bytes
//             3 Char {codepoint u32}                               8 bytes
//   PlayerToZirodavaUdpMessage: sequence_no u16, then the message.
//   ZirodavaToPlayerMessage (server -> client, TLS frame):
//     0 VideoFrame {codec u32 (0 H.264, 1 HEVC), frame bytes}     16 + frame
//     1 Clipboard {string}                                        12 + text
//   ZirodavaToPlayerUdpMessage (server -> client, com channel
//     "CLIPBOARD_MESSAGE_ID"): 0 Clipboard {string}

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/types.h"

namespace Kavo::configurator {

// --- Transport constants ---
// Link datagrams of the configurator (client input) carry this packet type.
constexpr i32 kConfiguratorPacketType = 6;
constexpr const char* kClipboardChannel = "CLIPBOARD_MESSAGE_ID";
constexpr u16 kDefaultConfiguratorPort = 31000;
// DNS-SD service of the server.
constexpr const char* kServiceType = "_kavo_configurator._tcp.local";
constexpr const char* kServiceInstance = "KavoConfigurator";
constexpr const char* kServiceTxt = "path=/";
// Largest frame payload either side accepts or sends: an encoded video frame
// of the largest accepted access unit plus its message header.
constexpr u32 kMaxVideoFrameBytes = 8u * 1024u * 1024u;
constexpr u32 kMaxFramePayload = kMaxVideoFrameBytes + 64u;
// A side closes a TLS connection after this long without a complete frame.
constexpr i64 kReadTimeoutMs = 5000;

// --- GUI events ---
struct GuiEventKey {
    i32 key = 0;
    i32 scancode = 0;
    i32 action = 0;
    i32 mods = 0;
    bool operator==(const GuiEventKey&) const = default;
};
struct GuiEventMouseButton {
    i32 button = 0; // 0 left, 1 right, 2 middle
    i32 action = 0;
    i32 mods = 0;
    bool operator==(const GuiEventMouseButton&) const = default;
};
struct GuiEventScroll {
    r64 x_offset = 0.0;
    r64 y_offset = 0.0;
    bool operator==(const GuiEventScroll&) const = default;
};
struct GuiEventChar {
    u32 codepoint = 0;
    bool operator==(const GuiEventChar&) const = default;
};
using GuiEvent = std::variant<GuiEventKey, GuiEventMouseButton, GuiEventScroll, GuiEventChar>;

// --- Client to server ---
struct Configure {
    i32 width = 0;
    i32 height = 0;
    r32 bitrate_mbps = 0.0f;
    bool operator==(const Configure&) const = default;
};
struct Disconnect {
    bool operator==(const Disconnect&) const = default;
};
struct Mouse {
    i32 x = 0;
    i32 y = 0;
    bool left_mouse_pressed = false;
    bool right_mouse_pressed = false;
    bool center_mouse_pressed = false;
    bool operator==(const Mouse&) const = default;
};
struct Events {
    std::vector<GuiEvent> events;
    bool operator==(const Events&) const = default;
};
struct Clipboard {
    std::string text;
    bool operator==(const Clipboard&) const = default;
};
using PlayerToZirodavaMessage = std::variant<Configure, Disconnect, Mouse, Events, Clipboard>;

struct PlayerToZirodavaUdpMessage {
    u16 sequence_no = 0;
    PlayerToZirodavaMessage message;
    bool operator==(const PlayerToZirodavaUdpMessage&) const = default;
};

// --- Server to client ---
enum class VideoFrameCodec : u32 { H264 = 0, Hevc = 1 };

struct VideoFrame {
    VideoFrameCodec codec = VideoFrameCodec::H264;
    std::vector<u8> frame;
    bool operator==(const VideoFrame&) const = default;
};
using ZirodavaToPlayerMessage = std::variant<VideoFrame, Clipboard>;

// The one-variant com channel message: its Clipboard text.
struct ZirodavaToPlayerUdpMessage {
    std::string text;
    bool operator==(const ZirodavaToPlayerUdpMessage&) const = default;
};

// --- Encoding (appends to out) ---
void encode(const PlayerToZirodavaMessage& message, std::vector<u8>* out);
void encode(const PlayerToZirodavaUdpMessage& message, std::vector<u8>* out);
void encode(const ZirodavaToPlayerMessage& message, std::vector<u8>* out);
void encode(const ZirodavaToPlayerUdpMessage& message, std::vector<u8>* out);
// A VideoFrame straight from the encoder's bytes (one copy).
void encode_video_frame(VideoFrameCodec codec, std::span<const u8> frame, std::vector<u8>* out);

// --- Decoding: false (with a reason) when undecodable; out is then unspecified ---
bool decode(std::span<const u8> bytes, PlayerToZirodavaMessage* out, std::string* error);
bool decode(std::span<const u8> bytes, PlayerToZirodavaUdpMessage* out, std::string* error);
bool decode(std::span<const u8> bytes, ZirodavaToPlayerMessage* out, std::string* error);
bool decode(std::span<const u8> bytes, ZirodavaToPlayerUdpMessage* out, std::string* error);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// The text with malformed UTF-8 sequences replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

// Link sequence rule: d = (s - last) mod 65536 is accepted when 1 <= d <= 32768,
// or whatever it is once more than 25 messages were rejected in a row. The
// first message after start or after the link went quiet (`fresh`) is taken
// whatever its number, so a client whose numbering starts elsewhere loses
// nothing.
struct LinkSequence {
    u16 last = 0;
    i32 rejectCount = 0;
    bool fresh = true;
    // Accepting resets the reject count; refusing increments it.
    bool accept(u16 sequence);
};

} // namespace Kavo::configurator
