#pragma once
// The paste that turns a clipboard entity form (entity_clipboard_text.h) into
// a new child of an entity, with the streams whose captures the program
// already runs shared as clones. Render thread only.

#include "entity/entity_clipboard_text.h"

namespace Kavo {

class Entity;
class EntityRegister;

// Streams of video entities in the record (children included) whose capture
// the program already runs (the register knows a capture with the stream's
// uuid) become clones of it, so a copy does not open the same device twice.
void clone_streams_by_uuid(Config::EntitySettings* record, const EntityRegister& entities);
// The whole paste under the parent: parse, (with shareCaptures) clone the
// streams whose captures run and link glTF models to their originals, new
// uuids, instantiate, add as last child. The new entity, or null when
// nothing was added.
Entity* paste_entity_clipboard_text(Entity* parent, const std::string& text, bool shareCaptures = true);

} // namespace Kavo
