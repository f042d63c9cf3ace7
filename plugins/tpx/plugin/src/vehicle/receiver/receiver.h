#pragma once
// The vehicle's end of the com-channel link. The control thread
// ("CONTROL_THREAD") waits for ControlMessages on "CONTROL_COMMAND_ID" from
// any link, takes them only from a link's peer or an encrypted link (others
// are counted and their sender named once a second), checks them and queues
// commands for the control unit; the
// vehicle update, once per host update, watches the update rate and the
// cameras, takes the control unit's responses, sends a FeedbackMessage on
// "FEEDBACK_MESSAGE_ID" to every link and puts the newest acknowledgement
// into the metadata of the next streamed frame.

#include "faults.h"
#include "time_limits.h"
#include "vehicle/receiver/api.h"
#include "vehicle/vehicle_status.h"

#include "kavo_plugin_sdk/links.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tpx {

// The host calls of one vehicle update (the update table in the program,
// a fake in tests). Uuids as uuid texts.
class VehicleHost {
public:
    virtual ~VehicleHost() = default;
    virtual std::optional<std::vector<kavo_sdk::Uuid>> all_entity_uuids() = 0;
    virtual std::optional<std::string> entity_type_name(const std::string& uuid) = 0;
    virtual std::optional<kavo_sdk::Uuid> parent_uuid(const std::string& uuid) = 0;
    virtual std::optional<std::uint64_t> camera_last_valid_timestamp(const std::string& uuid, std::uint32_t camera) = 0;
    virtual std::optional<std::uint64_t> camera_current_timestamp(const std::string& uuid, std::uint32_t camera) = 0;
    virtual std::optional<std::string> entity_name(const std::string& uuid) = 0;
    virtual void com_channel_send_message_raw(const std::string& name, const std::vector<std::uint8_t>& bytes) = 0;
    // Empty on success, else the error text.
    virtual std::optional<std::string> set_zirodava_frame_metadata(const std::uint8_t* bytes, std::size_t size) = 0;
};

// The largest control message received: the com channel's own maximum.
inline constexpr std::size_t CONTROL_BUFFER_SIZE = 65535;
inline constexpr std::uint64_t CAMERA_LATE_LIMIT_NS = 500000000;

class ControlReceiver {
public:
    // Starts the control thread; throws when it cannot be started.
    // latency_limit_ms: the vehicle's latency limit (none: the default), the
    // most a control message may be late; it bounds how far ahead of the
    // newest one a stamp may be.
    explicit ControlReceiver(TimeLimits limits = {}, std::optional<std::uint32_t> latency_limit_ms = std::nullopt);
    ~ControlReceiver(); // stops and joins the control thread

    // The link for the control-unit server; a second call is fatal.
    ControlLink take_link();
    void vehicle_update(VehicleHost& host, VehicleStatus& status);

    std::uint64_t newest_ack_time() const;
    std::uint32_t faults() const { return faults_->load(); }
    const VehicleFaultState& fault_state() const { return faults_; }

private:
    TimeLimits limits_;
    std::optional<VehicleResponseMessage> newest_response_;
    std::chrono::steady_clock::time_point last_update_at_;
    std::shared_ptr<std::atomic<bool>> running_;
    VehicleFaultState faults_;
    std::shared_ptr<ResponseQueue> responses_;
    std::shared_ptr<CommandQueue> commands_;
    std::shared_ptr<std::atomic<bool>> connected_;
    std::optional<ControlLink> link_;
    std::thread control_thread_;
};

} // namespace tpx
