/*
 * Lets a test steer a role through plain data instead of a server. The `FleetScript` is held by
 * shared pointer: the factory in `fake_context` hands the same one to each client it makes, and
 * `FakeFleet` takes its answers from it and notes its requests in it. The test can therefore
 * prepare answers before a client exists and read the record after it is gone. Time moves when the
 * test calls `advance`, and `LogCapture` takes over the log sink while it lives.
 */
#pragma once
// A scripted fleet client, a stepped monotonic clock, a log capture and a
// role context made of them, for driving marvik's roles without a server.

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/fleet_port.h"
#include "lib/log.h"
#include "lib/role_context.h"

namespace marvik::test {

class SteppedClock : public fleet_client::Clock {
public:
    fleet_client::TimePoint now() const override { return now_; }
    void advance(std::chrono::nanoseconds d) { now_ += d; }

private:
    // Starts an hour after the default `TimePoint`, so a role may subtract up to an hour without
    // going below it.
    fleet_client::TimePoint now_ = fleet_client::TimePoint{} + std::chrono::hours(1);
};

// What the fake client was asked, shared with the test after the role owns it.
struct FleetScript {
    bool authenticated = true;
    bool failed_authentication = false;
    std::optional<fleet_client::CurrentBind> bind;
    // Taken from the front, one per `try_next_event`; the test may append more between frames.
    std::deque<ServerEvent> events;
    // Requests that were accepted. While `send_error` is set nothing is added, except
    // "list_vehicles", which does not go through `sent()`.
    std::vector<std::string> sent; // "control_links", "monitor_links", "request_control:<name>", ...
    // One entry per response that carries keys, added before `send_error` is looked at. A refused
    // response thus shows up here but not in `sent`, and the two lists need not have matching
    // indexes.
    std::vector<std::vector<fleet_shared::PublicKey>> sent_keys;
    std::vector<std::pair<fleet_shared::VehicleId, std::vector<uint8_t>>> uploads;
    std::vector<fleet_shared::SessionId> disconnected;
    // Stays in force until the test clears it, so one setting refuses all following sends.
    std::optional<fleet_client::FleetClientError> send_error;
    int updates = 0;
    // Counted by the factory of `fake_context`, while `destroyed` is counted by the client's
    // destructor; for clients made there, the difference is how many are alive.
    int created = 0;
    int destroyed = 0;
    std::vector<FleetClientRequest> requests;
};

class FakeFleet final : public FleetPort {
public:
    explicit FakeFleet(std::shared_ptr<FleetScript> s) : s_(std::move(s)) {}
    ~FakeFleet() override { s_->destroyed++; }
    bool is_authenticated() const override { return s_->authenticated; }
    bool has_failed_authentication() const override { return s_->failed_authentication; }
    // Fixed text that does not follow `authenticated` or `failed_authentication`.
    std::string authentication_state_text() const override { return "Connected to 127.0.0.1:32000"; }
    std::optional<fleet_client::CurrentBind> bind_info() const override { return s_->bind; }
    std::optional<ServerEvent> try_next_event() override {
        if (s_->events.empty()) {
            return std::nullopt;
        }
        ServerEvent e = std::move(s_->events.front());
        s_->events.pop_front();
        return e;
    }
    void update(fleet_client::HostServices&, bool) override { s_->updates++; }
    void request_vehicle_list() override { s_->sent.push_back("list_vehicles"); }
    // Constant, not derived from the requests in `sent`.
    bool vehicle_list_recently_requested() const override { return true; }
    RequestResult request_control(const std::string& name) override {
        return sent("request_control:" + name);
    }
    RequestResult request_monitor(const std::string& name) override {
        return sent("request_monitor:" + name);
    }
    RequestResult send_relay_link_response(const fleet_shared::VehicleId&,
                                           const fleet_shared::PublicKey& k) override {
        s_->sent_keys.push_back({k});
        return sent("relay_link");
    }
    // Keeps the keys alone; the request ID and the relay server info are dropped and cannot be
    // checked through the script.
    RequestResult send_control_links_response(const fleet_shared::RequestId&,
                                              std::vector<fleet_shared::PublicKey> k,
                                              std::optional<fleet_shared::RelayServerInfo>) override {
        s_->sent_keys.push_back(k);
        return sent("control_links");
    }
    RequestResult send_monitor_links_response(std::vector<fleet_shared::PublicKey> k) override {
        s_->sent_keys.push_back(k);
        return sent("monitor_links");
    }
    RequestResult upload_project(const fleet_shared::VehicleId& v, std::vector<uint8_t> data) override {
        s_->uploads.emplace_back(v, std::move(data));
        return sent("upload_project");
    }
    void disconnect_session(const fleet_shared::SessionId& id) override { s_->disconnected.push_back(id); }

private:
    // An empty result means the request was accepted. With no error set,
    // `request_control("truck")` adds "request_control:truck" and returns nothing; with one set,
    // it returns that error and leaves `sent` as it was.
    RequestResult sent(std::string what) {
        if (s_->send_error) {
            return s_->send_error;
        }
        s_->sent.push_back(std::move(what));
        return std::nullopt;
    }
    std::shared_ptr<FleetScript> s_;
};

// Log lines "<target>|<message>" captured while it lives.
class LogCapture {
public:
    LogCapture() {
        // The sink holds `this`, so the capture must stay at one address; its mutex already rules
        // out copying and moving.
        fleet_client::set_log_sink([this](LogLevel, std::string_view target, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(target) + "|" + std::string(message));
        });
    }
    // Sets no sink rather than putting an earlier one back, so captures should follow one another
    // and not overlap.
    ~LogCapture() { fleet_client::set_log_sink(nullptr); }
    // Returns a copy made under the lock, so the caller can walk it while more lines arrive.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Counts lines, not occurrences: a line holding the text twice adds one. The target before the
    // "|" is searched too.
    size_t count(const std::string& text) {
        size_t n = 0;
        for (const std::string& l : lines()) {
            n += l.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A context whose token is `token` (none: no slot), folders under `root`.
inline RoleContext fake_context(std::shared_ptr<SteppedClock> clock, std::shared_ptr<FleetScript> script,
                                std::shared_ptr<std::optional<std::string>> token,
                                const std::filesystem::path& root,
                                std::optional<std::string> override_address = std::nullopt) {
    RoleContext c;
    c.clock = clock;
    c.fleet_factory = [script](const FleetClientRequest& r) -> std::unique_ptr<FleetPort> {
        script->requests.push_back(r);
        script->created++;
        return std::make_unique<FakeFleet>(script);
    };
    // Shared state on the heap, so that copies of the token source still agree on what was seen
    // last.
    auto last = std::make_shared<std::optional<std::string>>();
    // Needed for the first call: `last` starts empty, and a token that is also empty would
    // otherwise look unchanged and leave the caller's slot alone.
    auto seen = std::make_shared<bool>(false);
    c.id_token_source = [token, last, seen](std::shared_ptr<IdTokenSlot>& slot) {
        // An unchanged token leaves the slot as the role left it. If the role drops the slot for
        // "a", it stays dropped until the test sets another token, say "b".
        if (*seen && *token == *last) {
            return;
        }
        *seen = true;
        *last = *token;
        if (!*token) {
            slot.reset();
            return;
        }
        // A change makes a new slot instead of editing the old one, so a holder of the old slot
        // keeps the old token. An empty text gives a slot without a token, as opposed to no slot.
        slot = std::make_shared<IdTokenSlot>();
        if (!(*token)->empty()) {
            slot->token = **token;
        }
    };
    // Other variables read as unset, whatever the real environment holds.
    c.getenv = [override_address](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "FLEET_SERVER_ADDRESS_OVERRIDE") {
            return override_address;
        }
        return std::nullopt;
    };
    std::filesystem::create_directories(root / "keys");
    c.key_folder = root / "keys";
    c.project_root = root;
    return c;
}

} // namespace marvik::test
