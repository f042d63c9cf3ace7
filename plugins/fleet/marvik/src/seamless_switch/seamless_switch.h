#pragma once
// Moving links to another relay without a gap in the video. Monitor and
// Relay links, and Control links on an established peer-to-peer path, are
// re-pointed in place. Any other Control link gets a replacement beside it
// (same key pair, own key file); the pair runs until the new link has
// received for the hold time while the old still receives, or the old link
// has been quiet for 250 ms, or more than 30 s have passed.

#include <chrono>
#include <optional>
#include <vector>

#include "fleet_client/host_services.h"
#include "utils/link_records.h"

namespace marvik {

using fleet_client::Clock;
using fleet_client::TimePoint;
using Duration = std::chrono::steady_clock::duration;

inline constexpr Duration kSwitchLimit = std::chrono::seconds(30);
inline constexpr uint64_t kNewLinkReceivingNs = 9'999'999'999ull; // at most
inline constexpr uint64_t kOldLinkReceivingNs = 250'000'001ull;   // below
inline constexpr Duration kPlayerHold = std::chrono::seconds(10);
inline constexpr Duration kStreamerHold = std::chrono::seconds(5);

struct RelaySwitchEntry {
    LinkRecord new_link;
    TimePoint started{};
    Duration hold{};
    std::optional<TimePoint> handshake_at;
    Uuid old_link_uuid{};
    LinkKind kind = LinkKind::Control;
};

struct PendingRelaySwitch {
    std::vector<RelaySwitchEntry> entries;
    RelayServerInfo relay;
};

LinkSetup<std::vector<RelaySwitchEntry>>
start_seamless_switch(Host& host, const Clock& clock, const Entity& entity, const RelayServerInfo& relay,
                      LinkKind kind, const std::vector<LinkRecord>& old_links,
                      const std::filesystem::path& key_dir, bool drop_outgoing, Duration hold,
                      std::optional<bool> prefer_ipv6);

// True when the entry is complete (logged with the reason).
bool poll_switch_entry(RelaySwitchEntry& entry, Host& host, const Clock& clock, const Entity& entity,
                       std::optional<int32_t> old_index);

} // namespace marvik
