// The operator's overlay over the host's view: a 40-point bar along the top
// (the menu icon; the stop icon while anything is or is wanted under
// control) and a 400-point vehicle list sliding in from the left, one row per
// vehicle sorted by name, with the eye icon (monitor), "Connect" (control)
// or the stop icon (end what runs or is wanted for that vehicle). The window
// only appends wanted connections; the update turns them into requests.
#include <algorithm>
#include <cstring>

#include <imgui.h>

#include "player/connection_ui/style.h"
#include "player/player_role.h"

namespace marvik {
namespace {

constexpr float kBarHeight = 40.0f;
constexpr float kListWidth = 400.0f;
constexpr float kRowHeight = 40.0f;
constexpr float kMaxScrollHeight = 800.0f;
constexpr float kNameColumnWidth = 300.0f;
constexpr float kEyeColumnWidth = 32.0f;
constexpr float kAnimationSeconds = 1.0f / 12.0f;
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

void push_font(ImFont* font) {
    ImGui::PushFont(font != nullptr ? font : ImGui::GetFont());
}

// Moves the cursor down so an item of `height` sits centred in a row of `row`.
void centre_vertically(float height, float row) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (row - height) * 0.5f));
}

void keep_button(std::vector<PlayerRole::WindowButton>* buttons, std::string id, bool enabled) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    buttons->push_back({std::move(id), min.x, min.y, max.x, max.y, enabled});
}

float button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

} // namespace

bool PlayerRole::connection_window_wanted(Host& host) {
    if (options_.hide_connection_window) {
        return false;
    }
    const auto entities = host.all_entity_uuids();
    return !entities || entities->size() < 2 || !control_.empty() || !monitor_.empty() ||
           pending_remote_streamer_.has_value();
}

bool PlayerRole::vehicle_busy(const fleet_shared::VehicleInformation& vehicle) const {
    auto named = [&](const WantedConnection& w) { return w.vehicle_name == vehicle.name; };
    auto same_id = [&](const Session& s) { return s.vehicle_id == vehicle.id; };
    return std::any_of(wanted_control_.begin(), wanted_control_.end(), named) ||
           std::any_of(wanted_monitor_.begin(), wanted_monitor_.end(), named) ||
           std::any_of(control_.begin(), control_.end(), same_id) ||
           std::any_of(monitor_.begin(), monitor_.end(), same_id);
}

void PlayerRole::append_wanted(bool control, const std::string& name) {
    const TimePoint now = context_.clock->now();
    (control ? wanted_control_ : wanted_monitor_)
        .push_back({name, now.time_since_epoch() > std::chrono::seconds(10) ? now - std::chrono::seconds(10) : now});
}

// One session at most: a monitor session of the vehicle first, else a
// control one; then one wanted entry of each kind. The host project closes
// only when the torn-down session had opened it (the teardown does that):
// stopping a monitor or a vehicle that is only wanted keeps the operator's
// project, the other sessions' entities and unsaved edits.
void PlayerRole::stop_vehicle(Host& host, const fleet_shared::VehicleInformation& vehicle) {
    auto same_id = [&](const Session& s) { return s.vehicle_id == vehicle.id; };
    auto monitor = std::find_if(monitor_.begin(), monitor_.end(), same_id);
    if (monitor != monitor_.end()) {
        teardown(*monitor, host);
    } else if (auto control = std::find_if(control_.begin(), control_.end(), same_id); control != control_.end()) {
        teardown(*control, host);
    }
    for (auto* list : {&wanted_control_, &wanted_monitor_}) {
        auto it = std::find_if(list->begin(), list->end(),
                               [&](const WantedConnection& w) { return w.vehicle_name == vehicle.name; });
        if (it != list->end()) {
            list->erase(it);
        }
    }
}

// Every control session ends (with a fleet client), the list opens and no
// control is wanted any more; monitoring goes on.
void PlayerRole::stop_all_control(Host& host) {
    if (fleet_ != nullptr) {
        for (Session& s : control_) {
            teardown(s, host);
        }
    }
    vehicle_list_open_ = true;
    wanted_control_.clear();
}

