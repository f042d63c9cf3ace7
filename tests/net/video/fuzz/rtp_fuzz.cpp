// A run of datagrams (each prefixed by a length byte) through the RTP parser
// and both depacketisers: frames or errors, never a crash or an overlong frame.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/video/depacketizer.h"
#include "net/video/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto h264 = video::rtp::make_depacketizer("h264");
    auto jpeg = video::rtp::make_depacketizer("jpeg");
    video::rtp::InOrderParser parser;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at] * 4u, size - at - 1);
        const std::span<const std::uint8_t> datagram(data + at + 1, length);
        at += 1 + length;
        const auto item = parser.parse(datagram);
        if (item.outcome == video::rtp::InOrderParser::Outcome::Error) {
            parser.reset();
            continue;
        }
        if (item.outcome != video::rtp::InOrderParser::Outcome::Packet) {
            continue;
        }
        for (auto* depay : {h264.get(), jpeg.get()}) {
            (void)depay->push(item.packet);
            while (auto frame = depay->pull()) {
                if (frame->size() > video::rtp::kMaxFrameBytes + 4096) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
