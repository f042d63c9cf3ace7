#include "collision_mesh/collision_mesh_factory.h"

#include <cstring>
#include <new>
#include <string>

#include "resources/embedded_tables.h"
#include "utils/log.h"

namespace Kavo {

struct CollisionMeshFactory::Impl {};

CollisionMeshFactory CollisionMeshFactory::New::create() {
    CollisionMeshFactory factory;
    factory.m_impl.reset(new (std::nothrow) Impl());
    return factory;
}

CollisionMeshFactory::CollisionMeshFactory() = default;
CollisionMeshFactory::CollisionMeshFactory(CollisionMeshFactory&&) noexcept = default;
CollisionMeshFactory& CollisionMeshFactory::operator=(CollisionMeshFactory&&) noexcept = default;
CollisionMeshFactory::~CollisionMeshFactory() = default;

std::optional<CollisionMesh> CollisionMeshFactory::instance(std::string_view modelName) const {
    if (!m_impl) {
        KAVO_LOG_ERROR("collision mesh requested from an empty factory");
        return std::nullopt;
    }
    // The model lookup of the resources library ends the process on an unknown
    // name; a name from a project file must not, so the table is searched here.
    const std::string name = std::string(modelName) + ".vert";
    const embedded::EmbeddedTable& table = embedded::modelsTable;
    for (std::uint32_t i = 0; i < table.count; ++i) {
        const embedded::EmbeddedEntry& e = table.entries[i];
        if (e.nameLength == name.size() && std::memcmp(e.name, name.data(), name.size()) == 0) {
            // size counts floats for models; the data is 16-byte aligned in .rodata.
            const r32* floats = reinterpret_cast<const r32*>(e.data);
            return CollisionMesh(Slice<const r32>{floats, static_cast<i32>(e.size)});
        }
    }
    KAVO_LOG_ERROR("no embedded model named \"%s\"", name.c_str());
    return std::nullopt;
}

} // namespace Kavo
