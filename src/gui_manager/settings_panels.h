#pragma once
// The sidebar's two settings panels: "Project Settings" (background, fog,
// camera eye, grid, force feedback, startup scene, input sync, automatic
// video packing, the viewer camera) on the live project record, and the
// application settings (stereo, window mode, rendering mode and its
// renderers, VSync, MSAA, input, GUI colours, files, HMD, shortcuts, log
// filters, separate projections) on the live application record. Changes
// take effect on the records at once; values read from files outside a
// widget's range are clamped into it when the panel is drawn. Render thread,
// inside a Dear ImGui window.

#include <string>
#include <vector>

#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class CameraFps;
class GuiHost;

// What the application settings panel compares against: the values the
// program started with, and the window-mode state the GUI manager keeps.
struct ApplicationSettingsState {
    bool vsyncAtStart = true;
    bool msaaAtStart = true;
    Config::HmdSelection hmdSelectionAtStart = Config::HmdSelection::none;
    bool* restartForFullscreen = nullptr;
    Config::WindowMode* startupWindowMode = nullptr;
};

// "Project Settings" content (the caller draws the section around it).
void draw_project_settings_gui(GuiHost& host, CameraFps* camera);

// The application settings header label: the gear icon, "Application
// Settings", " (VSync, Dome)" and the like, then the header's id.
std::string application_settings_label(bool vsyncAtStart, Config::RenderingMode renderingMode);
// Application settings content (the caller draws the section around it).
void draw_application_settings_gui(GuiHost& host, ApplicationSettingsState& state, CameraFps* camera);

// The "Log Settings" rows; true when the logger re-read its settings.
bool draw_log_settings_gui(Config::KavoSettingsLog& log);

// "Offset" and the three corners of every monitor record.
void draw_monitor_corners_editor(Vec3* offset, std::vector<Config::CustomMonitorProjection>* records);

// --- Corner records of the separate projections (screen rectangles in
// pixels, y growing downwards; corners on the viewer's unit distance) ---
struct ProjectionRect {
    r32 x = 0;
    r32 y = 0;
    r32 width = 0;
    r32 height = 0;
};
ProjectionRect projection_bounding_rect(const std::vector<ProjectionRect>& rects);
// columns x rows cells over (0, 0, width, height), column by column.
std::vector<ProjectionRect> projection_monitor_grid(Vec2i counts, r32 width, r32 height);
// Horizontal curved wall: the bounds' width spans the field of view, each
// monitor a flat facet at distance 1 across its angles; bezel compensation
// (a fraction of each monitor's angle) narrows the picture on every facet.
Config::CustomMonitorProjection projection_curved_wall(const ProjectionRect& rect, const ProjectionRect& bounds,
                                                       r32 horizontalFovDeg, r32 bezelCompensation);
// Vertical tunnel: the bounds' height spans the field of view.
Config::CustomMonitorProjection projection_tunnel(const ProjectionRect& rect, const ProjectionRect& bounds,
                                                  r32 verticalFovDeg);
// Every monitor shows the same view of the given horizontal field of view.
Config::CustomMonitorProjection projection_identical(const ProjectionRect& rect, r32 fovDeg);

} // namespace Kavo
