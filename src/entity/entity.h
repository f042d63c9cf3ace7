#pragma once
// Kavo::Entity: base of every scene entity and node of a scene's entity tree.
//
// Each entity is built from one Config::EntitySettings record and keeps a
// pointer into the settings tree; both trees have the same shape and every
// tree operation here keeps them in step: an entity with settings has each
// child's record as an element of its own record's `children`, and every
// insertion or erasure re-points the siblings whose records moved.
//
// Per frame: update (pre-order, disabled subtrees skipped, queued child
// removals carried out at the end of the parent's update) and draw (eye
// filter). Render thread only; the tree must not change while update, draw or
// a GUI pass walks it, so removals are queued.
//
// Entry points: the tree operations (addChild, addChildAfter, detachChild,
// relocateEntity, queueChildRemoval), update/draw, getLocalTransform.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "config/template_settings.h"
#include "entity/update_parameters.h"
#include "graphics/draw_parameters.h"
#include "math/vec.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class SceneHost;
class VideoCaptureBase;

// Selection and drag state of one scene's entity tree window.
struct GuiParameters {
    Entity* selected = nullptr;
    Entity* hovered = nullptr;
    Entity* dragged = nullptr;
    bool dragPreview = false;
    bool dropAsSibling = false;
    bool propertiesFlag = false;
    i32 openAllRequest = 0; // 0 none, 1 close all, 2 open all
    i32 openAllState = 2;   // 1 offers "Open all nodes", 2 "Close all nodes"

    // Whether some entity among the children or their descendants has the
    // selected entity's uuid (entities without settings count as nil).
    bool containsSelected(const std::vector<std::unique_ptr<Entity>>& children) const;
};

class Entity : public Drawable {
public:
    Entity(SceneHost* host, Config::EntitySettings* settings);
    virtual ~Entity();
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    // "Entity" under a parent, "Root Entity" without one.
    virtual const char* getTypeName();
    virtual const char* getIcon();
    virtual bool showsPostRotation() { return false; }

    // --- Identity ---
    SceneHost* getHost() const { return host_; }
    Config::EntitySettings* getSettings() const { return settings_; }
    void setSettings(Config::EntitySettings* settings) { settings_ = settings; }
    void swapSettings(Entity& other) { std::swap(settings_, other.settings_); }
    std::string getName() const { return settings_ != nullptr ? settings_->id : std::string(); }
    Uuid getUuid() const { return settings_ != nullptr ? settings_->uuid : Uuid{}; }
    Entity* getParent() const { return parent_; }
    const std::vector<std::unique_ptr<Entity>>& getChildren() const { return children_; }
    std::vector<Uuid> getDescendantUuids() const;
    bool isAncestorOf(const Entity* other) const;
    // Pre-order search of the subtree, this entity first; null when absent.
    Entity* findByName(const std::string& name);
    Entity* findByUuid(const Uuid& uuid);

    // --- Transform ---
    Mat4 getLocalTransform() const;
    Mat4 getWorldMatrix() const { return worldMatrix_; }
    void setOffsetMatrix(const Mat4& offset) { offsetMatrix_ = offset; }
    Config::EntitySettings* resetTransform();

    // --- Filters and GUI flags ---
    bool isDisabled() const;
    void setDisabled(bool disabled);
    void setHideTransformGui() { hideTransformGui_ = true; }
    void setHideEyeGui() { hideEyeGui_ = true; }
    bool isTransformGuiHidden() const { return hideTransformGui_; }
    bool isEyeGuiHidden() const { return hideEyeGui_; }
    // Clears both hide flags (the property panel after each draw).
    void clearGuiHideFlags() { hideTransformGui_ = hideEyeGui_ = false; }

    // --- Tree ---
    // The child must have no parent; settings untouched.
    void appendChild(std::unique_ptr<Entity> child);
    // The child must have no parent and this entity must have settings: the
    // record is appended to this entity's settings children.
    void addChild(std::unique_ptr<Entity> child, Config::EntitySettings record);
    // Inserts after the sibling (first when null). Returns false, logging an
    // error, when the child already has a parent (nothing is destroyed: the
    // child stays with its parent), when the sibling is not a child of this
    // entity, or when this entity has no settings to hold the record; the
    // entity passed in is then destroyed unless it belongs to another parent.
    bool addChildAfter(Entity* sibling, std::unique_ptr<Entity> child, Config::EntitySettings record);
    struct Detached {
        std::unique_ptr<Entity> entity;
        std::unique_ptr<Config::EntitySettings> settings;
    };
    // Takes the child out with a heap copy of its record; both null when it is not a child.
    Detached detachChild(Entity* child);
    void queueChildRemoval(Entity* entity);
    void processChildRemovals(std::vector<DeferredCall>* deferredCalls);

    enum RelocateMode : i32 { RelocateAfter = 0, RelocateInside = 1 };
    // Moves the entity after the target (mode 0) or to the target's first
    // child (mode 1). Refused, with an error and nothing changed, when the
    // entity has no parent, the target is null or inside the entity's
    // subtree, the mode is unknown, or the new parent has no settings.
    static bool relocateEntity(Entity* entity, Entity* target, i32 mode);

    // --- Per frame ---
    void update(UpdateParameters* params, const Mat4& parentWorld);
    void draw(DrawParameters* params, const Mat4& P, const Mat4& projection) override;
    // Whether draw, called now with these parameters, leaves no pixel of the
    // view showing what was drawn before it (an opaque picture over the whole
    // view in this entity or one it draws).
    bool coversView(const DrawParameters& params);
    r64 getUpdateTime() const { return updateTime_; }
    r64 getDrawTime() const { return drawTime_; }

