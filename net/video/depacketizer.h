#pragma once
// Depacketisers: RTP packets of one stream in, whole coded frames out.
//   H.264 (RFC 6184): single NAL units, STAP-A and FU-A into one access unit
//     per RTP timestamp, as Annex B with the start code 00 00 00 01 before
//     every NAL unit; parameter sets pass as received.
//   JPEG (RFC 2435): one JPEG image per RTP timestamp, its headers (tables,
//     frame, scan) rebuilt from the RTP/JPEG headers.
// A frame ends at the marker bit, or when a packet of a newer timestamp comes
// first. Loss inside a frame drops what cannot be rebuilt (a broken
// fragmented NAL unit, a JPEG image with a hole); the rest goes on.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "net/video/rtp_packet.h"

namespace video::rtp {

// No coded frame grows past this; a larger one is dropped.
inline constexpr std::size_t kMaxFrameBytes = 32u << 20;

class Depacketizer {
public:
    virtual ~Depacketizer() = default;
    // Takes the next packet of the stream, in order. Returns null, or the
    // reason the packet could not be used.
    virtual const char* push(const Packet& packet) = 0;
    // The oldest finished frame, valid until the next push or pull.
    std::optional<std::span<const std::uint8_t>> pull();

protected:
    void finish(std::vector<std::uint8_t>& frame);
    std::deque<std::vector<std::uint8_t>> ready_;
    std::vector<std::uint8_t> out_;
};

// encoding: "h264" or "jpeg" (lower case); null for any other.
std::unique_ptr<Depacketizer> make_depacketizer(std::string_view encoding);

} // namespace video::rtp
