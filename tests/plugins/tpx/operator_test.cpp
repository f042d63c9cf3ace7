// The operator role with a fake host: vehicles from the fleet mapping or the
// scene, client data locked to one source, control messages and feedback,
// the published feedback, the local TCP client, the latency probe's tags
// and the status view.
#include "arguments.h"
#include "cbor_decode.h"
#include "fleet_mapping.h"
#include "log.h"
#include "operator/operator.h"
#include "utils/spritz.h"

#include "../../fakes/tpx/fake_com_channels.h"
#include "../../fakes/tpx/fake_local_client.h"
#include "player/player_channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace tpx {
namespace {
// A namespace of its own: the vehicle tests, compiled in the same unit, have
// helpers of the same names.
namespace operator_test {

using namespace std::chrono_literals;

// The test fills the public containers before an update and reads the results from them
// afterwards: sent for control messages, webview_out for the page, registry for published data.
// Nothing is reset between updates except webview_in, which is handed over once.
class FakeOperatorHost final : public OperatorHost {
public:
    // A scene object. A missing name is a case of its own: the operator then shows the uuid text
    // instead.
    struct Entity {
        kavo_sdk::Uuid uuid{};
        std::string type;
        std::optional<std::string> name;
    };
    std::vector<Entity> entities;
    // Vehicle name to uuid text. Being a map, it lists the vehicles by name, which decides the
    // order in which new senders appear.
    std::map<std::string, std::string> fleet;
    // Used both ways: query_data serves the client data a test puts in, and publish_data stores
    // the operator's feedback under its own names.
    std::map<std::string, std::vector<std::uint8_t>> registry;
    std::map<std::string, std::vector<std::uint8_t>> feedback_messages; // by message name, this frame
    std::map<std::string, CameraFrameMetadata> frames;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent;
    std::vector<WebviewMessage> webview_in;
    std::vector<std::pair<std::string, std::optional<std::string>>> webview_out;
    std::optional<std::array<std::uint8_t, 60>> gamepad;
    // The only slot that answers. An operator that asks for another slot sees no gamepad, even if
    // one is set.
    std::uint32_t gamepad_slot = 3;

    std::optional<std::vector<kavo_sdk::Uuid>> all_entity_uuids() override {
        std::vector<kavo_sdk::Uuid> out;
        for (const auto& e : entities)
            out.push_back(e.uuid);
        return out;
    }
    std::optional<std::string> entity_type_name(const std::string& uuid) override {
        for (const auto& e : entities)
            if (kavo_sdk::uuid_to_text(e.uuid) == uuid)
                return e.type;
        return std::nullopt;
    }
    // An unnamed entity and an unknown uuid both give nullopt, so the caller cannot tell them
    // apart here.
    std::optional<std::string> entity_name(const std::string& uuid) override {
        for (const auto& e : entities)
            if (kavo_sdk::uuid_to_text(e.uuid) == uuid)
                return e.name;
        return std::nullopt;
    }
    std::optional<std::array<std::uint8_t, 60>> gamepad_state(std::uint32_t slot) override {
        return slot == gamepad_slot ? gamepad : std::nullopt;
    }
    void com_channel_send_message_raw(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
        sent.emplace_back(name, bytes);
    }
    // The message is not used up by reading: it counts as arrived in every update until the test
    // clears or replaces it.
    std::optional<std::vector<std::uint8_t>> com_channel_last_var_size_msg(const std::string& name) override {
        const auto it = feedback_messages.find(name);
        if (it == feedback_messages.end())
            return std::nullopt;
        return it->second;
    }
    // Only camera 1 has frames; a query for any other camera finds nothing.
    std::optional<CameraFrameMetadata> camera_temperature(const std::string& uuid, std::uint32_t camera) override {
        const auto it = frames.find(uuid);
        if (it == frames.end() || camera != 1)
            return std::nullopt;
        return it->second;
    }
    // The size has to match exactly, so a reader must first fetch the length published under the
    // companion name; a wrong length gives nullopt and not a shortened record.
    std::optional<std::vector<std::uint8_t>> query_data(const std::string& name, std::int32_t size) override {
        const auto it = registry.find(name);
        if (it == registry.end() || static_cast<std::int32_t>(it->second.size()) != size)
            return std::nullopt;
        return it->second;
    }
    void publish_data(const std::string& name, const std::vector<std::uint8_t>& bytes) override { registry[name] = bytes; }
    double delta_time() override { return 1.0 / 60.0; }
    // The exchange leaves the list empty, so each message reaches just one update.
    std::vector<WebviewMessage> take_webview_messages() override { return std::exchange(webview_in, {}); }
    void send_webview(const std::string& name, std::optional<std::string> json) override {
        webview_out.emplace_back(name, std::move(json));
    }
    std::map<std::string, std::string> fleet_mapping() override { return fleet; }

    // std::get throws if the bytes decode to an error, so a malformed control message fails the
    // test instead of being passed over.
    std::vector<ControlMessage> controls(const std::string& name) {
        std::vector<ControlMessage> out;
        for (const auto& [n, bytes] : sent)
            if (n == name)
                out.push_back(std::get<ControlMessage>(decode_control_message(bytes)));
        return out;
    }
};

// Only the last byte varies, so the uuids of different numbers differ just in the last two digits
// of their text.
kavo_sdk::Uuid uuid_of(std::uint8_t n) {
    kavo_sdk::Uuid u{};
    u[15] = n;
    return u;
}

// Flattens the status view into lines that can be searched. A node appears as its title in
// brackets, "[car]", and its end as "[/]".
class RecordingPanel final : public Panel {
public:
    std::vector<std::string> lines;
    void label(const std::string& text) override { lines.push_back(text); }
    // True means open, so the children of every node are drawn and recorded.
    bool tree_node(const std::string& title) override {
        lines.push_back("[" + title + "]");
        return true;
    }
    void tree_pop() override { lines.push_back("[/]"); }
};

// The senders' clock, stepped by the test (and read on the client port's
// thread too).
class SteppedClock {
public:
    // The function holds the shared counter and not the clock object: copies kept by the operator
    // or its threads see every later step and stay valid on their own.
    OperatorClock function() const {
        return [at = at_] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at->load())); };
    }
    void advance(std::chrono::nanoseconds step) { at_->fetch_add(step.count()); }

