/*
 * Checks a datagram against the RTP layout, then filters the packets so that one stream comes out
 * in sequence order. parse_packet keeps no state; InOrderParser::parse calls it first and then
 * applies the SSRC and sequence number remembered from earlier packets. That memory changes when a
 * packet is accepted, so errors and late packets leave it as it was.
 */
#include "net/video/rtp_packet.h"

namespace video::rtp {

const char* parse_error_text(ParseError error) {
    switch (error) {
    case ParseError::TooShort: return "packet shorter than the RTP header";
    case ParseError::BadVersion: return "RTP version is not 2";
    case ParseError::BadCsrcList: return "CSRC list runs past the packet";
    case ParseError::BadExtension: return "header extension runs past the packet";
    case ParseError::BadPadding: return "padding longer than the payload";
    case ParseError::RtcpPayloadType: return "RTCP packet type where RTP was expected";
    case ParseError::UnexpectedSsrc: return "packet of an unexpected SSRC";
    }
    return "unknown RTP error";
}

static std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
static std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

ParseResult parse_packet(std::span<const std::uint8_t> d) {
    if (d.size() < kHeaderBytes) {
        return ParseError::TooShort;
    }
    if ((d[0] >> 6) != kVersion) {
        return ParseError::BadVersion;
    }
    const bool padding = (d[0] & 0x20) != 0;
    const bool extension = (d[0] & 0x10) != 0;
    const std::size_t csrcs = d[0] & 0x0f;
    const std::uint8_t pt = d[1] & 0x7f;
    // RTCP type 200 is 0xC8; without the marker bit it reads as 72, so RTCP sharing the port is
    // caught here.
    if (pt >= kFirstRtcpPayloadType && pt <= kLastRtcpPayloadType) {
        return ParseError::RtcpPayloadType;
    }
    std::size_t offset = kHeaderBytes + 4 * csrcs;
    if (offset > d.size()) {
        return ParseError::BadCsrcList;
    }
    if (extension) {
        if (offset + 4 > d.size()) {
            return ParseError::BadExtension;
        }
        // The length excludes the extension's own 4-byte head: offset 12 with a length of 2 moves
        // to 12 + 4 + 8 = 24.
        const std::size_t words = be16(d.data() + offset + 2);
        offset += 4 + 4 * words;
        if (offset > d.size()) {
            return ParseError::BadExtension;
        }
    }
    std::size_t end = d.size();
    if (padding) {
        const std::size_t pad = d[d.size() - 1];
        // The count includes its own byte, so 0 is invalid. offset <= end holds here, so the
        // subtraction cannot wrap; a count equal to the rest leaves an empty payload.
        if (pad == 0 || pad > end - offset) {
            return ParseError::BadPadding;
        }
        end -= pad;
    }
    Packet packet;
    packet.marker = (d[1] & 0x80) != 0;
    packet.payload_type = pt;
    packet.sequence = be16(d.data() + 2);
    packet.timestamp = be32(d.data() + 4);
    packet.ssrc = be32(d.data() + 8);
    packet.payload = d.subspan(offset, end - offset);
    return packet;
}

InOrderParser::Item InOrderParser::parse(std::span<const std::uint8_t> datagram) {
    Item item;
    ParseResult parsed = parse_packet(datagram);
    if (const ParseError* error = std::get_if<ParseError>(&parsed)) {
        item.outcome = Outcome::Error;
        item.error = *error;
        return item;
    }
    const Packet& packet = std::get<Packet>(parsed);
    if (ssrc_ && *ssrc_ != packet.ssrc) {
        item.outcome = Outcome::Error;
        item.error = ParseError::UnexpectedSsrc;
        return item;
    }
    // Serial order survives the wrap: after 65535, sequence 0 differs by 1 and passes, while 65534
    // differs by 65535 and is dropped.
    if (last_sequence_ && !sequence_after(packet.sequence, *last_sequence_)) {
        return item; // late or repeated
    }
    ssrc_ = packet.ssrc;
    last_sequence_ = packet.sequence;
    item.outcome = Outcome::Packet;
    item.packet = packet;
    return item;
}

} // namespace video::rtp
