/*
 * Resamples a source image into the view of a virtual pinhole camera by walking backwards from
 * output pixels to source pixels. sample_camera_view checks the sizes, converts the source to RGB,
 * combines the matrices that lead from an output pixel to rig space and passes everything to one
 * of two loops. Both loops unproject an output pixel, run the point through the lens polynomial
 * and copy the nearest source pixel, or write black when the lens does not image it. The lens
 * maths exists twice, in project_scalar and project_8, so a change to one must be repeated in the
 * other. view_pixel_to_ray builds the same virtual camera, so its rays match the rendered pixels.
 */
#include "services/plugin_impl/image_sampler.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "math/matrix.h"
#include "math/quaternion.h"
#include "math/rotation.h"
#include "utils/kavo_assert.h"

// Only the functions marked KAVO_AVX2 are compiled for AVX2 and FMA; the rest
// of the program keeps the baseline instruction set and reaches them only
// after cpu_has_avx2().
#define KAVO_AVX2 __attribute__((target("avx2,fma")))

namespace Kavo {
namespace {

// A point exactly at the lens centre has length 0. The floor makes the cosine 0 / floor = 0
// instead of 0 / 0, so theta becomes pi/2 rather than NaN.
constexpr r32 kScalarLengthFloor = 1.1920929e-7f;
constexpr r32 kVectorLengthFloor = 9.99999996e-12f;
// The 8-lane loop reads 4 bytes at the last pixel's offset.
constexpr i64 kRgbPadding = 4;

// What the projection of one call needs, computed once: the source camera's
// centre in the rig and the rig-to-camera rotation as a matrix (the rotation by
// the inverse of rig rotation x camera rotation; linear, so its columns are the
// rotated unit vectors).
struct LensModel {
    // Lens lengths (offsets, radius, mask values) are in units of half the image height: v runs
    // from -1 to 1 over the full height, u from -aspect to aspect over the full width.
    r32 k[5];
    r32 offsetX;
    r32 offsetY;
    r32 maxTheta;
    Vec3 centre;
    // Images of the rig's x, y and z axes in camera space, so a rotation is column[0] * x +
    // column[1] * y + column[2] * z.
    Vec3 column[3];
    r32 aspect;
    r32 width;
    r32 height;
    // Crop and circular mask.
    r32 left;
    r32 rightEdge; // 1 - right
    r32 bottom;
    r32 topEdge;    // 1 - top
    r32 maskRadius; // R: the cropped rectangle's half-diagonal in lens units
    r32 maskCentreU;
    r32 maskCentreV;
    // Smallest accepted mask value. The value is 1 at the mask centre and 0 at distance
    // maskRadius, so a threshold t keeps points within (1 - t) * maskRadius.
    r32 maskThreshold;
};

// Expects positive source sizes, because aspect divides by the height. The result depends on no
// pixel, so the loops build it once and reuse it for the whole picture.
LensModel lens_model(const SamplerCameraView& camera, const SamplerImageCrop& crop, i32 sourceWidth,
                     i32 sourceHeight) {
    LensModel m{};
    std::copy(camera.k, camera.k + 5, m.k);
    m.offsetX = camera.offset[0];
    m.offsetY = camera.offset[1];
    m.maxTheta = camera.maxTheta;
    // The camera position is given in the rig's own axes, so it is turned by the rig rotation
    // before the rig position is added.
    m.centre = camera.globalPosition + quat_rotate(camera.globalRotation, camera.position);
    const Quat q = quat_mul(camera.globalRotation, camera.rotation);
    // Conjugate divided by the squared norm: this is the true inverse even when the product is not
    // exactly of unit length. An all-zero quaternion yields NaN here, which later fails the theta
    // test.
    const r32 n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    const Quat inverse{q.w / n, -q.x / n, -q.y / n, -q.z / n};
    m.column[0] = quat_rotate(inverse, Vec3{1, 0, 0});
    m.column[1] = quat_rotate(inverse, Vec3{0, 1, 0});
    m.column[2] = quat_rotate(inverse, Vec3{0, 0, 1});
    m.width = static_cast<r32>(sourceWidth);
    m.height = static_cast<r32>(sourceHeight);
    m.aspect = m.width / m.height;
    m.left = crop.left;
    m.rightEdge = 1.0f - crop.right;
    m.bottom = crop.bottom;
    m.topEdge = 1.0f - crop.top;
    // In lens units the full height is 2, so the remaining fraction h is already the half-height,
    // and w the half-width. An uncropped 1920 x 1080 source gives h = 1, w = 1.778 and a radius of
    // about 2.04.
    const r32 h = 1.0f - crop.bottom - crop.top;
    const r32 w = (1.0f - crop.left - crop.right) * m.aspect;
    m.maskRadius = std::sqrt(h * h + w * w);
    // Middle of the cropped rectangle in lens units. Cropping 0.2 on the left only puts the middle
    // at nx = 0.6, which is (0.6 - 0.5) * 2 * aspect = 0.2 * aspect.
    m.maskCentreU = m.aspect * (crop.left - crop.right);
    m.maskCentreV = crop.bottom - crop.top;
    m.maskThreshold = crop.circularThreshold;
    return m;
}

SamplerProjection project_scalar(const LensModel& m, Vec3 point) {
    const Vec3 p = point - m.centre;
    const Vec3 c = m.column[0] * p.x + m.column[1] * p.y + m.column[2] * p.z;
    // The camera looks along -z, so -c.z / |c| is the cosine of the angle from the optical axis: 0
    // straight ahead, pi straight behind.
    const r32 theta = std::acos(-c.z / std::max(length(c), kScalarLengthFloor));
    // Starts at theta, not 1, because the polynomial has no constant term: k[0] multiplies theta,
    // k[4] its fifth power.
    r32 power = theta;
    r32 r = 0.0f;
    for (r32 coefficient : m.k) {
        r += coefficient * power;
        power *= theta;
    }
    // On the optical axis the radial direction is undefined: the point lands
    // on the lens centre (r(0) = 0 for every lens) instead of dividing 0 by 0.
    const r32 rho = std::sqrt(c.x * c.x + c.y * c.y);
    const r32 u = rho > 0.0f ? c.x / rho * r : 0.0f;
    const r32 v = rho > 0.0f ? c.y / rho * r : 0.0f;

    SamplerProjection out;
    // Lens units to 0..1. With aspect 2, no offset and u = 1, nx is 1 / 2 * 0.5 + 0.5 = 0.75, or
    // pixel 1500 of 2000. ny grows upwards while pixel rows grow downwards, hence the 1 - ny
    // below.
    out.nx = (u + m.offsetX) / m.aspect * 0.5f + 0.5f;
    out.ny = (v + m.offsetY) * 0.5f + 0.5f;
    out.pixelX = out.nx * m.width;
    out.pixelY = (1.0f - out.ny) * m.height;
    // Measured on u and v before the lens offset is added, unlike the crop test, which uses nx and
    // ny with the offset included.
    const r32 du = u - m.maskCentreU;
    const r32 dv = v - m.maskCentreV;
    const r32 mask = (m.maskRadius - std::sqrt(du * du + dv * dv)) / m.maskRadius;
    // The theta test is what rejects points behind the lens: straight behind, rho is 0 and the
    // point would land on the lens centre. A NaN makes its comparison false, so such a point is
    // invalid.
    out.valid = theta <= m.maxTheta && out.nx >= m.left && out.nx <= m.rightEdge && out.ny >= m.bottom &&
                out.ny <= m.topEdge && mask >= m.maskThreshold;
    return out;
}

// --- 8 lanes ---

struct LensModel8 {
    // Each register repeats one LensModel value in all eight lanes.
    __m256 k[5];
    __m256 offsetX, offsetY, maxTheta;
    __m256 centre[3];
    __m256 column[3][3]; // column[i][axis]
    // Kept as a reciprocal so that project_8 multiplies instead of dividing for every group of
    // pixels.
    __m256 inverseAspect, width, height;
    __m256 left, rightEdge, bottom, topEdge;
    __m256 maskRadius, maskCentreU, maskCentreV, maskThreshold;
};

KAVO_AVX2 LensModel8 lens_model_8(const LensModel& m) {
    // Starts uninitialised, so a field added to LensModel8 must also be set here.
    LensModel8 v;
    for (int i = 0; i < 5; ++i) {
        v.k[i] = _mm256_set1_ps(m.k[i]);
    }
    v.offsetX = _mm256_set1_ps(m.offsetX);
    v.offsetY = _mm256_set1_ps(m.offsetY);
    v.maxTheta = _mm256_set1_ps(m.maxTheta);
    v.centre[0] = _mm256_set1_ps(m.centre.x);
    v.centre[1] = _mm256_set1_ps(m.centre.y);
    v.centre[2] = _mm256_set1_ps(m.centre.z);
    for (int i = 0; i < 3; ++i) {
        v.column[i][0] = _mm256_set1_ps(m.column[i].x);
        v.column[i][1] = _mm256_set1_ps(m.column[i].y);
        v.column[i][2] = _mm256_set1_ps(m.column[i].z);
    }
    v.inverseAspect = _mm256_set1_ps(1.0f / m.aspect);
    v.width = _mm256_set1_ps(m.width);
    v.height = _mm256_set1_ps(m.height);
    v.left = _mm256_set1_ps(m.left);
    v.rightEdge = _mm256_set1_ps(m.rightEdge);
    v.bottom = _mm256_set1_ps(m.bottom);
    v.topEdge = _mm256_set1_ps(m.topEdge);
    v.maskRadius = _mm256_set1_ps(m.maskRadius);
    v.maskCentreU = _mm256_set1_ps(m.maskCentreU);
    v.maskCentreV = _mm256_set1_ps(m.maskCentreV);
    v.maskThreshold = _mm256_set1_ps(m.maskThreshold);
    return v;
}

// Arc cosine of x in [-1, 1] from the arc sine polynomial of |x|; NaN for |x| > 1.
KAVO_AVX2 inline __m256 acos_8(__m256 x) {
    // Coefficients in ascending powers of |x|, evaluated from the highest down. They approximate g
    // in asin(a) = pi/2 - sqrt(1 - a) * g(a).
    static const r32 p[11] = {1.5707964f,   -0.21460502f,  0.089116774f, -0.051460937f,
                              0.037269376f, -0.035882406f, 0.04149298f,  -0.04250775f,
                              0.03050233f,  -0.012897425f, 0.0023892683f};
    const __m256 halfPi = _mm256_set1_ps(kPi * 0.5f);
    // Clearing the sign bit gives |x|.
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    __m256 poly = _mm256_set1_ps(p[10]);
    for (int i = 9; i >= 0; --i) {
        poly = _mm256_fmadd_ps(poly, a, _mm256_set1_ps(p[i]));
    }
    // The root carries the steep end of the curve near 1. At a = 1 it is 0, so s is pi/2 and the
    // result is 0 for x = 1 and pi for x = -1. Above 1 the root is NaN.
    const __m256 root = _mm256_sqrt_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), a));
    __m256 s = _mm256_fnmadd_ps(root, poly, halfPi);
    // Raised to 0 when negative; a NaN (|x| > 1) stays NaN and never passes max_theta.
    s = _mm256_blendv_ps(s, _mm256_setzero_ps(), _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_LT_OQ));
    const __m256 negative = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ);
    // Arc sine is odd, so acos(x) = pi/2 - s for positive x and pi/2 + s for negative x. For x =
    // -0.5, s is about 0.524 and the result about 2.094.
    return _mm256_blendv_ps(_mm256_sub_ps(halfPi, s), _mm256_add_ps(halfPi, s), negative);
}

