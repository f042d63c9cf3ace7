#pragma once
// ExtendedLinkStat: the record of one received datagram that the "Extended
// Link Stats" thread collects (LinkStats) and the engine takes through the
// flat interface.

#include <cstdint>

namespace net::link {

// One received datagram as handed to the engine; fixed little-endian layout.
struct ExtendedLinkStat {
    std::uint32_t packet_type;  // 0..4 or 6; 8 marks the stop record
    std::uint16_t frame_no;     // Lltp only, else 0
    std::uint16_t buffer_count; // Lltp only, else 0
    std::uint16_t buffer_index; // Lltp only, else 0
    std::uint16_t padding;
    std::uint32_t size; // datagram length including the type byte
    double time;        // seconds of the process clock
};
static_assert(sizeof(ExtendedLinkStat) == 24);

} // namespace net::link
