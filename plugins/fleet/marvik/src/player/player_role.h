#pragma once
// The player role (on an operator station): logs in to the fleet server,
// turns wanted vehicles into control and monitor requests, accepted
// sessions into remote streamer entities with encrypted links through the
// session's relay, follows relay moves, tears sessions down, and reports to
// other plug-ins and the webview. Everything runs inside the host's update
// call and never waits.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/session.h"
#include "lib/role_context.h"
#include "player/connection_ui/style.h"
#include "player/player_channels.h"
#include "player/project/project_transfer.h"

namespace marvik {

class Widgets;

// The entity settings of a new session's remote streamer.
extern const char* const kRemoteZirodavaTemplate;
inline constexpr const char* kUnknownVehicle = "Unknown Vehicle";

struct PlayerOptions {
    std::optional<std::string> fleet_address; // the named entry `fleet_address`
    bool hide_connection_window = false;      // `marvik_connection_ui_hidden` == 1
    bool auto_upload = false;                 // `auto_upload` == 1
};

class PlayerRole {
public:
    PlayerRole(RoleContext context, std::unique_ptr<PlayerChannels> channels, PlayerOptions options);
    ~PlayerRole();

    // Runs `build` inside one frame of the player's own GUI context.
    using GuiFrame = std::function<void(const std::function<void()>& build)>;
    // The frame's work; the connection window is built through `gui_frame`
    // (none: not built) while it is wanted.
    void update(Host& host, const GuiFrame& gui_frame = {});
    void gui(Widgets& widgets);
    // The connection window, in the current GUI frame (the update calls it).
    void show_connection_window(Host& host);
    // The window is wanted: not hidden, and the scene holds fewer than two
    // entities (or cannot be asked), or a session or a pending remote
    // streamer exists.
    bool connection_window_wanted(Host& host);
    void set_text_styles(const TextStyles& styles) { text_styles_ = styles; }
    // The window's buttons of the last frame, where they were drawn ("menu",
    // "stop_all", "monitor:<name>", "connect:<name>", "stop:<name>").
    struct WindowButton {
        std::string id;
        float min_x, min_y, max_x, max_y;
        bool enabled;
    };
    const std::vector<WindowButton>& window_buttons() const { return window_buttons_; }
    bool vehicle_list_open() const { return vehicle_list_open_; }
    void teardown(Session& session, Host& host);

    // ---- Views for the panels and tests
    const std::string& server_address() const { return server_address_; }
    const std::vector<Session>& control_sessions() const { return control_; }
    const std::vector<Session>& monitor_sessions() const { return monitor_; }
    const std::vector<WantedConnection>& wanted_control() const { return wanted_control_; }
    const std::vector<WantedConnection>& wanted_monitor() const { return wanted_monitor_; }
    bool has_fleet_client() const { return fleet_ != nullptr; }
    std::string display_name(const Session& session) const;
    // Adds a wanted connection for `name` unless one exists (first request at once).
    void want(bool control, const std::string& name);

private:
    void client_upkeep();
    void handle_event(Host& host, ServerEvent& event);
    Session new_session(fleet_shared::SessionId key, const fleet_shared::VehicleId& vehicle,
                        const std::string& vehicle_name, const RelayServerInfo& relay);
    void run_sessions(Host& host);
    void request_wanted();
    void disconnect_by_name(Host& host, bool control, const std::string& name, bool all_means_every);
    void publish_vehicle_list();
    void load_pending_project(Host& host);
    void automatic_upload(Host& host);
    void session_list_gui(Widgets& w, bool control);
    void picker_gui(Widgets& w);
    void publish_names_and_webview(Host& host);
    bool vehicle_busy(const fleet_shared::VehicleInformation& vehicle) const;
    void append_wanted(bool control, const std::string& name);
    void stop_vehicle(Host& host, const fleet_shared::VehicleInformation& vehicle);
    void stop_all_control(Host& host);

    RoleContext context_;
    std::unique_ptr<PlayerChannels> channels_;
    PlayerOptions options_;
    std::string server_address_;
    std::optional<std::string> credential_; // the token the client was made with
    std::vector<Session> control_;
    std::vector<Session> monitor_;
    std::vector<WantedConnection> wanted_control_;
    std::vector<WantedConnection> wanted_monitor_;
    std::vector<fleet_shared::VehicleInformation> vehicles_;
    std::optional<std::string> pending_remote_streamer_;
    ProjectDecoder project_decoder_; // received projects being prepared
    TimePoint last_client_attempt_{};
    std::unique_ptr<FleetPort> fleet_;
    std::shared_ptr<fleet_client::ConnectionSlot> connection_memory_;
    std::shared_ptr<std::atomic<bool>> simulate_send_failure_;
    std::shared_ptr<IdTokenSlot> id_token_;
    bool unsaved_last_frame_ = false;
    bool vehicle_list_asked_ = false;
    bool vehicle_list_arrived_ = false;
    int32_t selected_vehicle_ = -1;
    bool vehicle_list_open_ = false;
    float list_width_ = 0.0f; // the vehicle list's width while it slides
    TextStyles text_styles_;
    std::vector<WindowButton> window_buttons_;
};

} // namespace marvik