struct Projection8 {
    __m256 valid; // all bits set in imaged lanes
    __m256 nx, ny, pixelX, pixelY;
};

// Lane-wise counterpart of project_scalar. Lanes that miss the image still get coordinates, which
// may be NaN or infinite; only the valid mask tells them apart.
KAVO_AVX2 inline Projection8 project_8(const LensModel8& m, __m256 px, __m256 py, __m256 pz) {
    px = _mm256_sub_ps(px, m.centre[0]);
    py = _mm256_sub_ps(py, m.centre[1]);
    pz = _mm256_sub_ps(pz, m.centre[2]);
    __m256 c[3];
    for (int axis = 0; axis < 3; ++axis) {
        c[axis] =
            _mm256_fmadd_ps(m.column[0][axis], px,
                            _mm256_fmadd_ps(m.column[1][axis], py, _mm256_mul_ps(m.column[2][axis], pz)));
    }
    const __m256 rho2 = _mm256_fmadd_ps(c[0], c[0], _mm256_mul_ps(c[1], c[1]));
    const __m256 len = _mm256_sqrt_ps(_mm256_fmadd_ps(c[2], c[2], rho2));
    const __m256 cosine = _mm256_div_ps(_mm256_sub_ps(_mm256_setzero_ps(), c[2]),
                                        _mm256_max_ps(len, _mm256_set1_ps(kVectorLengthFloor)));
    const __m256 theta = acos_8(cosine);
    // Horner form of the same polynomial, from k[4] down to k[0]; the last multiplication by theta
    // supplies the missing constant term of 0.
    __m256 r = m.k[4];
    for (int i = 3; i >= 0; --i) {
        r = _mm256_fmadd_ps(r, theta, m.k[i]);
    }
    r = _mm256_mul_ps(r, theta);
    // Radial scale r / rho, 0 on the optical axis (rho = 0).
    const __m256 rho = _mm256_sqrt_ps(rho2);
    // The division runs in all lanes, including those with rho = 0, where it gives NaN or
    // infinity. Clearing these lanes' bits afterwards turns the scale into 0.
    const __m256 onAxis = _mm256_cmp_ps(rho, _mm256_setzero_ps(), _CMP_EQ_OQ);
    const __m256 scale = _mm256_andnot_ps(onAxis, _mm256_div_ps(r, rho));
    const __m256 u = _mm256_mul_ps(c[0], scale);
    const __m256 v = _mm256_mul_ps(c[1], scale);

    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    Projection8 out;
    out.nx = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_add_ps(u, m.offsetX), m.inverseAspect), half, half);
    out.ny = _mm256_fmadd_ps(_mm256_add_ps(v, m.offsetY), half, half);
    out.pixelX = _mm256_mul_ps(out.nx, m.width);
    out.pixelY = _mm256_mul_ps(_mm256_sub_ps(one, out.ny), m.height);

    const __m256 du = _mm256_sub_ps(u, m.maskCentreU);
    const __m256 dv = _mm256_sub_ps(v, m.maskCentreV);
    const __m256 distance = _mm256_sqrt_ps(_mm256_fmadd_ps(du, du, _mm256_mul_ps(dv, dv)));
    const __m256 mask = _mm256_div_ps(_mm256_sub_ps(m.maskRadius, distance), m.maskRadius);
    // Ordered comparisons give an all-zero mask for NaN, so an undefined angle or coordinate makes
    // the lane invalid.
    __m256 valid = _mm256_cmp_ps(theta, m.maxTheta, _CMP_LE_OQ);
    valid = _mm256_and_ps(valid, _mm256_cmp_ps(out.nx, m.left, _CMP_GE_OQ));
    valid = _mm256_and_ps(valid, _mm256_cmp_ps(out.nx, m.rightEdge, _CMP_LE_OQ));
    valid = _mm256_and_ps(valid, _mm256_cmp_ps(out.ny, m.bottom, _CMP_GE_OQ));
    valid = _mm256_and_ps(valid, _mm256_cmp_ps(out.ny, m.topEdge, _CMP_LE_OQ));
    out.valid = _mm256_and_ps(valid, _mm256_cmp_ps(mask, m.maskThreshold, _CMP_GE_OQ));
    return out;
}

