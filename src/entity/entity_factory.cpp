/*
 * Builds entity trees from settings records through a table of creation functions indexed by
 * entity type. instantiate_entity checks the type, takes the registered function if there is one,
 * else a built-in class or a PlaceholderEntity, and then calls itself for the child records. A
 * kind must be registered before the records that need it are instantiated, since entities made
 * earlier keep the class they got.
 */
#include "entity/entity_factory.h"

#include <array>

#include "entity/output_alignment.h"
#include "utils/log.h"

namespace Kavo {

namespace {

constexpr size_t kKindCount = static_cast<size_t>(Config::EntityType::last);

std::array<EntityCreator, kKindCount>& creators() {
    // Being a local static, the table is built at the first call, so a registration from another
    // unit's static initialiser finds it ready. Its functions start out empty, which selects the
    // default class.
    static std::array<EntityCreator, kKindCount> table;
    return table;
}

bool in_range(Config::EntityType type) {
    // The signed value is tested first, as a negative one would turn into a huge index when cast
    // to size_t.
    const i32 v = static_cast<i32>(type);
    return v >= 0 && static_cast<size_t>(v) < kKindCount;
}

} // namespace

void register_entity_kind(Config::EntityType type, EntityCreator creator) {
    // A type outside the table is ignored without a message.
    if (in_range(type)) {
        creators()[static_cast<size_t>(type)] = std::move(creator);
    }
}

const char* entity_kind_name(Config::EntityType type) {
    using T = Config::EntityType;
    switch (type) {
    case T::panorama_video: return "2D Video";
    case T::model: return "Model (OBJ)";
    case T::gltf_model: return "Model";
    case T::model_light_source: return "Model Light Source";
    case T::image: return "2D Image";
    case T::text: return "Text";
    case T::equirectangular_image: return "Equirectangular Image";
    case T::im_draw_test: return "ImDrawTest";
    case T::encoder_test: return "Encoder Test";
    case T::calibration_sphere: return "Calibration Sphere";
    case T::scene_mirror: return "Scene Mirror";
    case T::virtual_camera: return "Virtual Camera";
    case T::video_composition: return "Video Composition";
    case T::output_alignment: return "Output Alignment";
    case T::plugin_entity: return "Plugin Entity";
    case T::remote_zirodava: return "Remote Zirodava";
    case T::zirodava_configurator: return "Zirodava Configurator";
    case T::cubemap: return "Virtual Cubemap Camera";
    case T::particle_system: return "Particle System";
    case T::remote_stitched_video: return "Remote Stitched Video";
    case T::flexbox: return "Flexbox";
    case T::flexbox_group: return "Flexbox Group";
    case T::external_scene: return "External Scene";
    case T::persistence_map: return "Persistence Map";
    default: return "";
    }
}

bool entity_type_makes_entity(Config::EntityType type) {
    using T = Config::EntityType;
    return in_range(type) && type != T::realtime_audio_receiver && type != T::follow_hmd &&
           type != T::texture_export;
}

const char* PlaceholderEntity::getTypeName() {
    // Without a record the video type is unknown, so the name falls back to the general "2D Video"
    // of entity_kind_name.
    if (type_ == Config::EntityType::panorama_video && getSettings() != nullptr) {
        // The video kind's name follows its video type.
        switch (getSettings()->typeData.panorama_video.pv.type) {
        case Config::PanoramaVideoType::panorama_video_config: return "Stitched Video";
        case Config::PanoramaVideoType::equirectangular_video_config: return "Equirectangular Video";
        default: return "2D Video";
        }
    }
    return entity_kind_name(type_);
}

std::unique_ptr<Entity> instantiate_entity_without_settings(SceneHost* host, Config::EntityType type) {
    if (!entity_type_makes_entity(type)) {
        return nullptr;
    }
    const EntityCreator& creator = creators()[static_cast<size_t>(type)];
    if (creator) {
        // The creation function gets a null record here, so a registered one has to cope with
        // that.
        return creator(host, nullptr);
    }
    return std::make_unique<PlaceholderEntity>(host, nullptr, type);
}

std::unique_ptr<Entity> instantiate_entity(SceneHost* host, Config::EntitySettings* record, i32 applicationType) {
    if (record == nullptr || !entity_type_makes_entity(record->type)) {
        return nullptr;
    }
    // Warns but goes on: the entity is made in other applications too.
    if (record->type == Config::EntityType::output_alignment && applicationType != 2) {
        KAVO_LOG_WARN("The Output Alignment entity is for Zirodava only");
    }
    std::unique_ptr<Entity> entity;
    const EntityCreator& creator = creators()[static_cast<size_t>(record->type)];
    // A registered function comes first, so it also replaces the built-in Entity and
    // OutputAlignment classes.
    if (creator) {
        entity = creator(host, record);
    } else if (record->type == Config::EntityType::entity) {
        entity = std::make_unique<Entity>(host, record);
    } else if (record->type == Config::EntityType::output_alignment) {
        entity = std::make_unique<OutputAlignment>(host, record);
    } else {
        entity = std::make_unique<PlaceholderEntity>(host, record, record->type);
    }
    if (entity == nullptr) {
        return nullptr;
    }
    // The child entities are given pointers to the records in record->children, so those records
    // must stay in place while the entities use them. A child that yields null is skipped and its
    // siblings go on.
    for (Config::EntitySettings& child : record->children) {
        if (std::unique_ptr<Entity> made = instantiate_entity(host, &child, applicationType)) {
            entity->appendChild(std::move(made));
        }
    }
    return entity;
}

} // namespace Kavo
