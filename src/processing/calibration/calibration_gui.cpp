// The calibration panel: capture image sets, watch and cancel the solve,
// review and delete capture sets, the options (locked camera, board),
// export and import of capture sets, presets and the rig reset.
#include "processing/calibration/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <imgui.h>

#include "config/panorama_video_settings_helpers.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "math/rotation.h"
#include "processing/calibration/calibration_auto.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/calibration_gui.h"
#include "processing/calibration/capture_set_files.h"
#include "math/quaternion.h"
#include "processing/calibration/marker_panel.h"
#include "processing/calibration/rig_operations.h"
#include "scene/scene_host.h"
#include "math/color.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {
namespace {

// Well below the 0.001 m step of the square length and the 0.0004 step of the fill ratio, so
// rounding counts as equal and one step does not.
constexpr r32 kBoardNearlyEqual = 0.00011920929f;

// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void colored(const Vec4& c, const char* text) {
    ImGui::TextColored(ImVec4(c.x, c.y, c.z, c.w), "%s", text);
}

// Decides whether the reset button is active. It repeats the default values as numbers, so it must
// be changed together with the defaults in Config::CalibrationBoard and the 5 by 8 squares set on
// reset.
bool is_default_board(const Config::CalibrationBoard& b) {
    return b.rows == 4 && b.cols == 7 && b.dictionary == 0 && std::fabs(b.square_length - 0.05f) < kBoardNearlyEqual &&
           std::fabs(b.marker_fill_ratio - 0.6f) < kBoardNearlyEqual;
}

// Discards every capture set (they were detected with another board).
void discard_capture_sets(Calibration::Fields& f) {
    // Where this panel code needs both locks, it takes data before liveState. A reversed order
    // somewhere could deadlock with it.
    auto d = f.data.lock();
    auto live = f.liveState.lock();
    d->observations.clear();
    live->captureSetPoses.clear();
    live->reprojections.clear();
    f.lastBoardResult = DetectionSummary{};
    // The history restarts with the emptied state as its single entry, which hides the step
    // review, and clearing finished hides the status of the previous solve.
    d->history = {*live};
    d->historyIndex = 0;
    d->finished = false;
}

// The two early returns cover a capture that found nothing it looked for. A partial result goes
// on: with markers wanted, a missed board and two seen markers print the marker counts and then
// the grey note about the board.
void draw_last_capture(Calibration& calibration, bool lookForMarkers, const Config::PanoramaVideoSettings& settings) {
    Calibration::Fields& f = calibration.fields();
    const DetectionSummary& b = f.lastBoardResult;
    const DetectionSummary& m = f.lastMarkerResult;
    if (lookForMarkers && b.searched && !b.found && m.searched && !m.found) {
        colored(color_orange(), "No calibration board or marker found in last capture");
        return;
    }
    if (!lookForMarkers && b.searched && !b.found) {
        colored(color_orange(), "No calibration board found in last capture");
        return;
    }
    if (b.searched && m.searched) {
        colored(color_text(), "Result of last capture:");
    }
    if (b.searched && b.found) {
        for (const auto& [camera, count] : b.cornerCounts) {
            ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "Camera %d: %d board corners", camera, count);
        }
    }
    if (m.searched && m.found) {
        for (const auto& [camera, count] : m.cornerCounts) {
            ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "Camera %d: %d marker corners", camera, count);
        }
    }
    if (b.searched && !b.found) {
        colored(color_grey(), "(Calibration board not found)");
    }
    if (lookForMarkers && m.searched && !m.found) {
        colored(color_grey(), "(No markers found)");
    }
    (void)settings;
    if (b.searched && b.found && ImGui::Button("Delete Last Capture")) {
        // The inner braces release liveState before delete_capture_set locks data and then
        // liveState itself. The last pose is taken as the last capture, and -1 means there is none
        // left.
        i32 id = -1;
        {
            auto live = f.liveState.lock();
            if (!live->captureSetPoses.empty()) {
                id = live->captureSetPoses.back().id;
            }
        }
        if (id >= 0) {
            delete_capture_set(f, id);
        }
    }
}