// Packs the first three bytes of each 32-bit lane: 8 pixels, 24 bytes.
KAVO_AVX2 inline void store_rgb_8(__m256i pixels, u8* out, i32 count) {
    // The shuffle cannot move bytes between the two 128-bit halves. The packed pixels therefore
    // end up in bytes 0 to 11 and 16 to 27, and -1 writes zeros to the rest.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    alignas(32) u8 packed[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(packed), _mm256_shuffle_epi8(pixels, pack));
    if (count == 8) {
        std::memcpy(out, packed, 12);
        std::memcpy(out + 12, packed + 16, 12);
        return;
    }
    // A row's tail writes exactly count * 3 bytes, because the output has no padding and the next
    // row follows at once. Lane 5, for example, comes from packed byte 16 + 3 = 19.
    for (i32 lane = 0; lane < count; ++lane) {
        const u8* from = packed + (lane < 4 ? lane * 3 : 16 + (lane - 4) * 3);
        std::memcpy(out + lane * 3, from, 3);
    }
}

i64 rgb_bytes(i32 width, i32 height) {
    // Widened before multiplying: 30000 x 30000 x 3 is 2.7 billion and does not fit an i32.
    return static_cast<i64>(width) * height * 3;
}

Vec4 transform(const Mat4& m, Vec4 v) {
    return m * v;
}

} // namespace

