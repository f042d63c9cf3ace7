#pragma once
// Kavo::NetworkManager: the engine-side owner of one set of UDP links. It owns
// the network side (a NetworkManagerThreadedApi) and, once per frame on the
// render thread, brings the running links in line with the configured list:
// links with a new uuid are added, links whose uuid is gone are removed, and
// links whose settings changed are reconfigured (soft when only the
// destination or the allowed public keys changed). A link keeps its uuid for
// life: it is never removed and re-added because its settings changed.
//
// The links panel and the per-link statistics graphs that belong to this
// owner are drawn elsewhere; what they need from it (the running list, the
// public-key cache, the statistics switch, the reset count) is exposed here.
//
// Threads: everything runs on the render thread (role 1); the threaded API it
// hands out may be used from any thread.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/network_manager_settings.h"
#include "network/network_manager_threaded_api.h"
#include "utils/uuid.h"

namespace Kavo {

// True when the changes of a link (LinkSettings::diff) touch only its
// destination or its allowed public keys: such a link is reconfigured in
// place, keeping its connection and tunnel.
bool is_soft_link_change(const std::vector<Config::Change>& changes);

class NetworkManager {
public:
    // Folder of the open project file ending in '/', or "" for an unsaved
    // project; relative key-pair paths of the links are resolved against it.
    using ProjectPathProvider = std::function<std::string()>;

    struct Options {
        // Only the streamer application's managers get an LLTP frame sender.
        bool streamerApplication = false;
        ProjectPathProvider projectPath;
    };

    NetworkManager() = default;
    ~NetworkManager();
    NetworkManager(NetworkManager&&) noexcept;
    NetworkManager& operator=(NetworkManager&&) noexcept;
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    static NetworkManager create(Options options);

    bool isValid() const { return impl_ != nullptr; }

    // Reconciles the running links with `configured`; once per frame.
    void update(const std::vector<Config::LinkSettings>& configured);

    Uuid getUuid() const;
    NetworkManagerThreadedApi& getThreadedApi();

    // The settings the running links were last created or updated from.
    const std::vector<Config::LinkSettings>& runningLinks() const;

    // The panel's "Enable Link Stats" switch; extended statistics are also on
    // for a second after requestExtendedStats (a raw recording asks for them).
    void setLinkStatsEnabled(bool enabled);
    bool linkStatsEnabled() const;
    void requestExtendedStats();

    // Public-key text per link uuid shown by the panel (nil uuid: the common
    // encryption settings). Emptied or trimmed whenever links change.
    void cachePublicKey(const Uuid& link, std::string text);
    const std::string* cachedPublicKey(const Uuid& link) const;

    // How often the per-link statistics were restarted (any addition,
    // removal or change of a link restarts those of all links).
    u64 linkStateResetCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
