/*
 * Turns whatever has become ready since the last frame into rig settings, textures and draw calls,
 * polling flags and a future instead of waiting for a detection or a solve to end. update() fixes
 * the order: a requested capture goes first, then a finished detection is collected, which can
 * free the way for one imported capture set in the same frame, and only then is a solved state
 * copied into the rig. Other work meets the frame in liveState and checkData, each behind its own
 * lock, and in the calibrating flag. Requests are plain flags, cleared before they are served.
 */
#include "processing/calibration/calibration.h"

#include <chrono>
#include <cmath>
#include <optional>

#include "config/lens_projection.h"
#include "config/panorama_video_settings_helpers.h"
#include "entity/update_parameters.h"
#include "graphics/im_draw/im_draw.h"
#include "math/color.h"
#include "math/matrix.h"
#include "processing/calibration/calibration_auto.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/calibration_values.h"
#include "processing/calibration/capture_image.h"
#include "processing/calibration/capture_set_import.h"
#include "processing/calibration/marker_panel.h"
#include "processing/calibration/rig_operations.h"
#include "utils/checked_cast.h"
#include "utils/log.h"

// The calibration object's per-frame step (render thread): remote and
// continuous calibration, capture requests, detections, imports, solved
// states into the rig, the board texture, marker checks and their overlay.

