// The real fleet client behind FleetPort.
#include "lib/fleet_port.h"

namespace marvik {
namespace {

class RealFleetPort final : public FleetPort {
public:
    RealFleetPort(std::unique_ptr<fleet_client::FleetClient> client, std::shared_ptr<std::atomic<bool>> flag)
        : client_(std::move(client)), flag_(std::move(flag)) {}

    bool is_authenticated() const override { return client_->is_authenticated(); }
    bool has_failed_authentication() const override { return client_->has_authentication_failed(); }
    std::string authentication_state_text() const override { return client_->authentication_status(); }
    std::optional<fleet_client::CurrentBind> bind_info() const override { return client_->current_bind(); }
    std::optional<ServerEvent> try_next_event() override {
        ServerEvent event;
        if (client_->try_receive(event) != fleet_client::FleetClient::Receive::Event) {
            return std::nullopt;
        }
        return event;
    }
    void update(fleet_client::HostServices& host, bool busy) override { client_->update(host, flag_, busy); }

    void request_vehicle_list() override { client_->request_vehicle_list(); }
    bool vehicle_list_recently_requested() const override {
        return client_->vehicle_list_requested_recently();
    }
    RequestResult request_control(const std::string& name) override {
        return client_->control_vehicle_by_name(name);
    }
    RequestResult request_monitor(const std::string& name) override {
        return client_->monitor_vehicle_by_name(name);
    }
    RequestResult send_relay_link_response(const fleet_shared::VehicleId& vehicle,
                                           const fleet_shared::PublicKey& key) override {
        return client_->send_setup_relay_link_response(vehicle, key);
    }
    RequestResult
    send_control_links_response(const fleet_shared::RequestId& request_id,
                                std::vector<fleet_shared::PublicKey> keys,
                                std::optional<fleet_shared::RelayServerInfo> setup_relay) override {
        return client_->send_control_setup_links_response(request_id, std::move(keys),
                                                          std::move(setup_relay));
    }
    RequestResult send_monitor_links_response(std::vector<fleet_shared::PublicKey> keys) override {
        return client_->send_monitor_setup_links_response(std::move(keys));
    }
    RequestResult upload_project(const fleet_shared::VehicleId& vehicle, std::vector<uint8_t> data) override {
        return client_->upload_project(vehicle, std::move(data));
    }
    void disconnect_session(const fleet_shared::SessionId& session) override {
        client_->disconnect_session(session);
    }

private:
    std::unique_ptr<fleet_client::FleetClient> client_;
    std::shared_ptr<std::atomic<bool>> flag_;
};

} // namespace

FleetFactory real_fleet_factory() {
    return [](const FleetClientRequest& request) -> std::unique_ptr<FleetPort> {
        fleet_client::FleetClientConfig config;
        config.authentication_method = fleet_shared::IdToken{request.id_token};
        config.connection_type =
            request.streamer ? fleet_shared::ConnectionType::Vehicle : fleet_shared::ConnectionType::Operator;
        config.follow_link_bind_ips = request.streamer;
        auto client = fleet_client::FleetClient::create(request.server_address, std::move(config),
                                                        request.connection_memory,
                                                        request.simulate_send_failure, request.streamer);
        if (client == nullptr) {
            return nullptr;
        }
        return std::make_unique<RealFleetPort>(std::move(client), request.simulate_send_failure);
    };
}

} // namespace marvik
