/*
 * Takes the operator's control messages on a thread of its own and reports the vehicle's state
 * back on each vehicle update. The thread filters a message by origin, decoding, magic and stamp
 * order, then queues it as a command for the control unit's writer. vehicle_update goes the other
 * way: it drains the control unit's responses and sends feedback and frame metadata through the
 * host. The two sides share an atomic fault word and the queues through shared pointers, which the
 * link from take_link also holds, so these outlive the receiver while the link is in use.
 */
#include "vehicle/receiver/receiver.h"

#include "cbor_decode.h"
#include "log.h"
#include "vehicle/receiver/stamp_order.h"

#include "kavo_plugin_sdk/async_com_channel.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "utils/log_rate_limit.h"

#include "kavo_plugin_sdk/thread_name.h"

namespace tpx {

namespace {

constexpr const char* kReceiverTag = "tpx::vehicle::receiver";

void control_thread_loop(TimeLimits limits, std::chrono::milliseconds latency_bound, VehicleFaultState faults,
                         std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<CommandQueue> commands,
                         std::shared_ptr<std::atomic<bool>> connected) {
    // Starting from now gives the operator the whole no_control time before the first fault.
    auto last_control_at = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buffer(CONTROL_BUFFER_SIZE, 0);
    const std::vector<std::string> names = {CONTROL_COMMAND_ID};
    // Late control messages go no further (stamp_order.h).
    ControlStampGate in_order(limits.no_control, latency_bound);
    std::uint64_t full_dropped = 0;
    std::uint64_t strangers_dropped = 0;
    std::uint64_t undecodable = 0;
    Kavo::LogRateLimit undecodable_line;
    Kavo::LogRateLimit magic_line;
    Kavo::LogRateLimit full_line;
    Kavo::LogRateLimit stranger_line;
    const auto note_missing_control = [&] {
        // The same comparison raises and clears the fault, so it must run with last_control_at up
        // to date.
        set_fault(*faults, ReceiverFault::NoControlMessages,
                  std::chrono::steady_clock::now() - last_control_at > limits.no_control);
    };
    while (running->load()) {
        // A shorter message leaves no bytes of the previous one behind it in the buffer.
        std::fill(buffer.begin(), buffer.end(), 0);
        const auto received = kavo_sdk::com_channel_receive_var_size(names, buffer, limits.control_wait);
        // The wait also bounds how soon the loop sees running turn false, and so how long the
        // destructor's join can take.
        const auto* message = std::get_if<kavo_sdk::ComChannelMessage>(&received);
        if (message == nullptr) {
            note_missing_control();
            continue;
        }
        // Only the link's peer (or an encrypted link) controls the vehicle: on
        // a plain link any address can send, and a stranger's messages count
        // as none.
        if (!message->origin.trusted()) {
            ++strangers_dropped;
            const std::string& sender = message->origin.sender;
            log_limited(stranger_line, Level::warning, kReceiverTag,
                        "Control message from " +
                            (sender.empty() ? std::string("an unknown sender") : sender) + " refused: " +
                            (message->origin.flags ? "not the link's peer, over a plain link"
                                                   : "the host does not say where it came from") +
                            " (" + std::to_string(strangers_dropped) + " refused so far)");
            note_missing_control();
            continue;
        }
        // The reported size can exceed the buffer; the smaller of the two keeps the decoder inside
        // it.
        const auto decoded =
            decode_control_message(std::span<const std::uint8_t>(buffer.data(), std::min(message->size, buffer.size())));
        const auto* control = std::get_if<ControlMessage>(&decoded);
        // The peer can repeat these at will: each line at most once a second.
        if (control == nullptr) {
            ++undecodable;
            log_limited(undecodable_line, Level::error, kReceiverTag,
                        "Failed to deserialize control message from " + message->origin.sender + " (" +
                            std::to_string(undecodable) + " so far)");
            continue;
        }
        if (control->magic != CONTROL_MESSAGE_MAGIC) {
            // Shares its count with the messages that do not decode, but has its own line limit,
            // so neither kind of line silences the other.
            ++undecodable;
            log_limited(magic_line, Level::error, kReceiverTag,
                        "Error: Wrong control message magic, message discarded (from " +
                            message->origin.sender + ", " + std::to_string(undecodable) + " so far)");
            continue;
        }
        // Must come before the faults and the queue: a message held back here changes neither, and
        // does not count as a sign of life in last_control_at.
        if (!in_order.pass(control->operator_timestamp, message->origin.sender))
            continue;
        set_fault(*faults, ReceiverFault::OperatorStationHasError, control->fault != 0);
        // Without a control unit nothing is queued, so old commands do not pile up for the next
        // one.
        if (connected->load()) {
            set_fault(*faults, ReceiverFault::VehicleNotResponding, false);
            QueuedCommand command;
            command.controller_input = control->controller_input;
            if (control->client_user_data)
                command.user_data = control->client_user_data->user_data;
            command.ack_time_returned = control->ack_time_returned;
            command.operator_timestamp = control->operator_timestamp;
            // check_command_age compares this with the system clock, so it must be taken from that
            // clock too.
            command.received_at = std::chrono::system_clock::now();
            command.ack_time_returned_mac = control->ack_time_returned_mac;
            command.fault = control->fault != 0;
            // A full queue refuses the new command and keeps the older ones: with four waiting,
            // the fifth is dropped.
            if (!commands->offer(std::move(command))) {
                ++full_dropped;
                log_limited(full_line, Level::error, kReceiverTag,
                            "Command queue to the control unit full (its writer is behind): command dropped (" +
                                std::to_string(full_dropped) + " so far)");
            }
        } else {
            set_fault(*faults, ReceiverFault::VehicleNotResponding, true);
        }
        // Reached also when the queue was full or no control unit is connected, because this time
        // tells whether the operator is heard, not whether the vehicle got the command.
        last_control_at = std::chrono::steady_clock::now();
    }
    // Wakes the writer. The queue reports itself closed only once it is empty, so commands already
    // queued are still taken before the writer raises InternalError.
    commands->close();
}

// The cameras under the scene's first "Output Alignment" whose last valid
// frame is more than half a second old.
std::vector<std::string> missing_cameras(VehicleHost& host) {
    std::vector<std::string> missing;
    // A host that gives no list is treated as a scene without entities, so no camera is reported.
    const auto uuids = host.all_entity_uuids().value_or(std::vector<kavo_sdk::Uuid>{});
    std::optional<kavo_sdk::Uuid> alignment;
    for (const auto& uuid : uuids) {
        if (host.entity_type_name(kavo_sdk::uuid_to_text(uuid)) == std::optional<std::string>("Output Alignment")) {
            alignment = uuid;
            break;
        }
    }
    if (!alignment)
        return missing;
    for (const auto& uuid : uuids) {
        const std::string text = kavo_sdk::uuid_to_text(uuid);
        if (host.entity_type_name(text) != std::optional<std::string>("2D Video") || host.parent_uuid(text) != alignment)
            continue;
        const auto last = host.camera_last_valid_timestamp(text, 1);
        const auto now = host.camera_current_timestamp(text, 1);
        // Testing the order first keeps the subtraction from going below zero. A camera that lacks
        // either time stamp is not listed; one whose last frame is 0.6 s old is.
        if (last && now && *now > *last && *now - *last > CAMERA_LATE_LIMIT_NS)
            missing.push_back(host.entity_name(text).value_or("Unknown camera"));
    }
    return missing;
}

} // namespace

ControlReceiver::ControlReceiver(TimeLimits limits, std::optional<std::uint32_t> latency_limit_ms)
    : limits_(limits),
      last_update_at_(std::chrono::steady_clock::now()),
      running_(std::make_shared<std::atomic<bool>>(true)),
      faults_(std::make_shared<std::atomic<std::uint32_t>>(0)),
      responses_(std::make_shared<ResponseQueue>(RESPONSE_QUEUE_CAPACITY)),
      commands_(std::make_shared<CommandQueue>(COMMAND_QUEUE_CAPACITY)),
      connected_(std::make_shared<std::atomic<bool>>(false)) {
    link_ = ControlLink{faults_, responses_, connected_, commands_};
    try {
        const std::chrono::milliseconds latency_bound(latency_limit_ms.value_or(DEFAULT_LATENCY_LIMIT));
        // The thread captures copies and shared pointers, not this, so it does not depend on the
        // receiver's members.
        control_thread_ = std::thread([limits = limits_, latency_bound, faults = faults_, running = running_,
                                       commands = commands_, connected = connected_] {
            kavo_sdk::set_thread_name("CONTROL_THREAD");
            mark_log_worker_thread();
            try {
                control_thread_loop(limits, latency_bound, faults, running, commands, connected);
            } catch (...) {
                // The failure reporter logged it; the thread ends.
                commands->close();
            }
        });
    } catch (const std::system_error&) {
        kavo_sdk::fatal("Failed to create Control Thread.");
    }
}

// The order matters: the flag ends the loop, the join waits until the thread has closed the
// command queue, and closing the responses last makes later offers from the control unit's reader
// fail.
ControlReceiver::~ControlReceiver() {
    running_->store(false);
    if (control_thread_.joinable())
        control_thread_.join();
    responses_->close();
}

ControlLink ControlReceiver::take_link() {
    if (!link_)
        kavo_sdk::fatal("This Function can only be called once!");
    ControlLink link = std::move(*link_);
    // Moving the link out leaves the optional still holding a value; the reset is what makes a
    // second call fail.
    link_.reset();
    return link;
}

// Gives 0 until a vehicle_update has taken the first response. newest_response_ has no lock, so
// this must not run at the same time as vehicle_update.
std::uint64_t ControlReceiver::newest_ack_time() const { return newest_response_ ? newest_response_->ack_time : 0; }

void ControlReceiver::vehicle_update(VehicleHost& host, VehicleStatus& status) {
    const auto now = std::chrono::steady_clock::now();
    // Measures the gap between two calls, so last_update_at_ may be moved on only after this line.
    // The first gap counts from construction.
    set_fault(*faults_, ReceiverFault::ZirodavaSlow, now - last_update_at_ > limits_.zirodava_slow);
    last_update_at_ = now;

    std::vector<std::string> missing = missing_cameras(host);
    set_fault(*faults_, ReceiverFault::CameraLost, !missing.empty());

    // Empties the queue, so that only the newest response stays and the reader finds room again.
    // With no new response the previous one is kept and sent again.
    while (auto response = responses_->take())
        newest_response_ = std::move(*response);

    FeedbackMessage feedback;
    {
        // Held only for the copies: the writer merely tries this lock and puts its own update off
        // while it is taken.
        std::lock_guard<std::mutex> lock(status.mutex);
        feedback.last_remote_input = status.fields.controller;
        feedback.operator_timestamp_returned = status.fields.last_operator_timestamp;
    }
    // Read after the two checks above, so that a slow update or a lost camera shows in this same
    // feedback.
    feedback.receiver_faults = faults_->load();
    if (!missing.empty())
        feedback.missing_cameras = std::move(missing);
    if (newest_response_)
        feedback.vehicle_user_data = newest_response_->vehicle_user_data;
    host.com_channel_send_message_raw(FEEDBACK_MESSAGE_ID, encode_feedback_message(feedback));

    // The time and its MAC travel on unchanged with the frame; a changed time would no longer
    // match its MAC in check_ack. A failure is logged and the next update tries again.
    if (newest_response_) {
        const auto metadata = make_ack_metadata(newest_response_->ack_time, newest_response_->ack_time_mac);
        if (auto error = host.set_zirodava_frame_metadata(metadata.data(), metadata.size()))
            log(Level::error, kReceiverTag, "Failed to set streamer metadata: " + *error);
    }
}

} // namespace tpx
