#include "common/gui_common.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/encoder_settings_utils.h"
#include "gui/imgui_user.h"
#include "utils/color.h"

namespace Kavo {

namespace {

constexpr ImGuiSliderFlags kBitrateFlags =
    ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_NoRoundToFormat;

ImVec4 im_color(const Vec4& c) {
    return ImVec4(c.x, c.y, c.z, c.w);
}

} // namespace

double bitrate_mbps_per_megapixel(i64 bitrate, Vec2i size) {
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
        if (!settings->bitrate_per_pixel.has_value()) {
            float mbps = static_cast<float>(static_cast<double>(settings->bitrate) / 1.0e6);
            if (KavoDragFloat("Target Bitrate", &mbps, 0.01f, 0.00001f, 200.0f, "%.03f Mbps", kBitrateFlags)) {
                const double bits = std::clamp(static_cast<double>(mbps), 0.00001, 200.0) * 1.0e6;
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
    if (!hideHints && settings->bitrate_per_pixel.has_value()) {
        ImGui::TextColored(im_color(color_grey()), "Active Target Bitrate: %.02f Mbps",
                           static_cast<double>(target_bitrate(*settings, outputSize)) / 1.0e6);
    }
    return changed;
}

namespace {

struct FrameRateEntry {
    const char* name;
    r32 value;
};

constexpr FrameRateEntry kFrameRates[] = {{"23.976", 23.976f}, {"29.97", 29.97f}, {"59.94", 59.94f},
                                          {"119.88", 119.88f}, {"15", 15.0f},     {"24", 24.0f},
                                          {"25", 25.0f},       {"30", 30.0f},     {"50", 50.0f},
                                          {"60", 60.0f},       {"100", 100.0f},   {"120", 120.0f}};
constexpr int kFrameRateCount = static_cast<int>(std::size(kFrameRates));

bool frame_rate_item(void*, int index, const char** text) {
    if (index < 0 || index >= kFrameRateCount) {
        return false;
    }
    *text = kFrameRates[index].name;
    return true;
}

constexpr const char* kFecTooltip = "FEC (Forward Error Correction) adds extra packets.\nThe amount of extra packets "
                                    "is the largest value of \"FEC Amount\" and \"Min extra packets\"";

r32 preset_rate(Config::FrameRate preset) {
    const auto i = static_cast<int>(preset);
    return i >= 0 && i < kFrameRateCount ? kFrameRates[i].value : 30.0f;
}

} // namespace

bool draw_frame_rate_gui(Config::FrameRate* preset, r32* customFps) {
    bool changed = false;
    bool custom = *customFps > 0.0f;
    if (custom) {
        changed |= KavoDragFloat("Frame Rate", customFps, 0.01f, 1.0f, 1000.0f, "%.02f fps",
                                 ImGuiSliderFlags_AlwaysClamp);
    } else {
        int index = static_cast<int>(*preset);
        if (KavoCombo("Frame Rate", &index, frame_rate_item, nullptr, kFrameRateCount) && index >= 0 &&
            index < kFrameRateCount) {
            *preset = static_cast<Config::FrameRate>(index);
            changed = true;
        }
    }
    if (KavoCheckbox("Custom Frame Rate", &custom)) {
        *customFps = custom ? preset_rate(*preset) : -1.0f;
        changed = true;
    }
    return changed;
}

void draw_fec_gui(Config::ZirodavaBandwidthControlSettings* settings) {
    KavoCheckbox("Use FEC", &settings->use_fec);
    if (!settings->use_fec) {
        return;
    }
    r32 percent = std::clamp(settings->fec_amount * 100.0f, 0.0f, 1000.0f);
    if (!std::isfinite(percent)) {
        percent = 0.0f;
    }
    KavoDragFloat("FEC Amount", &percent, 0.001f, 0.0f, 1000.0f, "+%.01f%%", ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemHovered()) {
        KavoTooltip("%s", kFecTooltip);
    }
    settings->fec_amount = percent / 100.0f;
    settings->fec_min_extra_packets = std::clamp(settings->fec_min_extra_packets, 0, 65535);
    KavoDragInt("Min extra packets", &settings->fec_min_extra_packets, 0.01f, 0, 65535, "%d",
                ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemHovered()) {
        KavoTooltip("%s", kFecTooltip);
    }
    settings->dfec_bad_link_fade = std::isfinite(settings->dfec_bad_link_fade)
                                       ? std::clamp(settings->dfec_bad_link_fade, 0.0f, 1.0f)
                                       : 0.0f;
    KavoDragFloat("DFEC Bad Link Fade", &settings->dfec_bad_link_fade, 0.0001f, 0.0f, 1.0f, "%.3f",
                  ImGuiSliderFlags_AlwaysClamp);
}

bool draw_sync_gui(Config::RealtimeZirodavaSettings* settings) {
    KavoCheckbox("Sync to Video", &settings->sync_to_video_source);
    bool changed = false;
    if (settings->sync_to_video_source) {
        ImGui::SetNextItemOpen(true, ImGuiCond_Once);
        if (ImGui::TreeNode("Sync")) {
            // The stream selector text: a capture uuid or "scene@entity:stream".
            KavoInputText("Source", &settings->sync_video_source_id);
            settings->zirodava_min_fps = std::clamp(settings->zirodava_min_fps, 0.1f, 9999.0f);
            settings->zirodava_max_fps = std::clamp(settings->zirodava_max_fps, settings->zirodava_min_fps, 10000.0f);
            KavoDragFloat("Max Fps", &settings->zirodava_max_fps, 0.01f, settings->zirodava_min_fps, 10000.0f, "%.3f",
                          ImGuiSliderFlags_AlwaysClamp);
            KavoDragFloat("Min Fps", &settings->zirodava_min_fps, 0.01f, 0.1f, 9999.0f, "%.3f",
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

} // namespace Kavo
