// Any datagram: parse_packet returns a packet or an error, never more.
#include "net/lltp/lltp_packet.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    net::link::ReceivedPacket p;
    p.data = std::vector<std::uint8_t>(data, data + size);
    net::lltp::ParseResult r = net::lltp::parse_packet(std::move(p));
    if (auto* packet = std::get_if<net::lltp::LltpPacket>(&r)) {
        if (packet->buffer_index >= packet->buffer_count || packet->payload().size() + 8 > size) {
            std::abort();
        }
    }
    return 0;
}
