/*
 * Lets the user level a rig by dragging in the view or by capturing markers, and shows the
 * captured markers in the scene. The per-frame update works in a fixed order of drag, pending
 * capture and marker drawing, so the markers already follow a rotation changed in the same call.
 * The panel works on the same marker list and shares showMarkers_ with it; a capture is only
 * requested there, and update takes the measurement.
 */
#include "entity/video_cube/video_cube_horizon.h"

#include <imgui.h>

#include <string>
#include <vector>

#include "entity/update_parameters.h"
#include "graphics/im_draw/im_draw.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "math/rotation.h"
#include "processing/calibration/marker_panel.h"
#include "math/color.h"
#include "utils/str.h"

namespace Kavo {
namespace {

constexpr i32 kRightMouseButton = 1;
constexpr i32 kButtonPress = 1;
constexpr r32 kOutlineWidth = 0.005f;
constexpr r32 kCalibrateButtonOffset = 307.0f;

// The button sits at offset 8 of the event data and the action at 12; a right-button event with
// another action value does not count.
bool right_pressed(const UpdateParameters& params) {
    for (const WindowEvent& e : params.windowEvents) {
        if (e.type() == WindowEventType::MouseButton && e.get<i32>(8) == kRightMouseButton &&
            e.get<i32>(12) == kButtonPress) {
            return true;
        }
    }
    return false;
}

// Elements 12 to 14 hold the translation, so points are rotated first and then moved.
Mat4 pose_matrix(Vec3 position, Quat rotation) {
    Mat4 m = quat_to_mat4(rotation);
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    return m;
}

ImVec4 imgui_colour(Vec4 c) {
    return ImVec4(c.x, c.y, c.z, c.w);
}

} // namespace

void VideoCubeHorizon::update(UpdateParameters* params, const Mat4& world,
                              Config::PanoramaVideoSettings* settings, bool dragToAdjust) {
    if (params == nullptr || settings == nullptr) {
        return;
    }
    Config::CameraRigSettings& rig = settings->typeData.panorama_video_config.camera_rig;
    drag_.setEnabled(dragToAdjust);
    if (dragToAdjust) {
        Vec3 angles = rig.global_rotation.kind == 0 ? Vec3{0, 0, 0} : rig.global_rotation.toEulerDeg();
        HorizonDragInput input;
        input.leftPressed = params->mousePressed != 0;
        input.leftHeld = params->mouseHeld != 0;
        input.rightPressed = right_pressed(*params);
        // The inverse world matrix brings the cursor ray into the entity's space, so the entity's
        // own orientation does not enter the drag.
        input.cursorDirection = transform_direction(mat4_inverse(world), params->cursorRay.direction);
        // drag_.update stands first because it must run even without an event sink. When it
        // reports true, mouse look is held off so that one drag does not also turn the view.
        if (drag_.update(input, &angles) && params->events != nullptr) {
            params->events->raise(SceneEventType::InhibitMouseLook);
        }
        rig.global_rotation = Rotation::fromEulerDeg(angles);
    }
    // One request gives one capture. Without a measure_ function, nullopt is passed on.
    if (captureRequested_) {
        markers_.addCapture(measure_ ? measure_() : std::nullopt);
        captureRequested_ = false;
    }
    if (showMarkers_) {
        drawMarkers(params, world, *settings);
    }
}

void VideoCubeHorizon::drawMarkers(UpdateParameters* params, const Mat4& world,
                                   const Config::PanoramaVideoSettings& settings) {
    ImDraw* list = params->drawList;
    const i32 count = KAVO_CAST(i32, static_cast<u64>(markers_.markers().size()));
    if (list == nullptr || count == 0) {
        return;
    }
    const Rotation& global = settings.typeData.panorama_video_config.camera_rig.global_rotation;
    const Quat g = global.kind == 0 ? Quat{} : global.toQuat(RotationOrder::z_y_x);
    const r32 s = settings.typeData.panorama_video_config.horizon_marker.marker_side_m;
    const Vec4 accent = color_accent();
    // Markers are drawn without a depth test so scene geometry does not hide them; it is switched
    // back on after the loop.
    list->setDepthTest(false);
    for (i32 i = 0; i < count; ++i) {
        const HorizonMarker pose = markers_.drawnPose(static_cast<size_t>(i));
        // Applied from right to left: marker pose, global rotation, then world, so the outlines
        // turn with the horizon.
        list->pushTransform(
            mat4_mul(mat4_mul(world, quat_to_mat4(g)), pose_matrix(pose.position, pose.rotation)));
        const r32 h = s * 0.5f;
        const Vec3 corners[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
        for (int c = 0; c < 4; ++c) {
            list->drawLine(corners[c], corners[(c + 1) % 4], Vec3{0, 0, 1}, kOutlineWidth, accent);
        }
        const std::string number = std::to_string(i + 1);
        // With a side of 0.2, a one-digit number starts at x = -0.05 and a longer one at -0.1,
        // which leaves room for the second digit.
        const Vec3 at = number.size() >= 2 ? Vec3{-s * 0.5f, -s * 0.5f, 0} : Vec3{-s * 0.25f, -s * 0.5f, 0};
        list->drawLabelFacing(number.c_str(), at, Vec3{0, 0, 1}, s * 0.5f, accent);
        list->popTransform();
    }
    list->setDepthTest(true);
}

void VideoCubeHorizon::drawPanel(Config::PanoramaVideoSettings* settings) {
    Config::CameraRigSettings& rig = settings->typeData.panorama_video_config.camera_rig;
    if (ImGui::Button("Capture Markers")) {
        requestCapture();
    }
    KavoTooltip("Captures a single marker width the specified size. The size of the marker can be set under "
                "'Horizon Calibration Settings'");
    ImGui::SameLine(KavoGuiScale(kCalibrateButtonOffset));
    if (!markers_.canCalibrate()) {
        KavoInactiveButton("Calibrate");
    } else if (ImGui::Button("Calibrate")) {
        markers_.calibrate(&rig);
    }
    if (markers_.captureFailed()) {
        ImGui::TextColored(imgui_colour(color_red()), "Error Capturing Marker!");
    }
    // Removal waits until the loop is done, since m and count depend on the list. Going from the
    // highest index down keeps the others valid: for 1 and 3, removing 3 first leaves 1 in place,
    // while the other order would have moved 3 to 2.
    std::vector<size_t> deletions;
    const i32 count = KAVO_CAST(i32, static_cast<u64>(markers_.markers().size()));
    for (i32 i = 0; i < count; ++i) {
        const HorizonMarker& m = markers_.markers()[static_cast<size_t>(i)];
        const std::string label = "Marker " + std::to_string(i + 1);
        const bool large = m.error > HorizonMarkers::kLargeErrorPixels;
        ImGui::PushStyleColor(ImGuiCol_Text, imgui_colour(large ? color_red() : color_text()));
        const bool open = ImGui::TreeNode(label.c_str());
        ImGui::PopStyleColor();
        if (open) {
            ImGui::Text("Coordinate: %f, %f, %f", static_cast<r64>(m.position.x),
                        static_cast<r64>(m.position.y), static_cast<r64>(m.position.z));
            ImGui::Text("Error: %f", static_cast<r64>(m.error));
            if (ImGui::Button("Delete")) {
                deletions.push_back(static_cast<size_t>(i));
            }
            ImGui::TreePop();
        }
    }
    for (auto it = deletions.rbegin(); it != deletions.rend(); ++it) {
        markers_.remove(*it);
    }
    if (ImGui::TreeNode("Horizon Calibration Settings")) {
        KavoCheckbox("Show Markers", &showMarkers_);
        // The marker side that drawMarkers uses is part of the settings passed here.
        draw_marker_settings_gui(graphics_, &settings->typeData.panorama_video_config.horizon_marker, &markerMesh_,
                                 &markerPreview_, &markerSaveDialog_);
        ImGui::TreePop();
    }
}

} // namespace Kavo
