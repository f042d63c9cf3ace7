#pragma once
// One-frame scene events: a menu item, a shortcut, a plug-in or an entity
// raises a kind; testers see it from the scene's next advance until the advance
// after it (the rest of this frame and the next frame's updates). Testing never
// consumes an event. Render thread only, no locks.

#include <unordered_set>

#include "utils/types.h"

namespace Kavo {

enum class SceneEventType : i32 {
    ResetView = 0,
    InhibitMouseLook = 1,
    Transition = 2, // the scene became the active or the streamed scene
    Undo = 3,
    Redo = 4,
    CopyEntity = 5,
    CutEntity = 6,
    PasteEntity = 7,
    DeleteEntity = 8,
    CalibrationCapture = 9, // a stitched video's calibration captures an image set
    PlaybackStep = 10,   // raised by the playback controls, tested by nobody
    ProjectSaved = 11,
    CalibrationRender = 12, // camera-calibration renderer active; the remote streamer entity reacts
    InhibitShortcuts = 13,
};

class SceneEventsApi {
public:
    virtual ~SceneEventsApi() = default;
    // Marks the kind for the next advance; a second raise in the same frame changes nothing.
    virtual void raise(SceneEventType kind) = 0;
    // Whether the kind was raised before the last advance.
    virtual bool happened(SceneEventType kind) = 0;
};

class SceneEvents final : public SceneEventsApi {
public:
    void raise(SceneEventType kind) override { pending_.insert(static_cast<i32>(kind)); }
    bool happened(SceneEventType kind) override { return current_.count(static_cast<i32>(kind)) != 0; }
    // current := pending; pending emptied. The scene calls it at the end of its update.
    void advanceFrame() {
        current_.swap(pending_);
        pending_.clear();
    }

private:
    std::unordered_set<i32> current_;
    std::unordered_set<i32> pending_;
};

} // namespace Kavo
