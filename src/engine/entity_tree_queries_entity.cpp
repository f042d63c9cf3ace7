// The entity tree queries over the live entity classes.
#include "engine/entity_tree_queries.h"
#include "entity/entity.h"
#include "entity/output_alignment.h"

namespace Kavo {

std::vector<HasVideoCaptures*> collect_entities_with_video_captures(Entity* root) {
    return collect_matching_entities<HasVideoCaptures>(root);
}

std::vector<OutputAlignment*> collect_output_alignment_entities(Entity* root) {
    return collect_matching_entities<OutputAlignment>(root);
}

} // namespace Kavo
