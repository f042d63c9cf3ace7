/*
 * Draws settings and statistics panels with Dear ImGui in immediate mode: a draw function reads
 * the caller's record, submits widgets and writes edits straight back into it. No state is kept
 * here between calls; whether a tree is open lives in ImGui under the widget's ID. PushID and an
 * open TreeNode need their matching pops, and IsItemHovered has to follow its widget directly. The
 * bitrate panel takes its effective figure from target_bitrate, while the link panel only reads
 * stored samples.
 */
#include "common/gui_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/encoder_settings_utils.h"
#include "config/field_bounds.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "services/entity_register/stream_selector.h"
#include "math/color.h"

namespace Kavo {

namespace {

// NoRoundToFormat keeps small values usable: rounded to "%.03f", the lower end of 0.00001 Mbps
// would become 0.
constexpr ImGuiSliderFlags kBitrateFlags =
    ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_NoRoundToFormat;

ImVec4 im_color(const Vec4& c) {
    return ImVec4(c.x, c.y, c.z, c.w);
}

} // namespace

double bitrate_mbps_per_megapixel(i64 bitrate, Vec2i size) {
    // The sides are turned into thousands of pixels first, so the product is in megapixels and
    // cannot overflow an int. 8000000 bit/s at 1920x1080 is 8 / 2.0736, about 3.86. Unlike
    // bitrate_per_pixel, the result is not normalized to 30 fps.
    const double megapixels = (static_cast<double>(size.x) / 1000.0) * (static_cast<double>(size.y) / 1000.0);
    if (!(megapixels > 0.0)) {
        return 0.0;
    }
    return (static_cast<double>(bitrate) / 1.0e6) / megapixels;
}

bool draw_bitrate_gui(Config::VideoEncoderSettings* settings, Vec2i outputSize, bool hideHints) {
    bool changed = false;
    if (!settings->bitrate_per_pixel.has_value()) {
        const double perMegapixel = bitrate_mbps_per_megapixel(settings->bitrate, outputSize);
        changed |= KavoDragFloatOption("Per Megapixel Bitrate", &settings->bitrate_per_pixel.tag,
                                       &settings->bitrate_per_pixel.value, 1.0f, 0.01f, 0.001f, 10.0f,
                                       "%.02f Mbps/MP", kBitrateFlags);
        if (ImGui::IsItemHovered()) {
            KavoTooltip("When auto packing is enabled it is recommended to set bitrate per megapixel of video "
                        "output.\nThe current target bitrate and resolution is %.02f Mbps/MP",
                        perMegapixel);
        }
        if (perMegapixel > 3.0 && !hideHints) {
            ImGui::TextColored(im_color(color_orange()), "Current target bitrate is %.02f Mbps/MP sent video\nAbove 3 Mbps/MP doesn't usually "
                        "improve quality",
                        perMegapixel);
        }
        // Asked again because the option widget above is given the tag and may have just switched
        // the mode; the fixed bitrate is then no longer the one in use.
        if (!settings->bitrate_per_pixel.has_value()) {
            float mbps = static_cast<float>(static_cast<double>(settings->bitrate) / 1.0e6);
            if (KavoDragFloat("Target Bitrate", &mbps, 0.01f, 0.00001f, 200.0f, "%.03f Mbps", kBitrateFlags)) {
                const double bits = std::clamp(static_cast<double>(mbps), 0.00001, 200.0) * 1.0e6;
                // Stored only on an edit, so drawing the panel does not pass the exact bitrate
                // through a float. 12.345 as a float is slightly off, and llround still gives
                // 12345000. The upper limit of 200 Mbps equals kMaxEncoderBitrate.
                settings->bitrate = static_cast<i64>(std::llround(bits));
                changed = true;
            }
        }
        return changed;
    }
    changed |= KavoDragFloatOption("Per Megapixel Bitrate", &settings->bitrate_per_pixel.tag,
                                   &settings->bitrate_per_pixel.value, 1.0f, 0.01f, 0.001f, 10.0f, "%.02f Mbps/MP",
                                   kBitrateFlags);
    if (ImGui::IsItemHovered()) {
        KavoTooltip("Bitrate per MP is normalized to 30 fps. At higher framerates than 30 fps the effective bitrate "
                    "will be higher, and it will be lower at lower fps.");
    }
    changed |= KavoDragFloatOption("Per MP Bitrate Cap", &settings->bitrate_per_pixel_cap.tag,
                                   &settings->bitrate_per_pixel_cap.value, 6.0f, 0.01f, 0.001f, 10.0f, "%.02f Mbps",
                                   kBitrateFlags);
    // The option may have been switched off in this very frame; target_bitrate would then return
    // the fixed bitrate.
    if (!hideHints && settings->bitrate_per_pixel.has_value()) {
        ImGui::TextColored(im_color(color_grey()), "Active Target Bitrate: %.02f Mbps",
                           static_cast<double>(target_bitrate(*settings, outputSize)) / 1.0e6);
    }
    return changed;
}

namespace {

constexpr const char* kFecTooltip = "FEC (Forward Error Correction) adds extra packets.\nThe amount of extra packets "
                                    "is the largest value of \"FEC Amount\" and \"Min extra packets\"";

} // namespace

bool draw_frame_rate_gui(Config::FrameRate* preset, r32* customFps) {
    // A positive customFps is what marks custom mode; -1 hands the choice back to the preset.
    bool custom = *customFps > 0.0f;
    if (custom) {
        const bool changed = KavoDragFloat("Frame Rate", customFps, 0.01f, 1.0f, 1000.0f, "%.02f fps",
                                           ImGuiSliderFlags_AlwaysClamp);
        // The checkbox stands first in the condition because the call also draws it. The drag's
        // minimum of 1 keeps the value positive, so dragging cannot leave custom mode.
        if (KavoCheckbox("Custom Frame Rate", &custom) && !custom) {
            *customFps = -1.0f;
            return true;
        }
        return changed;
    }
    const char* names[12];
    // 12 is the number of presets: frame_rate_name aborts on a higher index, and the combo would
    // not offer a preset beyond it.
    for (i32 i = 0; i < 12; ++i) {
        names[i] = Kavo::frame_rate_name(static_cast<Config::FrameRate>(i));
    }
    int current = static_cast<int>(*preset);
    const bool changed = KavoComboCStrings("Frame Rate", &current, names, 12);
    if (changed) {
        *preset = static_cast<Config::FrameRate>(current);
    }
    // Custom mode starts from the preset's own rate, including one picked just above, so ticking
    // the box leaves the speed as it was: 59.94 stays 59.94.
    if (KavoCheckbox("Custom Frame Rate", &custom) && custom) {
        *customFps = frame_rate_value(*preset);
        return true;
    }
    return changed;
}

void draw_crop_gui(Config::CropData* crop, Vec2i imageSize) {
    if (imageSize.x <= 0 || imageSize.y <= 0) {
        return;
    }
    const r32 w = static_cast<r32>(imageSize.x);
    const r32 h = static_cast<r32>(imageSize.y);
    auto pixels = [](r32 fraction, r32 size) { return KAVO_CAST(i32, std::round(fraction * size)); };
    int left = pixels(crop->left, w);
    int right = pixels(crop->right, w);
    int top = pixels(crop->up, h);
    int bottom = pixels(crop->down, h);
    // Maximums from the values before any widget changes them.
    const int maxTop = imageSize.y - bottom;
    // A side may take only what the opposite one leaves: at height 1080 with 200 cut from the top,
    // the bottom goes up to 880.
    const int maxBottom = imageSize.y - top;
    const int maxLeft = imageSize.x - right;
    const int maxRight = imageSize.x - left;
    bool changed = KavoDragInt("Top", &top, 0.07f, 0, maxTop, "%d px", ImGuiSliderFlags_AlwaysClamp);
    // |= still draws the remaining sliders after an edit; || would drop them for that frame.
    changed |= KavoDragInt("Bottom", &bottom, 0.07f, 0, maxBottom, "%d px", ImGuiSliderFlags_AlwaysClamp);
    changed |= KavoDragInt("Left", &left, 0.07f, 0, maxLeft, "%d px", ImGuiSliderFlags_AlwaysClamp);
    changed |= KavoDragInt("Right", &right, 0.07f, 0, maxRight, "%d px", ImGuiSliderFlags_AlwaysClamp);
    // Only an edit stores whole pixels: looking at the panel leaves the record
    // (and the project) untouched.
    if (!changed) {
        return;
    }
    // One edit rounds all four sides: 0.1234 of 1000 is 123 pixels and is stored as 0.123.
    crop->left = static_cast<r32>(left) / w;
    crop->right = static_cast<r32>(right) / w;
    crop->up = static_cast<r32>(top) / h;
    crop->down = static_cast<r32>(bottom) / h;
}

bool draw_crop_and_vignetting_gui(Config::CropData* crop, Vec2i imageSize) {
    draw_crop_gui(crop, imageSize);
    float circular = crop->circular * 100.0f;
    // Kept as 0 to 1 and shown as a percentage; written back only on an edit, so drawing alone
    // cannot shift the stored value by rounding.
    if (KavoDragFloat("Circular", &circular, 0.01f, 0.0f, 100.0f, "%.2f %%", ImGuiSliderFlags_AlwaysClamp)) {
        crop->circular = circular / 100.0f;
    }
    KavoDragFloat("Vignetting Comp", &crop->vignetting_compensation, 0.001f, 0.0f, 5.0f, "%.3f",
                  ImGuiSliderFlags_AlwaysClamp);
    return KavoDragFloat("Vignetting Curve", &crop->vignetting_linearity, 0.001f, 0.0f, 1.0f, "%.3f",
                         ImGuiSliderFlags_AlwaysClamp);
}

std::string uptime_text(i64 nanoseconds) {
    // Negative times count as 0 and parts of a millisecond are dropped. 93784005 ms becomes "1
    // day, 02:03:04:005".
    const i64 totalMs = std::max<i64>(nanoseconds, 0) / 1000000;
    const i64 ms = totalMs % 1000;
    const i64 totalSeconds = totalMs / 1000;
    const i64 seconds = totalSeconds % 60;
    const i64 minutes = (totalSeconds / 60) % 60;
    const i64 hours = (totalSeconds / 3600) % 24;
    const i64 days = totalSeconds / 86400;
    char text[96];
    if (days > 0) {
        std::snprintf(text, sizeof(text), "%lld %s, %02lld:%02lld:%02lld:%03lld", static_cast<long long>(days),
                      days == 1 ? "day" : "days", static_cast<long long>(hours), static_cast<long long>(minutes),
                      static_cast<long long>(seconds), static_cast<long long>(ms));
    } else {
        std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld:%03lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds), static_cast<long long>(ms));
    }
    return text;
}

