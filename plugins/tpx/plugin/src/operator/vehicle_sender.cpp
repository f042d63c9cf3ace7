/*
 * Builds one vehicle's sender state and runs its two exchanges: control messages out, feedback and
 * frame metadata in. Both work on the same VehicleSender. Sending stamps `last_sent_at`, which
 * paces the next send; receiving stores the acknowledgement, the returned timestamp and the
 * vehicle's faults. The receiving side also sets or clears NoFeedbackData in the fault word that
 * the sending side turns into the message's `fault` flag.
 */
#include "operator/vehicle_sender.h"

#include "cbor_decode.h"
#include "log.h"
#include "utils/log_rate_limit.h"
#include "utils/spritz.h"

namespace tpx {

namespace {

constexpr const char* kSenderTag = "tpx::operator::sender";

} // namespace

std::uint64_t VehicleSender::clock_ms(Clock::time_point now) const {
    // The cast drops the fraction, so 12.9 ms counts as 12. A time before creation gives 0 instead
    // of wrapping to a huge unsigned number.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - created_at).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::unique_ptr<VehicleSender> create_vehicle_sender(const std::string& name, const std::string& uuid_text,
                                                     const TimeLimits& limits, bool with_probe, OperatorClock clock) {
    auto s = std::make_unique<VehicleSender>();
    s->name = name;
    s->uuid = uuid_text;
    s->control_message_id = uuid_text + ":" + CONTROL_COMMAND_ID;
    s->feedback_message_id = uuid_text + ":" + FEEDBACK_MESSAGE_ID;
    s->faults = std::make_shared<OperatorFaultState>();
    if (with_probe)
        s->latency_probe = std::make_unique<PingSender>(uuid_text, limits);
    s->clock = std::move(clock);
    const auto now = s->now();
    // With the three stamps equal, the first control message waits out an interval after creation,
    // and the feedback timeout starts counting from here.
    s->created_at = s->last_sent_at = s->last_feedback_at = now;
    const auto ten_seconds = std::chrono::seconds(10);
    // Vehicle data starts out ten seconds old, so a new vehicle does not look freshly heard from.
    // A clock reading under ten seconds, such as a stepped one starting at zero, keeps `now`,
    // which avoids a time before the epoch.
    s->last_vehicle_data_at =
        now.time_since_epoch() >= ten_seconds ? now - ten_seconds : now;
    return s;
}

ControlSend frame_send(OperatorHost& host) {
    // The lambda holds a reference to `host`, so the returned function must not be called once the
    // host is gone.
    return [&host](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        host.com_channel_send_message_raw(name, bytes);
    };
}

void send_control_message(VehicleSender& s, OperatorHost& host, const VehicleInput& input, bool gamepad_disabled,
                          std::optional<JsonValue> user_data, std::optional<std::uint64_t> ack_time,
                          std::optional<std::uint32_t> ack_time_mac, const std::array<std::uint8_t, 4>& mac_key,
                          const TimeLimits& limits) {
    send_control_message(s, frame_send(host), input, gamepad_disabled, std::move(user_data), ack_time, ack_time_mac,
                         mac_key, limits);
}

std::optional<std::chrono::nanoseconds> control_interval_left(const VehicleSender& s, const TimeLimits& limits) {
    const auto now = s.now();
    const auto interval = static_cast<std::uint64_t>(limits.min_control_interval.count());
    const std::uint64_t last = s.clock_ms(s.last_sent_at);
    // With a 10 ms interval, a send at 12.9 ms counts as 12. At 18.4 ms the clock reads 18, and 18
    // - 12 = 6 is too soon; the result is 22 - 18.4 = 3.6 ms.
    if (s.clock_ms(now) - last >= interval)
        return std::nullopt;
    // The sender's clock counts whole milliseconds: the next send is due
    // when it reaches the last send's count plus the interval.
    return s.created_at + std::chrono::milliseconds(last + interval) - now;
}

void send_control_message(VehicleSender& s, const ControlSend& send, const VehicleInput& input, bool gamepad_disabled,
                          std::optional<JsonValue> user_data, std::optional<std::uint64_t> ack_time,
                          std::optional<std::uint32_t> ack_time_mac, const std::array<std::uint8_t, 4>& mac_key,
                          const TimeLimits& limits) {
    const auto now = s.now();
    // The same test as in control_interval_left. A call that comes too early ends here without a
    // report: its `user_data` is not sent, and faults and input stay as they were.
    if (s.clock_ms(now) - s.clock_ms(s.last_sent_at) < static_cast<std::uint64_t>(limits.min_control_interval.count()))
        return;
    std::atomic<std::uint32_t>& faults = s.faults->sender;
    switch (input.kind) {
    case VehicleInput::Kind::NotControlled:
        set_fault(faults, SenderFault::VehicleControlDisabled, true);
        s.last_sent_input.reset();
        break;
    case VehicleInput::Kind::NoGamepad:
        set_fault(faults, SenderFault::VehicleControlDisabled, false);
        s.last_sent_input.reset();
        // A missing gamepad counts as a fault only while the gamepad is not disabled.
        set_fault(faults, SenderFault::InputLost, !gamepad_disabled);
        break;
    case VehicleInput::Kind::Gamepad:
        set_fault(faults, SenderFault::VehicleControlDisabled, false);
        set_fault(faults, SenderFault::InputLost, false);
        s.last_sent_input = input.controller;
        break;
    }
    ControlMessage m;
    m.ack_time_returned = ack_time.value_or(0);
    m.ack_time_returned_mac = ack_mac(ack_with_mac(m.ack_time_returned, ack_time_mac.value_or(0)), mac_key);
    // Loaded after the switch, so the message reflects its own input. Any set bit gives 1,
    // including NoFeedbackData from the receiving side.
    m.fault = faults.load() != 0 ? 1 : 0;
    m.operator_timestamp = s.clock_ms(now);
    if (!gamepad_disabled)
        m.controller_input = s.last_sent_input;
    if (user_data)
        m.client_user_data = ClientUserDataBackComp{std::move(*user_data), 0, 0};
    send(s.control_message_id, encode_control_message(m));
    s.last_sent_at = now;
}

void receive_feedback_message(VehicleSender& s, OperatorHost& host, const TimeLimits& limits) {
    if (auto frame = host.camera_temperature(s.uuid, 1)) {
        std::array<std::uint8_t, ACK_METADATA_SIZE> bytes{};
        // A short frame leaves zeros at the end and a long one is cut, so the check below gets
        // exactly the fixed size.
        std::copy_n(frame->bytes.begin(), std::min(frame->bytes.size(), bytes.size()), bytes.begin());
        if (ack_metadata_is_valid(bytes) && frame->value != s.last_metadata_time) {
            Ack ack;
            for (int i = 0; i < 8; ++i)
                ack.ack_time |= static_cast<std::uint64_t>(bytes[2 + i]) << (8 * i);
            for (int i = 0; i < 4; ++i)
                ack.ack_time_mac |= static_cast<std::uint32_t>(bytes[10 + i]) << (8 * i);
            s.last_ack = ack;
            s.last_metadata_time = frame->value;
        }
    }
    const auto now = s.now();
    // Worked out afresh from the last accepted feedback, before this call's message is looked at:
    // feedback that ends a gap clears the fault on the next call.
    set_fault(s.faults->sender, SenderFault::NoFeedbackData, now - s.last_feedback_at > limits.feedback_timeout);
    const auto bytes = host.com_channel_last_var_size_msg(s.feedback_message_id);
    if (!bytes)
        return;
    auto decoded = decode_feedback_message(*bytes);
    auto* feedback = std::get_if<FeedbackMessage>(&decoded);
    if (feedback == nullptr) {
        // Undecodable bytes raise the fault at once, without waiting for the timeout, and leave
        // the stored feedback as it was.
        set_fault(s.faults->sender, SenderFault::NoFeedbackData, true);
        return;
    }
    if (feedback->magic != FEEDBACK_MESSAGE_MAGIC) {
        // Read every frame: a vehicle that keeps sending it would write a line a frame.
        static Kavo::LogRateLimit magic_line;
        log_limited(magic_line, Level::error, kSenderTag, "Incorrect FeedbackMessage magic");
        return;
    }
    // Replaces the whole fault word, so faults the vehicle no longer reports disappear.
    s.faults->receiver.exchange(feedback->receiver_faults);
    s.last_feedback_at = now;
    s.operator_timestamp_returned = feedback->operator_timestamp_returned;
    s.missing_cameras = std::move(feedback->missing_cameras);
    s.last_feedback = LastFeedback{std::move(feedback->vehicle_user_data), std::move(feedback->last_remote_input)};
    s.last_vehicle_data_at = now;
}

} // namespace tpx
