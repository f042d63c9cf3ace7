#pragma once
// Entities from settings records: Kavo::instantiate_entity turns a record and
// all its children into an entity tree, choosing the class by the record's
// type. Kinds whose classes are not part of the program yet are made as
// Kavo::PlaceholderEntity: it keeps its record and children, reports the
// kind's name and draws nothing. Kinds register their creation functions
// with register_entity_kind (the output alignment entity does so itself; tests
// add their own kinds). Render thread only.

#include <functional>
#include <memory>

#include "config/entity_settings.h"
#include "entity/entity.h"

namespace Kavo {

using EntityCreator = std::function<std::unique_ptr<Entity>(SceneHost* host, Config::EntitySettings* settings)>;

// Replaces the creation function of a kind (an empty function restores the default).
void register_entity_kind(Config::EntityType type, EntityCreator creator);

// The name the kind's class reports ("Output Alignment", "Text", ...); empty
// for the kinds that make no entity (realtime_audio_receiver, follow_hmd,
// texture_export) and for plain entities.
const char* entity_kind_name(Config::EntityType type);

// Whether the type makes an entity at all.
bool entity_type_makes_entity(Config::EntityType type);

// A stand-in for a kind whose class does not exist yet.
class PlaceholderEntity : public Entity {
public:
    PlaceholderEntity(SceneHost* host, Config::EntitySettings* settings, Config::EntityType type)
        : Entity(host, settings), type_(type) {}
    const char* getTypeName() override;
    Config::EntityType getKind() const { return type_; }

private:
    Config::EntityType type_;
};

// The entity tree of the record, each entity pointing at its own record;
// null when the record's type makes no entity (its children are then not made
// either). Children whose type makes no entity are left out with their
// subtrees; their records stay. An output alignment outside the streamer
// application is made after a warning.
std::unique_ptr<Entity> instantiate_entity(SceneHost* host, Config::EntitySettings* record, i32 applicationType);

// An entity of the kind without a settings record (a helper child that is
// not stored, such as a test entity's calibration sphere): made by the kind's
// creation function with no record, or a PlaceholderEntity when the kind has none.
std::unique_ptr<Entity> instantiate_entity_without_settings(SceneHost* host, Config::EntityType type);

// Draws one entry of the add-entity menu (label, enabled); true when clicked.
using AddEntityEntry = std::function<bool(const char* label, bool enabled)>;

// The "Add Child" menu (inside a Dear ImGui frame): one entry per kind, each
// through `entry`. A click makes a default record of the kind (new uuid, the
// accent colour, the kind's placement), creates its entity and adds it as the
// parent's last child, which is returned; null when nothing was clicked or
// the kind makes no entity. "Flexbox" and "Output Alignment" are offered
// while the active scene holds none; the remote kinds, the configurator and
// the output alignment only in their applications; plug-in kinds last.
Entity* draw_add_entity_menu(SceneHost* host, Entity* parent, const AddEntityEntry& entry);

} // namespace Kavo
