/*
 * Runs the streamer side of a fleet session from the host's repeated update call. An update first
 * makes sure of a fleet client, then stops a silent streamer, advances pending relay switches,
 * matches the link records to the host's links, and finally lets the client work and handles its
 * events. The handlers share own_links_, which holds kind and key pair by uuid, and the two
 * pending slots, one for control and one for monitor links. Records must be matched before events
 * are handled, because the handlers configure whatever own_links_ holds.
 */
#include "zirodava/zirodava_role.h"
#include "fleet_shared/overloaded.h"

#include <algorithm>

#include "lib/log.h"
#include "lib/widgets.h"
#include "zirodava/default_project.h"

namespace marvik {

namespace {

bool is_ipv6(const fleet_client::CurrentBind& bind) {
    return bind.bind_ip.is_v6();
}

using fleet_shared::Overloaded;

} // namespace

// FNV-1a over the uuid bytes, with the seed mixed into the start value. Multiplication carries
// changes only towards higher bits, so the final shift folds high bits back into the low ones that
// may choose the bucket. The seed must stay the same for the life of a table, or stored keys would
// no longer be found.
size_t SeededUuidHash::operator()(const Uuid& uuid) const {
    uint64_t h = seed ^ 0xcbf29ce484222325ull;
    for (uint8_t b : uuid) {
        h = (h ^ b) * 0x100000001b3ull;
    }
    return static_cast<size_t>(h ^ (h >> 29));
}

ZirodavaRole::ZirodavaRole(RoleContext context)
    : context_(std::move(context)), connection_memory_(std::make_shared<fleet_client::ConnectionSlot>()),
      own_links_(0, SeededUuidHash{std::random_device{}() | (uint64_t{std::random_device{}()} << 32)}),
      simulate_send_failure_(std::make_shared<std::atomic<bool>>(false)) {
    // Address and token have to be in place before the client is created, since the request copies
    // both. Without a token the constructor simply ends with no client, and update tries again
    // later.
    server_address_ = fleet_server_address(std::nullopt, context_.getenv("FLEET_SERVER_ADDRESS_OVERRIDE"));
    context_.id_token_source(id_token_);
    create_client_if_possible();
}

ZirodavaRole::~ZirodavaRole() {
    pending_control_.reset();
    pending_monitor_.reset();
    std::error_code ignored;
    // No host is at hand here, so links stay as they are and just the key files go. The error_code
    // overload keeps a file system failure from throwing out of the destructor.
    std::filesystem::remove_all(context_.key_folder, ignored);
    fleet_.reset();
}

bool ZirodavaRole::has_pending_switch(LinkKind kind) const {
    // Any kind other than Control is answered from the monitor slot.
    return kind == LinkKind::Control ? pending_control_.has_value() : pending_monitor_.has_value();
}

void ZirodavaRole::create_client_if_possible() {
    std::optional<std::string> token = id_token_ ? id_token_->read() : std::nullopt;
    if (!token) {
        return;
    }
    // The connection memory and the send-failure flag are shared pointers owned by the role, so a
    // client created later receives the same objects as the one it replaces.
    FleetClientRequest request{server_address_, *token, true, connection_memory_, simulate_send_failure_};
    fleet_ = context_.fleet_factory(request);
    if (fleet_ != nullptr) {
        log(LogLevel::Info, kStreamerTarget,
            "Fleet Client was created with fleet address " + server_address_);
    }
}

// False means that there is no client and the last attempt is too recent, which ends the update
// early. True after an attempt does not promise a client: fleet_ can still be null, so callers
// must test it.
bool ZirodavaRole::fleet_client_upkeep() {
    if (fleet_ != nullptr) {
        return true;
    }
    const TimePoint now = context_.clock->now();
    // The cast drops fractions: 4.9 s counts as 4 and waits, 5.0 s allows an attempt. The
    // constructor's attempt is not recorded, so the first update may try again at once.
    if (last_client_attempt_ &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *last_client_attempt_).count() < 5) {
        return false;
    }
    create_client_if_possible();
    last_client_attempt_ = now;
    return true;
}

