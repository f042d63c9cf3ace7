// GVCP acknowledges and discovery replies from the network: any datagram is
// read without fault, and the list of cameras it can add to stays bounded.
#include <cstddef>
#include <cstdint>

#include "services/device_discover/gige_discover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Kavo;
    static GigESeenCameras seen{"fuzz::seen"};
    static const std::function<r64()> clock = [] { return 1.0; };
    static GigEDiscoverSocketContext context{"192.0.2.1", &seen, &clock};
    const u32 length = static_cast<u32>(size);
    (void)parse_gvcp_ack_header(data, length);
    on_discovery_reply(&context, data, length, "192.0.2.9", kGvcpPort);
    // The same datagram with every first-byte value: new MACs are many.
    if (size == kGvcpDiscoveryAckBytes) {
        std::uint8_t copy[kGvcpDiscoveryAckBytes];
        __builtin_memcpy(copy, data, size);
        for (int b = 0; b < 256; ++b) {
            copy[23] = static_cast<std::uint8_t>(b);
            on_discovery_reply(&context, copy, length, "192.0.2.9", kGvcpPort);
        }
    }
    if (seen.lock()->size() > GigEDiscover::kMaxCameras) {
        __builtin_trap();
    }
    return 0;
}
