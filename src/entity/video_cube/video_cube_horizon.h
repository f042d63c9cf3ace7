#pragma once
// The stitched renderer's horizon tools: the drag in the edit view that
// turns the rig's global rotation while "Drag To Adjust" is on, and the
// marker tool (captured floor markers drawn in the scene, "Calibrate" and
// "Bake Angles"). The maths is processing/horizon_calibration.h. Render thread.

#include <functional>
#include <optional>

#include "config/panorama_video_settings.h"
#include "graphics/mesh/mesh_handle.h"
#include "graphics/texture/texture.h"
#include "gui/gui_open_file.h"
#include "math/vec.h"
#include "processing/horizon_calibration.h"

namespace Kavo {

class GraphicsHost;
struct UpdateParameters;

class VideoCubeHorizon {
public:
    // Measures one marker placed on the floor with the rig's cameras (none:
    // no marker found). Supplied by the rig's calibration; without it every
    // capture fails.
    using MarkerMeasure = std::function<std::optional<HorizonMarkerMeasurement>()>;

    // One frame: the drag while `dragToAdjust` is on, then a requested
    // capture and the captured markers' outlines.
    void update(UpdateParameters* params, const Mat4& world, Config::PanoramaVideoSettings* settings,
                bool dragToAdjust);
    // The marker part of the "Horizon" section.
    void drawPanel(Config::PanoramaVideoSettings* settings);
    // "Bake Angles".
    void bake(Config::PanoramaVideoSettings* settings) { markers_.bake(settings); }

    void setMarkerMeasure(MarkerMeasure measure) { measure_ = std::move(measure); }
    // Graphics for the marker panel's mesh and preview (none: no preview).
    void setGraphics(GraphicsHost* graphics) { graphics_ = graphics; }
    void requestCapture() { captureRequested_ = true; }
    HorizonDragAdjust& drag() { return drag_; }
    HorizonMarkers& markers() { return markers_; }

private:
    void drawMarkers(UpdateParameters* params, const Mat4& world,
                     const Config::PanoramaVideoSettings& settings);

    HorizonDragAdjust drag_;
    HorizonMarkers markers_;
    MarkerMeasure measure_;
    GraphicsHost* graphics_ = nullptr;
    std::shared_ptr<MeshHandleBase> markerMesh_;
    Texture markerPreview_;
    GuiOpenFile markerSaveDialog_;
    bool captureRequested_ = false;
    bool showMarkers_ = true;
};

} // namespace Kavo
