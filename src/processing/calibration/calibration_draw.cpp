/*
 * Draws the calibration into the 3D view from the current settings and the results held in the
 * calibration's fields. The automatic calibration draws first, then boards, checked markers and
 * cameras follow, each behind its own switch and skipped while its mesh or shader is missing.
 * Board poses and marker results are read under their locks, which stay held while they are drawn.
 */
#include "processing/calibration/calibration.h"

#include "config/panorama_video_settings_helpers.h"
#include "math/matrix.h"
#include "processing/calibration/calibration_auto.h"
#include "processing/calibration/calibration_values.h"
#include "processing/calibration/rig_operations.h"

// The calibration object's 3D view (render thread, GL): capture-set board
// poses, the checked markers and the rig's cameras.

namespace Kavo {

void Calibration::draw(const Mat4& projection, const Mat4& world, Config::PanoramaVideoSettings& settings) {
    Fields& f = *f_;
    if (f.env.graphics == nullptr) {
        return;
    }
    if (f.autoCalibration != nullptr) {
        f.autoCalibration->autoCalibration().draw(settings, world, projection);
    }
    const Mat4 viewProjection = projection * world;
    // Board and marker poses are relative to the rig, so the rig's global rotation is multiplied
    // in on the left, after the pose itself, to turn them along with the rig.
    const Mat4 rigRotation = quat_to_mat4(rig_global_quat(settings.typeData.panorama_video_config.camera_rig));
    if (f.showBoards && f.boardMesh != nullptr && f.markerMesh != nullptr && f.boardShader.isValid()) {
        auto live = f.liveState.lock();
        for (const CaptureSetPose& p : live->captureSetPoses) {
            const Vec3 origin = board_point_from_position(p.position);
            const Mat4 model = rigRotation * Mat4::translation(origin) * quat_to_mat4(quat_to_r32(p.rotation));
            f.boardShader.setMat4("mvp", viewProjection * model);
            f.boardShader.setVec4("line_color", p.isMarker ? Vec4{0.2f, 0.7f, 0.3f, 1} : Vec4{0.2f, 0.3f, 0.7f, 1});
            (p.isMarker ? f.markerMesh : f.boardMesh)->draw(f.boardShader);
        }
    }
    if (f.showMarkers && f.markerMesh != nullptr && f.boardShader.isValid()) {
        auto check = f.checkData.lock();
        if (!check->results.empty()) {
            // An index outside the results, such as one left from a longer list, falls back to the
            // newest result; the list is known to be non-empty here.
            const bool inRange = f.checkResultIndex >= 0 && f.checkResultIndex < static_cast<i32>(check->results.size());
            const MarkerCheckResult& result =
                inRange ? check->results[static_cast<size_t>(f.checkResultIndex)] : check->results.back();
            for (const MarkerEstimate& m : result.markers) {
                const Mat4 model = rigRotation * Mat4::translation(board_point_from_position(m.position)) *
                                   quat_to_mat4(quat_of(m.rotation));
                f.boardShader.setMat4("mvp", viewProjection * model);
                f.boardShader.setVec4("line_color", Vec4{0.2f, 0.7f, 0.3f, 1});
                f.markerMesh->draw(f.boardShader);
            }
        }
    }
    if (f.showCameras && f.cameraMesh != nullptr && f.cameraShader.isValid()) {
        for (Config::PanoramaVideoStream* stream : get_panorama_video_streams(settings)) {
            const Config::CameraRigSettingsView* view = find_camera_rig_view(settings, stream->id);
            if (view == nullptr) {
                continue; // no view of this stream yet: nothing to place
            }
            Mat4 worldToCamera;
            camera_view_world_transform(&worldToCamera, &settings, view);
            Mat4 scale;
            scale.m[0] = scale.m[5] = scale.m[10] = 0.1f;
            // Read from right to left: the mesh is shrunk to a tenth, placed at the camera's pose
            // by the inverse of the world-to-camera transform, then projected. Scaling later would
            // also pull the camera's position towards the origin.
            f.cameraShader.setMat4("mvp", viewProjection * mat4_inverse(worldToCamera) * scale);
            f.cameraShader.setVec4("line_color", stream->color);
            f.cameraMesh->draw(f.cameraShader);
        }
    }
}

} // namespace Kavo