// Edits a copy and compares it with the values at the start, so the board is set at most once a
// frame. The panel shows squares and swaps the names: a stored 4 by 7 corner board appears as 5
// Cols and 8 Rows.
void draw_board_options(Calibration& calibration) {
    Calibration::Fields& f = calibration.fields();
    Config::CalibrationBoard board = calibration.currentBoard();
    const Config::CalibrationBoard start = board;
    bool squareChanged = KavoDragFloat("Square Length", &board.square_length, 0.001f, 0.001f, 10.0f, "%.3f m",
                                       ImGuiSliderFlags_AlwaysClamp);
    KavoTooltip("Side of a single solid black square of the calibration board, in meters");
    const CalibrationBoardLimits limits = calibration_board_limits(start);
    i32 cols = start.rows + 1;
    i32 rows = start.cols + 1;
    bool sizeChanged = KavoDragInt("Cols", &cols, 0.02f, 3, limits.maxCols, "%d", ImGuiSliderFlags_AlwaysClamp);
    // The widget call stands before the "||": the other way round, a change of Cols would
    // short-circuit it and Rows would not be drawn in that frame.
    sizeChanged = KavoDragInt("Rows", &rows, 0.02f, 3, limits.maxRows, "%d", ImGuiSliderFlags_AlwaysClamp) || sizeChanged;
    KavoDragFloat("Fill Ratio", &board.marker_fill_ratio, 0.0004f, 0.25f, 0.95f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
    // The current size may need more markers than the new dictionary holds. 5 by 8 squares need
    // 20, which fits even the smallest dictionaries with 50.
    if (KavoDragInt("Dictionary", &board.dictionary, 0.02f, 0, 15, "%d", ImGuiSliderFlags_AlwaysClamp)) {
        cols = 5;
        rows = 8;
        sizeChanged = true;
    }
    KavoTooltip("The \"Charuco\" pattern system is used");
    if (is_default_board(start)) {
        KavoInactiveButton("Reset To Default Values");
    } else if (ImGui::Button("Reset To Default Values##_calibration_board")) {
        board = Config::CalibrationBoard{};
        cols = 5;
        rows = 8;
        sizeChanged = true;
    }
    // Back from squares to inner corners, with the names swapped again: 5 Cols and 8 Rows are
    // stored as rows 4 and cols 7.
    if (sizeChanged) {
        board.rows = cols - 1;
        board.cols = rows - 1;
    }
    // The fill ratio's widget result is not kept, so its change is found by comparing with the
    // start value. A reset is covered by sizeChanged.
    const bool anyChange = sizeChanged || squareChanged || board.marker_fill_ratio != start.marker_fill_ratio ||
                           board.dictionary != start.dictionary;
    if (anyChange) {
        calibration.setBoard(board); // rebuilds the board's mesh
    }
    // A new corner grid or dictionary makes the recorded detections meaningless. A new square
    // length or fill ratio alone keeps the capture sets.
    if (sizeChanged) {
        discard_capture_sets(f);
    }
    if (ImGui::Button("Save as .png")) {
        f.boardSaveDialog = GuiOpenFile::New::create(gui_open_file_default_host(), "png", "Save calibration board as .png", "");
    }
    // The dialog lives in the fields because it stays open over many frames: the click creates it,
    // and this line draws it until a file is accepted.
    if (f.boardSaveDialog && f.boardSaveDialog.draw() == GuiOpenFileResult::Accepted) {
        export_board_png(png_path(f.boardSaveDialog.getResult().path), calibration.currentBoard());
    }
    if (f.boardTexture.isValid()) {
        KavoSameLineAt(KavoGuiScale(140));
        const r32 w = KavoGuiScale(235);
        // The height follows the texture's proportions, since the board picture may have been
        // turned: 1024 x 640 shown 235 wide is about 147 high.
        const r32 h = w * static_cast<r32>(f.boardTexture.getHeight()) / static_cast<r32>(f.boardTexture.getWidth());
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(f.boardTexture.getGlName())), ImVec2(w, h));
    }
}

