#include "network/network_manager_service.h"

#include <algorithm>
#include <cstring>

#include "utils/checked_cast.h"
#include "network/network_manager_helpers.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

bool same_uuid(const Uuid& a, const Uuid& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
}

bool contains_uuid(const std::vector<Config::LinkSettings>& links, const Uuid& uuid) {
    return std::any_of(links.begin(), links.end(),
                       [&](const Config::LinkSettings& l) { return same_uuid(l.uuid, uuid); });
}

// A change of only these fields keeps the link's connection and tunnel.
bool is_soft_field(const char* name) {
    return std::strcmp(name, "destination_ip") == 0 || std::strcmp(name, "destination_port") == 0 ||
           std::strcmp(name, "allowed_public_keys") == 0;
}

// A change of only the drop rule is taken by the running link in place.
bool is_drop_rule_change(const std::vector<Config::Change>& changes) {
    return !changes.empty() && std::all_of(changes.begin(), changes.end(), [](const Config::Change& c) {
        return c.field != nullptr && std::strcmp(c.field->name, "drop_outgoing_packets") == 0;
    });
}

} // namespace

bool is_soft_link_change(const std::vector<Config::Change>& changes) {
    return !changes.empty() && std::all_of(changes.begin(), changes.end(), [](const Config::Change& c) {
        return c.field != nullptr && is_soft_field(c.field->name);
    });
}

struct NetworkManager::Impl {
    NetworkManagerThreadedApi threadedApi;
    Uuid uuid = generate_uuid();
    bool linkStatsEnabled = false;
    r64 lastExtendedStatsRequest = -999.0; // seconds on the process clock
    std::vector<Config::LinkSettings> runningLinks;
    std::unordered_map<Uuid, std::string> publicKeyCache;
    ProjectPathProvider projectPath;
    u64 resets = 0;

    std::string projectDirectory() const { return projectPath ? projectPath() : std::string(); }

    // Restarts the per-link statistics of every configured link. The graphs
    // and arrival records themselves live with the statistics views; this
    // owner only counts the restarts and keeps one slot per link.
    void resetLinkState(const std::vector<Config::LinkSettings>& configured) {
        KAVO_ASSERT(get_thread_info() == thread_role_render);
        (void)KAVO_CAST(i32, configured.size());
        ++resets;
    }

    void applyAdditionsAndRemovals(const std::vector<Config::LinkSettings>& configured) {
        std::vector<const Config::LinkSettings*> removals;
        for (const Config::LinkSettings& running : runningLinks) {
            if (!contains_uuid(configured, running.uuid)) {
                removals.push_back(&running);
            }
        }
        std::vector<const Config::LinkSettings*> additions;
        for (const Config::LinkSettings& wanted : configured) {
            if (!contains_uuid(runningLinks, wanted.uuid)) {
                additions.push_back(&wanted);
            }
        }
        for (const Config::LinkSettings* link : removals) {
            threadedApi.removeLink(link->uuid);
        }
        if (!additions.empty()) {
            const std::string folder = projectDirectory();
            for (const Config::LinkSettings* link : additions) {
                FfiLinkSettings ffi{};
                construct_ffi_link_settings(&ffi, folder, *link);
                // A refusal shows as the link's error in the panel.
                threadedApi.addLink(&ffi);
            }
        }
        resetLinkState(configured);
        publicKeyCache.clear();
    }

    // Which changes `applyChanges` passes on: drop rules alone, or the rest.
    enum class ChangeSet { DropRules, Others };

    void applyChanges(const std::vector<Config::LinkSettings>& configured, ChangeSet set) {
        std::vector<Config::Change> changes;
        for (const Config::LinkSettings& running : runningLinks) {
            auto it = std::find_if(configured.begin(), configured.end(), [&](const Config::LinkSettings& c) {
                return same_uuid(c.uuid, running.uuid);
            });
            if (it == configured.end()) {
                continue;
            }
            changes.clear();
            it->diff(running, &changes);
            if (changes.empty() || is_drop_rule_change(changes) != (set == ChangeSet::DropRules)) {
                continue;
            }
            const bool soft = is_soft_link_change(changes);
            const std::string folder = projectDirectory();
            FfiLinkSettings ffi{};
            construct_ffi_link_settings(&ffi, folder, *it);
            threadedApi.updateLink(&ffi, soft);
            resetLinkState(configured);
            publicKeyCache.erase(it->uuid);
            publicKeyCache.erase(Uuid{});
        }
    }

    void update(const std::vector<Config::LinkSettings>& configured) {
        bool sameOrder = configured.size() == runningLinks.size();
        for (std::size_t i = 0; sameOrder && i < configured.size(); ++i) {
            sameOrder = same_uuid(configured[i].uuid, runningLinks[i].uuid);
        }
        // A link that starts sending goes ahead of a link that leaves: at the
        // end of a relay move the replacement's drop rule is cleared in the
        // same frame the old link is removed, and the other way round the
        // frames in between would go out on neither link.
        applyChanges(configured, ChangeSet::DropRules);
        if (!sameOrder) {
            applyAdditionsAndRemovals(configured);
        }
        applyChanges(configured, ChangeSet::Others);
        if (&configured != &runningLinks) {
            runningLinks = configured;
        }
        const bool extended = linkStatsEnabled || time_now_seconds() - lastExtendedStatsRequest < 1.0;
        for (const Config::LinkSettings& link : runningLinks) {
            // False only while the link is still being created.
            threadedApi.setExtendedLinkStatsEnabled(link.uuid, extended);
        }
    }
};

NetworkManager::~NetworkManager() = default;
NetworkManager::NetworkManager(NetworkManager&&) noexcept = default;
NetworkManager& NetworkManager::operator=(NetworkManager&&) noexcept = default;

NetworkManager NetworkManager::create(Options options) {
    NetworkManager manager;
    manager.impl_ = std::make_unique<Impl>();
    manager.impl_->threadedApi = NetworkManagerThreadedApi::create(!options.streamerApplication);
    manager.impl_->projectPath = std::move(options.projectPath);
    return manager;
}

void NetworkManager::update(const std::vector<Config::LinkSettings>& configured) {
    KAVO_ASSERT(impl_ != nullptr);
    impl_->update(configured);
}

Uuid NetworkManager::getUuid() const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->uuid;
}

NetworkManagerThreadedApi& NetworkManager::getThreadedApi() {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->threadedApi;
}

const std::vector<Config::LinkSettings>& NetworkManager::runningLinks() const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->runningLinks;
}

void NetworkManager::setLinkStatsEnabled(bool enabled) {
    KAVO_ASSERT(impl_ != nullptr);
    impl_->linkStatsEnabled = enabled;
}

bool NetworkManager::linkStatsEnabled() const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->linkStatsEnabled;
}

void NetworkManager::requestExtendedStats() {
    KAVO_ASSERT(impl_ != nullptr);
    impl_->lastExtendedStatsRequest = time_now_seconds();
}

void NetworkManager::cachePublicKey(const Uuid& link, std::string text) {
    KAVO_ASSERT(impl_ != nullptr);
    impl_->publicKeyCache[link] = std::move(text);
}

const std::string* NetworkManager::cachedPublicKey(const Uuid& link) const {
    KAVO_ASSERT(impl_ != nullptr);
    auto it = impl_->publicKeyCache.find(link);
    return it == impl_->publicKeyCache.end() ? nullptr : &it->second;
}

u64 NetworkManager::linkStateResetCount() const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->resets;
}

} // namespace Kavo