void ZirodavaRole::silent_link_stop(Host& host) {
    // The stop resets the own links, which would break the replacement links that a pending switch
    // is still bringing up.
    if (pending_control_ || pending_monitor_) {
        return;
    }
    const Entity own;
    auto count = host.link_count(own);
    // A link count that cannot be read leads straight to the stop, without the checks below.
    bool stop = !count;
    if (count) {
        if (!host.is_zirodava_running() || *count.value == 0) {
            return;
        }
        for (const auto& [uuid, record] : own_links_) {
            if (record.kind == LinkKind::Monitor) {
                return;
            }
        }
        // Stopping needs at least one link that once received data and no link that counts as
        // alive. Ages of 31 s and "never received" stop the streamer; 31 s and 2 s do not, nor
        // does "never received" on every link, so a fresh session can wait for its first packet.
        bool measured = false;
        bool any_alive = false;
        for (uint32_t i = 0; i < *count.value; ++i) {
            auto since = host.link_time_since_last_received_packet_ns(own, static_cast<int32_t>(i));
            // An age that cannot be read counts as alive, so a failed query alone cannot cause a
            // stop.
            if (!since) {
                any_alive = true;
                continue;
            }
            if (*since.value == kNeverReceived) {
                continue;
            }
            measured = true;
            if (*since.value <= kSilentLinkNs) {
                any_alive = true;
            }
        }
        stop = measured && !any_alive;
    }
    if (stop) {
        log(LogLevel::Info, kStreamerTarget, "Zirodava stop because no return data was received on links");
        host.stop_zirodava();
        host.set_audio_sending_enable(own, false);
        reset_own_links(host);
    }
}

void ZirodavaRole::failed_authentication_check() {
    if (fleet_ != nullptr && fleet_->has_failed_authentication()) {
        log(LogLevel::Error, kStreamerTarget, "Fleet Client has invalid credentials. Re-recreating...");
        // Dropping the client is enough: fleet_client_upkeep creates a new one in a later update,
        // with the token read afresh and the five-second spacing kept.
        fleet_.reset();
    }
}

void ZirodavaRole::poll_pending_switches(Host& host, bool& completed) {
    const Entity own;
    for (auto* slot : {&pending_control_, &pending_monitor_}) {
        if (!*slot) {
            continue;
        }
        // The entries are taken out and the slot emptied first; unfinished ones are put back at
        // the end. A slot therefore never holds an empty list, and has_value alone tells whether a
        // switch is pending.
        std::vector<RelaySwitchEntry> entries = std::move(**slot);
        slot->reset();
        std::vector<bool> done;
        for (RelaySwitchEntry& entry : entries) {
            // Stays empty when the old link has left the records or the host no longer finds it;
            // the entry is polled all the same.
            std::optional<int32_t> old_index;
            if (own_links_.count(entry.old_link_uuid) != 0) {
                if (auto index = host.link_index(own, entry.old_link_uuid)) {
                    old_index = *index.value;
                }
            }
            done.push_back(poll_switch_entry(entry, host, *context_.clock, own, old_index));
        }
        // Finished entries are applied after every entry of the slot was polled; done[i] belongs
        // to entries[i], so both loops must keep the same order.
        std::vector<RelaySwitchEntry> remaining;
        for (size_t i = 0; i < entries.size(); ++i) {
            RelaySwitchEntry& entry = entries[i];
            if (!done[i]) {
                remaining.push_back(std::move(entry));
                continue;
            }
            // The replacement sends before the old link leaves: a frame sent
            // in between would otherwise go out on neither, and the player
            // would wait for the next key picture to show anything new.
            if (auto index = host.link_index(own, entry.new_link.uuid)) {
                host.set_link_drop_outgoing_packets(own, *index.value, false);
            }
            if (auto old = own_links_.find(entry.old_link_uuid); old != own_links_.end()) {
                // Removal reads the record, so it has to come before the erase that destroys it.
                remove_link_record(host, old->second, own);
                own_links_.erase(old);
            }
            const Uuid uuid = entry.new_link.uuid;
            // Assigning matters here: link_record_upkeep may already have recorded the replacement
            // as NotConnected while the switch ran, and a plain insert would keep that entry
            // instead of the real kind and key pair.
            own_links_.insert_or_assign(uuid, std::move(entry.new_link));
            completed = true;
        }
        if (!remaining.empty()) {
            *slot = std::move(remaining);
        }
    }
}

