/*
 * Keeps links, entities and project state in memory, so that what a role sets through the `Host`
 * interface is what it reads back later. Most link calls pass through `at`, which records the
 * call, applies a configured failure, checks entity and index, and then touches the link. Tests
 * preset the public fields and afterwards read them or `calls`. Several plain queries, such as
 * `link_uuid` and `project_folder`, leave no line in `calls`.
 */
#pragma once
// A recording host for marvik's roles: links per entity ("" = the
// application's own), entities, project and streamer state. Every call is
// recorded as one text line, e.g. "set_link_mode(<own>,0,1)"; a call name
// in `failures` answers that link error instead.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/host.h"

namespace marvik::test {

// State of one link, with the defaults a new link gets. Link mode and excluded subnets have no
// field: those calls can be seen in `calls` alone.
struct FakeLink {
    Uuid uuid{};
    std::string bind_ip = "0.0.0.0";
    std::optional<uint64_t> since_ns = kNeverReceived; // nothing: the query fails
    std::optional<uint64_t> stats_ns;                  // nothing: no traffic yet
    uint32_t p2p_status = 0;
    bool p2p_enabled = false;
    std::string destination_ip;
    uint16_t destination_port = 0;
    // Appended in call order with duplicates kept, until the clear call empties it.
    std::vector<std::string> allowed_keys;
    std::string key_path;
    std::string source_ip, internal_destination_ip;
    bool drop_outgoing = false, to_relay = false, send_to_relay = false, encryption = false;
};

class FakeHost : public Host {
public:
    uint32_t type = kStreamerApplication;
    // Looked up with `operator[]`, so asking about an unknown key leaves an empty list behind.
    std::map<std::string, std::vector<FakeLink>> links; // key "" = own links
    // A failure lasts until the test removes its entry; a code of 0 counts as no failure.
    std::map<std::string, int32_t> failures;            // call name -> link error code
    std::vector<std::string> calls;
    // An entity must be listed here for `link_count` and `at` to accept it; an entry in `links` is
    // not enough.
    std::vector<std::string> entities; // uuid texts
    std::vector<std::string> added_entity_settings;
    bool streamer_running = false;
    bool unsaved = false;
    std::optional<std::string> folder = std::string("/projects/vehicle/");
    std::optional<std::string> file = std::string("/projects/vehicle/vehicle.qproj");
    std::vector<std::string> loaded_projects;
    std::map<std::string, std::vector<uint8_t>> published;
    std::map<std::string, std::string> data;
    uint8_t next_uuid = 1;

    static std::string key(const Entity& e) { return e.value_or(""); }
    static std::string show(const Entity& e) { return e ? *e : "<own>"; }

    // Differs in the last byte only, which is unique for the first 256 calls on one host and then
    // repeats, because the counter wraps.
    Uuid fresh_uuid() {
        Uuid u{};
        u[0] = 0xab;
        u[15] = next_uuid++;
        return u;
    }
    // For test setup: records nothing and ignores `failures`. The reference points into a vector,
    // so it must not be used after another own link is added or one is removed.
    FakeLink& add_own_link() {
        FakeLink link;
        link.uuid = fresh_uuid();
        links[""].push_back(link);
        return links[""].back();
    }
    // Returns null when no link matches and does not check `entities`. The pointer has the same
    // short life as the reference from `add_own_link`.
    FakeLink* find(const Entity& e, const Uuid& uuid) {
        for (FakeLink& l : links[key(e)]) {
            if (l.uuid == uuid) {
                return &l;
            }
        }
        return nullptr;
    }
    // Matches at the start of the line only. Include the bracket to single out one call:
    // "add_link" also counts "add_link_p2p_excluded_subnet(...)", while "add_link(" does not.
    size_t count_calls(const std::string& prefix) const {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }

    // ---- Host
    uint32_t application_type() override { return type; }

