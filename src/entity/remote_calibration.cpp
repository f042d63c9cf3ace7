/*
 * Keeps a local camera rig in step with a stitched video on a remote streamer by exchanging config
 * messages over the streamer's links. Each call of update first handles the responses that have
 * arrived and then decides whether a new settings request is due, so an answer just received stops
 * the next request. The panel fetches the list of remote videos and writes the choice into the
 * caller's uuid, while update turns that choice into a request. Both paths share the state in
 * Impl: two request times, the last list received and the flag that says a rig is still wanted.
 */
#include "entity/remote_calibration.h"

#include <imgui.h>

#include <algorithm>

#include "entity/remote_stitched_video.h"
#include "entity/remote_zirodava.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "services/entity_register/entity_register.h"
#include "utils/chrono.h"

namespace Kavo {

struct RemoteCalibration::Impl {
    RemoteCalibrationServices services;
    // Time of the last settings request. The constructor sets it to the current time, so the first
    // request also waits out the interval: built at 10.00 s, an update at 10.05 sends nothing and
    // one at 10.12 does.
    r64 configRequestStart = 0.0;
    r64 listRequestStart = 0.0;
    std::vector<Config::RemoteEntityAvailableEntity> available;
    // Starts true so that a uuid restored from the configuration is fetched without a new choice
    // in the panel. It stays true until a matching answer arrives, so a lost request is repeated.
    bool needsConfiguration = true;

    r64 now() const { return services.now ? services.now() : time_now_seconds(); }
};

RemoteCalibration::RemoteCalibration(RemoteCalibrationServices services) : impl_(std::make_unique<Impl>()) {
    impl_->services = std::move(services);
    impl_->configRequestStart = impl_->now();
    impl_->listRequestStart = impl_->configRequestStart;
}

RemoteCalibration::~RemoteCalibration() = default;

const std::vector<Config::RemoteEntityAvailableEntity>& RemoteCalibration::availableEntities() const {
    return impl_->available;
}
bool RemoteCalibration::needsConfiguration() const {
    return impl_->needsConfiguration;
}

bool RemoteCalibration::update(Uuid* remoteStreamer, const Uuid* remoteStitchedVideo,
                               Config::CameraRigSettings* rig) {
    if (remoteStreamer == nullptr || remoteStitchedVideo == nullptr) {
        return false;
    }
    Impl& m = *impl_;
    // Runs before the poll, which uses the uuid found here. If the scene has no such entity the
    // uuid stays nil and the rest of the call still runs.
    if (*remoteStreamer == Uuid{} && m.services.entities != nullptr) {
        for (Entity* e : m.services.entities->getEntities()) {
            if (dynamic_cast<RemoteZirodava*>(e) != nullptr) {
                *remoteStreamer = e->getUuid();
                break;
            }
        }
    }
    bool received = false;
    for (const Config::RemoteEntityResponse& response :
         poll_remote_config_responses(m.services.channels, *remoteStreamer)) {
        switch (response.type) {
        case Config::RemoteEntityResponseType::request_config_response: {
            const Config::RemoteEntityRequestConfigResponse& r = response.typeData.request_config_response;
            // An answer to a request for an earlier choice can still arrive; it must neither
            // overwrite the rig nor clear the flag.
            if (r.entity_uuid != *remoteStitchedVideo) {
                break;
            }
            if (rig != nullptr) {
                const Config::CameraRigSettings& remote = r.pv.typeData.panorama_video_config.camera_rig;
                rig->global_position = remote.global_position;
                rig->global_rotation = remote.global_rotation;
                rig->distance_to_floor = remote.distance_to_floor;
                rig->views = remote.views;
                received = true;
            }
            m.needsConfiguration = false;
            break;
        }
        case Config::RemoteEntityResponseType::list_available_response:
            m.available = response.typeData.list_available_response.available_entities;
            break;
        case Config::RemoteEntityResponseType::remote_entity_changed:
            if (response.typeData.remote_entity_changed.entity_uuid == *remoteStitchedVideo) {
                // Responses are handled in order, so a change reported after a settings answer in
                // the same batch sets the flag again and the rig is fetched once more.
                m.needsConfiguration = true;
            }
            break;
        default:
            break;
        }
    }
    const r64 now = m.now();
    if (m.needsConfiguration && *remoteStitchedVideo != Uuid{} &&
        now - m.configRequestStart > kRequestIntervalSeconds) {
        Config::RemoteEntityRequest request;
        request.type = Config::RemoteEntityRequestType::request_config_message;
        request.typeData.request_config_message.entity_uuid = *remoteStitchedVideo;
        send_remote_config_request(m.services.channels, request, *remoteStreamer);
        m.configRequestStart = now;
    }
    return received;
}

void RemoteCalibration::requestAvailableEntities(const Uuid& remoteStreamer) {
    Config::RemoteEntityRequest request;
    request.type = Config::RemoteEntityRequestType::list_available_message;
    send_remote_config_request(impl_->services.channels, request, remoteStreamer);
    impl_->listRequestStart = impl_->now();
}

void RemoteCalibration::chooseRemoteEntity(Uuid* remoteStitchedVideo, const Uuid& choice) {
    *remoteStitchedVideo = choice;
    // Choosing nil leaves the flag alone, as update sends nothing for a nil uuid. The request time
    // is not reset either, so a new choice may wait for the rest of the running interval.
    if (choice != Uuid{}) {
        impl_->needsConfiguration = true;
    }
}

void RemoteCalibration::drawPanel(Uuid* remoteStreamer, Uuid* remoteStitchedVideo) {
    if (remoteStreamer == nullptr || remoteStitchedVideo == nullptr) {
        return;
    }
    Impl& m = *impl_;
    if (m.now() - m.listRequestStart > kRequestIntervalSeconds) {
        requestAvailableEntities(*remoteStreamer);
    }
    if (m.services.entities != nullptr) {
        const std::vector<EntityRegister::Item> items = m.services.entities->entitySelectorItems(
            [](Entity* e) { return dynamic_cast<RemoteZirodava*>(e) != nullptr; });
        std::vector<std::string> names;
        for (const EntityRegister::Item& item : items) {
            names.push_back(item.first);
        }
        // A negative index is shown as entry 0, but the uuid is written only when the combo
        // returns true.
        i32 current = std::max(0, EntityRegister::selectedIndex(items, *remoteStreamer));
        if (KavoComboStrings("Remote Zirodava", &current, names) && current >= 0 &&
            static_cast<size_t>(current) < items.size()) {
            *remoteStreamer = items[static_cast<size_t>(current)].second;
        }
    }
    std::vector<std::string> entities{"None"};
    i32 selection = 0;
    const i32 count = KAVO_CAST(i32, static_cast<u64>(m.available.size()));
    for (i32 i = 0; i < count; ++i) {
        const Config::RemoteEntityAvailableEntity& e = m.available[static_cast<size_t>(i)];
        entities.push_back(remote_entity_label(e));
        if (e.entity_uuid == *remoteStitchedVideo) {
            // Entry 0 is "None", so list index 2 appears as entry 3, and choosing entry 3 reads
            // index 2 again below.
            selection = i + 1;
        }
    }
    if (KavoComboStrings("Remote Entity", &selection, entities)) {
        chooseRemoteEntity(remoteStitchedVideo,
                           selection <= 0 ? Uuid{}
                                          : m.available[static_cast<size_t>(selection - 1)].entity_uuid);
    }
}

} // namespace Kavo
