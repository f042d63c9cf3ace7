// The host of one update call, over the SDK's update record.
#include "lib/host.h"

#include "kavo_plugin_sdk/params.h"

namespace marvik {
namespace {

class SdkHost final : public Host {
public:
    explicit SdkHost(kavo_sdk::UpdateParams& p) : p_(p) {}

    uint32_t application_type() override { return p_.get_application_type(); }

    LinkResult<uint32_t> link_count(const Entity& e) override { return p_.link_count(e); }
    LinkResult<> add_link(const Entity& e) override { return p_.add_link(e); }
    LinkResult<> remove_link(const Entity& e, int32_t i) override { return p_.remove_link(e, i); }
    LinkResult<int32_t> link_index(const Entity& e, const Uuid& link) override {
        return p_.link_index(e, link);
    }
    LinkResult<Uuid> link_uuid(const Entity& e, int32_t i) override { return p_.link_uuid(e, i); }
    LinkResult<std::string> link_bind_ip(const Entity& e, int32_t i) override {
        return p_.link_bind_ip(e, i);
    }
    LinkResult<> set_link_destination_ip(const Entity& e, int32_t i, const std::string& ip) override {
        return p_.set_link_destination_ip(e, i, ip);
    }
    LinkResult<> set_link_destination_port(const Entity& e, int32_t i, uint16_t port) override {
        return p_.set_link_destination_port(e, i, port);
    }
    LinkResult<> set_link_mode(const Entity& e, int32_t i, uint32_t mode) override {
        return p_.set_link_mode(e, i, mode);
    }
    LinkResult<> set_link_encryption_enabled(const Entity& e, int32_t i, bool on) override {
        return p_.set_link_encryption_enabled(e, i, on);
    }
    LinkResult<> set_link_encryption_private_key_path(const Entity& e, int32_t i,
                                                      const std::string& path) override {
        return p_.set_link_encryption_private_key_path(e, i, path);
    }
    LinkResult<> set_link_encryption_internal_source_ip(const Entity& e, int32_t i,
                                                        const std::string& ip) override {
        return p_.set_link_encryption_internal_source_ip(e, i, ip);
    }
    LinkResult<> set_link_encryption_internal_destination_ip(const Entity& e, int32_t i,
                                                             const std::string& ip) override {
        return p_.set_link_encryption_internal_destination_ip(e, i, ip);
    }
    LinkResult<> clear_link_encryption_allowed_public_keys(const Entity& e, int32_t i) override {
        return p_.clear_link_encryption_allowed_public_keys(e, i);
    }
    LinkResult<> add_link_encryption_allowed_public_key(const Entity& e, int32_t i,
                                                        const std::string& key) override {
        return p_.add_link_encryption_allowed_public_key(e, i, key);
    }
    LinkResult<> set_link_p2p_enabled(const Entity& e, int32_t i, bool on) override {
        return p_.set_link_p2p_enabled(e, i, on);
    }
    LinkResult<bool> link_p2p_enabled(const Entity& e, int32_t i) override {
        return p_.link_p2p_enabled(e, i);
    }
    LinkResult<> add_link_p2p_excluded_subnet(const Entity& e, int32_t i,
                                              const std::string& subnet) override {
        return p_.add_link_p2p_excluded_subnet(e, i, subnet);
    }
    LinkResult<> clear_link_p2p_excluded_subnets(const Entity& e, int32_t i) override {
        return p_.clear_link_p2p_excluded_subnets(e, i);
    }
    LinkResult<uint32_t> link_p2p_status(const Entity& e, int32_t i) override {
        auto status = p_.link_p2p_status(e, i);
        if (!status) {
            return LinkResult<uint32_t>::failure(status.error.code);
        }
        return LinkResult<uint32_t>::success(static_cast<uint32_t>(status.value->kind));
    }
    LinkResult<> set_link_to_relay_link(const Entity& e, int32_t i, bool flag) override {
        return p_.set_link_to_relay_link(e, i, flag);
    }
    LinkResult<> set_link_send_to_relay(const Entity& e, int32_t i, bool flag) override {
        return p_.set_link_send_to_relay(e, i, flag);
    }
    LinkResult<> set_link_drop_outgoing_packets(const Entity& e, int32_t i, bool flag) override {
        return p_.set_link_drop_outgoing_packets(e, i, flag);
    }
    LinkResult<uint64_t> link_time_since_last_received_packet_ns(const Entity& e, int32_t i) override {
        return p_.link_time_since_last_received_packet_ns(e, i);
    }
    LinkResult<uint64_t> link_stats_last_received_ns(const Entity& e, int32_t i) override {
        auto stats = p_.link_stats_interface(e, i);
        if (!stats) {
            return LinkResult<uint64_t>::failure(stats.error.code);
        }
        return LinkResult<uint64_t>::success(stats.value->last_seen_ns);
    }

    bool is_zirodava_running() override { return p_.is_zirodava_running(); }
    void start_zirodava() override { p_.start_zirodava(); }
    void stop_zirodava() override { p_.stop_zirodava(); }
    void set_audio_sending_enable(const Entity& e, bool enable) override {
        p_.set_audio_sending_enable(e, enable);
    }

    std::optional<std::vector<Uuid>> all_entity_uuids() override { return p_.all_entity_uuids(); }
    std::optional<Uuid> add_entity(const std::string& settings) override {
        return p_.add_entity(settings, std::nullopt);
    }
    void remove_entity(const std::string& uuid) override { p_.remove_entity(uuid); }
    void close_project() override { p_.close_project(); }
    void save_project() override { p_.save_project(); }
    void load_project(const std::string& path) override { p_.load_project(path); }
    bool project_has_unsaved_changes() override { return p_.project_has_unsaved_changes(); }
    std::optional<std::string> project_folder() override { return p_.project_directory(); }
    std::optional<std::string> project_file() override { return p_.project_path(); }

    void publish_data(const std::string& name, const std::vector<uint8_t>& bytes) override {
        p_.publish_data(name, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    std::optional<std::string> query_data_text(const std::string& name) override {
        return p_.query_data_text(name);
    }

private:
    kavo_sdk::UpdateParams& p_;
};

} // namespace

std::unique_ptr<Host> make_sdk_host(kavo_sdk::UpdateParams& params) {
    return std::make_unique<SdkHost>(params);
}

} // namespace marvik
