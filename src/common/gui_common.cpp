#include "common/gui_common.h"

#include <algorithm>
#include <cmath>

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

} // namespace Kavo
