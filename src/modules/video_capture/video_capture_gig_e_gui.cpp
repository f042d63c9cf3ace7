// The stream panel of a GigE capture: camera, pixel format, start and stop,
// network settings with the frame statistics, and, while the camera is under
// control, presets, the settings master and the command channel's panel.
#include <cstdarg>
#include <iterator>

#include <imgui.h>

#include "gui/imgui_user.h"
#include "modules/video_capture/video_capture_gig_e_impl.h"
#include "math/color.h"
#include "utils/str.h"

namespace Kavo {

namespace {

// Ties the text shown in the "Pixel Format" combo to the value stored in the settings.
struct PixelFormatEntry {
    const char* text;
    VideoCaptureFormat format;
};

// The combo works with positions in this table, while the settings store the enum value, so
// entries can be reordered or added without touching saved settings. drawStreamGui searches by
// format to find the position and indexes the table again to write a choice back.
constexpr PixelFormatEntry kPixelFormats[] = {
    {"Raw (Bayer)", VideoCaptureFormat::raw},         {"Mono8", VideoCaptureFormat::mono8},
    {"Mono16", VideoCaptureFormat::mono16},           {"RGB", VideoCaptureFormat::rgb},
    {"BGR", VideoCaptureFormat::bgr},                 {"RGBA", VideoCaptureFormat::rgba},
    {"BGRA", VideoCaptureFormat::bgra},               {"YCbCr422 (UYVY)", VideoCaptureFormat::uyvy},
    {"YCbCr411 (UYYVYY)", VideoCaptureFormat::uyyvyy},
};

// The click is kept in a local because the probe call has to follow the button it refers to, and
// it runs on each draw, clicked or not.
bool button(const char* label) {
    const bool clicked = ImGui::Button(label);
    KavoProbeItem(label);
    return clicked;
}

// Declared apart from its definition because GCC and Clang do not accept the printf-check
// attribute behind IM_FMTARGS on a definition written this way. With it, the compiler checks the
// arguments against the format string.
void orange(const char* format, ...) IM_FMTARGS(1);
void orange(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ImGui::TextColoredV(im(color_orange()), format, args);
    va_end(args);
}

// Builds an integer entry for the presets below. Sync is none, so integer presets carry plain
// fixed values; only float_config lets the caller choose another sync method.
Config::GenicamIntegerConfig int_config(const char* name, i32 value) {
    Config::GenicamIntegerConfig c;
    c.name = name;
    c.value_a = value;
    c.value_b = 0;
    c.sync = Config::GenicamSyncMethod::none;
    return c;
}

Config::GenicamEnumerationConfig enum_config(const char* name, i64 value) {
    Config::GenicamEnumerationConfig c;
    c.name = name;
    c.value = value;
    return c;
}

Config::GenicamFloatConfig float_config(const char* name, r32 value, Config::GenicamSyncMethod sync) {
    Config::GenicamFloatConfig c;
    c.name = name;
    c.value = value;
    c.sync = sync;
    return c;
}

// Puts the claimed camera first and the discovered ones after it, so the current position is 0
// with a claim and -1 without. With A claimed and B and C discovered, the list is A, B, C, and
// picking position 2 stores C's serial. Only the serial and the restart flag change here; the
// claim itself is left to update.
void draw_camera_selector(VideoCaptureGigE::Impl& m, Config::PanoramaVideoStreamCaptureVideoGigE& g) {
    GigEDeviceList cameras;
    if (m.selectedCamera) {
        cameras.push_back(m.selectedCamera->camera());
    }
    DeviceDiscover* discover = m.engine != nullptr ? m.engine->getDeviceDiscover() : nullptr;
    if (discover != nullptr) {
        for (const GigEDeviceInfo& c : discover->getDeviceList(true)) {
            cameras.push_back(c);
        }
    }
    // Shown only when other cameras are there to choose from. With an empty list the message below
    // appears instead, and with no serial configured there is nothing to miss.
    if (!m.selectedCamera && !cameras.empty() && !g.serial.empty()) {
        orange("Selected camera (%s) not found", g.serial.c_str());
    }
    if (cameras.empty()) {
        orange("No cameras found");
        return;
    }
    // Must stay parallel to cameras, since the picked position is used to index that list.
    std::vector<std::string> names;
    for (const GigEDeviceInfo& c : cameras) {
        names.push_back(c.displayName);
    }
    int current = m.selectedCamera ? 0 : -1;
    // The check for a non-negative position keeps -1 (nothing selected) from being cast to a huge
    // index.
    if (KavoComboStrings("Camera", &current, names) && current >= 0) {
        g.serial = cameras[static_cast<std::size_t>(current)].serialNumber;
        m.restartPending = true;
    }
}

// Combines two things: state is how far the command channel has come, streamEnabled is what the
// user wants. Controlled with the wish set means the stream is still being brought up, so "Stop"
// is offered; Controlled without it offers "Start". States not listed draw nothing.
void draw_status(VideoCaptureGigE::Impl& m, GigEChannelState state) {
    switch (state) {
    case GigEChannelState::AccessDenied: orange("Resetting camera%s", busy_dots_text()); break;
    case GigEChannelState::RequestingControl: ImGui::Text("Trying to get exclusive camera access%s", busy_dots_text()); break;
    case GigEChannelState::Controlled:
        if (m.streamEnabled) {
            ImGui::Text("Exclusive camera access, trying to start stream%s", busy_dots_text());
            if (button("Stop")) {
                // Stopping before acquisition has begun also asks for a restart, unlike "Stop" in
                // the Acquiring state below.
                m.streamEnabled = false;
                m.restartPending = true;
            }
        } else if (button("Start")) {
            m.streamEnabled = true;
        }
        break;
    case GigEChannelState::Acquiring:
        // No restart here: the command channel, seeing no stream port, writes
        // AcquisitionStop and goes back to Controlled (where "Start" resumes). A
        // new channel would leave the camera streaming to a closed port.
        if (button("Stop")) {
            m.streamEnabled = false;
        }
        break;
    default: break;
    }
}

// TreePop may only be called when TreeNode returned true, hence the early return. The other tree
// sections in this panel follow the same rule.
void draw_camera_info(const GigEDeviceInfo& c) {
    if (!ImGui::TreeNode("Camera Info")) {
        return;
    }
    KavoLabel("Serial: %s", c.serialNumber.c_str());
    KavoLabel("Manufacturer: %s", c.manufacturerName.c_str());
    KavoLabel("Model: %s", c.modelName.c_str());
    KavoLabel("Version: %s", c.deviceVersion.c_str());
    KavoLabel("Camera Ip: %s", c.ipAddress.c_str());
    KavoLabel("Camera MAC Address: %s", c.macAddress.c_str());
    KavoLabel("Adapter Ip: %s", c.adapterAddress.c_str());
    ImGui::TreePop();
}

// Holds the stats lock until the function returns, so the graph, the counters and the percentages
// come from one consistent state and a reset cannot interleave with the receiving side. Keep slow
// work out of here, because whoever else needs the lock waits meanwhile.
void draw_stats(GvspSharedData& shared) {
    KavoLabel("Stats:");
    auto stats = shared.stats.lock();
    KavoGraph("Frame Fill Ratio", stats->fillRatios, 0.0f, 0.0f, true);
    // Fill ratios are fractions: an average of 0.985 is shown as 98.5 %.
    KavoLabel("Average Fill Ratio: %.01f %%", kavo_stats_of(stats->fillRatios).average * 100.0);
    const GigEFrameStatsPercent p = gige_frame_stats_percent(*stats);
    KavoLabel("Issued Frames: %d", stats->issuedFrames);
    KavoLabel("Incomplete Frames: %d (%.01f %%)", stats->incompleteFrames, p.incomplete);
    KavoLabel("Dropped Frames: %d (%.01f %%)", stats->droppedFrames, p.dropped);
    // Clears the three counters only. The fill ratios stay, so the graph and the average carry on
    // across a reset.
    if (button("Reset Stats")) {
        stats->issuedFrames = 0;
        stats->incompleteFrames = 0;
        stats->droppedFrames = 0;
    }
}

// Each block keeps one counter per packet. A zero counts as a drop and anything above one as a
// multiple, so counts of 1, 0, 2, 1 print as 4 packets, 1 drop, 1 multiple. The lock is held for
// the whole walk, which starts at the back of the container.
void draw_completion_history(GvspSharedData& shared) {
    if (!ImGui::TreeNode("Frame Completion History")) {
        return;
    }
    auto history = shared.framePacketCounts.lock();
    KavoCheckbox("Active", &history->active);
    KavoLabel("id: packets, drops, multiples");
    for (auto it = history->blocks.rbegin(); it != history->blocks.rend(); ++it) {
        i32 drops = 0;
        i32 multiples = 0;
        for (u8 c : it->counts) {
            drops += c == 0 ? 1 : 0;
            multiples += c > 1 ? 1 : 0;
        }
        KavoLabel("%6hu: %9d, %9d, %9d", it->blockId, static_cast<i32>(it->counts.size()), drops, multiples);
    }
    ImGui::TreePop();
}

void draw_network_settings(VideoCaptureGigE::Impl& m, Config::PanoramaVideoStreamCaptureVideoGigE& g) {
    if (!ImGui::TreeNode("Network Settings")) {
        return;
    }
    int mode = static_cast<int>(g.access_mode);
    // Indexed by the numeric value of GigEAccessMode, so the order of the texts has to follow the
    // enum.
    const char* const modes[] = {"Exclusive", "Monitor (Slave)"};
    if (KavoComboCStrings("Access Mode", &mode, modes, 2)) {
        g.access_mode = static_cast<Config::GigEAccessMode>(mode);
        m.restartPending = true;
    }
    // Tests the setting after the combo has run, so a switch to monitor shows these fields in the
    // same frame.
    if (g.access_mode == Config::GigEAccessMode::monitor) {
        std::string address;
        i32 port = 0;
        if (m.commandChannel->getStreamDestination(&address, &port)) {
            KavoLabel("Master Stream Destination: %s:%d", address.c_str(), port);
        } else {
            orange("Reading stream config from camera...");
        }
        if (KavoInputText("Multicast Interface IP", &g.multicast_interface)) {
            // A join made on the previous interface no longer matches the setting, so the joined
            // mark is dropped together with the restart request.
            m.monitorJoined = false;
            m.restartPending = true;
        }
        const std::string adapter = m.selectedCamera ? m.selectedCamera->camera().adapterAddress : "unknown";
        KavoTooltip("Override the network interface used to join the multicast group. Leave empty to use the "
                    "adapter IP (%s).",
                    adapter.c_str());
    }
    // A reference into the stream's settings: the widgets edit the configuration directly, and the
    // receiving side gets its own copy below.
    Config::GigEFrameCompletionSettings& completion = g.frame_completion_settings;
    bool changed = KavoDragPercent("Drop On Less Than", &completion.acceptable_issue_ratio, 0.0f, 100.0f,
                                   "%.01f %%");
    KavoTooltip("If less than this amount of data has arrived when the first packet of a subsequent frame arrive, "
                "a frame will be dropped.");
    // Uses |= and not a short-circuiting ||, which would skip drawing the checkbox in any frame
    // where the percentage was dragged.
    changed |= KavoCheckbox("Clear Buffers", &completion.clear_buffers_to_black);
    // The whole struct is copied under its lock, and only after an edit, so an idle panel does not
    // take this lock. The new values need no restart request.
    if (changed) {
        *m.sharedData.completionSettings.lock() = completion;
    }
    draw_stats(m.sharedData);
    draw_completion_history(m.sharedData);
    ImGui::TreePop();
}

// If the stored master is not among the candidates, the position stays -1 and the stored uuid is
// kept until the user picks another.
void draw_settings_master_selector(VideoCaptureGigE& self, VideoCaptureGigE::Impl& m,
                                   Config::PanoramaVideoStreamCaptureVideoGigE& g) {
    const std::vector<GigEMasterCandidate> candidates = gige_settings_master_candidates(self, m.owner);
    std::vector<std::string> shown;
    int current = -1;
    for (const GigEMasterCandidate& c : candidates) {
        if (c.uuid == g.master_camera) {
            // The size before push_back is the position this candidate is about to take.
            current = static_cast<int>(shown.size());
        }
        shown.push_back(c.shown);
    }
    if (KavoComboStrings("Settings Master", &current, shown) && current >= 0) {
        g.master_camera = candidates[static_cast<std::size_t>(current)].uuid;
    }
}

// Drawn only while the channel is Controlled or Acquiring; drawStreamGui checks this.
void draw_camera_settings(VideoCaptureGigE& self, VideoCaptureGigE::Impl& m,
                          Config::PanoramaVideoStreamCaptureVideoGigE& g) {
    if (!ImGui::TreeNode("Camera Settings")) {
        return;
    }
    if (button("Device Reset")) {
        m.commandChannel->resetDevice();
    }
    const std::vector<GigEStreamTemplate> templates = gige_stream_templates();
    std::vector<std::string> names;
    for (const GigEStreamTemplate& t : templates) {
        names.push_back(t.name);
    }
    // Starts at -1 on every draw, so the combo acts as a menu of actions and does not show which
    // preset was applied last.
    int picked = -1;
    if (KavoComboStrings("Template", &picked, names) && picked >= 0) {
        // Replaces the complete settings, including the stream packet size and any manual edits.
        // The settings master survives because it is stored outside genicam_config.
        g.genicam_config = templates[static_cast<std::size_t>(picked)].settings;
        m.restartPending = true;
    }
    draw_settings_master_selector(self, m, g);
    m.commandChannel->drawSettingsGui(g.genicam_config);
    ImGui::TreePop();
}

} // namespace

// Both shares use issued + dropped as their base: 90 issued, 9 incomplete and 10 dropped give 9 %
// and 10 %. Without issued frames both stay 0, even if some were dropped. The sum is formed in
// r64, so large counters cannot overflow i32.
GigEFrameStatsPercent gige_frame_stats_percent(const GvspFrameStats& stats) {
    GigEFrameStatsPercent p;
    if (stats.issuedFrames < 1) {
        return p;
    }
    const r64 total = static_cast<r64>(stats.issuedFrames) + stats.droppedFrames;
    p.incomplete = stats.incompleteFrames * 100.0 / total;
    p.dropped = stats.droppedFrames * 100.0 / total;
    return p;
}

std::vector<GigEStreamTemplate> gige_stream_templates() {
    using S = Config::GenicamSyncMethod;
    // The entries are filled by index, so adding a preset means raising this size too.
    std::vector<GigEStreamTemplate> t(4);
    t[0].name = "Empty";
    t[0].settings.stream_packet_size = 1400;

    t[1].name = "IDS Master";
    t[1].settings.stream_packet_size = 8968;
    t[1].settings.integer_configs = {int_config("BrightnessAutoTarget", 45), int_config("OffsetX", 160),
                                     int_config("PWMDutyCycle", 50), int_config("Width", 1600)};
    t[1].settings.enumeration_configs = {
        enum_config("BrightnessAutoExposureTimeLimitMode", 1), enum_config("ExposureAuto", 2),
        enum_config("GainAuto", 2), enum_config("LineMode", 1), enum_config("LineSelector", 1),
        enum_config("LineSource", 101), enum_config("PWMSelector", 0), enum_config("PWMTriggerSource", 1),
        enum_config("TriggerActivation", 0), enum_config("TriggerMode", 1), enum_config("TriggerSelector", 10),
        enum_config("TriggerSource", 5)};
    // ExposureTime and Gain are polled from the device here, and the "IDS Slave" preset takes the
    // same two features from its master. Keep the names in both presets identical when changing
    // either.
    t[1].settings.float_configs = {float_config("ExposureTime", 10000.0f, S::poll_from_device),
                                   float_config("Gain", 1.0f, S::poll_from_device),
                                   float_config("PWMFrequency", 40.0f, S::none)};

    t[2].name = "IDS Slave";
    t[2].settings.stream_packet_size = 8968;
    t[2].settings.integer_configs = {int_config("OffsetX", 160), int_config("Width", 1600)};
    t[2].settings.enumeration_configs = {enum_config("ExposureAuto", 0),      enum_config("GainAuto", 0),
                                         enum_config("GainSelector", 10),     enum_config("TriggerActivation", 0),
                                         enum_config("TriggerMode", 1),       enum_config("TriggerSelector", 10),
                                         enum_config("TriggerSource", 5)};
    // The counterpart of the polled values in "IDS Master"; this preset relies on a capture being
    // chosen under "Settings Master".
    t[2].settings.float_configs = {float_config("ExposureTime", 10000.0f, S::get_from_master),
                                   float_config("Gain", 1.0f, S::get_from_master)};

    t[3].name = "IDS Free Running";
    t[3].settings.stream_packet_size = 8968;
    t[3].settings.integer_configs = {int_config("BrightnessAutoTarget", 45), int_config("OffsetX", 160),
                                     int_config("Width", 1600)};
    // TriggerMode is 0 here and 1 in the two presets above, and there are no line, PWM or float
    // entries.
    t[3].settings.enumeration_configs = {enum_config("BrightnessAutoExposureTimeLimitMode", 1),
                                         enum_config("ExposureAuto", 2), enum_config("GainAuto", 2),
                                         enum_config("TriggerMode", 0)};
    return t;
}

// Lists the owner's captures in the owner's order, leaving out other capture kinds and the capture
// itself, which is recognized by its uuid. Without an owner the list is empty.
std::vector<GigEMasterCandidate> gige_settings_master_candidates(VideoCaptureGigE& self, CaptureOwner* owner) {
    std::vector<GigEMasterCandidate> out;
    if (owner == nullptr) {
        return out;
    }
    std::string label = owner->getCaptureOwnerLabel();
    if (label.empty()) {
        label = "(unnamed)";
    }
    for (VideoCaptureBase* c : owner->listCaptures()) {
        if (dynamic_cast<VideoCaptureGigE*>(c) == nullptr || c->getCaptureUuid() == self.getCaptureUuid()) {
            continue;
        }
        GigEMasterCandidate candidate;
        candidate.key = label + ":" + std::to_string(c->getStreamId());
        candidate.uuid = c->getCaptureUuid();
        // With the label "main@cam" and stream id 2 this gives "main@cam:2 (GigE)".
        candidate.shown = candidate.key + " (" + c->getName() + ")";
        out.push_back(std::move(candidate));
    }
    return out;
}

void VideoCaptureGigE::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamCaptureVideoGigE& g = stream->typeData.video.capture.implData.gig_e;
    // Interest is registered on each draw, before the selector reads the device list. Without an
    // engine or a discovery service, the selector can offer only the camera already claimed.
    if (m.engine != nullptr && m.engine->getDeviceDiscover() != nullptr) {
        m.engine->getDeviceDiscover()->registerInterest(discovery_kind_gig_e);
    }
    draw_camera_selector(m, g);

    // A stored format that is missing from the table shows as the first entry, but the setting is
    // not changed until the user picks something.
    int format = 0;
    for (std::size_t i = 0; i < std::size(kPixelFormats); ++i) {
        if (kPixelFormats[i].format == g.pixel_format) {
            format = static_cast<int>(i);
        }
    }
    std::vector<std::string> formats;
    for (const PixelFormatEntry& f : kPixelFormats) {
        formats.push_back(f.text);
    }
    if (KavoComboStrings("Pixel Format", &format, formats) && format >= 0) {
        g.pixel_format = kPixelFormats[format].format;
    }
    KavoCheckbox("Restart On Stall", &g.restart_on_stall);

    // Read once, so the status line and the decision to show the camera settings agree within a
    // frame.
    const GigEChannelState state = m.commandChannel->getState();
    draw_status(m, state);
    if (m.selectedCamera) {
        draw_camera_info(m.selectedCamera->camera());
    }
    draw_network_settings(m, g);
    if (state == GigEChannelState::Controlled || state == GigEChannelState::Acquiring) {
        draw_camera_settings(*this, m, g);
    }
}

} // namespace Kavo
