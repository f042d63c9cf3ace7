// The status panels of both roles against recorded widget calls.
#include <gtest/gtest.h>

#include "fake_fleet.h"
#include "fake_host.h"
#include "fake_widgets.h"
#include "player/player_role.h"
#include "utils/temp_folder.h"
#include "zirodava/zirodava_role.h"

namespace marvik::test {
namespace {

using namespace std::chrono_literals;
namespace ev = fleet_client::event;

// Draws the panels of both roles into RecordingWidgets, which notes widgets as "kind:text" and
// plays back the clicks, closed nodes and typed text a test has set. Clock, fleet script and token
// are shared with the role through its context, so a test can change them after the role is built.
// The usual order is to push events, call update() so that the role turns them into sessions, and
// then call gui(); drawn before update(), a panel would not show the events yet. Clicks act on the
// role inside gui(), so their effect is checked right after it.
class Panels : public Kavo::test::TempFolderTest {
protected:
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::shared_ptr<FleetScript> fleet = std::make_shared<FleetScript>();
    // The two levels differ: an empty optional means there is no token file, an empty string means
    // a file without a token.
    std::shared_ptr<std::optional<std::string>> token =
        std::make_shared<std::optional<std::string>>(std::string("token"));
    FakeHost host;
    LogCapture logs;

