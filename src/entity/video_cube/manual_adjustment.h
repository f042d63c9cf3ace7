#pragma once
// Kavo::ManualAdjustment: the operator's override of the stitching distance
// in chosen directions (azimuth sectors, a floor below the rig, circular
// regions), as a 64 x 32 equirectangular RGB32 texture: red the distance in
// metres, green its weight 0..1. The stitched renderer moves each geometry
// vertex toward its direction times that distance by that weight.
// Column i is azimuth 180 + 5.625 i degrees (0 looks along -z, 90 along +x),
// row j elevation -90 + 5.625 j (row 0 straight down). Render thread.

#include <memory>
#include <vector>

#include "config/panorama_video_settings.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"

namespace Kavo {

inline constexpr i32 kAdjustmentColumns = 64;
inline constexpr i32 kAdjustmentRows = 32;

// The 2048 texels (column + 64 x row, bottom row first) of the settings:
// slices, then the ground plane, then the regions, each in list order.
std::vector<Vec3> manual_adjustment_texels(const Config::ManualAdjustmentSettings& settings);

class ManualAdjustment {
public:
    static std::unique_ptr<ManualAdjustment> create();
    // True with at least one region or slice, or the ground plane active.
    static bool isActive(const Config::ManualAdjustmentSettings& settings);
    // Rebuilds the texture when the settings changed since the last build.
    void update(const Config::ManualAdjustmentSettings& settings);
    Texture getTexture() const { return texture_; }
    // Sector and region lists, the ground plane (a Dear ImGui frame must be open).
    void drawGui(Config::ManualAdjustmentSettings& settings);
    i32 builds() const { return builds_; }

private:
    Texture texture_;
    Config::ManualAdjustmentSettings cached_;
    i32 builds_ = 0;
};

} // namespace Kavo
