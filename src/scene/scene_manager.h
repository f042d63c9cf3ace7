#pragma once
// Kavo::SceneManager: the holder of every scene of the loaded project, kept in
// step with the project's scene_manager records (same count and order; scene
// i's root entity points at scene record i's root_entity). Knows the active
// scene, updates every scene once per frame (the active one first), runs the
// entities' deferred calls after all scenes, and takes scene-switch requests
// at the next update. Render thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "scene/scene.h"
#include "scene/scene_events.h"
#include "utils/types.h"

namespace Kavo {

class SceneHost;

class SceneManager {
public:
    SceneManager();
    ~SceneManager();
    SceneManager(const SceneManager&) = delete;
    SceneManager& operator=(const SceneManager&) = delete;

    // Stores the host and adds the first scene; the fresh scene is copied into
    // the saved project so it does not count as an unsaved change.
    void init(SceneHost* host);
    // Without a first scene (the caller loads the project's scenes next).
    void attach(SceneHost* host) { host_ = host; }

    void update(const RayRecord* cursorRay, const RayRecord* viewRay, u16 buttons);
    void addQueuedEntities();

    // New scene (project record and scene object), made active; its id.
    i32 addScene();
    void removeScene(i32 id);
    void queueSceneRemoval(i32 id) { toRemove_.push_back(id); }
    void clearScenes();
    // One scene per project scene record (a new one when the project has none).
    void loadScenesFromProject();
    // Undo/redo: rebuilds the scenes around a new project, keeping the
    // selection by uuid. All three callables must be set (throws otherwise).
    void replaceProject(Config::ProjectSettings project, const std::function<void()>& beforeClear,
                        const std::function<void()>& afterClear, const std::function<void()>& afterCopy);
    // Moves the scene at the position one place up (-1) or down (+1), with its record.
    bool moveScene(i32 position, i32 direction);

    void requestActiveScene(i32 id);
    bool requestActiveSceneByIndex(i32 position);
    bool requestActiveSceneByUuid(const Uuid& uuid);
    void setActiveSceneId(i32 id) { activeId_ = id; }
    void setInhibitChange(bool inhibit) { inhibitChange_ = inhibit; }

    Scene* getActiveScene();
    i32 getActiveSceneId() const { return activeId_; }
    Uuid getActiveSceneUuid();
    SceneEventsApi& getActiveSceneEvents();
    // Scenes are heap objects: a Scene* stays valid while its scene exists.
    std::vector<std::unique_ptr<Scene>>& getScenes() { return scenes_; }
    Scene* findSceneById(i32 id);
    Scene* findSceneByUuid(const Uuid& uuid);
    Scene* findSceneByName(const std::string& name);
    Scene* findSceneContaining(const Entity* entity);
    bool findSceneIndex(i32 id, i32* position) const;
    bool getSceneIdAtIndex(i32 position, i32* id) const;
    std::string getSceneName(i32 id, bool withIndex) const;
    Scene* getStreamScene();
    bool isStreamSceneControlEnabled() const { return streamSceneControl_; }
    // The streamer sends a scene chosen apart from the active one (stream
    // scene control on, the chosen scene present).
    bool isStreamSceneSeparate();
    // The scene the cameras draw: the stream scene, or the active one while
    // the window shows it beside a separately streamed scene.
    Scene* getDrawnScene();
    void setDrawActiveScene(bool active) { drawActiveScene_ = active; }
    void setStreamSceneControl(bool enabled, i32 streamSceneId) {
        streamSceneControl_ = enabled;
        streamSceneId_ = streamSceneId;
    }
    r64 getFrameTime() const { return frameTime_; }
    bool isInhibitChange() const { return inhibitChange_; }
    i32 getStreamSceneId() const { return streamSceneId_; }

    // The Scenes panel (scene_manager_gui.cpp; inside a Dear ImGui frame): the
    // active scene's position in the title, Inhibit Change, Add Scene, the
    // order buttons, Remove (confirmed; never offered without an active
    // scene), the scene rows (a click activates on release), Rename Scenes
    // and, on the streamer, Stream-Scene Control. asSection: inside a
    // collapsible section of its own.
    void drawScenesGui(bool asSection);
    std::string scenesPanelTitle();

    // Clears the selection, and the tree window's dragged and hovered rows, of
    // every scene where they are the entity or lie in its subtree (before the
    // entity is destroyed).
    void clearSelectionsWithin(const Entity* entity);

private:
    Config::ProjectSettings& project();
    void repointRoots();
    void buildScenesFromProject(bool setActive);

    SceneHost* host_ = nullptr;
    r64 lastUpdateTime_ = 0.0;
    r64 frameTime_ = 1.0 / 60.0;
    std::vector<std::unique_ptr<Scene>> scenes_;
    i32 activeId_ = -1;
    bool streamSceneControl_ = false;
    bool drawActiveScene_ = false;
    i32 streamSceneId_ = -1;
    // The active and streamed scenes of the last update (a change is a transition).
    i32 transitionActiveId_ = -1;
    i32 transitionStreamId_ = -1;
    SceneEvents ownEvents_;
    bool inhibitChange_ = false;
    bool sectionDetached_ = false;
    bool requestPending_ = false;
    i32 requestedId_ = -1;
    std::vector<i32> toRemove_;
    std::vector<DeferredCall> deferredCalls_;
};

} // namespace Kavo
