// The "Auto Video Packer" panel: the sizes the packer works with and, per
// video, what the player reported and what the packer made of it.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "config/field_bounds.h"
#include "gui/imgui_user.h"
#include "services/video_packing/auto_packer_gui.h"
#include "utils/str.h"

namespace Kavo {

namespace {

// NaN becomes 0, and the clamp stays inside the i32 limit of about 2.147e9, so the cast is
// defined.
i32 packer_gui_round(r64 v) {
    if (!(v == v)) {
        return 0;
    }
    return static_cast<i32>(std::clamp(std::round(v), -2.0e9, 2.0e9));
}

// Looks the video up on each draw. One that vanished is still listed from its table entry, at its
// unscaled size and without the slider.
void draw_packer_video(AutoPacker& packer, const AutoPacker::VideoEntry& e) {
    AutoPackerVideo video;
    const bool exists = packer.host().findVideo(e.uuid, &video) && video.settings != nullptr;
    Config::PanoramaVideoFlatVideoConfig* flat = exists ? &video.settings->typeData.flat_video_config : nullptr;
    const r32 scale = flat != nullptr ? flat->output_alignment_data.scale : 1.0f;
    const Vec2i scaled = flat != nullptr ? Vec2i{packer_gui_round(static_cast<r64>(e.resolution.x) * scale),
                                                 packer_gui_round(static_cast<r64>(e.resolution.y) * scale)}
                                         : e.resolution;
    std::string title;
    if (exists && !video.name.empty()) {
        // ImGui takes the node's identity from the part after ###, so it stays open while the name
        // or size in the title changes.
        title = string_format("%s (%dx%d)###video_%d", video.name.c_str(), scaled.x, scaled.y, e.id);
    } else {
        title = string_format("Video %d (%dx%d)###video_%d", e.id, scaled.x, scaled.y, e.id);
    }
    // Returns before TreeNode, so there is no open node to pop.
    if (e.disabled) {
        KavoInactiveTreeNode(title.c_str());
        return;
    }
    if (!ImGui::TreeNode(title.c_str())) {
        return;
    }
    KavoLabel("Resolution: %dx%d", e.resolution.x, e.resolution.y);
    KavoLabel("Screen Occupation: %.1f%%", static_cast<r64>(e.occupation) * 100.0);
    KavoLabel("Cropped:\n  Left:%.1f%%\n  Top:%.1f%%\n  Right:%.1f%%\n  Bottom:%.1f%%",
              static_cast<r64>(e.cropLeft) * 100.0, static_cast<r64>(e.cropUp) * 100.0,
              static_cast<r64>(e.cropRight) * 100.0, static_cast<r64>(e.cropDown) * 100.0);
    // Shows at least 32: crops of 0.2 and 0.2 leave 1152 of 1920, while 0.49 and 0.49 of 1000
    // leave 20, shown as 32.
    const i32 croppedW =
        std::max(packer_gui_round((1.0 - e.cropLeft - e.cropRight) * static_cast<r64>(e.resolution.x)), 32);
    const i32 croppedH = std::max(packer_gui_round((1.0 - e.cropUp - e.cropDown) * static_cast<r64>(e.resolution.y)), 32);
    KavoLabel("Cropped Resolution: %dx%d", croppedW, croppedH);
    if (flat != nullptr) {
        const auto downscale = KAVO_FIELD_BOUNDS(Config::PanoramaVideoFlatVideoConfig, auto_packer_downscale);
        // The slider writes straight into the video's settings. refreshEntries copies the value
        // without raising a change, so the mark below is what makes the next update repack for it.
        if (KavoSliderFloat("Downscale", &flat->auto_packer_downscale, downscale.low, downscale.high, "%.2f",
                            ImGuiSliderFlags_AlwaysClamp)) {
            packer.markSettingsChanged();
        }
        // The scale was read before the slider ran, so an edit shows here after a later repack.
        KavoLabel("Scale: %.4f", static_cast<r64>(scale));
        KavoLabel("Scaled Resolution: %dx%d", scaled.x, scaled.y);
    }
    ImGui::TreePop();
}

} // namespace

void draw_auto_packer_gui(AutoPacker& packer) {
    if (!ImGui::TreeNode("Auto Video Packer")) {
        return;
    }
    AutoPackerHost& host = packer.host();
    if (!packer.useCurrentOutput()) {
        const Vec2i fixed = packer.fixedZirodavaResolution();
        KavoLabel("Fixed Zirodava Resolution: %dx%d", fixed.x, fixed.y);
    } else {
        const Vec2i output = host.outputSize();
        KavoLabel("Current Output Resolution: %dx%d", output.x, output.y);
    }
    const Vec2i maxResolution = host.maxZirodavaResolution();
    KavoLabel("Max Zirodava Resolution: %dx%d", maxResolution.x, maxResolution.y);
    const Vec2i screen = packer.playerScreen();
    KavoLabel("Player Screen Resolution: %dx%d", screen.x, screen.y);
    // The table is walked by reference; the slider merely sets a flag on the packer, so no entry
    // is added or removed during the loop.
    for (const auto& [id, entry] : packer.videos()) {
        // The table key scopes the widget ids, keeping the equal labels of different videos apart.
        ImGui::PushID(static_cast<int>(id));
        draw_packer_video(packer, entry);
        ImGui::PopID();
    }
    ImGui::TreePop();
}

} // namespace Kavo