void draw_fec_gui(Config::ZirodavaBandwidthControlSettings* settings) {
    KavoCheckbox("Use FEC", &settings->use_fec);
    if (!settings->use_fec) {
        return;
    }
    // Each field within the bounds its read clamps it to.
    const auto amount = KAVO_FIELD_BOUNDS(Config::ZirodavaBandwidthControlSettings, fec_amount);
    const auto extra = KAVO_FIELD_BOUNDS(Config::ZirodavaBandwidthControlSettings, fec_min_extra_packets);
    r32 percent = std::clamp(settings->fec_amount * 100.0f, amount.low * 100.0f, amount.high * 100.0f);
    // NaN passes through std::clamp, as its comparisons are all false, so it needs this check of
    // its own.
    if (!std::isfinite(percent)) {
        percent = amount.low * 100.0f;
    }
    KavoDragFloat("FEC Amount", &percent, 0.001f, amount.low * 100.0f, amount.high * 100.0f, "+%.01f%%",
                  ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemHovered()) {
        KavoTooltip("%s", kFecTooltip);
    }
    // Written back on every draw with FEC on, edited or not; that is how an out-of-range or NaN
    // amount gets replaced.
    settings->fec_amount = percent / 100.0f;
    settings->fec_min_extra_packets = std::clamp(settings->fec_min_extra_packets, extra.low, extra.high);
    KavoDragInt("Min extra packets", &settings->fec_min_extra_packets, 0.01f, extra.low, extra.high, "%d",
                ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemHovered()) {
        KavoTooltip("%s", kFecTooltip);
    }
    // Infinity becomes 0 here just like NaN, while the percentage above is clamped to a bound
    // first.
    settings->dfec_bad_link_fade = std::isfinite(settings->dfec_bad_link_fade)
                                       ? std::clamp(settings->dfec_bad_link_fade, 0.0f, 1.0f)
                                       : 0.0f;
    KavoDragFloat("DFEC Bad Link Fade", &settings->dfec_bad_link_fade, 0.0001f, 0.0f, 1.0f, "%.3f",
                  ImGuiSliderFlags_AlwaysClamp);
}

