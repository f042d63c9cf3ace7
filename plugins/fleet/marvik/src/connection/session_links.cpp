#include "connection/session.h"

#include "lib/log.h"

namespace marvik {

namespace {

// A link received a packet under a second ago.
constexpr uint64_t kLinkReceivingNs = 999'999'999ull;

LinkSetup<> remove_all_links(Host& host, const Entity& entity) {
    auto count = host.link_count(entity);
    if (!count) {
        return LinkSetupError::link(count.error);
    }
    for (int32_t i = static_cast<int32_t>(*count.value) - 1; i >= 0; --i) {
        if (auto r = host.remove_link(entity, i); !r) {
            return LinkSetupError::link(r.error);
        }
    }
    return LinkNone{};
}

size_t slot_of(LinkKind kind) {
    return static_cast<size_t>(kind);
}

} // namespace

LinkSetup<LinkRecord> setup_relay_link(Host& host, const Entity& entity, const std::filesystem::path& key_dir,
                                       const RelayServerInfo& relay, std::optional<bool> prefer_ipv6) {
    auto added = add_link_record(host, entity, LinkKind::Relay, fleet_shared::generate_key_pair(), key_dir);
    if (auto* error = std::get_if<LinkSetupError>(&added)) {
        return *error;
    }
    LinkRecord record = std::move(std::get<LinkRecord>(added));
    if (auto r = configure_link(host, record, entity, relay, prefer_ipv6); failed(r)) {
        return std::get<LinkSetupError>(r);
    }
    return record;
}

LinkSetup<> setup_control_links(Session& session, Host& host, FleetPort& fleet,
                                const std::filesystem::path& key_dir) {
    if (!session.entity_id) {
        return LinkNone{};
    }
    const Entity entity = session.entity_id;
    const std::vector<KeyPair> key_pairs = session.key_pairs;
    if (auto r = remove_all_links(host, entity); failed(r)) {
        return r;
    }
    std::vector<LinkRecord> fresh;
    for (const KeyPair& pair : key_pairs) {
        auto added = add_link_record(host, entity, LinkKind::Control, pair, key_dir);
        if (auto* error = std::get_if<LinkSetupError>(&added)) {
            return *error;
        }
        fresh.push_back(std::move(std::get<LinkRecord>(added)));
    }
    for (const LinkRecord& record : fresh) {
        if (auto r = configure_link(host, record, entity, session.relay, session.prefer_ipv6); failed(r)) {
            return r;
        }
    }
    if (session.relay_link_relay) {
        auto relay_link =
            setup_relay_link(host, entity, key_dir, *session.relay_link_relay, session.prefer_ipv6);
        if (auto* error = std::get_if<LinkSetupError>(&relay_link)) {
            return *error;
        }
        LinkRecord record = std::move(std::get<LinkRecord>(relay_link));
        if (auto error = fleet.send_relay_link_response(session.vehicle_id, record.key_pair.public_key())) {
            log_repeatable(LogLevel::Error, kConnectionTarget, "Failed to send relay response: " + error->text());
        } else {
            fresh.push_back(std::move(record));
        }
    }
    session.links = std::move(fresh);
    session.links_set_up = true;
    return LinkNone{};
}

LinkSetup<> setup_monitor_links(Session& session, Host& host, const std::filesystem::path& key_dir) {
    const Entity entity = session.entity_id;
    if (session.key_pairs.empty()) {
        return LinkSetupError::io("the session has no key pair");
    }
    const KeyPair pair = session.key_pairs.front();
    if (auto r = remove_all_links(host, entity); failed(r)) {
        return r;
    }
    auto added = add_link_record(host, entity, LinkKind::Monitor, pair, key_dir);
    if (auto* error = std::get_if<LinkSetupError>(&added)) {
        return *error;
    }
    LinkRecord record = std::move(std::get<LinkRecord>(added));
    if (auto r = configure_link(host, record, entity, session.relay, session.prefer_ipv6); failed(r)) {
        return r;
    }
    session.links.clear();
    session.links.push_back(std::move(record));
    session.links_set_up = true;
    return LinkNone{};
}

std::variant<bool, LinkError> check_connection_links(Session& session, Host& host, const Clock& clock) {
    const TimePoint now = clock.now();
    if (now - session.created_at < kSilentSessionLimit) {
        return true;
    }
    if (std::chrono::duration_cast<std::chrono::seconds>(now - session.last_link_check).count() == 0) {
        return true;
    }
    session.last_link_check = now;
    auto count = host.link_count(session.entity_id);
    if (!count) {
        return count.error;
    }
    // Only the session's own links count, the replacement links of a relay
    // move among them: a link the entity got elsewhere (the receiver a
    // remote streamer of a freshly opened project starts with, which may be
    // hearing this program's own output) says nothing about the vehicle.
    std::vector<Uuid> own_links;
    for (const LinkRecord& record : session.links) {
        own_links.push_back(record.uuid);
    }
    for (const auto& pending : session.pending_switch) {
        if (pending) {
            for (const RelaySwitchEntry& entry : pending->entries) {
                own_links.push_back(entry.new_link.uuid);
            }
        }
    }
    for (const Uuid& uuid : own_links) {
        auto found = host.link_index(session.entity_id, uuid);
        if (!found) {
            continue; // gone from the entity: it receives nothing for the session
        }
        const int32_t index = *found.value;
        // The receive statistics are kept by the index of the streamer's
        // sending link, which after a relay move is no longer the index of
        // the link here that receives its frames: what the link itself last
        // received counts as well.
        auto received = host.link_time_since_last_received_packet_ns(session.entity_id, index);
        if (received && *received.value <= kLinkReceivingNs) {
            session.last_traffic = now;
        }
        auto since = host.link_stats_last_received_ns(session.entity_id, index);
        if (!since) {
            if (since.error.code == kLinkErrorNoTrafficOnLink) {
                continue;
            }
            return since.error;
        }
        if (*since.value <= kLinkReceivingNs) {
            session.last_traffic = now;
        }
    }
    return now - session.last_traffic < kSilentSessionLimit;
}

LinkSetup<> start_relay_switch(Session& session, Host& host, const Clock& clock, const RelayServerInfo& relay,
                               const std::filesystem::path& key_dir, LinkKind kind) {
    const std::string kind_text = link_kind_text(kind);
    std::optional<PendingRelaySwitch>* slot = nullptr;
    if (kind == LinkKind::NotConnected) {
        log_repeatable(LogLevel::Error, kConnectionTarget, "NotConnected links cannot have seamless switches");
    } else {
        slot = &session.pending_switch[slot_of(kind)];
    }
    if (slot != nullptr && *slot) {
        PendingRelaySwitch cancelled = std::move(**slot);
        slot->reset();
        log_repeatable(LogLevel::Warn, kConnectionTarget,
                       "Cancelling previous pending " + kind_text + " seamless switch before starting a new one",
                       static_cast<std::size_t>(kind));
        for (const RelaySwitchEntry& entry : cancelled.entries) {
            remove_link_record(host, entry.new_link, session.entity_id);
        }
    }
    std::vector<LinkRecord> old_links;
    for (const LinkRecord& record : session.links) {
        if (record.kind == kind) {
            old_links.push_back(record);
        }
    }
    auto entries = start_seamless_switch(host, clock, session.entity_id, relay, kind, old_links, key_dir,
                                         false, kPlayerHold, session.prefer_ipv6);
    if (auto* error = std::get_if<LinkSetupError>(&entries)) {
        return *error;
    }
    auto& list = std::get<std::vector<RelaySwitchEntry>>(entries);
    if (list.empty()) {
        session.relay = relay;
    } else if (slot == nullptr) {
        log_repeatable(LogLevel::Error, kConnectionTarget, "NotConnected links cannot have seamless switches");
    } else {
        *slot = PendingRelaySwitch{std::move(list), relay};
    }
    return LinkNone{};
}

void poll_relay_switches(Session& session, Host& host, const Clock& clock) {
    for (LinkKind kind : {LinkKind::Control, LinkKind::Monitor, LinkKind::Relay}) {
        auto& slot = session.pending_switch[slot_of(kind)];
        if (!slot) {
            continue;
        }
        PendingRelaySwitch pending = std::move(*slot);
        slot.reset();
        const auto held = [&](const Uuid& uuid) {
            return std::find_if(session.links.begin(), session.links.end(),
                                [&](const LinkRecord& r) { return r.uuid == uuid; });
        };
        std::vector<bool> done;
        for (RelaySwitchEntry& entry : pending.entries) {
            std::optional<int32_t> old_index;
            if (held(entry.old_link_uuid) != session.links.end()) {
                if (auto index = host.link_index(session.entity_id, entry.old_link_uuid)) {
                    old_index = *index.value;
                }
            }
            done.push_back(poll_switch_entry(entry, host, clock, session.entity_id, old_index));
        }
        std::vector<RelaySwitchEntry> remaining;
        bool completed = false;
        for (size_t i = 0; i < pending.entries.size(); ++i) {
            RelaySwitchEntry& entry = pending.entries[i];
            if (!done[i]) {
                remaining.push_back(std::move(entry));
                continue;
            }
            completed = true;
            // The replacement sends before the old link leaves (see the
            // streamer's side).
            if (auto index = host.link_index(session.entity_id, entry.new_link.uuid)) {
                host.set_link_drop_outgoing_packets(session.entity_id, *index.value, false);
            }
            if (auto old = held(entry.old_link_uuid); old != session.links.end()) {
                remove_link_record(host, *old, session.entity_id);
            }
            std::erase_if(session.links, [&](const LinkRecord& r) { return r.uuid == entry.old_link_uuid; });
            session.links.push_back(std::move(entry.new_link));
        }
        if (completed) {
            session.relay = pending.relay;
        }
        if (!remaining.empty()) {
            pending.entries = std::move(remaining);
            slot = std::move(pending);
        }
    }
}

} // namespace marvik
