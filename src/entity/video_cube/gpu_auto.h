#pragma once
// Kavo::GpuAuto ("GPU Auto", type gpu_auto): the geometry provider that
// estimates, for every direction around the rig, the distance at which the
// overlapping camera pictures agree best, and hands the stitched renderer an
// equirectangular depth map (R32 metres; u = azimuth, v = elevation) that
// bends a sphere grid of one vertex per texel.
//
// The solver is a chain of compute passes on the GPU, once per frame, with
// temporal smoothing: (1) a local-binary-pattern similarity of the cameras per
// direction and candidate distance, (2) its Gaussian blur along x, y and
// distance, (3) the best distance per direction, (4) its blur, (5) the
// temporal filter, (6) a per-row profile, (7, 8) two blurs weighted by
// confidence, (9) the depth map. Nothing is read back. Render thread.

#include <memory>
#include <string>
#include <vector>

#include "entity/video_cube/geometry_provider.h"
#include "graphics/shader/shader.h"

namespace Kavo {

// --- Pure helpers (tests compare the solver's set-up with them) ---
struct GpuAutoSize {
    i32 width = 64;
    i32 height = 32;
    i32 distanceCount = 16;
};
// The row of the quality table; unknown values use `low`.
GpuAutoSize gpu_auto_size(Config::GpuAutoQuality quality);
// N candidate distances from min to max, dense near the rig: half the mean
// spacing of consecutive views (at least 0.01; 0.1 with fewer than two views)
// as the baseline c, then c tan(a0 + i (a1 - a0) / (N - 1)).
std::vector<r32> gpu_auto_candidate_distances(r32 minDistance, r32 maxDistance,
                                              const std::vector<Config::CameraRigSettingsView>& views, i32 n);
// Radians per depth-map step: the inverse of the streams' mean pixels per
// degree (a stream without a view uses the default view; a stream without a
// picture height counts as 1080).
r32 gpu_auto_radians_per_pixel(Config::PanoramaVideoSettings& settings, const std::vector<i32>& streamIds);
// temporal weight 0.999 - 0.009 speed, largest move 0.0095 speed + 0.0005.
Vec2 gpu_auto_temporal(r32 speed);

class GpuAuto final : public GeometryProvider {
public:
    static std::unique_ptr<GpuAuto> create(RendererEnv env, i32 streamCount,
                                           Config::PanoramaVideoSettings* settings,
                                           const std::vector<i32>& streamIds, const std::string& name);
    ~GpuAuto() override;

    void update(UpdateParameters* params, Config::PanoramaVideoSettings* settings, const Mat4& world,
                std::vector<Texture> textures, Entity* owner) override;
    Texture getDepthTexture() override;
    std::vector<MeshWithTransform> getMeshWithTransforms(Config::PanoramaVideoSettings* settings) override;
    void drawGui(Config::PanoramaVideoSettings* settings) override;
    void drawAdvancedGui(Config::PanoramaVideoSettings* settings) override;
    GeometryProviderInfo getInfo() override { return {name_.c_str(), GeometryType::gpu_auto}; }
    void drawDebug(const Mat4&) override {}
    bool isValid() override { return impl_ != nullptr; }

    // Solver state seen from outside (tests, panel).
    bool isLocked() const;
    void setLocked(bool locked);
    void requestReset();
    const std::vector<r32>& candidateDistances() const;
    GpuAutoSize size() const;

private:
    struct Impl;
    GpuAuto() = default;
    void build(Config::PanoramaVideoSettings* settings);

    RendererEnv env_;
    i32 streamCount_ = 0;
    std::vector<i32> streamIds_;
    std::string name_;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