bool draw_sync_gui(Config::RealtimeZirodavaSettings* settings, const std::vector<std::unique_ptr<Scene>>* scenes) {
    KavoCheckbox("Sync to Video", &settings->sync_to_video_source);
    // Reports frame-rate edits only; changes to the sync fields go into the settings without
    // raising it.
    bool changed = false;
    if (settings->sync_to_video_source) {
        // Must come before TreeNode, the item it applies to. ImGuiCond_Once makes the node start
        // open and then leaves it to the user.
        ImGui::SetNextItemOpen(true, ImGuiCond_Once);
        if (ImGui::TreeNode("Sync")) {
            // The stream selector text: a capture uuid or "scene@entity:stream".
            if (scenes != nullptr) {
                draw_stream_selector(*scenes, &settings->sync_video_source_id, false, false);
            } else {
                KavoInputText("Source", &settings->sync_video_source_id);
            }
            // The two rates share one range; the lowest stays below the highest.
            const auto fps = KAVO_FIELD_BOUNDS(Config::RealtimeZirodavaSettings, zirodava_max_fps);
            // The lowest rate is limited first because it is the lower bound for the highest one.
            // For a range of, say, 1 to 240, a lowest of 300 becomes 239 and a highest of 60 is
            // lifted to 239.
            settings->zirodava_min_fps = std::clamp(settings->zirodava_min_fps, fps.low, fps.high - 1.0f);
            settings->zirodava_max_fps = std::clamp(settings->zirodava_max_fps, settings->zirodava_min_fps, fps.high);
            KavoDragFloat("Max Fps", &settings->zirodava_max_fps, 0.01f, settings->zirodava_min_fps, fps.high, "%.3f",
                          ImGuiSliderFlags_AlwaysClamp);
            // This drag may pass the highest rate; the clamping above then lifts the highest on
            // the next draw.
            KavoDragFloat("Min Fps", &settings->zirodava_min_fps, 0.01f, fps.low, fps.high - 1.0f, "%.3f",
                          ImGuiSliderFlags_AlwaysClamp);
            settings->sync_delay_us = std::max(settings->sync_delay_us, 0);
            KavoDragInt("Delay", &settings->sync_delay_us, 1.0f, 0, 2147483647, "%d us", ImGuiSliderFlags_AlwaysClamp);
            if (ImGui::IsItemHovered()) {
                KavoTooltip("Time in microseconds to wait after a successful sync.");
            }
            ImGui::TreePop();
        }
    } else {
        ImGui::SetNextItemOpen(true, ImGuiCond_Once);
        if (ImGui::TreeNode("Frame Rate")) {
            changed = draw_frame_rate_gui(&settings->encoder_settings.frame_rate, &settings->encoder_settings.fps);
            ImGui::TreePop();
        }
    }
    return changed;
}

