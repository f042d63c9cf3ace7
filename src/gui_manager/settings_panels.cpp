/*
 * Draws the project and application settings rows with Dear ImGui and computes the corner records
 * for separate projections. The panels work in immediate mode: on each draw a row reads a field of
 * the host's live record and writes an edit straight back, and some edits are also passed on at
 * once to the window, the host, the ImGui style or the logger. The application panel chooses its
 * rows from the application type, the 3D flag, a pending fullscreen restart and the rendering
 * mode, in that order. ApplicationSettingsState carries the values that the restart hints compare
 * against. The projection functions touch no GUI or shared state: they turn pixel rectangles into
 * corners, which the separate projections rows show or copy into the record.
 */
#include "gui_manager/settings_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "camera/camera_fps.h"
#include "config/kavo_settings_support.h"
#include "entity/entity.h"
#include "gui/gui_host.h"
#include "gui_manager/gui_manager.h"
#include "gui/imgui_user.h"
#include "gui_manager/shortcuts.h"
#include "math/color.h"
#include "utils/log.h"
#include "window/window.h"

namespace Kavo {

namespace {

constexpr const char* kSettingsPanelDocsPage = "kavo-docs/reference/application-settings.html#application-settings";
constexpr r32 kSettingsPanelPi = 3.1415927f;

// The text goes through "%s", so a percent sign in a message is printed and not read as a format.
void sp_orange(const char* text) { ImGui::TextColored(im(color_orange()), "%s", text); }

// A float from a file into [lo, hi]; a value that is not a number becomes lo.
void sp_clamp(r32* v, r32 lo, r32 hi) {
    // Both tests are negated on purpose. Every comparison with NaN is false, so !(NaN >= lo) is
    // true and NaN becomes lo; a plain *v < lo would let it through.
    if (!(*v >= lo)) {
        *v = lo;
    } else if (!(*v <= hi)) {
        *v = hi;
    }
}

void sp_clamp(i32* v, i32 lo, i32 hi) { *v = std::clamp(*v, lo, hi); }

// A combo over an enum field whose values are 0 .. count - 1; a stored value
// outside them is shown, and kept, as the first item.
template <typename E> bool sp_enum_combo(const char* label, E* field, const char* const names[], int count) {
    int current = static_cast<int>(*field);
    // The field is used as an index into names, so it has to be brought into range before the
    // combo is drawn. With 3 names, a stored 7 becomes 0 here.
    if (current < 0 || current >= count) {
        current = 0;
        *field = static_cast<E>(0);
    }
    // The result reports a pick in the combo only. A field that was just reset to the first item
    // still gives false, so callers that apply a change on true do not run for that reset.
    if (!KavoComboCStrings(label, &current, names, count)) {
        return false;
    }
    *field = static_cast<E>(current);
    return true;
}

bool sp_color3(const char* label, Vec3* c, ImGuiColorEditFlags flags = 0) {
    // The widget edits a plain float array, so the vector is copied out and written back only when
    // the widget reports a change. sp_color4 and sp_drag_int2 follow the same pattern.
    float v[3] = {c->x, c->y, c->z};
    if (!KavoColorEdit3(label, v, flags)) {
        return false;
    }
    *c = Vec3{v[0], v[1], v[2]};
    return true;
}

bool sp_color4(const char* label, Vec4* c, ImGuiColorEditFlags flags) {
    float v[4] = {c->x, c->y, c->z, c->w};
    if (!KavoColorEdit4(label, v, flags)) {
        return false;
    }
    *c = Vec4{v[0], v[1], v[2], v[3]};
    return true;
}

bool sp_drag_int2(const char* label, Vec2i* v, float speed, int lo, int hi) {
    int values[2] = {v->x, v->y};
    if (!KavoDragInt2(label, values, speed, lo, hi, "%d")) {
        return false;
    }
    *v = Vec2i{values[0], values[1]};
    return true;
}

// A plain tree node reported to the item probe.
bool sp_tree_node(const char* label) {
    // The caller must call ImGui::TreePop exactly when this returns true; a pop after a closed
    // node would unbalance ImGui's ID stack.
    const bool open = ImGui::TreeNode(label);
    KavoProbeItem(label);
    return open;
}

bool sp_button(const char* label) {
    const bool pressed = ImGui::Button(label);
    KavoProbeItem(label);
    return pressed;
}

// Scenes are chosen by UUID, while the combo works with indices. names and uuids therefore run in
// parallel, with one extra name at the end that has no UUID.
void sp_startup_scene_combo(GuiHost& host, Config::ProjectSettings& p) {
    std::vector<std::string> names;
    std::vector<Uuid> uuids;
    for (SceneChoice& choice : host.getSceneChoices()) {
        names.push_back(std::move(choice.name));
        uuids.push_back(choice.uuid);
    }
    names.emplace_back("Default (Last)");
    // The index one past the last scene is the "Default (Last)" entry. With three scenes, 0 to 2
    // are scenes and 3 is the default. A startup scene missing from the list is also shown as the
    // default, but its UUID stays in the record until the user picks something.
    int current = static_cast<int>(uuids.size());
    for (size_t i = 0; i < uuids.size(); ++i) {
        if (uuids[i] == p.startup_scene) {
            current = static_cast<int>(i);
            break;
        }
    }
    if (KavoComboStrings("Startup Scene", &current, names)) {
        // The default entry has no element in uuids, so the bounds test comes before the access
        // and that entry stores a default Uuid. With three scenes, picking index 3 fails 3 < 3 and
        // takes this path.
        p.startup_scene = current >= 0 && static_cast<size_t>(current) < uuids.size() ? uuids[current] : Uuid();
    }
}

void sp_video_packing(GuiHost& host, Config::ProjectSettings& p) {
    KavoCheckbox("Auto Video Packing", &p.automatic_video_packing);
    KavoTooltip("Auto video packing analyzes the screen and checks which videos are present in the current scene "
                "and sends that data to Zirodava.\nWill impact performance slightly.");
    // When packing is off, the || stops before the tree node is drawn, so there is no open node to
    // pop on this early return.
    if (!p.automatic_video_packing || !sp_tree_node("Auto Video Packing Settings")) {
        return;
    }
    KavoCheckbox("Apply Auto Crop", &p.automatic_video_packing_apply_crop);
    KavoTooltip("Automatically crops parts of a video stream that are not visible.\nNot recommended for scenes "
                "where the view is dynamically moved (e.g. VR).");
    KavoCheckbox("Use Fixed Zirodava Resolution", &p.automatic_video_packing_use_fixed_zirodava_resolution);
    if (p.automatic_video_packing_use_fixed_zirodava_resolution) {
        sp_drag_int2("Fixed Zirodava Resolution", &p.automatic_video_packing_fixed_zirodava_resolution, 0.01f, 0, 0);
    }
    const std::vector<Entity*> streamers = host.getActiveSceneRemoteStreamers();
    for (size_t i = 0; i < streamers.size(); ++i) {
        std::string name = streamers[i]->getName();
        // A streamer without a name gets a numbered label counted from 1, so the first one in the
        // list becomes "Remote Zirodava 1".
        if (name.empty()) {
            name = "Remote Zirodava " + std::to_string(i + 1);
        }
        // Two streamers may carry the same name. The index on the ID stack keeps their nodes and
        // inner widgets apart, and the matching PopID runs whether or not the node is open.
        ImGui::PushID(static_cast<int>(i));
        if (sp_tree_node(name.c_str())) {
            host.drawVideoPackingInfo(*streamers[i]);
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    ImGui::TreePop();
}

std::vector<ProjectionRect> sp_monitor_rects(Window* window) {
    std::vector<ProjectionRect> rects;
    // Without a window the list is empty, and the callers then work with zero monitors and a
    // bounding rectangle of zero size.
    if (window == nullptr) {
        return rects;
    }
    for (const MonitorRect& m : window->getMonitorRects()) {
        rects.push_back(ProjectionRect{static_cast<r32>(m.x), static_cast<r32>(m.y), static_cast<r32>(m.width),
                                       static_cast<r32>(m.height)});
    }
    return rects;
}

// Builds one corner record per rectangle, in rectangle order, from the current layout settings.
// Nothing is stored here; the caller decides whether the result is kept.
std::vector<Config::CustomMonitorProjection> sp_computed_corners(const Config::KavoSettingsWindow& w,
                                                                 Window* window, const CameraFps& camera) {
    std::vector<ProjectionRect> rects = sp_monitor_rects(window);
    // The bounds have to be taken from the real monitors before the override replaces rects,
    // because the grid cells get their size from them. With no monitors the bounds are 0 x 0, the
    // cells have no size, and each projection function returns a default record.
    const ProjectionRect bounds = projection_bounding_rect(rects);
    if (w.per_monitor_projections_override_monitors) {
        rects = projection_monitor_grid(w.per_monitor_projections_monitors, bounds.width, bounds.height);
    }
    std::vector<Config::CustomMonitorProjection> records;
    for (const ProjectionRect& r : rects) {
        switch (w.per_monitor_projection_layout) {
        case Config::SeparateProjectionLayout::horizontal:
            records.push_back(projection_curved_wall(r, bounds, w.separate_projection_horizontal_fov_deg,
                                                     w.bezel_compensation_horizontal));
            break;
        case Config::SeparateProjectionLayout::vertical:
            records.push_back(projection_tunnel(r, bounds, w.separate_projection_vertical_fov_deg));
            break;
        default:
            // Layouts other than horizontal and vertical end here, and this is the only case that
            // takes its field of view from the camera.
            records.push_back(projection_identical(r, camera.getFov()));
            break;
        }
    }
    return records;
}

void sp_separate_projections(GuiHost& host, Config::KavoSettingsWindow& w, CameraFps* camera) {
    if (!sp_tree_node("Separate Projections")) {
        return;
    }
    KavoCheckbox("Override Monitors", &w.per_monitor_projections_override_monitors);
    if (w.per_monitor_projections_override_monitors) {
        // The counts are clamped before the widget is drawn, so values loaded from a file are
        // limited even if the row is never touched. The grid built from them further down has at
        // most 20 x 20 = 400 cells.
        sp_clamp(&w.per_monitor_projections_monitors.x, 1, 20);
        sp_clamp(&w.per_monitor_projections_monitors.y, 1, 20);
        sp_drag_int2("Monitor Count", &w.per_monitor_projections_monitors, 0.01f, 1, 20);
    }
    static const char* const layouts[] = {"Horizontal (curved wall)", "Vertical (tunnel)", "Custom Layout",
                                          "Identical", "Individual"};
    sp_enum_combo("Layout", &w.per_monitor_projection_layout, layouts, 5);
    using Layout = Config::SeparateProjectionLayout;
    // Read after the combo, so the rows below already match a layout picked in this frame.
    const Layout layout = w.per_monitor_projection_layout;
    if (layout == Layout::horizontal) {
        sp_clamp(&w.separate_projection_horizontal_fov_deg, 1.0f, 360.0f);
        KavoSliderFloat("FoV (Horizontal)", &w.separate_projection_horizontal_fov_deg, 1.0f, 360.0f,
                        "%.1f \xc2\xb0");
    } else if (layout == Layout::vertical) {
        sp_clamp(&w.separate_projection_vertical_fov_deg, 1.0f, 360.0f);
        KavoSliderFloat("FoV (Vertical)", &w.separate_projection_vertical_fov_deg, 1.0f, 360.0f, "%.1f \xc2\xb0");
    }
    // These three layouts have corners derived from settings, so they share the "Advanced" node.
    // The custom layout edits stored records instead, and "Individual" adds no rows here.
    if (layout == Layout::horizontal || layout == Layout::vertical || layout == Layout::identical) {
        if (sp_tree_node("Advanced##_separate_projections")) {
            if (layout == Layout::horizontal) {
                KavoDragFloat("Bezel Comp.", &w.bezel_compensation_horizontal, 0.0001f, 0.0f, 0.0f, "%.04f");
                KavoDragInt("Letterbox", &w.per_monitor_viewport_horizontal_letterbox, 1.0f, 0, 0, "%d");
            }
            if (camera != nullptr) {
                // The corners are computed again on every draw while the node is open, so a change
                // to the field of view or bezel shows at once.
                std::vector<Config::CustomMonitorProjection> computed =
                    sp_computed_corners(w, host.getWindow(), *camera);
                // The button copies the records before the editor below runs, so it stores the
                // computed values. It leaves the layout selection as it is; the stored records are
                // edited once "Custom Layout" is picked. The offset edited below belongs to the
                // settings record and therefore persists, unlike the corners.
                if (sp_button("Set As Custom Layout")) {
                    w.custom_monitor_projections = computed;
                }
                // Edits of the computed corners last for this frame only.
                draw_monitor_corners_editor(&w.per_monitor_projections_offset, &computed);
            } else {
                sp_orange("(Invalid camera)");
            }
            ImGui::TreePop();
        }
    } else if (layout == Layout::custom) {
        std::vector<Config::CustomMonitorProjection>& records = w.custom_monitor_projections;
        const bool override = w.per_monitor_projections_override_monitors;
        const i64 monitors = override ? static_cast<i64>(w.per_monitor_projections_monitors.x) *
                                            static_cast<i64>(w.per_monitor_projections_monitors.y)
                                      : static_cast<i64>(sp_monitor_rects(host.getWindow()).size());
        // The counts are compared only when real monitors are in use. The text is a hint and
        // blocks nothing; the rows below stay editable.
        if (!override && monitors != static_cast<i64>(records.size())) {
            sp_orange("Monitor counts does not match!");
            ImGui::TextColored(im(color_grey()), "(%lld monitors, %zu custom projections)",
                               static_cast<long long>(monitors), records.size());
        }
        if (sp_button("Add")) {
            Config::CustomMonitorProjection record;
            // A new record starts as an upright rectangle one unit in front of the viewer, who
            // looks along -z: 1.4 wide and 0.9 high, centred on the view axis.
            record.lower_left_corner = Vec3{-0.7f, -0.45f, -1.0f};
            record.lower_right_corner = Vec3{0.7f, -0.45f, -1.0f};
            record.upper_left_corner = Vec3{-0.7f, 0.45f, -1.0f};
            records.push_back(record);
        }
        ImGui::SameLine();
        // Deleting stops at one record: with none or one the button is drawn inactive, so pop_back
        // never runs on an empty vector.
        if (records.size() < 2) {
            KavoInactiveButton("Delete Last");
            KavoProbeItem("Delete Last");
        } else if (sp_button("Delete Last")) {
            records.pop_back();
        }
        draw_monitor_corners_editor(&w.per_monitor_projections_offset, &records);
    }
    ImGui::TreePop();
}

// The combo lists only the modes that can be chosen now, so its index is a position in offered and
// not the enum value. It is translated back after the combo.
void sp_rendering_mode(GuiHost& host, Config::KavoSettingsWindow& w) {
    using Mode = Config::RenderingMode;
    std::vector<Mode> offered = {Mode::single_projection, Mode::separate_projections, Mode::cylindrical};
    const bool dome = host.isDomeRendererAvailable();
    if (dome) {
        offered.push_back(Mode::dome);
    }
    // Indexed by the enum value of the mode, so the order must follow Config::RenderingMode. A new
    // mode needs its name at the matching position as well as an entry in offered.
    static const char* const names[] = {"Single Projection", "Separate Projections", "Cylindrical", "Dome"};
    std::vector<std::string> items;
    int shown = 0;
    for (size_t i = 0; i < offered.size(); ++i) {
        items.emplace_back(names[static_cast<int>(offered[i])]);
        if (offered[i] == w.rendering_mode) {
            shown = static_cast<int>(i);
        }
    }
    KavoComboStrings("Rendering Mode", &shown, items);
    // Written on every draw, not just after a pick. A stored mode that is not offered leaves shown
    // at 0 and is replaced by the first entry, so a record that says dome becomes
    // single_projection when no dome renderer is available.
    w.rendering_mode = offered[static_cast<size_t>(std::clamp(shown, 0, static_cast<int>(offered.size()) - 1))];
}

void sp_vsync_and_msaa(GuiHost& host, ApplicationSettingsState& state, Config::KavoSettingsWindow& w, i32 appType) {
    Window* window = host.getWindow();
    if (appType == 0) {
        if (KavoCheckbox("VSync", &w.vsync)) {
            if (window != nullptr) {
                window->setVsync(w.vsync);
            }
            state.vsyncAtStart = w.vsync;
        }
        const Config::ProjectSettings& p = host.getProjectSettings();
        // A nil UUID means that no player is set as the sync source.
        const bool videoSync = !p.player_sync_source.isNil();
        if (w.vsync != state.vsyncAtStart) {
            if (w.vsync) {
                sp_orange("Restart application to enable VSync");
                if (videoSync) {
                    sp_orange("(This will also disable Video Sync)");
                }
            } else {
                sp_orange("Restart application to disable VSync");
            }
        }
        if (state.vsyncAtStart && (videoSync || p.use_idle_framerate_cap)) {
            sp_orange("VSync overrides Video Sync/Framerate Cap in Project Settings");
        }
    }
    KavoCheckbox("MSAA", &w.msaa);
    KavoTooltip("Multi-Sample Anti-Aliasing");
    // MSAA is not applied to the running window. The hint stays for as long as the setting differs
    // from the start value and goes away when the box is set back.
    if (w.msaa != state.msaaAtStart) {
        sp_orange(w.msaa ? "Restart application to enable MSAA" : "Restart application to disable MSAA");
    }
}

void sp_hmd_selection(ApplicationSettingsState& state, Config::KavoSettingsWindow& w) {
    const Config::HmdSelection offered[] = {Config::HmdSelection::any, Config::HmdSelection::none};
    static const char* const names[] = {"Any", "None"};
    // A stored value that is neither of the two is shown as "Any". Unlike in sp_enum_combo, the
    // record keeps that value until the user picks an entry.
    int shown = 0;
    for (int i = 0; i < 2; ++i) {
        if (offered[i] == w.hmd_selection) {
            shown = i;
        }
    }
    if (KavoComboCStrings("HMD Selection", &shown, names, 2)) {
        w.hmd_selection = offered[std::clamp(shown, 0, 1)];
    }
    KavoTooltipWithDocs("kavo-docs/reference/hmd.html#settings",
                        "Which backend should be used to run the HMD\nIf \"None\" is selected the HMD settings will "
                        "be hidden");
    if (w.hmd_selection != state.hmdSelectionAtStart) {
        sp_orange("Restart application to change HMD Selection");
    }
}

void sp_common_rows(GuiHost& host, ApplicationSettingsState& state, Config::KavoSettings& s, i32 appType) {
    Config::KavoSettingsWindow& w = s.window;
    Window* window = host.getWindow();
    static const char* const scrollModes[] = {"Mouse", "Trackpad"};
    // The widget is the left operand of &&, so the row is drawn and its edit stored even without a
    // window. Swapping the operands would hide the row in that case. The mouse inversion row below
    // relies on the same order.
    if (sp_enum_combo("Scroll Mode", &w.scroll_mode, scrollModes, 2) && window != nullptr) {
        window->setScrollMode(static_cast<i32>(w.scroll_mode));
    }
    if (KavoCheckbox("Mouse Inverted", &w.mouse_inverted) && window != nullptr) {
        window->setMouseInverted(w.mouse_inverted);
    }
    KavoCheckbox("Inhibit Mouse Look", &w.inhibit_mouse_look);
    KavoTooltip("If true, will inhibit the ability to move around in the view in 3D space with the mouse.");
    static const char* const colorModes[] = {"Kavo Accent", "Monochrome"};
    if (sp_enum_combo("GUI Color Mode", &s.gui_color_mode, colorModes, 2)) {
        apply_gui_color_mode(ImGui::GetStyle(), s.gui_color_mode);
    }
    KavoCheckbox("Full Project Files", &s.create_full_project_files);
    KavoTooltip("If disabled, default values will not be printed to the project file.");
    KavoCheckbox("No Prompt on Exit", &w.force_quit_on_exit);
    KavoTooltip("Show no prompt when closing a project or exiting the program");
    if (appType == 2) {
        KavoCheckbox("Prevent Shutdown While Streaming", &s.prevent_shutdown_while_streaming);
    }
    KavoInputText("Auto Template", &s.auto_apply_template_path);
    KavoTooltip("Path to a .qtemplate file that will be applied to any project loaded");
    KavoInputText("Camera Calibration", &s.camera_calibration_path);
    KavoTooltipWithDocs(kSettingsPanelDocsPage, "Path to a folder containing camera calibration files.");
    KavoCheckbox("Shrink View When GUI Visible", &w.shrink_view_when_gui_visible);
    KavoCheckbox("Hide GUI on Startup", &w.hide_gui);
    KavoTooltip("Hides the sidebar GUI on startup. Can be opened with shortcut (default CTRL+H)");
    if (appType == 0) {
        sp_hmd_selection(state, w);
    }
    KavoCheckbox("Enable Crash Uploader", &s.enable_crash_uploader);
    Shortcuts::drawGui(s.shortcut_settings);
    if (sp_tree_node("Log Settings")) {
        draw_log_settings_gui(s.log);
        ImGui::TreePop();
    }
}

// Corner record of a facet between two directions a (left or lower edge) and
// b, extended across by `across` on the other axis.
Config::CustomMonitorProjection sp_facet(bool horizontal, r32 a0, r32 a1, r32 acrossLow, r32 acrossHigh) {
    // Angle 0 points straight ahead along -z, and a positive angle turns right, or up for the
    // vertical case. The edges at a0 and a1 lie on the unit circle and the flat facet is the chord
    // between them. For a horizontal facet from -30 to 30 degrees, x runs from -0.5 to 0.5 at z =
    // -0.866. Three corners describe the rectangle; the upper right one follows from them.
    Config::CustomMonitorProjection out;
    if (horizontal) {
        out.lower_left_corner = Vec3{std::sin(a0), acrossLow, -std::cos(a0)};
        out.lower_right_corner = Vec3{std::sin(a1), acrossLow, -std::cos(a1)};
        out.upper_left_corner = Vec3{std::sin(a0), acrossHigh, -std::cos(a0)};
    } else {
        out.lower_left_corner = Vec3{acrossLow, std::sin(a0), -std::cos(a0)};
        out.lower_right_corner = Vec3{acrossHigh, std::sin(a0), -std::cos(a0)};
        out.upper_left_corner = Vec3{acrossLow, std::sin(a1), -std::cos(a1)};
    }
    return out;
}

} // namespace

// --- Corner records ---

ProjectionRect projection_bounding_rect(const std::vector<ProjectionRect>& rects) {
    // front() on an empty vector is undefined, so no rectangles give a rectangle of zeros.
    if (rects.empty()) {
        return ProjectionRect{};
    }
    // Seeded from the first rectangle and not from 0, because monitors can lie wholly on one side
    // of the origin. Two monitors 1920 wide at x = -1920 and x = 0 give x = -1920 and width 3840.
    r32 minX = rects.front().x, minY = rects.front().y;
    r32 maxX = minX + rects.front().width, maxY = minY + rects.front().height;
    for (const ProjectionRect& r : rects) {
        minX = std::min(minX, r.x);
        minY = std::min(minY, r.y);
        maxX = std::max(maxX, r.x + r.width);
        maxY = std::max(maxY, r.y + r.height);
    }
    return ProjectionRect{minX, minY, maxX - minX, maxY - minY};
}

std::vector<ProjectionRect> projection_monitor_grid(Vec2i counts, r32 width, r32 height) {
    std::vector<ProjectionRect> rects;
    // Keeps the divisions below from dividing by zero; a count of zero or less gives an empty
    // grid.
    if (counts.x <= 0 || counts.y <= 0) {
        return rects;
    }
    const r32 w = width / static_cast<r32>(counts.x);
    const r32 h = height / static_cast<r32>(counts.y);
    // The record index is column * counts.y + row. For 3 x 2 cells over 5760 x 2160, index 3 is
    // column 1, row 1, at (1920, 1080) with size 1920 x 1080. Changing the loop order would assign
    // the computed corners to other monitors.
    for (i32 column = 0; column < counts.x; ++column) {
        for (i32 row = 0; row < counts.y; ++row) {
            rects.push_back(ProjectionRect{static_cast<r32>(column) * w, static_cast<r32>(row) * h, w, h});
        }
    }
    return rects;
}

Config::CustomMonitorProjection projection_curved_wall(const ProjectionRect& rect, const ProjectionRect& bounds,
                                                       r32 horizontalFovDeg, r32 bezelCompensation) {
    // Written as a negated "all positive" test so that NaN sizes are rejected too. Both widths are
    // divisors below.
    if (!(rect.width > 0 && rect.height > 0 && bounds.width > 0)) {
        return Config::CustomMonitorProjection{};
    }
    // The limits are applied to local copies, so the function accepts any input and leaves the
    // caller's settings as they are.
    r32 fov = horizontalFovDeg;
    sp_clamp(&fov, 1.0f, 360.0f);
    r32 bezel = bezelCompensation;
    // The upper limit is below 1 so that a facet keeps some of its angle; at 1 its left and right
    // edges would coincide.
    sp_clamp(&bezel, 0.0f, 0.99f);
    // Radians per pixel, so angles are shared out by pixel width. With 180 degrees over three
    // 1920-pixel monitors, each covers 60 degrees: the left one has mid = -60 and half = 30
    // degrees and spans -90 to -30. A bezel of 0.1 cuts half to 27 degrees, while mid stays put.
    const r32 perPixel = fov * kSettingsPanelPi / 180.0f / bounds.width;
    const r32 centreX = bounds.x + 0.5f * bounds.width;
    const r32 mid = (rect.x + 0.5f * rect.width - centreX) * perPixel;
    const r32 half = 0.5f * rect.width * perPixel * (1.0f - bezel);
    // The facet's height keeps the monitor's pixel aspect: its chord per pixel.
    const r32 scale = 2.0f * std::sin(half) / rect.width;
    // Screen y grows downwards and facet height upwards, so the bottom edge, rect.y + rect.height,
    // gives the lower value. For a 1920 x 1080 monitor with half = 30 degrees, scale is 1 / 1920,
    // and in bounds 1080 high the heights run from -0.28125 to 0.28125. Since scale uses the
    // narrowed half, bezel compensation shrinks the height along with the width.
    const r32 centreY = bounds.y + 0.5f * bounds.height;
    return sp_facet(true, mid - half, mid + half, (centreY - rect.y - rect.height) * scale, (centreY - rect.y) * scale);
}

// The counterpart of projection_curved_wall with the axes exchanged: rows are spread over the
// angles and the width is scaled from the chord. It has no bezel term.
Config::CustomMonitorProjection projection_tunnel(const ProjectionRect& rect, const ProjectionRect& bounds,
                                                  r32 verticalFovDeg) {
    if (!(rect.width > 0 && rect.height > 0 && bounds.height > 0)) {
        return Config::CustomMonitorProjection{};
    }
    r32 fov = verticalFovDeg;
    sp_clamp(&fov, 1.0f, 360.0f);
    const r32 perPixel = fov * kSettingsPanelPi / 180.0f / bounds.height;
    const r32 centreY = bounds.y + 0.5f * bounds.height;
    // Rows grow downwards; angles upwards.
    const r32 low = (centreY - rect.y - rect.height) * perPixel;
    // For the upper of two stacked 1080-pixel monitors at 180 degrees, centreY is 1080, so low is
    // 0 and high is 90 degrees. The lower monitor gets -90 to 0.
    const r32 high = (centreY - rect.y) * perPixel;
    // Chord length per pixel, applied to the width below so that pixels stay square on the facet.
    // In the 90 degree case the chord is 2 * sin(45) = 1.414 over 1080 pixels.
    const r32 scale = 2.0f * std::sin(0.5f * (high - low)) / rect.height;
    const r32 centreX = bounds.x + 0.5f * bounds.width;
    return sp_facet(false, low, high, (rect.x - centreX) * scale, (rect.x + rect.width - centreX) * scale);
}

// Ignores the rectangle's position and uses just its aspect ratio, so monitors of the same shape
// get equal records.
Config::CustomMonitorProjection projection_identical(const ProjectionRect& rect, r32 fovDeg) {
    if (!(rect.width > 0 && rect.height > 0)) {
        return Config::CustomMonitorProjection{};
    }
    r32 fov = fovDeg;
    // The limit is below 180 because the half angle goes into tan, which grows without bound
    // towards 90 degrees.
    sp_clamp(&fov, 1.0f, 179.0f);
    // Half the picture width at distance 1. For 90 degrees w is tan(45) = 1, and a 1920 x 1080
    // monitor gets h = 0.5625.
    const r32 w = std::tan(0.5f * fov * kSettingsPanelPi / 180.0f);
    const r32 h = w * rect.height / rect.width;
    Config::CustomMonitorProjection out;
    out.lower_left_corner = Vec3{-w, -h, -1.0f};
    out.lower_right_corner = Vec3{w, -h, -1.0f};
    out.upper_left_corner = Vec3{-w, h, -1.0f};
    return out;
}

// --- Panels ---

void draw_monitor_corners_editor(Vec3* offset, std::vector<Config::CustomMonitorProjection>* records) {
    KavoDragVec3("Offset", offset, 0.01f, 0.0f, 0.0f, "%.3f");
    for (size_t i = 0; i < records->size(); ++i) {
        Config::CustomMonitorProjection& record = (*records)[i];
        ImGui::Separator();
        ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "Monitor %i Corners", static_cast<int>(i + 1));
        ImGui::Indent();
        // The three row labels are the same for each record, so the record's address on the ID
        // stack tells them apart.
        ImGui::PushID(&record);
        KavoDragVec3("Lower Left", &record.lower_left_corner, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoDragVec3("Lower Right", &record.lower_right_corner, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoDragVec3("Upper Left", &record.upper_left_corner, 0.01f, 0.0f, 0.0f, "%.3f");
        ImGui::PopID();
        ImGui::Unindent();
    }
}

// Draws the level and filter rows and hands the whole record to the logger once at the end if any
// row changed, so several edits in one frame cause a single update.
bool draw_log_settings_gui(Config::KavoSettingsLog& log) {
    // Must match the number of names that log_level_name provides from index 0, since the combo
    // asks for each index below it.
    constexpr int kLevels = 7; // "Trace" .. "None"
    auto levelName = [](void*, int index, const char** text) {
        *text = log_level_name(index);
        return true;
    };
    // A level outside the named ones (a file may say "last") is shown and kept as the nearest.
    auto levelCombo = [&](const char* label, LogLevel* level) {
        int current = std::clamp(static_cast<int>(*level), 0, kLevels - 1);
        *level = static_cast<LogLevel>(current);
        if (!KavoCombo(label, &current, levelName, nullptr, kLevels)) {
            return false;
        }
        *level = static_cast<LogLevel>(current);
        return true;
    };
    bool changed = levelCombo("Level", &log.level);
    std::vector<size_t> marked;
    for (size_t i = 0; i < log.filters.size(); ++i) {
        Config::FilterSetting& filter = log.filters[i];
        // Done for each filter even while its node is closed, so the record holds a named level
        // before any update is sent. The clamp alone does not count as a change.
        filter.level = static_cast<LogLevel>(std::clamp(static_cast<int>(filter.level), 0, kLevels - 1));
        char label[512];
        // The text after "###" alone forms the ImGui ID. The module name and hit count can
        // therefore change, even while the name is being typed, without the node closing.
        std::snprintf(label, sizeof(label), "Filter: %s (%d)###%d", filter.module.c_str(),
                      log_filter_hits(filter.module.c_str()), static_cast<int>(i));
        if (!sp_tree_node(label)) {
            continue;
        }
        ImGui::PushID(static_cast<int>(i));
        // The widget stands to the left of || so that it is drawn even when changed is already
        // true; the other order would skip the row for that frame.
        changed = KavoInputText("Filter", &filter.module) || changed;
        changed = levelCombo("Level", &filter.level) || changed;
        if (sp_button("Delete")) {
            // Erasing here would shift the filters still to be drawn and invalidate the filter
            // reference, so deletion waits until the loop has ended.
            marked.push_back(i);
        }
        ImGui::PopID();
        ImGui::TreePop();
    }
    // Goes from the highest index down, so an erase does not move the entries still to be removed.
    // With 1 and 3 marked, removing 3 first leaves 1 in place.
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
        log.filters.erase(log.filters.begin() + static_cast<std::ptrdiff_t>(*it));
        changed = true;
    }
    if (sp_button("Add")) {
        Config::FilterSetting filter;
        filter.module.clear();
        filter.level = LogLevel::info;
        log.filters.push_back(filter);
        changed = true;
    }
    if (changed) {
        const LogSettings settings = Config::to_log_settings(log);
        log_update_settings(&settings);
    }
    return changed;
}

// Rows depend on the application type: the background colour comes from the project for type 0 and
// from the stream settings for type 2, input sync is left out for type 2, and video packing
// appears for type 0 only.
void draw_project_settings_gui(GuiHost& host, CameraFps* camera) {
    Config::ProjectSettings& p = host.getProjectSettings();
    const i32 appType = host.getApplicationType();
    static const char* const backgrounds[] = {"Default", "Default, Only For Orbit Camera", "Color"};
    sp_enum_combo("Background", &p.background_behaviour, backgrounds, 3);
    if (p.background_behaviour != Config::CameraBackgroundBehaviour::show_for_both) {
        if (appType == 0) {
            sp_color3("Background Color", &p.background_color);
        } else if (appType == 2) {
            sp_color3("Background Color", &p.stream_settings.background_color);
        }
    }
    KavoCheckbox("Fog", &p.use_fog);
    if (p.use_fog) {
        sp_color4("Fog Color", &p.fog_color, ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf);
        KavoDragFloat("Fog Start", &p.fog_start, 0.001f, 0.0f, 0.0f, "%.3f");
        KavoDragFloat("Fog End", &p.fog_end, 0.001f, 0.0f, 0.0f, "%.3f");
    }
    static const char* const eyes[] = {"All", "Left", "Right"};
    sp_enum_combo("Camera Eye", &p.camera_eye, eyes, 3);
    static const char* const grids[] = {"Always", "Only For Orbit Camera", "Never"};
    sp_enum_combo("Show Grid", &p.grid_behaviour, grids, 3);
    KavoDragFloat("Grid Height", &p.grid_y, 0.002f, 0.0f, 0.0f, "%.2f m");
    // The host is told only when the box changes, while the detail rows below follow the stored
    // flag on each draw.
    if (KavoCheckbox("Force Feedback", &p.force_feedback.enabled)) {
        host.setForceFeedbackEnabled(p.force_feedback.enabled);
    }
    if (p.force_feedback.enabled) {
        host.drawForceFeedbackGui();
    }
    sp_startup_scene_combo(host, p);
    if (appType != 2) {
        host.drawInputSyncGui();
    }
    if (appType == 0) {
        sp_video_packing(host, p);
    }
    // The null test comes first, so without a camera the node is never opened and no TreePop is
    // due.
    if (camera != nullptr && sp_tree_node("View##_camera_view_settings")) {
        camera->drawGui();
        ImGui::TreePop();
    }
}

std::string application_settings_label(bool vsyncAtStart, Config::RenderingMode renderingMode) {
    std::vector<const char*> parts;
    if (vsyncAtStart) {
        parts.push_back("VSync");
    }
    switch (renderingMode) {
    case Config::RenderingMode::separate_projections:
        parts.push_back("Separate Proj.");
        break;
    case Config::RenderingMode::cylindrical:
        parts.push_back("Cylindrical");
        break;
    case Config::RenderingMode::dome:
        parts.push_back("Dome");
        break;
    default:
        break;
    }
    // Room for the longest UTF-8 sequence, four bytes, and the terminating zero.
    char glyph[5] = {};
    ImTextCharToUtf8(glyph, 0xF085);
    std::string label = std::string(glyph) + "Application Settings";
    if (!parts.empty()) {
        // The brackets appear only when there is something to list. VSync with dome gives "
        // (VSync, Dome)"; no VSync with a single projection adds nothing.
        label += " (";
        for (size_t i = 0; i < parts.size(); ++i) {
            label += (i > 0 ? ", " : "") + std::string(parts[i]);
        }
        label += ")";
    }
    // The "###" suffix fixes the ImGui ID, so the header keeps its open state when the visible
    // text changes with VSync or the rendering mode.
    return label + "###application_settings_header";
}

void draw_application_settings_gui(GuiHost& host, ApplicationSettingsState& state, CameraFps* camera) {
    Config::KavoSettings& s = host.getSettings();
    Config::KavoSettingsWindow& w = s.window;
    const i32 appType = host.getApplicationType();
    // Written to the live record on each draw, so types other than 0 cannot keep another mode,
    // even one loaded from a file.
    if (appType != 0) {
        w.rendering_mode = Config::RenderingMode::single_projection;
    }
    // In 3D mode the eye separation replaces the window mode, rendering mode, VSync and MSAA rows;
    // the common rows at the end are drawn either way.
    if (w.use_3d) {
        sp_clamp(&w.eye_separation_3d, 0.0f, 0.2f);
        KavoDragFloat("Eye Separation", &w.eye_separation_3d, 0.0001f, 0.0f, 0.2f, "%.3f",
                      ImGuiSliderFlags_AlwaysClamp);
    } else {
        Window* window = host.getWindow();
        bool restartLocal = false;
        // The state may hold no flag. A local false then stands in, so the test below can
        // dereference the pointer without a null check.
        bool* restart = state.restartForFullscreen != nullptr ? state.restartForFullscreen : &restartLocal;
        if (window != nullptr && state.startupWindowMode != nullptr) {
            window->drawWindowModeGui(w, restart, state.startupWindowMode);
        }
        // A pending fullscreen restart hides the rendering mode rows but leaves VSync and MSAA.
        // The flag is read after the window mode rows, which may set it in this same frame.
        if (*restart) {
            sp_orange("Restart application to enter or exit fullscreen");
        } else if (appType == 0) {
            // Has to run before the switch: it may change the mode or replace one that is not
            // offered, and the switch then draws the rows for the new value.
            sp_rendering_mode(host, w);
            switch (w.rendering_mode) {
            case Config::RenderingMode::separate_projections:
                sp_separate_projections(host, w, camera);
                break;
            case Config::RenderingMode::cylindrical:
                if (host.isCylindricalRendererAvailable()) {
                    host.drawCylindricalRendererGui();
                } else {
                    sp_orange("Cylindrical Renderer not available");
                }
                break;
            case Config::RenderingMode::dome:
                if (!host.isDomeRendererAvailable()) {
                    sp_orange("Dome Renderer not available");
                } else if (w.window_mode != Config::WindowMode::windowed) {
                    host.drawDomeRendererGui();
                } else {
                    sp_orange("Dome Renderer inactive in Windowed Mode");
                }
                break;
            default:
                break;
            }
        }
        sp_vsync_and_msaa(host, state, w, appType);
    }
    sp_common_rows(host, state, s, appType);
}

} // namespace Kavo
