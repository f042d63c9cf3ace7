// The vehicle role with the fake control unit on loopback and the fake
// host's com channels: commands with fresh stamps, the acknowledgement loop
// closing only for the current connection, faults and their thresholds, one
// control unit at a time, the status lines and the arguments.
#include "arguments.h"
#include "cbor_decode.h"
#include "log.h"
#include "utils/spritz.h"
#include "vehicle/receiver/stamp_order.h"
#include "vehicle/vehicle.h"

#include "kavo_plugin_sdk/kavo_plugin.h"

#include "../../fakes/tpx/fake_com_channels.h"
#include "../../fakes/tpx/fake_control_unit.h"
#include "../../fakes/tpx/held_tcp_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

namespace tpx {
namespace {
// A namespace of its own: the operator tests, compiled in the same unit, have
// helpers of the same names.
namespace vehicle_test {

using namespace std::chrono_literals;
using tpx_fakes::FakeComChannels;
using tpx_fakes::FakeControlUnit;

class FakeVehicleHost final : public VehicleHost {
public:
    struct Entity {
        kavo_sdk::Uuid uuid{};
        std::string type;
        std::optional<kavo_sdk::Uuid> parent;
        std::optional<std::string> name;
        std::optional<std::uint64_t> last_valid, current;
    };
    std::vector<Entity> entities;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent;
    std::vector<std::vector<std::uint8_t>> metadata;

    std::optional<std::vector<kavo_sdk::Uuid>> all_entity_uuids() override {
        std::vector<kavo_sdk::Uuid> out;
        for (const auto& e : entities)
            out.push_back(e.uuid);
        return out;
    }
    const Entity* find(const std::string& uuid) {
        for (const auto& e : entities)
            if (kavo_sdk::uuid_to_text(e.uuid) == uuid)
                return &e;
        return nullptr;
    }
    std::optional<std::string> entity_type_name(const std::string& uuid) override {
        const Entity* e = find(uuid);
        return e ? std::optional<std::string>(e->type) : std::nullopt;
    }
    std::optional<kavo_sdk::Uuid> parent_uuid(const std::string& uuid) override {
        const Entity* e = find(uuid);
        return e ? e->parent : std::nullopt;
    }
    std::optional<std::uint64_t> camera_last_valid_timestamp(const std::string& uuid, std::uint32_t camera) override {
        const Entity* e = find(uuid);
        return e && camera == 1 ? e->last_valid : std::nullopt;
    }
    std::optional<std::uint64_t> camera_current_timestamp(const std::string& uuid, std::uint32_t camera) override {
        const Entity* e = find(uuid);
        return e && camera == 1 ? e->current : std::nullopt;
    }
    std::optional<std::string> entity_name(const std::string& uuid) override {
        const Entity* e = find(uuid);
        return e ? e->name : std::nullopt;
    }
    void com_channel_send_message_raw(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
        sent.emplace_back(name, bytes);
    }
    std::optional<std::string> set_zirodava_frame_metadata(const std::uint8_t* bytes, std::size_t size) override {
        metadata.emplace_back(bytes, bytes + size);
        return std::nullopt;
    }
    FeedbackMessage last_feedback() {
        EXPECT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().first, FEEDBACK_MESSAGE_ID);
        auto r = decode_feedback_message(sent.back().second);
        return std::holds_alternative<FeedbackMessage>(r) ? std::get<FeedbackMessage>(r) : FeedbackMessage{};
    }
};

kavo_sdk::Uuid uuid_of(std::uint8_t n) {
    kavo_sdk::Uuid u{};
    u[15] = n;
    return u;
}

class Vehicle : public ::testing::Test {
protected:
    void SetUp() override {
        FakeComChannels::get().install();
        FakeComChannels::get().reset();
        set_log_observer([this](Level level, const std::string& tag, const std::string& message) {
            std::lock_guard<std::mutex> lock(log_mutex_);
            log_.push_back(std::to_string(static_cast<int>(level)) + " " + tag + ": " + message);
        });
        limits_.no_control = 300ms;
        limits_.tcp_read = 400ms;
        arguments_.tcp_port = 0;
        arguments_.mac_key = DEFAULT_ACK_MAC_KEY;
    }
    void TearDown() override { set_log_observer(nullptr); }

