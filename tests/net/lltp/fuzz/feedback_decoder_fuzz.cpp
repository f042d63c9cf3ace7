// Any bytes: the feedback and statistics decoders succeed or fail, never more,
// and never write beyond the room they were given.
#include "net/lltp/feedback_and_stats.h"

#include <cstdint>
#include <cstdlib>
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
    }
    if (links[4].index != 0x5A5A) {
        std::abort();
    }
    return 0;
}