namespace Kavo {
namespace {

// Absolute tolerance for the marker fill ratio: 0.5 and 0.50005 count as the same board, 0.5 and
// 0.501 do not.
constexpr r32 kNearlyEqual = 0.00011920929f;

// The last check result, when it has a marker seen at least once.
const MarkerCheckResult* drawable_check_result(const CalibrationCheckData& check) {
    if (!check.hasResult || check.results.empty()) {
        return nullptr;
    }
    const MarkerCheckResult& last = check.results.back();
    if (last.markers.empty() || last.markers.back().views.empty()) {
        return nullptr;
    }
    // Points into check.results, so the caller must keep the checkData lock for as long as it uses
    // the result.
    return &last;
}

// Each marker corner's viewing ray from every camera that saw it, and rings
// at the measured corners.
void draw_marker_rays(ImDraw* list, const Mat4& world, Config::PanoramaVideoSettings& settings,
                      const MarkerCheckResult& result) {
    const Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    const Quat global = rig_global_quat(rig);
    // Indexed by corner, so the rays of one corner have the same colour from each camera and can
    // be compared where they should meet.
    const Vec4 cornerColours[4] = {{0.902f, 0.188f, 0.776f, 1}, {0.188f, 0.420f, 0.902f, 1},
                                   {0.902f, 0.671f, 0.188f, 1}, {0.188f, 0.902f, 0.314f, 1}};
    list->pushTransform(world);
    for (const MarkerEstimate& marker : result.markers) {
        for (const MarkerView& view : marker.views) {
            const Config::CameraRigSettingsView* rigView = find_camera_rig_view(settings, view.camera);
            if (rigView == nullptr) {
                continue;
            }
            // Both pixel coordinates are divided by the height and y is turned upwards. In a
            // 1920x1080 view the pixel (960, 270) becomes (0.889, 0.75), so x runs up to the
            // aspect ratio, not to 1.
            const r32 h = static_cast<r32>(view.height);
            for (size_t j = 0; j < view.imagePoints.size(); ++j) {
                const Vec2 p = view.imagePoints[j];
                const CameraViewRay ray = camera_view_pixel_to_ray(*rigView, view.width, view.height, rig.global_position,
                                                                   global, Vec2{p.x / h, 1.0f - p.y / h});
                const Vec4 colour = j < 4 ? cornerColours[j] : color_text();
                const Vec3 end = ray.origin + ray.direction * 50.0f;
                Vec3 side = cross(ray.direction, Vec3{0, 1, 0});
                // A ray along the y axis has a zero cross product with it, and normalizing that
                // would divide by zero; the x axis is perpendicular to such a ray and takes its
                // place.
                if (length(side) < 1e-4f) {
                    side = Vec3{1, 0, 0};
                }
                side = normalize(side);
                list->drawLine(ray.origin, end, side, 0.0005f, colour);
                list->drawLine(ray.origin, end, cross(ray.direction, side), 0.0005f, colour);
            }
        }
        // The rays were given the rig's global rotation when they were computed; the corners were
        // not, so it is pushed for the rings alone.
        list->pushTransform(quat_to_mat4(global));
        // The grey level shows the corner order: 0.1, 0.3, 0.5 and 0.7 for corners 0 to 3.
        r32 grey = 0.1f;
        for (const Vec3& corner : marker.corners) {
            const r32 l = length(corner);
            // Unit vector from the corner back to the origin, so (0, 0, 2) gives (0, 0, -1). A
            // corner at the origin has no such direction and takes the z axis.
            const Vec3 normal = l > 0.0f ? corner * (-1.0f / l) : Vec3{0, 0, 1};
            list->drawCircle(corner, 0.01f, 0.005f, normal, Vec4{grey, grey, grey, 1}, 16);
            grey += 0.2f;
        }
        list->popTransform();
    }
    list->popTransform();
}

// square_length is not compared: a board that differs only in it keeps the texture it has.
bool same_texture_source(const Config::CalibrationBoard& a, const Config::CalibrationBoard& b) {
    return a.rows == b.rows && a.cols == b.cols && a.dictionary == b.dictionary &&
           std::fabs(a.marker_fill_ratio - b.marker_fill_ratio) < kNearlyEqual;
}

// A finished detection hands over its summaries; the next capture set may start.
void take_detection_result(Calibration::Fields& f) {
    // valid() has to come first, because waiting on a future without shared state is undefined.
    // The zero wait only polls, and get() empties the future, so a result is taken once.
    if (!f.detectionIdle && f.detection.valid() &&
        f.detection.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const DetectedBoardsAndMarkers result = f.detection.get();
        f.lastBoardResult = result.boards;
        f.lastMarkerResult = result.markers;
        f.detectionIdle = true;
    }
}

// One imported capture per update, each after the previous detection.
void hand_imported_capture(Calibration& calibration, Calibration::Fields& f, Config::PanoramaVideoSettings& settings) {
    if (f.import == nullptr || !f.detectionIdle || f.calibrating.load()) {
        return;
    }
    if (std::optional<SavedCapture> capture = f.import->take()) {
        // The first capture's board is applied before its images are handed over; the boards of
        // later captures in the same import are not applied.
        if (!f.importBoardSet) {
            f.importBoardSet = true;
            calibration.applyImportedBoard(*capture);
        }
        calibration.addCaptureSet(std::move(capture->images), settings); // a refusal has logged why
        // Counts the sets handed over, including one that addCaptureSet refused.
        ++f.importHanded;
    } else if (f.import->finished()) {
        // Reached only when take() gave nothing. If the import is not finished either, nothing
        // happens and the next frame asks again. The path belongs to the import, so it is logged
        // before the reset.
        KAVO_LOG_INFO("Imported %d capture sets from %s", f.importHanded, f.import->path().c_str());
        f.import.reset();
    }
}

// A state the solve thread published goes into the rig once.
void apply_live_state(Calibration::Fields& f, Config::PanoramaVideoSettings& settings) {
    // Held to the end of the function, so the solve thread cannot replace the state while it is
    // being copied. There is a single slot: of several states published between two frames, the
    // last one reaches the rig.
    auto live = f.liveState.lock();
    if (live->valid) {
        // Cleared before the attempt, so a state that fails is reported once and not again on each
        // frame.
        live->valid = false;
        if (!apply_state_to_rig(*live, settings)) {
            ++f.rigApplyFailures;
            KAVO_LOG_ERROR("Calibration state \"%s\" has values beyond the float range; the rig keeps its values",
                           live->label.c_str());
        }
    }
}

// The board's texture, made again when the board changes; a board whose
// image failed is not tried again until it changes.
void refresh_board_texture(Calibration::Fields& f, const Config::CalibrationBoard& board) {
    const bool sameSource = same_texture_source(board, f.boardTextureSource);
    // Keeps what is there only for an unchanged board, whether it has a texture or is known to
    // fail. A changed board falls through even while the old texture is valid.
    if ((f.boardTexture.isValid() || (sameSource && f.boardTextureFailed)) && sameSource) {
        return;
    }
    // Asks for 32 pixels per square and one square more than the board has in each direction: 8
    // rows and 5 cols give 288 by 192. The texture below takes its size from the returned matrix,
    // not from this request.
    i32 w = (board.rows + 1) * 32;
    i32 h = (board.cols + 1) * 32;
    const cv::Mat image = render_board_image(board, &w, &h);
    f.boardTextureFailed = image.empty();
    if (image.empty()) {
        KAVO_LOG_ERROR("Failed to create board image");
        f.boardTexture = Texture();
    } else {
        f.boardTexture = Texture::create(Vec2i{image.cols, image.rows}, TextureKind::Tex2d, TextureFormat::RGB,
                                         TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
        // The upload reads one unbroken run of width x height x 3 bytes. A matrix with gaps
        // between its rows is cloned first, which packs them.
        cv::Mat packed = image.isContinuous() ? image : image.clone();
        f.boardTexture.uploadBytes(Slice<const u8>{packed.data, KAVO_CAST(i32, packed.total() * 3)});
        f.boardTexture.generateMipmaps();
    }
    // Recorded after a failure too; together with boardTextureFailed this is what stops the retry
    // on the next frame.
    f.boardTextureSource = board;
}

// The marker check the panel asked for, over the rig's current cameras.
void run_marker_check_now(Calibration& calibration, Calibration::Fields& f, Config::PanoramaVideoSettings& settings,
                          const std::vector<CapturePictureSource*>& captures) {
    // Has to precede the copy from liveState below, so that the check works with the cameras the
    // rig has now.
    calibration.updateCamerasFromSettings(settings);
    const Config::MarkerSettings marker = calibration.currentMarkerSettings();
    {
        // The block releases checkData before calibration_marker_check receives a pointer to the
        // same guarded data.
        auto check = f.checkData.lock();
        check->results.clear();
        check->markerSettings = marker;
    }
    // The results were just emptied, so no earlier index names an entry any more.
    f.checkResultIndex = -1;
    auto live = f.liveState.lock();
    // A copy is passed on, but the liveState lock lasts until the function returns, so the check
    // below runs under it.
    const std::vector<CameraParameters> cameras = live->cameras;
    calibration_marker_check(&f.checkData, settings, captures, cameras, marker.marker_side_m, f.forceNonLinear);
}

// The last check result's rays and marker images into the scene's draw list.
void draw_check_overlay(Calibration& calibration, Calibration::Fields& f, ImDraw* list, const Mat4& world,
                        Config::PanoramaVideoSettings& settings) {
    // Locked for the whole drawing, because result points into the guarded list.
    auto check = f.checkData.lock();
    const MarkerCheckResult* result = drawable_check_result(*check);
    if (result != nullptr && f.showRays) {
        draw_marker_rays(list, world, settings, *result);
    }
    if (result != nullptr && f.markerImages && f.env.graphics != nullptr) {
        const Config::MarkerSettings marker = calibration.currentMarkerSettings();
        const Mat4 rigRotation = quat_to_mat4(rig_global_quat(settings.typeData.panorama_video_config.camera_rig));
        for (const MarkerEstimate& m : result->markers) {
            // The first sight of an id inserts an empty Texture, which is then filled; later
            // frames find it by the id alone.
            Texture& texture = f.markerTextures[m.id];
            if (!texture.isValid()) {
                update_marker_texture(&texture, m.id, marker.dictionary_size, marker.bits);
            }
            // Read from the right: the marker's own rotation, its position, the rig's global
            // rotation, then the world.
            const Mat4 model = world * rigRotation * Mat4::translation(board_point_from_position(m.position)) *
                               quat_to_mat4(quat_of(m.rotation));
            list->pushTransform(model);
            // A marker side of 0.15 gives -0.2: a third larger than the marker, with the sign
            // turning both axes round.
            const r32 size = -4.0f / 3.0f * marker.marker_side_m;
            list->drawImage(Vec3{0, 0, 0}, Vec2{size, size}, texture, Vec2{0, 1}, Vec2{1, 0});
            list->popTransform();
        }
    }
}

} // namespace

// params may be null: the capture event and the overlay are then skipped, while requests already
// set, detections, imports and solved states are still handled.
void Calibration::update(UpdateParameters* params, const Mat4& world, Config::PanoramaVideoSettings& settings,
                         const std::vector<CapturePictureSource*>& captures) {
    Fields& f = *f_;
    if (f.remoteCalibration != nullptr) {
        Config::PanoramaVideoPanoramaVideoConfig& config = settings.typeData.panorama_video_config;
        f.remoteCalibration->update(&config.remote_calibration_remote_zirodava,
                                    &config.remote_calibration_remote_stitched_video, &config.camera_rig);
    }
    if (f.autoCalibration != nullptr) {
        f.autoCalibration->update(settings, captures);
    }
    if (params != nullptr && params->events != nullptr && params->events->happened(SceneEventType::CalibrationCapture)) {
        f.captureRequested = true;
    }
    if (f.captureRequested) {
        // Cleared first, so one request makes one attempt even when the capture set is refused.
        f.captureRequested = false;
        std::vector<CaptureImage> images = download_capture_images(get_panorama_video_streams(settings), captures);
        addCaptureSet(std::move(images), settings); // a refusal has logged why
    }
    take_detection_result(f);
    // Recomputed each frame to follow changes in the streams' ids and sizes.
    f.importLimits = saved_image_limits(settings);
    hand_imported_capture(*this, f, settings);
    apply_live_state(f, settings);
    // The texture is left as it is while a solve runs, and is not made without graphics.
    if (!f.calibrating.load() && f.env.graphics != nullptr) {
        refresh_board_texture(f, currentBoard());
    }
    if (f.markerCheckRequested) {
        f.markerCheckRequested = false;
        run_marker_check_now(*this, f, settings, captures);
    }
    ImDraw* list = params != nullptr ? params->drawList : nullptr;
    if (list != nullptr && (f.showRays || f.markerImages)) {
        draw_check_overlay(*this, f, list, world, settings);
    }
}

} // namespace Kavo