namespace {

r32 newest_or_zero(const PodRingbuf<r32>& ring) {
    return ring.len > 0 ? ring.at(ring.len - 1) : 0.0f;
}

const char* link_state_text(const LinkStats& link) {
    if (link.fallbackRange) {
        return "fallback range";
    }
    return link.ok ? "ok" : "bad";
}

void draw_link_stats_link(size_t index, const Config::LinkSettings& settings, const LinkStats& link) {
    // The interface nodes share the ID text after ###, so the index keeps them apart.
    ImGui::PushID(static_cast<int>(index));
    char label[160];
    // ImGui takes the ID from ### onwards, so the node stays open while the range and state in its
    // title change.
    std::snprintf(label, sizeof(label), "Interface %zu: (%0.2f -> %.2f) %s###_interface", index,
                  static_cast<r64>(link.rangeStart), static_cast<r64>(link.rangeEnd), link_state_text(link));
    if (ImGui::TreeNode(label)) {
        ImGui::Text("Bound To Address: %s", settings.bind_ip.empty() ? "0.0.0.0" : settings.bind_ip.c_str());
        KavoStatsGraph("Channel Usage", "", link.channelUsage, 0.0f);
        KavoStatsGraph("Bandwidth", "", link.bandwidth, 0.0f);
        KavoStatsGraph("Max Bandwidth", "", link.maxBandwidth, 0.0f);
        KavoStatsGraph("Latency Diff", "", link.latencyDiff, 0.0f);
        ImGui::TreePop();
    }
    ImGui::PopID();
}

} // namespace

