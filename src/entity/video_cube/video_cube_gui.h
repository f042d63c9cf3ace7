#pragma once
// The property panel of a stitched video (Kavo::VideoCube::drawRendererGui):
// stitching with the geometry providers and the stitch-zone position
// controls, colour with per-camera gains, chroma and matte keys, horizon and
// the rig parameters of every camera. Edits the settings in place; the
// renderer reads them again in its next update. Render thread.

#include <functional>
#include <memory>
#include <vector>

#include "config/panorama_video_settings.h"
#include "math/rotation.h"
#include "math/vec.h"

namespace Kavo {

class ColorState;
class GeometryProvider;
class ManualAdjustment;
class VideoCubeHorizon;

// What the panel keeps between frames (inside the renderer).
struct VideoCubeGuiState {
    i32 pairCam1Index = 0;
    i32 pairCam2Index = 1;
    // The row under the mouse this frame (camera ids -1: none); the renderer
    // highlights its zone.
    Config::StitchAdjustment hoveredAdjustment = [] {
        Config::StitchAdjustment a;
        a.cam_id_1 = -1;
        a.cam_id_2 = -1;
        return a;
    }();
    bool dragToAdjust = false;
    Quat newForward{1.0f, 0.0f, 0.0f, 0.0f};
};

// The renderer's parts the panel drives.
struct VideoCubeGuiParts {
    std::vector<std::unique_ptr<GeometryProvider>>* providers = nullptr;
    i32* geometryIndex = nullptr;
    std::vector<i32> streamIds; // every stream of the renderer, any order
    ColorState* color = nullptr;
    ManualAdjustment* manualAdjustment = nullptr;
    VideoCubeHorizon* horizon = nullptr; // bake and the marker panel of the "Horizon" section
    std::function<void()> rebuildPrograms;
    // The picture size of a stream (0 x 0 while unknown), for the FoV estimate.
    std::function<Vec2i(i32)> streamSize;
    // The rig's calibration panel ("Calibration" header); it draws the rig
    // parameter editor it is given inside its "Rig Parameters" node. Empty:
    // the header holds the rig parameters alone.
    std::function<void(const std::function<void()>&)> calibrationPanel;
};

void draw_video_cube_gui(VideoCubeGuiState& state, VideoCubeGuiParts& parts, Config::PanoramaVideoSettings* settings);

// The greyed placeholder: no stream, or every stream without a capture kind.
void drawInactiveVideoCubeGui();

// The detail after the provider's name in the "Stitching" header.
std::string stitching_header_label(const char* providerName, const Config::PanoramaVideoPanoramaVideoConfig& config);

} // namespace Kavo