private:
    // Starts at one hour instead of zero, so a moment a few seconds before the start is still a
    // positive time.
    std::shared_ptr<std::atomic<std::int64_t>> at_ = std::make_shared<std::atomic<std::int64_t>>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(1)).count());
};

// Each test builds its operator as a local, so it is destroyed before TearDown removes the log
// observer. The limits run on the stepped clock, while waits for sockets and threads use real
// time.
class Operator : public ::testing::Test {
protected:
    void SetUp() override {
        tpx_fakes::FakeComChannels::get().install();
        // May be called from the log thread while the test reads, hence the lock around every
        // access to log_.
        set_log_observer([this](Level, const std::string& tag, const std::string& message) {
            std::lock_guard<std::mutex> lock(log_mutex_);
            log_.push_back(tag + ": " + message);
        });
        // Port 0 lets the system pick a free port, so tests do not collide; the real number comes
        // from bound_port().
        arguments_.tcp_port = 0;
        // The tests compute the expected seals with the same key.
        arguments_.mac_key = DEFAULT_ACK_MAC_KEY;
    }
    // The observer captures this fixture and must be gone before the fixture is.
    void TearDown() override { set_log_observer(nullptr); }
    // Arguments and limits are read at this call, so a test that needs other values has to set
    // them first.
    std::unique_ptr<OperatorState> make() {
        return std::make_unique<OperatorState>(arguments_, limits_, false, clock_.function());
    }
    // The port the client server bound, once it has (0: none within 5 s).
    static std::uint16_t await_port(ClientTcpServer& server) {
        // Real time, since the server binds on its own thread and the stepped clock would never
        // move by itself.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (server.bound_port() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return server.bound_port();
    }
    // The workers' lines reach the observer from the plug-in's log thread:
    // every line queued so far is written first.
    std::vector<std::string> logs() {
        // The flush has to come before the lock: the observer takes the same mutex to write the
        // queued lines, and waiting for it with the mutex held would never end.
        flush_log();
        std::lock_guard<std::mutex> lock(log_mutex_);
        return log_;
    }