void draw_rate_graphs(const PodRingbuf<r32>& bitrate, const PodRingbuf<r32>& frameRate) {
    char label[32];
    std::snprintf(label, sizeof(label), "Framerate %.2f", static_cast<r64>(newest_or_zero(frameRate)));
    KavoGraph(label, frameRate, 0.0f, 0.0f, true);
    const r32 mbps = newest_or_zero(bitrate);
    // The buffer is used again, so the frame-rate graph has to be drawn before this. 12.345 shows
    // as 12.345 and 150 as 150.0.
    std::snprintf(label, sizeof(label), mbps >= 100.0f ? "Bitrate %.1f Mbps" : "Bitrate %.3f Mbps",
                  static_cast<r64>(mbps));
    KavoGraph(label, bitrate, 0.0f, 0.0f, true);
}

void draw_link_stats_gui(const std::vector<Config::LinkSettings>& links,
                         const Config::ZirodavaBandwidthControlSettings& bandwidth, const RegulatorInputs* regulator,
                         const LinkStatsStore& store) {
    // TreeNode is not called with bandwidth control off. A closed node returns here too, so the
    // TreePop at the end runs only for an open one.
    if (!bandwidth.enable || !ImGui::TreeNode("Link Stats")) {
        return;
    }
    std::vector<i32> groups;
    groups.reserve(store.size());
    for (const auto& entry : store) {
        groups.push_back(entry.first);
    }
    // Sorted ids keep the groups in a steady order on screen, whatever order the store hands them
    // out in.
    std::sort(groups.begin(), groups.end());
    for (const i32 id : groups) {
        const LinkGroupStats& group = store.at(id);
        const RegulatorInput* record = nullptr;
        if (regulator != nullptr) {
            const auto found = regulator->find(id);
            // A group without a regulator record keeps a null pointer and is drawn without the
            // input mark and the channel usage graph.
            record = found != regulator->end() ? &found->second : nullptr;
        }
        ImGui::PushID(id);
        char label[96];
        if (record != nullptr) {
            std::snprintf(label, sizeof(label), "Group %d%s###_group", id, record->active ? ": Regulator Input" : "");
        } else {
            std::snprintf(label, sizeof(label), "Group %d###_group", id);
        }
        if (ImGui::TreeNode(label)) {
            KavoStatsGraph("Group Bandwidth", "Mbit/s", group.bandwidth, 0.0f);
            if (record != nullptr && record->usage.len > 0) {
                KavoStatsGraph("Group Channel Usage", "", record->usage, 0.0f);
            }
            if (group.allLinksBad) {
                ImGui::TextUnformatted("All Links are bad");
            }
            // Goes by the configured links, not the group's map, so interfaces keep the settings'
            // order and numbers. Links of other groups are skipped, and statistics for a uuid that
            // is not configured do not appear.
            for (size_t i = 0; i < links.size(); ++i) {
                const auto link = group.links.find(links[i].uuid);
                if (link != group.links.end()) {
                    draw_link_stats_link(i, links[i], link->second);
                }
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    ImGui::TreePop();
}

} // namespace Kavo
