/*
 * Draws the marker settings and keeps the preview texture in step with them. Edits go straight
 * into the caller's settings, and a change of dictionary, bits or id rerenders the preview in the
 * same frame. Export renders the marker again at a higher resolution instead of reusing the
 * preview.
 */
#include "processing/calibration/marker_panel.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "graphics/graphics_host.h"
#include "graphics/mesh/mesh_factory.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/calibration_gui.h"
#include "processing/calibration/calibration_png.h"

namespace Kavo {
namespace {

// About 0.12 mm, well below the 1 mm drag speed of the size field, while float rounding still
// counts as equal.
constexpr r32 kMarkerSideNearlyEqual = 0.00011920928955078125f;

bool is_reset(const Config::MarkerSettings& s) {
    return s.dictionary_size == 10 && s.bits == 5 && s.selected_marker_id == 0 &&
           std::fabs(s.marker_side_m - 0.15f) < kMarkerSideNearlyEqual;
}

// The four numbers must match those in is_reset, or the reset button would stay active after a
// reset.
Config::MarkerSettings reset_marker_settings() {
    Config::MarkerSettings s;
    s.use_april_tag_detection = false;
    s.look_for_markers_during_capture = false;
    s.dictionary_size = 10;
    s.bits = 5;
    s.selected_marker_id = 0;
    s.marker_side_m = 0.15f;
    return s;
}

} // namespace

void update_marker_texture(Texture* texture, i32 id, i32 dictionarySize, i32 bits) {
    const cv::Mat image = render_marker_image(id, dictionarySize, bits, 512);
    *texture = Texture::create(Vec2i{image.cols, image.rows}, TextureKind::Tex2d, TextureFormat::RGB,
                               TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    // The upload expects one block without row padding, 512 * 512 * 3 = 786432 bytes; clone packs
    // the rows when they are not contiguous.
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    texture->uploadBytes(Slice<const u8>{packed.data, KAVO_CAST(i32, packed.total() * 3)});
    // Has to follow the upload, because the smaller levels are computed from the base image.
    texture->generateMipmaps();
}

bool export_marker_png(const std::string& path, i32 id, i32 dictionarySize, i32 bits) {
    const cv::Mat image = render_marker_image(id, dictionarySize, bits, 2048);
    // The row step is passed along, so padded rows need no packing here.
    return write_png_rgb(path, image.cols, image.rows, image.data, static_cast<i32>(image.step));
}

bool draw_marker_settings_gui(GraphicsHost* graphics, Config::MarkerSettings* settings,
                              std::shared_ptr<MeshHandleBase>* markerMesh, Texture* preview, GuiOpenFile* saveDialog) {
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    // The size is not part of the marker image, so it does not set `changed`.
    if (KavoDragFloat("Marker Size", &settings->marker_side_m, 0.001f, 0.0f, 100.0f, "%.3f m", clamp) &&
        graphics != nullptr && markerMesh != nullptr) {
        *markerMesh = graphics->getMeshFactory().instanceGenerated(
            MeshGenerator::calibrationBoard(2, 2, settings->marker_side_m));
    }
    KavoTooltip("Side length of the black square, in meters");
    bool changed = KavoDragInt("Dict Size", &settings->dictionary_size, 0.04f, 8, 1000, "%d", clamp);
    // The widget call stands before `|| changed`; the other way round, short-circuiting would skip
    // drawing this field in a frame where an earlier one changed.
    changed = KavoDragInt("Marker Bits", &settings->bits, 0.005f, 3, 8, "%d", clamp) || changed;
    changed = KavoDragInt("Marker ID", &settings->selected_marker_id, 0.02f, 0,
                          std::max(settings->dictionary_size - 1, 0), "%d", clamp) ||
              changed;
    // The field clamps only its own edits, so a shrinking dictionary can strand the id: going from
    // 10 to 8 with id 9 selected gives 7.
    settings->selected_marker_id = std::max(settings->selected_marker_id, 0);
    settings->selected_marker_id = std::min(settings->selected_marker_id, std::max(settings->dictionary_size - 1, 0));
    if (is_reset(*settings)) {
        KavoInactiveButton("Reset To Default Values");
    } else if (ImGui::Button("Reset To Default Values##_calibration_marker")) {
        *settings = reset_marker_settings();
        changed = true;
    }
    // Covers the first frame, when no texture exists yet; the caller then also gets true.
    if (!preview->isValid()) {
        changed = true;
    }
    if (changed) {
        update_marker_texture(preview, settings->selected_marker_id, settings->dictionary_size, settings->bits);
    }
    if (ImGui::Button("Save as .png")) {
        *saveDialog = GuiOpenFile::New::create(gui_open_file_default_host(), "png", "Save marker as .png", "");
    }
    // The dialog is drawn on each frame while it exists, and the export uses the settings of the
    // frame in which it is accepted.
    if (*saveDialog && saveDialog->draw() == GuiOpenFileResult::Accepted) {
        export_marker_png(png_path(saveDialog->getResult().path), settings->selected_marker_id,
                          settings->dictionary_size, settings->bits);
    }
    if (preview->isValid()) {
        KavoSameLineAt(KavoGuiScale(140));
        const r32 side = KavoGuiScale(235);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(preview->getGlName())), ImVec2(side, side));
    }
    return changed;
}

} // namespace Kavo
