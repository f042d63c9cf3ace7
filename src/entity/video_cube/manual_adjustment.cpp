/*
 * Turns the operator's sectors, ground plane and circular regions into a grid of distance and
 * weight pairs and keeps that grid in a texture. drawGui edits the settings in place; a later
 * update sees that they differ from cached_, recomputes the whole grid on the CPU and uploads it.
 * The layers go through contribute one after another, so a later layer lies over the earlier ones
 * and their order matters wherever they overlap.
 */
#include "entity/video_cube/manual_adjustment.h"

#include <algorithm>
#include <cmath>

#include "math/rotation.h"
#include "window/imgui_compat.h"

namespace Kavo {

namespace {

// One step serves both axes: 360 / 64 columns and 180 / 32 rows both give 5.625. The last row
// therefore lies at 84.375 degrees, not straight up.
constexpr r32 kStepDeg = 5.625f;

r32 radians(r32 degrees) {
    return degrees * kPi / 180.0f;
}

// Unit vector through a texel, with y up. Column 48 in row 16 gives a = 450 and e = 0 degrees,
// which is (1, 0, 0).
Vec3 texel_direction(i32 column, i32 row) {
    const r32 a = radians(180.0f + kStepDeg * static_cast<r32>(column));
    const r32 e = radians(-90.0f + kStepDeg * static_cast<r32>(row));
    return Vec3{std::sin(a) * std::cos(e), std::sin(e), -std::cos(a) * std::cos(e)};
}

// Blends distance d with coverage t into texel (r, w); t >= 1 overwrites.
void contribute(Vec3& texel, r32 d, r32 t) {
    if (t >= 1.0f) {
        texel.x = d;
        texel.y = 1.0f;
        return;
    }
    // The negated test also drops a NaN coverage.
    if (!(t > 0.0f)) {
        return;
    }
    // The old distance keeps a (1 - t) share of its weight. Texel (2, 0.5) with d = 4 and t = 0.5
    // gives u = 0.25, distance 2.5 / 0.75 = 3.33 and weight 0.75. A texel with next to no weight
    // takes d and t unchanged.
    if (texel.y > 1e-10f) {
        const r32 u = (1.0f - t) * texel.y;
        texel.x = (t * d + u * texel.x) / (u + t);
        texel.y = std::min(1.0f, u + t);
    } else {
        texel.x = d;
        texel.y = t;
    }
}

// Coverage of a value at distance l from a band with full coverage below
// `inner`, fading out until `outer`.
r32 band_coverage(r32 l, r32 inner, r32 outer) {
    if (l < inner) {
        return 1.0f;
    }
    // Equal limits leave no ramp: coverage is 1 below inner and 0 from there on.
    if (l < outer && outer > inner) {
        return 1.0f - (l - inner) / (outer - inner);
    }
    return 0.0f;
}

bool settings_equal(const Config::ManualAdjustmentSettings& a, const Config::ManualAdjustmentSettings& b) {
    std::vector<Config::Change> changes;
    a.diff(b, &changes);
    return changes.empty();
}

} // namespace

std::vector<Vec3> manual_adjustment_texels(const Config::ManualAdjustmentSettings& s) {
    std::vector<Vec3> texels(static_cast<size_t>(kAdjustmentColumns * kAdjustmentRows), Vec3{0, 0, 0});
    auto at = [&](i32 column, i32 row) -> Vec3& {
        return texels[static_cast<size_t>(column + kAdjustmentColumns * row)];
    };
    for (const Config::AdjustmentSliceConfig& slice : s.slices) {
        // The ramp is centred on the sector's edge: size 60 and blend 0.5 give 15 and 45, with
        // half coverage 30 degrees from the middle.
        const r32 inner = (1.0f - slice.blend) * slice.size_deg / 2.0f;
        const r32 outer = (1.0f + slice.blend) * slice.size_deg / 2.0f;
        for (i32 i = 0; i < kAdjustmentColumns; ++i) {
            const r32 azimuth = 180.0f + kStepDeg * static_cast<r32>(i);
            // fmod keeps the sign and stays within one turn, so a single fold brings the
            // difference into -180..180. Column 63 (534.375) against angle -170 leaves 344.375,
            // which folds to -15.625.
            r32 diff = std::fmod(azimuth - slice.angle_deg, 360.0f);
            if (diff > 180.0f) {
                diff -= 360.0f;
            } else if (diff < -180.0f) {
                diff += 360.0f;
            }
            const r32 t = band_coverage(std::fabs(diff), inner, outer);
            // Coverage depends on the column alone; testing t in the condition skips uncovered
            // columns.
            for (i32 j = 0; j < kAdjustmentRows && t > 0.0f; ++j) {
                contribute(at(i, j), slice.distance, t);
            }
        }
    }
    if (s.ground_plane_active) {
        const r32 g = s.ground_plane_angle_deg;
        const r32 m = (1.0f - s.ground_plane_blending) * g;
        for (i32 j = 0; j < kAdjustmentRows; ++j) {
            const r32 theta = kStepDeg * static_cast<r32>(j);
            // The distance grows without bound towards the horizon. Row 15 (84.375 degrees) is the
            // last one handled; row 16 would divide by cos 90.
            if (theta >= 85.0f) {
                break;
            }
            // Distance along the ray to a floor that far below: height 1.5 at row 8 (45 degrees)
            // gives about 2.12.
            const r32 d = s.ground_plane_angle_height / std::cos(radians(theta));
            // With blending 0, m equals g and the ramp is never reached, so g - m cannot divide by
            // zero.
            const r32 t = theta <= m ? 1.0f : (theta < g ? 1.0f - (theta - m) / (g - m) : 0.0f);
            for (i32 i = 0; i < kAdjustmentColumns && t > 0.0f; ++i) {
                contribute(at(i, j), d, t);
            }
        }
    }
    for (const Config::AdjustmentRegionConfig& region : s.regions) {
        const r32 centreDistance = length(region.center_position);
        if (!(centreDistance > 0.0f)) {
            continue; // a region at the rig's centre has no direction
        }
        const Vec3 c = region.center_position * (1.0f / centreDistance);
        // Angle under which the radius appears from the rig: radius 1 at distance 1 gives 45
        // degrees. The blend then widens and narrows this angle as it does for a sector.
        const r32 alpha = std::atan2(region.radius, centreDistance);
        const r32 inner = (1.0f - region.blend) * alpha;
        const r32 outer = (1.0f + region.blend) * alpha;
        for (i32 j = 0; j < kAdjustmentRows; ++j) {
            for (i32 i = 0; i < kAdjustmentColumns; ++i) {
                // Rounding can push the dot product of two unit vectors just past 1, where acos
                // returns NaN.
                const r32 u = std::acos(std::clamp(dot(texel_direction(i, j), c), -1.0f, 1.0f));
                contribute(at(i, j), region.distance, band_coverage(u, inner, outer));
            }
        }
    }
    return texels;
}

std::unique_ptr<ManualAdjustment> ManualAdjustment::create() {
    auto m = std::make_unique<ManualAdjustment>();
    m->texture_ = Texture::create({kAdjustmentColumns, kAdjustmentRows}, TextureKind::Tex2d, TextureFormat::RGB32,
                                  TextureFilter::Linear, TextureWrap::ClampToEdge);
    // Zero weight everywhere. These texels stay until update sees settings that differ from a
    // default-constructed cached_.
    const std::vector<Vec3> zero(static_cast<size_t>(kAdjustmentColumns * kAdjustmentRows), Vec3{0, 0, 0});
    if (m->texture_.isValid()) {
        m->texture_.uploadFloats({&zero[0].x, static_cast<i32>(zero.size() * 3)});
    }
    return m;
}

bool ManualAdjustment::isActive(const Config::ManualAdjustmentSettings& s) {
    return !s.regions.empty() || !s.slices.empty() || s.ground_plane_active;
}

void ManualAdjustment::update(const Config::ManualAdjustmentSettings& settings) {
    if (settings_equal(settings, cached_)) {
        return;
    }
    cached_ = settings;
    const std::vector<Vec3> texels = manual_adjustment_texels(settings);
    // The upload reads the Vec3 array as one run of floats, three per texel, so Vec3 must stay
    // three packed r32.
    if (texture_.isValid()) {
        texture_.uploadFloats({&texels[0].x, static_cast<i32>(texels.size() * 3)});
    }
    ++builds_;
}

void ManualAdjustment::drawGui(Config::ManualAdjustmentSettings& s) {
    if (!ImGui::CollapsingHeader("Manual Adjustment")) {
        return;
    }
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    ImGui::Checkbox("Ground Plane", &s.ground_plane_active);
    if (s.ground_plane_active) {
        ImGui::SliderFloat("Ground Angle", &s.ground_plane_angle_deg, 0.0f, 85.0f, "%.1f\xc2\xb0", clamp);
        ImGui::DragFloat("Ground Height", &s.ground_plane_angle_height, 0.01f, 0.01f, 100.0f, "%.2f m", clamp);
        ImGui::SliderFloat("Ground Blending", &s.ground_plane_blending, 0.0f, 1.0f, "%.2f", clamp);
    }
    if (ImGui::TreeNode("Sector Regions")) {
        for (size_t i = 0; i < s.slices.size(); ++i) {
            Config::AdjustmentSliceConfig& slice = s.slices[i];
            ImGui::PushID(static_cast<int>(i));
            ImGui::DragFloat("Angle", &slice.angle_deg, 0.1f, -180.0f, 180.0f, "%.1f\xc2\xb0", clamp);
            ImGui::DragFloat("Size", &slice.size_deg, 0.1f, 0.0f, 360.0f, "%.1f\xc2\xb0", clamp);
            ImGui::SliderFloat("Blend", &slice.blend, 0.0f, 1.0f, "%.2f", clamp);
            ImGui::DragFloat("Distance", &slice.distance, 0.01f, 0.01f, 1000.0f, "%.2f m", clamp);
            const bool erase = ImGui::Button("Delete");
            ImGui::PopID();
            // Erasing invalidates the slice reference and shifts the indices, so the loop ends
            // here and the remaining sectors reappear next frame. PopID has already run, which
            // keeps the ImGui ID stack balanced.
            if (erase) {
                s.slices.erase(s.slices.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (ImGui::Button("Add Sector")) {
            s.slices.push_back(Config::AdjustmentSliceConfig{});
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Circular Placed Regions")) {
        for (size_t i = 0; i < s.regions.size(); ++i) {
            Config::AdjustmentRegionConfig& region = s.regions[i];
            ImGui::PushID(static_cast<int>(i));
            ImGui::DragFloat3("Center", &region.center_position.x, 0.01f);
            ImGui::DragFloat("Radius", &region.radius, 0.001f, 0.0f, 100.0f, "%.3f", clamp);
            ImGui::SliderFloat("Blend", &region.blend, 0.0f, 1.0f, "%.2f", clamp);
            ImGui::DragFloat("Distance", &region.distance, 0.01f, 0.01f, 1000.0f, "%.2f m", clamp);
            const bool erase = ImGui::Button("Delete");
            ImGui::PopID();
            if (erase) {
                s.regions.erase(s.regions.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        ImGui::TreePop();
    }
}

} // namespace Kavo
