#pragma once
// Kavo::VideoCube: the renderer of a stitched panorama (type
// `panorama_video_config`). Projects the pictures of the rig's camera streams
// through each camera's lens model (polynomial k0..k4, offset, crop,
// vignetting, pose) onto the meshes of a geometry provider and blends them
// across the stitch zones, with the shared colour pipeline, chroma and matte
// keys, LUT and the video pixel-id output.
//
// One program "video_cube_rgb" (resources/shaders) built three times: for
// all streams, the left-eye and the right-eye streams; rebuilt only when a
// colour switch, the stitch-adjustment count (rebuildPrograms) or the
// space-sharing count changes. Render thread.
//
// It owns the rig's board calibration (Kavo::Calibration): updated with the
// renderer, drawn after it, its panel in place of the "Calibration" header;
// solved lenses and poses land in the rig views the stitch reads.

#include <memory>
#include <vector>

#include "entity/video_cube/geometry_provider.h"
#include "entity/video_cube/manual_adjustment.h"
#include "entity/video_cube/video_cube_horizon.h"
#include "entity/video_cube/video_cube_program.h"
#include "renderer/renderer_env.h"
#include "renderer/video_color.h"
#include "renderer/video_renderer.h"

namespace Kavo {

class Calibration;

class VideoCube final : public VideoRenderer {
public:
    // Appends a default view for every stream without one (the whole rig laid
    // out again in a ring when layoutNewViews is set) and corrects a
    // `geometry` that no provider has. Invalid without streams.
    static std::unique_ptr<VideoCube> create(RendererEnv env, Config::PanoramaVideoSettings* settings, Entity* owner,
                                             RawRecorderThreadedApi* recorder,
                                             std::unique_ptr<PluginImageDispatch> plugins, bool layoutNewViews);
    ~VideoCube() override;

    std::shared_ptr<FrameCacheManager> getFrameCacheManager() override;
    void drawRendererGui(GuiParameters* gui, Config::PanoramaVideoSettings* settings,
                         const CaptureList& captures) override;
    void update(UpdateParameters* params, const Mat4& world, Config::EntitySettings* entitySettings,
                Config::PanoramaVideoSettings* settings, const CaptureList& captures) override;
    // Eye from the draw parameters: view mode 1 draws every stream; else
    // eye 1 the left-eye streams, eye 2 the right-eye streams.
    void draw(DrawParameters* params, const Mat4& world, const Mat4& viewProjection,
              Config::PanoramaVideoSettings* settings, const CaptureList& captures) override;
    Config::PanoramaVideoType getType() override { return Config::PanoramaVideoType::panorama_video_config; }
    bool isValid() override { return impl_ != nullptr; }

    // The first provider of the type; null with "Unable to find specified geometry".
    GeometryProvider* getGeometryProvider(GeometryType type);
    // Builds the three programs again (after a stitch adjustment was added or deleted).
    void rebuildPrograms(const Config::PanoramaVideoSettings& settings);

    // The horizon tools (drag, floor markers) of the "Horizon" section.
    VideoCubeHorizon& horizon();
    // The board calibration of this rig (owned; lives as long as the renderer).
    Calibration* getCalibration();

    // For tests: program builds so far, the stream lists, the colour state.
    i32 programBuilds() const;
    const std::vector<i32>& streamIds() const;
    const std::vector<i32>& leftStreamIds() const;
    const std::vector<i32>& rightStreamIds() const;
    ColorState* colorState();

private:
    struct Impl;
    explicit VideoCube(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
