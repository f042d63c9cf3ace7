#pragma once
// Wire format between the program (client) and kavo_crash_handler_server over
// a local stream socket. Every message is an 8-byte header followed by the
// payload:
//
//   offset 0  u32 kind, little-endian
//   offset 4  u32 payload length in bytes, little-endian
//   offset 8  payload
//
// Kinds:
//   0   client -> server  crash request, payload: CrashContext (20 bytes)
//   1   server -> client  the dump was written (empty payload)
//   304 client -> server  keepalive, payload: the 9 bytes "keepalive"
//   404 client -> server  crash information, one compact JSON object
//
// Both ends are built from this header; the values are fixed by the deployed
// server and must not change.

#include <cstring>

#include "utils/types.h"

namespace kavo_crash_handler {

constexpr u32 kMessageCrashRequest = 0;
constexpr u32 kMessageCrashAck = 1;
constexpr u32 kMessageKeepalive = 304;
constexpr u32 kMessageCrashInfo = 404;

constexpr u32 kHeaderSize = 8;
constexpr char kKeepalivePayload[] = "keepalive"; // sent without the NUL
constexpr u32 kKeepaliveSize = 9;
// The server refuses larger payloads (crash information is a few hundred bytes).
constexpr u32 kMaxPayload = 64 * 1024;

// Crash request payload, little-endian, packed:
//   offset 0  u32 thread id of the crashing thread
//   offset 4  i32 signal number
//   offset 8  i32 signal code (si_code)
//   offset 12 u64 address of the CrashRecord in the client's memory
constexpr u32 kCrashContextSize = 20;

struct CrashContext {
    u32 threadId = 0;
    i32 signal = 0;
    i32 code = 0;
    u64 recordAddress = 0;
};

// Copied into a static CrashRecord by the signal handler so that the server
// can read the faulting thread's siginfo and register state out of the
// client's memory. magic/version guard against a stale or foreign address.
constexpr u64 kCrashRecordMagic = 0x4b41564f43525348ull; // "KAVOCRSH"
constexpr u32 kCrashRecordVersion = 1;

inline void put_u32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
inline u32 get_u32(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}
inline void put_u64(u8* p, u64 v) {
    put_u32(p, static_cast<u32>(v));
    put_u32(p + 4, static_cast<u32>(v >> 32));
}
inline u64 get_u64(const u8* p) {
    return u64(get_u32(p)) | (u64(get_u32(p + 4)) << 32);
}

inline void encode_header(u8 out[kHeaderSize], u32 kind, u32 length) {
    put_u32(out, kind);
    put_u32(out + 4, length);
}

inline void encode_crash_context(const CrashContext& c, u8 out[kCrashContextSize]) {
    put_u32(out, c.threadId);
    put_u32(out + 4, static_cast<u32>(c.signal));
    put_u32(out + 8, static_cast<u32>(c.code));
    put_u64(out + 12, c.recordAddress);
}

inline CrashContext decode_crash_context(const u8 in[kCrashContextSize]) {
    CrashContext c;
    c.threadId = get_u32(in);
    c.signal = static_cast<i32>(get_u32(in + 4));
    c.code = static_cast<i32>(get_u32(in + 8));
    c.recordAddress = get_u64(in + 12);
    return c;
}

} // namespace kavo_crash_handler
