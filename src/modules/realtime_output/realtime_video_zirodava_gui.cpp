// The streamer's output panel: start and stop, the encoder settings while
// stopped (a changed resolution, bitrate, codec or encoder setting makes a
// new back-end at once), the live figures while started, forward error
// correction and the sync to a video source in both, the bandwidth control
// header (the regulator's panel and the per-link statistics) and the
// coded-data dump with its save-path picker.
#include <cstdio>
#include <string>

#include "common/encoder_settings_utils.h"
#include "common/gui_common.h"
#include "gui/imgui_user.h"
#include "modules/realtime_output/realtime_video_zirodava.h"
#include "modules/video_encoder/nvenc/nvenc_settings_gui.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/pod_ringbuf.h"

namespace Kavo {

namespace {

const char* stopping_dots() {
    // The returned pointer lies inside a string literal, which lives as long as the program, so
    // the caller need not copy it.
    const i32 dots = static_cast<i32>(time_now_seconds() * 3.0) % 4;
    return &"..."[3 - dots];
}

r32 newest(const PodRingbuf<r32>& ring) {
    // An empty ring has no last entry to read, so it gives 0.
    return ring.len > 0 ? ring.at(ring.len - 1) : 0.0f;
}

r32 graph_max(const PodRingbuf<r32>& ring) {
    r32 m = 0.0f;
    for (i32 i = 0; i < ring.len; ++i) {
        m = std::max(m, ring.at(i));
    }
    // Leaves a fifth of head room above the highest value: a peak of 5 gives 6. An empty or
    // all-zero ring gives 1, so the graph's range never collapses to nothing.
    return m > 0.0f ? m * 1.2f : 1.0f;
}

// Per scene: its own encode size with the same rules as the custom size.
bool draw_scene_resolutions(Config::VideoEncoderSettings* enc) {
    bool changed = false;
    for (Config::SceneResolution& scene : enc->scene_resolution) {
        // Every scene draws widgets with the same labels; the entry's address keeps their ImGui
        // IDs apart.
        ImGui::PushID(&scene);
        ImGui::Text("Scene: %i", scene.scene_id);
        // The edit goes into a copy and is stored only after the custom-size rules are applied.
        // The comparison is with the stored size, so a stored size that breaks the rules is
        // corrected and reported as a change even if nobody touched it.
        int size[2] = {scene.width, scene.height};
        KavoDragInt2("Resolution", size, 1.0f, 160, 8192, "%d");
        const Vec2i constrained = constrain_custom_resolution(*enc, Vec2i{size[0], size[1]});
        if (constrained.x != scene.width || constrained.y != scene.height) {
            scene.width = constrained.x;
            scene.height = constrained.y;
            changed = true;
        }
        // 1080 % 32 is 24, so the hint appears; 1088 is 34 x 32 and passes. It matters only with
        // intra refresh and is advice: the height stays as it is until the button is pressed.
        if (enc->intra_refresh && scene.height % 32 != 0) {
            ImGui::TextColored(im(color_orange()),
                               "The selected height is not optimal.\nPlease choose a multiple of 32.");
            if (ImGui::IsItemHovered()) {
                KavoTooltip("NVENC produces a more even bitstream if the height is a multiple of 32");
            }
            if (ImGui::Button("Fix Height")) {
                scene.height = fixed_intra_refresh_height(scene.height);
                changed = true;
            }
        }
        ImGui::PopID();
    }
    return changed;
}

} // namespace

std::string RealtimeVideoZirodava::getGuiLabel(Vec2i size) const {
    return getHeaderText(size);
}

// The start and stop buttons only write the shared run flag, and do_start carries the change out.
// The result can be true only in the Stopped state, the one place where the panel makes a new
// back-end.
bool RealtimeVideoZirodava::drawGui(Config::StreamSettings& settings, Vec2i size,
                                    const std::function<void()>& bandwidthPanel,
                                    const RegulatorInputs* regulatorInputs) {
    Config::RealtimeZirodavaSettings& rt = settings.typeData.realtime_nvenc_gstreamer;
    Config::VideoEncoderSettings& enc = rt.encoder_settings;
    const bool configurator = services_.configurator != nullptr && services_.configurator->connected();
    const bool bandwidthControl = settings.bandwidth_control.enable;
    const std::vector<std::unique_ptr<Scene>>* scenes = services_.scenes ? services_.scenes() : nullptr;
    bool recreated = false;

    // Drawn in every state, but the result is used only for the Start button's tooltip.
    const bool nonOptimal = nvenc_draw_latency_warnings(enc);
    switch (state_) {
    case ZirodavaState::Stopped: {
        if (ImGui::Button("Start") && services_.runState != nullptr) {
            *services_.runState = true;
        }
        // IsItemHovered refers to the item drawn last, so this has to stay directly after the
        // button.
        if (nonOptimal && ImGui::IsItemHovered()) {
            KavoTooltip("Non optimal settings detected. Please see warnings above");
        }
        // Collected with |=, which evaluates its right side every time: with a short-circuiting ||
        // the widgets after the first change would not be drawn in that frame.
        bool changed = false;
        if (enc.use_scene_specific_resolution) {
            changed |= draw_scene_resolutions(&enc);
        } else {
            changed |= nvenc_draw_resolution_gui(&enc);
        }
        // Not counted as a change, since beginFrame looks the size up anew for each frame.
        KavoCheckbox("Scene Specific Resolution", &enc.use_scene_specific_resolution);
        changed |= nvenc_draw_bitrate_gui(&enc, size, configurator);
        if (!bandwidthControl) {
            KavoDragInt("Packet Size", &rt.packet_size, 1.0f, 64, 16384, "%d", ImGuiSliderFlags_AlwaysClamp);
        }
        KavoCheckbox("Grayscale", &rt.grayscale_output);
        draw_fec_gui(&settings.bandwidth_control);
        changed |= draw_sync_gui(&rt, scenes);
        char header[128];
        std::snprintf(header, sizeof(header), "Encoder Settings (%s)###_rt_nvenc_encoder_settings",
                      codec_display_name(enc.codec));
        if (ImGui::CollapsingHeader(header)) {
            changed |= nvenc_draw_codec_gui(&enc, configurator);
        }
        // One rebuild for all the edits of this frame. recreated is set even when init fails;
        // hasBackend() is then false and the run flag is cleared, which also cancels a Start
        // pressed in the same frame.
        if (changed) {
            // A new back-end for the new settings, still stopped.
            init(settings, false);
            recreated = true;
        }
        break;
    }
    case ZirodavaState::Stopping:
        ImGui::TextColored(im(color_grey()), "Stopping %s", stopping_dots());
        break;
    case ZirodavaState::Started: {
        if (ImGui::Button("Stop") && services_.runState != nullptr) {
            *services_.runState = false;
        }
        if (configurator && ImGui::IsItemHovered()) {
            KavoTooltip("WARNING: Zirodava Configurator will close if Output is stopped!");
        }
        // The size settled by the last beginFrame, which a client's request, the scale or the
        // encoder's limit can make differ from the settings.
        ImGui::Text("Current resolution: %dx%d", encodeSize_.x, encodeSize_.y);
        ImGui::Text("Codec: %s", codec_display_name(enc.codec));
        draw_rate_graphs(bitrateHistory_, frameRateHistory_);
        char label[32];
        if (encodeTimeHistory_.len > 0) {
            std::snprintf(label, sizeof(label), "Encode %.1f ms", static_cast<double>(newest(encodeTimeHistory_)));
        } else {
            std::snprintf(label, sizeof(label), "Encode - ms");
        }
        KavoGraph(label, encodeTimeHistory_, 0.0f, graph_max(encodeTimeHistory_), true);
        // The result is not needed here: beginFrame reads the bitrate every frame and reconfigures
        // the running back-end, so no new one has to be made.
        nvenc_draw_bitrate_gui(&enc, size, configurator);
        if (!bandwidthControl) {
            KavoDragInt("Max Packet Size", &rt.packet_size, 1.0f, 64, 2047, "%d", ImGuiSliderFlags_AlwaysClamp);
        }
        KavoCheckbox("Grayscale", &rt.grayscale_output);
        draw_fec_gui(&settings.bandwidth_control);
        draw_sync_gui(&rt, scenes);
        break;
    }
    }

    // Both texts share the ID after "###", so the section stays open or closed when bandwidth
    // control is switched.
    const char* bandwidthHeader = bandwidthControl ? "Bandwidth Control (Enabled)###_bandwidth_control"
                                                   : "Bandwidth Control (Disabled)###_bandwidth_control";
    if (ImGui::CollapsingHeader(bandwidthHeader)) {
        // Calling an empty std::function throws, so a caller may leave the panel out.
        if (bandwidthPanel) {
            bandwidthPanel();
        }
        draw_link_stats_gui(rt.net_settings.links, settings.bandwidth_control, regulatorInputs, linkStats_);
    }

    const char* dumpHeader = rt.coded_output_enable ? "Save Coded Data To File (Active)###_save_coded_to_file"
                                                    : "Save Coded Data To File###_save_coded_to_file";
    if (ImGui::CollapsingHeader(dumpHeader)) {
        // The Start and Stop buttons below have the same labels as those of the output; the pushed
        // ID keeps ImGui from mixing them up.
        ImGui::PushID("_save_coded_to_file");
        if (rt.coded_output_enable) {
            if (ImGui::Button("Stop")) {
                // The flag has to go off together with the file, or the next encodeAndStream would
                // open it again.
                rt.coded_output_enable = false;
                closeDump();
            }
            // Printed as plain text, and through "%s" in the tooltip, so a percent sign in a path
            // is not read as a format. The path is set when encodeAndStream opens the file, so
            // right after Start it can still be the previous one or empty.
            ImGui::TextUnformatted(dumpPath_.c_str());
            if (ImGui::IsItemHovered()) {
                KavoTooltip("%s", dumpPath_.c_str());
            }
        } else {
            if (ImGui::Button("Start")) {
                // Only sets the flag; the file is opened by the next encodeAndStream that has a
                // back-end, which clears the flag again if opening fails.
                rt.coded_output_enable = true;
            }
            KavoPickedPath picked;
            if (KavoSaveFilePicker("Coded file save path", "h265", saveDialog_, &picked)) {
                rt.coded_output_file_name = picked.path;
            }
            KavoInputText("Save path", &rt.coded_output_file_name);
            KavoCheckbox("Overwrite existing", &rt.coded_output_overwrite_existing);
        }
        ImGui::PopID();
    }
    return recreated;
}

} // namespace Kavo
