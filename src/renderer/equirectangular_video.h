#pragma once
// Kavo::EquirectangularVideo: the renderer of a video that already holds a
// panorama (type `equirectangular_video_config`): an equirectangular picture
// on a sphere of radius 20 around the entity (360 degrees, or 180 degrees on
// the half facing -z), or a 3 x 2 cubemap picture on the unit cube. Stereo
// videos show one half-image per eye; the stream's crop, the colour
// pipeline, chroma and matte keys apply; both write the video pixel id and
// report what the view shows while automatic video packing is on.
//
// Programs "equirectangular_video_rgb" and "cubemap_cube_full"
// (resources/shaders), both built at creation and rebuilt together when a
// colour switch changes. Render thread.

#include <memory>

#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"
#include "renderer/panorama_video_utils.h"
#include "renderer/renderer_env.h"
#include "renderer/video_color.h"
#include "renderer/video_renderer.h"

namespace Kavo {

// What the eye drawn adds to the stream's crop (left, right, up, down): the
// half-image of the eye for stereo modes, nothing for mono.
Config::CropData equirect_eye_crop(VideoStereoMode mode, bool rightHalf);

// The picture coordinate a 3 x 2 cubemap shows at object-space point p on the
// unit cube (before the crop): faces +X -X +Y / -Y +Z -Z, each face
// coordinate widened by `extraAngleDeg` (45 / (45 + extra / 2) of its angle).
Vec2 cubemap_3x2_uv(Vec3 p, r32 extraAngleDeg);

// What one view shows of a 3 x 2 cubemap picture on the unit cube of mvp's
// object space: the bounding rectangle of the picture coordinates (crop
// included) that a 17 x 17 grid of the view's rays meets, and the share of
// the grid that lands on the cube. A view across two faces covers the cells
// of both.
ScreenVisibleRegion cubemap_visible_region(const Mat4& mvp, r32 extraAngleDeg, const Config::CropData& crop);

class EquirectangularVideo final : public VideoRenderer {
public:
    static std::unique_ptr<EquirectangularVideo> create(RendererEnv env, i32 streamId,
                                                        Config::PanoramaVideoSettings* settings, VideoRendererOwner* owner,
                                                        RawRecorderThreadedApi* recorder,
                                                        std::unique_ptr<PluginImageDispatch> plugins);
    ~EquirectangularVideo() override;

    std::shared_ptr<FrameCacheManager> getFrameCacheManager() override;
    void drawRendererGui(GuiParameters* gui, Config::PanoramaVideoSettings* settings,
                         const CaptureList& captures) override;
    void update(UpdateParameters* params, const Mat4& world, Config::EntitySettings* entitySettings,
                Config::PanoramaVideoSettings* settings, const CaptureList& captures) override;
    void draw(DrawParameters* params, const Mat4& model, const Mat4& viewProjection,
              Config::PanoramaVideoSettings* settings, const CaptureList& captures) override;
    Config::PanoramaVideoType getType() override { return Config::PanoramaVideoType::equirectangular_video_config; }
    bool isValid() override { return impl_ != nullptr; }

    // For tests: how often the two programs were built (together), the colour state.
    i32 programBuilds() const;
    ColorState* colorState();

private:
    struct Impl;
    explicit EquirectangularVideo(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
