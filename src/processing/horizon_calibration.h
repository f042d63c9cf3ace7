#pragma once
// Levelling a stitched rig's horizon: the rig's `global_rotation` turns the
// whole rig. Two tools set it:
//  - HorizonDragAdjust: the grabbed point of the panorama follows the cursor
//    while the left button is held; a right click during the drag restores
//    the angles it began with.
//  - HorizonMarkers: square markers measured at several spots of the level
//    ground; "Calibrate" fits a plane through them (total least squares, so
//    any orientation, a level floor included) and the rotation that turns the
//    direction from that plane towards the rig's origin onto +Y becomes the
//    rig's global rotation; the markers' mean height after it becomes
//    `distance_to_floor`. "Bake Angles" folds the global rotation into every
//    camera's own pose.
//
// Quaternions (w, x, y, z), Hamilton products; Euler angles in degrees in the
// order Rx(x) Ry(y) Rz(z) (Rotation order z_y_x). Render thread.

#include <optional>
#include <vector>

#include "config/panorama_video_settings.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

// --- Plane fit and levelling rotation ---

struct FloorPlane {
    Vec3 normal;   // unit; sign as the fit leaves it
    Vec3 centroid; // a point of the plane
};

// The total-least-squares plane through three or more points (none for fewer,
// or for points that do not span a plane).
std::optional<FloorPlane> fit_floor_plane(const std::vector<Vec3>& points);

// The rotation that turns the plane's direction towards the origin onto +Y:
// identity for a level floor below the origin.
Quat horizon_levelling_rotation(const FloorPlane& plane);

// Quaternion helpers of this tool, on unit quaternions.
Quat horizon_quat_inverse(Quat q);

// --- Drag tool ---

// Euler angles (degrees, Rx Ry Rz) of a quaternion, with the pole cases of the
// order; and the quaternion of such angles.
Vec3 horizon_euler_deg_from_quat(Quat q);
Quat horizon_quat_from_euler_deg(Vec3 degrees);

// What the drag tool sees of one frame. The cursor direction is in the
// stitched video's local frame (the cursor ray through the inverse of its
// model matrix).
struct HorizonDragInput {
    bool leftPressed = false; // went down this frame
    bool leftHeld = false;
    bool rightPressed = false; // went down this frame
    Vec3 cursorDirection;
};

class HorizonDragAdjust {
public:
    // Runs one frame on the angles (degrees, read and written). Returns
    // whether the tool used the mouse this frame (the caller then keeps the
    // view from turning with it).
    bool update(const HorizonDragInput& input, Vec3* anglesDeg);
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }
    bool isDragging() const { return dragging_; }

private:
    bool enabled_ = false;
    bool dragging_ = false;
    Vec3 startDirection_;
    Vec3 startAngles_;
    Quat startRotation_;
};

// --- Marker tool ---

// One measured marker: pose in the rig's frame and the measurement's mean
// residual in pixels. The marker measurement itself belongs to the
// calibration's marker check.
struct HorizonMarkerMeasurement {
    Vec3 position;
    Quat rotation;
    r32 error = 0.0f;
};

struct HorizonMarker {
    Vec3 position;
    Quat rotation;
    Quat correction; // rotations later calibrations applied to this record
    r32 error = 0.0f;
};

class HorizonMarkers {
public:
    static constexpr size_t kMinimumMarkers = 3;
    static constexpr r32 kLargeErrorPixels = 5.0f;

    // A capture's outcome: a measured marker is appended; none sets the
    // capture-failed flag ("Error Capturing Marker!") until a capture succeeds.
    void addCapture(const std::optional<HorizonMarkerMeasurement>& measured);
    void remove(size_t index);
    bool canCalibrate() const { return markers_.size() >= kMinimumMarkers; }
    // Undoes the previous calibration on the records, fits the plane, levels
    // the records and writes `global_rotation` and `distance_to_floor`.
    // False (rig unchanged) with fewer than three markers or markers that do
    // not span a plane.
    bool calibrate(Config::CameraRigSettings* rig);
    // Folds the rig's global rotation into the view of every stream and
    // resets it to identity; the markers' corrections become identity.
    void bake(Config::PanoramaVideoSettings* settings);

    const std::vector<HorizonMarker>& markers() const { return markers_; }
    bool captureFailed() const { return captureFailed_; }
    Quat referenceRotation() const { return reference_; }
    // A marker's pose as drawn: its record with the inverse of its correction applied.
    HorizonMarker drawnPose(size_t index) const;

private:
    std::vector<HorizonMarker> markers_;
    bool captureFailed_ = false;
    Quat reference_;
};

} // namespace Kavo
