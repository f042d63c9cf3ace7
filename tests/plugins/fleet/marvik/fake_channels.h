#pragma once
// Queues in place of the player's named channels, the webview and the
// shared name map, for the role's tests and fuzz target; and the fakes a
// player role's test starts from.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_fleet.h"
#include "fake_host.h"
#include "player/player_channels.h"

namespace marvik::test {

struct ChannelState {
    std::map<std::string, std::deque<std::string>> named;
    std::deque<WebviewUserMessage> inbox;
    std::vector<WebviewUserMessage> outbox;
    std::map<std::string, std::string> names;
};

class QueueChannels final : public PlayerChannels {
public:
    explicit QueueChannels(std::shared_ptr<ChannelState> s) : s_(std::move(s)) {}
    std::optional<std::string> try_receive(const char* channel) override {
        auto& q = s_->named[channel];
        if (q.empty()) {
            return std::nullopt;
        }
        std::string v = q.front();
        q.pop_front();
        return v;
    }
    std::optional<WebviewUserMessage> try_receive_webview() override {
        if (s_->inbox.empty()) {
            return std::nullopt;
        }
        WebviewUserMessage m = s_->inbox.front();
        s_->inbox.pop_front();
        return m;
    }
    bool send_webview(WebviewUserMessage message) override {
        s_->outbox.push_back(std::move(message));
        return true;
    }
    void with_name_map(const std::function<void(std::map<std::string, std::string>&)>& fill) override {
        fill(s_->names);
    }

private:
    std::shared_ptr<ChannelState> s_;
};

// A player's clock, fleet client script, ID token, channels, host and log.
struct PlayerFakes {
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::shared_ptr<FleetScript> fleet = std::make_shared<FleetScript>();
    std::shared_ptr<std::optional<std::string>> token =
        std::make_shared<std::optional<std::string>>(std::string("operator-token"));
    std::shared_ptr<ChannelState> channels = std::make_shared<ChannelState>();
    FakeHost host;
    LogCapture logs;
};

} // namespace marvik::test
