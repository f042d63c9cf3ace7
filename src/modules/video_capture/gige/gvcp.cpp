/*
 * Builds complete GVCP datagrams for register, memory and control requests, sends them over UDP,
 * and decodes acknowledge headers and discovery answers into structs. Each command builder except
 * the discovery one starts from a shared header helper and then writes its payload at fixed
 * offsets. Each sender first checks that the port can be used, then builds one datagram, hands it
 * over once and logs a failure. The caller supplies the request id, since an answer can be tied to
 * its request only through that id.
 */
#include "modules/video_capture/gige/gvcp.h"

#include <cstdio>
#include <cstring>

#include "network/threaded_udp_interface.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// The command channel's log lines name its source path, where these senders belong.
constexpr const char* kLogSource = "src/modules/video_capture/gig_e_command_channel";

// Shifts give the wire order whatever the host's byte order is: 0x0082 goes out as 00 82. The
// caller must have two writable bytes at out.
void put_u16(u8* out, u16 v) {
    out[0] = static_cast<u8>(v >> 8);
    out[1] = static_cast<u8>(v);
}

void put_u32(u8* out, u32 v) {
    out[0] = static_cast<u8>(v >> 24);
    out[1] = static_cast<u8>(v >> 16);
    out[2] = static_cast<u8>(v >> 8);
    out[3] = static_cast<u8>(v);
}


// The length counts only the payload, so a length of 8 gives a 16-byte datagram. The buffer starts
// as zeros, which lets builders leave reserved bytes untouched.
std::vector<u8> command(u16 code, u16 length, u16 requestId) {
    std::vector<u8> d(kGvcpHeaderBytes + length, 0);
    d[0] = kGvcpKey;
    d[1] = kGvcpFlagAckRequested;
    put_u16(&d[2], code);
    put_u16(&d[4], length);
    put_u16(&d[6], requestId);
    return d;
}

// A NUL-padded text field: up to its first zero byte, never past its width.
std::string field_text(const u8* field, u32 width) {
    // The search is bounded because a text that fills its field has no terminator: 16 characters
    // in a 16-byte field give n = 16.
    const void* nul = std::memchr(field, 0, width);
    const u32 n = nul ? static_cast<u32>(static_cast<const u8*>(nul) - field) : width;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// The senders test this before building anything, so a missing or idle port skips the request
// silently, and only a send that was tried and failed reaches the log.
bool can_send(UdpHandle* udp) { return udp != nullptr && udp_is_receiving(udp); }

bool send(UdpHandle* udp, const char* camera, const std::vector<u8>& datagram) {
    return udp_send_to(udp, camera, kGvcpPort, datagram.data(), static_cast<i32>(datagram.size()));
}

} // namespace

// Returns string literals, so the pointer stays valid and must not be freed. The default case
// makes the result non-null for every code, so it can go straight into a log format.
const char* gev_status_name(u16 status) {
    switch (status) {
    case 0x0000: return "GEV_STATUS_SUCCESS";
    case 0x0100: return "GEV_STATUS_PACKET_RESEND";
    case 0x8001: return "GEV_STATUS_NOT_IMPLEMENTED";
    case 0x8002: return "GEV_STATUS_INVALID_PARAMETER";
    case 0x8003: return "GEV_STATUS_INVALID_ADDRESS";
    case 0x8004: return "GEV_STATUS_WRITE_PROTECT";
    case 0x8005: return "GEV_STATUS_BAD_ALIGNMENT";
    case 0x8006: return "GEV_STATUS_ACCESS_DENIED";
    case 0x8007: return "GEV_STATUS_BUSY";
    case 0x800C: return "GEV_STATUS_PACKET_UNAVAILABLE";
    case 0x800D: return "GEV_STATUS_DATA_OVERRUN";
    case 0x800E: return "GEV_STATUS_INVALID_HEADER";
    case 0x8010: return "GEV_STATUS_PACKET_NOT_YET_AVAILABLE";
    case 0x8011: return "GEV_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY";
    case 0x8012: return "GEV_STATUS_PACKET_REMOVED_FROM_MEMORY";
    case 0x8013: return "GEV_STATUS_NO_REF_TIME";
    case 0x8014: return "GEV_STATUS_PACKET_TEMPORARILY_UNAVAILABLE";
    case 0x8015: return "GEV_STATUS_OVERFLOW";
    case 0x8016: return "GEV_STATUS_ACTION_LATE";
    case 0x8017: return "GEV_STATUS_LEADER_TRAILER_OVERFLOW";
    case 0x8FFF: return "GEV_STATUS_ERROR";
    default: return "unknown";
    }
}