// --- Virtual camera ---

Mat4 perspective_matrix(r32 fov, r32 aspect, r32 near, r32 far) {
    const r32 fovDegrees = fov * 180.0f / kPi;
    // Half the width of the near plane; the half-height is t / aspect. A field of view of pi/2
    // gives t = near, so m[0] = 1 and, for aspect 2, m[5] = 2. near and far must differ, since the
    // depth terms divide by their difference.
    const r32 t = near * std::tan(fovDegrees / 2.0f * kPi / 180.0f);
    Mat4 m;
    std::fill(std::begin(m.m), std::end(m.m), 0.0f);
    m.m[0] = near / t;
    m.m[5] = aspect * near / t;
    m.m[10] = -(far + near) / (far - near);
    // Puts -z into w, so the division by w makes distant points smaller.
    m.m[11] = -1.0f;
    m.m[14] = -2.0f * far * near / (far - near);
    return m;
}

SamplerVirtualCamera sampler_virtual_camera(const CameraViewRequest& request) {
    const Vec3 position = request.camera.position;
    const Vec4 eye = transform(request.model, Vec4{position.x, position.y, position.z, 1.0f});
    SamplerVirtualCamera camera;
    // The division matters only when the model matrix leaves w different from 1.
    camera.eye = Vec3{eye.x / eye.w, eye.y / eye.w, eye.z / eye.w};
    camera.view = mat4_look_at(camera.eye, request.target, request.up);
    const r32 distance = length(request.target);
    const r32 aspect = static_cast<r32>(request.width) / static_cast<r32>(request.height);
    // near and far decide where on a viewing ray the loops take their point: for a distance d,
    // normalised depth 0 lies 0.99 d in front of the eye and -0.5 about 0.943 d. That depth
    // affects the picture when the eye and the source lens centre do not coincide.
    camera.projection = perspective_matrix(request.fov, aspect, 0.9f * distance, 1.1f * distance);
    return camera;
}