    std::unique_ptr<VehicleState> start() {
        auto state = std::make_unique<VehicleState>(arguments_, limits_);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (state->ecu_port() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        // The control thread and the ping responder wait on their queues.
        EXPECT_TRUE(FakeComChannels::get().wait_threads(2, 5000ms));
        return state;
    }

    bool logged(const std::string& text, std::chrono::milliseconds timeout = 3000ms) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        do {
            {
                std::lock_guard<std::mutex> lock(log_mutex_);
                for (const auto& line : log_)
                    if (line.find(text) != std::string::npos)
                        return true;
            }
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    void deliver(const ControlMessage& m) {
        FakeComChannels::get().deliver("", CONTROL_COMMAND_ID, encode_control_message(m));
    }

    // Runs vehicle updates until a frame's metadata carries an acknowledgement.
    std::pair<std::uint64_t, std::uint32_t> acknowledgement(VehicleState& state, FakeVehicleHost& host) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        host.metadata.clear();
        while (host.metadata.empty() && std::chrono::steady_clock::now() < until) {
            state.update(host);
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_FALSE(host.metadata.empty());
        if (host.metadata.empty())
            return {0, 0};
        const auto& m = host.metadata.back();
        EXPECT_EQ(m.size(), ACK_METADATA_SIZE);
        EXPECT_TRUE(ack_metadata_is_valid(std::span<const std::uint8_t, ACK_METADATA_SIZE>(m.data(), ACK_METADATA_SIZE)));
        std::uint64_t t = 0;
        std::uint32_t mac = 0;
        for (int i = 0; i < 8; ++i)
            t |= static_cast<std::uint64_t>(m[2 + i]) << (8 * i);
        for (int i = 0; i < 4; ++i)
            mac |= static_cast<std::uint32_t>(m[10 + i]) << (8 * i);
        return {t, mac};
    }

    // The operator's control message returning (t, mac) sealed with the fixed key.
    ControlMessage returning(std::uint64_t t, std::uint32_t mac, std::uint64_t operator_timestamp) {
        ControlMessage m;
        m.ack_time_returned = t;
        m.ack_time_returned_mac = ack_mac(ack_with_mac(t, mac), DEFAULT_ACK_MAC_KEY);
        m.operator_timestamp = operator_timestamp;
        return m;
    }

    static bool reason_has(const nlohmann::json& command, const std::string& fault) {
        return command["telemetry"]["fault_reason"].get<std::string>().find(fault + ",") != std::string::npos;
    }

    TimeLimits limits_;
    VehicleArguments arguments_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

TEST_F(Vehicle, ControlUnitGetsFreshlyStampedNeutralCommandsWhileFaultsStand) {
    auto state = start();
    FakeControlUnit unit(state->ecu_port());
    ASSERT_TRUE(unit.connected());
    EXPECT_TRUE(logged("Vehicle TCP client connected from: 127.0.0.1:"));
    const auto commands = unit.wait_commands(40, 5000ms);
    ASSERT_GE(commands.size(), 40u);
    for (std::size_t i = 1; i < commands.size(); ++i) {
        const auto& c = commands[i].json;
        EXPECT_GE(c["ack_time"].get<std::uint64_t>(), commands[i - 1].json["ack_time"].get<std::uint64_t>());
        EXPECT_TRUE(c["ack_time_mac"].is_number_unsigned());
        // No acknowledgement has come back: the loop is open and the
        // controller held neutral (sticks centred, triggers out), not null.
        EXPECT_TRUE(reason_has(c, "Latency Loop Not Closed"));
        EXPECT_TRUE(c["telemetry"]["fault"].get<bool>());
        EXPECT_EQ(c["controller"]["axes"]["left_trigger"].get<double>(), -1.0);
        EXPECT_EQ(c["controller"]["axes"]["left_x"].get<double>(), 0.0);
        EXPECT_FALSE(c["controller"]["buttons"]["a"].get<bool>());
    }
    // The first command comes no sooner than 10 ms into the connection.
    EXPECT_GE(commands[0].json["ack_time"].get<std::uint64_t>(), 10u);
    // No operator: NoControlMessages once the limit has passed.
    EXPECT_TRUE(unit.wait_for([](const nlohmann::json& c) { return reason_has(c, "No Control Messages"); }, 3000ms));
}

TEST_F(Vehicle, LoopClosesOnlyForTheCurrentConnectionsStamps) {
    auto state = start();
    FakeVehicleHost host;
    std::pair<std::uint64_t, std::uint32_t> old_ack;
    {
        FakeControlUnit unit(state->ecu_port());
        ASSERT_TRUE(unit.connected());
        const auto [t, mac] = acknowledgement(*state, host);
        old_ack = {t, mac};
        deliver(returning(t, mac, 4242));
        const auto closed = unit.wait_for(
            [](const nlohmann::json& c) { return !reason_has(c, "Latency Loop Not Closed"); }, 3000ms);
        ASSERT_TRUE(closed) << "the returned stamp closes the loop";
        EXPECT_LT((*closed)["telemetry"]["latency"].get<std::uint32_t>(), 5000u);
        // The operator timestamp comes back in the feedback.
        state->update(host);
        EXPECT_EQ(host.last_feedback().operator_timestamp_returned, 4242u);
        // A stamp with a wrong seal does not pass.
        ControlMessage forged = returning(t, mac, 4243);
        forged.ack_time_returned_mac ^= 1;
        deliver(forged);
        EXPECT_TRUE(unit.wait_for([](const nlohmann::json& c) { return reason_has(c, "Latency Loop Not Closed"); },
                                  3000ms));
    }
    EXPECT_TRUE(logged("Vehicle TCP client disconnected"));
    FakeControlUnit second(state->ecu_port());
    ASSERT_TRUE(second.connected());
    ASSERT_GE(second.wait_commands(1, 3000ms).size(), 1u);
    deliver(returning(old_ack.first, old_ack.second, 4244));
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& c : second.commands())
            EXPECT_TRUE(reason_has(c.json, "Latency Loop Not Closed")) << "an earlier connection's stamp never passes";
        std::this_thread::sleep_for(20ms);
    }
}

// The operator's stamps rise with every control message; one stamped
// earlier than a message already taken came late (another of its threads'
// messages overtook it, or it waited in its thread's send queue) and is
// dropped, however late, so the control unit never goes back to an older
// record; one stamped as the newest repeats it and is dropped too. A new
// sender's clock (starting again at 0) is taken once the old sender has been
// silent for the no-control limit, which the control unit sees as No
// Control Messages.
TEST_F(Vehicle, LateControlMessageIsDroppedAndANewSendersClockIsTakenAfterASilence) {
    auto state = start();
    FakeControlUnit unit(state->ecu_port());
    ASSERT_TRUE(unit.wait_commands(1, 3000ms).size() >= 1u);
    struct Case {
        std::uint64_t stamp;
        std::uint64_t record;
        bool taken;
        bool after_silence = false; // delivered once the control unit reports No Control Messages
    };
    const Case cases[] = {
        {100000, 1, true}, {100010, 2, true},  {100005, 90, false}, {100010, 94, false}, // equal: a duplicate
        {100020, 4, true}, {99721, 91, false}, {99720, 92, false},                       // 299 and 300 ms late
        {99719, 93, false}, // later than the no-control limit (300 ms) while the sender goes on
        {0, 95, false},     // a new sender's clock while the sender goes on
        {0, 5, true, true}, {10, 6, true}, // a new sender once the old one fell silent
    };
    auto seq_of = [](const nlohmann::json& c) {
        return c["client_user_data"].is_object() ? c["client_user_data"].value("seq", std::uint64_t{0}) : 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        if (c.after_silence) {
            // The vehicle reports No Control Messages once nothing was taken
            // for the limit: after the commands of the last record taken.
            bool after_last = false;
            ASSERT_TRUE(unit.wait_for(
                [&](const nlohmann::json& j) {
                    after_last = after_last || seq_of(j) == 4;
                    return after_last && reason_has(j, "No Control Messages");
                },
                3000ms));
        }
        ControlMessage m;
        m.operator_timestamp = c.stamp;
        JsonValue data;
        data.kind = JsonValue::Kind::Object;
        data.object["seq"] = JsonValue::from_unsigned(c.record);
        m.client_user_data = ClientUserDataBackComp{data, 0, 0};
        deliver(m);
        if (c.taken)
            ASSERT_TRUE(unit.wait_for([&](const nlohmann::json& j) { return seq_of(j) == c.record; }, 3000ms));
    }
    std::uint64_t newest = 0;
    for (const auto& command : unit.commands()) {
        const std::uint64_t seq = seq_of(command.json);
        EXPECT_NE(seq, 90u);
        EXPECT_NE(seq, 91u);
        EXPECT_NE(seq, 92u);
        EXPECT_NE(seq, 93u);
        EXPECT_NE(seq, 94u);
        EXPECT_NE(seq, 95u);
        if (seq != 0 && seq < 90) {
            EXPECT_GE(seq, newest) << "the control unit went back to an older record";
            newest = seq;
        }
    }
    EXPECT_TRUE(logged("Control message from 127.0.0.1:47000 stamped 100005 ms arrived after one stamped 100010 ms: "
                       "dropped, not to set the control unit back (1 so far)"));
    EXPECT_TRUE(logged("Control message from 127.0.0.1:47000 stamped 100010 ms repeats the newest taken: dropped (1 so "
                       "far)"));
    EXPECT_TRUE(logged("Control message from 127.0.0.1:47000 stamped 0 ms after one stamped 100020 ms and a silence "
                       "of the no-control limit: a new sender's clock, taken (1 so far)"));
}

// The stamp order on the vehicle's clock (new-sender limit 1 s, latency
// bound 500 ms), over its input space: a stamp of 0, far behind the newest
// taken, just behind, equal, just ahead, at the bound of how far ahead the
// sender's clock can be, just past it and far ahead; the sender heard within
// the limit or silent for it. While the sender goes on only stamps after the
// newest and within the bound are taken, and its next fresh stamp is taken
// whatever came between; once it has been silent for the limit a clock
// started since (a stamp no larger than the silence) or one far ahead is a
// new sender's, judged from there on, while a message held up on the way
// (stamped before the newest) is still late and a copy still a duplicate.
TEST(VehicleStampOrder, OnlyASilentSendersClockGivesWayAndEveryOtherStampKeepsTheSendersOrder) {
    using Verdict = ControlStampOrder::Verdict;
    // The sender's history: 50000 at 0 ms, 50010 at 10 ms (both with the
    // least delay), so that at 10 + d ms its clock can be at most 50010 + d
    // + 500.
    const struct {
        const char* what;
        std::uint64_t stamp;
        int after_newest_ms; // the probe's arrival after the newest was taken
        Verdict verdict;
    } cases[] = {
        {"0", 0, 10, Verdict::Late},
        {"far behind", 10'000, 10, Verdict::Late},
        {"just behind", 50'009, 10, Verdict::Late},
        {"equal", 50'010, 10, Verdict::Duplicate},
        {"just ahead", 50'011, 10, Verdict::Newer},
        {"at the bound", 50'520, 10, Verdict::Newer},
        {"just past the bound", 50'521, 10, Verdict::Ahead},
        {"far ahead", 1'000'000'000, 10, Verdict::Ahead},
        {"0, just within the limit", 0, 999, Verdict::Late},
        {"far ahead, just within the limit", 1'000'000'000, 999, Verdict::Ahead},
        {"0, silent for the limit", 0, 1000, Verdict::NewSender},
        {"the silence, silent", 1000, 1000, Verdict::NewSender},
        {"just over the silence, silent", 1001, 1000, Verdict::Late},
        {"far behind, silent", 10'000, 1000, Verdict::Late},
        {"just behind, silent", 50'009, 1000, Verdict::Late},
        {"equal, silent", 50'010, 1000, Verdict::Duplicate},
        {"just ahead, silent", 50'011, 1000, Verdict::Newer},
        {"just past the bound, silent", 51'511, 1000, Verdict::NewSender},
        {"far ahead, silent", 1'000'000'000, 1000, Verdict::NewSender},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = ControlStampOrder::Clock::time_point() + 1h;
        auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
        ControlStampOrder order(1000ms, 500ms);
        ASSERT_EQ(order.admit(50'000, at(0)), Verdict::Newer);
        ASSERT_EQ(order.admit(50'010, at(10)), Verdict::Newer);
        const int probe = 10 + c.after_newest_ms;
        EXPECT_EQ(order.admit(c.stamp, at(probe)), c.verdict);
        const bool taken = c.verdict == Verdict::Newer || c.verdict == Verdict::NewSender;
        EXPECT_EQ(order.newest(), taken ? c.stamp : 50'010u);
        if (c.verdict == Verdict::NewSender) {
            // The new clock is the sender's from here on: its next stamp is
            // taken. The old clock is kept while the new one has not taken
            // messages for the limit: its next fresh stamp takes it back.
            EXPECT_EQ(order.admit(c.stamp + 10, at(probe + 10)), Verdict::Newer);
            EXPECT_EQ(order.admit(50'000 + probe + 20, at(probe + 20)), Verdict::Resumed);
            EXPECT_EQ(order.admit(50'000 + probe + 30, at(probe + 30)), Verdict::Newer);
        } else if (!taken || c.stamp <= 50'000u + probe) {
            // Whatever was refused (or taken in its place), the sender's
            // next fresh message is taken. (One stamped ahead of it within
            // the bound is taken and holds it back until its clock gets
            // there: no stamp tells such a record from the sender's.)
            EXPECT_EQ(order.admit(50'000 + probe, at(probe)), Verdict::Newer);
        }
    }
}

// Sequences the table cannot show: one forged stamp (0, or a copy of the
// newest) every 0.5 s from the sender's address takes nothing from the
// sender; a message held up in its thread's send queue is late however
// late; a newest message that came late does not make the fresh ones after
// it look early; a clock that jumped ahead is taken once nothing else has
// come for the limit.
TEST(VehicleStampOrder, ForgedStampsRepeatedTakeNothingFromTheSenderAndASilentSenderGivesWay) {
    using Verdict = ControlStampOrder::Verdict;
    const auto start = ControlStampOrder::Clock::time_point() + 1h;
    auto at = [&](std::int64_t ms) { return start + std::chrono::milliseconds(ms); };
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "a copy of the newest" : "stamped 0");
        ControlStampOrder order(1000ms, 500ms);
        std::uint64_t taken = 0;
        std::uint64_t sent = 0;
        // The sender every 10 ms for 5 s, the forger every 500 ms.
        for (std::int64_t ms = 0; ms <= 5000; ms += 10) {
            ++sent;
            taken += order.admit(static_cast<std::uint64_t>(1000 + ms), at(ms)) == Verdict::Newer ? 1 : 0;
            if (ms % 500 == 0) {
                const Verdict forged = order.admit(copy ? *order.newest() : 0, at(ms));
                EXPECT_EQ(forged, copy ? Verdict::Duplicate : Verdict::Late) << ms;
            }
        }
        EXPECT_EQ(taken, sent);
    }
    {
        SCOPED_TRACE("held up");
        ControlStampOrder order(1000ms, 500ms);
        EXPECT_EQ(order.admit(50'000, at(0)), Verdict::Newer);
        EXPECT_EQ(order.admit(50'490, at(490)), Verdict::Newer);
        EXPECT_EQ(order.admit(50'020, at(500)), Verdict::Late); // held 0.48 s while newer ones came
        EXPECT_EQ(order.admit(49'000, at(510)), Verdict::Late); // from before the first
        EXPECT_EQ(order.admit(50'510, at(510)), Verdict::Newer);
    }
    {
        SCOPED_TRACE("a newest message held up");
        ControlStampOrder order(1000ms, 500ms);
        EXPECT_EQ(order.admit(1000, at(0)), Verdict::Newer);
        EXPECT_EQ(order.admit(1010, at(10)), Verdict::Newer);
        EXPECT_EQ(order.admit(1100, at(800)), Verdict::Newer); // 700 ms late
        EXPECT_EQ(order.admit(1810, at(810)), Verdict::Newer);
        EXPECT_EQ(order.admit(1820, at(820)), Verdict::Newer);
        EXPECT_EQ(order.admit(2331, at(820)), Verdict::Ahead);
    }
    {
        // The old sender's newest came late, so a new sender's stamps run
        // ahead of the time since: late until it alone has sent for 1 s.
        SCOPED_TRACE("a new sender ahead of the time since");
        ControlStampOrder order(1000ms, 500ms);
        EXPECT_EQ(order.admit(50'000, at(0)), Verdict::Newer);
        EXPECT_EQ(order.admit(50'500, at(500)), Verdict::Newer);
        EXPECT_EQ(order.admit(300, at(700)), Verdict::Late);
        EXPECT_EQ(order.admit(700, at(1100)), Verdict::Late);
        EXPECT_EQ(order.admit(1299, at(1699)), Verdict::Late);
        EXPECT_EQ(order.admit(1300, at(1700)), Verdict::NewSender);
        EXPECT_EQ(order.admit(1310, at(1710)), Verdict::Newer);
    }
    {
        SCOPED_TRACE("a clock that jumped ahead");
        ControlStampOrder order(1000ms, 500ms);
        EXPECT_EQ(order.admit(1000, at(0)), Verdict::Newer);
        EXPECT_EQ(order.admit(1010, at(10)), Verdict::Newer);
        EXPECT_EQ(order.admit(5000, at(500)), Verdict::Ahead);
        EXPECT_EQ(order.admit(5999, at(1009)), Verdict::Ahead);
        EXPECT_EQ(order.admit(6000, at(1010)), Verdict::NewSender);
        // The new clock runs on for the limit; the old one is then forgotten.
        for (std::int64_t ms = 1020; ms <= 2010; ms += 10) {
            ASSERT_EQ(order.admit(static_cast<std::uint64_t>(5000 + ms), at(ms)), Verdict::Newer) << ms;
        }
        EXPECT_EQ(order.admit(2020, at(2020)), Verdict::Late); // the old clock's
    }
}

// A forger beside a station that falls silent, over the input space: the
// station sends every 10 ms (stamps 100000 + t ms), stops after t = 1990 ms
// for a pause shorter than the new-sender limit (1 s), equal to it, longer
// and far longer, then goes on, or comes back restarted (a new clock from
// 0); from 5 ms after its last record on, a forger from its address sends
// one record, or one every 0.5 s or every 0.1 s, stamped 0, 100 ms behind the
// station's newest, with that newest, or a million ms ahead of it. Every
// record the station sends after its pause is taken: the first that fits
// the station's clock takes it back from a forged one taken meanwhile. A
// forged record is taken only once the station has been silent for the
// limit (a stamp repeated or refused for a limit can look like a new
// sender's), once a pause, never after the station is back.
TEST(VehicleStampOrder, AStationBackFromASilenceIsTakenAtOnceWhateverAForgerSentMeanwhile) {
    using Verdict = ControlStampOrder::Verdict;
    enum class Forged { Zero, JustBehind, Newest, FarAhead };
    const struct {
        const char* what;
        Forged stamp;
    } stamps[] = {{"stamped 0", Forged::Zero},
                  {"100 ms behind the newest", Forged::JustBehind},
                  {"the newest", Forged::Newest},
                  {"far ahead", Forged::FarAhead}};
    const struct {
        const char* what;
        int every_ms; // 0: one record only
    } paces[] = {{"one record", 0}, {"every 0.5 s", 500}, {"every 0.1 s", 100}};
    const struct {
        const char* what;
        int pause_ms;
        bool restarted;
    } pauses[] = {{"a pause of 0.5 s", 500, false},
                  {"a pause of the limit", 1000, false},
                  {"a pause of 1.3 s", 1300, false},
                  {"a pause of 3 s", 3000, false},
                  {"restarted after 3 s", 3000, true}};
    const auto start = ControlStampOrder::Clock::time_point() + 1h;
    constexpr int kLast = 1990; // the station's last record before its pause
    for (const auto& forged : stamps) {
        for (const auto& pace : paces) {
            for (const auto& pause : pauses) {
                SCOPED_TRACE(std::string(forged.what) + ", " + pace.what + ", " + pause.what);
                const int back = kLast + pause.pause_ms;
                const int end = back + 2000;
                ControlStampOrder order(1000ms, 500ms);
                std::uint64_t newest_sent = 0;
                int forged_taken = 0;
                int next_forgery = kLast + 5;
                for (int ms = 0; ms <= end; ++ms) {
                    const auto now = start + std::chrono::milliseconds(ms);
                    if (ms % 10 == 0 && (ms <= kLast || ms >= back)) {
                        // A restarted station's clock was made 50 ms before its first record.
                        newest_sent = pause.restarted && ms >= back ? static_cast<std::uint64_t>(ms - back + 50)
                                                                    : static_cast<std::uint64_t>(100'000 + ms);
                        const Verdict verdict = order.admit(newest_sent, now);
                        EXPECT_TRUE(verdict == Verdict::Newer || verdict == Verdict::NewSender ||
                                    verdict == Verdict::Resumed)
                            << "the station's record at " << ms << " ms refused";
                    }
                    if (ms == next_forgery) {
                        std::uint64_t stamp = 0;
                        switch (forged.stamp) {
                        case Forged::Zero:
                            break;
                        case Forged::JustBehind:
                            stamp = newest_sent > 100 ? newest_sent - 100 : 0;
                            break;
                        case Forged::Newest:
                            stamp = newest_sent;
                            break;
                        case Forged::FarAhead:
                            stamp = newest_sent + 1'000'000;
                            break;
                        }
                        const Verdict verdict = order.admit(stamp, now);
                        if (verdict == Verdict::Newer || verdict == Verdict::NewSender ||
                            verdict == Verdict::Resumed) {
                            ++forged_taken;
                            EXPECT_LT(ms, back) << "a forged record taken after the station was back";
                        }
                        next_forgery = pace.every_ms == 0 ? -1 : ms + pace.every_ms;
                    }
                }
                // The first forgery the station's silence of the limit lets in comes 1005 ms after its last record.
                const bool let_in = forged.stamp != Forged::Newest && pace.every_ms != 0 && pause.pause_ms > 1005;
                EXPECT_EQ(forged_taken, let_in ? 1 : 0);
            }
        }
    }
}

// Control messages and pings act only when the host says they came from the
// link's peer or an encrypted link: a stranger's control records never reach
// the control unit and its pings are not answered, each counted and named
// with its sender at most once a second; the peer's go on as before.
TEST_F(Vehicle, ControlAndPingsAreTakenOnlyFromTheLinksPeerOrAnEncryptedLink) {
    auto state = start();
    FakeControlUnit unit(state->ecu_port());
    ASSERT_TRUE(unit.wait_commands(1, 3000ms).size() >= 1u);
    auto record = [](const char* who, std::uint64_t seq, std::uint64_t stamp) {
        ControlMessage m;
        m.operator_timestamp = stamp;
        JsonValue data;
        data.kind = JsonValue::Kind::Object;
        data.object["who"] = JsonValue::from_string(who);
        data.object["seq"] = JsonValue::from_unsigned(seq);
        m.client_user_data = ClientUserDataBackComp{data, 0, 0};
        return encode_control_message(m);
    };
    auto& channels = FakeComChannels::get();
    struct Sender {
        const char* who;
        std::uint32_t origin;
        const char* address;
        bool taken;
    };
    const Sender senders[] = {
        {"stranger", 0, "127.0.0.2:40000", false},
        {"peer", KavoComChannelFromPeer, "127.0.0.1:47000", true},
        {"tunnel", KavoComChannelEncrypted, "10.0.0.2:47000", true},
    };
    // The stranger stamps ahead of the operator, as a forger shutting it out
    // would; each round awaits the last taken record at the control unit.
    for (std::uint64_t seq = 1; seq <= 20; ++seq) {
        for (const Sender& s : senders) {
            // The peer's and the tunnel's records a stamp apart: one is not a copy of the other.
            const std::uint64_t stamp = 1000 + seq * 10 + (s.taken ? (s.origin == KavoComChannelEncrypted ? 1 : 0) : 5000);
            channels.deliver("", CONTROL_COMMAND_ID, record(s.who, seq, stamp), s.origin, s.address);
        }
        ASSERT_TRUE(unit.wait_for(
            [seq](const nlohmann::json& c) {
                return c["client_user_data"].is_object() &&
                       c["client_user_data"].value("who", "") == "tunnel" &&
                       c["client_user_data"].value("seq", std::uint64_t{0}) == seq;
            },
            5000ms))
            << "round " << seq;
    }
    std::size_t peers = 0;
    for (const auto& command : unit.commands()) {
        const auto& data = command.json["client_user_data"];
        if (!data.is_object())
            continue;
        EXPECT_NE(data.value("who", ""), "stranger") << "a stranger's record reached the control unit";
        peers += data.value("who", "") == "peer";
    }
    EXPECT_GT(peers, 0u);
    EXPECT_TRUE(
        logged("Control message from 127.0.0.2:40000 refused: not the link's peer, over a plain link (1 "
               "refused so far)"));
    std::size_t refusalLines = 0;
    {
        std::lock_guard<std::mutex> lock(log_mutex_);
        for (const auto& line : log_)
            refusalLines += line.find("Control message from 127.0.0.2:40000 refused") != std::string::npos;
    }
    EXPECT_LE(refusalLines, 2u) << "20 refusals within a second or two";

    // Pings: the stranger's gets no pong, the peer's its own 8 bytes back.
    auto le = [](std::uint64_t v) {
        std::vector<std::uint8_t> bytes(8);
        for (int i = 0; i < 8; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        return bytes;
    };
    (void)channels.take_sent();
    channels.deliver("", PING_MESSAGE_ID, le(111), 0, "127.0.0.2:40000");
    channels.deliver("", PING_MESSAGE_ID, le(222), KavoComChannelFromPeer);
    std::vector<std::vector<std::uint8_t>> pongs;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (pongs.empty() && std::chrono::steady_clock::now() < until) {
        for (auto& [name, bytes] : channels.take_sent())
            if (name == PONG_MESSAGE_ID)
                pongs.push_back(bytes);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0], le(222));
    EXPECT_TRUE(logged("Ping from 127.0.0.2:40000 not answered: not the link's peer (1 so far)"));

    // A host that cannot tell where a message came from controls nothing.
    // (Delivered once both waiting threads wait without the origin, and
    // again while the line of the stranger's refusals holds it back.)
    channels.set_origin_told(false);
    const std::size_t waits = channels.waits_without_origin();
    const auto waitsUntil = std::chrono::steady_clock::now() + 5s;
    while (channels.waits_without_origin() < waits + 2 && std::chrono::steady_clock::now() < waitsUntil)
        std::this_thread::sleep_for(1ms);
    bool named = false;
    for (std::uint64_t seq = 1; seq <= 50 && !named; ++seq) {
        channels.deliver("", CONTROL_COMMAND_ID, record("unknown", seq, 9000 + seq * 10));
        named = logged("refused: the host does not say where it came from", 100ms);
    }
    EXPECT_TRUE(named);
    channels.set_origin_told(true);
    for (const auto& command : unit.commands()) {
        const auto& data = command.json["client_user_data"];
        EXPECT_FALSE(data.is_object() && data.value("who", "") == "unknown");
    }
}

// Storms of connections on the control unit's port, each opened and closed
// at once, while the operator's records keep coming and a control unit
// comes and goes between them: every connection runs the reader, the writer
// and their hand-overs through a whole life, and the next control unit
// still gets the newest record. (Run under AddressSanitizer too.)
TEST_F(Vehicle, StormsOfConnectionsAndReconnectsWhileRecordsFlowLeaveTheControlUnitServed) {
    auto state = start();
    std::atomic<bool> sending{true};
    std::atomic<std::uint64_t> newest{0};
    std::thread operator_thread([&] {
        for (std::uint64_t record = 1; sending.load(); ++record) {
            ControlMessage m;
            m.operator_timestamp = 1000 + record * 10;
            JsonValue data;
            data.kind = JsonValue::Kind::Object;
            data.object["seq"] = JsonValue::from_unsigned(record);
            m.client_user_data = ClientUserDataBackComp{data, 0, 0};
            deliver(m);
            newest.store(record);
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto storm = [&](int connections) {
        for (int i = 0; i < connections; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(state->ecu_port());
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            ::close(fd);
        }
    };
    auto seq_of = [](const nlohmann::json& c) {
        return c["client_user_data"].is_object() ? c["client_user_data"].value("seq", std::uint64_t{0}) : 0;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        storm(100);
        FakeControlUnit unit(state->ecu_port());
        ASSERT_TRUE(unit.connected());
        // Served once every connection of the storm before it has been.
        const std::uint64_t after = newest.load();
        ASSERT_TRUE(unit.wait_for([&](const nlohmann::json& j) { return seq_of(j) > after; }, 30000ms))
            << "the control unit after the storm got no record newer than " << after;
        storm(100); // waiting behind the attached control unit
    }
    sending.store(false);
    operator_thread.join();
}

// The host's log stalls (its lines wait for the disk under a process-wide
// lock) and the status view holds the vehicle's status, while a control unit
// connects and the operator's records come: the workers' lines wait for the
// log, not the workers. The control unit gets every record through the
// control thread and the writer; afterwards the lines come.
TEST_F(Vehicle, TheControlUnitWriterKeepsItsPaceWhileTheLogAndTheStatusAreHeld) {
    auto state = start();
    // Shared with the log thread, which may still be in the observer when
    // this body ends.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool held = true;
    };
    auto gate = std::make_shared<Gate>();
    set_log_observer([this, gate](Level level, const std::string& tag, const std::string& message) {
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->opened.wait(lock, [&] { return !gate->held; });
        }
        std::lock_guard<std::mutex> lines(log_mutex_);
        log_.push_back(std::to_string(static_cast<int>(level)) + " " + tag + ": " + message);
    });
    std::unique_lock<std::mutex> status(state->status()->mutex);
    const auto release = [&] {
        if (status.owns_lock())
            status.unlock();
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->held = false;
        }
        gate->opened.notify_all();
    };
    struct Released {
        std::function<void()> release;
        ~Released() { release(); }
    } released{release};
    FakeControlUnit unit(state->ecu_port());
    ASSERT_TRUE(unit.connected());
    // Its answers carry data for the status, which the reader (on the
    // writer's thread) hands over only once the status is free.
    unit.set_vehicle_user_data(R"({"pos":{"lat":57.7,"lon":11.9},"user_data":{"b":1}})");
    // Records go to a control unit the vehicle has taken: its first command.
    ASSERT_GE(unit.wait_commands(1, 20000ms).size(), 1u)
        << "no command reached the control unit while the log and the status were held";
    auto seq_of = [](const nlohmann::json& c) {
        return c["client_user_data"].is_object() ? c["client_user_data"].value("seq", std::uint64_t{0}) : 0;
    };
    for (std::uint64_t record = 1; record <= 20; ++record) {
        ControlMessage m;
        m.operator_timestamp = 1000 + record * 10;
        JsonValue data;
        data.kind = JsonValue::Kind::Object;
        data.object["seq"] = JsonValue::from_unsigned(record);
        m.client_user_data = ClientUserDataBackComp{data, 0, 0};
        deliver(m);
        // Far above the turn of 10 ms: what the writer waited for, if it waits.
        ASSERT_TRUE(unit.wait_for([&](const nlohmann::json& j) { return seq_of(j) == record; }, 20000ms))
            << "record " << record << " did not reach the control unit while the log and the status were held";
    }
    release();
    EXPECT_TRUE(logged("Vehicle TCP client connected from: 127.0.0.1:", 20000ms));
    // Once free, the status shows what the control unit sent.
    const auto until = std::chrono::steady_clock::now() + 20s;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < until) {
        for (const std::string& line : state->status_lines())
            shown = shown || line.find("Latitud: 57.7") != std::string::npos;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(shown);
}

// Commands faster than the writer takes them (a control unit that does not
// read, large user data): the queue's room of 4 drops the rest, counted and
// logged, never silently.
TEST_F(Vehicle, CommandsTheFullQueueCannotTakeAreCountedAndLogged) {
    // The client sends nothing: the read limit must not end its connection
    // before the writer's socket is full.
    limits_.tcp_read = 120s;
    auto state = start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(state->ecu_port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_TRUE(logged("Vehicle TCP client connected from: 127.0.0.1:"));
    ControlMessage m;
    m.client_user_data = ClientUserDataBackComp{JsonValue::from_string(std::string(60000, 'u')), 0, 0};
    // Until the socket's buffers are full and the writer waits in its write
    // (how many that takes depends on the machine): then the queue fills.
    const std::string dropped =
        "Command queue to the control unit full (its writer is behind): command dropped (1 so far)";
    const auto until = std::chrono::steady_clock::now() + 60s;
    bool seen = false;
    for (int i = 0; !seen && std::chrono::steady_clock::now() < until; ++i) {
        m.operator_timestamp = static_cast<std::uint64_t>(i) * 10;
        deliver(m);
        if (i % 50 == 49)
            seen = logged(dropped, 10ms);
    }
    EXPECT_TRUE(seen || logged(dropped));
    ::close(fd);
}

TEST_F(Vehicle, OperatorFaultAndControlMessagesWithoutControlUnit) {
    auto state = start();
    ControlMessage m;
    m.fault = 1;
    deliver(m);
    const auto until = std::chrono::steady_clock::now() + 3s;
    const std::uint32_t wanted = fault_flag(ReceiverFault::OperatorStationHasError) |
                                 fault_flag(ReceiverFault::VehicleNotResponding);
    while ((state->receiver().faults() & wanted) != wanted && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(state->receiver().faults() & wanted, wanted);
    EXPECT_FALSE(state->receiver().faults() & fault_flag(ReceiverFault::NoControlMessages));
    m.fault = 0;
    m.magic = 1;
    deliver(m);
    EXPECT_TRUE(logged("Error: Wrong control message magic, message discarded"));
    EXPECT_TRUE(state->receiver().faults() & fault_flag(ReceiverFault::OperatorStationHasError));
    FakeComChannels::get().deliver("", CONTROL_COMMAND_ID, {0xFF});
    EXPECT_TRUE(logged("Failed to deserialize control message"));
    // A message larger than 4096 bytes is received whole.
    ControlMessage big;
    big.operator_timestamp = 10; // after the first: not a copy of it
    big.client_user_data = ClientUserDataBackComp{JsonValue::from_string(std::string(20000, 'u')), 0, 0};
    deliver(big);
    const auto clear_until = std::chrono::steady_clock::now() + 3s;
    while ((state->receiver().faults() & fault_flag(ReceiverFault::OperatorStationHasError)) &&
           std::chrono::steady_clock::now() < clear_until)
        std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(state->receiver().faults() & fault_flag(ReceiverFault::OperatorStationHasError));
}

TEST_F(Vehicle, ControlUnitFaultsEndTheConnection) {
    auto state = start();
    {
        FakeControlUnit silent(state->ecu_port(), false);
        EXPECT_TRUE(silent.wait_closed(3000ms));
        EXPECT_TRUE(logged("Vehicle TCP client connection error: Other(\"TPX: TCP read timeout, no data in 0.4s\")"));
    }
    {
        FakeControlUnit garbage(state->ecu_port(), false);
        garbage.send_frame(std::string(20000, 'o'));  // skipped with a warning
        garbage.send_bytes(std::string{0, 0, 1, 0});  // big-endian 256: 65536 bytes follow
        garbage.send_bytes(std::string(65536, 'e'));
        garbage.send_frame("{\"ack_time\":1,\"ack_time_mac\":2}");
        garbage.send_frame("{\"ack_time\":");
        EXPECT_TRUE(garbage.wait_closed(3000ms));
        EXPECT_TRUE(logged("tpx::vehicle::ecu: TPX TCP message size 20000 exceeds maximum 16384, skipping"));
        EXPECT_TRUE(logged("tpx::vehicle::ecu: TPX TCP message size 65536 exceeds maximum 16384, skipping"));
        EXPECT_TRUE(logged("Vehicle TCP client connection error: Json(EOF while parsing a value at line 1 column 13)"))
            << testing::PrintToString(log_);
    }
    // The valid response between them reached the frame metadata.
    FakeVehicleHost host;
    state->update(host);
    ASSERT_EQ(host.metadata.size(), 1u);
    const auto expected = make_ack_metadata(1, 2);
    EXPECT_EQ(host.metadata[0], (std::vector<std::uint8_t>(expected.begin(), expected.end())));
}

TEST_F(Vehicle, OneControlUnitAtATimeAndQueueDrainedBetween) {
    auto state = start();
    auto first = std::make_unique<FakeControlUnit>(state->ecu_port());
    ASSERT_GE(first->wait_commands(1, 3000ms).size(), 1u);
    FakeControlUnit second(state->ecu_port());
    ASSERT_TRUE(second.connected()) << "waits in the backlog";
    EXPECT_TRUE(second.wait_commands(1, 200ms).empty());
    first.reset();
    EXPECT_GE(second.wait_commands(1, 3000ms).size(), 1u);
}

// The control thread gone (it ended on a failure, which closes the command
// queue): the writer keeps its pace of one command per wait, never faster,
// and tells the control unit with InternalError and a neutral controller.
TEST_F(Vehicle, WriterKeepsItsPaceAndReportsAnEndedControlThread) {
    ControlLink link{std::make_shared<std::atomic<std::uint32_t>>(0), std::make_shared<ResponseQueue>(RESPONSE_QUEUE_CAPACITY),
                     std::make_shared<std::atomic<bool>>(false), std::make_shared<CommandQueue>(COMMAND_QUEUE_CAPACITY)};
    QueuedCommand last;
    last.controller_input = Controller{};
    last.controller_input->axes.values[0] = 0.75f;
    last.received_at = std::chrono::system_clock::now();
    ASSERT_TRUE(link.commands->offer(last));
    link.commands->close();
    EcuServerConfig config;
    config.port = 0;
    config.mac_key = DEFAULT_ACK_MAC_KEY;
    config.limits = limits_;
    EcuServerThread server(config, link, std::make_shared<VehicleStatus>());
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (server.bound_port() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    FakeControlUnit unit(server.bound_port());
    ASSERT_TRUE(unit.connected());
    ASSERT_GE(unit.wait_commands(2, 5000ms).size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    const auto commands = unit.commands();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Every turn waits out its 10 ms however busy the machine: at most one
    // command per 10 ms of the window, plus the two it began with.
    const auto turns = static_cast<std::size_t>(elapsed / limits_.command_wait);
    EXPECT_LE(commands.size(), turns + 4u);
    ASSERT_FALSE(commands.empty());
    const auto& c = commands.back().json;
    EXPECT_TRUE(reason_has(c, "Internal Error (1)")) << c.dump();
    EXPECT_TRUE(c["telemetry"]["fault"].get<bool>());
    EXPECT_EQ(c["controller"]["axes"]["left_x"].get<double>(), 0.0) << "neutral, not the last command";
    EXPECT_TRUE(logged("The control thread has ended"));
}

TEST_F(Vehicle, BindFailureNamesAddressAndPort) {
    const tpx_fakes::HeldTcpPort held;
    ASSERT_TRUE(held.held());
    const std::uint16_t port = held.port();
    arguments_.tcp_port = port;
    VehicleState state(arguments_, limits_);
    const std::string text = "Failed to bind vehicle TCP server on 127.0.0.1:" + std::to_string(port) + ": ";
    EXPECT_TRUE(logged(text));
    bool shown = false;
    for (const auto& line : state.status_lines())
        shown = shown || line.rfind("ERROR: " + text, 0) == 0;
    EXPECT_TRUE(shown);
}

TEST_F(Vehicle, StatusLinesIdleAndWithVehicleData) {
    auto state = start();
    // No faults yet (NoControlMessages comes after its limit).
    const std::vector<std::string> idle = state->status_lines();
    EXPECT_EQ(idle, (std::vector<std::string>{"Ack Time: 0", "Controller Commands:", "    Controller Disabled",
                                             "    Sender has fault: false", "    Receiver has fault: false",
                                             "Vehicle Userdata:", "    Userdata:", "Client Userdata:"}));
    FakeControlUnit unit(state->ecu_port());
    unit.set_vehicle_user_data(R"({"pos":{"lat":57.7,"lon":11.9},"user_data":{"b":1,"a":"x"}})");
    FakeVehicleHost host;
    acknowledgement(*state, host);
    const auto lines = state->status_lines();
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("    Latitud: 57.7000000000"));
    EXPECT_TRUE(has("    Longitud: 11.9000000000"));
    const auto a = std::find(lines.begin(), lines.end(), "        a : \"x\"");
    ASSERT_NE(a, lines.end());
    EXPECT_EQ(*(a + 1), "        b : 1");
    EXPECT_TRUE(has("Faults"));
    EXPECT_TRUE(has("    Latency Loop Not Closed"));
    EXPECT_EQ(lines[0].rfind("Ack Time: ", 0), 0u);
    EXPECT_NE(lines[0], "Ack Time: 0");
    EXPECT_EQ(host.last_feedback().vehicle_user_data->pos->lat, 57.7);
}

// ------------------------------------------------------ update and pieces

TEST(VehicleUpdate, CamerasUnderTheOutputAlignment) {
    FakeComChannels::get().install();
    ControlReceiver receiver;
    VehicleStatus status;
    FakeVehicleHost host;
    const std::uint64_t now = 10'000'000'000;
    host.entities = {
        {uuid_of(1), "2D Video", uuid_of(9), "elsewhere", now - 900'000'000, now}, // other parent: ignored
        {uuid_of(2), "Output Alignment", std::nullopt, "align", {}, {}},
        {uuid_of(3), "2D Video", uuid_of(2), "front", now - 600'000'000, now},
        {uuid_of(4), "2D Video", uuid_of(2), std::nullopt, now - 600'000'000, now},
        {uuid_of(5), "2D Video", uuid_of(2), "fresh", now - 500'000'000, now}, // exactly the limit: in time
        {uuid_of(6), "2D Video", uuid_of(2), "no clock", std::nullopt, now},
    };
    receiver.vehicle_update(host, status);
    FeedbackMessage f = host.last_feedback();
    EXPECT_EQ(f.missing_cameras, (std::vector<std::string>{"front", "Unknown camera"}));
    EXPECT_TRUE(f.receiver_faults & fault_flag(ReceiverFault::CameraLost));
    EXPECT_FALSE(f.vehicle_user_data);
    EXPECT_TRUE(host.metadata.empty()) << "no response yet, no frame metadata";
    host.entities.erase(host.entities.begin() + 1);
    receiver.vehicle_update(host, status);
    f = host.last_feedback();
    EXPECT_FALSE(f.missing_cameras);
    EXPECT_FALSE(f.receiver_faults & fault_flag(ReceiverFault::CameraLost));
}

TEST(VehicleUpdate, NewestResponseAndUpdateRate) {
    FakeComChannels::get().install();
    TimeLimits limits;
    limits.zirodava_slow = 30ms;
    ControlReceiver receiver(limits);
    ControlLink link = receiver.take_link();
    EXPECT_THROW(receiver.take_link(), kavo_sdk::FatalError);
    VehicleStatus status;
    FakeVehicleHost host;
    link.responses->offer(VehicleResponseMessage{1, 11, std::nullopt});
    link.responses->offer(VehicleResponseMessage{2, 22, VehicleUserData{std::nullopt, JsonValue::from_unsigned(5)}});
    receiver.vehicle_update(host, status);
    ASSERT_EQ(host.metadata.size(), 1u);
    const auto expected = make_ack_metadata(2, 22);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), host.metadata[0].begin()));
    EXPECT_EQ(host.last_feedback().vehicle_user_data->user_data, JsonValue::from_unsigned(5));
    EXPECT_EQ(receiver.newest_ack_time(), 2u);
    receiver.vehicle_update(host, status);
    EXPECT_EQ(host.metadata.size(), 2u) << "the same acknowledgement until a newer one";
    EXPECT_FALSE(receiver.faults() & fault_flag(ReceiverFault::ZirodavaSlow));
    std::this_thread::sleep_for(60ms);
    receiver.vehicle_update(host, status);
    EXPECT_TRUE(receiver.faults() & fault_flag(ReceiverFault::ZirodavaSlow));
    receiver.vehicle_update(host, status);
    EXPECT_FALSE(receiver.faults() & fault_flag(ReceiverFault::ZirodavaSlow));
}

TEST(VehicleQueue, FifthCommandIsDroppedAndCommandAgeKeepsInternalError) {
    CommandQueue queue(COMMAND_QUEUE_CAPACITY);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(queue.offer(QueuedCommand{}));
    EXPECT_FALSE(queue.offer(QueuedCommand{}));
    ControlLink link{std::make_shared<std::atomic<std::uint32_t>>(0), nullptr, nullptr, nullptr};
    TimeLimits limits;
    QueuedCommand old;
    old.received_at = std::chrono::system_clock::now() - 600ms;
    check_command_age(link, old, limits);
    EXPECT_TRUE(link.faults->load() & fault_flag(ReceiverFault::InternalError));
    QueuedCommand fresh;
    fresh.received_at = std::chrono::system_clock::now();
    check_command_age(link, fresh, limits);
    EXPECT_FALSE(link.faults->load() & fault_flag(ReceiverFault::InternalError));
    QueuedCommand future;
    future.received_at = std::chrono::system_clock::now() + 10s;
    check_command_age(link, future, limits);
    EXPECT_TRUE(link.faults->load() & fault_flag(ReceiverFault::InternalError));
}

TEST(VehicleAck, LatencyLimitAndTheSeal) {
    AckState state = new_ack_state(std::nullopt);
    const auto start = state.started_at;
    const auto key = key_bytes(state.mac_key);
    // Nothing returned yet: latency counts from the writer's start.
    AckCheck c = check_ack(state, 0, 0, DEFAULT_ACK_MAC_KEY, start + 500ms);
    EXPECT_TRUE(c.mac_invalid);
    EXPECT_EQ(c.latency, 500u);
    EXPECT_FALSE(c.high_latency) << "equal to the limit is not high";
    c = check_ack(state, 0, 0, DEFAULT_ACK_MAC_KEY, start + 501ms);
    EXPECT_TRUE(c.high_latency);
    // A stamp of this connection, sealed with the fixed key.
    const std::uint64_t t = 400;
    const std::uint32_t sealed = ack_mac(ack_with_mac(t, ack_mac(u64_le(t), key)), DEFAULT_ACK_MAC_KEY);
    c = check_ack(state, t, sealed, DEFAULT_ACK_MAC_KEY, start + 450ms);
    EXPECT_FALSE(c.mac_invalid);
    EXPECT_EQ(c.latency, 50u);
    EXPECT_EQ(c.ack_time_mac, ack_mac(u64_le(450), key));
    // Another fixed key, or a later wrong seal: invalid, measured from the last valid stamp.
    c = check_ack(state, t, sealed, std::array<std::uint8_t, 4>{1, 2, 3, 4}, start + 460ms);
    EXPECT_TRUE(c.mac_invalid);
    EXPECT_EQ(c.latency, 60u);
    // A stamp from the future gives 0.
    const std::uint64_t future = 10'000;
    const std::uint32_t future_seal = ack_mac(ack_with_mac(future, ack_mac(u64_le(future), key)), DEFAULT_ACK_MAC_KEY);
    EXPECT_EQ(check_ack(state, future, future_seal, DEFAULT_ACK_MAC_KEY, start + 470ms).latency, 0u);
    AckState zero = new_ack_state(0u);
    EXPECT_TRUE(check_ack(zero, 0, 0, DEFAULT_ACK_MAC_KEY, zero.started_at + 1ms).high_latency);
    EXPECT_NE(new_ack_state(std::nullopt).mac_key, new_ack_state(std::nullopt).mac_key);
}

TEST(VehicleArgumentsTest, ParsingTable) {
    FakeComChannels::get().install();
    const struct {
        const char* port;
        std::uint16_t expected;
        bool error;
    } ports[] = {{"+4001", 4001, false}, {"4001 ", 4000, true}, {"-1", 4000, true}, {"65536", 4000, true},
                 {"", 4000, true},        {"+", 4000, true},      {"0", 0, false},    {"40a", 4000, true}};
    for (const auto& p : ports) {
        std::vector<std::string> errors;
        set_log_observer([&](Level, const std::string&, const std::string& m) { errors.push_back(m); });
        const auto a = read_vehicle_arguments([&](const std::string& name) -> std::optional<std::string> {
            if (name == "tcp_port")
                return std::string(p.port);
            return std::nullopt;
        });
        set_log_observer(nullptr);
        EXPECT_EQ(a.tcp_port, p.expected) << p.port;
        EXPECT_EQ(!errors.empty(), p.error) << p.port;
        if (p.error)
            EXPECT_EQ(errors[0], std::string("Error: Supplied argument \u00b4") + p.port +
                                     "\u00b4 for \u00b4tcp_port\u00b4 is not of type u16.");
        EXPECT_FALSE(a.latency_limit);
        EXPECT_FALSE(a.allow_remote);
        EXPECT_EQ(a.mac_key, DEFAULT_ACK_MAC_KEY);
    }
    const auto with = [](const char* name, const char* value) {
        return read_vehicle_arguments([=](const std::string& n) -> std::optional<std::string> {
            if (n == name)
                return std::string(value);
            return std::nullopt;
        });
    };
    EXPECT_EQ(with("latency_limit", "0").latency_limit, 0u);
    EXPECT_FALSE(with("latency_limit", "4294967296").latency_limit);
    // The remote switch opens the port only when it says so; a value it
    // cannot read keeps it closed and says why.
    const struct {
        const char* value;
        bool open;
        bool warned;
    } remote[] = {{"true", true, false},  {"1", true, false},    {"yes", true, false},  {"On", true, false},
                  {"TRUE", true, false},  {"false", false, false}, {"0", false, false},  {"no", false, false},
                  {"OFF", false, false},  {"", false, true},      {" true", false, true}, {"2", false, true},
                  {"enable", false, true}, {"y", false, true}};
    for (const auto& r : remote) {
        std::vector<std::string> warnings;
        set_log_observer([&](Level level, const std::string& tag, const std::string& m) {
            if (level == Level::warning && tag == "tpx::vehicle")
                warnings.push_back(m);
        });
        EXPECT_EQ(with("tpx_tcp_allow_remote", r.value).allow_remote, r.open) << '"' << r.value << '"';
        set_log_observer(nullptr);
        ASSERT_EQ(warnings.size(), r.warned ? 1u : 0u) << '"' << r.value << '"';
        if (r.warned) {
            EXPECT_NE(warnings[0].find(std::string("'") + r.value + "' for 'tpx_tcp_allow_remote'"), std::string::npos)
                << warnings[0];
        }
    }
    EXPECT_EQ(with("tpx_ack_mac_key", "01020304").mac_key, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(with("tpx_ack_mac_key", "xyz").mac_key, DEFAULT_ACK_MAC_KEY);
}

} // namespace vehicle_test
} // namespace
} // namespace tpx
