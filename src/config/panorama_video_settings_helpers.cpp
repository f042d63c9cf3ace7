/*
 * Looks up streams and camera views in panorama settings, decides which input kinds can be opened,
 * and computes camera layouts and lens refits. Availability rests on one message table that the
 * other checks consult, and the stream lookups log through it without altering the stream. A rig
 * reset builds one view per video stream and hands them to the ring layout. A crop change casts
 * rays through two opposite target corners with the old lens, then solves for the scale and offset
 * that put those rays at their target pixels.
 */
#include "config/panorama_video_settings_helpers.h"

#include <cmath>

#include "config/lens_coefficients.h"
#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "math/rotation.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

using Config::CameraRigSettings;
using Config::CameraRigSettingsView;
using Config::PanoramaVideoSettings;
using Config::PanoramaVideoStream;
using Config::PanoramaVideoStreamCaptureVideoType;
using Config::PanoramaVideoStreamType;

namespace {

constexpr r32 kHelperEpsilon = 1.1920929e-7f;

// The radius is linear in the coefficients: multiplying every k by c multiplies it by c.
// camera_view_refit relies on this to solve for a single scale.
r32 lens_radius_explicit(const std::array<r32, 5>& k, r32 theta) {
    return k[0] * theta + k[1] * theta * theta + k[2] * theta * theta * theta +
           k[3] * theta * theta * theta * theta + k[4] * theta * theta * theta * theta * theta;
}

// Only the translation elements are written, so a default Mat4 has to be the identity for the
// products in camera_view_world_transform to hold.
Mat4 translation(Vec3 t) {
    Mat4 m;
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

void report_unavailable(PanoramaVideoStreamCaptureVideoType kind) {
    if (const char* message = capture_kind_unavailable_message(kind)) {
        KAVO_LOG_ERROR("%s", message);
    }
}

} // namespace

// This switch alone decides availability: a kind given a message here is also refused by
// is_capture_kind_available and replaced in effective_capture_kind. Kinds without a case,
// `unspecified` among them, count as available.
const char* capture_kind_unavailable_message(PanoramaVideoStreamCaptureVideoType kind) {
    switch (kind) {
    case PanoramaVideoStreamCaptureVideoType::v4l2:
        return "V4L2 input not activated in this build";
    case PanoramaVideoStreamCaptureVideoType::usb3:
        return "USB3 input not activated in this build";
    case PanoramaVideoStreamCaptureVideoType::argus:
        return "Argus input not activated in this build";
    case PanoramaVideoStreamCaptureVideoType::open_vr:
        return "OpenVR not activated in this build";
    default:
        return nullptr;
    }
}

bool is_capture_kind_available(PanoramaVideoStreamCaptureVideoType kind) {
    return capture_kind_unavailable_message(kind) == nullptr;
}

// Reads the video record without looking at the stream's type, so callers that need a video stream
// must check the type first.
PanoramaVideoStreamCaptureVideoType stream_capture_kind(const PanoramaVideoStream& stream) {
    return stream.typeData.video.capture.impl;
}

bool is_stream_type_activated_in_build(const PanoramaVideoStream& stream) {
    const PanoramaVideoStreamCaptureVideoType kind = stream_capture_kind(stream);
    if (is_capture_kind_available(kind)) {
        return true;
    }
    report_unavailable(kind);
    return false;
}

PanoramaVideoStreamCaptureVideoType effective_capture_kind(const PanoramaVideoStream& stream) {
    const PanoramaVideoStreamCaptureVideoType kind = stream_capture_kind(stream);
    return is_capture_kind_available(kind) ? kind : PanoramaVideoStreamCaptureVideoType::unspecified;
}

// The pointers refer to elements of settings.streams, so adding or removing streams afterwards can
// leave them dangling.
std::vector<PanoramaVideoStream*> get_panorama_video_streams(PanoramaVideoSettings& settings) {
    std::vector<PanoramaVideoStream*> out;
    out.reserve(settings.streams.size());
    for (PanoramaVideoStream& stream : settings.streams) {
        if (stream.type != PanoramaVideoStreamType::video) {
            continue;
        }
        // Called for its log message only; an unavailable stream still goes into the list.
        is_stream_type_activated_in_build(stream);
        out.push_back(&stream);
    }
    return out;
}

PanoramaVideoStream* find_stream_by_id(Slice<PanoramaVideoStream> streams, i32 id) {
    for (PanoramaVideoStream& stream : streams) {
        if (stream.id == id) {
            is_stream_type_activated_in_build(stream);
            return &stream;
        }
    }
    return nullptr;
}

// Null entries are skipped, and with duplicate ids the first match wins.
PanoramaVideoStream* find_stream_ptr_by_id(Slice<PanoramaVideoStream*> streams, i32 id) {
    for (PanoramaVideoStream* stream : streams) {
        if (stream != nullptr && stream->id == id) {
            is_stream_type_activated_in_build(*stream);
            return stream;
        }
    }
    return nullptr;
}

CameraRigSettingsView* find_camera_rig_view(PanoramaVideoSettings& settings, i32 id) {
    return find_camera_rig_view(settings.typeData.panorama_video_config.camera_rig, id);
}

CameraRigSettingsView* find_camera_rig_view(CameraRigSettings& rig, i32 no) {
    for (CameraRigSettingsView& view : rig.views) {
        if (view.no == no) {
            return &view;
        }
    }
    return nullptr;
}

// The cast selects the non-const overload, without which this function would call itself. That
// overload only reads the rig, and the result becomes const again on return.
const CameraRigSettingsView* find_camera_rig_view(const CameraRigSettings& rig, i32 no) {
    return find_camera_rig_view(const_cast<CameraRigSettings&>(rig), no);
}

Quat camera_rig_view_quat(const CameraRigSettingsView& view) { return view.rotation.toQuat(RotationOrder::z_y_x); }

PodVec<PanoramaVideoStream*>* collect_stream_ptrs(PodVec<PanoramaVideoStream*>* out,
                                                  std::vector<PanoramaVideoStream>& streams) {
    *out = PodVec<PanoramaVideoStream*>();
    for (PanoramaVideoStream& stream : streams) {
        out->push(&stream);
    }
    return out;
}

// The rightmost factor acts first: view rotation, view position, rig rotation, rig position. This
// is the same chain camera_view_project_point builds from quaternions, so both place a camera
// alike.
Mat4* camera_view_world_transform(Mat4* out, const PanoramaVideoSettings* settings,
                                  const CameraRigSettingsView* view) {
    KAVO_ASSERT(out != nullptr && settings != nullptr && view != nullptr);
    const CameraRigSettings& rig = settings->typeData.panorama_video_config.camera_rig;
    const Mat4 model =
        translation(rig.global_position) * quat_to_mat4(rig.global_rotation.toQuat(RotationOrder::z_y_x)) *
        translation(view->position) * quat_to_mat4(view->rotation.toQuat(RotationOrder::z_y_x));
    *out = mat4_inverse(model);
    return out;
}

void arrange_camera_rig_views_in_ring(CameraRigSettings* rig, i32 firstId) {
    KAVO_ASSERT(rig != nullptr);
    rig->global_position = Vec3{0, 0, 0};
    rig->global_rotation = Rotation::identity();
    const i32 n = checked_cast<i32>(rig->views.size(), __FILE__, __LINE__);
    // The rig pose is already reset here; returning now avoids dividing by zero below.
    if (n == 0) {
        return;
    }
    // With four views the step is -90 degrees, so the yaws are 0, -90, -180 and -270, the scale is
    // 4 and max_theta is pi / 4. The scale is 1.5 for a single view, equals the count from two to
    // four, and stays at 5 from there on.
    const r32 step = -360.0f / static_cast<r32>(n);
    const r32 scale = n <= 1 ? 1.5f : (n >= 5 ? 5.0f : static_cast<r32>(n));
    i32 first = 0;
    for (i32 i = 0; i < n; ++i) {
        if (rig->views[static_cast<size_t>(i)].no == firstId) {
            first = i;
            break;
        }
    }
    for (i32 i = 0; i < n; ++i) {
        // The modulo wraps past the end: with four views and first = 2, the ring order is indices
        // 2, 3, 0, 1. The views keep their places in the vector; only their values change.
        CameraRigSettingsView& view = rig->views[static_cast<size_t>((first + i) % n)];
        view.k = {scale, 0.0f, 0.0f, 0.0f, 0.0f};
        view.offset = Vec2{0, 0};
        view.position = Vec3{0, 0, 0};
        view.rotation = Rotation::fromEulerDeg(Vec3{0.0f, static_cast<r32>(i) * step, 0.0f});
        // The step is negative, hence the minus sign for a positive half sector in radians.
        view.max_theta = -step * 0.5f * kPi / 180.0f;
        view.color_gain = Vec3{1, 1, 1};
        view.color_gain_drag_lock = false;
    }
}

void reset_camera_rig_from_streams(PanoramaVideoSettings* settings, i32 firstId) {
    KAVO_ASSERT(settings != nullptr);
    CameraRigSettings& rig = settings->typeData.panorama_video_config.camera_rig;
    // Cleared before the streams are examined, so a project without video streams does not keep
    // views of earlier ones.
    rig.views.clear();
    const std::vector<PanoramaVideoStream*> streams = get_panorama_video_streams(*settings);
    if (streams.empty()) {
        return;
    }
    for (const PanoramaVideoStream* stream : streams) {
        CameraRigSettingsView view;
        // The ring layout finds the first view through `no`, so it must be set before that call;
        // the layout then replaces k, rotation and max_theta.
        view.no = stream->id;
        view.k = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        view.rotation = Rotation::identity();
        view.max_theta = 3.0f;
        rig.views.push_back(view);
    }
    arrange_camera_rig_views_in_ring(&rig, firstId);
}

// A pixel row is h / 2 * (1 - offset.y - c * radius * sin), so subtracting the rows of both rays
// cancels the offset and leaves c. The offset then follows from ray1. The ray directions must be
// in camera space, because their x and y give the angle around the optical axis.
void camera_view_refit(CameraRigSettingsView* view, const CameraRigSettingsView& in,
                       const CameraViewRay& ray1, const CameraViewRay& ray2, Vec2 a1, Vec2 a2, Vec2i size,
                       i32 fallback) {
    const std::array<r32, 5> kIn = Config::lens_coefficients(in.k);
    const r32 w = static_cast<r32>(size.x);
    const r32 h = static_cast<r32>(size.y);
    r32 c = static_cast<r32>(fallback);
    // With no usable height or vertical spread, c keeps the fallback and the offset stays as the
    // caller left it.
    if (size.y > 0) {
        auto direction_angle = [](const CameraViewRay& ray, r32* cosPhi, r32* sinPhi) {
            const r32 len = std::sqrt(ray.direction.x * ray.direction.x + ray.direction.y * ray.direction.y);
            *cosPhi = len > 0.0f ? ray.direction.x / len : 1.0f;
            *sinPhi = len > 0.0f ? ray.direction.y / len : 0.0f;
        };
        r32 cos1 = 1, sin1 = 0, cos2 = 1, sin2 = 0;
        direction_angle(ray1, &cos1, &sin1);
        direction_angle(ray2, &cos2, &sin2);
        const r32 m1 = lens_radius_explicit(kIn, ray1.theta);
        const r32 m2 = lens_radius_explicit(kIn, ray2.theta);
        // Example: k0 = 1, both thetas 0.5, ray1 pointing down and ray2 up, h = 100, rows 100 and
        // 0. Then d = 100 and c = 2, so the radius 0.5 becomes 1 and reaches the image edge, with
        // offset.y = 0.
        const r32 d = (sin2 * m2 - sin1 * m1) * h;
        if (std::fabs(d) > 1.1920929e-6f) {
            c = 2.0f * (a1.y - a2.y) / d;
            view->offset =
                Vec2{(2.0f * a1.x - w) / h - c * m1 * cos1, 1.0f - 2.0f * a1.y / h - c * m1 * sin1};
        }
    }
    // The stored list ends up with exactly five values, whatever length it had.
    view->k.resize(5);
    for (size_t i = 0; i < 5; ++i) {
        view->k[i] = c * kIn[i];
    }
}

// `out` and `in` must be different objects: the pose is zeroed in `out` while the rays are cast
// and copied back from `in` at the end.
void adapt_camera_view_to_crop(CameraRigSettingsView* out, const CameraRigSettingsView& in, Vec2i sourceSize,
                               CropMarginsPx sourceCrop, Vec2i targetSize, CropMarginsPx targetCrop) {
    *out = in;
    if (targetSize.x < 1 || targetSize.y < 1) {
        return;
    }
    // With an identity pose the rays come out in camera space, as camera_view_refit needs them.
    out->position = Vec3{0, 0, 0};
    out->rotation = Rotation::identity();
    const i32 wS = sourceSize.x - sourceCrop.left - sourceCrop.right;
    const i32 hS = sourceSize.y - sourceCrop.top - sourceCrop.bottom;
    const i32 wT = targetSize.x - targetCrop.left - targetCrop.right;
    const i32 hT = targetSize.y - targetCrop.top - targetCrop.bottom;
    const r32 sx = static_cast<r32>(sourceSize.x) / static_cast<r32>(targetSize.x);
    const r32 sy = static_cast<r32>(sourceSize.y) / static_cast<r32>(targetSize.y);
    const r32 fhS = static_cast<r32>(hS);
    // p1 is the target crop's bottom-left corner and p2 its top-right, in source image coordinates
    // with y upwards. Both axes are divided by the cropped source height, so x runs to the aspect
    // ratio. Without crops, a 200 x 100 source and a 100 x 50 target give sx = sy = 2, p1 = (0, 0)
    // and p2 = (2, 1).
    const Vec2 p1{
        (static_cast<r32>(targetCrop.left) * sx - static_cast<r32>(sourceCrop.left)) / fhS,
        1.0f - (static_cast<r32>(targetSize.y - targetCrop.bottom) * sy - static_cast<r32>(sourceCrop.top)) /
                   fhS};
    const Vec2 p2{
        (static_cast<r32>(targetSize.x - targetCrop.right) * sx - static_cast<r32>(sourceCrop.left)) / fhS,
        1.0f - (static_cast<r32>(targetCrop.top) * sy - static_cast<r32>(sourceCrop.top)) / fhS};
    const Quat identity{1, 0, 0, 0};
    const CameraViewRay ray1 = camera_view_pixel_to_ray(*out, wS, hS, Vec3{0, 0, 0}, identity, p1);
    const CameraViewRay ray2 = camera_view_pixel_to_ray(*out, wS, hS, Vec3{0, 0, 0}, identity, p2);
    Vec2 a1{0.0f, static_cast<r32>(hT)};
    Vec2 a2{static_cast<r32>(wT), 0.0f};
    // A theta at max_theta means the corner lies at or beyond the lens's edge, where the bisection
    // stops, so the ray may not pass through that corner. Pairing it with the corner would distort
    // the scale; both rays are projected back instead to find the target pixels they really hit.
    if (std::fabs(ray1.theta - in.max_theta) <= 1.1920929e-6f ||
        std::fabs(ray2.theta - in.max_theta) <= 1.1920929e-6f) {
        const std::array<r32, 5> kIn = Config::lens_coefficients(in.k);
        auto project = [&](Vec3 direction) {
            Vec3 point = direction;
            const CameraViewProjection p =
                camera_view_project_point(Vec3{0, 0, 0}, identity, kIn, in.offset, in.max_theta, 0, 0, 0, 0,
                                          0, wS, hS, &point, Vec3{0, 0, 0}, identity);
            // Goes from cropped source pixels to full source, to full target, to cropped target.
            // The pixel is filled even when the point is not visible, so that flag is not needed.
            return Vec2{
                (p.pixel.x + static_cast<r32>(sourceCrop.left)) / sx - static_cast<r32>(targetCrop.left),
                (p.pixel.y + static_cast<r32>(sourceCrop.top)) / sy - static_cast<r32>(targetCrop.top)};
        };
        a1 = project(ray1.direction);
        a2 = project(ray2.direction);
    }
    camera_view_refit(out, in, ray1, ray2, a1, a2, Vec2i{wT, hT}, hS);
    out->position = in.position;
    out->rotation = in.rotation;
}

} // namespace Kavo
