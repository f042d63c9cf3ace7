/*
 * Immediate-mode ImGui code that draws the property panel of a stitched video and writes edits
 * straight into the settings it is given. draw_video_cube_gui is the entry: it clears the hovered
 * row, sorts the stream ids and hands them to the section functions from stitching down to
 * calibration. Cameras are looked up by id in the rig views, and a camera without a view gets a
 * notice or is skipped. Selections that outlive a frame sit in VideoCubeGuiState, while
 * VideoCubeGuiParts reaches back into the renderer; adding or deleting a stitch pair also calls
 * its rebuildPrograms.
 */
#include "entity/video_cube/video_cube_gui.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "config/lens_projection.h"
#include "entity/video_cube/geometry_provider.h"
#include "entity/video_cube/manual_adjustment.h"
#include "entity/video_cube/video_cube_horizon.h"
#include "entity/video_cube/video_cube_rig_tools.h"
#include "gui/imgui_user.h"
#include "renderer/video_color.h"
#include "utils/log.h"
#include "utils/str.h"

namespace Kavo {

namespace {

constexpr r32 kCubeGuiDegrees = 180.0f / 3.14159265358979f;
// Plane angles and offset that are all below this magnitude count as not set yet, which lets the
// first use of Plane fill them in.
constexpr r32 kCubeGuiPlaneZero = 0.00011920929f;
constexpr const char* kCubeGuiExclusive = "Asymmetric, Stereo and Plane are mutually exclusive";

bool all_streams_unspecified(const Config::PanoramaVideoSettings& s) {
    return std::all_of(s.streams.begin(), s.streams.end(), [](const Config::PanoramaVideoStream& stream) {
        return stream.typeData.video.capture.impl == Config::PanoramaVideoStreamCaptureVideoType::unspecified;
    });
}

// A checkbox usable only while `enabled`; greyed and unchecked otherwise.
bool exclusive_checkbox(const char* label, bool* value, bool enabled) {
    // The inactive box is drawn from a constant false, so *value keeps what it holds, and
    // returning false keeps the caller's on-change code from running.
    if (!enabled) {
        KavoInactiveCheckbox(label, false);
        KavoTooltip("%s", kCubeGuiExclusive);
        return false;
    }
    return KavoCheckbox(label, value);
}

// Needs at least two ids, which draw_stitching checks before the call: with none, the clamps would
// get an upper bound of -1, which std::clamp does not allow. The pair indices are positions in the
// sorted ids, not camera ids, so with ids 2, 5, 7 index 1 means camera 5.
void draw_stitch_zone_controls(VideoCubeGuiState& state, VideoCubeGuiParts& parts, const std::vector<i32>& ids,
                               Config::PanoramaVideoPanoramaVideoConfig& c) {
    std::vector<std::string> items;
    for (i32 id : ids) {
        items.push_back(string_format("%d", id));
    }
    // The stream list may have shrunk since a choice was made.
    const i32 n = static_cast<i32>(ids.size());
    // With three streams cut to two, a stored index 2 becomes 1, so both choices can land on the
    // same camera; the button then refuses the pair.
    state.pairCam1Index = std::clamp(state.pairCam1Index, 0, n - 1);
    state.pairCam2Index = std::clamp(state.pairCam2Index, 0, n - 1);
    KavoComboStrings("Cam 1", &state.pairCam1Index, items);
    KavoComboStrings("Cam 2", &state.pairCam2Index, items);
    if (ImGui::Button("Add Controls For Camera Pair")) {
        const i32 i1 = std::clamp(state.pairCam1Index, 0, n - 1);
        const i32 i2 = std::clamp(state.pairCam2Index, 0, n - 1);
        if (i1 == i2) {
            KAVO_LOG_WARN("Can't add stitch zone position control between same camera");
        } else if (add_stitch_adjustment(&c.stitch_adjustments, ids[static_cast<size_t>(i1)],
                                         ids[static_cast<size_t>(i2)]) == StitchPairResult::added &&
                   parts.rebuildPrograms) {
            parts.rebuildPrograms();
        }
    }
    for (size_t i = 0; i < c.stitch_adjustments.size(); ++i) {
        Config::StitchAdjustment& a = c.stitch_adjustments[i];
        // Rows share labels such as Asymmetric and Delete; the index on the ID stack tells their
        // widgets apart.
        ImGui::PushID(static_cast<int>(i));
        // IsItemHovered refers to the last widget submitted, so it is asked after each one and the
        // answers are collected here.
        bool hovered = false;
        // The flags pick which values the row edits. If settings arrive with both asymmetric and
        // plane set, the asymmetric sliders are shown; stereo keeps this single slider and adds
        // Right Eye further down.
        if (!a.use_asymmetric_adjustment && !a.use_plane_adjustment) {
            KavoSliderFloat(string_format("Cam %d <-> %d", a.cam_id_1, a.cam_id_2).c_str(), &a.adjustment, 0.0f, 1.0f,
                            "%.2f", ImGuiSliderFlags_AlwaysClamp);
            hovered |= ImGui::IsItemHovered();
        } else if (!a.use_asymmetric_adjustment) {
            KavoDragFloat("Phi", &a.plane_adjustment.x, 0.1f, 0.0f, 0.0f, "%.01f \xc2\xb0");
            hovered |= ImGui::IsItemHovered();
            KavoDragFloat("Theta", &a.plane_adjustment.y, 0.1f, 0.0f, 0.0f, "%.01f \xc2\xb0");
            hovered |= ImGui::IsItemHovered();
            KavoDragFloat("Offset", &a.plane_adjustment.z, 0.01f, 0.0f, 0.0f, "%.3f");
            hovered |= ImGui::IsItemHovered();
        } else {
            float v[4] = {a.adjustment, a.asymmetric_adjustment, a.asymmetric_adjustment_up_down.x,
                          a.asymmetric_adjustment_up_down.y};
            if (KavoSliderFloat4(string_format("Cam %d <-> %d", a.cam_id_1, a.cam_id_2).c_str(), v, 0.0f, 1.0f, "%.3f",
                                 ImGuiSliderFlags_AlwaysClamp)) {
                a.adjustment = v[0];
                a.asymmetric_adjustment = v[1];
                a.asymmetric_adjustment_up_down = Vec2{v[2], v[3]};
            }
            hovered |= ImGui::IsItemHovered();
        }
        // Each box is usable only while the other two flags are off, so going from Plane to Stereo
        // takes two clicks: Plane off, then Stereo on.
        exclusive_checkbox("Asymmetric", &a.use_asymmetric_adjustment,
                           !a.use_stereo_adjustment && !a.use_plane_adjustment);
        hovered |= ImGui::IsItemHovered();
        exclusive_checkbox("Stereo", &a.use_stereo_adjustment,
                           !a.use_asymmetric_adjustment && !a.use_plane_adjustment);
        hovered |= ImGui::IsItemHovered();
        if (exclusive_checkbox("Plane", &a.use_plane_adjustment,
                               !a.use_asymmetric_adjustment && !a.use_stereo_adjustment)) {
            // Plane starts from angles derived from the two camera views, but only when nothing is
            // stored; angles tuned earlier, say 30, 0, 0, survive switching the mode off and on.
            // If either camera has no rig view, the zeros stay.
            const bool unset = std::fabs(a.plane_adjustment.x) < kCubeGuiPlaneZero &&
                               std::fabs(a.plane_adjustment.y) < kCubeGuiPlaneZero &&
                               std::fabs(a.plane_adjustment.z) < kCubeGuiPlaneZero;
            const Config::CameraRigSettingsView* v1 = find_rig_view(c.camera_rig, a.cam_id_1);
            const Config::CameraRigSettingsView* v2 = find_rig_view(c.camera_rig, a.cam_id_2);
            if (unset && v1 != nullptr && v2 != nullptr) {
                const Vec2 angles = initial_plane_angles(*v1, *v2);
                a.plane_adjustment = Vec3{angles.x, angles.y, 0.0f};
            }
        }
        hovered |= ImGui::IsItemHovered();
        if (a.use_stereo_adjustment) {
            KavoSliderFloat("Right Eye", &a.right_eye_adjustment, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
            hovered |= ImGui::IsItemHovered();
        }
        const bool remove = ImGui::Button("Delete");
        hovered |= ImGui::IsItemHovered();
        if (hovered) {
            state.hoveredAdjustment = a;
        }
        ImGui::PopID();
        // Erasing shifts the later elements and leaves the reference a invalid, so the loop must
        // stop here; the remaining rows are drawn again next frame. PopID has already run, which
        // keeps the ID stack balanced on this path.
        if (remove) {
            c.stitch_adjustments.erase(c.stitch_adjustments.begin() + static_cast<std::ptrdiff_t>(i));
            if (parts.rebuildPrograms) {
                parts.rebuildPrograms();
            }
            break;
        }
    }
}

void draw_stitching(VideoCubeGuiState& state, VideoCubeGuiParts& parts, const std::vector<i32>& ids,
                    Config::PanoramaVideoSettings* settings) {
    Config::PanoramaVideoPanoramaVideoConfig& c = settings->typeData.panorama_video_config;
    std::vector<std::unique_ptr<GeometryProvider>>& providers = *parts.providers;
    const i32 count = static_cast<i32>(providers.size());
    *parts.geometryIndex = count > 0 ? std::clamp(*parts.geometryIndex, 0, count - 1) : 0;
    const char* name = count > 0 ? providers[static_cast<size_t>(*parts.geometryIndex)]->getInfo().name : "";
    if (!ImGui::CollapsingHeader(stitching_header_label(name, c).c_str())) {
        return;
    }
    KavoSliderFloat("Blend Distance", &c.blend_distance, 0.0f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
    KavoSliderFloat("Blend Curve", &c.blend_curve, 0.0f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
    std::vector<std::string> names;
    for (const auto& p : providers) {
        names.push_back(p->getInfo().name);
    }
    if (KavoComboStrings("Type", parts.geometryIndex, names) && count > 0) {
        c.geometry = providers[static_cast<size_t>(*parts.geometryIndex)]->getInfo().type;
    }
    KavoCheckbox("Show Stitch Zones", &c.show_stitch_zones);
    // Looked up by the geometry type in the settings, not by the combo index, so a type chosen a
    // moment ago already shows its own controls this frame. With no match, both provider panels
    // are skipped.
    GeometryProvider* provider = nullptr;
    for (const auto& p : providers) {
        if (p->getInfo().type == c.geometry) {
            provider = p.get();
            break;
        }
    }
    if (provider != nullptr) {
        provider->drawGui(settings);
    }
    if (parts.manualAdjustment != nullptr) {
        parts.manualAdjustment->drawGui(c.manual_adjustment);
    }
    if (ids.size() > 1 && ImGui::TreeNode("Stitch Zone Position Control")) {
        draw_stitch_zone_controls(state, parts, ids, c);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Advanced###_advanced_stitching")) {
        if (provider != nullptr) {
            provider->drawAdvancedGui(settings);
        }
        KavoCheckbox("Space Sharing", &c.use_space_sharing);
        ImGui::TreePop();
    }
}

void draw_individual_gains(const std::vector<i32>& ids, Config::PanoramaVideoSettings* settings) {
    Config::CameraRigSettings& rig = settings->typeData.panorama_video_config.camera_rig;
    if (!settings->basic_color_adjustments) {
        KavoInactiveTreeNode("Individual Gain Adjustments");
        KavoTooltip("Enable basic adjustments to set individual gain adjustments");
        return;
    }
    if (!ImGui::TreeNode("Individual Gain Adjustments")) {
        return;
    }
    if (ImGui::Button("Reset Gains")) {
        for (i32 id : ids) {
            if (Config::CameraRigSettingsView* v = find_rig_view(rig, id)) {
                v->color_gain = Vec3{1.0f, 1.0f, 1.0f};
            }
        }
    }
    for (i32 id : ids) {
        if (Config::CameraRigSettingsView* v = find_rig_view(rig, id)) {
            // The address of x stands for three consecutive floats, so the drag relies on Vec3
            // storing x, y and z in a row.
            KavoDragFloat3Average(string_format("Cam %d Gains", id).c_str(), &v->color_gain.x, &v->color_gain_drag_lock,
                                  0.0001f, 0.0f, 0.0f, "%.4f");
        }
    }
    ImGui::TreePop();
}

// Shows a rotation as Euler degrees, with zeros for a kind outside 1 to 3. The rotation is
// rewritten only on an edit, so merely drawing the panel does not send it through an Euler round
// trip or change its kind.
bool rotation_degrees_drag(const char* label, Rotation* rotation, r32 speed) {
    Vec3 degrees = rotation->kind >= 1 && rotation->kind <= 3 ? rotation->toEulerDeg() : Vec3{0.0f, 0.0f, 0.0f};
    if (KavoDragVec3(label, &degrees, speed, 0.0f, 0.0f, "%.1f\xc2\xb0")) {
        *rotation = Rotation::fromEulerDeg(degrees);
        return true;
    }
    return false;
}

void draw_horizon(VideoCubeGuiState& state, VideoCubeHorizon* horizon, Config::PanoramaVideoSettings* settings) {
    Config::CameraRigSettings& rig = settings->typeData.panorama_video_config.camera_rig;
    if (!ImGui::CollapsingHeader("Horizon")) {
        // Closing the header ends drag mode, so it does not stay on while its checkbox is hidden.
        state.dragToAdjust = false;
        return;
    }
    rotation_degrees_drag("Angles", &rig.global_rotation, 0.1f);
    if (state.dragToAdjust) {
        ImGui::TextUnformatted("Click and drag in the Edit View to adjust horizon");
    }
    if (ImGui::Button("Bake Angles")) {
        if (horizon != nullptr) {
            horizon->bake(settings);
        } else {
            bake_rig_rotation(&rig);
        }
    }
    KavoTooltip("Set horizon as the new camera forward. This make so the horizon angles are baked into the real view.");
    ImGui::SameLine();
    if (ImGui::Button("Reset")) {
        rig.global_rotation = Rotation::fromEulerDeg(Vec3{0.0f, 0.0f, 0.0f});
    }
    KavoCheckbox("Drag To Adjust", &state.dragToAdjust);
    if (horizon != nullptr) {
        horizon->drawPanel(settings);
    }
}

void draw_camera_view(VideoCubeGuiState& state, VideoCubeGuiParts& parts, const std::vector<i32>& ids, i32 id,
                      Config::CameraRigSettings& rig) {
    Config::CameraRigSettingsView* v = find_rig_view(rig, id);
    if (v == nullptr) {
        KavoLabel("No calibration data found");
        return;
    }
    KavoDragVec3("Position", &v->position, 0.0001f, 0.0f, 0.0f, "%.4f m");
    // The view may hold fewer than five coefficients. A list of three shows as k0, k1, k2, 0, 0
    // and grows to five only when edited; entries past the fifth are left alone.
    float k[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < 5 && i < v->k.size(); ++i) {
        k[i] = v->k[i];
    }
    if (KavoDragFloat5("K", k, 0.0001f, 0.0f, 0.0f, "%.2f")) {
        if (v->k.size() < 5) {
            v->k.resize(5, 0.0f);
        }
        std::copy(k, k + 5, v->k.begin());
    }
    KavoDragVec2("Offset", &v->offset, 0.0001f, 0.0f, 0.0f, "%.4f");
    rotation_degrees_drag("Rotation", &v->rotation, 0.005f);
    // Stored in radians, edited in degrees: 1.5708 shows as 90.0. Writing back only on a change
    // avoids rounding drift from converting every frame.
    float maxTheta = v->max_theta * kCubeGuiDegrees;
    if (KavoDragFloat("Max Theta", &maxTheta, 0.001f, 0.0f, 360.0f, "%.1f\xc2\xb0", ImGuiSliderFlags_AlwaysClamp)) {
        v->max_theta = maxTheta / kCubeGuiDegrees;
    }
    KavoTooltip("Max-theta: the maximum, angle out from optical center axis, that the camera will project light.");
    // An empty callback or an unknown size gives 0 x 0, and the estimate is left out.
    const Vec2i size = parts.streamSize ? parts.streamSize(id) : Vec2i{0, 0};
    if (size.x > 0 && size.y > 0) {
        const Vec3 fov =
            camera_view_field_of_view(*v, size.x, size.y, rig.global_position, rig_rotation_quat(rig.global_rotation));
        ImGui::Text("Horizontal FoV: ~%.00f \xc2\xb0", static_cast<r64>(fov.x * kCubeGuiDegrees));
        ImGui::Text("Vertical FoV: ~%.00f \xc2\xb0", static_cast<r64>(fov.y * kCubeGuiDegrees));
        ImGui::Text("Diagonal FoV: ~%.00f \xc2\xb0", static_cast<r64>(fov.z * kCubeGuiDegrees));
    }
    if (ImGui::TreeNode("Calibration Manipulation")) {
        if (ImGui::Button(string_format("Center Position On Camera %d", id).c_str())) {
            center_rig_position_on(&rig, ids, id);
        }
        if (ImGui::Button(string_format("Center Camera %d Rotation on New Forward", id).c_str())) {
            center_rig_rotation_on(&rig, ids, id, state.newForward);
        }
        // The widget works on w, x, y, z, the order the Quat is rebuilt from. newForward lives in
        // the panel state, so every camera's node shows the same value.
        float q[4] = {state.newForward.w, state.newForward.x, state.newForward.y, state.newForward.z};
        if (KavoRotationEdit("New Forward", q)) {
            state.newForward = Quat{q[0], q[1], q[2], q[3]};
        }
        ImGui::TreePop();
    }
}

void draw_calibration(VideoCubeGuiState& state, VideoCubeGuiParts& parts, const std::vector<i32>& ids,
                      Config::PanoramaVideoSettings* settings) {
    Config::CameraRigSettings& rig = settings->typeData.panorama_video_config.camera_rig;
    // Captures locals by reference, so a calibration panel must use it during the call and not
    // keep it.
    auto rigEditor = [&] {
        rotation_degrees_drag("Rig Rotation", &rig.global_rotation, 0.1f);
        KavoTooltip("This is also used to control horizon");
        for (i32 id : ids) {
            if (ImGui::TreeNode(string_format("Camera %d", id).c_str())) {
                draw_camera_view(state, parts, ids, id, rig);
                ImGui::TreePop();
            }
        }
    };
    // A supplied panel owns the header and decides when the editor is drawn; going on to the code
    // below would draw a second Calibration header.
    if (parts.calibrationPanel) {
        parts.calibrationPanel(rigEditor);
        return;
    }
    // TreeNode is evaluated only under an open header, and the TreePop below runs only if both are
    // open, as ImGui requires.
    if (!ImGui::CollapsingHeader("Calibration") || !ImGui::TreeNode("Rig Parameters")) {
        return;
    }
    rigEditor();
    ImGui::TreePop();
}

} // namespace

// The detail is the stitch distance for a sphere, such as 2.5 m, or the quality for gpu_auto;
// other geometries and quality values show the provider name alone.
std::string stitching_header_label(const char* providerName, const Config::PanoramaVideoPanoramaVideoConfig& c) {
    std::string detail;
    if (c.geometry == GeometryType::sphere) {
        detail = string_format(", %.01f m", static_cast<r64>(c.stitch_distance));
    } else if (c.geometry == GeometryType::gpu_auto) {
        switch (c.gpu_auto_settings.quality) {
        case Config::GpuAutoQuality::medium:
            detail = ", Medium";
            break;
        case Config::GpuAutoQuality::high:
            detail = ", High";
            break;
        case Config::GpuAutoQuality::ultra_high:
            detail = ", Ultra High";
            break;
        default:
            break;
        }
    }
    // ImGui takes the ID from the part starting at ###, so the header stays open while the visible
    // text changes.
    return string_format("Stitching (%s%s)###_stitching_header", providerName, detail.c_str());
}

void drawInactiveVideoCubeGui() {
    KavoInactiveCheckbox("Show Camera IDs", false);
    for (const char* header : {"Stitching", "Color", "Chroma Key", "Matte Key", "Horizon", "Calibration"}) {
        KavoInactiveCollapsingHeader(header);
    }
}

void draw_video_cube_gui(VideoCubeGuiState& state, VideoCubeGuiParts& parts, Config::PanoramaVideoSettings* settings) {
    // Cleared before the early return, so a row hovered last frame does not stay marked when the
    // panel falls back to the placeholder.
    state.hoveredAdjustment.cam_id_1 = -1;
    state.hoveredAdjustment.cam_id_2 = -1;
    if (settings->streams.empty() || all_streams_unspecified(*settings)) {
        drawInactiveVideoCubeGui();
        return;
    }
    std::vector<i32> ids = parts.streamIds;
    std::sort(ids.begin(), ids.end());
    Config::PanoramaVideoPanoramaVideoConfig& c = settings->typeData.panorama_video_config;
    KavoCheckbox("Show Camera IDs", &c.show_camera_ids);
    draw_stitching(state, parts, ids, settings);
    if (parts.color != nullptr) {
        parts.color->drawGui(*settings);
    }
    draw_individual_gains(ids, settings);
    if (parts.color != nullptr) {
        parts.color->matte().drawGui(settings->matte_key);
    }
    draw_horizon(state, parts.horizon, settings);
    draw_calibration(state, parts, ids, settings);
}

} // namespace Kavo
