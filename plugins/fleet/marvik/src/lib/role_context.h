#pragma once
// What a role takes from its surroundings, injected so tests can drive a
// role through a fake host, a stepped clock and a scripted fleet client:
// the monotonic clock, the fleet client factory, the ID token source, the
// environment and the private folders.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/id_token.h"
#include "fleet_client/host_services.h"
#include "lib/fleet_port.h"
#include "lib/host.h"

namespace marvik {

struct RoleContext {
    std::shared_ptr<fleet_client::Clock> clock;
    FleetFactory fleet_factory;
    // Refreshes the role's ID-token slot once per update.
    std::function<void(std::shared_ptr<IdTokenSlot>&)> id_token_source;
    // The environment (FLEET_SERVER_ADDRESS_OVERRIDE).
    std::function<std::optional<std::string>(const char*)> getenv;
    // The role's key folder and the folder of projects written or received.
    std::filesystem::path key_folder;
    std::filesystem::path project_root;

    // The real surroundings: steady clock, real fleet client, the ID token
    // file, the process environment, the private folders (an error text in
    // *error when those cannot be had).
    static std::optional<RoleContext> real(bool is_zirodava, std::string* error);
};

// The fleet client's per-frame host queries over a role's host.
class FleetHostServices final : public fleet_client::HostServices {
public:
    explicit FleetHostServices(Host& host) : host_(host) {}
    uint32_t get_application_type() override { return host_.application_type(); }
    std::optional<int32_t> link_count() override {
        auto n = host_.link_count(std::nullopt);
        return n ? std::optional<int32_t>(static_cast<int32_t>(*n.value)) : std::nullopt;
    }
    std::optional<std::string> link_bind_ip(int32_t index) override {
        auto ip = host_.link_bind_ip(std::nullopt, index);
        return ip ? ip.value : std::nullopt;
    }

private:
    Host& host_;
};

// The server address: `configured` when given (trailing NULs dropped), else
// the override, else the default fleet server; ":32000" appended when it
// holds no ':'.
std::string fleet_server_address(const std::optional<std::string>& configured,
                                 const std::optional<std::string>& override_value);

} // namespace marvik
