/*
 * Turns the clone streams of a panorama into numbers that identify the remote streamer video
 * behind them. Both public functions resolve a stream's selector to a capture through one helper;
 * one reads the index from the capture, the other looks up its owner's place in the entity
 * register. Nothing is cached, so results follow the current settings and register order.
 */
#include "entity/remote_zirodava_ids.h"

#include <cstring>

#include "config/panorama_video_settings_helpers.h"
#include "entity/entity.h"
#include "modules/video_capture/video_capture.h"
#include "modules/video_capture/video_capture_clone.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "services/entity_register/stream_selector.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Five bits hold 0 to 31, so the 33rd streamer, index 32, is the first that does not fit.
constexpr i32 kMaxPackedRemoteStreamers = 32;

// Compares the displayed type name, so this text must stay equal to what
// RemoteZirodava::getTypeName returns.
bool is_remote_streamer(Entity& entity) { return std::strcmp(entity.getTypeName(), "Remote Zirodava") == 0; }

// The capture a clone stream's selector names, relative to the owner; null
// for other streams and unresolved selectors.
VideoCaptureBase* clone_source(const Config::PanoramaVideoStream& stream, SceneHost* host, Entity* owner) {
    const Config::PanoramaVideoStreamCaptureVideo& capture = stream.typeData.video.capture;
    EntityRegister* reg = host->getEntityRegister();
    SceneManager* scenes = host->getSceneManager();
    // The clone data is read only once the type is known to be clone, and both services are
    // dereferenced below.
    if (capture.impl != Config::PanoramaVideoStreamCaptureVideoType::clone || reg == nullptr || scenes == nullptr) {
        return nullptr;
    }
    return find_video_capture_by_selector(*reg, *scenes, dynamic_cast<HasVideoCaptures*>(owner),
                                          capture.implData.clone.clone_stream.c_str());
}

} // namespace

// The result runs parallel to the streams: if only the second of three clones a packed video with
// index 2, it is 0, 2, 0.
std::vector<i32> get_remote_zirodava_vp_ids(Config::PanoramaVideoSettings* settings, SceneHost* host,
                                            Entity* owner) {
    if (settings == nullptr || host == nullptr || owner == nullptr) {
        return {};
    }
    std::vector<i32> ids(settings->streams.size(), 0);
    for (size_t i = 0; i < settings->streams.size(); ++i) {
        auto* remote = dynamic_cast<VideoCaptureRemoteZirodava*>(clone_source(settings->streams[i], host, owner));
        if (remote != nullptr) {
            ids[i] = remote->getUuidStreamIndex();
        }
    }
    return ids;
}

// The first stream that resolves to a remote streamer decides; later ones are not looked at. A
// result of 0 means either the first streamer or none found.
i32 remote_zirodava_id(Config::PanoramaVideoSettings* settings, SceneHost* host, Entity* owner) {
    if (settings == nullptr || host == nullptr || owner == nullptr || host->getEntityRegister() == nullptr) {
        return 0;
    }
    const EntityRegister& reg = *host->getEntityRegister();
    for (const Config::PanoramaVideoStream& stream : settings->streams) {
        VideoCaptureBase* capture = clone_source(stream, host, owner);
        if (capture == nullptr) {
            continue;
        }
        auto* captureOwner = dynamic_cast<Entity*>(reg.getVideoCaptureOwner(capture->getCaptureUuid()));
        if (captureOwner == nullptr || !is_remote_streamer(*captureOwner)) {
            continue;
        }
        // The owner's place among the register's remote streamers, which the
        // pixel-id output carries in five bits.
        i32 index = 0;
        // Other entities do not count: with a camera, streamer A and streamer B in that order, B
        // gets 1. Removing A would make B 0.
        for (Entity* entity : reg.getEntities()) {
            if (entity == captureOwner) {
                if (index >= kMaxPackedRemoteStreamers) {
                    KAVO_LOG_WARN("Auto packer doesn't support more than 32 Remote Zirodavas");
                    return 0;
                }
                return index;
            }
            index += entity != nullptr && is_remote_streamer(*entity) ? 1 : 0;
        }
    }
    return 0;
}

} // namespace Kavo
