// A plug-in built on the SDK that points a new sender link of the streamer at
// the port named by the "link_test_port" data (loopback), then reports what
// it reads back each frame: the link's uuid, the link found again by it and
// the lookups' refusals.
#include <memory>
#include <string>

#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"

namespace {

constexpr const char* kTag = "links_plugin";

void check(const kavo_sdk::LinkResult<>& result, const char* step) {
    if (!result) {
        KAVO_SDK_LOG(kavo_sdk::LogLevel::error, kTag, "%s: %s", step, result.error.text());
    }
}

class LinksPlugin : public kavo_sdk::Plugin {
public:
    void update(kavo_sdk::UpdateParams& params) override {
        const std::optional<std::string> own;
        if (!configured_) {
            configured_ = true;
            const auto port = params.query_data_text("link_test_port");
            check(params.add_link(own), "add_link");
            check(params.set_link_mode(own, 0, 1), "set_link_mode");
            check(params.set_link_bind_ip(own, 0, "127.0.0.1"), "set_link_bind_ip");
            check(params.set_link_destination_ip(own, 0, "127.0.0.1"), "set_link_destination_ip");
            check(params.set_link_destination_port(own, 0, static_cast<uint16_t>(std::stoi(port.value_or("0")))),
                  "set_link_destination_port");
            check(params.set_link_p2p_enabled(own, 0, false), "set_link_p2p_enabled");
        }
        const auto count = params.link_count(own);
        if (!count) {
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "link_count: %s", count.error.text());
            return;
        }
        const auto destination = params.link_destination_ip(own, 0);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "links %u to %s", *count.value,
                     destination ? destination.value->c_str() : destination.error.text());
        reportLinkLookups(params, own);
    }

private:
    // The first link found again by its uuid, and the refusals of the lookups.
    static void reportLinkLookups(kavo_sdk::UpdateParams& params, const std::optional<std::string>& own) {
        const auto uuid = params.link_uuid(own, 0);
        if (!uuid) {
            KAVO_SDK_LOG(kavo_sdk::LogLevel::error, kTag, "link_uuid: %s", uuid.error.text());
            return;
        }
        const auto index = params.link_index(own, *uuid.value);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "link %s at index %d",
                     kavo_sdk::uuid_to_text(*uuid.value).c_str(), index ? *index.value : -1);
        kavo_sdk::Uuid unknown;
        unknown.fill(0xee);
        const auto missing = params.link_index(own, unknown);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "unknown uuid: %s", missing ? "found" : missing.error.text());
        const auto beyond = params.link_uuid(own, 5);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "index 5: %s", beyond ? "found" : beyond.error.text());
        // Plain keep-alives: the link stays unencrypted (it has no keys).
        const auto plain = params.set_link_encryption_enabled(own, 0, false);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "encryption of index 0: %s", plain ? "off" : plain.error.text());
        const auto badEncryption = params.set_link_encryption_enabled(own, -1, true);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "encryption of index -1: %s",
                     badEncryption ? "set" : badEncryption.error.text());
    }

    bool configured_ = false;
};

std::unique_ptr<kavo_sdk::Plugin> create(kavo_sdk::InitParams&) {
    return std::make_unique<LinksPlugin>();
}

} // namespace

KAVO_PLUGIN_ENTRY("cccccccc-2222-4333-8444-555555555555", "Links Test", create, "links_plugin")
