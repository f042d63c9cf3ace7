#pragma once
// The 3D views of a continuous calibration hypothesis at one trace step:
// "Hedgehog" (one line along every ray of the step's ray pairs) and "Dog
// Bone" (one segment per ray pair between the closest points of its two
// rays). The instance records are built on the CPU and drawn with one
// instanced draw each from a storage buffer (shaders "lines_instanced" and
// "dog_bone", the line mesh "line"). Render thread.

#include <memory>
#include <vector>

#include "graphics/gl/buffers.h"
#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"
#include "processing/auto_calibration/auto_calibration_solver.h"

namespace Kavo {

// std430 element of "lines_instanced".
struct LineUniform {
    Mat4 mvp;
    Vec4 line_color;
};
static_assert(sizeof(LineUniform) == 80, "std430 mat4 + vec4");

// std430 element of "dog_bone".
struct DogBoneUniform {
    Vec4 pos_a;
    Vec4 pos_b;
    Vec4 line_color;
};
static_assert(sizeof(DogBoneUniform) == 48, "std430 3 x vec4");

// The step clamped into the trace (0 for an empty trace).
i32 clamp_trace_step(const AutoCalibrationResult& result, i32 step);

// One line per ray whose camera has a rotation at the step: the line model's
// -z axis turned onto the rotated ray direction, from the ray origin, scaled
// by 10; mvp = viewProjection x world x T x R x S.
std::vector<LineUniform> hedgehog_instances(const AutoCalibrationResult& result, i32 step, const Mat4& world,
                                            const Mat4& viewProjection);
// One segment per ray pair whose two cameras have rotations at the step:
// between the rays' closest points when both lie in front of the origins,
// else between the points 3.5 along each ray.
std::vector<DogBoneUniform> dog_bone_instances(const AutoCalibrationResult& result, i32 step);

// The GL side: the two shaders, the line mesh and one storage buffer each.
class AutoCalibrationViews {
public:
    AutoCalibrationViews(Shader lines, Shader dogBone, std::shared_ptr<MeshHandleBase> line);
    bool isValid() const;
    void drawHedgehog(const std::vector<LineUniform>& instances);
    void drawDogBone(const std::vector<DogBoneUniform>& instances, const Mat4& viewProjection);

private:
    Shader lines_;
    Shader dogBone_;
    std::shared_ptr<MeshHandleBase> line_;
    Ssbo hedgehogBuffer_;
    Ssbo dogBoneBuffer_;
};

} // namespace Kavo