    OperatorArguments arguments_;
    TimeLimits limits_;
    SteppedClock clock_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// Without a fleet mapping the scene decides, but only when it holds exactly one remote streamer.
// With two there is no telling which one is meant, so there is no vehicle.
TEST_F(Operator, VehiclesFromTheSceneAndTheFleetMapping) {
    auto op = make();
    FakeOperatorHost host;
    host.entities = {{uuid_of(1), "Remote Zirodava", "north"}, {uuid_of(2), "Remote Zirodava", "south"}};
    op->update(host);
    EXPECT_TRUE(op->vehicles().empty()) << "two remote streamers without the fleet client: none";
    // Leaves only "north", and the choice is clear again.
    host.entities.pop_back();
    op->update(host);
    ASSERT_EQ(op->vehicles().size(), 1u);
    EXPECT_EQ(op->vehicles()[0]->name, "north");
    EXPECT_EQ(op->vehicles()[0]->control_message_id, kavo_sdk::uuid_to_text(uuid_of(1)) + ":CONTROL_COMMAND_ID");
    host.entities[0].name.reset();
    host.entities[0].uuid = uuid_of(3);
    op->update(host);
    EXPECT_EQ(op->vehicles()[0]->name, kavo_sdk::uuid_to_text(uuid_of(3))) << "unnamed: its uuid text";

    // The unnamed streamer is still in the scene, yet the count becomes two and not three: a fleet
    // mapping takes the place of the scene search.
    host.fleet = {{"car", "11111111-0000-0000-0000-000000000001"}, {"van", "11111111-0000-0000-0000-000000000002"}};
    op->update(host);
    ASSERT_EQ(op->vehicles().size(), 2u);
    // Kept as an address, to tell a sender that survived from one rebuilt with equal contents.
    const VehicleSender* van = op->vehicles()[1].get();
    // The old car sender is dropped, which moves van to index 0, and the new one is added behind
    // it. The order is therefore no longer that of the names.
    host.fleet["car"] = "11111111-0000-0000-0000-000000000009";
    op->update(host);
    ASSERT_EQ(op->vehicles().size(), 2u);
    EXPECT_EQ(op->vehicles()[0].get(), van) << "unchanged entries keep their sender";
    EXPECT_EQ(op->vehicles()[1]->uuid, "11111111-0000-0000-0000-000000000009") << "a new uuid, a new sender";
    host.fleet.clear();
    op->update(host);
    EXPECT_TRUE(op->vehicles().empty()) << "the fleet mapping once used: the scene is not searched again";
}

// The feedback is published as two entries, the record and its length as four little-endian bytes:
// 31 is 0x1F in the first byte and zeros after it. Both exist even with no vehicle, so a reader
// always finds a valid pair.
TEST_F(Operator, EmptyUpdatePublishesThe31ByteFeedback) {
    auto op = make();
    FakeOperatorHost host;
    op->update(host);
    EXPECT_EQ(host.registry["vehicle_tpx_size"], (std::vector<std::uint8_t>{0x1F, 0, 0, 0}));
    EXPECT_EQ(host.registry["vehicle_tpx"].size(), 31u);
    ASSERT_EQ(host.webview_out.size(), 1u);
    EXPECT_EQ(host.webview_out[0].first, "tpx_vehicle_user_data");
    EXPECT_EQ(host.webview_out[0].second, R"({"last_input":null,"vehicle_feedback":{}})");
}

// Webview and plugin both deliver in the same update. The webview's record takes the lock, the
// plugin's then breaks the rule, and from there on no source is accepted.
TEST_F(Operator, ClientDataLocksToTheFirstSource) {
    auto op = make();
    FakeOperatorHost host;
    host.entities = {{uuid_of(1), "Remote Zirodava", "car"}};
    // The second message only begins with the expected name and has no text; it must not be taken
    // for client data.
    host.webview_in = {{"tpx_client_user_data", R"({"client_user_data":{"car":{"user_data":{"k":1}}}})"},
                       {"tpx_client_user_data_x", std::nullopt}};
    ClientTpxShared plugin;
    plugin.client_user_data["car"] = InputClientUserData{JsonValue::from_unsigned(2), std::nullopt, std::nullopt, std::nullopt};
    const auto bytes = encode_client_tpx_shared(plugin);
    const auto n = static_cast<std::uint32_t>(bytes.size());
    // The length is four bytes, lowest first. Filling only the first byte is enough as long as the
    // record stays below 256 bytes.
    host.registry["client_tpx_size"] = {static_cast<std::uint8_t>(n), 0, 0, 0};
    host.registry["client_tpx"] = bytes;
    op->update(host);
    ASSERT_TRUE(op->client_data_error());
    EXPECT_EQ(*op->client_data_error(),
              "Client data received from Plugin while locked to Webview. Only one source is allowed.");
    EXPECT_FALSE(op->client_data());
    // From then on client data stop for good; control messages go on without user data.
    host.registry.erase("client_tpx_size");
    host.webview_in = {{"tpx_client_user_data", R"({"client_user_data":{}})"}};
    clock_.advance(15ms);
    op->update(host);
    EXPECT_FALSE(op->client_data());
    const auto controls = host.controls(op->vehicles()[0]->control_message_id);
    ASSERT_FALSE(controls.empty());
    EXPECT_FALSE(controls.back().client_user_data);
    // With the error set, the view starts with the error text and the restart notice, ahead of the
    // vehicles.
    RecordingPanel panel;
    op->draw(panel);
    ASSERT_GE(panel.lines.size(), 2u);
    EXPECT_EQ(panel.lines[0], "ERROR: Client data received from Plugin while locked to Webview. Only one source is allowed.");
    EXPECT_EQ(panel.lines[1], "All client data stopped. Restart required.");
}

TEST_F(Operator, ControlMessagesAndFeedback) {
    auto op = make();
    FakeOperatorHost host;
    host.entities = {{uuid_of(1), "Remote Zirodava", "car"}};
    const std::string uuid = kavo_sdk::uuid_to_text(uuid_of(1));
    // This update creates the sender, and its 10 ms interval counts from there, so nothing goes
    // out yet.
    op->update(host);
    EXPECT_TRUE(host.controls(uuid + ":CONTROL_COMMAND_ID").empty()) << "nothing within 10 ms of the sender's creation";
    clock_.advance(15ms);
    op->update(host);
    auto controls = host.controls(uuid + ":CONTROL_COMMAND_ID");
    ASSERT_EQ(controls.size(), 1u);
    // No gamepad and no client switch: InputLost, fault 1, no controller; no
    // acknowledgement yet: 0 and the seal of 12 zero bytes.
    EXPECT_EQ(controls[0].fault, 1);
    EXPECT_FALSE(controls[0].controller_input);
    EXPECT_EQ(controls[0].ack_time_returned, 0u);
    EXPECT_EQ(controls[0].ack_time_returned_mac, ack_mac(ack_with_mac(0, 0), DEFAULT_ACK_MAC_KEY));
    op->update(host);
    EXPECT_EQ(host.controls(uuid + ":CONTROL_COMMAND_ID").size(), 1u) << "at most one per 10 ms";

    // The vehicle's frames carry an acknowledgement; feedback arrives.
    const auto meta = make_ack_metadata(777, 0xABCD);
    host.frames[uuid] = CameraFrameMetadata{std::vector<std::uint8_t>(meta.begin(), meta.end()), 5};
    FeedbackMessage feedback;
    feedback.receiver_faults = fault_flag(ReceiverFault::CameraLost);
    feedback.operator_timestamp_returned = 1;
    feedback.missing_cameras = std::vector<std::string>{"front"};
    host.feedback_messages[uuid + ":FEEDBACK_MESSAGE_ID"] = encode_feedback_message(feedback);
    // A raw 60-byte gamepad state. The checks below show where the two inputs land: byte 20 in the
    // first button, the float at offset 36 in the first axis.
    host.gamepad = std::array<std::uint8_t, 60>{};
    (*host.gamepad)[20] = 1;
    const float half = 0.5f;
    // Copied as bytes, since the array gives no guarantee of float alignment.
    std::memcpy(host.gamepad->data() + 36, &half, 4);
    clock_.advance(15ms);
    op->update(host);
    controls = host.controls(uuid + ":CONTROL_COMMAND_ID");
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1].ack_time_returned, 777u) << "returned straight from the frame metadata";
    // The returned seal is not the 0xABCD from the frame: it is computed anew over both numbers
    // with the operator's key.
    EXPECT_EQ(controls[1].ack_time_returned_mac, ack_mac(ack_with_mac(777, 0xABCD), DEFAULT_ACK_MAC_KEY));
    ASSERT_TRUE(controls[1].controller_input) << "the gamepad of slot 3";
    EXPECT_TRUE(controls[1].controller_input->buttons.pressed[0]);
    EXPECT_EQ(controls[1].controller_input->axes.values[0], 0.5f);
    const auto published = decode_client_tpx_shared(host.registry["vehicle_tpx"]);
    (void)published;
    ASSERT_TRUE(host.webview_out.back().second);
    EXPECT_NE(host.webview_out.back().second->find(R"("receiver_fault":["Camera Lost"])"), std::string::npos);
    EXPECT_NE(host.webview_out.back().second->find(R"("ack_time":777)"), std::string::npos);
    EXPECT_NE(host.webview_out.back().second->find(R"("missing_cameras":["front"])"), std::string::npos);

    // Repeated metadata (same frame value) is ignored even with another acknowledgement.
    const auto other = make_ack_metadata(888, 1);
    // A new acknowledgement of 888 under the unchanged frame value 5: it must not replace 777,
    // because the operator looks at the frame value first.
    host.frames[uuid] = CameraFrameMetadata{std::vector<std::uint8_t>(other.begin(), other.end()), 5};
    op->update(host);
    EXPECT_EQ(op->vehicles()[0]->last_ack->ack_time, 777u);

    // Feedback stops: NoFeedbackData after its limit; undecodable feedback sets it at once.
    host.feedback_messages.clear();
    // 1100 ms is past the limit of one second for feedback.
    clock_.advance(1100ms);
    op->update(host);
    EXPECT_TRUE(op->vehicles()[0]->faults->sender.load() & fault_flag(SenderFault::NoFeedbackData));
    host.feedback_messages[uuid + ":FEEDBACK_MESSAGE_ID"] = encode_feedback_message(feedback);
    // Two updates are needed: the first checks the time before it reads the message and so still
    // reports the fault, the second finds the feedback fresh and clears it.
    op->update(host);
    op->update(host);
    EXPECT_FALSE(op->vehicles()[0]->faults->sender.load() & fault_flag(SenderFault::NoFeedbackData));
    // Empty bytes are no feedback message. The fault is set in this very update, although the
    // clock has not moved.
    host.feedback_messages[uuid + ":FEEDBACK_MESSAGE_ID"] = {};
    op->update(host);
    EXPECT_TRUE(op->vehicles()[0]->faults->sender.load() & fault_flag(SenderFault::NoFeedbackData));
    // The message still decodes, but with a magic other than the expected one, so it has a log
    // line of its own.
    feedback.magic = 45582;
    host.feedback_messages[uuid + ":FEEDBACK_MESSAGE_ID"] = encode_feedback_message(feedback);
    op->update(host);
    bool logged = false;
    for (const auto& line : logs())
        logged = logged || line == "tpx::operator::sender: Incorrect FeedbackMessage magic";
    EXPECT_TRUE(logged);

    RecordingPanel panel;
    op->draw(panel);
    const auto has = [&](const std::string& l) {
        return std::find(panel.lines.begin(), panel.lines.end(), l) != panel.lines.end();
    };
    EXPECT_TRUE(has("[car]"));
    // No pong was ever delivered here, so the view shows the largest 64-bit number, 2^64 - 1, in
    // place of a latency.
    EXPECT_TRUE(has("Ping Latency: 18446744073709551615 ms"));
    EXPECT_TRUE(has("Last timestamp: 777"));
    EXPECT_TRUE(has("front"));
    EXPECT_TRUE(has("Receiver Faults:"));
    EXPECT_TRUE(has("    Camera Lost"));
    EXPECT_TRUE(has("No client data found"));
}

