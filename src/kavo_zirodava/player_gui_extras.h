#pragma once
// The streamer's own panels in the player GUI, drawn each GUI frame inside
// the sidebar: the "Network" section with the links panel of the network
// manager (the output links, editable, with their statistics), the output
// section (the streamer's panel, the audio sub-section) and, while the output
// is synced to a video source, the camera sync statistics.
// Render thread, inside the GUI manager's frame.

#include <functional>
#include <string>

#include "common/video_encode_common.h"
#include "config/stream_settings.h"
#include "kavo_zirodava/video_sync.h"
#include "math/vec.h"

namespace Kavo {

class RealtimeVideoZirodava;
class NetworkManager;
struct LinksPanelData;

// Section states kept by the render loop from frame to frame.
struct PlayerGuiExtrasState {
    bool networkDetached = false;
    bool outputDetached = false;
};

struct PlayerGuiExtrasInputs {
    Config::StreamSettings* stream = nullptr;
    RealtimeVideoZirodava* zirodava = nullptr; // may be null: no output section
    // The output texture's size; 0 x 0 while there is none.
    Vec2i outputSize{0, 0};
    std::function<void()> bandwidthPanel;
    // The bandwidth regulator's per-group records, shown with the streamer's
    // link statistics (may be null).
    const RegulatorInputs* regulatorInputs = nullptr;
    SyncCounters* syncCounters = nullptr;
    // The links panel; without a manager the section lists the links as text.
    NetworkManager* network = nullptr;
    LinksPanelData* linksPanel = nullptr;
    // The audio sub-section of the output section: its title (with its fixed
    // GUI id) and its panel; no sub-section without a panel.
    std::string audioLabel;
    std::function<void()> audioPanel;
    // The streamer controls of the active scene's output alignments (the
    // automatic packer), after the audio sub-section; may be empty.
    std::function<void()> alignmentPanels;
};

// The size the output section is labelled and edited for: the output's, or
// 4096 x 2048 while there is no output texture.
Vec2i player_gui_output_size(Vec2i outputSize);

void draw_player_gui_extras(PlayerGuiExtrasState& state, const PlayerGuiExtrasInputs& inputs);

// "Camera Sync Stats" (only while syncing to a video source): dropped and
// late frames coloured by count, and "Reset Stats".
void draw_camera_sync_stats(bool syncToVideoSource, SyncCounters* counters);

} // namespace Kavo
