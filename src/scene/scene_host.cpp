/*
 * Turns a text selector into a capture with its stream settings, and passes scene events on to the
 * active scene. Both go through the accessors of the host, which may answer null, so a missing
 * manager or register ends in no effect or an empty result.
 */
#include "scene/scene_host.h"

#include "entity/entity.h"
#include "modules/video_capture/video_capture.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "services/entity_register/stream_selector.h"
#include "utils/uuid.h"

namespace Kavo {

// With a manager but no valid active scene, the event goes to the manager's own event set.
void SceneHost::raiseActiveSceneEvent(SceneEventType kind) {
    if (SceneManager* scenes = getSceneManager()) {
        scenes->getActiveSceneEvents().raise(kind);
    }
}

CaptureSource SceneHost::findCaptureSource(CaptureOwner* asking, const char* selector) {
    if (selector == nullptr || selector[0] == '\0') {
        return CaptureSource{};
    }
    // Null when nobody asks or the asking owner has no captures; the uuid path then goes straight
    // to the register.
    HasVideoCaptures* askingCaptures = dynamic_cast<HasVideoCaptures*>(asking);
    EntityRegister* reg = getEntityRegister();
    SceneManager* scenes = getSceneManager();
    VideoCaptureBase* capture = nullptr;
    HasVideoCaptures* owner = nullptr;
    Uuid uuid;
    if (parse_uuid(selector, &uuid)) {
        // The asking owner's own captures first: the register learns new ones only at its next rebuild.
        if (askingCaptures != nullptr) {
            for (const VideoCaptureInfo& info : askingCaptures->getVideoCaptures()) {
                if (info.capture != nullptr && info.captureUuid == uuid) {
                    capture = info.capture;
                    owner = askingCaptures;
                    break;
                }
            }
        }
        if (capture == nullptr && reg != nullptr) {
            capture = reg->getVideoCapture(uuid);
            owner = reg->getVideoCaptureOwner(uuid);
        }
    } else if (reg != nullptr && scenes != nullptr) {
        owner = find_entity_by_selector(*reg, *scenes, askingCaptures, selector);
        capture = find_video_capture_by_selector(*reg, *scenes, askingCaptures, selector);
    }
    // A result needs both halves: the owner is what maps the capture's stream id to its settings
    // below, so a capture without an owner counts as not found.
    if (capture == nullptr || owner == nullptr) {
        return CaptureSource{};
    }
    Config::PanoramaVideoStream* stream = owner->getStreamSettings(capture->getStreamId());
    if (stream == nullptr) {
        return CaptureSource{};
    }
    return CaptureSource{capture, stream};
}

} // namespace Kavo