// Uses the loops' pixel mapping without a half-pixel shift, so integer coordinates (j, i) give the
// ray of output pixel j in row i. For a width of 100, x = 0 maps to -1 and x = 50 to 0; y is
// negated because rows run downwards. The inverse model is left out, which keeps the result in
// world space.
Ray view_pixel_to_ray(const CameraViewRequest& request, Vec2 pixel) {
    const SamplerVirtualCamera camera = sampler_virtual_camera(request);
    const Vec4 ndc{2.0f * pixel.x / static_cast<r32>(request.width) - 1.0f,
                   -(2.0f * pixel.y / static_cast<r32>(request.height) - 1.0f), 0.0f, 1.0f};
    const Vec4 w = transform(mat4_mul(mat4_inverse(camera.view), mat4_inverse(camera.projection)), ndc);
    const Vec3 point{w.x / w.w, w.y / w.w, w.z / w.w};
    return Ray{camera.eye, normalize(point - camera.eye)};
}

// --- Projection ---

SamplerProjection sampler_project_point(const SamplerCameraView& camera, const SamplerImageCrop& crop,
                                        i32 sourceWidth, i32 sourceHeight, Vec3 point) {
    // Builds the whole lens model for a single point; the loops avoid this cost by building it
    // once.
    return project_scalar(lens_model(camera, crop, sourceWidth, sourceHeight), point);
}

