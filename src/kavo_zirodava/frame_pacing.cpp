/*
 * Works out how long a frame should last, sleeps the render loop until that time is over, and
 * brings older link settings into the current list. frame_period_seconds supplies a period that
 * FramePacer::wait can take; wait carries its last return time and lateness from one call to the
 * next. The link conversion empties the old fields it reads, so running it again changes nothing.
 */
#include "kavo_zirodava/frame_pacing.h"

#include "utils/chrono.h"
#include "utils/kavo_assert.h"

namespace Kavo {

// A limit of 0 becomes 0.1 fps, a period of about 10 s instead of a division by zero.
r64 sanitize_rate_limit(r32 fps) {
    return fps < kLowestRateLimit ? static_cast<r64>(kLowestRateLimit) : static_cast<r64>(fps);
}

r64 frame_period_seconds(const Config::RealtimeZirodavaSettings& rt, i32 framesToSkip) {
    if (rt.sync_to_video_source) {
        return 1.0 / sanitize_rate_limit(rt.zirodava_max_fps);
    }
    const Config::VideoEncoderSettings& encoder = rt.encoder_settings;
    // A positive fps wins over the named rate. At 60 fps with one frame to skip the result is 2 /
    // 60, about 0.033 s; a negative skip counts as 0.
    const r64 rate = encoder.fps > 0.0f ? static_cast<r64>(encoder.fps) : frame_rate_value(encoder.frame_rate);
    const r64 skip = framesToSkip > 0 ? static_cast<r64>(framesToSkip) : 0.0;
    return (skip + 1.0) / rate;
}

PacingClock PacingClock::process() {
    return PacingClock{[] { return time_now_seconds(); },
                       [](r64 seconds) { time_sleep_ns(static_cast<i64>(seconds * 1e9)); }};
}

// Example with a period of 0.020 s: the last wait was due at 10.000 and returned at 10.003, so its
// lateness is 0.003. A lap at 10.0031 gives the deadline 10.0031 + 0.020 - 0.003 = 10.0201, and
// the delay does not add up over frames.
void FramePacer::wait(r64 periodSeconds, r64 lapStartSeconds) {
    // The loop takes its lap right after pacing: a lap more than this after
    // the last return belongs to a frame paced otherwise (a video source).
    constexpr r64 kLapAfterReturn = 0.001;
    r64 deadline = lapStartSeconds + periodSeconds;
    // The initial lastReturn_ of -1 fails the first test, so the first wait has no correction. A
    // lap older than the last return gets none either.
    if (lastReturn_ >= 0.0 && lapStartSeconds >= lastReturn_ && lapStartSeconds - lastReturn_ <= kLapAfterReturn) {
        deadline -= lastLateness_ < periodSeconds ? lastLateness_ : periodSeconds;
    }
    r64 now = clock_.now();
    // Only a wait that really slept can be late. A frame that arrives past its deadline stores 0,
    // so its overrun does not shorten the next frame.
    const bool slept = now < deadline;
    while (now < deadline) {
        clock_.sleepFor(deadline - now);
        now = clock_.now();
    }
    lastReturn_ = now;
    lastLateness_ = slept ? now - deadline : 0.0;
}

// Every call generates a new uuid, so links made from these defaults do not share one.
Config::LinkSettings default_link_settings() {
    Config::LinkSettings link;
    link.uuid = generate_uuid();
    link.mode = Config::LinkMode::sender;
    link.receive_port = 47000;
    link.bind_ip = "::";
    link.destination_ip = "127.0.0.1";
    link.destination_port = 47000;
    link.bonding_packet_start_range = 0.0f;
    link.bonding_packet_end_range = 1.0f;
    link.p2p_settings.enable = true;
    return link;
}

void convert_legacy_links(Config::StreamSettings& stream) {
    Config::RealtimeZirodavaSettings& rt = stream.typeData.realtime_nvenc_gstreamer;
    auto& interfaces = stream.multiple_links.interfaces;
    if (!interfaces.empty()) {
        // Old interfaces replace the current links; they are not appended to them.
        rt.net_settings.links.clear();
        for (const Config::MultipleLinksInterfaceSettings& itf : interfaces) {
            Config::LinkSettings link = default_link_settings();
            link.bind_ip = itf.ip;
            link.reverse = itf.reverse;
            link.use_dynamic_bonding = itf.use_dynamic_bonding;
            link.bonding_group = itf.bonding_group;
            link.group_fec_redundancy = itf.group_fec_redundancy;
            link.bonding_packet_start_range = itf.bonding_packet_start_range;
            // The end of the bonding range is taken over too: dropping it
            // would hand every link the whole range.
            link.bonding_packet_end_range = itf.bonding_packet_end_range;
            if (itf.override_dst_port) {
                link.destination_port = itf.stream_port;
            } else if (rt.port != 0) {
                link.destination_port = rt.port;
                rt.port = 0;
            } else {
                link.destination_port = 47000;
            }
            rt.net_settings.links.push_back(std::move(link));
        }
        interfaces.clear();
    }
    if (!rt.ip_address.empty() || rt.port != 0) {
        // front() below needs at least one link. With no links, no address and port 5000, one
        // default link is added and only its destination port changes.
        if (rt.net_settings.links.empty()) {
            rt.net_settings.links.push_back(default_link_settings());
        }
        if (!rt.ip_address.empty()) {
            rt.net_settings.links.front().destination_ip = rt.ip_address;
            rt.ip_address.clear();
        }
        if (rt.port != 0) {
            rt.net_settings.links.front().destination_port = rt.port;
            rt.port = 0;
        }
    }
}

} // namespace Kavo