void ZirodavaRole::link_record_upkeep(Host& host) {
    const Entity own;
    auto count = host.link_count(own);
    if (!count) {
        return;
    }
    std::vector<Uuid> uuids;
    for (uint32_t i = 0; i < *count.value; ++i) {
        if (auto uuid = host.link_uuid(own, static_cast<int32_t>(i))) {
            uuids.push_back(*uuid.value);
        }
    }
    const auto known = [&](const Uuid& uuid) {
        return std::find(uuids.begin(), uuids.end(), uuid) != uuids.end();
    };
    // With distinct uuids, equal sizes and every record known to the host mean that both sets are
    // the same. Records {A, B} against host links {B, C} have equal sizes but A is unknown, so A
    // is erased and C added as NotConnected. B keeps its record, and with it its kind and key
    // pair.
    if (own_links_.size() == uuids.size() &&
        std::all_of(own_links_.begin(), own_links_.end(), [&](const auto& kv) { return known(kv.first); })) {
        return;
    }
    for (auto it = own_links_.begin(); it != own_links_.end();) {
        it = known(it->first) ? std::next(it) : own_links_.erase(it);
    }
    for (const Uuid& uuid : uuids) {
        if (own_links_.count(uuid) == 0) {
            own_links_.emplace(
                uuid, link_record_for_existing_link(uuid, LinkKind::NotConnected, context_.key_folder));
        }
    }
}

void ZirodavaRole::update(Host& host) {
    // Asked on every update, so a login that happens after construction is noticed.
    context_.id_token_source(id_token_);
    if (!fleet_client_upkeep()) {
        return;
    }
    // Without a login (no ID token) the role stays idle: the host's links
    // and streamer are left alone.
    if (fleet_ == nullptr && !pending_control_ && !pending_monitor_) {
        return;
    }
    silent_link_stop(host);
    failed_authentication_check();
    bool completed = false;
    poll_pending_switches(host, completed);
    // The check above may just have dropped the client. Pending switches were still polled, as
    // that needs no client, but everything from here on does.
    if (fleet_ == nullptr) {
        return;
    }
    link_record_upkeep(host);
    FleetHostServices services(host);
    // The flag is also true in the update in which a switch finished, when the slots may already
    // be empty again.
    fleet_->update(services, pending_control_.has_value() || pending_monitor_.has_value() || completed);
    if (!fleet_->is_authenticated()) {
        return;
    }
    auto bind = fleet_->bind_info();
    // Refreshed before any link is configured below; without bind information the preference is
    // left open rather than set to IPv4.
    prefer_ipv6_ = bind ? std::optional<bool>(is_ipv6(*bind)) : std::nullopt;

    auto folder = host.project_folder();
    // A request put off for lack of a project runs once a project is open and its links have
    // records. It is taken out before the set-up, so a failure is logged and not repeated.
    if (folder && !folder->empty() && !own_links_.empty() && deferred_control_) {
        fleet_shared::SetupControlLinks request = std::move(*deferred_control_);
        deferred_control_.reset();
        if (auto r = setup_zirodava_control_links(host, request); failed(r)) {
            log_repeatable(LogLevel::Error, kStreamerTarget, std::get<LinkSetupError>(r).display());
        }
    }
    relay_updates_.clear();
    while (fleet_ != nullptr) {
        auto event = fleet_->try_next_event();
        if (!event) {
            break;
        }
        handle_event(host, *event);
    }
    // Relay moves wait until the event queue is drained, so they pick their links by the kinds
    // that the other events of this update left behind.
    for (const auto& [kind, relay] : relay_updates_) {
        run_relay_update(host, kind, relay);
    }
    relay_updates_.clear();
}

void ZirodavaRole::handle_event(Host& host, ServerEvent& event) {
    namespace ev = fleet_client::event;
    // The generic last handler ignores event types without a handler of their own; a listed type
    // still reaches its own lambda, because a non-template match is preferred.
    std::visit(
        Overloaded{
            [&](ev::SetupControlLinks& e) {
                auto folder = host.project_folder();
                if (!folder || folder->empty()) {
                    if (std::string error = load_default_zirodava_project(host, context_.project_root);
                        !error.empty()) {
                        log_repeatable(LogLevel::Error, kStreamerTarget, "Failed to load Default Project: " + error);
                    }
                    // Kept even if the default project could not be loaded, and replayed by update
                    // when a project is open. A newer request replaces an older one still waiting.
                    deferred_control_ = e.request;
                    return;
                }
                if (auto r = setup_zirodava_control_links(host, e.request); failed(r)) {
                    log_repeatable(LogLevel::Error, kStreamerTarget,
                        "Failed to setup Control Links: " + std::get<LinkSetupError>(r).display());
                }
            },
            [&](ev::SetupMonitorLinks& e) { handle_monitor_request(host, e.request.relay_server_info); },
            [&](ev::UpdateVehicleRelayLinks& e) {
                relay_updates_.emplace_back(LinkKind::Control, e.request.relay_server_info);
            },
            [&](ev::UpdateSourceRelayLinks& e) {
                relay_updates_.emplace_back(LinkKind::Monitor, e.request.relay_server_info);
            },
            [&](ev::SwitchToMonitorLink& e) {
                for (auto& [uuid, record] : own_links_) {
                    if (auto r = convert_to_monitor_link(host, record, std::nullopt, e.relay_server_info,
                                                         prefer_ipv6_);
                        failed(r)) {
                        log_repeatable(LogLevel::Error, kStreamerTarget,
                            "Failed to switch to monitor link: " + std::get<LinkSetupError>(r).display());
                    }
                }
            },
            [&](ev::DisconnectVehicle& e) { handle_disconnect(host, e.reason); },
            [&](ev::RequestFailed&) { log_repeatable(LogLevel::Error, kStreamerTarget, "Something went wrong...."); },
            [&](auto&) {},
        },
        event);
}