// The input arrays need no alignment, as they are read with unaligned loads. All eight entries of
// x, y and z must be readable and all eight of out are written.
KAVO_AVX2 void camera_view_project_points_8(const SamplerCameraView& camera, const SamplerImageCrop& crop,
                                            i32 sourceWidth, i32 sourceHeight, const r32 x[8], const r32 y[8],
                                            const r32 z[8], SamplerProjection out[8]) {
    const LensModel8 m = lens_model_8(lens_model(camera, crop, sourceWidth, sourceHeight));
    const Projection8 p = project_8(m, _mm256_loadu_ps(x), _mm256_loadu_ps(y), _mm256_loadu_ps(z));
    alignas(32) r32 lanes[5][8];
    _mm256_store_ps(lanes[0], p.valid);
    _mm256_store_ps(lanes[1], p.nx);
    _mm256_store_ps(lanes[2], p.ny);
    _mm256_store_ps(lanes[3], p.pixelX);
    _mm256_store_ps(lanes[4], p.pixelY);
    for (int i = 0; i < 8; ++i) {
        u32 bits;
        // The stored lane is a bit mask, not a number, so it is tested as an integer.
        std::memcpy(&bits, &lanes[0][i], 4);
        out[i] = SamplerProjection{bits != 0, lanes[1][i], lanes[2][i], lanes[3][i], lanes[4][i]};
    }
}

// --- Per-pixel loops ---

void render_camera_view_scalar(const CameraViewSampling& s) {
    KAVO_ASSERT(s.rgbWidth > 0 && s.rgbHeight > 0 && s.width > 0 && s.height > 0);
    const LensModel m = lens_model(s.camera, s.crop, s.rgbWidth, s.rgbHeight);
    const r32 width = static_cast<r32>(s.width);
    const r32 height = static_cast<r32>(s.height);
    for (i32 i = 0; i < s.height; ++i) {
        u8* row = s.out + static_cast<i64>(i) * s.width * 3;
        const r32 ndcY = -(2.0f * static_cast<r32>(i) / height - 1.0f);
        for (i32 j = 0; j < s.width; ++j) {
            u8* pixel = row + static_cast<i64>(j) * 3;
            // Black goes in first, because both early exits below leave the pixel as it is and the
            // caller does not clear the output.
            pixel[0] = pixel[1] = pixel[2] = 0;
            const r32 ndcX = 2.0f * static_cast<r32>(j) / width - 1.0f;
            const Vec4 point = transform(s.unproject, Vec4{ndcX, ndcY, 0.0f, 1.0f});
            const SamplerProjection p =
                project_scalar(m, Vec3{point.x / point.w, point.y / point.w, point.z / point.w});
            if (!p.valid) {
                continue;
            }
            // Only pixels inside the source: a coordinate that rounds to the
            // width (or height) would otherwise read the next row.
            const r32 x = std::round(p.pixelX);
            const r32 y = std::round(p.pixelY);
            // Written as a negated "inside" test so that NaN is skipped too; converting it to an
            // integer below would be undefined.
            if (!(x >= 0.0f && x < m.width && y >= 0.0f && y < m.height)) {
                continue;
            }
            const i64 index = 3 * (static_cast<i64>(x) + static_cast<i64>(s.rgbWidth) * static_cast<i64>(y));
            std::memcpy(pixel, s.rgb + index, 3);
        }
    }
}

