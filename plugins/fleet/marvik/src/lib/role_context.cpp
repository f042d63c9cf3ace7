#include "lib/role_context.h"

#include "fleet_client/client_shared.h"
#include "kavo_plugin_sdk/params.h"
#include "utils/key_folder.h"
#include "utils/link_records.h"

namespace marvik {

std::string fleet_server_address(const std::optional<std::string>& configured,
                                 const std::optional<std::string>& override_value) {
    std::string address;
    std::string trimmed = configured.value_or("");
    while (!trimmed.empty() && trimmed.back() == '\0') {
        trimmed.pop_back();
    }
    const auto valid = [](const std::string& s) {
        return kavo_sdk::valid_utf8_text(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    if (!trimmed.empty() && valid(trimmed)) {
        address = trimmed;
    } else if (override_value && valid(*override_value)) {
        address = *override_value;
    } else {
        address = fleet_client::kDefaultFleetServerName;
    }
    if (address.find(':') == std::string::npos) {
        address += ":32000";
    }
    return address;
}

std::optional<RoleContext> RoleContext::real(bool is_zirodava, std::string* error) {
    RoleContext context;
    context.clock = fleet_client::steady_clock();
    context.fleet_factory = real_fleet_factory();
    auto file = std::make_shared<IdTokenFile>(IdTokenFile::default_path());
    context.id_token_source = [file](std::shared_ptr<IdTokenSlot>& slot) {
        file->refresh(slot);
    };
    context.getenv = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    auto keys = key_directory(is_zirodava);
    if (auto* e = std::get_if<std::string>(&keys)) {
        *error = *e;
        return std::nullopt;
    }
    context.key_folder = std::get<std::filesystem::path>(keys);
    auto root = private_root();
    if (auto* e = std::get_if<std::string>(&root)) {
        *error = *e;
        return std::nullopt;
    }
    context.project_root = std::get<std::filesystem::path>(root);
    return context;
}

} // namespace marvik
