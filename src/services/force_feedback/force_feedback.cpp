#include "services/force_feedback/force_feedback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>

#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "platform/evdev_force_feedback.h"
#include "math/color.h"

namespace Kavo {
namespace {

constexpr i32 kFullMagnitude = 10000;
constexpr r32 kAxisRange = 65535.0f;

Uuid uuid_of(const std::array<u8, 16>& bytes) {
    Uuid u;
    std::memcpy(u.bytes, bytes.data(), 16);
    return u;
}

class EvdevDevice : public ForceFeedbackDevice {
public:
    explicit EvdevDevice(std::unique_ptr<platform::EvdevForceFeedback> device) : device_(std::move(device)) {}
    bool readPosition(i32* x) override {
        i32 value = 0;
        i32 minimum = 0;
        i32 maximum = 0;
        if (!device_->readAxisX(&value, &minimum, &maximum) || maximum <= minimum) {
            return false;
        }
        const i64 scaled =
            (static_cast<i64>(value) - minimum) * 65535 / (static_cast<i64>(maximum) - minimum);
        *x = static_cast<i32>(std::clamp<i64>(scaled, 0, 65535));
        return true;
    }
    bool setMagnitude(i32 magnitude) override {
        const i64 level =
            static_cast<i64>(std::clamp(magnitude, -kFullMagnitude, kFullMagnitude)) * 32767 / kFullMagnitude;
        return device_->setConstantForce(static_cast<i16>(level));
    }

private:
    std::unique_ptr<platform::EvdevForceFeedback> device_;
};

class EvdevBackend : public ForceFeedbackBackend {
public:
    std::vector<ForceFeedbackDeviceInfo> listDevices() override {
        std::vector<ForceFeedbackDeviceInfo> list;
        for (const platform::EvdevDeviceInfo& d : platform::evdev_list_force_feedback_devices()) {
            list.push_back(ForceFeedbackDeviceInfo{d.name, uuid_of(d.id)});
        }
        return list;
    }
    std::unique_ptr<ForceFeedbackDevice> open(const Uuid& id) override {
        for (const platform::EvdevDeviceInfo& d : platform::evdev_list_force_feedback_devices()) {
            if (uuid_of(d.id) == id) {
                std::unique_ptr<platform::EvdevForceFeedback> device =
                    platform::EvdevForceFeedback::open(d.path);
                return device != nullptr ? std::make_unique<EvdevDevice>(std::move(device)) : nullptr;
            }
        }
        return nullptr;
    }
};

} // namespace

std::unique_ptr<ForceFeedbackBackend> evdev_force_feedback_backend() {
    return std::make_unique<EvdevBackend>();
}

r32 force_feedback_control(const Config::ForceFeedbackSettings& s, i32 x, r32 targetAngle) {
    const r32 position = std::clamp(static_cast<r32>(x) * 2.0f / kAxisRange - 1.0f, -1.0f, 1.0f);
    const r32 target = std::clamp(targetAngle * s.angle_scale, -1.0f, 1.0f);
    const r32 error = position - target;
    r32 force = 0.0f;
    if (std::abs(error) > s.deadband) {
        force = std::clamp((std::abs(error) - s.deadband) * s.proportional + s.min, s.min, s.max);
        if (error < 0.0f) {
            force = -force;
        }
    }
    return force + position * s.proportional_towards_center;
}

i32 force_feedback_magnitude(r32 force) {
    const r32 scaled = std::clamp(std::clamp(force, -1.0f, 1.0f) * 10000.0f, -10000.0f, 10000.0f);
    return KAVO_CAST(i32, std::trunc(scaled));
}

ForceFeedback ForceFeedback::create(ForceFeedbackBackend& backend,
                                    const Config::ForceFeedbackSettings& settings) {
    ForceFeedback holder;
    if (!settings.enabled) {
        return holder;
    }
    for (const ForceFeedbackDeviceInfo& info : backend.listDevices()) {
        if (info.id == settings.device_uuid) {
            holder.device_ = backend.open(info.id);
            holder.name_ = info.name;
            holder.id_ = info.id;
            break;
        }
    }
    return holder;
}

void ForceFeedback::update(const Config::ForceFeedbackSettings& settings) {
    if (device_ == nullptr) {
        return;
    }
    i32 x = 0;
    if (!device_->readPosition(&x)) {
        // The position is unknown: no force rather than the last one, which
        // would keep pushing the wheel against the driver's hands.
        device_->setMagnitude(0);
        return;
    }
    const r32 force = pluginForceActive_ ? pluginForce_ : force_feedback_control(settings, x, targetAngle_);
    device_->setMagnitude(force_feedback_magnitude(force));
}

void ForceFeedback::setTargetAngle(r32 angle) {
    if (device_ != nullptr) {
        targetAngle_ = angle;
    }
}

void ForceFeedback::setPluginForce(r32 force) {
    if (device_ != nullptr) {
        pluginForceActive_ = true;
        pluginForce_ = force;
    }
}

void ForceFeedback::releasePluginForce() {
    if (device_ == nullptr || !pluginForceActive_) {
        return;
    }
    pluginForceActive_ = false;
    pluginForce_ = 0.0f;
    device_->setMagnitude(0);
}

void ForceFeedback::drawGui(ForceFeedbackBackend& backend, Config::ForceFeedbackSettings* settings) {
    ImGui::PushID("Force Feedback");
    if (ImGui::TreeNode("Force Feedback")) {
        const Vec4 text = color_text();
        if (device_ != nullptr) {
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(text.x, text.y, text.z, text.w));
            ImGui::TextUnformatted(name_.c_str());
            ImGui::TextUnformatted(uuid_to_string(id_).c_str());
            ImGui::PopStyleColor();
            if (pluginForceActive_) {
                if (ImGui::Button("Reset Plugin Force")) {
                    pluginForce_ = 0.0f; // the force stays the plug-in's
                }
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(text.x, text.y, text.z, text.w));
                ImGui::Text("Force: %f", static_cast<r64>(pluginForce_));
                ImGui::PopStyleColor();
            } else {
                const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
                KavoDragFloat("Angle", &targetAngle_, 0.001f, -1.0f, 1.0f, "%.3f", clamp);
                KavoDragFloat("Angle Scale", &settings->angle_scale, 0.001f, 0.0f, 1000.0f, "%.3f", clamp);
                KavoDragFloat("P", &settings->proportional, 0.01f, 0.0f, 1000.0f, "%.3f", clamp);
                KavoDragFloat("Min", &settings->min, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
                KavoDragFloat("Max", &settings->max, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
                KavoDragFloat("Deadband", &settings->deadband, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
                KavoDragFloat("Proportional Towards Center", &settings->proportional_towards_center, 0.01f,
                              0.0f, 1000.0f, "%.3f", clamp);
            }
            if (ImGui::Button("Close")) {
                settings->device_uuid = Uuid{};
                *this = ForceFeedback(); // releases the device
            }
        } else {
            const std::vector<ForceFeedbackDeviceInfo> devices = backend.listDevices();
            std::vector<std::string> names{"-"};
            for (const ForceFeedbackDeviceInfo& d : devices) {
                names.push_back(d.name);
            }
            int picked = 0;
            if (KavoComboStrings("Select Device", &picked, names) && picked > 0 &&
                static_cast<size_t>(picked) <= devices.size()) {
                settings->device_uuid = devices[static_cast<size_t>(picked - 1)].id;
                *this = ForceFeedback(); // the previous device goes first
                *this = create(backend, *settings);
            }
        }
        ImGui::TreePop();
    }
    ImGui::PopID();
}

} // namespace Kavo