// The size check has to come before the four reads, which touch bytes 0 to 7. The length field is
// passed on as received and not compared with the datagram's size, so payload reads must be
// bounded by the real size.
std::optional<GvcpAckHeader> parse_gvcp_ack_header(const u8* data, u32 length) {
    if (data == nullptr || length < kGvcpHeaderBytes) {
        return std::nullopt;
    }
    return GvcpAckHeader{gvcp_read_u16(data), gvcp_read_u16(data + 2), gvcp_read_u16(data + 4), gvcp_read_u16(data + 6)};
}

std::optional<GigEDeviceInfo> parse_discovery_ack(const u8* data, u32 length) {
    // Every fixed offset below relies on this exact size: the last field starts at 240 and ends at
    // 256. The null and length tests come first so that the header reads stay inside the datagram.
    if (data == nullptr || length != kGvcpDiscoveryAckBytes || data[0] != 0 ||
        gvcp_read_u16(data + 2) != kGvcpDiscoveryAck || gvcp_read_u16(data + 4) != kGvcpDiscoveryAckLength) {
        return std::nullopt;
    }
    GigEDeviceInfo info;
    const u8* mac = data + 18; // 2 high bytes at 18, 4 low bytes at 20
    char text[32];
    // The text needs 17 characters and a terminator, so it fits the 32-byte buffer. The buffer can
    // be reused for the IP address because the string has taken its copy by then.
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    info.macAddress = text;
    const u32 ip = gvcp_read_u32(data + 44);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    info.ipAddress = text;
    // Offsets count from the start of the datagram, header included. The text fields lie back to
    // back (80 + 32 = 112, 176 + 48 = 224), so changing one width moves all that follow.
    info.manufacturerName = field_text(data + 80, 32);
    info.modelName = field_text(data + 112, 32);
    info.deviceVersion = field_text(data + 144, 32);
    info.manufacturerSpecificInfo = field_text(data + 176, 48);
    info.serialNumber = field_text(data + 224, 16);
    info.userDefinedName = field_text(data + 240, 16);
    // Must come after the three fields it joins. An empty name still leaves its separating space.
    info.displayName = info.ipAddress + " " + info.manufacturerName + " " + info.modelName;
    return info;
}

// The command code and the request id are written out as bytes here, so they must be kept in step
// with kGvcpDiscoveryCmd and kGvcpDiscoveryRequestId.
std::array<u8, 8> build_discovery_cmd() {
    return {kGvcpKey, kGvcpFlagAckRequested, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF};
}

std::vector<u8> build_readreg_cmd(u16 requestId, u32 firstAddress, u32 registerCount, u16 lengthField) {
    std::vector<u8> d = command(kGvcpReadRegCmd, static_cast<u16>(4 * registerCount), requestId);
    // Replaces the length that command() derived from the register count. The buffer keeps its
    // size, so only the header field changes.
    put_u16(&d[4], lengthField);
    for (u32 i = 0; i < registerCount; ++i) {
        // Registers are 4 bytes apart: two registers from 0x0D00 ask for 0x0D00 and 0x0D04.
        put_u32(&d[kGvcpHeaderBytes + 4 * i], firstAddress + 4 * i);
    }
    return d;
}

std::vector<u8> build_writereg_cmd(u16 requestId, u32 address, u32 value) {
    std::vector<u8> d = command(kGvcpWriteRegCmd, 8, requestId);
    put_u32(&d[8], address);
    put_u32(&d[12], value);
    return d;
}

// The data must hold at least 4 x pairCount bytes. Pair 1, for example, has its address at byte 16
// and its value at byte 20; the value is copied without swapping, unlike in build_writereg_cmd.
std::vector<u8> build_writereg_words(u16 requestId, u32 firstAddress, const u8* data, u32 pairCount) {
    std::vector<u8> d = command(kGvcpWriteRegCmd, static_cast<u16>(8 * pairCount), requestId);
    for (u32 i = 0; i < pairCount; ++i) {
        put_u32(&d[kGvcpHeaderBytes + 8 * i], firstAddress + 4 * i);
        std::memcpy(&d[kGvcpHeaderBytes + 8 * i + 4], data + 4 * i, 4);
    }
    return d;
}

// The payload length is 8 whatever the count, because the command carries only the address and the
// count, not the data.
std::vector<u8> build_readmem_cmd(u16 requestId, u32 address, u16 count) {
    std::vector<u8> d = command(kGvcpReadMemCmd, 8, requestId);
    put_u32(&d[8], address);
    put_u16(&d[14], count); // bytes 12..13 reserved
    return d;
}

