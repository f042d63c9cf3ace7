/*
 * Finds the rig views whose video stream clones a virtual camera entity and fills their lens and
 * pose from that entity's settings. Both public functions rest on one lookup, which goes from view
 * number to stream, from the stream's clone source to an entity, and from there to its settings. A
 * null at any step means the view is not fed by a virtual camera, and it is left alone.
 */
#include "entity/virtual_camera_rig.h"

#include <algorithm>

#include "entity/virtual_camera.h"
#include "math/rotation.h"
#include "processing/coefficient_converter.h"
#include "services/entity_register/entity_register.h"
#include "services/entity_register/stream_selector.h"
#include "utils/log.h"

namespace Kavo {
namespace {

constexpr r32 kVirtualViewMaxTheta = 3.0f;

// The virtual camera entity feeding the stream of the view, with its settings; null otherwise.
Config::EntitySettings* feeding_camera(const EntityRegister& reg, SceneManager& scenes,
                                       const Config::PanoramaVideoSettings& settings, i32 viewNo) {
    // Stream ids double as view numbers, so view 2 is fed by the stream with id 2; the first match
    // counts.
    const auto stream =
        std::find_if(settings.streams.begin(), settings.streams.end(),
                     [viewNo](const Config::PanoramaVideoStream& s) { return s.id == viewNo; });
    if (stream == settings.streams.end() ||
        stream->typeData.video.capture.impl != Config::PanoramaVideoStreamCaptureVideoType::clone) {
        return nullptr;
    }
    const std::string& source = stream->typeData.video.capture.implData.clone.clone_stream;
    // The cast gives null both for an unresolved selector and for an entity of another kind.
    auto* camera =
        dynamic_cast<VirtualCamera*>(find_entity_by_selector(reg, scenes, nullptr, source.c_str()));
    return camera != nullptr ? camera->getSettings() : nullptr;
}

} // namespace

std::vector<i32> virtual_camera_view_ids(const EntityRegister& reg, SceneManager& scenes,
                                         const Config::PanoramaVideoSettings& settings) {
    std::vector<i32> ids;
    for (const Config::CameraRigSettingsView& view :
         settings.typeData.panorama_video_config.camera_rig.views) {
        if (feeding_camera(reg, scenes, settings, view.no) != nullptr) {
            ids.push_back(view.no);
        }
    }
    return ids;
}

void calculate_rig_from_virtual_cameras(const EntityRegister& reg, SceneManager& scenes,
                                        Config::PanoramaVideoSettings* settings) {
    for (Config::CameraRigSettingsView& view : settings->typeData.panorama_video_config.camera_rig.views) {
        const Config::EntitySettings* entity = feeding_camera(reg, scenes, *settings, view.no);
        if (entity == nullptr) {
            continue;
        }
        const Config::VirtualCameraSettings& camera = entity->typeData.virtual_camera;
        // Both sides must be positive before the division; a 1920 x 1080 camera passes an aspect
        // of about 1.78.
        const Option<std::array<r32, 5>> k =
            camera.height > 0 && camera.width > 0
                ? convert_fov_to_coefficients(camera.fov, static_cast<r32>(camera.width) /
                                                              static_cast<r32>(camera.height))
                : Option<std::array<r32, 5>>{};
        // This test precedes the first write, so a view is either filled in completely or keeps
        // all its old values.
        if (!k.has_value()) {
            KAVO_LOG_ERROR(
                "Camera %d keeps its lens: its virtual camera '%s' has no usable field of view or size",
                view.no, entity->id.c_str());
            continue;
        }
        // Position and pre-rotation are taken as stored in the settings; no parent transform is
        // applied to them here.
        view.position = entity->position;
        view.rotation = Rotation::fromQuat(entity->pre_rotation.kind == 0
                                               ? Quat{}
                                               : entity->pre_rotation.toQuat(entity->pre_rotation_order));
        view.offset = Vec2{0.0f, 0.0f};
        view.max_theta = kVirtualViewMaxTheta;
        view.color_gain = Vec3{1.0f, 1.0f, 1.0f};
        view.color_gain_drag_lock = false;
        // A shorter list grows to the five coefficients; entries past them stay.
        if (view.k.size() < k->size()) {
            view.k.resize(k->size(), 0.0f);
        }
        std::copy(k->begin(), k->end(), view.k.begin());
    }
}

} // namespace Kavo
