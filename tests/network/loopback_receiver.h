#pragma once
// A player's side for tests on real loopback links: one receiver link on
// 127.0.0.1 with an ephemeral port and peer-to-peer off; and a sender link to it.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "net/link/network_manager.h"
#include "network/capture_statistics.h"
#include "network/network_manager_service.h"

namespace Kavo::test {

// Gives `player` its receiver link (the configured list in `links`) and sets
// `port` to the port it bound. A fatal test failure when the link is not up
// after 10 s (wrap the call in ASSERT_NO_FATAL_FAILURE).
inline void add_loopback_receiver(NetworkManager& player, std::vector<Config::LinkSettings>& links,
                                  u16& port) {
    Config::LinkSettings receiver;
    receiver.mode = Config::LinkMode::receiver;
    receiver.bind_ip = "127.0.0.1";
    receiver.receive_port = 0;
    receiver.p2p_settings.enable = false;
    links = {receiver};
    player.update(links);
    auto& playerSide = *network_manager_raw_handle(player.getThreadedApi().getHandle());
    ASSERT_TRUE(playerSide.wait_for_link(link_uuid(receiver.uuid), std::chrono::seconds(10)));
    port = playerSide.link_local_address(link_uuid(receiver.uuid))->port();
}

// A receiver link on 127.0.0.1:port, peer-to-peer off (a remote streamer's
// link in an entity's settings).
inline Config::LinkSettings loopback_receiver_link(u16 port) {
    Config::LinkSettings link;
    link.mode = Config::LinkMode::receiver;
    link.receive_port = port;
    link.bind_ip = "127.0.0.1";
    link.p2p_settings.enable = false;
    return link;
}

// A sender link to 127.0.0.1:port, bound to 127.0.0.1, peer-to-peer off.
inline Config::LinkSettings loopback_sender(u16 port) {
    Config::LinkSettings sender;
    sender.mode = Config::LinkMode::sender;
    sender.bind_ip = "127.0.0.1";
    sender.destination_ip = "127.0.0.1";
    sender.destination_port = port;
    sender.p2p_settings.enable = false;
    return sender;
}

} // namespace Kavo::test