void PlayerRole::show_connection_window(Host& host) {
    std::vector<fleet_shared::VehicleInformation> sorted = vehicles_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; }); // bytes as unsigned

    window_buttons_.clear();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Top bar.
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, kBarHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(1.0f, 5.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    if (ImGui::Begin("##marvik_top_bar", nullptr, kPanelFlags)) {
        push_font(text_styles_.heading);
        const float row = kBarHeight - 10.0f;
        const float frame = ImGui::GetFrameHeight();
        const float top = ImGui::GetCursorPosY();
        centre_vertically(frame, row);
        const bool menu = ImGui::Button(kMenuIcon);
        keep_button(&window_buttons_, "menu", true);
        if (menu) {
            vehicle_list_open_ = !vehicle_list_open_;
        }
        if (!control_.empty() || !wanted_control_.empty()) {
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - button_width(kStopIcon));
            ImGui::SetCursorPosY(top);
            centre_vertically(frame, row);
            const bool stop = ImGui::Button(kStopIcon);
            keep_button(&window_buttons_, "stop_all", true);
            if (stop) {
                stop_all_control(host);
            }
        }
        ImGui::PopFont();
    }
    ImGui::End();
    ImGui::PopStyleVar(2);

    // Vehicle list: its width follows the open flag over the animation time;
    // the content is built only when fully open.
    const float target = vehicle_list_open_ ? kListWidth : 0.0f;
    const float step = kListWidth * ImGui::GetIO().DeltaTime / kAnimationSeconds;
    list_width_ = list_width_ < target ? std::min(target, list_width_ + step) : std::max(target, list_width_ - step);
    if (list_width_ <= 0.0f) {
        return;
    }
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + kBarHeight));
    ImGui::SetNextWindowSize(ImVec2(list_width_, std::max(0.0f, viewport->Size.y - kBarHeight)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2.0f, 10.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    const bool shown = ImGui::Begin("##marvik_vehicle_list", nullptr, kPanelFlags);
    ImGui::PopStyleVar(2);
    if (!shown || list_width_ < kListWidth || fleet_ == nullptr || !fleet_->is_authenticated()) {
        ImGui::End();
        return;
    }
    fleet_->request_vehicle_list();
    const bool controlling = !control_.empty();
    const float tableHeight = std::min(kMaxScrollHeight, kRowHeight * static_cast<float>(sorted.size()));
    // Scrolled past 800 points; shorter, the table is as high as its rows.
    constexpr ImGuiTableFlags kTableFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
    if (!sorted.empty() && ImGui::BeginTable("##marvik_vehicles", 3, kTableFlags, ImVec2(0.0f, tableHeight))) {
        ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, kNameColumnWidth);
        ImGui::TableSetupColumn("monitor", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoClip,
                                kEyeColumnWidth);
        ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoClip);
        for (size_t i = 0; i < sorted.size(); ++i) {
            const fleet_shared::VehicleInformation& vehicle = sorted[i];
            const bool busy = vehicle_busy(vehicle);
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight);

            ImGui::TableSetColumnIndex(0);
            push_font(text_styles_.button);
            centre_vertically(ImGui::GetTextLineHeight(), kRowHeight);
            ImGui::PushStyleColor(ImGuiCol_Text, kWhite);
            ImGui::TextUnformatted(vehicle.name.data(), vehicle.name.data() + vehicle.name.size());
            ImGui::PopStyleColor();
            ImGui::PopFont();

            ImGui::TableSetColumnIndex(1);
            if (!busy) {
                push_font(text_styles_.body);
                centre_vertically(ImGui::GetFrameHeight(), kRowHeight);
                const bool monitor = ImGui::Button(kEyeIcon);
                keep_button(&window_buttons_, "monitor:" + vehicle.name, true);
                if (monitor) {
                    append_wanted(false, vehicle.name);
                    vehicle_list_open_ = false;
                }
                if (ImGui::IsItemHovered()) {
                    ImGui::PushStyleColor(ImGuiCol_Text, kWhite);
                    ImGui::SetTooltip("Monitor this vehicle");
                    ImGui::PopStyleColor();
                }
                ImGui::PopFont();
            }

            ImGui::TableSetColumnIndex(2);
            push_font(text_styles_.button);
            centre_vertically(ImGui::GetFrameHeight(), kRowHeight);
            const char* label = busy ? kStopIcon : "Connect";
            const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
            ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - button_width(label)));
            if (busy) {
                const bool stop = ImGui::Button(kStopIcon);
                keep_button(&window_buttons_, "stop:" + vehicle.name, true);
                if (stop) {
                    stop_vehicle(host, vehicle);
                }
            } else {
                const bool disabled =
                    vehicle.availability == fleet_shared::VehicleAvailability::Controlled || controlling;
                if (disabled) {
                    // Grey and inert: it takes neither clicks nor drags.
                    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
                    ImGui::PushStyleColor(ImGuiCol_Text, kDisabledGrey);
                    ImGui::BeginDisabled();
                }
                const bool connect = ImGui::Button("Connect");
                keep_button(&window_buttons_, "connect:" + vehicle.name, !disabled);
                if (connect && !disabled) {
                    append_wanted(true, vehicle.name);
                    vehicle_list_open_ = false;
                }
                if (disabled) {
                    ImGui::EndDisabled();
                    ImGui::PopStyleColor();
                    ImGui::PopStyleVar();
                }
            }
            ImGui::PopFont();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::End();
}

} // namespace marvik
