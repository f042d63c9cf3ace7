#pragma once
// Kavo::NetworkLinkList: the plug-in view of a list of links that one
// network manager runs (the streamer's own, or a remote streamer entity's).
// The host functions of the links area live in plugin_api_links.cpp.

#include <functional>

#include "network/network_manager_threaded_api.h"
#include "services/plugin_manager/plugin_link_list.h"

namespace Kavo {

class NetworkLinkList final : public PluginLinkList {
public:
    using ReceiveStatsSource = std::function<std::vector<SenderReceiveStats>()>;
    // links must outlive this object; network may be null (no live queries).
    NetworkLinkList(std::vector<Config::LinkSettings>* links, NetworkManagerThreadedApi* network,
                    ReceiveStatsSource receiveStats = {})
        : links_(links), network_(network), receiveStats_(std::move(receiveStats)) {}

    std::vector<Config::LinkSettings>& links() override { return *links_; }
    bool hasNetwork() override { return network_ != nullptr && network_->isValid(); }
    bool timeSinceLastReceivedNs(const Uuid& link, u64* ns) override;
    bool p2pStatus(const Uuid& link, LinkStatusRecord* status) override;
    bool linkStatistics(const Uuid& link, PodVec<net::link::ExtendedLinkStat>* out) override;
    std::vector<SenderReceiveStats> receiveStatistics() override;

private:
    std::vector<Config::LinkSettings>* links_;
    NetworkManagerThreadedApi* network_;
    ReceiveStatsSource receiveStats_;
};

} // namespace Kavo