// Drives one sender through the free functions, without an operator, so the clock steps below are
// the only thing that moves its limits.
TEST_F(Operator, SenderTimingBoundariesOnItsOwnClock) {
    FakeOperatorHost host;
    const std::string uuid = "11111111-0000-0000-0000-000000000001";
    auto sender = create_vehicle_sender("car", uuid, limits_, false, clock_.function());
    // Returns the number of control messages sent so far and not the result of this call: an
    // unchanged number means that the call was dropped.
    const auto send = [&](VehicleInput::Kind kind) {
        send_control_message(*sender, host, VehicleInput{kind, {}}, false, std::nullopt, std::nullopt, std::nullopt,
                             DEFAULT_ACK_MAC_KEY, limits_);
        return host.controls(sender->control_message_id).size();
    };
    const auto sender_faults = [&] { return sender->faults->sender.load(); };
    clock_.advance(9ms);
    EXPECT_EQ(send(VehicleInput::Kind::NoGamepad), 0u) << "9 ms after creation";
    EXPECT_EQ(sender_faults(), 0u) << "a dropped call changes no fault bit";
    clock_.advance(1ms);
    EXPECT_EQ(send(VehicleInput::Kind::NoGamepad), 1u) << "10 ms after creation";
    EXPECT_EQ(sender_faults(), fault_flag(SenderFault::InputLost));
    clock_.advance(9ms);
    // The dropped call brings a new kind of input, but VehicleControlDisabled must not appear
    // before a message is really sent.
    EXPECT_EQ(send(VehicleInput::Kind::NotControlled), 1u) << "9 ms after the last";
    EXPECT_EQ(sender_faults(), fault_flag(SenderFault::InputLost));
    clock_.advance(1ms);
    EXPECT_EQ(send(VehicleInput::Kind::NotControlled), 2u) << "10 ms after the last";
    // NotControlled adds its own bit while InputLost stays set.
    EXPECT_EQ(sender_faults(), fault_flag(SenderFault::InputLost) | fault_flag(SenderFault::VehicleControlDisabled));
    // 9 + 1 + 9 + 1 ms: the timestamp counts milliseconds since the sender was created.
    EXPECT_EQ(host.controls(sender->control_message_id).back().operator_timestamp, 20u);

    // Feedback: exactly its second after the last is still in time.
    const auto no_feedback = [&] { return (sender_faults() & fault_flag(SenderFault::NoFeedbackData)) != 0; };
    // Completes the second: 20 ms have passed already, and 20 + 980 is 1000 ms. The limit itself
    // is still in time, one nanosecond more is not.
    clock_.advance(980ms);
    receive_feedback_message(*sender, host, limits_);
    EXPECT_FALSE(no_feedback()) << "1.000000000 s after creation";
    clock_.advance(1ns);
    receive_feedback_message(*sender, host, limits_);
    EXPECT_TRUE(no_feedback()) << "1.000000001 s after creation";
    // The update that brings feedback after the gap still reports it (the
    // check comes first); the next clears it, and the new second starts then.
    FeedbackMessage feedback;
    feedback.operator_timestamp_returned = 15;
    host.feedback_messages[sender->feedback_message_id] = encode_feedback_message(feedback);
    clock_.advance(5s);
    receive_feedback_message(*sender, host, limits_);
    EXPECT_TRUE(no_feedback());
    // The content of the message is taken over at once, even though the fault stands until the
    // next update.
    EXPECT_EQ(sender->operator_timestamp_returned, 15u);
    host.feedback_messages.clear();
    // Exactly one second after the feedback came, so this update clears the fault; the nanosecond
    // after it starts the next gap.
    clock_.advance(1s);
    receive_feedback_message(*sender, host, limits_);
    EXPECT_FALSE(no_feedback());
    clock_.advance(1ns);
    receive_feedback_message(*sender, host, limits_);
    EXPECT_TRUE(no_feedback());
}

