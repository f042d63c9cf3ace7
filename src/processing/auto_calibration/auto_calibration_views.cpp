/*
 * Turns one trace step of a solved calibration hypothesis into line instances and draws them. A
 * step index is clamped into the trace and picks a trace entry; the entry's iteration picks the
 * ray pairs, and its camera rotations turn their stored directions. The two builder functions make
 * no GL calls and return plain records, which AutoCalibrationViews uploads and draws instanced.
 * AutoCalibration::draw joins the two sides and keeps the panel's selected step in range.
 */
#include "processing/auto_calibration/auto_calibration_views.h"

#include "processing/auto_calibration/auto_calibration.h"

#include <algorithm>
#include <cmath>

#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "math/quaternion.h"
#include "math/ray.h"

namespace Kavo {

namespace {

constexpr r32 kFallbackDistance = 3.5f;
constexpr r32 kHedgehogScale = 10.0f;

const Quat* rotation_of(const AutoCalibrationTraceEntry& entry, i32 camera) {
    const auto it = entry.rotations.find(camera);
    return it != entry.rotations.end() ? &it->second : nullptr;
}

// Step 9 in a trace of 5 entries clamps to entry 4, and an iteration of 2 there selects
// iterationRays[2]. Null means there is nothing to draw. The pointer refers into result, which
// must outlive it unchanged.
const std::vector<AutoCalibrationRayPair>* step_rays(const AutoCalibrationResult& result, i32 step) {
    // The clamp gives 0 for an empty trace, which is no valid index, so emptiness is ruled out
    // first.
    if (result.trace.empty()) {
        return nullptr;
    }
    const AutoCalibrationTraceEntry& entry = result.trace[static_cast<size_t>(clamp_trace_step(result, step))];
    if (entry.iteration < 0 || static_cast<size_t>(entry.iteration) >= result.iterationRays.size()) {
        return nullptr;
    }
    return &result.iterationRays[static_cast<size_t>(entry.iteration)];
}

// The rotation taking (0, 0, -1) onto the unit direction d.
Mat4 turn_forward_onto(Vec3 d) {
    const Vec3 forward{0.0f, 0.0f, -1.0f};
    const Vec3 c = cross(forward, d);
    const r32 len = length(c);
    // The cosine of the angle is dot(forward, d) = -d.z. Rounding can push it just past 1, where
    // acos gives NaN, hence the clamp. For d = (1, 0, 0) the axis c is (0, -1, 0) and the angle 90
    // degrees.
    const r32 angle = std::acos(std::clamp(-d.z, -1.0f, 1.0f));
    // The length of the cross product is the sine of the angle; near 0 there is no axis left to
    // normalise.
    if (len < 1e-7f) {
        // Along the axis already, or straight back: any perpendicular axis.
        return d.z <= 0.0f ? Mat4{} : mat4_rotation(angle, Vec3{0.0f, 1.0f, 0.0f});
    }
    return mat4_rotation(angle, c * (1.0f / len));
}

Vec4 point4(Vec3 p) { return Vec4{p.x, p.y, p.z, 1.0f}; }

} // namespace

i32 clamp_trace_step(const AutoCalibrationResult& result, i32 step) {
    const i32 last = KAVO_CAST(i32, result.trace.size()) - 1;
    // An empty trace makes last -1, and std::clamp is undefined when its upper bound lies below
    // the lower one, so the bound is raised to 0.
    return std::clamp(step, 0, std::max(last, 0));
}

std::vector<LineUniform> hedgehog_instances(const AutoCalibrationResult& result, i32 step, const Mat4& world,
                                            const Mat4& viewProjection) {
    std::vector<LineUniform> out;
    const std::vector<AutoCalibrationRayPair>* rays = step_rays(result, step);
    if (rays == nullptr) {
        return out;
    }
    const AutoCalibrationTraceEntry& entry = result.trace[static_cast<size_t>(clamp_trace_step(result, step))];
    const Mat4 viewWorld = viewProjection * world;
    const Mat4 scale = Mat4::scale(Vec3{kHedgehogScale, kHedgehogScale, kHedgehogScale});
    for (const AutoCalibrationRayPair& pair : *rays) {
        const std::pair<i32, const Ray*> both[2] = {{pair.camera_a, &pair.ray_a}, {pair.camera_b, &pair.ray_b}};
        for (const auto& [camera, ray] : both) {
            const Quat* q = rotation_of(entry, camera);
            // Without a rotation for its camera a ray is left out, while the pair's other ray can
            // still be drawn.
            if (q == nullptr) {
                continue;
            }
            // turn_forward_onto reads a component of d as a cosine, so the length has to be 1.
            const Vec3 d = normalize(quat_rotate(*q, ray->direction));
            // Applied from right to left: the scale stretches the line about its own start before
            // the turn and the move, so the ray origin is not scaled.
            const Mat4 model = Mat4::translation(ray->origin) * turn_forward_onto(d) * scale;
            out.push_back(LineUniform{viewWorld * model, pair.colour});
        }
    }
    return out;
}

std::vector<DogBoneUniform> dog_bone_instances(const AutoCalibrationResult& result, i32 step) {
    std::vector<DogBoneUniform> out;
    const std::vector<AutoCalibrationRayPair>* rays = step_rays(result, step);
    if (rays == nullptr) {
        return out;
    }
    const AutoCalibrationTraceEntry& entry = result.trace[static_cast<size_t>(clamp_trace_step(result, step))];
    for (const AutoCalibrationRayPair& pair : *rays) {
        const Quat* qa = rotation_of(entry, pair.camera_a);
        const Quat* qb = rotation_of(entry, pair.camera_b);
        if (qa == nullptr || qb == nullptr) {
            continue;
        }
        // The stored directions lack the view rotation, so the step's own rotation is applied
        // here. The origins hold for every step because the solver moves no positions.
        const Ray a{pair.ray_a.origin, quat_rotate(*qa, pair.ray_a.direction)};
        const Ray b{pair.ray_b.origin, quat_rotate(*qb, pair.ray_b.direction)};
        Vec3 mid, pa, pb;
        if (!ray_closest_points(a, b, &mid, &pa, &pb, nullptr, nullptr)) {
            pa = ray_point_at(a, kFallbackDistance);
            pb = ray_point_at(b, kFallbackDistance);
        }
        out.push_back(DogBoneUniform{point4(pa), point4(pb), pair.colour});
    }
    return out;
}

AutoCalibrationViews::AutoCalibrationViews(Shader lines, Shader dogBone, std::shared_ptr<MeshHandleBase> line)
    : lines_(std::move(lines)), dogBone_(std::move(dogBone)), line_(std::move(line)) {}

bool AutoCalibrationViews::isValid() const { return lines_.isValid() && dogBone_.isValid() && line_ != nullptr; }

void AutoCalibrationViews::drawHedgehog(const std::vector<LineUniform>& instances) {
    if (!isValid() || instances.empty()) {
        return;
    }
    // The upload is sized in bytes, the draw below in instances: 3 lines are 240 bytes.
    hedgehogBuffer_.upload(instances.data(), KAVO_CAST(i32, instances.size() * sizeof(LineUniform)));
    lines_.setStorageBuffer(hedgehogBuffer_, 0);
    line_->drawInstanced(lines_, KAVO_CAST(i32, instances.size()));
}

void AutoCalibrationViews::drawDogBone(const std::vector<DogBoneUniform>& instances, const Mat4& viewProjection) {
    if (!isValid() || instances.empty()) {
        return;
    }
    dogBoneBuffer_.upload(instances.data(), KAVO_CAST(i32, instances.size() * sizeof(DogBoneUniform)));
    dogBone_.setMat4("viewProjectionMatrix", viewProjection);
    dogBone_.setStorageBuffer(dogBoneBuffer_, 0);
    line_->drawInstanced(dogBone_, KAVO_CAST(i32, instances.size()));
}

void AutoCalibration::setViews(std::unique_ptr<AutoCalibrationViews> views) { views_ = std::move(views); }

void AutoCalibration::draw(const Config::PanoramaVideoSettings& settings, const Mat4& world,
                           const Mat4& viewProjection) {
    if (!isValid() || !settings.auto_calibration.active || views_ == nullptr || !views_->isValid()) {
        return;
    }
    const AutoCalibrationResult& result = hypothesis();
    if (result.invalid != 0 || result.trace.size() < 2) {
        return;
    }
    // Written back to the panel, so a selection left over from a longer trace follows: step 12
    // becomes 6 when the new trace has 7 entries.
    panel.selectedStep = clamp_trace_step(result, panel.selectedStep);
    if (panel.showHedgehog) {
        views_->drawHedgehog(hedgehog_instances(result, panel.selectedStep, world, viewProjection));
    }
    if (panel.showDogBone) {
        views_->drawDogBone(dog_bone_instances(result, panel.selectedStep), viewProjection);
    }
}

} // namespace Kavo
