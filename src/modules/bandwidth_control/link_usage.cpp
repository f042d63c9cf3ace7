// The regulator's channel usage over several links (redundancy regulation):
// each link's share of the stream and its feedback, summed per bonding
// group, and the busiest link or group as the controllers' input. Render
// thread, under the callback data's lock (update).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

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
    // A group whose repair may lose links: the links it may lose, and each
    // fresh link's usage.
    i32 redundancy = 0;
    std::vector<r32> usages;

    // A group that may lose r links carries the stream while the links
    // left after losing its r busiest do: its usage is the (r + 1)-th
    // highest of its links' (two links that each carry a full set: the
    // less busy one's), each link judged by its own figures. A lossy or
    // slow link of the group is no congestion of the stream while another
    // carries whole sets. Without redundancy every link's share is needed:
    // their mean.
    r32 usage() const {
        if (count == 0) {
            return 1.0f;
        }
        const i32 r = std::min<i32>(redundancy, count - 1);
        if (r <= 0) {
            return usageSum / static_cast<r32>(count);
        }
        std::vector<r32> sorted = usages;
        std::nth_element(sorted.begin(), sorted.begin() + r, sorted.end(), std::greater<r32>());
        return sorted[static_cast<std::size_t>(r)];
    }
};

} // namespace

void ZirodavaBandwidthControl::weighLinkUsage(CallbackData& d, const Config::ZirodavaBandwidthControlSettings& settings,
                                              const std::vector<Config::LinkSettings>& links, r64 t) {
    redundancyCount_ = 0;
    overRedundantGroup_ = false;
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
        // As the frame sender has it: the group's last link in list order says.
        aggregate->redundancy = link.use_dynamic_bonding ? link.group_fec_redundancy : 0;
        const bool fresh = static_cast<r64>(fb.age_ns) / 1e6 < 200.0 && feedbackAgeMs < 200.0;
        // A link far behind the others counts in a group that may lose it
        // (it carries a set, the others do not wait for it).
        const bool near = fb.link_latency_diff < settings.max_ms_behind_for_max_channel_usage ||
                          (link.use_dynamic_bonding && link.group_fec_redundancy > 0);
        if (fresh && near) {
            if (fb.link_channel_usage > 0.0f) {
                aggregate->capacity += fb.link_bitrate / fb.link_channel_usage;
            }
            aggregate->usageSum += settings.target_usage_offset + fb.link_channel_usage;
            aggregate->usages.push_back(settings.target_usage_offset + fb.link_channel_usage);
            aggregate->count += 1;
        }
    }
    fullRange.insert(fullRange.end(), groups.begin(), groups.end());
    r32 best = 0.0f;
    i32 bestGroup = -1;
    bool bestRedundant = false;
    bool anyRedundant = false;
    for (const LinkUsageAggregate& a : fullRange) {
        const r32 usage = a.usage();
        const bool redundant = a.count > 1 && a.redundancy > 0;
        anyRedundant = anyRedundant || redundant;
        if (a.count > 0 && a.capacity > settings.bandwidth_cutoff_for_max_channel_usage) {
            redundancyCount_ += 1;
            if (usage > best) {
                best = usage;
                bestGroup = a.group;
                bestRedundant = redundant;
            }
        }
        inputs_[a.group].usage.pushBack(usage);
    }
    if (partialLinks) {
        if (redundancyCount_ > 0) {
            inputs_[bestGroup].active = true;
            d.smoothedUsage = best;
            overRedundantGroup_ = bestRedundant;
        } else if (fullRange.size() == 1 && anyRedundant) {
            // One redundant group below the capacity cut-off: still judged
            // by the links it may not lose.
            d.smoothedUsage = fullRange.front().usage();
            overRedundantGroup_ = true;
        } else {
            d.smoothedUsage = minUsage;
        }
    } else if (redundancyCount_ > 1) {
        inputs_[bestGroup].active = true;
        d.smoothedUsage = best;
    }
}

} // namespace Kavo