// Needs a live fleet_, which the event loop in update ensures. A link that is already Monitor
// keeps its configuration and just has its public key sent again.
void ZirodavaRole::handle_monitor_request(Host& host, const RelayServerInfo& relay) {
    const Entity own;
    LinkRecord* monitor = nullptr;
    for (auto& [uuid, record] : own_links_) {
        if (record.kind == LinkKind::Monitor) {
            monitor = &record;
            break;
        }
    }
    if (monitor == nullptr) {
        reset_own_links(host);
        if (own_links_.empty()) {
            return;
        }
        // Hash order decides which link becomes the monitor link, so no code may count on a
        // particular one.
        monitor = &own_links_.begin()->second;
        monitor->kind = LinkKind::Monitor;
        if (auto r = configure_link(host, *monitor, own, relay, prefer_ipv6_); failed(r)) {
            log_repeatable(LogLevel::Error, kStreamerTarget,
                           "Failed to setup monitor link: " + std::get<LinkSetupError>(r).display());
        }
    }
    if (auto error = fleet_->send_monitor_links_response({monitor->key_pair.public_key()})) {
        log_repeatable(LogLevel::Error, kStreamerTarget, "Failed to send monitor link response: " + error->text());
    }
    host.start_zirodava();
    host.set_audio_sending_enable(own, true);
}

void ZirodavaRole::handle_disconnect(Host& host, fleet_shared::DisconnectVehicleReason reason) {
    const Entity own;
    // For this reason alone, one link with established P2P keeps the session running, since it
    // does not depend on a relay. Other reasons always end it.
    if (reason == fleet_shared::DisconnectVehicleReason::NoRelayAvailable) {
        if (auto count = host.link_count(own)) {
            for (uint32_t i = 0; i < *count.value; ++i) {
                auto status = host.link_p2p_status(own, static_cast<int32_t>(i));
                if (status && *status.value == kP2pEstablished) {
                    return;
                }
            }
        }
    }
    // A relay move of the ended session must not complete into the next one.
    for (LinkKind kind : {LinkKind::Control, LinkKind::Monitor}) {
        cancel_pending_switch(host, kind,
                              "pending " + std::string(link_kind_text(kind)) +
                                  " seamless switch: the vehicle was disconnected");
    }
    reset_own_links(host);
    host.stop_zirodava();
    host.set_audio_sending_enable(own, false);
    for (auto& [uuid, record] : own_links_) {
        record.kind = LinkKind::NotConnected;
        // The links stay on the host for the next session, but with new keys, so its set-up
        // response carries other public keys than the ended one.
        record.key_pair = fleet_shared::generate_key_pair();
    }
}

LinkSetup<> ZirodavaRole::setup_zirodava_control_links(Host& host,
                                                       const fleet_shared::SetupControlLinks& request) {
    const Entity own;
    // The new session's links are the vehicle's own, not the replacements
    // of a move that an earlier session started.
    for (LinkKind kind : {LinkKind::Control, LinkKind::Monitor}) {
        cancel_pending_switch(host, kind,
                              "pending " + std::string(link_kind_text(kind)) +
                                  " seamless switch: a new control session is set up");
    }
    reset_own_links(host);
    std::vector<fleet_shared::PublicKey> keys;
    for (auto& [uuid, record] : own_links_) {
        record.kind = LinkKind::Control;
        // The first failure ends the set-up: no keys are sent and the start below is not reached.
        if (auto r = configure_link(host, record, own, request.relay_server_info, prefer_ipv6_); failed(r)) {
            return r;
        }
        keys.push_back(record.key_pair.public_key());
    }
    // The streamer starts only after the keys were sent without error; the keys follow the
    // visiting order of own_links_.
    if (auto error =
            fleet_->send_control_links_response(request.request_id, std::move(keys), request.setup_relay)) {
        return LinkSetupError::fleet(error->text());
    }
    host.start_zirodava();
    host.set_audio_sending_enable(own, true);
    return LinkNone{};
}