// Requires cpu_has_avx2() and readable padding after the RGB data.
KAVO_AVX2 void render_camera_view_avx2(const CameraViewSampling& s) {
    KAVO_ASSERT(s.rgbWidth > 0 && s.rgbHeight > 0 && s.width > 0 && s.height > 0);
    // The gather takes signed 32-bit byte offsets, so each offset into the source must fit an i32.
    KAVO_ASSERT(rgb_bytes(s.rgbWidth, s.rgbHeight) + kRgbPadding <= std::numeric_limits<i32>::max());
    const LensModel8 m = lens_model_8(lens_model(s.camera, s.crop, s.rgbWidth, s.rgbHeight));
    const Mat4& u = s.unproject;
    const r32 height = static_cast<r32>(s.height);
    const __m256 laneOffsets = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneIndices = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 ndcScale = _mm256_set1_ps(2.0f / static_cast<r32>(s.width));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i rgbWidth = _mm256_set1_epi32(s.rgbWidth);
    const __m256i rgbHeight = _mm256_set1_epi32(s.rgbHeight);
    const __m256i outWidth = _mm256_set1_epi32(s.width);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const r32 ndcZ = -0.5f;
    // Only a base address for the gather, whose scale of 1 makes the indices byte offsets; they
    // need not be multiples of 4.
    const int* rgb = reinterpret_cast<const int*>(s.rgb);
    for (i32 i = 0; i < s.height; ++i) {
        u8* row = s.out + static_cast<i64>(i) * s.width * 3;
        const r32 ndcY = -(2.0f * static_cast<r32>(i) / height - 1.0f);
        // The row's constant part of unproject x (ndcX, ndcY, ndcZ, 1).
        __m256 base[4];
        __m256 column0[4];
        for (int r = 0; r < 4; ++r) {
            // The matrix is column-major, so m[4 + r], m[8 + r] and m[12 + r] are row r of columns
            // 1 to 3. Only the ndcX term changes along a row, which leaves one multiply-add per
            // component in the inner loop.
            base[r] = _mm256_set1_ps(u.m[4 + r] * ndcY + u.m[8 + r] * ndcZ + u.m[12 + r]);
            column0[r] = _mm256_set1_ps(u.m[r]);
        }
        // The last step may run past the row. With a width of 10, the step at j = 8 has two real
        // lanes; the other six are masked out and not stored.
        for (i32 j = 0; j < s.width; j += 8) {
            const __m256 columns = _mm256_add_ps(_mm256_set1_ps(static_cast<r32>(j)), laneOffsets);
            const __m256 ndcX = _mm256_fmsub_ps(columns, ndcScale, one);
            const __m256 w = _mm256_fmadd_ps(column0[3], ndcX, base[3]);
            const __m256 px = _mm256_div_ps(_mm256_fmadd_ps(column0[0], ndcX, base[0]), w);
            const __m256 py = _mm256_div_ps(_mm256_fmadd_ps(column0[1], ndcX, base[1]), w);
            const __m256 pz = _mm256_div_ps(_mm256_fmadd_ps(column0[2], ndcX, base[2]), w);
            const Projection8 p = project_8(m, px, py, pz);

            // Rounded to nearest, halves to even (the default rounding mode);
            // NaN and out-of-range values become INT_MIN and fail the bounds.
            const __m256i x = _mm256_cvtps_epi32(p.pixelX);
            const __m256i y = _mm256_cvtps_epi32(p.pixelY);
            __m256i inside = _mm256_castps_si256(p.valid);
            // AVX2 has no integer "greater or equal", so x >= 0 is written as x > -1.
            inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(x, minusOne));
            inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(rgbWidth, x));
            inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(y, minusOne));
            inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(rgbHeight, y));
            const __m256i outColumn = _mm256_add_epi32(_mm256_set1_epi32(j), laneIndices);
            inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(outWidth, outColumn));

            // Lanes outside the source may hold INT_MIN and wrap here. Their index is not used,
            // because the mask keeps the gather from loading them.
            const __m256i pixelIndex = _mm256_add_epi32(x, _mm256_mullo_epi32(y, rgbWidth));
            const __m256i byteIndex = _mm256_add_epi32(pixelIndex, _mm256_add_epi32(pixelIndex, pixelIndex));
            // Lanes outside gather nothing and store black.
            const __m256i pixels =
                _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), rgb, byteIndex, inside, 1);
            // Each gathered lane also holds the first byte of the following pixel, which the
            // packing drops. For the last source pixel that extra byte lies in the padding.
            store_rgb_8(pixels, row + static_cast<i64>(j) * 3, std::min(8, s.width - j));
        }
    }
}

