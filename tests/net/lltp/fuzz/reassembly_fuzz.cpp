// A stream of datagrams (each: u16 big-endian length, bytes, u8 source port
// selector) through frame reassembly with FEC decoding.
#include "net/lltp/frame_reassembly.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace net::lltp;
    // The parity of the input's size flips the first setting, so the corpus covers both values.
    DepaySettings settings{size % 2 == 0, 2, 0.0f, 3};
    FrameReassembler r(
        settings,
        [](const uint8_t* d, uint64_t n, uint16_t) {
            // Reading the last byte lets a sanitizer catch a length beyond the buffer; volatile
            // keeps the read from being optimised away.
            volatile uint8_t sink = n ? d[n - 1] : 0;
            (void)sink;
        },
        [](DepayStatsMessage&&) -> std::optional<std::string> { return std::nullopt; }, nullptr);
    size_t at = 0;
    uint64_t now = 1;
    while (at + 3 <= size) {
        const size_t len = (size_t{data[at]} << 8) | data[at + 1];
        const uint8_t port = data[at + 2];
        at += 3;
        // A length beyond the input is cut to what is left: 0xFFFF with 10 bytes remaining takes
        // 10.
        const size_t take = len < size - at ? len : size - at;
        net::link::ReceivedPacket p;
        p.source =
            net::SocketAddress(net::IpAddress::v4(0x7F000001u), static_cast<uint16_t>(5000 + port % 4));
        p.data = std::vector<std::uint8_t>(data + at, data + at + take);
        // Selector 7 shares port 5003 with selector 3, so one address comes both as peer and as
        // stranger.
        p.from_peer = port % 8 != 7; // now and then another address
        at += take;
        r.push(std::move(p), now += 1000);
        if (r.frames_in_list() > 12 ||
            r.counters().memory_bytes.load() > ReassemblyLimits::kDefaultMaxMemoryBytes + (1u << 20)) {
            std::abort();
        }
    }
    return 0;
}
