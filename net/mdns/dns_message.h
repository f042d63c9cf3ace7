#pragma once
// DNS messages as multicast DNS uses them (RFC 1035 wire format, RFC 6762):
//
//   header (12 bytes): id u16, flags u16 (0x8400 = authoritative response),
//                      question count, answer count, authority count,
//                      additional count (u16 each, big-endian)
//   question: name, type u16, class u16 (top bit: unicast response wanted)
//   record:   name, type u16, class u16 (top bit: cache flush), ttl u32,
//             data length u16, data
//   name:     labels (length byte 1..63, then the bytes) ending in a zero
//             byte, or a 2-byte pointer (0xC0 | offset) to an earlier name
//
// Records kept: PTR (a name), SRV (priority, weight, port, target name), TXT
// (length-prefixed strings), A (4 address bytes); others are skipped. The
// parser checks every length against the datagram, follows at most 32
// pointers per name and only backwards, so junk gives an error, never a read
// outside the input or an endless loop.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace net::mdns {

constexpr std::uint16_t kPort = 5353;
constexpr const char* kGroup = "224.0.0.251";
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kTypeAny = 255;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kFlagResponse = 0x8400;
// The largest multicast DNS message sent or accepted.
constexpr std::size_t kMaxMessage = 9000;

struct Question {
    std::string name; // dotted, without the final dot ("_x._tcp.local")
    std::uint16_t type = kTypePtr;
    bool unicastResponse = false;
};

struct Record {
    std::string name;
    std::uint16_t type = 0;
    bool cacheFlush = false;
    std::uint32_t ttl = 0;
    // By type:
    std::string target;                 // PTR: the pointed-to name; SRV: the host
    std::uint16_t port = 0;             // SRV
    std::vector<std::string> txt;       // TXT
    std::array<std::uint8_t, 4> ipv4{}; // A
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> records; // answers, authorities and additionals, in order
    bool isResponse() const { return (flags & 0x8000) != 0; }
};

// False with *error set when the datagram is not a well-formed message.
bool parse_message(std::span<const std::uint8_t> datagram, Message* out, std::string* error);
// Without name compression. Labels longer than 63 bytes are cut.
std::vector<std::uint8_t> encode_message(const Message& message);

// Case-insensitive comparison of DNS names (ASCII).
bool same_name(const std::string& a, const std::string& b);

} // namespace net::mdns