// The marker check's last result, its switches and the quads it can align.
void draw_check_result(Calibration& calibration, Config::PanoramaVideoSettings& settings) {
    Calibration::Fields& f = calibration.fields();
    auto check = f.checkData.lock();
    if (!check->hasResult) {
        return;
    }
    // A check that found nothing still records its (empty) states.
    if (check->results.empty() || check->results.back().markers.empty()) {
        colored(color_orange(), "No Markers Detected");
        return;
    }
    KavoCheckbox("Show Markers", &f.showMarkers);
    KavoCheckbox("Marker Images", &f.markerImages);
    KavoCheckbox("Show Rays", &f.showRays);
    // Opens the node the first time it appears and leaves it to the user afterwards.
    ImGui::SetNextItemOpen(true, ImGuiCond_Once);
    if (!ImGui::TreeNode("Result##_calibration_marker_res")) {
        return;
    }
    const Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    const Quat global = rig.global_rotation.kind == 0 ? Quat{1, 0, 0, 0} : rig.global_rotation.toQuat(RotationOrder::z_y_x);
    // The list shows the newest result, while the 3D view can show an earlier one through
    // checkResultIndex.
    for (const MarkerEstimate& m : check->results.back().markers) {
        // The button and node labels repeat for each marker; the pushed id keeps ImGui from
        // treating them as the same widget.
        ImGui::PushID(m.id);
        ImGui::Text("Marker ID: %d", m.id);
        if (m.triangulated) {
            ImGui::TextUnformatted("Result computed using ray intersection:");
            ImGui::Text("Marker size difference: %f m", static_cast<r64>(m.sizeDifference));
            ImGui::TextUnformatted("(Between measured and given marker sizes)");
        } else {
            ImGui::TextUnformatted("Result computed using non-linear optimization:");
            // The position is stored in another form, whose first entry is printed as the
            // distance; this call turns it into a point in metres.
            const Vec3 p = board_point_from_position(m.position);
            ImGui::Text("Distance to marker center: %.3f m", m.position[0]);
            ImGui::Text("Marker position: [%.2f, %.2f, %.2f] (m)", static_cast<r64>(p.x), static_cast<r64>(p.y),
                        static_cast<r64>(p.z));
            ImGui::SameLine();
            if (ImGui::Button("Copy")) {
                char text[256];
                std::snprintf(text, sizeof text, "%.4f, %.4f, %.4f", static_cast<r64>(p.x), static_cast<r64>(p.y),
                              static_cast<r64>(p.z));
                ImGui::SetClipboardText(text);
            }
            // The mean of the per-camera means, so a camera counts the same however many corners
            // it saw. Errors of 0.4 and 1.2 give 0.8 and pass as OK; 1.0 and 3.0 give 2.0 and show
            // orange, and from 5.0 on the text is red.
            r32 e = 0.0f;
            for (const MarkerView& v : m.views) {
                e += v.meanError;
            }
            e = m.views.empty() ? 0.0f : e / static_cast<r32>(m.views.size());
            if (e < 1.0f) {
                colored(color_green(), "Detection OK");
                KavoTooltip("Residual Error: %.2f px", static_cast<r64>(e));
            } else {
                const Vec4 c = e < 5.0f ? color_orange() : color_red();
                ImGui::TextColored(ImVec4(c.x, c.y, c.z, c.w), "Residual error: %.2f px", static_cast<r64>(e));
                KavoTooltip("Residual error should be below 1.0 pixels");
            }
        }
        std::string cameras;
        for (const MarkerView& v : m.views) {
            cameras += std::to_string(v.camera) + " ";
        }
        ImGui::Text("Seen in cameras: %s", cameras.c_str());
        if (ImGui::TreeNode("Geometry Control")) {
            std::vector<Config::ModelGeometryModelSettings>& models =
                settings.typeData.panorama_video_config.model_geometry_settings.models;
            // The loop over the buttons just notes which quad was pressed; the model is changed
            // after the loop has finished.
            std::string pressed;
            bool any = false;
            for (const Config::ModelGeometryModelSettings& model : models) {
                if (model.type != Config::ModelGeometryType::quad || model.id.empty()) {
                    continue;
                }
                any = true;
                if (ImGui::Button(("Align Quad \"" + model.id + "\" With Marker").c_str())) {
                    pressed = model.id;
                }
            }
            if (!any) {
                KavoLabel("Add a Quad with an Id to geometry to use this feature");
            }
            if (!pressed.empty()) {
                // The marker pose is relative to the rig, while the model's pose also needs the
                // rig's global rotation. Orientation and position must both be turned, or the quad
                // would leave the marker whenever the rig is rotated.
                const Quat q = quat_mul(global, quat_to_r32(m.rotation));
                const Vec3 position = rotate(global, board_point_from_position(m.position));
                // Matches by id, so models sharing the pressed id are moved together.
                for (Config::ModelGeometryModelSettings& model : models) {
                    if (model.id == pressed) {
                        model.position = position;
                        model.rotation = Rotation::fromEulerRad(marker_euler_rad(q));
                    }
                }
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    ImGui::TreePop();
}

void draw_options(Calibration& calibration, Config::PanoramaVideoSettings& settings) {
    Calibration::Fields& f = calibration.fields();
    Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    {
        auto d = f.data.lock();
        std::vector<std::string> items = {"No locked camera"};
        for (const Config::CameraRigSettingsView& v : rig.views) {
            items.push_back("Camera " + std::to_string(v.no));
        }
        // Choice 0 is "No locked camera" and choice n stands for view n - 1: choice 2 locks
        // rig.views[1] and stores that view's own number, not its index.
        if (KavoComboStrings("Locked Camera", &d->lockedCameraChoice, items)) {
            const i32 choice = d->lockedCameraChoice;
            const bool camera = choice > 0 && choice <= static_cast<i32>(rig.views.size());
            d->lockedCamera = camera ? rig.views[static_cast<size_t>(choice - 1)].no : -1;
            if (f.lockedCameraForward && d->lockedCamera >= 0) {
                arrange_camera_rig_views_in_ring(&rig, d->lockedCamera);
            }
            // Read after the ring arrangement, which may rewrite the view rotations; read earlier,
            // the stored direction could differ from the one the view now has.
            d->lockedForward = camera ? rig.views[static_cast<size_t>(choice - 1)].rotation.toQuat(RotationOrder::z_y_x)
                                      : Quat{1, 0, 0, 0};
        }
    }
    if (f.env.settings != nullptr) {
        bool& look = f.env.settings->marker_settings.look_for_markers_during_capture;
        KavoCheckbox("Look For Markers", &look);
        KavoTooltip(look ? "Capture Image Set will look for single markers as well as calibration boards"
                         : "Capture Image Set will only look for calibration boards");
    }
    if (ImGui::TreeNode("Calibration Board")) {
        draw_board_options(calibration);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Single Marker")) {
        Config::MarkerSettings own = calibration.currentMarkerSettings();
        // Without application settings the controls work on a local copy, and edits to that copy
        // end with this block.
        Config::MarkerSettings* marker = f.env.settings != nullptr ? &f.env.settings->marker_settings : &own;
        // A true result empties the cached marker textures, so pictures drawn with earlier marker
        // settings are not shown again.
        if (draw_marker_settings_gui(f.env.graphics, marker, &f.markerMesh, &f.markerPreview, &f.markerSaveDialog)) {
            f.markerTextures.clear();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Calibration Check")) {
        if (ImGui::Button("Check Calibration Using Marker")) {
            calibration.requestMarkerCheck();
        }
        KavoTooltip("Place a marker so it is seen by two cameras and this will check if calibration seems ok");
        KavoCheckbox("Force Non-Linear", &f.forceNonLinear);
        draw_check_result(calibration, settings);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Advanced##_calibration")) {
        if (ImGui::TreeNode("Save/Load Calibration Images")) {
            KavoLabel("Allows analysis of problematic calibrations.");
            KavoPickedPath picked;
            if (KavoFilePicker("Import Captures", "kavodata", f.importDialog, &picked)) {
                import_captures(calibration, picked.path);
            }
            if (ImGui::Button("Export Captures")) {
                f.exportDialog = GuiOpenFile::New::pickFolder(gui_open_file_default_host(),
                                                              "Select folder for saving calibration data", "");
            }
            if (f.exportDialog && f.exportDialog.draw() == GuiOpenFileResult::Accepted) {
                export_captures(calibration, f.exportDialog.getResult().path);
            }
            ImGui::TreePop();
        }
        // Stepping through the history overwrites the live state and Locked Forward rewrites the
        // rig, so neither is offered while a solve is running.
        if (!f.calibrating.load()) {
            auto d = f.data.lock();
            auto live = f.liveState.lock();
            // The checkbox reports a toggle, so the ring is arranged at the moment the option is
            // switched on. Switching it off leaves the rig as it is.
            if (KavoCheckbox("Locked Forward", &f.lockedCameraForward) && f.lockedCameraForward && d->lockedCamera >= 0) {
                arrange_camera_rig_views_in_ring(&rig, d->lockedCamera);
            }
            // A single entry is just the current state; a review needs at least two.
            if (d->history.size() > 1 && ImGui::TreeNode("Detailed Calibration Process Review")) {
                // With 5 states the slider runs from 0 to 4. The picked state is copied over the
                // live one, so draw() shows that step's board poses; the cameras in the view come
                // from the settings and do not follow the slider.
                if (KavoDragInt("Step", &d->historyIndex, 0.05f, 0, KAVO_CAST(i32, d->history.size()) - 1, "%d",
                                ImGuiSliderFlags_AlwaysClamp)) {
                    *live = d->history[static_cast<size_t>(d->historyIndex)];
                }
                ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "Average Reprojection Error: %.3f pixels",
                                   static_cast<r64>(live->meanError));
                KavoLabel("Description: %s", live->label.c_str());
                KavoTooltip("%s", live->label.c_str());
                ImGui::TreePop();
            }
        }
        KavoCheckbox("Show Boards", &f.showBoards);
        KavoCheckbox("Show Cameras", &f.showCameras);
        if (f.env.settings != nullptr) {
            KavoCheckbox("Use AprilTag 2", &f.env.settings->marker_settings.use_april_tag_detection);
            KavoTooltip("Can give better results, but takes much longer to compute");
        }
        ImGui::TreePop();
    }
}

void draw_presets(Calibration& calibration, Config::PanoramaVideoSettings& settings) {
    Calibration::Fields& f = calibration.fields();
    const std::vector<CalibrationPreset> presets =
        list_calibration_presets(f.env.settings != nullptr ? f.env.settings->camera_calibration_path : std::string());
    std::vector<std::string> names;
    for (const CalibrationPreset& p : presets) {
        names.push_back(p.name);
    }
    // The preset list is read anew in each frame the node is open while the index persists, so the
    // index is checked against the present length before it is used.
    if (KavoComboStrings("Preset", &f.presetIndex, names) && f.presetIndex >= 0 &&
        f.presetIndex < static_cast<i32>(presets.size())) {
        apply_calibration_preset(presets[static_cast<size_t>(f.presetIndex)], settings);
    }
    KavoTooltip("Kavo includes some calibrations for common cameras, selecting one will overwrite the current "
                "calibration. If the 'Camera Calibration' path in Application Settings is set, Kavo will also show "
                "those calibration in this menu.");
}

} // namespace

// Converts a quaternion to angles about x, y and z. u is the squared length, so q need not be
// normalized, and 2 * t / u is the sine of the y angle. A quarter turn about z (w = z = 0.7071)
// has t = 0 and u = 1 and gives (0, 0, pi / 2).
Vec3 marker_euler_rad(Quat q) {
    const r32 w = q.w, x = q.x, y = q.y, z = q.z;
    const r32 t = x * z + y * w;
    const r32 u = w * w + x * x + y * y + z * z;
    // Beyond roughly 86 degrees about y, the x and z turns act about nearly the same axis and
    // cannot be told apart. The x angle is set to 0 and z takes the whole turn. A quarter turn
    // about y has t = 0.5 and gives (0, pi / 2, 0).
    if (t > 0.499f * u) {
        return Vec3{0.0f, kPi / 2.0f, 2.0f * std::atan2(x, w)};
    }
    if (t < -0.499f * u) {
        return Vec3{0.0f, -kPi / 2.0f, -2.0f * std::atan2(x, w)};
    }
    // Angles whose Rx Ry Rz product (the rotation's z_y_x order) is q.
    return Vec3{std::atan2(2.0f * (x * w - y * z), u - 2.0f * (x * x + y * y)), std::asin(std::clamp(2.0f * t / u, -1.0f, 1.0f)),
                std::atan2(2.0f * (z * w - x * y), u - 2.0f * (y * y + z * z))};
}

// "board" becomes "board.png", and "board.png" stays as it is.
std::string png_path(const std::string& path) {
    return str_ends_with(path.c_str(), ".png") ? path : path + ".png";
}

// Each limit is derived from the other side's current size, keeping the product of both within the
// highest marker id. For dictionary 0 (highest id 49) and 5 by 8 squares, Cols may reach 49 / 8 =
// 6 and Rows 49 / 5 = 9. Half of the squares carry markers, so sizes within these limits fit the
// dictionary.
CalibrationBoardLimits calibration_board_limits(const Config::CalibrationBoard& board) {
    const i32 highest = calibration_dictionary_highest_id(board.dictionary);
    // A stored board of -1 corners (hand-edited) must not divide by zero.
    return CalibrationBoardLimits{highest / std::max(board.cols + 1, 1), highest / std::max(board.rows + 1, 1)};
}

// Removes a set both from the solver's observations and from the displayed state, so a later solve
// and the 3D view agree. The mean error of the remaining state is not recomputed here.
void delete_capture_set(Calibration::Fields& f, i32 id) {
    auto d = f.data.lock();
    auto live = f.liveState.lock();
    d->observations.erase(std::remove_if(d->observations.begin(), d->observations.end(),
                                         [id](const Observation& o) { return o.captureSet == id; }),
                          d->observations.end());
    // Returns to the newest state first, because the step review may have put an older one into
    // live. With 6 states and the slider at 2, live becomes state 5, loses the set, and is then
    // the whole history.
    if (!d->history.empty()) {
        *live = d->history.back();
    }
    live->reprojections.erase(std::remove_if(live->reprojections.begin(), live->reprojections.end(),
                                             [id](const CaptureReprojection& r) { return r.captureSet == id; }),
                              live->reprojections.end());
    live->captureSetPoses.erase(std::remove_if(live->captureSetPoses.begin(), live->captureSetPoses.end(),
                                               [id](const CaptureSetPose& p) { return p.id == id; }),
                                live->captureSetPoses.end());
    d->history = {*live};
    d->historyIndex = 0;
    // The last solve still included the deleted set, so its verdict is no longer shown.
    d->finished = false;
    // The inspected set may be the deleted one, and later sets have moved up by one, so the review
    // starts again at the front.
    f.inspectSet = f.inspectSetShown = f.inspectInput = 0;
    // A board result left in place would keep "Delete Last Capture" visible, and the next press
    // would remove the set before this one.
    f.lastBoardResult = DetectionSummary{};
    f.lastMarkerResult = DetectionSummary{};
}

// The bounds belong to the worse class: exactly 1.5 is orange and exactly 5.0 is red. A
// not-a-number error fails both comparisons and reads as a failure.
const char* calibration_status_text(r32 meanError, Vec4* color) {
    if (meanError < 1.5f) {
        *color = color_green();
        return "Calibration Completed Ok";
    }
    if (meanError < 5.0f) {
        *color = color_orange();
        return "Calibration Completed";
    }
    *color = color_red();
    return "Possible Calibration Failure";
}

void Calibration::drawGui(const std::function<void()>& rigEditor, Config::PanoramaVideoSettings& settings) {
    Fields& f = *f_;
    const Config::AutoCalibrationSettings& autoCal = settings.auto_calibration;
    // ImGui forms the id from the part after "###", so the header stays open or closed when its
    // visible title changes.
    const char* header = autoCal.active && autoCal.auto_apply_hypothesis ? "Calibration (Continuous)###_calibration_header"
                                                                          : "Calibration###_calibration_header";
    if (!ImGui::CollapsingHeader(header)) {
        return;
    }
    // During a solve the panel ends here with the cancel button, so no control below can change
    // capture sets, board or rig meanwhile.
    if (f.calibrating.load()) {
        ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "Calibrating%s", busy_dots_text());
        if (ImGui::Button("Cancel")) {
            cancelCalibration();
        }
        return;
    }
    const bool lookForMarkers = f.env.settings != nullptr && f.env.settings->marker_settings.look_for_markers_during_capture;
    if (ImGui::TreeNode("Calibrate")) {
        // Raised in every frame in which this node is open, not once on opening.
        if (f.env.scene != nullptr && f.env.scene->getProjectSettings().automatic_video_packing) {
            f.env.scene->raiseActiveSceneEvent(SceneEventType::CalibrationRender);
        }
        // Three states share this place: a capture is requested but not yet taken, detection is
        // idle and a capture can be requested, or detection is still working.
        if (f.captureRequested) {
            ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "Capturing %s", busy_dots_text());
        } else if (f.detectionIdle) {
            if (ImGui::Button("Capture Image Set")) {
                f.captureRequested = true;
            }
        } else {
            ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), lookForMarkers ? "Detecting boards and markers%s"
                                                                              : "Detecting boards%s",
                               busy_dots_text());
        }
        KavoTooltip("See manual for tips on how to do calibration");
        KavoSameLineAt(KavoGuiScale(274));
        // The answer is copied out so that liveState is no longer locked when startCalibration
        // runs below.
        bool hasSets = false;
        {
            auto live = f.liveState.lock();
            hasSets = !live->captureSetPoses.empty();
        }
        // A solve is not started while a detection is pending (see startCalibration).
        if (!hasSets || !f.detectionIdle) {
            KavoInactiveButton("Do Calibration");
        } else if (ImGui::Button("Do Calibration")) {
            // The solve is about to change the rig, so the menu stops naming a preset.
            f.presetIndex = -1;
            startCalibration(settings);
            // The open "Calibrate" node has to be closed before leaving early, or ImGui's tree
            // stack would be unbalanced. The rest of the panel is skipped for this frame.
            ImGui::TreePop();
            return;
        }
        draw_last_capture(*this, lookForMarkers, settings);
        {
            auto d = f.data.lock();
            auto live = f.liveState.lock();
            if (d->finished && !d->history.empty()) {
                Vec4 color;
                // Takes the last state of the history, not the live one, so the verdict stays the
                // same while the user steps through the review.
                const r32 e = d->history.back().meanError;
                const char* text = calibration_status_text(e, &color);
                colored(color, text);
                KavoTooltip("Average Residual Reprojection Error: %.02f px", static_cast<r64>(e));
            }
        }
        draw_capture_set_review(*this);
        // Both callbacks are optional and are tested before has is asked about these settings.
        if (f.env.virtualCameras.has && f.env.virtualCameras.calculate && f.env.virtualCameras.has(settings)) {
            if (ImGui::Button("Calculate From Virtual Cameras")) {
                f.env.virtualCameras.calculate(settings);
            }
            KavoTooltip("The stitched video contains virtual cameras. Clicking this button calculates rig parameters "
                        "for them, based on the parameters of the virtual cameras.");
        }
        if (ImGui::TreeNode("Options##_calibration")) {
            draw_options(*this, settings);
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    if (f.autoCalibration != nullptr) {
        f.autoCalibration->drawGui(settings);
    }
    if (ImGui::TreeNode("Remote And Presets##_calibration")) {
        if (f.remoteCalibration != nullptr && ImGui::TreeNode("Remote Calibration##_calibration")) {
            Config::PanoramaVideoPanoramaVideoConfig& config = settings.typeData.panorama_video_config;
            f.remoteCalibration->drawPanel(&config.remote_calibration_remote_zirodava,
                                           &config.remote_calibration_remote_stitched_video);
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Calibration Presets##_calibration")) {
            draw_presets(*this, settings);
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Rig Parameters")) {
        if (ImGui::Button("Reset")) {
            i32 first = -1;
            if (f.lockedCameraForward) {
                // The lock lasts for this one statement, so the reset below runs without it.
                // lockedCamera may itself be -1, which equals the value passed when Locked Forward
                // is off.
                first = f.data.lock()->lockedCamera;
            }
            reset_camera_rig_from_streams(&settings, first);
        }
        if (rigEditor) {
            rigEditor();
        }
        ImGui::TreePop();
    }
}

} // namespace Kavo
