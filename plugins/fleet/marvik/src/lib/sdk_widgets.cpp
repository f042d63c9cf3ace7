// The panel widgets over the SDK's gui record.
#include <optional>
#include <vector>

#include "kavo_plugin_sdk/gui_params.h"
#include "lib/widgets.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace marvik {
namespace {

// The gui record's own link, entity and project functions.
class GuiHost final : public Host {
public:
    explicit GuiHost(kavo_sdk::GuiParams& p) : p_(p) {}
    uint32_t application_type() override { return p_.get_application_type(); }
    LinkResult<uint32_t> link_count(const Entity&) override { return unknown<uint32_t>(); }
    LinkResult<> add_link(const Entity&) override { return unknown(); }
    LinkResult<> remove_link(const Entity& e, int32_t i) override { return p_.remove_link(e, i); }
    LinkResult<int32_t> link_index(const Entity& e, const Uuid& link) override {
        return p_.link_index(e, link);
    }
    LinkResult<Uuid> link_uuid(const Entity&, int32_t) override { return unknown<Uuid>(); }
    LinkResult<std::string> link_bind_ip(const Entity&, int32_t) override { return unknown<std::string>(); }
    LinkResult<> set_link_destination_ip(const Entity&, int32_t, const std::string&) override {
        return unknown();
    }
    LinkResult<> set_link_destination_port(const Entity&, int32_t, uint16_t) override { return unknown(); }
    LinkResult<> set_link_mode(const Entity&, int32_t, uint32_t) override { return unknown(); }
    LinkResult<> set_link_encryption_enabled(const Entity&, int32_t, bool) override { return unknown(); }
    LinkResult<> set_link_encryption_private_key_path(const Entity&, int32_t, const std::string&) override {
        return unknown();
    }
    LinkResult<> set_link_encryption_internal_source_ip(const Entity&, int32_t, const std::string&) override {
        return unknown();
    }
    LinkResult<> set_link_encryption_internal_destination_ip(const Entity&, int32_t,
                                                             const std::string&) override {
        return unknown();
    }
    LinkResult<> clear_link_encryption_allowed_public_keys(const Entity&, int32_t) override {
        return unknown();
    }
    LinkResult<> add_link_encryption_allowed_public_key(const Entity&, int32_t, const std::string&) override {
        return unknown();
    }
    LinkResult<> set_link_p2p_enabled(const Entity&, int32_t, bool) override { return unknown(); }
    LinkResult<bool> link_p2p_enabled(const Entity&, int32_t) override { return unknown<bool>(); }
    LinkResult<> add_link_p2p_excluded_subnet(const Entity&, int32_t, const std::string&) override {
        return unknown();
    }
    LinkResult<> clear_link_p2p_excluded_subnets(const Entity&, int32_t) override { return unknown(); }
    LinkResult<uint32_t> link_p2p_status(const Entity&, int32_t) override { return unknown<uint32_t>(); }
    LinkResult<> set_link_to_relay_link(const Entity&, int32_t, bool) override { return unknown(); }
    LinkResult<> set_link_send_to_relay(const Entity&, int32_t, bool) override { return unknown(); }
    LinkResult<> set_link_drop_outgoing_packets(const Entity&, int32_t, bool) override { return unknown(); }
    LinkResult<uint64_t> link_time_since_last_received_packet_ns(const Entity&, int32_t) override {
        return unknown<uint64_t>();
    }
    LinkResult<uint64_t> link_stats_last_received_ns(const Entity&, int32_t) override {
        return unknown<uint64_t>();
    }
    bool is_zirodava_running() override { return false; }
    void start_zirodava() override {}
    void stop_zirodava() override {}
    void set_audio_sending_enable(const Entity&, bool) override {}
    std::optional<std::vector<Uuid>> all_entity_uuids() override { return std::nullopt; }
    std::optional<Uuid> add_entity(const std::string&) override { return std::nullopt; }
    void remove_entity(const std::string& uuid) override { p_.remove_entity(uuid); }
    void close_project() override { p_.close_project(); }
    void save_project() override {}
    void load_project(const std::string&) override {}
    bool project_has_unsaved_changes() override { return false; }
    std::optional<std::string> project_folder() override { return p_.project_directory(); }
    std::optional<std::string> project_file() override { return p_.project_path(); }
    void publish_data(const std::string&, const std::vector<uint8_t>&) override {}
    std::optional<std::string> query_data_text(const std::string&) override { return std::nullopt; }

private:
    template <typename T = LinkNone> static LinkResult<T> unknown() { return LinkResult<T>::failure(1); }
    kavo_sdk::GuiParams& p_;
};

class SdkWidgets final : public Widgets {
public:
    explicit SdkWidgets(kavo_sdk::GuiParams& p) : p_(p), host_(p) {}
    void label(const std::string& text) override { p_.label(text); }
    bool button(const std::string& label) override { return p_.button(label); }
    bool inactive_button(const std::string& label) override { return p_.inactive_button(label); }
    bool checkbox(const std::string& label, bool& value) override { return p_.checkbox(label, value); }
    bool combo(const std::string& label, int32_t& current, const std::vector<std::string>& items) override {
        return p_.combo(label, current, items);
    }
    bool tree_node(const std::string& label) override {
        auto guard = p_.tree_node(label);
        if (!guard) {
            return false;
        }
        open_.push_back(std::move(*guard));
        return true;
    }
    void tree_pop() override {
        if (!open_.empty()) {
            open_.pop_back();
        }
    }
    void same_line() override { p_.same_line(); }
    bool input_text(const std::string& label, std::string& text) override {
        return p_.input_text(label, text);
    }
    void tooltip_if_last_item_hovered(const std::string& text) override {
        p_.tooltip_if_last_item_hovered(text);
    }
    void set_int_parameter(const std::string& name, int32_t value) override {
        p_.set_setting_int32(name, value);
    }
    std::optional<std::string> project_folder() override { return p_.project_directory(); }
    Host& host() override { return host_; }

private:
    kavo_sdk::GuiParams& p_;
    GuiHost host_;
    std::vector<kavo_sdk::TreeNodeGuard> open_;
};

} // namespace

bool open_folder(const std::string& folder) {
    // Children of earlier calls are reaped here, without waiting.
    static std::vector<pid_t> children;
    std::erase_if(children, [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) != 0; });
    std::string program = "xdg-open";
    std::string argument = folder;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    children.push_back(pid);
    return true;
}

std::unique_ptr<Widgets> make_sdk_widgets(kavo_sdk::GuiParams& params) {
    return std::make_unique<SdkWidgets>(params);
}

} // namespace marvik
