#pragma once
// The "Only render" section of the picture cameras' panels (virtual camera,
// cubemap, persistence map): the entities a camera renders alone, picked
// through the entity register. Render thread, inside a Dear ImGui frame.

#include <vector>

#include "utils/uuid.h"

namespace Kavo {

class Entity;
class EntityRegister;

// Whether the "Only render" selector offers this entity: not a plain entity,
// not one of the picture cameras (virtual camera, cubemap, persistence map),
// not listed yet.
bool is_only_render_candidate(Entity* entity, const std::vector<Uuid>& list);

// The property-panel section with which a virtual camera, cubemap or
// persistence map edits the entities it renders alone: "Add Entity" appends
// the entity chosen in the selector (which offers no plain entity, no picture
// camera and nothing listed yet), rows reorder with the arrow buttons and
// "Delete" removes the last row clicked in a pass. Both are edited in place.
void draw_only_render_gui(EntityRegister* reg, Uuid* selected, std::vector<Uuid>* list);

} // namespace Kavo
