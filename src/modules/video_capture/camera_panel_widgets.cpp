/*
 * Draws two small ImGui pieces for camera panels: a format combo, whose entry table reaches the
 * item callback through a struct on the stack, and a row with a label and its value.
 */
#include "modules/video_capture/camera_panel_widgets.h"

#include <imgui.h>

#include "gui/imgui_user.h"
#include "math/color.h"

namespace Kavo {

namespace {

struct CameraFormatTable {
    const CameraPixelFormatEntry* entries;
};

bool camera_format_combo_item(void* data, int index, const char** text) {
    *text = static_cast<const CameraFormatTable*>(data)->entries[index].label;
    return true;
}

} // namespace

bool camera_pixel_format_combo(const char* label, VideoCaptureFormat* format,
                               const CameraPixelFormatEntry* entries, i32 count) {
    // The loop runs on after a match, so of two entries with equal formats the later one is shown.
    i32 index = 0;
    for (i32 i = 0; i < count; ++i) {
        if (entries[i].format == *format) {
            index = i;
        }
    }
    CameraFormatTable table{entries};
    // The range test also covers a count of 0, where index stays 0 but no entry may be read.
    if (!KavoCombo(label, &index, camera_format_combo_item, &table, count) || index < 0 || index >= count) {
        return false;
    }
    *format = entries[index].format;
    return true;
}

void camera_info_row(const char* label, const std::string& value) {
    ImGui::TextColored(im(color_text()), "%s", label);
    KavoSameLineAt(KavoGuiScale(140.0f));
    ImGui::TextUnformatted(value.c_str());
    ImGui::Spacing();
}

} // namespace Kavo
