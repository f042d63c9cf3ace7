#pragma once
// Looking through a calibrated rig camera for plug-ins: what a virtual pinhole
// camera placed at a rig camera and aimed at a point would see of that
// camera's captured image (sample_camera_view), and the world ray through one
// pixel of the same virtual camera (view_pixel_to_ray).
//
// The plug-in host hands its interface records over as these plain values;
// SamplerCameraView and SamplerImageCrop have the byte layout of those
// records, so the host may copy them bytewise.
//
// Conventions: quaternions w, x, y, z; Mat4 column-major; the source camera
// looks along its -z axis; its lens maps the angle theta from that axis to the
// radius r(theta) = k0 t + k1 t^2 + k2 t^3 + k3 t^4 + k4 t^5 in units of half
// the image height. Everything runs on the calling thread, uses no engine
// state and allocates only the RGB copy of the source.
//
// The per-pixel work has two forms: a scalar loop and an 8-lane AVX2 + FMA
// loop, chosen at every call by cpu_has_avx2(). Their outputs differ only in
// these documented points:
//   - the 8-lane loop unprojects each output pixel at normalised depth -0.5
//     (the scalar loop at 0); both points lie on the pixel's viewing ray;
//   - the 8-lane loop floors |c| at 1e-11 (scalar: 1.1920929e-7) and takes
//     theta from a polynomial arc cosine, so pixels right at the max_theta,
//     crop and circular-mask borders may fall on the other side;
//   - the 8-lane loop rounds source pixel coordinates half to even (scalar:
//     half away from zero), and its fused multiply-adds round differently, so
//     a pixel may show a neighbouring source pixel.

#include "math/ray.h"
#include "math/vec.h"
#include "types/frame.h"
#include "utils/types.h"

namespace Kavo {

// One rig camera and the rig it sits in (88 bytes, all floats).
struct SamplerCameraView {
    r32 k[5] = {0, 0, 0, 0, 0}; // lens coefficients k0..k4
    r32 offset[2] = {0, 0};     // lens centre offset, units of half the image height
    Vec3 position;              // camera position in the rig
    Quat rotation;              // camera rotation in the rig
    r32 maxTheta = 0.0f;        // largest angle from the optical axis that the lens images (radians)
    Vec3 globalPosition;        // rig position
    Quat globalRotation;        // rig rotation
};
static_assert(sizeof(SamplerCameraView) == 88, "SamplerCameraView mirrors an 88-byte interface record");

// Crop of the source image (20 bytes): fractions of its width (left, right)
// and height (top, bottom) cut off, and the circular-mask threshold.
struct SamplerImageCrop {
    r32 left = 0.0f;
    r32 right = 0.0f;
    r32 top = 0.0f;
    r32 bottom = 0.0f;
    r32 circularThreshold = 0.0f;
};
static_assert(sizeof(SamplerImageCrop) == 20, "SamplerImageCrop mirrors a 20-byte interface record");

// The virtual pinhole camera both entry points use.
struct CameraViewRequest {
    SamplerCameraView camera;
    SamplerImageCrop crop;
    Mat4 model;     // places the rig in the world
    Vec3 target;    // world point the virtual camera looks at
    Vec3 up;        // world up vector of the virtual camera
    r32 fov = 0.0f; // horizontal field of view, radians
    i32 width = 0;  // output size in pixels
    i32 height = 0;
};

enum class SamplerLoop : i32 {
    automatic = 0, // 8-lane when cpu_has_avx2(), else scalar
    scalar = 1,
    avx2 = 2, // only valid when cpu_has_avx2()
};

// --- Entry points ---
// Writes request.width x request.height packed RGB pixels (rows top to bottom,
// no padding) to `out`; pixels that see nothing of the source are 0. Nothing
// is written when `out` is null, a side is not positive or outSize is not
// exactly width x height x 3; `out` keeps its content when the source cannot
// be converted to RGB (unsupported format such as v210, malformed planes).
void sample_camera_view(const CameraViewRequest& request, const Frame& source, u8* out, i64 outSize,
                        SamplerLoop loop = SamplerLoop::automatic);

// The world ray through `pixel` (x right, y down, in output pixels) of the
// virtual camera of `request`: origin at the eye, unit direction.
Ray view_pixel_to_ray(const CameraViewRequest& request, Vec2 pixel);

// --- Virtual camera ---
// OpenGL-style projection with horizontal field of view fov (radians),
// aspect = width / height.
Mat4 perspective_matrix(r32 fov, r32 aspect, r32 near, r32 far);

struct SamplerVirtualCamera {
    Vec3 eye;
    Mat4 view;
    Mat4 projection;
};
SamplerVirtualCamera sampler_virtual_camera(const CameraViewRequest& request);

// --- Per-pixel loops (exposed for tests and benchmarks) ---
// One call's inputs after the source is converted: rgb holds rgbWidth x
// rgbHeight x 3 bytes plus at least one byte of padding (the 8-lane loop
// gathers 4 bytes per pixel); `unproject` maps normalised device coordinates
// into rig space. `out` must hold width x height x 3 bytes and is not cleared.
struct CameraViewSampling {
    SamplerCameraView camera;
    SamplerImageCrop crop;
    const u8* rgb = nullptr;
    i32 rgbWidth = 0;
    i32 rgbHeight = 0;
    Mat4 unproject;
    i32 width = 0;
    i32 height = 0;
    u8* out = nullptr;
};
void render_camera_view_scalar(const CameraViewSampling& s);
void render_camera_view_avx2(const CameraViewSampling& s);

// True when the processor has AVX2 and FMA and the OS saves the vector state.
bool cpu_has_avx2();

// --- Lens projection of rig-space points into the source camera ---
struct SamplerProjection {
    bool valid = false; // imaged: within max_theta, the crop and the circular mask
    r32 nx = 0.0f;      // 0 left .. 1 right
    r32 ny = 0.0f;      // 0 bottom .. 1 top
    r32 pixelX = 0.0f;  // source pixels from the left edge, not rounded
    r32 pixelY = 0.0f;  // source pixels from the top edge, not rounded
};
// Scalar form: the one render_camera_view_scalar uses.
SamplerProjection sampler_project_point(const SamplerCameraView& camera, const SamplerImageCrop& crop,
                                        i32 sourceWidth, i32 sourceHeight, Vec3 point);
// 8-lane form of the same on the points (x[i], y[i], z[i]); requires cpu_has_avx2().
void camera_view_project_points_8(const SamplerCameraView& camera, const SamplerImageCrop& crop,
                                  i32 sourceWidth, i32 sourceHeight, const r32 x[8], const r32 y[8],
                                  const r32 z[8], SamplerProjection out[8]);

} // namespace Kavo
