#pragma once
// A ZirodavaFeedbackMessage's bytes as a player (or a forger) encodes them,
// without the link's packet type byte.

#include <vector>

#include "net/lltp/feedback_and_stats.h"
#include "utils/types.h"

namespace Kavo::test {

inline std::vector<u8> feedback_bytes(u64 emitTime, i32 frameNo, r32 usage, r32 target = 0.0f, i32 lost = 0,
                                      std::vector<ZirodavaLinkFeedback> links = {}) {
    FfiZirodavaFeedbackMessage m{};
    m.target_usage = target;
    m.channel_usage = usage;
    m.lost_packets = lost;
    m.frame_no = frameNo;
    m.remote_frame_emit_time = emitTime;
    std::vector<u8> out(2048);
    const i32 n = encode_zirodava_feedback(&m, links.data(), static_cast<i32>(links.size()), out.data(),
                                           static_cast<i32>(out.size()));
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    return out;
}

} // namespace Kavo::test
