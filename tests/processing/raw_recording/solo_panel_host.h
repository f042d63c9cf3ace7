#pragma once
// A recording manager as the "Raw Recording (solo)" section sees it: the
// solo mark, a project recording switch, the project and a free-space answer
// the test sets. Also the id path of the section's buttons, for pressing them
// the way keyboard navigation does (ImGui::ActivateItem).
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "processing/raw_recording/raw_recorder_panel.h"

namespace Kavo::test {

class FakeSoloHost final : public RawRecorderPanelHost {
public:
    bool isRecording() const override { return projectRecording; }
    bool getSoloRecording(const Uuid& entity, bool* isThisOne) const override {
        if (isThisOne != nullptr) {
            *isThisOne = !solo.isNil() && solo == entity;
        }
        return !solo.isNil();
    }
    void setSoloRecording(bool set, const Uuid& entity) override { solo = set ? entity : Uuid::nil(); }
    Config::ProjectSettings& soloProjectSettings() override { return project; }
    std::string soloProjectFolder() override { return projectFolder; }
    bool soloWriteDefaults() override { return false; }
    bool soloFreeDiskSpace(const std::string& folder, u64* bytes) override {
        askedFolder = folder;
        if (freeBytes < 0) {
            return false;
        }
        *bytes = static_cast<u64>(freeBytes);
        return true;
    }

    bool projectRecording = false;
    Uuid solo;
    Config::ProjectSettings project;
    std::string projectFolder;
    i64 freeBytes = 12300000000; // 12.3 GB; negative: unknown
    std::string askedFolder;
};

inline constexpr const char* kSoloSection = "Raw Recording (solo)";

// Opens the section (tree node state of the current window) for this frame.
inline void open_solo_section() { ImGui::GetStateStorage()->SetInt(ImGui::GetID(kSoloSection), 1); }

// Asks Dear ImGui to press the section's button at the next frame.
inline void press_solo_button(const char* label) {
    ImGui::PushID(kSoloSection);
    const ImGuiID id = ImGui::GetID(label);
    ImGui::PopID();
    ImGui::ActivateItem(id);
}

} // namespace Kavo::test
