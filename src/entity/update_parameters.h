#pragma once
// The per-frame record a scene builds once per update and hands unchanged down
// its entity tree. Pointers in it belong to the scene or the scene manager and
// are valid until the scene's next update. Render thread only.

#include <utility>
#include <vector>

#include "math/vec.h"
#include "scene/scene_events.h"
#include "utils/types.h"
#include "window/window_event.h"

namespace Kavo {

class Entity;
class Gizmo;
class ImDraw;

// A call an entity asks the scene manager to make after every scene was updated.
struct DeferredCall {
    void (*function)(void* argument) = nullptr;
    void* argument = nullptr;
    Entity* owner = nullptr; // calls of a removed entity are dropped with it
};

struct RayRecord {
    Vec3 origin{0, 0, 0};
    Vec3 direction{0, 0, 0};
};

struct UpdateParameters {
    r64 dt = 0.0;
    r64 time = 0.0;
    SceneEventsApi* events = nullptr;
    ImDraw* drawList = nullptr;
    RayRecord cursorRay;
    u8 mousePressed = 0; // left button went down this frame
    u8 mouseHeld = 0;    // left button held
    Entity* selected = nullptr;
    RayRecord viewRay;
    Gizmo* gizmo = nullptr; // the active scene's gizmo; null for every other scene
    std::vector<WindowEvent> windowEvents;
    std::vector<DeferredCall>* deferredCalls = nullptr;

    UpdateParameters() = default;
    UpdateParameters(r64 dt_, r64 time_, SceneEventsApi* events_, ImDraw* drawList_, RayRecord cursorRay_,
                     u8 pressed, u8 held, Entity* selected_, RayRecord viewRay_, Gizmo* gizmo_,
                     std::vector<WindowEvent> windowEvents_, std::vector<DeferredCall>* deferredCalls_)
        : dt(dt_), time(time_), events(events_), drawList(drawList_), cursorRay(cursorRay_), mousePressed(pressed),
          mouseHeld(held), selected(selected_), viewRay(viewRay_), gizmo(gizmo_),
          windowEvents(std::move(windowEvents_)), deferredCalls(deferredCalls_) {}
};

} // namespace Kavo