bool cpu_has_avx2() {
    // libgcc reports AVX2 and FMA only when the OS also saves the YMM state (XGETBV).
    __builtin_cpu_init();
    // Both are needed: the KAVO_AVX2 functions use fused multiply-adds, which are a separate
    // processor feature from AVX2.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// --- Entry point ---

void sample_camera_view(const CameraViewRequest& request, const Frame& source, u8* out, i64 outSize,
                        SamplerLoop loop) {
    if (out == nullptr || request.width <= 0 || request.height <= 0 ||
        outSize != rgb_bytes(request.width, request.height)) {
        return;
    }
    if (source.width <= 0 || source.height <= 0) {
        return;
    }
    const i64 rgbSize = rgb_bytes(source.width, source.height);
    // Applies to the scalar loop as well, and also keeps rgbSize within the i32 that the
    // conversion call takes.
    if (rgbSize + kRgbPadding > std::numeric_limits<i32>::max()) {
        return;
    }
    std::unique_ptr<u8[]> rgb(new u8[static_cast<size_t>(rgbSize + kRgbPadding)]);
    // The new array is uninitialised and the conversion is told only about rgbSize bytes, so the
    // padding is cleared separately.
    std::memset(rgb.get() + rgbSize, 0, kRgbPadding);
    if (!frame_convert_to_rgb24(source, source.width, source.height, rgb.get(), static_cast<i32>(rgbSize))) {
        return;
    }
    const SamplerVirtualCamera camera = sampler_virtual_camera(request);
    CameraViewSampling s;
    s.camera = request.camera;
    s.crop = request.crop;
    s.rgb = rgb.get();
    s.rgbWidth = source.width;
    s.rgbHeight = source.height;
    // Read from right to left: normalised device coordinates to view space, to world space, to rig
    // space. The last step is needed because the lens model places the source camera in rig space.
    s.unproject = mat4_mul(mat4_inverse(request.model),
                           mat4_mul(mat4_inverse(camera.view), mat4_inverse(camera.projection)));
    s.width = request.width;
    s.height = request.height;
    s.out = out;
    // An explicit avx2 request is not lowered to the scalar loop; the assertion below stops it on
    // a processor without the features.
    const bool vector = loop == SamplerLoop::avx2 || (loop == SamplerLoop::automatic && cpu_has_avx2());
    KAVO_ASSERT(!vector || cpu_has_avx2());
    if (vector) {
        render_camera_view_avx2(s);
    } else {
        render_camera_view_scalar(s);
    }
}

} // namespace Kavo
