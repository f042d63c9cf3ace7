/*
 * Draws the ImGui widgets that edit an ImageTransferSettings in place, each frame anew, keeping no
 * state of its own. The pixel format selects the format widgets, and the file-local helpers draw
 * the enum combos, the mono16 cuts and the raw10 controls. The remaining panel functions add the
 * filter, drop detector and frame group sections. KavoProbeItem names the last item drawn, so it
 * has to follow its widget directly; a widget put between the two would take over the name.
 */
#include "sync/image_transfer_gui.h"

#include <imgui.h>

#include <string>
#include <vector>

#include "config/field_bounds.h"
#include "graphics/im_draw/image_filter.h"
#include "gui/imgui_user.h"
#include "sync/gpu_drop_detector.h"
#include "sync/image_transfer.h"
#include "sync/image_transfer_host.h"
#include "math/color.h"

namespace Kavo {

namespace {

// AlwaysClamp holds typed values (Ctrl+click) to the limits too; without it ImGui limits only the
// dragging.
constexpr ImGuiSliderFlags kClamp = ImGuiSliderFlags_AlwaysClamp;

// A combo over an enum's display names; true when the choice changed.
template <typename Enum> bool enum_combo(const char* label, Enum* value, const char* (*name)(i32), i32 count) {
    // A value outside 0..count-1, say 7 with a count of 4, gives an empty preview and no
    // highlighted row. It stays as it is until the user picks a row.
    i32 current = static_cast<i32>(*value);
    bool changed = false;
    const bool open = ImGui::BeginCombo(label, current >= 0 && current < count ? name(current) : "");
    if (!open) {
        KavoProbeItem(label); // while open, the last item is the popup's
    }
    if (open) {
        for (i32 i = 0; i < count; ++i) {
            // Clicking the row that is already selected closes the popup but does not count as a
            // change.
            if (ImGui::Selectable(name(i), i == current) && i != current) {
                *value = static_cast<Enum>(i);
                changed = true;
            }
            KavoProbeItem((std::string(label) + "/" + name(i)).c_str());
        }
        // ImGui requires EndCombo only when BeginCombo returned true, hence its place inside the
        // branch.
        ImGui::EndCombo();
    }
    return changed;
}

// Adapter that gives ycbcr_range_name the i32 signature enum_combo expects.
const char* color_format_name(i32 value) { return ycbcr_range_name(static_cast<ColorFormat>(value)); }

// Keeps low_cut <= high_cut by using each value as the limit of the other's drag. A typed number
// can still pass that limit, so the edited value is then pulled back to the other one: with cuts
// 0.2 and 0.6, typing 0.8 into Low Cut stores 0.6 and leaves High Cut alone.
void mono16_cut_gui(ImageTransferSettings& settings) {
    if (ImGui::DragFloat("Low Cut", &settings.low_cut, 0.001f, KAVO_FIELD_BOUNDS(ImageTransferSettings, low_cut).low,
                         settings.high_cut, "%.3f") &&
        settings.high_cut < settings.low_cut) {
        settings.low_cut = settings.high_cut;
    }
    if (ImGui::DragFloat("High Cut", &settings.high_cut, 0.001f, settings.low_cut,
                         KAVO_FIELD_BOUNDS(ImageTransferSettings, high_cut).high, "%.3f") &&
        settings.low_cut > settings.high_cut) {
        settings.high_cut = settings.low_cut;
    }
}

// The combo writes the mode before the switch reads it, so a newly chosen mode shows its own
// widgets in the same frame.
void raw10_gui(ImageTransferSettings& settings) {
    enum_combo("Shader Type", &settings.raw10_color_mode, Config::raw10_color_mode_display_name, 4);
    ImGui::Checkbox("HQ Debayering", &settings.high_quality_debayering);
    KavoProbeItem("HQ Debayering");
    switch (settings.raw10_color_mode) {
    case Config::Raw10ColorMode::curve: {
        // The curve's inner points as drags (the curve editor of the widget set draws them as an area).
        ImGui::DragFloat2("Curve P2", &settings.raw10_curve.p2.x, 0.001f, 0.0f, 1.0f, "%.3f", kClamp);
        KavoProbeItem("Curve P2");
        ImGui::DragFloat2("Curve P3", &settings.raw10_curve.p3.x, 0.001f, 0.0f, 1.0f, "%.3f", kClamp);
        KavoProbeItem("Curve P3");
        ImGui::SliderFloat("Gamma", &settings.gamma, KAVO_FIELD_BOUNDS(ImageTransferSettings, gamma).low,
                           KAVO_FIELD_BOUNDS(ImageTransferSettings, gamma).high, "%.3f");
        KavoProbeItem("Gamma");
        break;
    }
    case Config::Raw10ColorMode::reinhart:
        ImGui::DragFloat("Max White Luminance", &settings.raw10_einhart_max_l, 0.001f,
                         KAVO_FIELD_BOUNDS(ImageTransferSettings, raw10_einhart_max_l).low,
                         KAVO_FIELD_BOUNDS(ImageTransferSettings, raw10_einhart_max_l).high, "%.3f");
        KavoProbeItem("Max White Luminance");
        break;
    case Config::Raw10ColorMode::range_repeat:
        // The speed is per pixel of mouse travel: 10 pixels change the range by 160.
        ImGui::DragInt("Range", &settings.raw10_range_repeat, 16.0f,
                       KAVO_FIELD_BOUNDS(ImageTransferSettings, raw10_range_repeat).low,
                       KAVO_FIELD_BOUNDS(ImageTransferSettings, raw10_range_repeat).high, "%d");
        KavoProbeItem("Range");
        break;
    default:
        ImGui::Checkbox("RGB Histogram", &settings.raw10_rgb_histogram);
        KavoProbeItem("RGB Histogram");
        break;
    }
}

} // namespace

// Either pointer may be null, which leaves out its section. The filter pointer serves only as that
// test, since drawGui is called on the class and works on the settings.
void draw_image_filter_and_drop_detector_gui(const ImageFilter* filter, GpuDropDetector* detector,
                                             ImageTransferSettings& settings) {
    if (filter != nullptr) {
        // The filter widgets edit a converted copy, while apply_filter is edited directly. Each
        // field has to be copied back below; a field without such a line would lose its edit at
        // the end of the call.
        ImageFilterSettings edited = image_filter_settings(settings.filter);
        ImageFilter::drawGui(settings.apply_filter, edited);
        settings.filter.filter_type = static_cast<Config::FilterType>(edited.filter_type);
        settings.filter.blur_kernel = static_cast<Config::BlurKernel>(edited.blur_kernel);
        settings.filter.passes = edited.passes;
        settings.filter.sharpen_amount = edited.sharpen_amount;
        settings.filter.edge_cutoff = edited.edge_cutoff;
    }
    if (detector != nullptr) {
        detector->drawGui(settings);
    }
}

void draw_frame_group_coherence_gui(ImageTransferHost* host, ImageTransferSettings& settings) {
    // ImGui takes the ID only from the text after ###, so the node stays open or closed when the
    // title gains or loses its ACTIVE mark.
    const char* label = settings.frame_group_coherence_active ? "Frame Group Coherence (ACTIVE)###_frame_group_coherence"
                                                              : "Frame Group Coherence###_frame_group_coherence";
    const bool open = ImGui::TreeNode(label);
    // Named before the early return, so the section can be found while it is collapsed as well.
    // TreePop is then skipped, as ImGui wants it only for an open node.
    KavoProbeItem("Frame Group Coherence");
    if (!open) {
        return;
    }
    ImGui::Checkbox("Enable", &settings.frame_group_coherence_active);
    KavoProbeItem("Frame Group Coherence/Enable");
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("This function can be used to synchronize the reception of multiple inputs that are "
                          "externally synchronized");
    }
    if (settings.frame_group_coherence_active) {
        // The local list also owns the names that the preview and the rows point to, so it must
        // outlive the combo. Without a host it is empty and only the first row is offered.
        const std::vector<std::pair<Uuid, std::string>> captures =
            host != nullptr ? host->getVideoCaptureChoices() : std::vector<std::pair<Uuid, std::string>>{};
        // Row 0 stands for this camera and capture i is row i + 1: a match at captures[2] gives 3,
        // and the preview reads captures[3 - 1]. With no match the row stays 0.
        i32 selected = 0;
        for (size_t i = 0; i < captures.size(); ++i) {
            if (captures[i].first == settings.frame_group_coherence_master_uuid) {
                selected = static_cast<i32>(i) + 1;
            }
        }
        const char* preview = selected == 0 ? "(This camera is master)" : captures[selected - 1].second.c_str();
        const bool listOpen = ImGui::BeginCombo("Master##_frame_group_coherence", preview);
        if (!listOpen) {
            KavoProbeItem("Master");
        }
        if (listOpen) {
            if (ImGui::Selectable("(This camera is master)", selected == 0)) {
                // The nil uuid is the stored form of "this camera is master".
                settings.frame_group_coherence_master_uuid = Uuid::nil();
            }
            KavoProbeItem("Master/(This camera is master)");
            for (size_t i = 0; i < captures.size(); ++i) {
                // Two captures may share a display name; the pushed index keeps their ImGui IDs
                // apart.
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::Selectable(captures[i].second.c_str(), selected == static_cast<i32>(i) + 1)) {
                    settings.frame_group_coherence_master_uuid = captures[i].first;
                }
                KavoProbeItem(("Master/" + captures[i].second).c_str());
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        // The setting is in seconds and the widget in milliseconds, so 0.005 shows as 5.0 ms. It
        // is written back only after an edit, which keeps an untouched value free of rounding from
        // the conversion.
        r32 ms = settings.frame_group_coherence_margin_s * 1000.0f;
        if (ImGui::DragFloat("Margin", &ms, 0.1f, 0.0f, 100.0f, "%.01f ms")) {
            settings.frame_group_coherence_margin_s = ms * 0.001f;
        }
    }
    ImGui::TreePop();
}

// Returns true in the frame in which another format is picked.
bool draw_color_format_combo(ImageTransferSettings& settings) {
    return enum_combo("Color Format", &settings.color_format, color_format_name, 4);
}

// Formats that are not listed have no settings of their own and draw nothing.
void draw_image_transfer_format_gui(VideoCaptureFormat format, ImageTransferSettings& settings) {
    switch (format) {
    case VideoCaptureFormat::yuv:
    case VideoCaptureFormat::nv12:
    case VideoCaptureFormat::yuyv:
    case VideoCaptureFormat::uyyvyy:
    case VideoCaptureFormat::v210: draw_color_format_combo(settings); break;
    case VideoCaptureFormat::uyvy:
        draw_color_format_combo(settings);
        ImGui::Checkbox("Deinterlace", &settings.deinterlace);
        break;
    case VideoCaptureFormat::mono8:
        enum_combo("Color Mode", &settings.mono8_color_mode, Config::mono8_color_mode_display_name, 2);
        break;
    case VideoCaptureFormat::mono16: mono16_cut_gui(settings); break;
    case VideoCaptureFormat::raw:
    case VideoCaptureFormat::raw16:
        ImGui::SliderFloat("Gamma", &settings.gamma, KAVO_FIELD_BOUNDS(ImageTransferSettings, gamma).low,
                           KAVO_FIELD_BOUNDS(ImageTransferSettings, gamma).high, "%.3f");
        KavoProbeItem("Gamma");
        enum_combo("Bayer Pattern", &settings.bayer_pattern, Config::bayer_pattern_display_name, 3);
        ImGui::Checkbox("HQ Debayering", &settings.high_quality_debayering);
        KavoProbeItem("HQ Debayering");
        // Both raw formats share the widgets above; only raw16 has a scale. The ## suffix is part
        // of the ID but is not displayed.
        if (format == VideoCaptureFormat::raw16) {
            const auto scale = KAVO_FIELD_BOUNDS(ImageTransferSettings, scale);
            ImGui::DragFloat("Scale##raw16", &settings.scale, 0.01f, scale.low, scale.high, "%.3f",
                             ImGuiSliderFlags_AlwaysClamp);
            KavoProbeItem("Scale");
        }
        break;
    case VideoCaptureFormat::raw10: raw10_gui(settings); break;
    default: break;
    }
}

} // namespace Kavo
