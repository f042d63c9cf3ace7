// Any bytes: the feedback and statistics decoders succeed or fail, never more,
// and never write beyond the room they were given; the link names the frame
// of every feedback the decoder accepts, the one the decoder read.
#include "net/lltp/feedback_and_stats.h"
#include "net/link/datagram.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    ZirodavaStatistics stats{};
    decode_zirodava_statistics(data, static_cast<int32_t>(size), &stats);
    FfiZirodavaFeedbackMessage msg{};
    std::vector<ZirodavaLinkFeedback> links(5);
    int32_t count = 4; // one guard entry after the room
    links[4].index = 0x5A5A;
    if (decode_zirodava_feedback(data, static_cast<int32_t>(size), &msg, links.data(), &count)) {
        if (count < 0 || count > 4) {
            std::abort();
        }
        const std::optional<std::uint16_t> frame = net::link::feedback_frame_no({data, size});
        if (!frame || *frame != static_cast<std::uint16_t>(msg.frame_no)) {
            std::abort();
        }
    }
    if (links[4].index != 0x5A5A) {
        std::abort();
    }
    return 0;
}
