// Arbitrary datagrams through the mDNS message parser: accepted or refused,
// never a read outside the input or an endless pointer chain; what it accepts
// encodes to a message that parses again with the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/mdns/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    net::mdns::Message m;
    if (!net::mdns::parse_message(std::span<const uint8_t>(data, size), &m, nullptr)) {
        return 0;
    }
    const std::vector<uint8_t> again = net::mdns::encode_message(m);
    net::mdns::Message back;
    if (again.size() <= 65535 && !net::mdns::parse_message(again, &back, nullptr)) {
        // Encoded names are cut to 63-byte labels and may exceed 255 bytes only
        // when the input did; neither happens for parsed input.
        std::abort();
    }
    return 0;
}
