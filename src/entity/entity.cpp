/*
 * Keeps a tree of entities and a parallel tree of settings records in step, and walks the entities
 * each frame to update and draw them. Records sit by value in vectors, so an insertion or erasure
 * may move the siblings' records; the tree operations therefore note the record indices first,
 * change the vector, then set the pointers anew. A child added through appendChild need not have a
 * record here, so the two child lists can differ in length. Updating computes the world matrices
 * that drawing reads, and ends by destroying the children queued for removal.
 */
#include "entity/entity.h"

#include <algorithm>
#include <type_traits>

#include "config/entity_settings_helpers.h"
#include "gui/gizmo.h"
#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/timer.h"

namespace Kavo {

// Records move between vectors by move construction and assignment; a moved
// record keeps its children's storage, so the grandchildren's settings
// pointers stay valid through every insertion and erasure one level up.
static_assert(std::is_nothrow_move_constructible_v<Config::EntitySettings>);
// Construction serves when a vector grows, where std::vector may copy instead if a move could
// throw; assignment serves when an erasure or a middle insertion shifts the records.
static_assert(std::is_nothrow_move_assignable_v<Config::EntitySettings>);

namespace {

constexpr const char* kEntityIcon = "\xee\x81\xa1"; // U+E061

bool uuid_of_matches(const Entity* entity, const Uuid& uuid) {
    const Config::EntitySettings* s = entity->getSettings();
    return (s != nullptr ? s->uuid : Uuid{}) == uuid;
}

bool subtree_contains_uuid(const std::vector<std::unique_ptr<Entity>>& children, const Uuid& uuid) {
    for (const auto& child : children) {
        if (child == nullptr) {
            continue;
        }
        if (uuid_of_matches(child.get(), uuid) || subtree_contains_uuid(child->getChildren(), uuid)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool GuiParameters::containsSelected(const std::vector<std::unique_ptr<Entity>>& children) const {
    if (selected == nullptr) {
        return false;
    }
    return subtree_contains_uuid(children, selected->getUuid());
}

Entity::Entity(SceneHost* host, Config::EntitySettings* settings) : host_(host), settings_(settings) {}

// The uuid is read through settings_, so the record has to outlive the entity. The children are
// reset one by one because the standard does not fix the order in which a vector destroys its
// elements.
Entity::~Entity() {
    if (host_ != nullptr && settings_ != nullptr) {
        if (EntityRegister* reg = host_->getEntityRegister()) {
            reg->unregisterUuid(settings_->uuid);
        }
    }
    childrenToRemove_.clear();
    for (auto& child : children_) {
        child.reset(); // first to last
    }
}

const char* Entity::getTypeName() { return parent_ != nullptr ? "Entity" : "Root Entity"; }

const char* Entity::getIcon() { return kEntityIcon; }

// Lists the subtree in pre-order without this entity itself: if A has children B and D, and B
// holds C, A returns B, C, D.
std::vector<Uuid> Entity::getDescendantUuids() const {
    std::vector<Uuid> out;
    for (const auto& child : children_) {
        if (child == nullptr) {
            continue;
        }
        out.push_back(child->getUuid());
        std::vector<Uuid> below = child->getDescendantUuids();
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

bool Entity::isAncestorOf(const Entity* other) const {
    for (const Entity* e = other != nullptr ? other->parent_ : nullptr; e != nullptr; e = e->parent_) {
        if (e == this) {
            return true;
        }
    }
    return false;
}

Entity* Entity::findByName(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    if (settings_ != nullptr && settings_->id == name) {
        return this;
    }
    for (auto& child : children_) {
        if (child != nullptr) {
            if (Entity* found = child->findByName(name)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Entities without settings are searched through but cannot match, not even a nil uuid;
// containsSelected differs there.
Entity* Entity::findByUuid(const Uuid& uuid) {
    if (settings_ != nullptr && settings_->uuid == uuid) {
        return this;
    }
    for (auto& child : children_) {
        if (child != nullptr) {
            if (Entity* found = child->findByUuid(uuid)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The factors are rotation, translation, pre_rotation, scale and offset, and the last one acts on
// the model first. So pre_rotation turns the entity in place, while rotation swings it, already
// moved, round the parent's origin: at position (0, 0, -2) it stays 2 units away from that origin
// at every angle.
Mat4 Entity::getLocalTransform() const {
    if (settings_ == nullptr) {
        return offsetMatrix_;
    }
    const Config::EntitySettings& s = *settings_;
    Mat4 m = quat_to_mat4(s.rotation.toQuat(s.rotation_order));
    m = mat4_mul(m, Mat4::translation(s.position));
    m = mat4_mul(m, quat_to_mat4(s.pre_rotation.toQuat(s.pre_rotation_order)));
    m = mat4_mul(m, Mat4::scale(s.scale));
    return mat4_mul(m, offsetMatrix_);
}

Config::EntitySettings* Entity::resetTransform() {
    if (settings_ == nullptr) {
        return nullptr;
    }
    settings_->position = Vec3{0, 0, 0};
    settings_->scale = Vec3{1, 1, 1};
    settings_->lock_scale = true;
    settings_->pre_rotation = Rotation::identity();
    settings_->rotation = Rotation::identity();
    return settings_;
}

// Looks at this entity alone. That is enough for update, draw and coversView, since their walk
// from above stops at a disabled entity.
bool Entity::ownDisabled() const { return settings_ != nullptr ? settings_->disabled : disabled_; }

bool Entity::isDisabled() const {
    for (const Entity* e = this; e != nullptr; e = e->parent_) {
        if (e->settings_ == nullptr) {
            return e->disabled_;
        }
        if (e->settings_->disabled) {
            return true;
        }
    }
    return false;
}

void Entity::setDisabled(bool disabled) {
    if (settings_ != nullptr) {
        settings_->disabled = disabled;
    } else {
        disabled_ = disabled;
    }
}

// --- Keeping the two trees in step ---

i64 Entity::recordIndexOf(const Entity* child) const {
    if (settings_ == nullptr || child == nullptr || child->settings_ == nullptr) {
        return -1;
    }
    const auto& records = settings_->children;
    for (size_t i = 0; i < records.size(); ++i) {
        // Compares addresses, so the index must be taken before the vector changes, while
        // settings_ still points into it.
        if (&records[i] == child->settings_) {
            return static_cast<i64>(i);
        }
    }
    return -1;
}

// Call this before the records change; it tells where each sibling's record will be afterwards.
// With A, B, C at 0, 1, 2, erasing B (at 1, delta -1, skip B) gives A 0 and C 1; inserting at 1
// with delta 1 gives A 0, B 2, C 3. Children without a record here are left out and keep their
// pointers.
std::vector<Entity::RecordIndex> Entity::recordIndicesBefore(i64 at, i64 delta, const Entity* skip) const {
    std::vector<RecordIndex> out;
    for (const auto& child : children_) {
        if (child == nullptr || child.get() == skip) {
            continue;
        }
        const i64 index = recordIndexOf(child.get());
        if (index < 0) {
            continue;
        }
        out.push_back(RecordIndex{child.get(), index < at ? index : index + delta});
    }
    return out;
}

// Runs after the change, when the indices fit the new vector. Unmoved indices are set as well,
// because a growing vector may have reallocated and left every old pointer dangling.
void Entity::repoint(const std::vector<RecordIndex>& indices) {
    for (const RecordIndex& r : indices) {
        r.child->settings_ = &settings_->children[static_cast<size_t>(r.index)];
    }
}

void Entity::appendChild(std::unique_ptr<Entity> child) {
    KAVO_ASSERT(child != nullptr && child->parent_ == nullptr);
    child->parent_ = this;
    children_.push_back(std::move(child));
}

void Entity::addChild(std::unique_ptr<Entity> child, Config::EntitySettings record) {
    KAVO_ASSERT(child != nullptr && child->parent_ == nullptr);
    KAVO_ASSERT(settings_ != nullptr);
    const i64 at = static_cast<i64>(settings_->children.size());
    const std::vector<RecordIndex> indices = recordIndicesBefore(at, 1, nullptr);
    settings_->children.push_back(std::move(record));
    repoint(indices);
    child->settings_ = &settings_->children.back();
    child->parent_ = this;
    children_.push_back(std::move(child));
}

bool Entity::addChildAfter(Entity* sibling, std::unique_ptr<Entity> child, Config::EntitySettings record) {
    if (child == nullptr) {
        return false;
    }
    if (child->parent_ != nullptr) {
        // Another parent owns it: leave it there.
        KAVO_LOG_ERROR("Child already has a parent");
        (void)child.release();
        return false;
    }
    size_t insertAt = 0;
    if (sibling != nullptr) {
        auto it = std::find_if(children_.begin(), children_.end(),
                               [sibling](const std::unique_ptr<Entity>& c) { return c.get() == sibling; });
        if (it == children_.end()) {
            KAVO_LOG_ERROR("Could not find sibling!");
            return false;
        }
        insertAt = static_cast<size_t>(it - children_.begin()) + 1;
    }
    if (settings_ == nullptr) {
        KAVO_LOG_ERROR("Cannot add a child with settings to an entity without settings");
        return false;
    }
    auto& records = settings_->children;
    i64 recordAt = static_cast<i64>(records.size());
    // Children without records make the two positions differ, so the record's place comes from the
    // child that will follow. With X (no record), A and B, inserting after A gives insertAt 2, but
    // B's record is at 1, so recordAt becomes 1. With no follower the record goes to the end.
    if (insertAt < children_.size()) {
        const i64 index = recordIndexOf(children_[insertAt].get());
        if (index >= 0) {
            recordAt = index;
        }
    }
    (void)KAVO_CAST(i32, records.size() + 1);
    const std::vector<RecordIndex> indices = recordIndicesBefore(recordAt, 1, nullptr);
    records.insert(records.begin() + recordAt, std::move(record));
    repoint(indices);
    child->settings_ = &records[static_cast<size_t>(recordAt)];
    child->parent_ = this;
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(child));
    return true;
}

// The caller must keep the returned settings alive for as long as the entity points to them. A
// child without a record here comes out with null settings and its pointer unchanged.
Entity::Detached Entity::detachChild(Entity* child) {
    Detached out;
    auto it = std::find_if(children_.begin(), children_.end(),
                           [child](const std::unique_ptr<Entity>& c) { return c != nullptr && c.get() == child; });
    if (it == children_.end()) {
        return out;
    }
    const i64 index = recordIndexOf(child);
    if (index >= 0) {
        auto& records = settings_->children;
        const std::vector<RecordIndex> indices = recordIndicesBefore(index, -1, child);
        // Moving the record out first hands over its children's storage, so the grandchildren's
        // pointers hold; the erasure then only closes the gap.
        out.settings = std::make_unique<Config::EntitySettings>(std::move(records[static_cast<size_t>(index)]));
        records.erase(records.begin() + index);
        repoint(indices);
        // The detached entity must not point into this entity's records.
        child->settings_ = out.settings.get();
    }
    child->parent_ = nullptr;
    out.entity = std::move(*it);
    children_.erase(it);
    return out;
}

void Entity::queueChildRemoval(Entity* entity) {
    if (entity != nullptr) {
        childrenToRemove_.push_back(entity);
    }
}

void Entity::processChildRemovals(std::vector<DeferredCall>* deferredCalls) {
    std::vector<Entity*> queue;
    // Swapping the queue out keeps the loop steady: a removal queued on this entity while a
    // destructor runs waits for the next call.
    queue.swap(childrenToRemove_);
    for (Entity* removed : queue) {
        auto it = std::find_if(children_.begin(), children_.end(),
                               [removed](const std::unique_ptr<Entity>& c) { return c.get() == removed; });
        // A second entry for a child already destroyed ends here; the search compares the stale
        // pointer without dereferencing it.
        if (removed == nullptr || it == children_.end()) {
            continue;
        }
        if (host_ != nullptr) {
            if (SceneManager* manager = host_->getSceneManager()) {
                manager->clearSelectionsWithin(removed);
            }
        }
        const i64 index = recordIndexOf(removed);
        if (index >= 0) {
            // Has to run while the subtree is alive and registered, as descendants' calls are
            // found by uuid through the register.
            remove_deferred_calls(host_, deferredCalls, removed);
            auto& records = settings_->children;
            const std::vector<RecordIndex> indices = recordIndicesBefore(index, -1, removed);
            std::unique_ptr<Entity> owned = std::move(*it);
            children_.erase(it);
            owned->parent_ = nullptr;
            // Destroy the entity while its record still exists (it unregisters its uuid).
            owned.reset();
            records.erase(records.begin() + index);
            repoint(indices);
            continue;
        }
        std::unique_ptr<Entity> owned = std::move(*it);
        children_.erase(it);
        owned->parent_ = nullptr;
    }
}

bool Entity::relocateEntity(Entity* entity, Entity* target, i32 mode) {
    if (entity == nullptr || target == nullptr || entity->parent_ == nullptr || entity == target ||
        entity->isAncestorOf(target)) {
        KAVO_LOG_ERROR("Cannot move an entity there");
        return false;
    }
    Entity* newParent = nullptr;
    if (mode == RelocateAfter) {
        newParent = target->parent_;
    } else if (mode == RelocateInside) {
        newParent = target;
    } else {
        KAVO_LOG_ERROR("Internal error!");
        return false;
    }
    // Tested before detaching, because addChildAfter would refuse such a parent and destroy the
    // entity handed to it.
    if (newParent == nullptr || newParent->settings_ == nullptr) {
        KAVO_LOG_ERROR("Cannot move an entity under an entity without settings");
        return false;
    }
    Entity* oldParent = entity->parent_;
    // Detaching first lets addChildAfter count positions without the entity: with A, B, C, moving
    // A after C leaves B, C, gives insertAt 2 and ends as B, C, A. Until it is placed, the entity
    // points to the heap record held by detached.
    Detached detached = oldParent->detachChild(entity);
    if (detached.entity == nullptr) {
        return false;
    }
    Config::EntitySettings record = detached.settings != nullptr ? std::move(*detached.settings)
                                                                 : Config::EntitySettings{};
    if (mode == RelocateAfter) {
        return newParent->addChildAfter(target, std::move(detached.entity), std::move(record));
    }
    if (target->children_.empty()) {
        target->addChild(std::move(detached.entity), std::move(record));
        return true;
    }
    return target->addChildAfter(nullptr, std::move(detached.entity), std::move(record));
}

// --- Per frame ---

void Entity::update(UpdateParameters* params, const Mat4& parentWorld) {
    Timer timer;
    if (!ownDisabled()) {
        const Mat4 world = mat4_mul(parentWorld, getLocalTransform());
        doUpdate(params, &world);
        worldMatrix_ = world;
        if (settings_ != nullptr && params != nullptr && params->gizmo != nullptr && params->selected == this) {
            const Ray cursor{params->cursorRay.origin, params->cursorRay.direction};
            const Ray view{params->viewRay.origin, params->viewRay.direction};
            const bool dragged = params->gizmo->update(world, parentWorld, offsetMatrix_, cursor, view,
                                                       GizmoButtons{params->mousePressed, params->mouseHeld}, settings_);
            // The view keeps still while a handle is dragged.
            if (dragged && params->events != nullptr) {
                params->events->raise(SceneEventType::InhibitMouseLook);
            }
        }
        for (size_t i = 0; i < children_.size(); ++i) {
            if (children_[i] != nullptr) {
                children_[i]->update(params, worldMatrix_);
            }
        }
    }
    // Stands outside the test above, so a disabled entity still empties its own queue; queues
    // further down wait until updates reach them again.
    processChildRemovals(params != nullptr ? params->deferredCalls : nullptr);
    // A running average giving the newest time half the weight: from 0, two updates of 4 ms yield
    // 2 and then 3. The children's time is included.
    updateTime_ += (timer.elapsedMillis() - updateTime_) * 0.5;
}

void Entity::draw(DrawParameters* params, const Mat4& P, const Mat4& projection) {
    Timer timer;
    if (ownDisabled()) {
        return;
    }
    const i32 e = settings_ != nullptr ? static_cast<i32>(settings_->eye) : eye_;
    const Mat4 model = mat4_mul(P, worldMatrix_);
    // The eye filter concerns the entity's own doDraw; the children are visited either way and
    // apply their own. An eye of 3 is not drawn, 0 passes for each params->eye, and other values
    // must equal params->eye unless viewMode is 1.
    if (e != 3 && (params->viewMode == 1 || e == 0 || e == params->eye)) {
        doDraw(params, &model, &projection);
    }
    for (auto& child : children_) {
        if (child != nullptr) {
            child->draw(params, P, projection);
        }
    }
    drawTime_ += (timer.elapsedMillis() - drawTime_) * 0.5;
}

// Repeats the conditions of draw, so a change to the filter there has to be made here too. The
// search ends at the first entity that covers the view.
bool Entity::coversView(const DrawParameters& params) {
    if (ownDisabled()) {
        return false;
    }
    const i32 e = settings_ != nullptr ? static_cast<i32>(settings_->eye) : eye_;
    if (e != 3 && (params.viewMode == 1 || e == 0 || e == params.eye) && doCoversView(params)) {
        return true;
    }
    for (auto& child : children_) {
        if (child != nullptr && child->coversView(params)) {
            return true;
        }
    }
    return false;
}

// --- Templates ---

void Entity::applyTemplate(const Config::TemplateEntitySettings& record) {
    if (settings_ == nullptr || !settings_->is_template) {
        return;
    }
    Config::EntitySettings& s = *settings_;
    templateActive_ = true;
    // The present values are saved before they are overwritten, which lets toggleTemplate bring
    // them back.
    templateStash_ = make_template_entity_settings(s);
    s.position = record.position;
    s.rotation = record.rotation;
    s.rotation_order = record.rotation_order;
    s.pre_rotation = record.pre_rotation;
    s.pre_rotation_order = record.pre_rotation_order;
    s.scale = record.scale;
    s.lock_scale = record.lock_scale;
    s.disabled = record.disabled;
}

void Entity::toggleTemplate() {
    const bool wasActive = templateActive_;
    // The copy is needed because applyTemplate overwrites templateStash_ before reading its
    // argument. With position x at 5 in the record and 1 in the stash, a toggle leaves 1 in the
    // record and 5 in the stash, and the next one reverses that.
    const Config::TemplateEntitySettings stash = templateStash_;
    applyTemplate(stash);
    templateActive_ = !wasActive;
}

Entity* get_root_entity(Entity* entity) {
    while (entity != nullptr && entity->getParent() != nullptr) {
        entity = entity->getParent();
    }
    return entity;
}

// After the entity's own calls it recurses along the settings records, not the entity's child
// list; a record whose uuid the register does not know is passed over with its subtree.
void remove_deferred_calls(SceneHost* host, std::vector<DeferredCall>* calls, Entity* entity) {
    if (calls == nullptr || calls->empty() || entity == nullptr) {
        return;
    }
    calls->erase(std::remove_if(calls->begin(), calls->end(),
                                [entity](const DeferredCall& call) { return call.owner == entity; }),
                 calls->end());
    Config::EntitySettings* settings = entity->getSettings();
    EntityRegister* reg = host != nullptr ? host->getEntityRegister() : nullptr;
    if (settings == nullptr || reg == nullptr) {
        return;
    }
    for (const Config::EntitySettings& child : settings->children) {
        if (calls->empty()) {
            break;
        }
        if (Entity* found = reg->getEntity(child.uuid)) {
            remove_deferred_calls(host, calls, found);
        }
    }
}

} // namespace Kavo