// The array reference makes the compiler enforce the data size. The payload is 4 + 8 = 12 bytes,
// the datagram 20, and the data goes out in the order given.
std::vector<u8> build_writemem_cmd(u16 requestId, u32 address, const u8 (&data)[kGvcpWriteMemDataBytes]) {
    std::vector<u8> d = command(kGvcpWriteMemCmd, 4 + kGvcpWriteMemDataBytes, requestId);
    put_u32(&d[8], address);
    std::memcpy(&d[12], data, kGvcpWriteMemDataBytes);
    return d;
}

void send_readreg_request(UdpHandle* udp, u16 requestId, const char* camera, u32 address) {
    if (can_send(udp) && !send(udp, camera, build_readreg_cmd(requestId, address, 1, 4))) {
        log_error(kLogSource, __func__, __LINE__, "Failed to send readreg packet");
    }
}

void send_read_reg_request(UdpHandle* udp, u16 requestId, const char* camera, u32 firstAddress, u16 byteCount) {
    if (!can_send(udp)) {
        return;
    }
    if (byteCount % 4 != 0) {
        log_error(kLogSource, __func__, __LINE__, "registers can only be fetched in 32 bit blocks");
    }
    if (!send(udp, camera, build_readreg_cmd(requestId, firstAddress, byteCount / 4u, byteCount))) {
        log_error(kLogSource, __func__, __LINE__, "Failed to send read reg packet");
    }
}

void writereg_cmd(UdpHandle* udp, u16 requestId, const char* camera, u32 address, u32 value) {
    if (can_send(udp) && !send(udp, camera, build_writereg_cmd(requestId, address, value))) {
        log_error(kLogSource, __func__, __LINE__, "Failed to send packet");
    }
}

void send_writereg_cmd(UdpHandle* udp, u16 requestId, const char* camera, u32 firstAddress,
                       const std::vector<u8>& data) {
    if (!can_send(udp) || data.empty()) {
        return;
    }
    if (data.size() % 4 != 0) {
        log_error(kLogSource, __func__, __LINE__, "Register send size must be divisible by 4");
    }
    const std::size_t words = data.size() / 4;
    // 63 pairs make 8 + 63 x 8 = 512 bytes. A larger block is dropped whole, not split, so callers
    // must divide it themselves.
    if (words > kGvcpMaxWriteRegPairs) {
        log_error(kLogSource, __func__, __LINE__, "Too large send size");
        return;
    }
    // One to three bytes pass the empty test above but make no whole word; this stops a command
    // without any pair from going out.
    if (words == 0) {
        return;
    }
    if (!send(udp, camera, build_writereg_words(requestId, firstAddress, data.data(), static_cast<u32>(words)))) {
        log_error(kLogSource, __func__, __LINE__, "Failed to send packet");
    }
}

void send_fetch_memory_request(UdpHandle* udp, u16 requestId, const char* camera, u32 address, u16 count) {
    if (!can_send(udp)) {
        return;
    }
    if (count % 4 != 0) {
        log_error(kLogSource, __func__, __LINE__, "memory can only be fetched in 32 bit blocks");
    }
    if (!send(udp, camera, build_readmem_cmd(requestId, address, count))) {
        log_error(kLogSource, __func__, __LINE__, "Failed to send read mem packet");
    }
}

void send_writemem_cmd(UdpHandle* udp, u16 requestId, const char* camera, u32 address,
                       const u8 (&data)[kGvcpWriteMemDataBytes]) {
    if (can_send(udp) && !send(udp, camera, build_writemem_cmd(requestId, address, data))) {
        log_error(kLogSource, __func__, __LINE__, "Failed to send packet");
    }
}

void send_exclusive_control_request(UdpHandle* udp, u16 requestId, const char* camera) {
    if (can_send(udp) && !send(udp, camera, build_writereg_cmd(requestId, kGevRegControlChannelPrivilege, 1))) {
        log_error(kLogSource, __func__, __LINE__, "Failed to send packet");
    }
}

void send_release_control(UdpHandle* udp, u16 requestId, const char* camera) {
    if (can_send(udp) && !send(udp, camera, build_writereg_cmd(requestId, kGevRegControlChannelPrivilege, 0))) {
        log_error(kLogSource, __func__, __LINE__, "Failed to send packet");
    }
}

// Reads the same register that the two senders above write, so the privilege stays as it is.
void send_heartbeat(UdpHandle* udp, u16 requestId, const char* camera) {
    if (can_send(udp) && !send(udp, camera, build_readreg_cmd(requestId, kGevRegControlChannelPrivilege, 1, 4))) {
        log_error(kLogSource, __func__, __LINE__, "Failed to send packet");
    }
}

} // namespace Kavo
