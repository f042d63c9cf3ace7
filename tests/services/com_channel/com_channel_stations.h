#pragma once
// Two stations on loopback for com channel tests: each a network manager with
// one plain link and a com channel manager over it. The player's link
// receives on a bound port, the streamer's sends to it.

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "config/project_settings.h"
#include "net/link/network_manager.h"
#include "network/loopback_link.h"
#include "network/network_manager_threaded_api.h"
#include "services/com_channel/com_channel_manager.h"

namespace Kavo::test {

struct ComChannelStation {
    NetworkManagerThreadedApi network = NetworkManagerThreadedApi::create(true);
    ComChannelManager channels;
    Config::ComChannelManagerSettings settings;
    Uuid networkUuid;

    void frame() {
        channels.update(settings);
        channels.endFrame();
    }
};

inline net::link::LinkUuid station_link_uuid(u8 n) {
    net::link::LinkUuid id{};
    id[0] = n;
    return id;
}

// Runs frames on both stations until done() holds; false after the bound.
// Frame order: update, during(), read done(), endFrame.
inline bool pump_stations(ComChannelStation& player, ComChannelStation& streamer, const std::function<bool()>& done,
                          std::chrono::milliseconds bound = std::chrono::seconds(20),
                          const std::function<void()>& during = {}) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        player.channels.update(player.settings);
        streamer.channels.update(streamer.settings);
        if (during) {
            during();
        }
        const bool finished = done();
        player.channels.endFrame();
        streamer.channels.endFrame();
        if (finished) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Links the two stations and waits until statistics records crossed both ways
// (then messages go either way). Use with ASSERT_NO_FATAL_FAILURE.
inline void connect_stations(ComChannelStation& player, ComChannelStation& streamer, const Uuid& playerNetwork,
                             const Uuid& streamerNetwork) {
    using namespace std::chrono_literals;
    auto raw = [](NetworkManagerThreadedApi& api) -> net::network_manager::NetworkManager& {
        return *network_manager_raw_handle(api.getHandle());
    };
    FfiLinkSettings receiver = loopback_link(1, true, 0);
    ASSERT_TRUE(player.network.addLink(&receiver));
    ASSERT_TRUE(raw(player.network).wait_for_link(station_link_uuid(1), 10s));
    const u16 port = raw(player.network).link_local_address(station_link_uuid(1))->port();
    FfiLinkSettings sender = loopback_link(2, false, port);
    ASSERT_TRUE(streamer.network.addLink(&sender));
    ASSERT_TRUE(raw(streamer.network).wait_for_link(station_link_uuid(2), 10s));
    player.networkUuid = playerNetwork;
    streamer.networkUuid = streamerNetwork;
    player.channels.addLink(player.networkUuid, &player.network, Uuid::nil());
    streamer.channels.addLink(streamer.networkUuid, &streamer.network, Uuid::nil());
    ASSERT_TRUE(pump_stations(player, streamer, [&] {
        return player.channels.statistics().remoteArrivalSeconds > 0.0 &&
               streamer.channels.statistics().remoteArrivalSeconds > 0.0;
    })) << "no statistics record crossed the link both ways within 20 s";
}

} // namespace Kavo::test
