#pragma once
// Projects for the settings and engine benchmarks: text entities whose kinds
// cycle through every entity kind.
#include <string>

#include "config/project_settings.h"

namespace Kavo::bench {

// Entity `n` of the project, `i` within its scene: kind n modulo the number
// of kinds, named "entity n" (its text too), placed along x by i.
inline Config::EntitySettings cycling_entity(int n, int i) {
    Config::EntitySettings e;
    e.type = static_cast<Config::EntityType>(n % Config::entity_type_names.count);
    e.id = "entity " + std::to_string(n);
    e.position = {0.1f * static_cast<float>(i), 1.5f, -2.0f};
    e.typeData.text.text = e.id;
    return e;
}

} // namespace Kavo::bench
