#pragma once
// RTP packets (RFC 3550) and the in-order parser shared by the RTP and RTSP
// receivers.
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//  |                           timestamp                           |
//  |                             SSRC                              |
//  |            CSRC list (CC x 32 bits), then the extension       |
//  |  profile (16) | length in words (16) | extension words ...    |
//  |  payload ...                 | padding, last byte = its count |
//
// Parsers take the datagram and return a packet or a typed error; the
// payload is a view into the datagram.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace video::rtp {

inline constexpr std::size_t kHeaderBytes = 12;
inline constexpr std::uint8_t kVersion = 2;
// Payload types 72..76 are RTCP packet types (RFC 5761) and never RTP.
inline constexpr std::uint8_t kFirstRtcpPayloadType = 72;
inline constexpr std::uint8_t kLastRtcpPayloadType = 76;

struct Packet {
    bool marker = false;
    std::uint8_t payload_type = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::span<const std::uint8_t> payload;
};

enum class ParseError { TooShort, BadVersion, BadCsrcList, BadExtension, BadPadding, RtcpPayloadType, UnexpectedSsrc };

const char* parse_error_text(ParseError error);

// One datagram as an RTP packet, or why it is not one (the shape of every
// parser's result in net: the value or the error, never both).
using ParseResult = std::variant<Packet, ParseError>;
ParseResult parse_packet(std::span<const std::uint8_t> datagram);

// Follows one stream: the first packet fixes the SSRC; later packets of
// another SSRC are errors (the caller resets the parser to take the new
// source). Packets older than the last one handed on, and repeats of it, are
// dropped without error; a gap is passed on and shows in the sequence numbers.
class InOrderParser {
public:
    enum class Outcome { Packet, Nothing, Error };
    struct Item {
        Outcome outcome = Outcome::Nothing;
        Packet packet;
        ParseError error = ParseError::TooShort;
    };
    Item parse(std::span<const std::uint8_t> datagram);
    // Forgets the stream; a pinned SSRC stays pinned.
    void reset() {
        const std::optional<std::uint32_t> pinned = pinned_;
        *this = InOrderParser{};
        pinned_ = ssrc_ = pinned;
    }
    // Pins the SSRC (an RTSP server's announced one): packets of any other
    // are errors for good, and no reset takes another source.
    void expect_ssrc(std::uint32_t ssrc) { pinned_ = ssrc_ = ssrc; }
    bool pinned() const { return pinned_.has_value(); }

private:
    std::optional<std::uint32_t> pinned_;
    std::optional<std::uint32_t> ssrc_;
    std::optional<std::uint16_t> last_sequence_;
};

// Whether a is after b in sequence-number order (RFC 1982 serial arithmetic).
inline bool sequence_after(std::uint16_t a, std::uint16_t b) {
    return a != b && static_cast<std::uint16_t>(a - b) < 0x8000;
}

} // namespace video::rtp
