// The image filter's settings panel (Dear ImGui). Drags clamp to their ranges
// like the program's own Kavo* widgets.
#include <imgui.h>

#include "graphics/im_draw/image_filter.h"
#include "gui/imgui_user.h"

namespace Kavo {

namespace {

// Draws the filter settings as a tree node and writes changes straight into the caller's settings,
// which ImageFilter::apply reads later. The filter type is edited first and decides which of the
// remaining controls appear. The clamp flag makes typed values obey the drag ranges as well.
constexpr ImGuiSliderFlags kClamp = ImGuiSliderFlags_AlwaysClamp;

// Indexed by ImageFilterType.
constexpr const char* kTypeNames[] = {"Sharpen", "Blur with edges", "Blur", "Bilateral",
                                      "Mean",    "Motion Blur"};
// Indexed by ImageBlurKernel.
constexpr const char* kKernelNames[] = {"Box 3x3",      "Box 5x5",       "Box 7x7",      "Box 9x9",
                                        "Box 15x15",    "Gaussian 3x3",  "Gaussian 5x5", "Gaussian 7x7",
                                        "Gaussian 9x9", "Gaussian 15x15"};

bool is(i32 value, ImageFilterType type) {
    return value == static_cast<i32>(type);
}

} // namespace

void ImageFilter::drawGui(bool& applyFilter, ImageFilterSettings& settings) {
    // "###_filter" keeps the node's id (and open state) when " (ACTIVE)" toggles.
    const char* label = applyFilter ? "Filter (ACTIVE)###_filter" : "Filter###_filter";
    const bool open = ImGui::TreeNode(label);
    KavoProbeItem("Filter");
    // A closed node must return without TreePop, which pairs only with a TreeNode that returned
    // true.
    if (!open) {
        return;
    }
    ImGui::Checkbox("Apply Filter", &applyFilter);
    KavoProbeItem("Filter/Apply Filter");
    ImGui::Combo("Type", &settings.filter_type, kTypeNames, IM_ARRAYSIZE(kTypeNames));

    // Read after the combo, so a type chosen in this frame already selects the controls below.
    const i32 type = settings.filter_type;
    // Bilateral and Mean run their own shaders and do not use the blur kernel.
    if (!is(type, ImageFilterType::Bilateral) && !is(type, ImageFilterType::Mean)) {
        ImGui::Combo("Blur Kernel", &settings.blur_kernel, kKernelNames, IM_ARRAYSIZE(kKernelNames));
    }

    const char* passesLabel = is(type, ImageFilterType::MotionBlur) ? "Blur Passes" : "Passes";
    // At 0.01 per pixel, about 100 pixels of dragging change the count by one. The minimum of 1
    // guarantees that apply's loops run.
    ImGui::DragInt(passesLabel, &settings.passes, 0.01f, 1, 10, "%d", kClamp);
    if (is(type, ImageFilterType::Sharpen) || is(type, ImageFilterType::MotionBlur)) {
        ImGui::DragFloat("Sharpening", &settings.sharpen_amount, 0.01f, 0.0f, 10.0f, "%.3f", kClamp);
    } else if (is(type, ImageFilterType::BlurWithEdges)) {
        // Edits the same sharpen_amount as "Sharpening", so the value carries over when the type
        // changes.
        ImGui::DragFloat("Edge Strength", &settings.sharpen_amount, 0.01f, 0.0f, 10.0f, "%.3f", kClamp);
        ImGui::DragFloat("Cutoff", &settings.edge_cutoff, 0.001f, 0.0f, 0.5f, "%.3f", kClamp);
    }
    ImGui::TreePop();
}

} // namespace Kavo
