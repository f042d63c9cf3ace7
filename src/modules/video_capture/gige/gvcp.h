#pragma once
// GVCP, the GigE Vision control protocol: every datagram the program sends to
// a camera's port 3956 and every acknowledge it reads, the status names and
// the bootstrap registers it uses. Nothing here keeps state.
//
// Every multi-byte field is big-endian. A command starts with
//
//   0      1      2          4          6          8
//   +------+------+----------+----------+----------+---------- ... --+
//   | 0x42 | 0x01 | command  | length   | req_id   | payload          |
//   +------+------+----------+----------+----------+---------- ... --+
//
// (key, flags "acknowledge requested", command code, payload bytes, request
// id), an acknowledge with
//
//   0          2          4          6          8
//   +----------+----------+----------+----------+---------- ... --+
//   | status   | answer   | length   | ack_id   | payload          |
//   +----------+----------+----------+----------+---------- ... --+
//
// Commands sent: DISCOVERY (no payload, id 0xFFFF), READREG (n addresses),
// WRITEREG (n address/value pairs, at most 63 so a datagram stays within 512
// bytes), READMEM (address, 2 reserved bytes, count) and WRITEMEM (address
// and exactly 8 data bytes). Register values travel as 4-byte words.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

struct UdpHandle;

// Wire constants.
constexpr u16 kGvcpPort = 3956;
constexpr u8 kGvcpKey = 0x42;
constexpr u8 kGvcpFlagAckRequested = 0x01;
constexpr u32 kGvcpHeaderBytes = 8;

constexpr u16 kGvcpDiscoveryCmd = 0x0002;
constexpr u16 kGvcpDiscoveryAck = 0x0003;
constexpr u16 kGvcpReadRegCmd = 0x0080;
constexpr u16 kGvcpReadRegAck = 0x0081;
constexpr u16 kGvcpWriteRegCmd = 0x0082;
constexpr u16 kGvcpWriteRegAck = 0x0083;
constexpr u16 kGvcpReadMemCmd = 0x0084;
constexpr u16 kGvcpReadMemAck = 0x0085;
constexpr u16 kGvcpWriteMemCmd = 0x0086;
constexpr u16 kGvcpWriteMemAck = 0x0087;

// A request unanswered for this long is sent again (with a new id); an
// acknowledge is taken only within the answer window after its send.
constexpr r64 kGvcpRetrySeconds = 0.5;
constexpr r64 kGvcpAnswerWindowSeconds = 1.0;

// Big-endian fields of a datagram.
inline u16 gvcp_read_u16(const u8* p) { return static_cast<u16>((p[0] << 8) | p[1]); }
inline u32 gvcp_read_u32(const u8* p) {
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) | p[3];
}

// Discovery always uses this request id.
constexpr u16 kGvcpDiscoveryRequestId = 0xFFFF;
// A discovery acknowledge is exactly this long, with this payload length.
constexpr u32 kGvcpDiscoveryAckBytes = 256;
constexpr u16 kGvcpDiscoveryAckLength = 248;
// A WRITEREG command carries at most this many address/value pairs.
constexpr u32 kGvcpMaxWriteRegPairs = 63;
// WRITEMEM always carries this many data bytes.
constexpr u32 kGvcpWriteMemDataBytes = 8;

// Bootstrap registers the program reads or writes.
constexpr u32 kGevRegSerialNumber = 0x00D8;            // 16 bytes: the device's serial number (text)
constexpr u32 kGevSerialNumberBytes = 16;
constexpr u32 kGevRegFirstUrl = 0x0200;                // 512 bytes: location of the GenICam file
constexpr u32 kGevFirstUrlBytes = 512;
constexpr u32 kGevRegControlChannelPrivilege = 0x0A00; // 1 takes exclusive control; read as heartbeat
constexpr u32 kGevRegStreamChannelPort0 = 0x0D00;      // host receive port (exclusive) / read in monitor mode
constexpr u32 kGevRegStreamChannelPacketSize0 = 0x0D04;
constexpr u32 kGevRegStreamChannelDestination0 = 0x0D18; // host IPv4 (exclusive) / read in monitor mode

// Status codes.
constexpr u16 kGevStatusSuccess = 0x0000;
constexpr u16 kGevStatusPacketResend = 0x0100;
constexpr u16 kGevStatusAccessDenied = 0x8006;
constexpr u16 kGevStatusBusy = 0x8007;