    // --- Templates ---
    void applyTemplate(const Config::TemplateEntitySettings& record);
    void toggleTemplate();
    bool isTemplateActive() const { return templateActive_; }

    // --- GUI (entity_gui.cpp; inside a Dear ImGui frame) ---
    // The entity tree row, its context menu and, when open, the children's rows.
    // A row click selects on release (a second click deselects); a click on
    // the arrow opens or closes without selecting.
    void drawGui(GuiParameters* gui);
    // "Add Child" and "Delete" under the tree for the selected entity, and the
    // delete, copy (Ctrl+C), cut (Ctrl+X) and paste (Ctrl+V) actions, from the
    // keys or from the scene events the menus raise.
    void drawAddRemoveGui(GuiParameters* gui);
    // Name, transform and eye rows, then the kind's own panel.
    void drawGuiProperties(GuiParameters* gui);
    // The kind's own panel alone (plug-in global entities).
    void drawKindGuiProperties(GuiParameters* gui);
    std::string getPropertiesWindowTitle();
    // The kind's own property rows.
    virtual void doDrawGuiProperties(GuiParameters* /*gui*/) {}

    // Tree GUI state (entity tree window).
    bool rowWasActive = false;
    bool rowWasOpen = false;
    bool rowOpen = false;

protected:
    virtual void doUpdate(UpdateParameters* /*params*/, const Mat4* /*world*/) {}
    virtual void doDraw(DrawParameters* /*params*/, const Mat4* /*model*/, const Mat4* /*projection*/) {}
    // Whether this entity's own doDraw, called now, replaces every pixel of
    // the view with opaque colour.
    virtual bool doCoversView(const DrawParameters& /*params*/) { return false; }

private:
    void drawContextMenu(GuiParameters* gui);
    void drawRowDecorations(GuiParameters* gui, bool shownDisabled, const std::vector<std::string>& errors,
                            const std::vector<std::string>& warnings);
    // A default child of the plain kind ("Add Child"); null without settings.
    bool ownDisabled() const;
    // Index of the child's record in this entity's settings children, or -1.
    i64 recordIndexOf(const Entity* child) const;
    // Re-points the children with settings after the settings children
    // changed at `at` by `delta` (+1 insertion, -1 erasure).
    struct RecordIndex {
        Entity* child;
        i64 index;
    };
    std::vector<RecordIndex> recordIndicesBefore(i64 at, i64 delta, const Entity* skip) const;
    void repoint(const std::vector<RecordIndex>& indices);

    SceneHost* host_ = nullptr;
    Entity* parent_ = nullptr;
    Config::EntitySettings* settings_ = nullptr;
    bool disabled_ = false;
    i32 eye_ = 0;
    Mat4 offsetMatrix_ = Mat4::identity();
    Mat4 worldMatrix_ = Mat4::identity();
    std::vector<std::unique_ptr<Entity>> children_;
    std::vector<Entity*> childrenToRemove_;
    bool hideTransformGui_ = false;
    bool hideEyeGui_ = false;
    bool templateActive_ = false;
    Config::TemplateEntitySettings templateStash_;
    r64 updateTime_ = 0.0;
    r64 drawTime_ = 0.0;
};

// A right-click menu on the last item with the label (reset this) and the
// shared "Reset color, position, scale and rotation" entry.
void draw_reset_context_menu(const char* label, const std::function<void()>& resetThis,
                             const std::function<void()>& resetAll);

// The entity without parent above (or equal to) the entity.
Entity* get_root_entity(Entity* entity);

// Drops every deferred call owned by the entity and, through the register,
// by the entities of its settings children.
void remove_deferred_calls(SceneHost* host, std::vector<DeferredCall>* calls, Entity* entity);

// --- Mixins, found by dynamic_cast from Entity* ---

// What an owner tells about one of its captures, so that lookups do not need
// the capture classes themselves.
struct VideoCaptureInfo {
    VideoCaptureBase* capture = nullptr;
    Uuid captureUuid;
    i32 streamId = 0;
    const char* kindName = ""; // the capture kind's display name
};

class HasVideoCaptures {
public:
    virtual ~HasVideoCaptures() = default;
    virtual std::vector<VideoCaptureInfo> getVideoCaptures() = 0;
    virtual VideoCaptureBase* getVideoCapture(i32 streamId) = 0;
    virtual std::string getName() = 0;
    virtual Uuid getUuid() = 0;
    // (stream id, stream name) of the entity's streams.
    virtual std::vector<std::pair<i32, std::string>> getStreams() = 0;
    virtual bool isValid() = 0;
    // Width and height of the stream's current picture; 0 x 0 when none.
    virtual Vec2i getStreamTextureSize(i32 streamId) = 0;
    // The settings record of the stream with the id (what its capture's
    // getImageTransfer and image transfer settings are read with); null when
    // the owner has no stream of that id. Every owner answers it: clone
    // captures, the statistics panel, plug-ins and the register's texture
    // lookup read another owner's captures with it.
    virtual Config::PanoramaVideoStream* getStreamSettings(i32 streamId) = 0;
};

class RawRecorder;

// An entity that records what it receives into raw recordings (panorama
// videos, plug-in entities, remote streamers, remote stitched videos). The
// recorder lives as long as the entity; the recording manager starts and
// stops it with the rest of the project.
class HasRawRecorder {
public:
    virtual ~HasRawRecorder() = default;
    virtual RawRecorder* getRawRecorder() = 0;
};

} // namespace Kavo