    // Channels on which nothing arrives and whose sends succeed, so that sessions in these tests
    // come from fleet events and clicks alone. with_name_map does not run the function it is
    // given.
    struct NoChannels final : PlayerChannels {
        std::optional<std::string> try_receive(const char*) override { return std::nullopt; }
        std::optional<WebviewUserMessage> try_receive_webview() override { return std::nullopt; }
        bool send_webview(WebviewUserMessage) override { return true; }
        void with_name_map(const std::function<void(std::map<std::string, std::string>&)>&) override {}
    };
    std::unique_ptr<PlayerRole> player() {
        host.type = kPlayerApplication;
        return std::make_unique<PlayerRole>(fake_context(clock, fleet, token, root()),
                                            std::make_unique<NoChannels>(), PlayerOptions{});
    }
    // Fills the whole id with one value, so an event whose vehicle_id is filled with the same
    // value refers to this vehicle.
    static fleet_shared::VehicleInformation vehicle(uint8_t id, const std::string& name) {
        fleet_shared::VehicleInformation v;
        v.id.bytes.fill(id);
        v.name = name;
        return v;
    }
};

TEST_F(Panels, VehiclePanelShowsLoginBindAndLinks) {
    ZirodavaRole role(fake_context(clock, fleet, token, root()));
    host.add_own_link();
    host.add_own_link();
    // Creates the client and takes over the host's two links; the panel below lists them from the
    // role's records.
    role.update(host);
    fleet->bind = fleet_client::CurrentBind{asio::ip::make_address("192.168.7.2"), std::nullopt};
    RecordingWidgets w;
    // Makes the Debug node report itself as closed, so the widgets inside it must not be drawn.
    // The missing "Induce Send Error" button below depends on this.
    w.closed = {"Debug"};
    role.gui(w);
    EXPECT_TRUE(w.has("label:Authentication State: Connected to 127.0.0.1:32000"));
    EXPECT_TRUE(w.has("label:Bind Ip: 192.168.7.2"));
    EXPECT_TRUE(w.has("label:Bind Device: None"));
    for (const auto& [uuid, record] : role.own_links()) {
        EXPECT_TRUE(w.has("tree_node:NotConnected, Link###" + kavo_sdk::uuid_to_text(uuid)));
        EXPECT_TRUE(w.has("label:pub_key: " + base64(record.key_pair.public_key().bytes)));
    }
    EXPECT_FALSE(w.has("button:Induce Send Error"));

    // One typed character drops the client; the panel says so until a new one exists.
    RecordingWidgets typing;
    typing.typed = "x";
    role.gui(typing);
    EXPECT_FALSE(role.has_fleet_client());
    EXPECT_EQ(typing.calls.at(1), "label:Failed to init Fleet Client, see log");
    EXPECT_EQ(typing.calls.size(), 2u); // no Debug node without a client
    // The edit is kept as typed, after the port, even though it is no usable address.
    EXPECT_EQ(role.server_address(), "fleet.kavo-zirodava.internal:32000x");
}

TEST_F(Panels, PlayerPickerButtonsFollowTheSessions) {
    auto role = player();
    role->update(host);
    ev::VehicleList list;
    list.vehicles = {vehicle(1, "rover"), vehicle(2, "drone")};
    fleet->events.push_back(list);
    // The event carries no vehicle name. The panel finds "drone" by looking up id 2 in the vehicle
    // list pushed before it.
    ev::MonitorAccepted m;
    m.key_pair = fleet_shared::generate_key_pair();
    m.vehicle_id.bytes.fill(2);
    fleet->events.push_back(m);
    role->update(host);

    RecordingWidgets before; // nothing selected yet: no buttons
    role->gui(before);
    // An index of -1 stands for no selection.
    EXPECT_TRUE(before.has("combo:Selected Vehicle:[rover][drone]@-1"));
    EXPECT_FALSE(before.has("button:Control"));
    EXPECT_TRUE(before.has("tree_node:Vehicle: drone")); // the monitor session's display name
    EXPECT_TRUE(
        before.has("label:Session Id: Monitor(MonitorSessionId(00000000-0000-0000-0000-000000000000))"));

    // Select "drone" (index 1) through the combo's binding.
    class Picking final : public Widgets {
    public:
        // Forwards the calls to the recorder and changes two things: which entry the combo has
        // selected, and optionally which host the panel sees.
        explicit Picking(RecordingWidgets& inner, int32_t pick) : inner_(inner), pick_(pick) {}
        void label(const std::string& t) override { inner_.label(t); }
        bool button(const std::string& l) override { return inner_.button(l); }
        bool inactive_button(const std::string& l) override { return inner_.inactive_button(l); }
        bool checkbox(const std::string& l, bool& v) override { return inner_.checkbox(l, v); }
        bool combo(const std::string& l, int32_t& current, const std::vector<std::string>& items) override {
            // Written before forwarding, so that the recorded call and the role both see the new
            // index, as if the user had just picked it.
            current = pick_;
            return inner_.combo(l, current, items);
        }
        bool tree_node(const std::string& l) override { return inner_.tree_node(l); }
        void tree_pop() override { inner_.tree_pop(); }
        void same_line() override { inner_.same_line(); }
        bool input_text(const std::string& l, std::string& t) override { return inner_.input_text(l, t); }
        void tooltip_if_last_item_hovered(const std::string& t) override {
            inner_.tooltip_if_last_item_hovered(t);
        }
        void set_int_parameter(const std::string& n, int32_t v) override { inner_.set_int_parameter(n, v); }
        std::optional<std::string> project_folder() override { return inner_.project_folder(); }
        // The recorder brings a host of its own. A click that tears down a session has to reach
        // the host in which the role's entity lives, hence the override.
        Host& host() override { return host_ != nullptr ? *host_ : inner_.host(); }
        Host* host_ = nullptr;

    private:
        RecordingWidgets& inner_;
        int32_t pick_;
    };
    RecordingWidgets monitored;
    Picking pick_drone(monitored, 1);
    role->gui(pick_drone);
    // A second monitoring of the same vehicle is barred, while switching to control stays
    // possible.
    EXPECT_TRUE(monitored.has("inactive_button:Monitor"));
    EXPECT_TRUE(monitored.has("tooltip:Monitor Connection to Vehicle: drone already exist."));
    EXPECT_TRUE(monitored.has("button:Control"));

    // "Control" on a monitored vehicle ends the monitoring and wants control, once.
    RecordingWidgets clicking;
    clicking.click = {"Control"};
    Picking click_control(clicking, 1);
    click_control.host_ = &host;
    role->gui(click_control);
    role->gui(click_control);
    // The second click finds the vehicle already wanted and adds no duplicate.
    EXPECT_EQ(role->wanted_control().size(), 1u);
    EXPECT_EQ(role->wanted_control()[0].vehicle_name, "drone");
    EXPECT_TRUE(role->monitor_sessions()[0].finished);
    EXPECT_EQ(fleet->disconnected.size(), 2u); // torn down on each click while it stays listed

    // With a control session every "Control" is inactive.
    role->update(host);
    // Pushed after an extra update, so the finished monitor session is dealt with before the
    // control session arrives.
    fleet->events.push_back(ev::ControlAccepted{});
    role->update(host);
    RecordingWidgets controlled;
    // Selects the other vehicle, "rover", to show that one control session blocks "Control"
    // whatever is selected.
    Picking pick_rover(controlled, 0);
    role->gui(pick_rover);
    EXPECT_TRUE(controlled.has("inactive_button:Control"));
    EXPECT_FALSE(controlled.has("button:Control"));
}

TEST_F(Panels, PlayerLoginLineFlagsAndDisconnect) {
    *token = std::string(); // a token file without a token
    auto role = player();
    role->update(host);
    RecordingWidgets waiting;
    role->gui(waiting);
    EXPECT_TRUE(waiting.has("label:Waiting for external ID token..."));
    EXPECT_FALSE(waiting.has("tree_node:Control Connections"));
    EXPECT_TRUE(waiting.has("button:Induce Send Error")); // Debug also without a client

    *token = std::nullopt; // no token file: no line at all
    role->update(host);
    RecordingWidgets none;
    role->gui(none);
    EXPECT_FALSE(none.has("label:Waiting for external ID token..."));

    *token = "token";
    role->update(host);
    ev::ControlAccepted accepted;
    accepted.vehicle_name = "rover";
    fleet->events.push_back(accepted);
    // The wish is entered before the update that reads the grant, so that session and wish exist
    // together when "Disconnect" is clicked.
    role->want(true, "rover");
    role->update(host);
    RecordingWidgets w;
    w.click = {"Enable Automatic Upload", "Disconnect"};
    role->gui(w);
    EXPECT_EQ(w.parameters, (std::vector<std::pair<std::string, int32_t>>{{"auto_upload", 1}}));
    EXPECT_TRUE(w.has("tree_node:Vehicle: rover"));
    EXPECT_TRUE(role->control_sessions()[0].finished);
    EXPECT_TRUE(role->wanted_control().empty()); // the list's Disconnect ends the wish too
    // No host was substituted here, so the removal lands in the recorder's own host.
    EXPECT_EQ(w.gui_host.count_calls("remove_entity"), 1u);
    // Ending the last session removes its entity but leaves the project open.
    EXPECT_EQ(w.gui_host.count_calls("close_project"), 0u);
}

} // namespace
} // namespace marvik::test
