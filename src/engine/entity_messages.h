#pragma once
// Kavo::EntityMessages: the per-frame board of entity errors and warnings that
// the entity tree shows beside each entity's name.
//
// Entities add their texts during their update; the engine clears the board
// once per frame before the entities update, so the board holds only the
// current frame's messages. A collection can include an entity's descendants
// (the tree row does so while it is collapsed); the board finds the children
// through a lookup its owner installs, so it does not depend on the entity
// classes.
//
// Thread: render thread only. No locks.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class EntityMessages {
public:
    // Appends the uuids of an entity's children, in stored order; appends
    // nothing for an unknown entity.
    using ChildrenLookup = std::function<void(const Uuid& entity, std::vector<Uuid>* children)>;

    struct New {
        static EntityMessages create(); // empty handle when allocation fails
    };

    EntityMessages();
    ~EntityMessages();
    EntityMessages(EntityMessages&& other) noexcept;
    EntityMessages& operator=(EntityMessages&& other) noexcept;
    EntityMessages(const EntityMessages&) = delete;
    EntityMessages& operator=(const EntityMessages&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    void reset();

    // Installed by the engine when the render thread starts (the entity
    // register). Without it a recursive collection sees the entity alone.
    void setChildrenLookup(ChildrenLookup lookup);

    void addError(const Uuid& entity, std::string text);
    void addWarning(const Uuid& entity, std::string text);

    // Appends the entity's texts (and with `recursive` those of its
    // descendants, depth first) to out, each only when out holds no equal
    // text yet. The pointers stay valid until the next clear. True when the
    // entity or, with `recursive`, any descendant has such messages.
    bool collectErrors(const Uuid& entity, std::vector<const char*>& out, bool recursive) const;
    bool collectWarnings(const Uuid& entity, std::vector<const char*>& out, bool recursive) const;

    // Once per frame, before the entities update.
    void clear();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
