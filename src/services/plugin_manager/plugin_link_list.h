#pragma once
// Kavo::PluginLinkList: a list of links that plug-ins may configure (the
// streamer project's own links, or a remote streamer entity's) together with
// the running network side that carries them. The engine implements it for
// each owner (Kavo::NetworkLinkList over a network manager); tests use small
// fakes. Render thread.

#include <vector>

#include "config/network_manager_settings.h"
#include "net/link/link_stats.h"
#include "net/link/network_manager_threaded_api.h"
#include "network/receive_stats_utils.h"
#include "utils/pod_vec.h"
#include "utils/uuid.h"

namespace Kavo {

class PluginLinkList {
public:
    virtual ~PluginLinkList() = default;
    // The configured records, edited in place; the owner's network manager
    // applies them at its next per-frame update.
    virtual std::vector<Config::LinkSettings>& links() = 0;
    // False when no network manager runs these links.
    virtual bool hasNetwork() = 0;
    // Each false when the network side knows no running link of that uuid or
    // cannot answer.
    virtual bool timeSinceLastReceivedNs(const Uuid& link, u64* ns) = 0;
    virtual bool p2pStatus(const Uuid& link, LinkStatusRecord* status) = 0;
    // Replaces *out with the datagrams the link received since the last call.
    virtual bool linkStatistics(const Uuid& link, PodVec<net::link::ExtendedLinkStat>* out) = 0;
    // The LLTP receive statistics of the owner's main capture, one entry per
    // sending socket (empty without a capture).
    virtual std::vector<SenderReceiveStats> receiveStatistics() = 0;
};

} // namespace Kavo
