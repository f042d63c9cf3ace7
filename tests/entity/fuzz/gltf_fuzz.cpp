// Outside bytes as a glTF or GLB model: refused or loaded, never a read out of
// bounds; a loaded model animates, poses and skins without leaving its arrays.
#include <cstddef>
#include <cstdint>

#include "entity/gltf_model_loading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Kavo;
    GltfLoadResult result;
    // No external files: a folder that does not exist.
    if (!load_gltf_model_from_memory(data, size, "/nonexistent-kavo-gltf/", "fuzz input", &result)) {
        return 0;
    }
    for (const r64 t : {0.0, 0.5, 1e9}) {
        apply_gltf_animations(&result.model, t);
        compute_gltf_world_matrices(&result.model, Mat4::identity());
        for (const GltfNode& node : result.model.nodes) {
            if (node.has_skin) {
                gltf_joint_matrices(result.model, result.model.skins[static_cast<size_t>(node.skin)], node.cached_matrix);
            }
        }
    }
    return 0;
}