// Follows a client over a real socket: its record locks the source, shapes the control messages,
// brings feedback back to it, and goes when it disconnects.
TEST_F(Operator, LocalTcpClientFeedsAndFollows) {
    auto op = make();
    FakeOperatorHost host;
    host.entities = {{uuid_of(1), "Remote Zirodava", "car"}};
    // The port is bound on the server's thread; connecting earlier could meet port 0.
    await_port(op->tcp_server());
    tpx_fakes::FakeLocalClient client(op->tcp_server().bound_port());
    ASSERT_TRUE(client.connected());
    // Broken text costs only this record: it is logged, and the connection goes on to deliver the
    // valid one behind it.
    client.send_client_data("{not json");
    client.send_client_data(
        R"({"active_vehicle":"car","client_user_data":{"car":{"user_data":{"mode":"auto"},"tpx_disable_gamepad":true,"ack_time_returned":5,"ack_time_mac_returned":6}}})");
    const auto data_until = std::chrono::steady_clock::now() + 5s;
    // The record arrives on another thread, but it becomes the operator's client data only inside
    // an update, so the loop has to keep updating while it waits.
    while (!op->client_data() && std::chrono::steady_clock::now() < data_until) {
        op->update(host);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(op->client_data());
    // Locked to the TCP client, the update's control messages go out at once
    // on the same path as the client's direct sends, not in the frame's batch.
    auto& channels = tpx_fakes::FakeComChannels::get();
    // Throws away what the waiting loop sent, so that the list below holds the messages of one
    // update.
    channels.take_sent();
    clock_.advance(15ms);
    op->update(host);
    // The frame's batch is host.sent; it must stay empty, as the messages went through the fake
    // channels.
    EXPECT_TRUE(host.controls(op->vehicles()[0]->control_message_id).empty());
    std::vector<ControlMessage> controls;
    for (const auto& [name, bytes] : channels.take_sent()) {
        auto decoded = decode_control_message(bytes);
        if (auto* m = std::get_if<ControlMessage>(&decoded); m && name == op->vehicles()[0]->control_message_id)
            controls.push_back(*m);
    }
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.back().ack_time_returned, 5u) << "the client's acknowledgement";
    ASSERT_TRUE(controls.back().client_user_data);
    EXPECT_EQ(json::to_json_text(controls.back().client_user_data->user_data), R"({"mode":"auto"})");
    // No gamepad is set, which would normally raise InputLost; the client's switch says that this
    // is intended.
    EXPECT_FALSE(op->vehicles()[0]->faults->sender.load() & fault_flag(SenderFault::InputLost)) << "gamepad switched off";
    const auto feedback = client.feedback(1, 5000ms);
    ASSERT_FALSE(feedback.empty());
    EXPECT_TRUE(feedback.back().json["vehicle_feedback"].contains("car"));
    bool warned = false;
    // A match at position 0 tests for the beginning of the line only, because the parser's reason
    // follows it.
    for (const auto& line : logs())
        warned = warned || line.rfind("tpx::operator::tcp: Failed to parse client data: ", 0) == 0;
    EXPECT_TRUE(warned);
    RecordingPanel panel;
    op->draw(panel);
    EXPECT_EQ(panel.lines[0], "Controlling: car");
    EXPECT_NE(std::find(panel.lines.begin(), panel.lines.end(), "    mode : \"auto\""), panel.lines.end());
    // The data are dropped in an update after the server has noticed the closed socket, hence
    // another loop with a deadline.
    client.close();
    const auto gone_until = std::chrono::steady_clock::now() + 5s;
    while (op->client_data() && std::chrono::steady_clock::now() < gone_until) {
        op->update(host);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(op->client_data()) << "a client that leaves takes its data with it";
}

// A record of the TCP client goes to its vehicle the moment it arrives,
// between updates (a stalled update loses nothing), still at most one
// control message per 10 ms: one that comes too soon goes once the
// interval is over, without waiting for an update either, and records that
// come together go one after the other.
TEST_F(Operator, TcpClientRecordsGoOutAsTheyArrive) {
    // The updates end once the source is locked. Whatever is sent after that comes from the client
    // port's thread alone.
    auto& channels = tpx_fakes::FakeComChannels::get();
    auto op = make();
    FakeOperatorHost host;
    host.entities = {{uuid_of(1), "Remote Zirodava", "car"}};
    await_port(op->tcp_server());
    tpx_fakes::FakeLocalClient client(op->tcp_server().bound_port());
    ASSERT_TRUE(client.connected());
    const auto record = [](int seq) {
        return R"({"active_vehicle":"car","client_user_data":{"car":{"user_data":{"seq":)" + std::to_string(seq) +
               R"(},"tpx_disable_gamepad":true,"ack_time_returned":7,"ack_time_mac_returned":8}}})";
    };
    // The first record locks the operator to the TCP client, in an update.
    client.send_client_data(record(0));
    const auto locked_until = std::chrono::steady_clock::now() + 5s;
    while (!op->client_data() && std::chrono::steady_clock::now() < locked_until) {
        op->update(host);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(op->client_data());
    const std::string id = op->vehicles()[0]->control_message_id;
    channels.take_sent();
    // Waits for the control message with this number. take_sent() empties the list, so messages
    // read on the way are lost, and so is the rest of a batch after a match: call it in the order
    // in which the records are expected.
    const auto sent_with = [&](int seq) -> std::optional<ControlMessage> {
        // The whole text is compared, so record 1 is not confused with a record 10.
        const std::string want = R"({"seq":)" + std::to_string(seq) + "}";
        const auto sent_until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < sent_until) {
            for (const auto& [name, bytes] : channels.take_sent()) {
                auto decoded = decode_control_message(bytes);
                auto* m = std::get_if<ControlMessage>(&decoded);
                if (name == id && m && m->client_user_data && json::to_json_text(m->client_user_data->user_data) == want)
                    return *m;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    };
    // Puts the sender past its interval, so record 1 may go at once.
    clock_.advance(15ms);
    client.send_client_data(record(1));
    const auto first = sent_with(1);
    ASSERT_TRUE(first) << "sent without an update";
    EXPECT_EQ(first->ack_time_returned, 7u) << "the client's acknowledgement";
    EXPECT_EQ(first->ack_time_returned_mac, ack_mac(ack_with_mac(7, 8), DEFAULT_ACK_MAC_KEY));
    EXPECT_FALSE(first->controller_input) << "gamepad switched off";
    // Within the interval: held back until the sender's clock has moved on.
    client.send_client_data(record(2));
    // Real time for the server to take the record in. The sender's clock stands still meanwhile,
    // so the record has to wait.
    std::this_thread::sleep_for(50ms);
    clock_.advance(15ms);
    const auto second = sent_with(2);
    ASSERT_TRUE(second) << "sent once the interval was over";
    EXPECT_GE(second->operator_timestamp, first->operator_timestamp + 10);
    // Two records within one interval: neither is lost, they go in order.
    client.send_client_data(record(3));
    client.send_client_data(record(4));
    std::this_thread::sleep_for(50ms);
    // 15 ms are enough for one turn but not for two, which need 20. So record 3 goes and record 4
    // waits for the next step, which comes only after record 3 was seen.
    clock_.advance(15ms);
    const auto third = sent_with(3);
    ASSERT_TRUE(third);
    clock_.advance(15ms);
    const auto fourth = sent_with(4);
    ASSERT_TRUE(fourth);
    EXPECT_GE(third->operator_timestamp, second->operator_timestamp + 10);
    EXPECT_GE(fourth->operator_timestamp, third->operator_timestamp + 10);
}

// While records of the TCP client wait for their 10 ms turn, an update sends
// nothing of its own ahead of them, also when their turn comes between the
// update's look at the interval and its send: the vehicle gets the records
// in the order the client sent them. The senders' clock here moves on 1 ms
// at every read, so turns come due at every point of an update, while
// updates run beside the client port's thread as the host runs them.
TEST_F(Operator, AnUpdateNeverSendsANewerRecordAheadOfOnesWaitingForTheirTurn) {
    auto& channels = tpx_fakes::FakeComChannels::get();
    // Atomic, because the updates and the client port's thread both read the clock, and each read
    // moves it.
    auto at = std::make_shared<std::atomic<std::int64_t>>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(1)).count());
    // 1'000'000 ns is 1 ms per read, so ten reads from any thread bring the next turn.
    auto op = std::make_unique<OperatorState>(arguments_, limits_, false, [at] {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at->fetch_add(1'000'000)));
    });
    FakeOperatorHost host;
    host.entities = {{uuid_of(1), "Remote Zirodava", "car"}};
    await_port(op->tcp_server());
    tpx_fakes::FakeLocalClient client(op->tcp_server().bound_port());
    ASSERT_TRUE(client.connected());
    const auto record = [](int seq) {
        return R"({"active_vehicle":"car","client_user_data":{"car":{"user_data":{"seq":)" + std::to_string(seq) +
               R"(},"tpx_disable_gamepad":true}}})";
    };
    client.send_client_data(record(0));
    const auto locked_until = std::chrono::steady_clock::now() + 5s;
    while (!op->client_data() && std::chrono::steady_clock::now() < locked_until) {
        op->update(host);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(op->client_data());
    const std::string id = op->vehicles()[0]->control_message_id;
    channels.take_sent();

    std::atomic<bool> done{false};
    // From here until the join only this thread touches the host and runs updates; the test thread
    // keeps to the client and the channels.
    std::thread updates([&] {
        while (!done.load()) {
            op->update(host);
            std::this_thread::sleep_for(500us);
        }
    });
    constexpr int kRecords = 400;
    std::vector<int> seqs; // of the control messages to the vehicle, in the order sent
    // Keeps the order across batches, since the order is what the test is about. Messages without
    // user data carry no number and are left out.
    const auto collect = [&] {
        for (const auto& [name, bytes] : channels.take_sent()) {
            auto decoded = decode_control_message(bytes);
            auto* m = std::get_if<ControlMessage>(&decoded);
            if (name != id || m == nullptr || !m->client_user_data)
                continue;
            const std::string text = json::to_json_text(m->client_user_data->user_data);
            // The text has the form {"seq":12}, and its first digit is the start of the number.
            const auto digits = text.find_first_of("0123456789");
            if (digits != std::string::npos)
                seqs.push_back(std::stoi(text.substr(digits)));
        }
    };
    // The records are sent without waiting for their turns, so several can be queued while updates
    // run.
    for (int seq = 1; seq <= kRecords; ++seq) {
        client.send_client_data(record(seq));
        std::this_thread::sleep_for(200us);
        collect();
    }
    const auto last_until = std::chrono::steady_clock::now() + 10s;
    while ((seqs.empty() || seqs.back() != kRecords) && std::chrono::steady_clock::now() < last_until) {
        std::this_thread::sleep_for(2ms);
        collect();
    }
    done = true;
    // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    updates.join();
    ASSERT_FALSE(seqs.empty());
    EXPECT_EQ(seqs.back(), kRecords) << "the last record reached the vehicle within 10 s";
    // Equal neighbours are allowed, since an update may send the newest record again; a smaller
    // number after a larger one is the failure.
    for (std::size_t i = 1; i < seqs.size(); ++i)
        ASSERT_GE(seqs[i], seqs[i - 1]) << "record " << seqs[i] << " went after record " << seqs[i - 1] << " ("
                                        << i << " of " << seqs.size() << " sent)";
}