void ZirodavaRole::run_relay_update(Host& host, LinkKind kind, const RelayServerInfo& relay) {
    const std::string kind_text = link_kind_text(kind);
    if (kind != LinkKind::Control && kind != LinkKind::Monitor) {
        log_repeatable(LogLevel::Error, kStreamerTarget, "Zirodava does not handle " + kind_text + " seamless switches",
                       static_cast<std::size_t>(kind));
        return;
    }
    auto& slot = kind == LinkKind::Control ? pending_control_ : pending_monitor_;
    // Comes before the old links are gathered, because cancelling erases the abandoned
    // replacements from own_links_ and frees the slot.
    cancel_pending_switch(host, kind, "previous pending " + kind_text + " seamless switch before starting a new one");
    std::vector<LinkRecord> old_links;
    for (const auto& [uuid, record] : own_links_) {
        if (record.kind == kind) {
            old_links.push_back(record);
        }
    }
    auto entries = start_seamless_switch(host, *context_.clock, std::nullopt, relay, kind, old_links,
                                         context_.key_folder, true, kStreamerHold, prefer_ipv6_);
    if (auto* error = std::get_if<LinkSetupError>(&entries)) {
        log_repeatable(LogLevel::Error, kStreamerTarget,
                       "Failed to start seamless " + kind_text + " relay switch: " + error->display(),
                       static_cast<std::size_t>(kind));
        return;
    }
    auto& list = std::get<std::vector<RelaySwitchEntry>>(entries);
    if (!list.empty()) {
        slot = std::move(list);
        log_repeatable(LogLevel::Info, kStreamerTarget, "Started seamless " + kind_text + " relay switch",
                       static_cast<std::size_t>(kind));
    }
}

// The old links are left alone, so they remain in use when a move is given up.
void ZirodavaRole::cancel_pending_switch(Host& host, LinkKind kind, const std::string& why) {
    auto& slot = kind == LinkKind::Control ? pending_control_ : pending_monitor_;
    if (!slot) {
        return;
    }
    std::vector<RelaySwitchEntry> cancelled = std::move(*slot);
    slot.reset();
    log_repeatable(LogLevel::Warn, kStreamerTarget, "Cancelling " + why, static_cast<std::size_t>(kind));
    for (const RelaySwitchEntry& entry : cancelled) {
        remove_link_record(host, entry.new_link, std::nullopt);
        // The record exists only if link_record_upkeep saw the replacement on the host; erasing a
        // missing key does nothing.
        own_links_.erase(entry.new_link.uuid);
    }
}

void ZirodavaRole::gui(Widgets& w) {
    if (w.input_text("Server Address", server_address_)) {
        // A client keeps the address it was created with, so an edit drops it and a later update
        // connects to the new one.
        fleet_.reset();
    }
    if (fleet_ == nullptr) {
        w.label("Failed to init Fleet Client, see log");
        return;
    }
    w.label("Authentication State: " + fleet_->authentication_state_text());
    if (auto bind = fleet_->bind_info()) {
        w.label("Bind Ip: " + bind->bind_ip.to_string());
        w.label("Bind Device: " + bind->bind_device.value_or("None"));
    }
    for (const auto& [uuid, record] : own_links_) {
        // In Dear ImGui labels the part from ### on forms the id, so a node stays open when its
        // kind text changes.
        if (w.tree_node(std::string(link_kind_text(record.kind)) + ", Link###" +
                        kavo_sdk::uuid_to_text(uuid))) {
            w.label("pub_key: " + base64(record.key_pair.public_key().bytes));
            w.tree_pop();
        }
    }
    if (w.tree_node("Debug")) {
        if (w.button("Induce Send Error")) {
            simulate_send_failure_->store(true);
        }
        w.tree_pop();
    }
}

} // namespace marvik
