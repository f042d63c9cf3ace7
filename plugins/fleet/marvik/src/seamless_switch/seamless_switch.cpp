/*
 * Decides for each old link whether its relay address can be changed in place or a second link has
 * to run beside it, and later tells when such a pair may end. start_seamless_switch returns one
 * entry per replacement link, so an empty list means there is nothing to wait for. Each entry
 * carries its own state between polls: start time, hold, and when the new link was first seen
 * receiving. poll_switch_entry only reports completion; it removes neither link.
 */
#include "seamless_switch/seamless_switch.h"

#include "lib/log.h"

namespace marvik {

LinkSetup<std::vector<RelaySwitchEntry>>
start_seamless_switch(Host& host, const Clock& clock, const Entity& entity, const RelayServerInfo& relay,
                      LinkKind kind, const std::vector<LinkRecord>& old_links,
                      const std::filesystem::path& key_dir, bool drop_outgoing, Duration hold,
                      std::optional<bool> prefer_ipv6) {
    std::vector<RelaySwitchEntry> entries;
    const std::string kind_text = link_kind_text(kind);
    for (const LinkRecord& old : old_links) {
        auto index = host.link_index(entity, old.uuid);
        if (!index) {
            return LinkSetupError::link(index.error);
        }
        // A failed status query counts as no established path and leads to a replacement link,
        // while the other host failures in this loop end the call.
        auto status = host.link_p2p_status(entity, *index.value);
        bool in_place = true;
        if (kind == LinkKind::Monitor) {
            log_repeatable(LogLevel::Info, kSwitchTarget, "Old monitor link: updating relay address in-place");
        } else if (kind == LinkKind::Relay) {
            log_repeatable(LogLevel::Info, kSwitchTarget, "Old relay link: updating relay address in-place");
        } else if (status && *status.value == kP2pEstablished) {
            log_repeatable(LogLevel::Info, kSwitchTarget,
                           "Old " + kind_text + " link has P2P, updating relay address in-place",
                           static_cast<std::size_t>(kind));
        } else {
            in_place = false;
        }
        if (in_place) {
            if (auto r = update_relay_in_place(host, old, entity, relay, prefer_ipv6); failed(r)) {
                return std::get<LinkSetupError>(r);
            }
            continue;
        }
        // Read from the old link because configure_link derives this setting from the link kind
        // alone. The old value goes onto the new link afterwards; set any earlier, it would be
        // overwritten.
        auto p2p = host.link_p2p_enabled(entity, *index.value);
        if (!p2p) {
            return LinkSetupError::link(p2p.error);
        }
        auto added = add_link_record(host, entity, old.kind, old.key_pair, key_dir);
        if (auto* error = std::get_if<LinkSetupError>(&added)) {
            return *error;
        }
        LinkRecord fresh = std::move(std::get<LinkRecord>(added));
        if (auto r = configure_link(host, fresh, entity, relay, prefer_ipv6); failed(r)) {
            return std::get<LinkSetupError>(r);
        }
        auto new_index = host.link_index(entity, fresh.uuid);
        if (!new_index) {
            return LinkSetupError::link(new_index.error);
        }
        if (auto r = host.set_link_p2p_enabled(entity, *new_index.value, *p2p.value); !r) {
            return LinkSetupError::link(r.error);
        }
        // This too has to follow configure_link, which makes its own choice for outgoing packets.
        if (auto r = host.set_link_drop_outgoing_packets(entity, *new_index.value, drop_outgoing); !r) {
            return LinkSetupError::link(r.error);
        }
        entries.push_back(
            RelaySwitchEntry{std::move(fresh), clock.now(), hold, std::nullopt, old.uuid, kind});
    }
    return entries;
}

bool poll_switch_entry(RelaySwitchEntry& entry, Host& host, const Clock& clock, const Entity& entity,
                       std::optional<int32_t> old_index) {
    const TimePoint now = clock.now();
    const std::string kind_text = link_kind_text(entry.kind);
    // Tested before any host query, so an entry whose new link cannot be found still ends.
    if (now - entry.started > kSwitchLimit) {
        log(LogLevel::Warn, kSwitchTarget,
            "Seamless " + kind_text + " relay switch timed out, using new relay");
        return true;
    }
    auto new_index = host.link_index(entity, entry.new_link.uuid);
    if (!new_index) {
        return false;
    }
    auto t_new = host.link_time_since_last_received_packet_ns(entity, *new_index.value);
    if (!t_new || *t_new.value > kNewLinkReceivingNs) {
        return false;
    }
    // Set once and kept even if the new link goes quiet later. With a hold of 10 s and first
    // reception at 2 s, a still receiving old link lets the switch complete at 12 s.
    if (!entry.handshake_at) {
        entry.handshake_at = now;
    }
    // Without an old index, or when its time cannot be read, there is nothing to hold for and the
    // switch completes at once.
    if (old_index) {
        auto t_old = host.link_time_since_last_received_packet_ns(entity, *old_index);
        if (t_old && *t_old.value < kOldLinkReceivingNs) {
            if (now - *entry.handshake_at < entry.hold) {
                return false;
            }
            log(LogLevel::Info, kSwitchTarget,
                "Seamless " + kind_text + " relay switch: new link has handshake, completing switch");
            return true;
        }
    }
    log(LogLevel::Info, kSwitchTarget,
        "Seamless " + kind_text + " relay switch: old link stopped receiving traffic, completing switch");
    return true;
}

} // namespace marvik
