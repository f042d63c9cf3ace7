// The plug-in entry: the global entity "Kavo Control Pipeline" picks its
// role from the host's application type (0, the player: the operator
// station; anything else: the vehicle), and dispatches every callback to it.
// The SDK's glue contains failures at each callback boundary.
#include "lib.h"

#include "arguments.h"
#include "fleet_mapping.h"
#include "log.h"
#include "operator/operator.h"
#include "vehicle/vehicle.h"

#include "webview_shared.h"

#include "kavo_plugin_sdk/gui_params.h"
#include "kavo_plugin_sdk/kavo_plugin.h"

namespace tpx {

namespace {

// The update table as the vehicle update sees it.
class UpdateTableHost final : public VehicleHost {
public:
    // Holds only a reference to the params of the current update; VehiclePlugin::update builds a
    // new adapter for every call and drops it on return.
    explicit UpdateTableHost(kavo_sdk::UpdateParams& params) : p_(params) {}
    std::optional<std::vector<kavo_sdk::Uuid>> all_entity_uuids() override { return p_.all_entity_uuids(); }
    std::optional<std::string> entity_type_name(const std::string& uuid) override { return p_.entity_type_name(uuid); }
    std::optional<kavo_sdk::Uuid> parent_uuid(const std::string& uuid) override { return p_.parent_uuid(uuid); }
    std::optional<std::uint64_t> camera_last_valid_timestamp(const std::string& uuid, std::uint32_t camera) override {
        return p_.camera_last_valid_timestamp(uuid, camera);
    }
    std::optional<std::uint64_t> camera_current_timestamp(const std::string& uuid, std::uint32_t camera) override {
        return p_.camera_current_timestamp(uuid, camera);
    }
    std::optional<std::string> entity_name(const std::string& uuid) override { return p_.entity_name(uuid); }
    void com_channel_send_message_raw(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
        p_.com_channel_send_message_raw(name, bytes.data(), bytes.size());
    }
    std::optional<std::string> set_zirodava_frame_metadata(const std::uint8_t* bytes, std::size_t size) override {
        return p_.set_zirodava_frame_metadata(bytes, size);
    }

private:
    kavo_sdk::UpdateParams& p_;
};

// A label the host can take: NUL characters (possible in names that clients
// and control units send) are shown as U+FFFD.
std::string label_text(std::string text) {
    // One NUL byte becomes the three UTF-8 bytes of U+FFFD, so a three-byte text with a NUL in the
    // middle comes out five bytes long. Other bytes pass through unchanged.
    std::string out;
    for (const char c : text) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

// Destroyed after the role's state, whose workers have ended by then: the
// lines they queued reach the host before the plug-in is gone.
struct FlushedLog {
    // Has to be spelled out: declaring the deleted copy constructor suppresses the implicit
    // default one, which the plug-in classes rely on for their member.
    FlushedLog() = default;
    FlushedLog(const FlushedLog&) = delete;
    FlushedLog& operator=(const FlushedLog&) = delete;
    // Blocks until the log thread has written the lines queued so far, and returns at once if no
    // worker ever logged.
    ~FlushedLog() { flush_log(); }
};

class VehiclePlugin final : public kavo_sdk::Plugin {
public:
    // The arguments are read once, while the plug-in is being constructed; update() does not look
    // at them again.
    explicit VehiclePlugin(kavo_sdk::InitParams& params)
        : state_(read_vehicle_arguments([&](const std::string& name) { return params.query_data_text(name); })) {}

    void update(kavo_sdk::UpdateParams& params) override {
        UpdateTableHost host(params);
        state_.update(host);
    }
    void gui(kavo_sdk::GuiParams& params) override {
        // The lines are built afresh on each call and may contain names from outside, hence
        // label_text.
        for (const std::string& line : state_.status_lines())
            params.label(label_text(line));
    }

private:
    // Must stay the first member. Members are destroyed in reverse order, so state_ goes first and
    // the flush comes after; declared below state_, it would flush while workers could still be
    // queuing lines.
    FlushedLog flushed_log_;
    VehicleState state_;
};

// The operator's host calls: the update table, the named data, the webview
// channels and the fleet mapping.
class OperatorTableHost final : public OperatorHost {
public:
    // Borrows all three arguments. The receiver and the fleet data belong to OperatorPlugin and
    // outlive the adapter, which exists for a single update.
    OperatorTableHost(kavo_sdk::UpdateParams& params, webview_shared::QueueReceiver& webview,
                      kavo_sdk::Shared<FleetNameToUuidMapping>& fleet)
        : p_(params), webview_(webview), fleet_(fleet) {}
    std::optional<std::vector<kavo_sdk::Uuid>> all_entity_uuids() override { return p_.all_entity_uuids(); }
    std::optional<std::string> entity_type_name(const std::string& uuid) override { return p_.entity_type_name(uuid); }
    std::optional<std::string> entity_name(const std::string& uuid) override { return p_.entity_name(uuid); }
    std::optional<std::array<std::uint8_t, 60>> gamepad_state(std::uint32_t slot) override { return p_.gamepad_state(slot); }
    void com_channel_send_message_raw(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
        p_.com_channel_send_message_raw(name, bytes.data(), bytes.size());
    }
    std::optional<std::vector<std::uint8_t>> com_channel_last_var_size_msg(const std::string& name) override {
        return p_.com_channel_last_var_size_msg(name);
    }
    std::optional<CameraFrameMetadata> camera_temperature(const std::string& uuid, std::uint32_t camera) override {
        const auto record = p_.camera_temperature(uuid, camera);
        if (!record)
            return std::nullopt;
        // The record's own count is not used as a length until it is held to 0..200: -1 copies
        // nothing and 250 copies 200 bytes.
        const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(record->byte_count, 0, 200));
        return CameraFrameMetadata{std::vector<std::uint8_t>(record->bytes, record->bytes + n), record->value};
    }
    std::optional<std::vector<std::uint8_t>> query_data(const std::string& name, std::int32_t size) override {
        auto data = p_.query_data(name, size);
        if (!data)
            return std::nullopt;
        // Only the bytes are passed on; they are moved out of the local result to spare a copy.
        return std::move(data->bytes);
    }
    void publish_data(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
        p_.publish_data(name, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    double delta_time() override { return p_.delta_time(); }
    // Empties the queue in one go, so an update sees all messages waiting at that moment, in the
    // order the queue gives them out.
    std::vector<WebviewMessage> take_webview_messages() override {
        std::vector<WebviewMessage> out;
        while (auto message = webview_shared::try_receive_user_message(webview_)) {
            WebviewMessage m{message->name, std::nullopt};
            // The exact text "null" means no payload and leaves json unset; any other JSON text is
            // passed on unparsed. send_webview applies the reverse, writing "null" for a missing
            // payload.
            if (message->payloadJson != "null")
                m.json = message->payloadJson;
            out.push_back(std::move(m));
        }
        return out;
    }
    void send_webview(const std::string& name, std::optional<std::string> json) override {
        kavo_sdk::send_to_webview(p_.namedData(), kavo_sdk::WebviewUserMessage{name, json.value_or("null")});
    }
    std::map<std::string, std::string> fleet_mapping() override {
        // The map is shared, so it is copied while the lock is held. The return value is complete
        // before the lock is released, and the caller can then use it without locking.
        std::lock_guard<std::mutex> lock(fleet_->mutex);
        return fleet_->map;
    }

private:
    kavo_sdk::UpdateParams& p_;
    webview_shared::QueueReceiver& webview_;
    kavo_sdk::Shared<FleetNameToUuidMapping>& fleet_;
};

// GUI calls of the operator's status view.
class GuiPanel final : public Panel {
public:
    explicit GuiPanel(kavo_sdk::GuiParams& params) : p_(params) {}
    void label(const std::string& text) override { p_.label(label_text(text)); }
    bool tree_node(const std::string& title) override {
        // A node that is not open gives no guard and returns false; nothing is pushed, so the
        // caller must not call tree_pop for it.
        auto guard = p_.tree_node(label_text(title));
        if (!guard)
            return false;
        // Storing the guard keeps it alive after this function returns. The vector works as a
        // stack, with the innermost open node last.
        open_.push_back(std::move(*guard));
        return true;
    }
    // Needs exactly one earlier tree_node that returned true, since pop_back on an empty vector is
    // undefined.
    void tree_pop() override { open_.pop_back(); }

private:
    kavo_sdk::GuiParams& p_;
    std::vector<kavo_sdk::TreeNodeGuard> open_;
};

class OperatorPlugin final : public kavo_sdk::Plugin {
public:
    // Besides reading the arguments, this looks up the shared fleet mapping by name and type name,
    // and registers for the client user data message. Both have to exist before the first update,
    // which passes them to the host adapter.
    explicit OperatorPlugin(kavo_sdk::InitParams& params)
        : state_(read_operator_arguments([&](const std::string& name) { return params.query_data_text(name); })),
          fleet_(kavo_sdk::get_named_shared_data<FleetNameToUuidMapping>(params.namedData(), kFleetMappingName,
                                                                       kFleetMappingTypeName)),
          webview_(webview_shared::register_user_data_receiver(params, {kClientUserDataMessage})) {}

    void update(kavo_sdk::UpdateParams& params) override {
        OperatorTableHost host(params, webview_, fleet_);
        state_.update(host);
    }
    void gui(kavo_sdk::GuiParams& params) override {
        // The panel lives for one draw, so guards of nodes still open at the end are released with
        // it.
        GuiPanel panel(params);
        state_.draw(panel);
    }

private:
    FlushedLog flushed_log_;
    // Declared after flushed_log_ so that its destruction comes before the final flush. It is
    // given fleet_ and webview_ only through the adapter made in update(), not at construction,
    // which is why those two can be declared after it and destroyed before it.
    OperatorState state_;
    kavo_sdk::Shared<FleetNameToUuidMapping> fleet_;
    webview_shared::QueueReceiver webview_;
};

} // namespace

// The role is chosen once, here, and is fixed for the life of the plug-in object. Whatever is not
// Role::Operator gets the vehicle side.
std::unique_ptr<kavo_sdk::Plugin> create_plugin(kavo_sdk::InitParams& params) {
    const Role role = role_of_application(params.get_application_type());
    if (role == Role::Operator)
        return std::make_unique<OperatorPlugin>(params);
    return std::make_unique<VehiclePlugin>(params);
}

} // namespace tpx

// Ties the identity to the factory: the glue calls create_plugin with the init params and owns the
// returned object, whose update() and gui() then carry all the work.
KAVO_PLUGIN_ENTRY(tpx::PLUGIN_UUID, tpx::PLUGIN_NAME, tpx::create_plugin, "tpx")
