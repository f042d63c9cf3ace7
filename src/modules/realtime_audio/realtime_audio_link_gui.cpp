// The realtime audio link's panel: start and stop both directions, choose the
// capture device, period, mode and bitrate, tune the receiver, set up audio
// processing and watch the statistics. Render thread only.
#include <imgui.h>

#include <vector>

#include "config/field_bounds.h"
#include "gui/imgui_user.h"
#include "modules/realtime_audio/realtime_audio_link_impl.h"
#include "math/color.h"
#include "utils/str.h"

namespace Kavo {

namespace {

// Both period combos index this table with the integer value of encoder_settings.period, so the
// rows must stay in the enum's order, and the literal 7 passed with it must match its length. The
// times assume 48 kHz: 256 frames / 48000 = 5.33 ms.
const char* const period_names[] = {"2.5 ms, 120 frames",    "5.0 ms, 240 frames",  "~5.33 ms, 256 frames",
                                    "10.0 ms, 480 frames",   "~10.67 ms, 512 frames", "20.0 ms, 960 frames",
                                    "21.33 ms, 1024 frames"};
const char* const mode_names[] = {"CBR", "VBR"};
// The combos below take the lengths of these two tables as the literals 4 and 5; a new level needs
// its row here, in enum order, and a larger count there.
const char* const echo_names[] = {"None", "Low", "Moderate", "High"};
const char* const noise_names[] = {"None", "Low", "Moderate", "High", "Very High"};

ImVec4 warning_color() {
    return im(color_orange());
}

// The text goes through "%s", so a percent sign in a message is printed and not read as a format.
void warn(const char* text) {
    ImGui::TextColored(warning_color(), "%s", text);
}

// A stored value outside the table gives "?" instead of a read past its end: with count 7, value 6
// is the last name and 7 or -1 gives "?".
const char* name_in(const char* const names[], int count, int value) {
    return value >= 0 && value < count ? names[value] : "?";
}

void warn_processing_period(const Config::RealtimeAudioSettings& settings) {
    if (settings.enable_audio_processing && settings.encoder_settings.period != Config::RealtimeAudioSamplePeriod::p_e_r_i_o_d_480) {
        warn("Audio Processing requires 480 frames sample period");
    }
}

// Callback for KavoCombo, whose data pointer is the device vector itself. The returned text points
// into that vector, so the vector must stay alive and unchanged while the combo draws, and index
// must lie inside it.
bool device_name_getter(void* data, int index, const char** text) {
    const auto* list = static_cast<const std::vector<Config::RealtimeAudioDevice>*>(data);
    *text = (*list)[static_cast<size_t>(index)].short_desc.c_str();
    return true;
}

// Callers hold the statistics lock while this draws, since values refers to the buffer inside the
// locked AudioStats.
void stats_graph(const char* id, const PodRingbuf<r32>& values) {
    KavoSetCursorX(KavoGuiScale(140.0f));
    ImGui::PushItemWidth(KavoGuiScale(235.0f));
    KavoGraph(id, values, 0.0f, 0.0f, true);
    ImGui::PopItemWidth();
}

} // namespace

// ImGui derives the id from the part starting at "###" alone, so the visible title may change with
// the state while the window keeps its identity. With both directions up the short form is "Audio
// (Sending) (Receiving)###_audio_streaming".
std::string RealtimeAudioLink::getGuiLabel(bool longTitle) const {
    std::string label = longTitle ? "Audio Streaming" : "Audio";
    if (isSending()) {
        label += " (Sending)";
    }
    if (isReceiving()) {
        label += " (Receiving)";
    }
    return label + "###_audio_streaming";
}

// Needs a valid link, as impl_ is used without a test. Without an initialized audio system the
// warning replaces all three sections.
void RealtimeAudioLink::drawGui(Config::RealtimeAudioSettings& settings) {
    if (!impl_->audio->isInitialized()) {
        warn("Failed to initialize audio system");
        return;
    }
    drawProcessingGui(settings);
    drawSendGui(settings);
    drawReceiveGui(settings);
}

void RealtimeAudioLink::drawProcessingGui(Config::RealtimeAudioSettings& settings) {
    Impl& d = *impl_;
    // Copied on every draw, before the node is tested, so a setting changed outside this panel
    // takes effect even while the section is collapsed.
    d.processingEnabled = settings.enable_audio_processing;
    if (ImGui::TreeNodeEx("Audio Processing", 0)) {
        bool changed = KavoCheckbox("Enable", &settings.enable_audio_processing);
        auto& p = settings.audio_processor_settings;
        int echo = static_cast<int>(p.echo_cancellation_level);
        if (KavoComboCStrings("Echo Cancellation", &echo, echo_names, 4)) {
            p.echo_cancellation_level = static_cast<Config::AudioProcessingEchoCancellationLevel>(echo);
            changed = true;
        }
        int noise = static_cast<int>(p.noise_suppression_level);
        if (KavoComboCStrings("Noise Suppression", &noise, noise_names, 5)) {
            p.noise_suppression_level = static_cast<Config::AudioProcessingNoiseSuppressionLevel>(noise);
            changed = true;
        }
        const auto gain = KAVO_FIELD_BOUNDS(Config::AudioProcessorSettings, gain_control_compression_db);
        // The |= has no short circuit, so the widget is drawn even when an earlier control has
        // already set changed; with || it would vanish for that frame.
        changed |= KavoDragInt("Compression Gain", &p.gain_control_compression_db, 0.1f, gain.low, gain.high, "%d dB");
        if (changed) {
            // The settings are stored before the flag is raised, so whoever sees the flag finds
            // the new values. In the other order the flag could be consumed with the old ones.
            d.audioProcessorConfig.set(p);
            d.processorConfigChanged = true;
            // The copy at the top ran before the checkbox was drawn; repeating it applies a toggle
            // in this frame and not the next.
            d.processingEnabled = settings.enable_audio_processing;
        }
        ImGui::TreePop();
    }
    // Outside the node, so the warning shows even when the section is collapsed.
    warn_processing_period(settings);
}

void RealtimeAudioLink::drawBitrateGui(Config::RealtimeAudioSettings& settings) {
    const auto bitrate = KAVO_FIELD_BOUNDS(Config::RealtimeAudioEncoderSettings, bitrate);
    // Whole kilobits are edited while bits per second are stored. A stored 64500 shows as 64 and
    // stays 64500 until the value is dragged; dragging to 65 stores 65000.
    int kbps = settings.encoder_settings.bitrate / 1000;
    if (KavoDragInt("Target Bitrate##AudioZirodava", &kbps, 0.1f, bitrate.low / 1000, bitrate.high / 1000, "%d kbps")) {
        settings.encoder_settings.bitrate = kbps * 1000;
        // The setting serves the next start, the atomic a sender that is already running.
        impl_->send.bitrate = settings.encoder_settings.bitrate;
    }
}

// Draws one of three states: sending, wanted but not yet up, or stopped. The sending thread gets
// its encoder settings and device by value at start, so while it runs those are shown read-only
// and only bitrate and statistics can be changed.
void RealtimeAudioLink::drawSendGui(Config::RealtimeAudioSettings& settings) {
    Impl& d = *impl_;
    if (!ImGui::TreeNodeEx("Send", ImGuiTreeNodeFlags_DefaultOpen)) {
        return;
    }
    if (isSending()) {
        if (ImGui::Button("Stop Sending##AudioZirodava")) {
            stopSend();
        }
        KavoInactiveCheckbox("Auto Start", settings.auto_start_sender);
        KavoInactiveCheckbox("Use Default", settings.use_default_capture_device);
        // A local copy keeps the strings alive for the c_str() calls below.
        const Config::RealtimeAudioDevice shown =
            settings.use_default_capture_device ? d.audio->getDefaultCaptureDevice() : settings.device;
        KavoInactiveCombo("Device", shown.short_desc.c_str());
        KavoTooltip("%s", shown.description.c_str());
        KavoInactiveCombo("Period", name_in(period_names, 7, static_cast<int>(settings.encoder_settings.period)));
        KavoInactiveCombo("Mode", name_in(mode_names, 2, static_cast<int>(settings.encoder_settings.mode)));
        drawBitrateGui(settings);
        bool show = d.send.showStatistics;
        if (KavoCheckbox("Show Stats##CaptureGui", &show)) {
            d.send.showStatistics = show;
        }
        if (show) {
            // Nanoseconds to milliseconds: 5000000 / 1e6 shows as 5.00 ms.
            ImGui::Text("Device Latency: %.2f ms", static_cast<double>(d.send.deviceLatencyNs.load()) / 1e6);
            // The lock lasts to the end of this block, so numbers and graphs come from the same
            // state; keep slow work out of it.
            auto stats = d.send.stats.lock();
            ImGui::Text("Encode: %.1f µs", static_cast<double>(stats->timeUs.back()));
            stats_graph("##encodeTimeUs", stats->timeUs);
            ImGui::Text("Bitrate: %.1f kbps", static_cast<double>(stats->kbps.back()));
            // The id speaks of bytes, but the plotted values are kbps.
            stats_graph("##packetSizeBytes", stats->kbps);
        }
        ImGui::TreePop();
        return;
    }
    if (d.sendWanted) {
        ImGui::TextColored(warning_color(), "Trying to start%s", busy_dots_text());
        ImGui::SameLine(KavoGuiScale(330.0f));
        if (ImGui::Button("Stop##AudioSend")) {
            // The thread is not up here, so withdrawing the wish is what keeps update from
            // starting it again.
            d.sendWanted = false;
        }
    } else if (!settings.device.id.empty() || settings.use_default_capture_device) {
        if (ImGui::Button("Start Sending##AudioZirodava")) {
            startSend(settings);
        }
    } else {
        ImGui::TextUnformatted("Please select a device from the list");
    }
    std::vector<Config::RealtimeAudioDevice> devices = d.audio->getCaptureDevices();
    if (devices.empty()) {
        warn("No devices found");
    } else {
        KavoCheckbox("Auto Start", &settings.auto_start_sender);
        KavoCheckbox("Use Default", &settings.use_default_capture_device);
        // Entry 0 is a blank device meaning no selection, so real devices start at index 1. It
        // must be inserted after the empty test, which would otherwise never succeed.
        devices.insert(devices.begin(), Config::RealtimeAudioDevice{});
        if (settings.use_default_capture_device) {
            const auto def = d.audio->getDefaultCaptureDevice();
            KavoInactiveCombo("Device##AudioZirodava", def.short_desc.c_str());
            KavoTooltip("%s", def.description.c_str());
        } else {
            // If the stored device is not in the list, current stays 0 and the blank entry is
            // shown, but settings.device is kept until the user picks something, so an unplugged
            // device is not forgotten.
            int current = 0;
            for (size_t i = 1; i < devices.size(); ++i) {
                if (devices[i].id == settings.device.id) {
                    current = static_cast<int>(i);
                }
            }
            if (KavoCombo("Device##AudioZirodava", &current, device_name_getter, &devices,
                          static_cast<int>(devices.size()))) {
                // Picking entry 0 stores the blank device and so clears the choice.
                settings.device = devices[static_cast<size_t>(current)];
            }
            if (settings.device.id.empty()) {
                KavoTooltip("Select a device");
            } else {
                KavoTooltip("%s", settings.device.description.c_str());
            }
        }
        // Period and mode are only written to the settings here; they reach the encoder at the
        // next start.
        int period = static_cast<int>(settings.encoder_settings.period);
        if (KavoComboCStrings("Period##AudioZirodava", &period, period_names, 7)) {
            settings.encoder_settings.period = static_cast<Config::RealtimeAudioSamplePeriod>(period);
        }
        int mode = static_cast<int>(settings.encoder_settings.mode);
        if (KavoComboCStrings("Mode##AudioZirodava", &mode, mode_names, 2)) {
            settings.encoder_settings.mode = static_cast<Config::AudioEncodeMode>(mode);
        }
        warn_processing_period(settings);
        drawBitrateGui(settings);
    }
    ImGui::TreePop();
}

// Drawn both while receiving and while stopped. Each tuning value goes to the settings, to be
// kept, and to its atomic, which a running thread reads at its next loop; Auto Start has no live
// counterpart.
void RealtimeAudioLink::drawReceiveSettingsGui(Config::RealtimeAudioSettings& settings) {
    Impl& d = *impl_;
    KavoCheckbox("Auto Start", &settings.auto_start_receiver);
    if (KavoCheckbox("Reorder Buffer", &settings.enable_reorder_buffer)) {
        d.receive.reorderEnabled = settings.enable_reorder_buffer;
    }
    using Audio = Config::RealtimeAudioSettings;
    const auto reorder = KAVO_FIELD_BOUNDS(Audio, reorder_buffer_packets);
    const auto buffer = KAVO_FIELD_BOUNDS(Audio, buffer_limit_ms);
    const auto invalid = KAVO_FIELD_BOUNDS(Audio, max_invalid_packets_in_a_row);
    if (KavoDragInt("Reorder Packets", &settings.reorder_buffer_packets, 0.1f, reorder.low, reorder.high, "%d")) {
        d.receive.reorderPackets = settings.reorder_buffer_packets;
    }
    if (KavoDragInt("Receive Buffer", &settings.buffer_limit_ms, 0.1f, buffer.low, buffer.high, "%d ms")) {
        // At 48 kHz a limit of 50 ms corresponds to 2400 frames.
        d.receive.bufferLimitMs = settings.buffer_limit_ms;
    }
    KavoTooltip("Increase to avoid audio artifacts on networks with high jitter/variance");
    if (KavoDragInt("Max Invalid Packets In A Row", &settings.max_invalid_packets_in_a_row, 0.1f, invalid.low,
                    invalid.high, "%d")) {
        d.receive.maxInvalidInARow = settings.max_invalid_packets_in_a_row;
    }
}

void RealtimeAudioLink::drawReceiveGui(Config::RealtimeAudioSettings& settings) {
    Impl& d = *impl_;
    if (!ImGui::TreeNodeEx("Receive", ImGuiTreeNodeFlags_DefaultOpen)) {
        return;
    }
    if (isReceiving()) {
        if (ImGui::Button("Stop Receiving##AudioZirodava")) {
            stopReceive();
        }
        KavoInactiveCombo("Device", d.audio->getDefaultOutputDevice().short_desc.c_str());
        if (!d.receive.playing) {
            ImGui::TextColored(warning_color(), "No audio output: received audio is recorded, not played");
        }
        float volume = d.receive.outputVolume;
        if (KavoDragPercent("Volume", &volume, 0.0f, 100.0f, "%.01f %%")) {
            // Both copies are needed: update applies the volume from the settings every frame, so
            // a change made only to the live value would be overwritten.
            settings.outputVolume = volume;
            d.receive.outputVolume = volume;
        }
        drawReceiveSettingsGui(settings);
        bool show = d.receive.showStatistics;
        if (KavoCheckbox("Show Stats##OutputGui", &show)) {
            d.receive.showStatistics = show;
        }
        if (show) {
            auto stats = d.receive.stats.lock();
            // 960 frames / 48000 * 1000 shows as 20.0 ms; before the first decoded frame
            // lastFrames is 0 and the period reads 0.0 ms.
            ImGui::Text("Period: %.1f ms, %d frames", static_cast<double>(stats->lastFrames) / 48000.0 * 1000.0,
                        stats->lastFrames);
            ImGui::Text("Decode: %.1f µs", static_cast<double>(stats->timeUs.back()));
            stats_graph("##decodeTimeUs", stats->timeUs);
            ImGui::Text("Bitrate: %.1f kbps", static_cast<double>(stats->kbps.back()));
            stats_graph("##bitrateKbps", stats->kbps);
        }
    } else {
        if (d.receiveWanted) {
            ImGui::TextColored(warning_color(), "Trying to start%s", busy_dots_text());
            ImGui::SameLine(KavoGuiScale(330.0f));
            if (ImGui::Button("Stop##AudioReceive")) {
                // As on the sending side, clearing the wish ends the restarts made by update.
                d.receiveWanted = false;
            }
        } else if (ImGui::Button("Start Receiving##AudioZirodava")) {
            startReceive(settings);
        }
        drawReceiveSettingsGui(settings);
    }
    // Both branches above meet here, so neither may return early without its own TreePop.
    ImGui::TreePop();
}

} // namespace Kavo
