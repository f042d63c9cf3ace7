// The regulator's channel usage over several links (redundancy regulation):
// each link's share of the stream and its feedback, summed per bonding
// group, and the busiest link or group as the controllers' input. Render
// thread, under the callback data's lock (update).
#include <algorithm>
#include <cstddef>

#include "modules/bandwidth_control/zirodava_bandwidth_control.h"

namespace Kavo {

namespace {

// A link that carries the whole stream, or the links of one bonding group
// that share it; only fresh feedback from a link not too far behind counts.
struct LinkUsageAggregate {
    i32 group = 0;
    r32 capacity = 0.0f; // Mbit/s the links could carry at full usage
    r32 usageSum = 0.0f;
    i32 count = 0;
};

} // namespace

void ZirodavaBandwidthControl::weighLinkUsage(CallbackData& d, const Config::ZirodavaBandwidthControlSettings& settings,
                                              const std::vector<Config::LinkSettings>& links, r64 t) {
    redundancyCount_ = 0;
    for (auto& [group, input] : inputs_) {
        input.active = false;
    }
    if (!settings.use_redundancy_regulation) {
        return;
    }
    r32 minUsage = 1.0f;
    bool partialLinks = false;
    std::vector<LinkUsageAggregate> fullRange;
    std::vector<LinkUsageAggregate> groups;
    const r64 feedbackAgeMs = (t - d.feedbackTimerStart) * 1000.0;
    for (const ZirodavaLinkFeedbackRecord& fb : d.linkFeedbacks) {
        minUsage = std::min(minUsage, fb.link_channel_usage);
        if (fb.index < 0 || fb.index >= static_cast<i32>(links.size())) {
            continue;
        }
        const Config::LinkSettings& link = links[static_cast<std::size_t>(fb.index)];
        LinkUsageAggregate* aggregate = nullptr;
        if (!link.use_dynamic_bonding && link.bonding_packet_start_range == 0.0f &&
            link.bonding_packet_end_range == 1.0f) {
            fullRange.push_back({});
            aggregate = &fullRange.back();
        } else {
            partialLinks = true;
            auto it = std::find_if(groups.begin(), groups.end(),
                                   [&](const LinkUsageAggregate& a) { return a.group == link.bonding_group; });
            if (it == groups.end()) {
                groups.push_back({});
                aggregate = &groups.back();
            } else {
                aggregate = &*it;
            }
        }
        aggregate->group = link.bonding_group;
        if (fb.link_latency_diff < settings.max_ms_behind_for_max_channel_usage &&
            static_cast<r64>(fb.age_ns) / 1e6 < 200.0 && feedbackAgeMs < 200.0) {
            if (fb.link_channel_usage > 0.0f) {
                aggregate->capacity += fb.link_bitrate / fb.link_channel_usage;
            }
            aggregate->usageSum += settings.target_usage_offset + fb.link_channel_usage;
            aggregate->count += 1;
        }
    }
    fullRange.insert(fullRange.end(), groups.begin(), groups.end());
    r32 best = 0.0f;
    i32 bestGroup = -1;
    for (const LinkUsageAggregate& a : fullRange) {
        const r32 usage = a.count > 0 ? a.usageSum / static_cast<r32>(a.count) : 1.0f;
        if (a.count > 0 && a.capacity > settings.bandwidth_cutoff_for_max_channel_usage) {
            redundancyCount_ += 1;
            if (usage > best) {
                best = usage;
                bestGroup = a.group;
            }
        }
        inputs_[a.group].usage.pushBack(usage);
    }
    if (partialLinks) {
        if (redundancyCount_ > 0) {
            inputs_[bestGroup].active = true;
            d.smoothedUsage = best;
        } else {
            d.smoothedUsage = minUsage;
        }
    } else if (redundancyCount_ > 1) {
        inputs_[bestGroup].active = true;
        d.smoothedUsage = best;
    }
}

} // namespace Kavo
