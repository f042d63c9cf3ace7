/*
 * Pastes a copied entity as the last child of an existing one. The text becomes a plain local
 * record first; sharing edits, new uuids and creation work on that record, so the parent is
 * touched only by the final addChild and an earlier failure leaves it as it was. Order matters:
 * the sharing steps read the uuids the copy still has in common with its original, so they must
 * come before the uuid change.
 */
#include "entity/entity_clipboard.h"

#include "entity/entity.h"
#include "entity/entity_factory.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "utils/log.h"

namespace Kavo {

void clone_streams_by_uuid(Config::EntitySettings* record, const EntityRegister& entities) {
    using CaptureKind = Config::PanoramaVideoStreamCaptureVideoType;
    if (record->type == Config::EntityType::panorama_video) {
        for (Config::PanoramaVideoStream& stream : record->typeData.panorama_video.pv.streams) {
            Config::PanoramaVideoStreamCaptureVideo& capture = stream.typeData.video.capture;
            // A stream that is already a clone keeps its source, and one without a running capture
            // keeps its own settings, as there is nothing to share.
            if (capture.impl == CaptureKind::clone || entities.getVideoCapture(stream.uuid) == nullptr) {
                continue;
            }
            capture.impl = CaptureKind::clone;
            capture.implData.clone = Config::PanoramaVideoStreamCaptureVideoClone{};
            capture.implData.clone.clone_stream = uuid_to_string(stream.uuid);
        }
    }
    for (Config::EntitySettings& child : record->children) {
        clone_streams_by_uuid(&child, entities);
    }
}

Entity* paste_entity_clipboard_text(Entity* parent, const std::string& text, bool shareCaptures) {
    if (parent == nullptr || parent->getSettings() == nullptr || parent->getHost() == nullptr) {
        return nullptr;
    }
    Option<Config::EntitySettings> parsed = parse_entity_clipboard_text(text);
    if (!parsed.has_value()) {
        return nullptr;
    }
    SceneHost* host = parent->getHost();
    Config::EntitySettings record = std::move(*parsed);
    if (shareCaptures) {
        if (EntityRegister* reg = host->getEntityRegister()) {
            clone_streams_by_uuid(&record, *reg);
        }
        link_gltf_clone_models(&record);
    }
    give_pasted_record_new_uuids(&record, host->getProjectSettings());
    // Creation follows the uuid step so that the entities start out with their final uuids.
    std::unique_ptr<Entity> entity = instantiate_entity(host, &record, host->getApplicationType());
    if (entity == nullptr) {
        KAVO_LOG_INFO("Pasted entity of a kind without an entity class: nothing added");
        return nullptr;
    }
    Entity* added = entity.get();
    parent->addChild(std::move(entity), std::move(record));
    return added;
}

} // namespace Kavo
