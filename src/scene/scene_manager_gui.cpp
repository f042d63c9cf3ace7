// The Scenes panel of the sidebar: add, remove (after a confirmation),
// reorder and rename scenes, pick the active one, inhibit scene changes and,
// on the streamer, stream a scene apart from the one the operator views.
// Inside a Dear ImGui frame, render thread.
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "config/key_codes.h"
#include "gui/imgui_user.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "math/color.h"
#include "window/window.h"

namespace Kavo {

namespace {

constexpr i32 kScenesPanelPlayer = 0;
constexpr i32 kScenesPanelStreamer = 2;
constexpr const char* kScenesPanelRemovePopup = "Remove scene confirmation";

ImVec4 scenes_panel_color(const Vec4& c) { return ImVec4(c.x, c.y, c.z, c.w); }

bool scenes_panel_differs_from_accent(const Vec4& color) {
    const Vec4 accent = color_accent();
    const r32 epsilon = 0.00011920929f;
    return std::fabs(color.x - accent.x) >= epsilon || std::fabs(color.y - accent.y) >= epsilon ||
           std::fabs(color.z - accent.z) >= epsilon || std::fabs(color.w - accent.w) >= epsilon;
}

bool scenes_panel_escape(Window* window) {
    return window != nullptr &&
           window->wasKeyPressed(key_code(Key::key_escape), modifier_not_held, modifier_not_held, modifier_not_held, modifier_not_held);
}

// Glyphs of the icon font (UTF-8): the section's icon and the order arrows.
constexpr const char* kScenesPanelIcon = "\xee\x8f\x93";     // U+E3D3
constexpr const char* kScenesPanelUpGlyph = "\xee\x97\x98";   // U+E5D8
constexpr const char* kScenesPanelDownGlyph = "\xee\x97\x9b"; // U+E5DB

} // namespace

std::string SceneManager::scenesPanelTitle() {
    std::string title = std::string(kScenesPanelIcon) + "Scenes";
    if (inhibitChange_) {
        title += " CHANGE INHIBITED";
    } else if (Scene* active = getActiveScene(); active != nullptr && active->isValid() && scenes_.size() >= 2) {
        i32 position = -1;
        if (findSceneIndex(activeId_, &position)) {
            title += " (" + std::to_string(position + 1) + "/" + std::to_string(scenes_.size());
            const Entity* root = active->getRootEntity();
            if (root != nullptr && !root->getName().empty()) {
                title += ": " + root->getName();
            }
            title += ")";
        }
    }
    return title + "###_player_scenes";
}

void SceneManager::drawScenesGui(bool asSection) {
    if (asSection && !KavoBeginSection(scenesPanelTitle().c_str(), &sectionDetached_,
                                       "kavo-docs/reference/scenes.html#scenes-and-entities")) {
        return;
    }
    const i32 applicationType = host_ != nullptr ? host_->getApplicationType() : kScenesPanelPlayer;
    Window* window = host_ != nullptr ? host_->getWindow() : nullptr;
    if (applicationType == kScenesPanelPlayer || applicationType == kScenesPanelStreamer) {
        KavoCheckbox("Inhibit Change", &inhibitChange_);
    }
    const bool add = ImGui::Button("Add Scene");
    KavoProbeItem("Add Scene");
    if (add) {
        addScene();
    }

    // Order buttons for the active scene.
    Scene* active = getActiveScene();
    const bool hasActive = active != nullptr && active->isValid();
    i32 position = -1;
    const bool found = hasActive && findSceneIndex(activeId_, &position);
    const char* up = kScenesPanelUpGlyph;
    const char* down = kScenesPanelDownGlyph;
    ImGui::SameLine();
    if (!found || position == 0) {
        KavoInactiveSquareButton(up);
    } else if (KavoSquareButton(up)) {
        moveScene(position, -1);
    }
    KavoProbeItem("Move Up");
    ImGui::SameLine();
    if (!found || position + 1 >= static_cast<i32>(scenes_.size())) {
        KavoInactiveSquareButton(down);
    } else if (KavoSquareButton(down)) {
        moveScene(position, +1);
    }
    KavoProbeItem("Move Down");

    // Removal, after a confirmation; the last scene stays.
    KavoSameLineAt(KavoGuiScale(313));
    if (hasActive && scenes_.size() > 1) {
        const bool remove = ImGui::Button("Remove");
        KavoProbeItem("Remove");
        if (remove) {
            ImGui::OpenPopup(kScenesPanelRemovePopup);
        }
    } else {
        KavoInactiveButton("Remove");
        KavoProbeItem("Remove");
    }
    bool removeConfirmed = false;
    if (ImGui::BeginPopupModal(kScenesPanelRemovePopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Do you really want to remove the selected scene?");
        ImGui::Spacing();
        ImGui::Spacing();
        if (ImGui::Button("Remove scene")) {
            removeConfirmed = true;
            ImGui::CloseCurrentPopup();
        }
        KavoProbeItem("Remove scene");
        ImGui::SameLine();
        if (ImGui::Button("Cancel") || scenes_panel_escape(window)) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    if (removeConfirmed) {
        removeScene(activeId_);
    }

    // The scene list: a click selects on release, past any inhibit.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_Header, style.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, style.Colors[ImGuiCol_FrameBgHovered]);
    for (auto& owned : scenes_) {
        Scene& scene = *owned;
        if (!scene.isValid()) {
            continue;
        }
        const i32 id = scene.getId();
        ImGui::PushID(id);
        std::string label = getSceneName(id, true);
        if (scene.hasUnsavedChanges()) {
            label += " *";
        }
        ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_Leaf;
        if (id == activeId_) {
            flags |= ImGuiTreeNodeFlags_Selected;
        }
        if (ImGui::TreeNodeEx("##scene", flags, "%s", label.c_str())) {
            ImGui::TreePop();
        }
        KavoProbeItem(label.c_str());
        const bool rowActive = ImGui::IsItemActive();
        const Entity* root = scene.getRootEntity();
        const Config::EntitySettings* rootSettings = root != nullptr ? root->getSettings() : nullptr;
        if (rootSettings != nullptr && scenes_panel_differs_from_accent(rootSettings->entity_color)) {
            ImGui::SameLine();
            KavoStatusMarker(rootSettings->entity_color);
        }
        if (scene.wasRowActive() && !rowActive) {
            activeId_ = id;
        }
        scene.setRowActive(rowActive);
        ImGui::PopID();
    }
    ImGui::PopStyleColor(2);

    const bool renameOpen = ImGui::TreeNode("Rename Scenes");
    KavoProbeItem("Rename Scenes");
    if (renameOpen) {
        i32 number = 0;
        for (auto& owned : scenes_) {
            Entity* root = owned->isValid() ? owned->getRootEntity() : nullptr;
            Config::EntitySettings* settings = root != nullptr ? root->getSettings() : nullptr;
            if (settings == nullptr) {
                continue;
            }
            ++number;
            ImGui::PushID(owned->getId());
            const std::string label = "Scene " + std::to_string(number) + " Name";
            KavoInputText(label.c_str(), &settings->id, 0);
            ImGui::PopID();
        }
        ImGui::TreePop();
    }

    const bool streamOpen = applicationType == kScenesPanelStreamer && ImGui::TreeNode("Stream-Scene Control");
    if (applicationType == kScenesPanelStreamer) {
        KavoProbeItem("Stream-Scene Control");
    }
    if (streamOpen) {
        bool enabled = streamSceneControl_;
        if (KavoCheckbox("Enabled", &enabled)) {
            const i32 streamId = findSceneById(streamSceneId_) != nullptr ? streamSceneId_ : activeId_;
            setStreamSceneControl(enabled, streamId);
        }
        KavoTooltip("Use separate scenes for streaming and viewing. This will also change the FPS camera to be "
                    "perspective correct.");
        if (streamSceneControl_) {
            if (streamSceneId_ == activeId_) {
                ImGui::TextColored(scenes_panel_color(color_orange()), "Zirodava scene selected, rendering as streamed");
            }
            std::vector<std::string> names;
            std::vector<i32> ids;
            int current = -1;
            for (auto& owned : scenes_) {
                if (!owned->isValid()) {
                    continue;
                }
                if (owned->getId() == streamSceneId_) {
                    current = static_cast<int>(ids.size());
                }
                ids.push_back(owned->getId());
                names.push_back(owned->getDisplayName());
            }
            if (KavoComboStrings("Stream Scene", &current, names) && current >= 0 &&
                current < static_cast<int>(ids.size())) {
                streamSceneId_ = ids[static_cast<size_t>(current)];
            }
        }
        ImGui::TreePop();
    }
    if (asSection) {
        KavoEndSection();
    }
}

} // namespace Kavo