// The status's name ("GEV_STATUS_SUCCESS" ...); "unknown" for codes without one.
const char* gev_status_name(u16 status);
// Success for the command channel: GEV_STATUS_SUCCESS and GEV_STATUS_PACKET_RESEND.
constexpr bool gev_status_ok(u16 status) { return (status & 0xFEFF) == 0; }

// The 16-bit request ids of one command channel: 1, 2, ... 0xFFFF, 0, 1, ...
class GvcpRequestIds {
public:
    u16 next() { return next_++; }
    u16 peek() const { return next_; }

private:
    u16 next_ = 1;
};

// The first 8 bytes of an acknowledge; the payload follows in the datagram.
struct GvcpAckHeader {
    u16 status = 0;
    u16 answer = 0;
    u16 length = 0;
    u16 ackId = 0;
};
// Nothing for a datagram shorter than 8 bytes.
std::optional<GvcpAckHeader> parse_gvcp_ack_header(const u8* data, u32 length);

// One camera as its discovery acknowledge describes it, ten texts in this order.
struct GigEDeviceInfo {
    std::string macAddress;               // "00-11-1C-F5-24-8A"
    std::string ipAddress;                // the camera's current IPv4, dotted
    std::string manufacturerName;
    std::string modelName;
    std::string deviceVersion;
    std::string manufacturerSpecificInfo;
    std::string serialNumber;             // the key by which settings name a camera
    std::string userDefinedName;
    std::string adapterAddress;           // the local adapter that received the acknowledge
    std::string displayName;              // "<ip> <manufacturer> <model>"
};
// A DISCOVERY_ACK read into a device record (adapterAddress left empty, the
// display name composed); nothing unless the datagram is exactly 256 bytes
// with a status high byte of 0, answer 0x0003 and length 248.
std::optional<GigEDeviceInfo> parse_discovery_ack(const u8* data, u32 length);

// Datagram builders: the bytes of each command, id given. Register values are
// host integers (converted to big-endian) except where said.
std::array<u8, 8> build_discovery_cmd();
// registerCount addresses first, first + 4, ...; the length field is
// lengthField (4 x registerCount unless a caller asked for a ragged count).
std::vector<u8> build_readreg_cmd(u16 requestId, u32 firstAddress, u32 registerCount, u16 lengthField);
std::vector<u8> build_writereg_cmd(u16 requestId, u32 address, u32 value);
// One pair per 4 data bytes, each value as the bytes stand (already in wire
// order); pairCount pairs are taken from data.
std::vector<u8> build_writereg_words(u16 requestId, u32 firstAddress, const u8* data, u32 pairCount);
std::vector<u8> build_readmem_cmd(u16 requestId, u32 address, u16 count);
std::vector<u8> build_writemem_cmd(u16 requestId, u32 address, const u8 (&data)[kGvcpWriteMemDataBytes]);

// Senders: each builds its command and sends it once to camera:3956 through
// the command channel's UDP port. Nothing is sent when the port is missing or
// not receiving; a failed send is logged; none reports a result (an unsent or
// lost command is covered by the channel's periodic resend).
void send_readreg_request(UdpHandle* udp, u16 requestId, const char* camera, u32 address);
void send_read_reg_request(UdpHandle* udp, u16 requestId, const char* camera, u32 firstAddress, u16 byteCount);
void writereg_cmd(UdpHandle* udp, u16 requestId, const char* camera, u32 address, u32 value);
void send_writereg_cmd(UdpHandle* udp, u16 requestId, const char* camera, u32 firstAddress,
                       const std::vector<u8>& data);
void send_fetch_memory_request(UdpHandle* udp, u16 requestId, const char* camera, u32 address, u16 count);
void send_writemem_cmd(UdpHandle* udp, u16 requestId, const char* camera, u32 address,
                       const u8 (&data)[kGvcpWriteMemDataBytes]);
void send_exclusive_control_request(UdpHandle* udp, u16 requestId, const char* camera);
// WRITEREG_CMD of CCP with 0: control handed back (a camera frees it at once
// instead of at the end of its heartbeat timeout).
void send_release_control(UdpHandle* udp, u16 requestId, const char* camera);
void send_heartbeat(UdpHandle* udp, u16 requestId, const char* camera);

} // namespace Kavo
