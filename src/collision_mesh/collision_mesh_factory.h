#pragma once
// CollisionMeshFactory: the engine service that makes collision meshes of the
// models compiled into the program ("cube" -> the floats of "cube.vert").

#include <memory>
#include <optional>
#include <string_view>

#include "collision_mesh/collision_mesh.h"

namespace Kavo {

// A handle owning a data-free implementation; an empty handle (isValid false)
// means creation failed. Meshes it returns view the embedded model data, which
// lives for the whole process, so they may outlive the factory. Any thread.
class CollisionMeshFactory {
public:
    struct New {
        // Empty when the implementation cannot be allocated.
        static CollisionMeshFactory create();
    };

    CollisionMeshFactory();
    CollisionMeshFactory(CollisionMeshFactory&&) noexcept;
    // Frees the implementation this handle held before taking the other's.
    CollisionMeshFactory& operator=(CollisionMeshFactory&&) noexcept;
    ~CollisionMeshFactory();

    bool isValid() const { return m_impl != nullptr; }

    // Mesh over the embedded model `modelName` + ".vert". Empty (and an error
    // logged) when no such model is embedded or the handle is empty.
    std::optional<CollisionMesh> instance(std::string_view modelName) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Kavo