    LinkResult<uint32_t> link_count(const Entity& e) override {
        record("link_count(" + show(e) + ")");
        if (int32_t code = failure("link_count"); code != 0) {
            return LinkResult<uint32_t>::failure(code);
        }
        if (e && !has_entity(*e)) {
            return LinkResult<uint32_t>::failure(2);
        }
        // A player application has no own links to count and gets the same code as an unknown
        // entity. The type is checked here alone; `at` does not look at it.
        if (!e && type == kPlayerApplication) {
            return LinkResult<uint32_t>::failure(2);
        }
        return LinkResult<uint32_t>::success(static_cast<uint32_t>(links[key(e)].size()));
    }
    // Appends, so the new link's index is the old count: with two links present it becomes index
    // 2.
    LinkResult<> add_link(const Entity& e) override {
        record("add_link(" + show(e) + ")");
        if (int32_t code = failure("add_link"); code != 0) {
            return LinkResult<>::failure(code);
        }
        FakeLink link;
        link.uuid = fresh_uuid();
        links[key(e)].push_back(link);
        return ok();
    }
    LinkResult<> remove_link(const Entity& e, int32_t i) override {
        // Later links move down by one: after removing index 0 of three, the former index 1 is 0.
        // The lambda ignores its link argument because the erase invalidates it, and `at` does not
        // use the element afterwards.
        return at(e, i, "remove_link", "", [&](FakeLink&) {
            auto& list = links[key(e)];
            list.erase(list.begin() + i);
        });
    }
    // Turns a UUID, which stays with its link, into the current index, which shifts on removal.
    // Not recorded; 13 is the answer when no link matches.
    LinkResult<int32_t> link_index(const Entity& e, const Uuid& uuid) override {
        if (int32_t code = failure("link_index"); code != 0) {
            return LinkResult<int32_t>::failure(code);
        }
        auto& list = links[key(e)];
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].uuid == uuid) {
                return LinkResult<int32_t>::success(static_cast<int32_t>(i));
            }
        }
        return LinkResult<int32_t>::failure(13);
    }
    // Neither recorded nor subject to `failures`; only the index range is checked.
    LinkResult<Uuid> link_uuid(const Entity& e, int32_t i) override {
        auto& list = links[key(e)];
        if (i < 0 || static_cast<size_t>(i) >= list.size()) {
            return LinkResult<Uuid>::failure(3);
        }
        return LinkResult<Uuid>::success(list[i].uuid);
    }
    LinkResult<std::string> link_bind_ip(const Entity& e, int32_t i) override {
        std::string out;
        // Pattern of the link queries: `at` runs unrecorded, the lambda copies the value out, and
        // the result is rewrapped with its type. A configured failure still applies, and `out` is
        // then ignored.
        auto r = at(
            e, i, "link_bind_ip", "", [&](FakeLink& l) { out = l.bind_ip; }, false);
        return r ? LinkResult<std::string>::success(out) : LinkResult<std::string>::failure(r.error.code);
    }
    LinkResult<> set_link_destination_ip(const Entity& e, int32_t i, const std::string& ip) override {
        return at(e, i, "set_link_destination_ip", ip, [&](FakeLink& l) { l.destination_ip = ip; });
    }
    LinkResult<> set_link_destination_port(const Entity& e, int32_t i, uint16_t port) override {
        return at(e, i, "set_link_destination_port", std::to_string(port),
                  [&](FakeLink& l) { l.destination_port = port; });
    }
    LinkResult<> set_link_mode(const Entity& e, int32_t i, uint32_t mode) override {
        return at(e, i, "set_link_mode", std::to_string(mode), [](FakeLink&) {});
    }
    LinkResult<> set_link_encryption_enabled(const Entity& e, int32_t i, bool on) override {
        return at(e, i, "set_link_encryption_enabled", flag(on), [&](FakeLink& l) { l.encryption = on; });
    }
    LinkResult<> set_link_encryption_private_key_path(const Entity& e, int32_t i,
                                                      const std::string& p) override {
        // The recorded line has a fixed placeholder, so expected lines do not depend on where the
        // test's folder is; the real path is in `key_path`.
        return at(e, i, "set_link_encryption_private_key_path", "<path>",
                  [&](FakeLink& l) { l.key_path = p; });
    }
    LinkResult<> set_link_encryption_internal_source_ip(const Entity& e, int32_t i,
                                                        const std::string& ip) override {
        return at(e, i, "set_link_encryption_internal_source_ip", ip, [&](FakeLink& l) { l.source_ip = ip; });
    }
    LinkResult<> set_link_encryption_internal_destination_ip(const Entity& e, int32_t i,
                                                             const std::string& ip) override {
        return at(e, i, "set_link_encryption_internal_destination_ip", ip,
                  [&](FakeLink& l) { l.internal_destination_ip = ip; });
    }
    LinkResult<> clear_link_encryption_allowed_public_keys(const Entity& e, int32_t i) override {
        return at(e, i, "clear_link_encryption_allowed_public_keys", "",
                  [](FakeLink& l) { l.allowed_keys.clear(); });
    }
    LinkResult<> add_link_encryption_allowed_public_key(const Entity& e, int32_t i,
                                                        const std::string& k) override {
        // The key is likewise left out of the line and found in `allowed_keys`.
        return at(e, i, "add_link_encryption_allowed_public_key", "<key>",
                  [&](FakeLink& l) { l.allowed_keys.push_back(k); });
    }
    LinkResult<> set_link_p2p_enabled(const Entity& e, int32_t i, bool on) override {
        return at(e, i, "set_link_p2p_enabled", flag(on), [&](FakeLink& l) { l.p2p_enabled = on; });
    }
    LinkResult<bool> link_p2p_enabled(const Entity& e, int32_t i) override {
        bool out = false;
        auto r = at(
            e, i, "link_p2p_enabled", "", [&](FakeLink& l) { out = l.p2p_enabled; }, false);
        return r ? LinkResult<bool>::success(out) : LinkResult<bool>::failure(r.error.code);
    }
    LinkResult<> add_link_p2p_excluded_subnet(const Entity& e, int32_t i, const std::string& s) override {
        return at(e, i, "add_link_p2p_excluded_subnet", s, [](FakeLink&) {});
    }
    LinkResult<> clear_link_p2p_excluded_subnets(const Entity& e, int32_t i) override {
        return at(e, i, "clear_link_p2p_excluded_subnets", "", [](FakeLink&) {});
    }
    LinkResult<uint32_t> link_p2p_status(const Entity& e, int32_t i) override {
        uint32_t out = 0;
        auto r = at(
            e, i, "link_p2p_status", "", [&](FakeLink& l) { out = l.p2p_status; }, false);
        return r ? LinkResult<uint32_t>::success(out) : LinkResult<uint32_t>::failure(r.error.code);
    }
    LinkResult<> set_link_to_relay_link(const Entity& e, int32_t i, bool f) override {
        return at(e, i, "set_link_to_relay_link", flag(f), [&](FakeLink& l) { l.to_relay = f; });
    }
    LinkResult<> set_link_send_to_relay(const Entity& e, int32_t i, bool f) override {
        return at(e, i, "set_link_send_to_relay", flag(f), [&](FakeLink& l) { l.send_to_relay = f; });
    }
    LinkResult<> set_link_drop_outgoing_packets(const Entity& e, int32_t i, bool f) override {
        return at(e, i, "set_link_drop_outgoing_packets", flag(f), [&](FakeLink& l) { l.drop_outgoing = f; });
    }
    LinkResult<uint64_t> link_time_since_last_received_packet_ns(const Entity& e, int32_t i) override {
        std::optional<uint64_t> out;
        auto r = at(
            e, i, "link_time_since_last_received_packet_ns", "", [&](FakeLink& l) { out = l.since_ns; },
            false);
        if (!r) {
            return LinkResult<uint64_t>::failure(r.error.code);
        }
        // Fails in two ways: with the code from `at`, or with 1 when the test emptied `since_ns`.
        // The default `kNeverReceived` is returned as a successful value.
        return out ? LinkResult<uint64_t>::success(*out) : LinkResult<uint64_t>::failure(1);
    }
    LinkResult<uint64_t> link_stats_last_received_ns(const Entity& e, int32_t i) override {
        std::optional<uint64_t> out;
        auto r = at(
            e, i, "link_stats_interface", "", [&](FakeLink& l) { out = l.stats_ns; }, false);
        if (!r) {
            return LinkResult<uint64_t>::failure(r.error.code);
        }
        return out ? LinkResult<uint64_t>::success(*out)
                   : LinkResult<uint64_t>::failure(kLinkErrorNoTrafficOnLink);
    }

    bool is_zirodava_running() override { return streamer_running; }
    void start_zirodava() override {
        record("start_zirodava()");
        streamer_running = true;
    }
    void stop_zirodava() override {
        record("stop_zirodava()");
        streamer_running = false;
    }
    // Leaves a line in `calls` and changes no state; the entity is not checked.
    void set_audio_sending_enable(const Entity& e, bool on) override {
        record("set_audio_sending_enable(" + show(e) + "," + flag(on) + ")");
    }

    std::optional<std::vector<Uuid>> all_entity_uuids() override {
        std::vector<Uuid> out;
        for (const std::string& text : entities) {
            // The parse result is used unchecked, so each text in `entities` must be a valid UUID.
            out.push_back(*kavo_sdk::parse_uuid_text(text));
        }
        return out;
    }
    std::optional<Uuid> add_entity(const std::string& settings) override {
        record("add_entity()");
        // The result carries no code, so a nonzero entry of whatever value just gives nothing, and
        // no entity is added.
        if (failure("add_entity") != 0) {
            return std::nullopt;
        }
        Uuid uuid = fresh_uuid();
        // Sets entity UUIDs apart from link UUIDs, which begin with 0xab. On a new host the first
        // entity ends in 1 and its link, drawn next from the same counter, ends in 2.
        uuid[0] = 0xe0;
        entities.push_back(kavo_sdk::uuid_to_text(uuid));
        added_entity_settings.push_back(settings);
        // A new remote streamer comes with the template's one link.
        FakeLink link;
        link.uuid = fresh_uuid();
        links[entities.back()].push_back(link);
        return uuid;
    }
    void remove_entity(const std::string& uuid) override {
        record("remove_entity(" + uuid + ")");
        // Removes the entity together with its links, so later calls through `at` for it fail with
        // 2. An unknown UUID changes nothing but is still recorded.
        entities.erase(std::remove(entities.begin(), entities.end(), uuid), entities.end());
        links.erase(uuid);
    }
    void close_project() override { record("close_project()"); }
    void save_project() override { record("save_project()"); }
    // Notes the path only; `folder`, `file` and `unsaved` keep what the test set.
    void load_project(const std::string& path) override {
        record("load_project(" + path + ")");
        loaded_projects.push_back(path);
    }
    bool project_has_unsaved_changes() override { return unsaved; }
    std::optional<std::string> project_folder() override { return folder; }
    std::optional<std::string> project_file() override { return file; }

    // Keeps the latest bytes per name and adds no line to `calls`.
    void publish_data(const std::string& name, const std::vector<uint8_t>& bytes) override {
        published[name] = bytes;
    }
    std::optional<std::string> query_data_text(const std::string& name) override {
        auto it = data.find(name);
        return it == data.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

private:
    static std::string flag(bool f) { return f ? "1" : "0"; }
    static LinkResult<> ok() { return LinkResult<>::success(LinkNone{}); }
    bool has_entity(const std::string& e) const {
        return std::find(entities.begin(), entities.end(), e) != entities.end();
    }
    void record(std::string call) { calls.push_back(std::move(call)); }
    // Returns 0 when no failure is configured, which callers treat as "carry on".
    int32_t failure(const std::string& name) const {
        auto it = failures.find(name);
        return it == failures.end() ? 0 : it->second;
    }
    // Common path of the link calls. `set_link_mode` with mode 1 on own link 0 is recorded as
    // "set_link_mode(<own>,0,1)"; an empty value drops its comma, as in "remove_link(<own>,0)".
    // `apply` runs at most once, and only after all checks have passed, so a failed call leaves
    // the link unchanged.
    template <typename F>
    LinkResult<> at(const Entity& e, int32_t i, const char* name, const std::string& value, F&& apply,
                    bool recorded = true) {
        if (recorded) {
            record(std::string(name) + "(" + show(e) + "," + std::to_string(i) + (value.empty() ? "" : ",") +
                   value + ")");
        }
        // Comes before the entity and index checks, so a configured code wins even for a link that
        // does not exist.
        if (int32_t code = failure(name); code != 0) {
            return LinkResult<>::failure(code);
        }
        if (e && !has_entity(*e)) {
            return LinkResult<>::failure(2);
        }
        auto& list = links[key(e)];
        if (i < 0 || static_cast<size_t>(i) >= list.size()) {
            return LinkResult<>::failure(3);
        }
        apply(list[i]);
        return ok();
    }
};

} // namespace marvik::test
