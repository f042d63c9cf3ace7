#pragma once
// LltpPayload: one link's share of one encoded frame (or of one block of FEC
// symbols), built by the LLTP sender and cut into packets by
// Link::send_payload.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/link/link_config.h"

namespace net::link {

struct LltpFecInfo {
    std::uint32_t transfer_length = 0;
    std::uint16_t symbol_size = 0;
};

struct LltpPayload {
    // Present when the chunks are FEC symbols: selects the 18-byte header.
    std::optional<LltpFecInfo> fec;
    // Shared with the other links' payloads of the same frame; never copied whole.
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    LinkUuid link_uuid{};
    std::uint64_t data_per_packet = 0; // bytes of data per packet, > 0
    std::uint16_t frame_no = 0;
    float range_start = 0.0f; // fraction of the packet count, inclusive
    float range_end = 1.0f;   // exclusive
};

} // namespace net::link
