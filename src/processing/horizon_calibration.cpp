/*
 * Computes the rotation that levels a rig, either from a mouse drag or from markers measured on
 * the floor. The drag keeps the state from its first frame and derives new angles from it while
 * the button is held. The marker path collects captures, fits a plane by singular value
 * decomposition, turns the plane's direction towards the origin upright and writes the result to
 * the rig. Marker records change with each calibration, and `reference_` together with each
 * marker's correction remembers what was applied so that it can be undone. Baking moves the rig's
 * rotation into the single camera views.
 */
#include "processing/horizon_calibration.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

#include "config/panorama_video_settings_helpers.h"
#include "math/quaternion.h"
#include "math/rotation.h"

namespace Kavo {
namespace {

constexpr r32 kDegreesPerRadian = 180.0f / kPi;
constexpr r32 kMinimumDragAngle = 0.0001f;
// Near half a turn the two directions are almost opposite and the turn axis is poorly defined.
constexpr r32 kHalfTurnMargin = 0.001f;
constexpr r32 kPoleLimit = 0.499f;
// Below this the fitted points do not span a plane (relative to their spread).
constexpr r64 kFlatnessLimit = 1e-9;
// Below this m already points up (or down): no turn axis is defined.
constexpr r32 kAlignedAxis = 1e-7f;

Vec3 to_vec3(const Eigen::Vector3d& v) {
    return Vec3{static_cast<r32>(v.x()), static_cast<r32>(v.y()), static_cast<r32>(v.z())};
}

Quat rotation_or_identity(const Rotation& r) {
    return r.kind == 0 ? Quat{} : r.toQuat(RotationOrder::z_y_x);
}

} // namespace

std::optional<FloorPlane> fit_floor_plane(const std::vector<Vec3>& points) {
    // With fewer than three rows the thin V below would have no third column.
    if (points.size() < 3) {
        return std::nullopt;
    }
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (const Vec3& p : points) {
        centroid += Eigen::Vector3d(p.x, p.y, p.z);
    }
    centroid /= static_cast<r64>(points.size());
    // A least-squares plane passes through the centroid, so after centring only its direction is
    // left to find.
    Eigen::MatrixXd centred(static_cast<Eigen::Index>(points.size()), 3);
    for (size_t i = 0; i < points.size(); ++i) {
        centred.row(static_cast<Eigen::Index>(i)) =
            Eigen::Vector3d(points[i].x, points[i].y, points[i].z).transpose() - centroid.transpose();
    }
    // The normal is the direction of least spread: the last right singular vector.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinV);
    const Eigen::Vector3d sigma = svd.singularValues();
    // Singular values come in descending order; a vanishing second one means the points lie on a
    // line. Points at x = 0, 1, 2 give about 1.41, 0, 0 and are refused. The finite test is needed
    // because NaN would pass the comparison.
    if (!sigma.allFinite() || sigma(1) <= kFlatnessLimit * std::max(sigma(0), 1.0)) {
        return std::nullopt; // collinear or coincident points
    }
    return FloorPlane{to_vec3(svd.matrixV().col(2).normalized()), to_vec3(centroid)};
}

Quat horizon_levelling_rotation(const FloorPlane& plane) {
    // m: the unit direction from the plane towards the origin. A plane
    // through the origin has none; its normal is then taken pointing up.
    const r32 d = dot(plane.normal, plane.centroid);
    // Multiplying by -d cancels the arbitrary sign of the normal: for a floor at y = -2, normal +Y
    // has d = -2 and normal -Y has d = 2, and both give (0, 2, 0).
    Vec3 m = d != 0.0f ? normalize(-d * plane.normal) : plane.normal;
    if (d == 0.0f && m.y < 0.0f) {
        m = -1.0f * m;
    }
    const Vec3 up{0.0f, 1.0f, 0.0f};
    // Rounding can push the dot product just past 1, where acos gives NaN.
    const r32 angle = std::acos(std::clamp(dot(m, up), -1.0f, 1.0f));
    const Vec3 axis = cross(m, up);
    // The cross product vanishes both when m points up and when it points down; the angle tells
    // the two apart.
    if (length(axis) < kAlignedAxis) {
        // Level already, or the plane lies above the origin: half a turn about X.
        return angle < kPi * 0.5f ? Quat{} : quat_from_axis_angle(kPi, Vec3{1.0f, 0.0f, 0.0f});
    }
    return quat_from_axis_angle(angle, axis);
}

Quat horizon_quat_inverse(Quat q) {
    // Dividing by the squared length keeps this an inverse even when q has drifted from unit
    // length. A zero quaternion has no inverse.
    const r32 n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    return Quat{q.w / n, -q.x / n, -q.y / n, -q.z / n};
}

Vec3 horizon_euler_deg_from_quat(Quat q) {
    const r32 w = q.w, x = q.x, y = q.y, z = q.z;
    const r32 u = w * w + x * x + y * y + z * z;
    const r32 t = x * z + y * w;
    Vec3 radians;
    // At the pole the x and z turns share one axis and only their combination is known, so x is
    // set to 0 and z takes all of it. Comparing against u keeps the test independent of the
    // quaternion's length.
    if (t > kPoleLimit * u) {
        radians = Vec3{0.0f, kPi / 2.0f, 2.0f * std::atan2(x, w)};
    } else if (t < -kPoleLimit * u) {
        radians = Vec3{0.0f, -kPi / 2.0f, -2.0f * std::atan2(x, w)};
    } else {
        radians = Vec3{std::atan2(2.0f * (x * w - y * z), 1.0f - 2.0f * (x * x + y * y)), std::asin(2.0f * t),
                       std::atan2(2.0f * (z * w - x * y), 1.0f - 2.0f * (y * y + z * z))};
    }
    return to_euler_deg(radians);
}

Quat horizon_quat_from_euler_deg(Vec3 degrees) {
    const Vec3 r = to_euler_rad(degrees);
    // The z turn acts first and the x turn last. horizon_euler_deg_from_quat assumes this order,
    // so the two must change together.
    return quat_mul(
        quat_mul(quat_from_axis_angle(r.x, Vec3{1, 0, 0}), quat_from_axis_angle(r.y, Vec3{0, 1, 0})),
        quat_from_axis_angle(r.z, Vec3{0, 0, 1}));
}

bool HorizonDragAdjust::update(const HorizonDragInput& input, Vec3* anglesDeg) {
    bool used = false;
    if (!dragging_ && input.leftPressed) {
        used = true;
        if (enabled_) {
            // Later frames build on this snapshot and not on the previous frame, so rounding does
            // not pile up during a drag.
            startDirection_ = normalize(input.cursorDirection);
            startAngles_ = *anglesDeg;
            startRotation_ = horizon_quat_from_euler_deg(*anglesDeg);
            dragging_ = true;
        }
    } else if (dragging_) {
        // On release the last angles stay and the frame is not reported as used. Disabling the
        // tool does not end a running drag, because enabled_ is only read on a press.
        if (!input.leftHeld) {
            dragging_ = false;
        } else {
            used = true;
            const Vec3 c = normalize(input.cursorDirection);
            const r32 angle = std::acos(dot(startDirection_, c));
            const Vec3 axis = normalize(cross(startDirection_, c));
            // In these cases the angles of the previous frame stay. The NaN test on the angle
            // covers a dot product that rounding pushed past 1.
            const bool degenerate = std::isnan(angle) || std::fabs(angle) <= kMinimumDragAngle ||
                                    std::fabs(angle - kPi) <= kHalfTurnMargin || std::isnan(axis.x) ||
                                    std::isnan(axis.y) || std::isnan(axis.z);
            if (!degenerate) {
                *anglesDeg =
                    horizon_euler_deg_from_quat(quat_mul(quat_from_axis_angle(angle, axis), startRotation_));
            }
        }
    }
    // Comes after the drag step so that the restored angles replace those just computed.
    if (dragging_ && input.rightPressed && input.leftHeld) {
        *anglesDeg = startAngles_;
        dragging_ = false;
    }
    return used;
}

void HorizonMarkers::addCapture(const std::optional<HorizonMarkerMeasurement>& measured) {
    captureFailed_ = !measured.has_value();
    if (measured) {
        markers_.push_back(HorizonMarker{measured->position, measured->rotation, Quat{}, measured->error});
    }
}

void HorizonMarkers::remove(size_t index) {
    if (index < markers_.size()) {
        markers_.erase(markers_.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

bool HorizonMarkers::calibrate(Config::CameraRigSettings* rig) {
    if (!canCalibrate()) {
        return false;
    }
    // The records as measured: the previous calibration undone.
    const Quat undo = horizon_quat_inverse(reference_);
    std::vector<Vec3> measured;
    for (const HorizonMarker& m : markers_) {
        measured.push_back(quat_rotate(undo, m.position));
    }
    const std::optional<FloorPlane> plane = fit_floor_plane(measured);
    // Nothing has been written so far, so a failed fit leaves markers, reference and rig as they
    // were.
    if (!plane) {
        return false;
    }
    const Quat e = horizon_levelling_rotation(*plane);
    r64 heights = 0.0;
    for (size_t i = 0; i < markers_.size(); ++i) {
        HorizonMarker& m = markers_[i];
        m.position = quat_rotate(e, measured[i]);
        m.rotation = quat_mul(e, quat_mul(undo, m.rotation));
        // Corrections chain up: after a first rotation e1 the correction is e1, and a second run
        // gives e2 * inverse(e1) * e1 = e2. drawnPose relies on this to get back to the measured
        // pose.
        m.correction = quat_mul(quat_mul(e, undo), m.correction);
        heights += m.position.y;
    }
    reference_ = e;
    // The floor ends up below the origin, so the mean is negative for an ordinary floor: -1.5,
    // -1.6 and -1.7 give -1.6.
    rig->distance_to_floor = static_cast<r32>(heights / static_cast<r64>(markers_.size()));
    rig->global_rotation = Rotation::fromQuat(e);
    return true;
}

void HorizonMarkers::bake(Config::PanoramaVideoSettings* settings) {
    Config::CameraRigSettings& rig = settings->typeData.panorama_video_config.camera_rig;
    const Quat g = rotation_or_identity(rig.global_rotation);
    std::vector<const Config::CameraRigSettingsView*> baked; // two streams of one id share a view
    for (const Config::PanoramaVideoStream& stream : settings->streams) {
        Config::CameraRigSettingsView* view = find_camera_rig_view(*settings, stream.id);
        // A view visited twice would be turned by g twice. Streams without a view are skipped.
        if (view == nullptr || std::find(baked.begin(), baked.end(), view) != baked.end()) {
            continue;
        }
        baked.push_back(view);
        // g stands on the left, so it acts after the camera's own rotation. The position turns
        // with it because the whole rig rotates about its origin.
        view->rotation = Rotation::fromQuat(quat_mul(g, rotation_or_identity(view->rotation)));
        view->position = quat_rotate(g, view->position);
    }
    for (HorizonMarker& m : markers_) {
        m.correction = Quat{};
    }
    // The views now contain this rotation; leaving it in the rig would apply it a second time.
    rig.global_rotation = Rotation::identity();
}

HorizonMarker HorizonMarkers::drawnPose(size_t index) const {
    // An index out of range throws here, whereas remove ignores it.
    HorizonMarker m = markers_.at(index);
    const Quat undo = horizon_quat_inverse(m.correction);
    m.position = quat_rotate(undo, m.position);
    m.rotation = quat_mul(undo, m.rotation);
    return m;
}

} // namespace Kavo