// The record that locks the operator to the TCP client goes through the
// update, also when the update takes it before the client port's thread
// offers it for sending directly: queued then, it would take the next
// record's 10 ms turn, and with the sender's clock standing still that record
// would never go.
TEST_F(Operator, TheRecordThatLockedTheSourceIsNotSentAgainDirectly) {
    auto& channels = tpx_fakes::FakeComChannels::get();
    auto op = make();
    FakeOperatorHost host;
    host.entities = {{uuid_of(1), "Remote Zirodava", "car"}};
    await_port(op->tcp_server());
    // The update runs on the client port's thread the moment the record is
    // the newest client data, before that thread offers it directly.
    std::promise<void> updated;
    // The hook runs at every change of the client data, but only the first may update: a second
    // set_value() on the promise would throw.
    std::atomic<bool> first{true};
    op->tcp_server().client_data().set_on_change([&] {
        if (first.exchange(false)) {
            op->update(host);
            updated.set_value();
        }
    });
    tpx_fakes::FakeLocalClient client(op->tcp_server().bound_port());
    ASSERT_TRUE(client.connected());
    const auto record = [](int seq) {
        return R"({"active_vehicle":"car","client_user_data":{"car":{"user_data":{"seq":)" + std::to_string(seq) +
               R"(},"ack_time_returned":7,"ack_time_mac_returned":8}}})";
    };
    channels.take_sent();
    client.send_client_data(record(0));
    // Waits until the update on the client port's thread is over, so the operator can be read
    // here. No further update runs in this test, and all that is sent later was sent directly.
    ASSERT_EQ(updated.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(op->client_data()) << "locked by the update";
    const std::string id = op->vehicles()[0]->control_message_id;
    // One turn and no more: the clock does not move again. If the locking record were queued, it
    // would use up this turn and record 1 would wait for ever.
    clock_.advance(15ms);
    client.send_client_data(record(1));
    const std::string last = R"({"seq":1})";
    std::vector<std::string> seqs;
    const auto sent_until = std::chrono::steady_clock::now() + 10s;
    while (std::find(seqs.begin(), seqs.end(), last) == seqs.end() && std::chrono::steady_clock::now() < sent_until) {
        for (const auto& [name, bytes] : channels.take_sent()) {
            auto decoded = decode_control_message(bytes);
            auto* m = std::get_if<ControlMessage>(&decoded);
            if (name == id && m && m->client_user_data)
                seqs.push_back(json::to_json_text(m->client_user_data->user_data));
        }
        std::this_thread::sleep_for(2ms);
    }
    // The locking update found the vehicle's sender new, within its first
    // 10 ms, so it sent nothing: the locking record goes with a later update
    // or gives way to a newer one, as when the client port's thread comes first.
    EXPECT_EQ(seqs, std::vector<std::string>{last}) << "the next record goes at once, the locking one not directly";
    // The hook refers to locals that are destroyed before the operator, whose server thread could
    // still call it.
    op->tcp_server().client_data().set_on_change(nullptr);
}

// A record is the newest client data by the time it goes out directly, so
// an update that runs in between sends it (or a newer one), and never the
// record before it after this one: a control unit must not get older input
// after newer.
TEST_F(Operator, TcpRecordIsTheNewestClientDataWhenItGoesOutDirectly) {
    // The callback has to be handed to the constructor, before there is a server to point at.
    // Until the address is stored, the callback sees null and returns at once.
    std::atomic<ClientTcpServer*> self{nullptr};
    std::mutex mutex;
    std::vector<std::string> newest_then;
    const auto direct = [&](const ClientTpxShared* record,
                            std::uint64_t given) -> std::optional<std::chrono::nanoseconds> {
        ClientTcpServer* server = self.load();
        if (record == nullptr || server == nullptr)
            return std::nullopt;
        // Read from inside the callback: equal versions prove that the record was already stored
        // as the newest when it was offered for sending.
        auto [value, version] = server->client_data().read();
        EXPECT_EQ(given, version) << "the version the record was given";
        std::lock_guard<std::mutex> lock(mutex);
        newest_then.push_back(value && value->active_vehicle ? *value->active_vehicle : "none");
        return std::nullopt;
    };
    ClientTcpServer server(0, false, TimeLimits{}, direct);
    self = &server;
    await_port(server);
    tpx_fakes::FakeLocalClient client(server.bound_port());
    ASSERT_TRUE(client.connected());
    client.send_client_data(R"({"active_vehicle":"first","client_user_data":{}})");
    client.send_client_data(R"({"active_vehicle":"second","client_user_data":{}})");
    const auto sent_until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (newest_then.size() >= 2 || std::chrono::steady_clock::now() > sent_until)
                break;
        }
        std::this_thread::sleep_for(2ms);
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Two records, two calls, each with its own record as the newest: the second one was not
    // stored before the first was offered.
    EXPECT_EQ(newest_then, (std::vector<std::string>{"first", "second"}));
}

