#pragma once
// Functions over panorama video settings shared by the capture factory, the
// panorama video entity, its renderers and the calibration: stream and camera
// view lookups, which input kinds this build can open, the default ring
// layout of a camera rig and the refit of a camera view to another crop.
//
// Input kinds this build cannot open keep their stored kind and settings (a
// project moved to another machine must not lose its camera settings at the
// next save): they are reported unavailable at run time and the capture
// factory builds the placeholder capture for them (effective_capture_kind).
//
// None of these functions locks: they run on the thread that owns the record
// (the render thread for the live project).

#include <vector>

#include "config/lens_projection.h"
#include "config/panorama_video_settings.h"
#include "math/vec.h"
#include "utils/pod_vec.h"
#include "utils/types.h"

namespace Kavo {

// False for input kinds that no capture of this build can open (V4L2, USB3,
// Argus, OpenVR); no message.
bool is_capture_kind_available(Config::PanoramaVideoStreamCaptureVideoType kind);

// The log text for an unavailable kind ("V4L2 input not activated in this
// build", ...), or null for an available one.
const char* capture_kind_unavailable_message(Config::PanoramaVideoStreamCaptureVideoType kind);

// The stream's input kind (`capture.impl` of its video record).
Config::PanoramaVideoStreamCaptureVideoType stream_capture_kind(const Config::PanoramaVideoStream& stream);

// Logs the kind's message and returns false when the stream's input kind is
// unavailable; the stream is left as it is.
bool is_stream_type_activated_in_build(const Config::PanoramaVideoStream& stream);

// The kind the capture factory builds for the stream: its stored kind, or
// `unspecified` (the placeholder capture) when that kind is unavailable.
Config::PanoramaVideoStreamCaptureVideoType effective_capture_kind(const Config::PanoramaVideoStream& stream);

// Pointers to the video streams, in order (other stream types are left out).
// Unavailable input kinds are logged, not changed.
std::vector<Config::PanoramaVideoStream*> get_panorama_video_streams(Config::PanoramaVideoSettings& settings);

// First stream with `id`, or null; an unavailable input kind is logged.
Config::PanoramaVideoStream* find_stream_by_id(Slice<Config::PanoramaVideoStream> streams, i32 id);
Config::PanoramaVideoStream* find_stream_ptr_by_id(Slice<Config::PanoramaVideoStream*> streams, i32 id);

// First view of the stitched configuration's camera rig whose `no` is `id`,
// or null. The rig is read whatever the settings' current video type.
Config::CameraRigSettingsView* find_camera_rig_view(Config::PanoramaVideoSettings& settings, i32 id);
// First view of the rig whose `no` is `no`, or null.
Config::CameraRigSettingsView* find_camera_rig_view(Config::CameraRigSettings& rig, i32 no);
const Config::CameraRigSettingsView* find_camera_rig_view(const Config::CameraRigSettings& rig, i32 no);
// The view's rotation as a z_y_x quaternion (camera to rig).
Quat camera_rig_view_quat(const Config::CameraRigSettingsView& view);

// `*out` emptied, then one pointer per stream in order; returns `out`.
PodVec<Config::PanoramaVideoStream*>* collect_stream_ptrs(PodVec<Config::PanoramaVideoStream*>* out,
                                                          std::vector<Config::PanoramaVideoStream>& streams);

// World to camera: inverse of T(rig position) R(rig rotation) T(view position)
// R(view rotation), rotations as z_y_x quaternions. Null arguments abort.
Mat4* camera_view_world_transform(Mat4* out, const Config::PanoramaVideoSettings* settings,
                                  const Config::CameraRigSettingsView* view);

// Rig at the origin, its n views spread evenly around the vertical axis
// starting with the view whose `no` is `firstId` (index 0 when none is), each
// with a neutral lens scaled by the view count and half a sector of max_theta.
void arrange_camera_rig_views_in_ring(Config::CameraRigSettings* rig, i32 firstId);

// Replaces the rig's views by one default view per video stream (`no` = the
// stream's id) arranged in a ring; no streams leave the rig without views.
void reset_camera_rig_from_streams(Config::PanoramaVideoSettings* settings, i32 firstId);

// Crop margins in pixels.
struct CropMarginsPx {
    i32 top = 0;
    i32 bottom = 0;
    i32 left = 0;
    i32 right = 0;
};

// `*out` becomes `in`, calibrated for the source image (size, crop), refitted
// to the target image: lens scale and principal point move so that the
// target crop's corners see the rays they saw in the source. A target below
// one pixel leaves the plain copy.
void adapt_camera_view_to_crop(Config::CameraRigSettingsView* out, const Config::CameraRigSettingsView& in,
                               Vec2i sourceSize, CropMarginsPx sourceCrop, Vec2i targetSize,
                               CropMarginsPx targetCrop);

// Scales `in`'s lens into `*view` and moves `*view`'s offset so that ray1
// lands on a1 and ray2 on a2 (target pixels, rows from the top) of a w x h
// image; when the vertical spread is degenerate the scale is `fallback`.
void camera_view_refit(Config::CameraRigSettingsView* view, const Config::CameraRigSettingsView& in,
                       const CameraViewRay& ray1, const CameraViewRay& ray2, Vec2 a1, Vec2 a2, Vec2i size,
                       i32 fallback);

} // namespace Kavo
