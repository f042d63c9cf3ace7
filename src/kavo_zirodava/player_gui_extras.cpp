/*
 * Draws the network and output streamer sections of the player GUI. draw_player_gui_extras works
 * directly on the stream settings and counters its caller passes in, so edits and resets take
 * effect there, while the state record keeps whether each section is detached. Optional inputs may
 * be missing, and the part that needs them is then left out or replaced by plain text.
 */
#include "kavo_zirodava/player_gui_extras.h"

#include <string>

#include "engine/link_report.h"
#include "gui/imgui_user.h"
#include "modules/realtime_output/realtime_video_zirodava.h"
#include "network/links_panel.h"
#include "math/color.h"

namespace Kavo {

namespace {

// 0 is green, 1 to 4 orange, 5 and above red.
Vec4 count_color(i32 count) {
    if (count == 0) {
        return color_green();
    }
    return count <= 4 ? color_orange() : color_red();
}

void count_row(const char* label, i32 count) {
    ImGui::TextColored(im(count_color(count)), "%s", label);
    KavoSameLineAt(KavoGuiScale(140));
    ImGui::TextColored(im(color_text()), "%d", count);
}

} // namespace

// Both sides must be positive, otherwise the whole size is replaced: 1920 x 0 becomes 4096 x 2048,
// not 1920 x 2048.
Vec2i player_gui_output_size(Vec2i outputSize) {
    return outputSize.x > 0 && outputSize.y > 0 ? outputSize : Vec2i{4096, 2048};
}

void draw_camera_sync_stats(bool syncToVideoSource, SyncCounters* counters) {
    if (!syncToVideoSource || counters == nullptr) {
        return;
    }
    const bool bad = counters->droppedFrames > 0 || counters->lateFrames > 0;
    ImGui::PushStyleColor(ImGuiCol_Text, im(bad ? color_red() : color_accent()));
    const bool open = ImGui::TreeNode("Camera Sync Stats");
    // Popped before the early return, so the style stack is balanced for a closed node as well,
    // and the rows inside do not inherit the title's colour.
    ImGui::PopStyleColor();
    if (!open) {
        return;
    }
    count_row("Dropped Frames", counters->droppedFrames);
    count_row("Late Frames", counters->lateFrames);
    // Zeroes the caller's counters themselves; the title loses its red on the next draw unless new
    // frames were dropped or late by then.
    if (ImGui::Button("Reset Stats")) {
        counters->droppedFrames = 0;
        counters->lateFrames = 0;
    }
    ImGui::TreePop();
}

void draw_player_gui_extras(PlayerGuiExtrasState& state, const PlayerGuiExtrasInputs& inputs) {
    if (inputs.stream == nullptr) {
        return;
    }
    Config::RealtimeZirodavaSettings& rt = inputs.stream->typeData.realtime_nvenc_gstreamer;
    const Vec2i size = player_gui_output_size(inputs.outputSize);

    if (KavoBeginSection("\xEF\x80\x92Network", &state.networkDetached, "kavo-docs/reference/network.html#network")) {
        // The full panel needs both the network and the panel state. Without either, the links are
        // only listed as text, numbered from 1.
        if (inputs.network != nullptr && inputs.linksPanel != nullptr) {
            draw_links_panel(*inputs.network, *inputs.linksPanel, &rt.net_settings.links, true);
        } else {
            if (rt.net_settings.links.empty()) {
                ImGui::TextUnformatted("No output link");
            }
            for (size_t i = 0; i < rt.net_settings.links.size(); ++i) {
                ImGui::Text("Link %d: %s", static_cast<int>(i) + 1,
                            describe_link(rt.net_settings.links[i]).c_str());
            }
        }
        // Called only when KavoBeginSection returned true, as for the output section below.
        KavoEndSection();
    }

    // Without a streamer the Network section is still drawn, but nothing after it, the sync
    // statistics included.
    if (inputs.zirodava == nullptr) {
        return;
    }
    const std::string label = inputs.zirodava->getGuiLabel(size);
    if (!KavoBeginSection(label.c_str(), &state.outputDetached,
                          "kavo-docs/reference/zirodava-output.html#output-streamer")) {
        return;
    }
    inputs.zirodava->drawGui(*inputs.stream, size, inputs.bandwidthPanel, inputs.regulatorInputs);
    // The panel callback is tested first, so an empty one leaves no tree node behind.
    if (inputs.audioPanel && ImGui::TreeNode(inputs.audioLabel.c_str())) {
        inputs.audioPanel();
        ImGui::TreePop();
    }
    if (inputs.alignmentPanels) {
        inputs.alignmentPanels();
    }
    draw_camera_sync_stats(rt.sync_to_video_source, inputs.syncCounters);
    KavoEndSection();
}

} // namespace Kavo