// The client port serves one client at a time, but a silent client cannot
// shut out the real one: a newer connection takes over from a client that
// has sent nothing for the idle limit; a client that talks keeps its place.
TEST_F(Operator, NewerClientReplacesAnIdleOneButWaitsForATalkingOne) {
    // The active vehicle of the newest record serves as a label that shows whose record the server
    // read last.
    const auto marker = [](ClientTcpServer& server) -> std::string {
        auto [value, version] = server.client_data().read();
        return value && value->active_vehicle ? *value->active_vehicle : "";
    };
    // Reads once more after the loop, so the result is right whether the loop ended by a match or
    // by its deadline.
    const auto await_marker = [&](ClientTcpServer& server, const std::string& expected) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (marker(server) != expected && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        return marker(server) == expected;
    };
    const auto record = [](const char* name) {
        return std::string(R"({"active_vehicle":")") + name + R"(","client_user_data":{}})";
    };
    {
        SCOPED_TRACE("a silent client is replaced");
        TimeLimits limits;
        // Short, so that the silent client is past the limit soon after the real one connects.
        limits.client_idle = 200ms;
        ClientTcpServer server(0, false, limits);
        const std::uint16_t port = await_port(server);
        tpx_fakes::FakeLocalClient silent(port);
        ASSERT_TRUE(silent.connected());
        tpx_fakes::FakeLocalClient real(port);
        ASSERT_TRUE(real.connected());
        real.send_client_data(record("real"));
        EXPECT_TRUE(await_marker(server, "real"));
        // The replaced client must see its connection closed, and not merely be ignored.
        EXPECT_TRUE(silent.wait_closed(5000ms));
        EXPECT_TRUE(server.connected());
        // The ports in the line change from run to run, so it is matched by its fixed parts.
        bool logged = false;
        for (const auto& line : logs())
            logged = logged || (line.rfind("tpx::operator::tcp: Player TCP client 127.0.0.1:", 0) == 0 &&
                                line.find(" sent nothing for ") != std::string::npos &&
                                line.find("replaced by the newer connection from 127.0.0.1:") != std::string::npos);
        EXPECT_TRUE(logged);
    }
    {
        SCOPED_TRACE("a talking client keeps its place");
        TimeLimits limits;
        // Far longer than the waits in this block, so the first client can lose its place only by
        // leaving.
        limits.client_idle = 60s;
        ClientTcpServer server(0, false, limits);
        const std::uint16_t port = await_port(server);
        // Held by pointer, so that reset() can end the connection in the middle of the block.
        auto first = std::make_unique<tpx_fakes::FakeLocalClient>(port);
        ASSERT_TRUE(first->connected());
        first->send_client_data(record("first"));
        ASSERT_TRUE(await_marker(server, "first"));
        tpx_fakes::FakeLocalClient second(port);
        ASSERT_TRUE(second.connected());
        second.send_client_data(record("second"));
        // The second client's record was sent earlier but lies unread. The label moves on to
        // "first again", which shows who is being served.
        first->send_client_data(record("first again"));
        EXPECT_TRUE(await_marker(server, "first again")) << "the first client is still served";
        first.reset();
        EXPECT_TRUE(await_marker(server, "second")) << "the second client's waiting record is read on its turn";
    }
}

// A leading plus is accepted; a trailing space, no text, a sign below zero, a letter and 65536,
// one above the largest 16-bit number, fall back to 4001. 0 is a value of its own and no error.
TEST_F(Operator, ArgumentsTable) {
    const struct {
        const char* value;
        std::uint16_t port;
    } cases[] = {{"+4002", 4002}, {"4002 ", 4001}, {"", 4001}, {"-1", 4001}, {"65536", 4001}, {"40a", 4001}, {"0", 0}};
    for (const auto& c : cases) {
        // Answers for the port alone; the other arguments count as not given.
        const auto a = read_operator_arguments([&](const std::string& name) -> std::optional<std::string> {
            if (name == "tpx_player_tcp_port")
                return std::string(c.value);
            return std::nullopt;
        });
        EXPECT_EQ(a.tcp_port, c.port) << c.value;
    }
    bool error = false;
    for (const auto& line : logs())
        error = error || line == "tpx::operator: Error: Supplied argument '40a' for 'tpx_player_tcp_port' is not of type u16. Using default.";
    EXPECT_TRUE(error);
}

// Only 0 chooses the operator; the other values tried, the negative one included, give the
// vehicle.
TEST(RoleChoice, ApplicationTypeTable) {
    const struct {
        std::int32_t application_type;
        Role role;
    } cases[] = {{0, Role::Operator}, {2, Role::Vehicle}, {1, Role::Vehicle}, {-1, Role::Vehicle}};
    for (const auto& c : cases)
        EXPECT_EQ(role_of_application(c.application_type), c.role) << c.application_type;
}

// The fleet client's shared map is found by name and type: both plug-ins
// must open the same cell.
TEST(FleetMapping, SameCellAsTheFleetClient) {
    // The names are compared as text, since each plug-in has a constant of its own. The size check
    // catches a field added on one side, but not two fields of equal size swapped.
    EXPECT_STREQ(kFleetMappingName, marvik::kNameMapName);
    EXPECT_STREQ(kFleetMappingTypeName, marvik::kNameMapTypeName);
    EXPECT_EQ(sizeof(FleetNameToUuidMapping), sizeof(marvik::SharedNameMap));
}

TEST(PingProbe, OnlyOwnTaggedPongsCount) {
    auto& channels = tpx_fakes::FakeComChannels::get();
    channels.install();
    // There is no fixture here, so the test itself clears what earlier tests left in the shared
    // channels.
    channels.reset();
    TimeLimits limits;
    // Short, so the first ping comes soon; the sender works on a thread of its own in real time.
    limits.ping_interval = 20ms;
    const std::string uuid = "11111111-0000-0000-0000-000000000001";
    PingSender sender(uuid, limits);
    EXPECT_EQ(sender.latency(), PING_LATENCY_NONE);
    std::optional<std::uint64_t> ping;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!ping && std::chrono::steady_clock::now() < until) {
        for (const auto& [name, bytes] : channels.take_sent())
            if (name == uuid + ":PING_MESSAGE_ID" && bytes.size() == 8) {
                // Puts the number together from its lowest byte up: byte i is shifted by 8 * i
                // bits.
                std::uint64_t v = 0;
                for (int i = 0; i < 8; ++i)
                    v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
                ping = v;
            }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(ping);
    // The reverse of the decoding above, so a pong goes back in the same byte order.
    const auto le = [](std::uint64_t v) {
        std::vector<std::uint8_t> b(8);
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    };
    // Another operator's pong (other tag) changes nothing; this link only.
    channels.deliver(uuid, PONG_MESSAGE_ID, le(*ping ^ (std::uint64_t{1} << 60)));
    // The right number under another vehicle's uuid: the link has to match as well as the tag.
    channels.deliver("22222222-0000-0000-0000-000000000002", PONG_MESSAGE_ID, le(*ping));
    // More than two ping intervals, time enough for a wrongly accepted pong to show up as a
    // latency.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sender.latency(), PING_LATENCY_NONE);
    // The echo of the first ping, although 50 ms have passed since and newer pings are due every
    // 20 ms: an older pong of its own still counts.
    channels.deliver(uuid, PONG_MESSAGE_ID, le(*ping));
    const auto measured_until = std::chrono::steady_clock::now() + 5s;
    while (sender.latency() == PING_LATENCY_NONE && std::chrono::steady_clock::now() < measured_until)
        std::this_thread::sleep_for(2ms);
    // Fails as well if the wait ran out, since the value for no latency is far above 5000.
    EXPECT_LT(sender.latency(), 5000u);
    sender.stop();
}

} // namespace operator_test
} // namespace
} // namespace tpx
