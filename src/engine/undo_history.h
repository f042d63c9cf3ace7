#pragma once
// Kavo::UndoHistory: undo and redo over every edit of the open project.
//
// It records no operations. Once per frame `update` compares the live
// ProjectSettings with a snapshot of the previous frame (the generated diff),
// turns differences into steps and restores whole project copies on undo and
// redo. Edits of fields the schema marks `merge` (positions, rotations,
// colours...) that go on over consecutive frames, or that repeat the same set
// of fields within 4 s, make one step: a drag is one step. A structural edit
// (a field without `merge`, or a vector whose length changed) always opens a
// step of kind Rebuild, which is restored through the host's deferred project
// replacement so that every scene is recreated.
//
// The history never sees the engine: it reaches the live project, the
// deferred replacement, this frame's undo/redo requests and the clock through
// UndoHost, so it builds and tests alone.
//
// Thread: render thread only (update, canUndo, canRedo, reset). No locks.

#include <memory>
#include <vector>

#include "config/project_settings.h"
#include "utils/types.h"

namespace Kavo {

// Undo and redo asked for in this frame.
struct UndoRequest {
    bool undo = false;
    bool redo = false;
};

// What the frame's input says; undo_request_from_input turns it into requests.
struct UndoInput {
    bool zPressed = false; // Z went down this frame
    bool ctrlHeld = false;
    bool shiftHeld = false;
    bool altHeld = false;
    bool superHeld = false;
    bool guiVisible = false;       // GuiManager::isGuiVisible
    bool guiWantsKeyboard = false; // a text field or other widget owns keyboard input
    bool undoEventRaised = false;  // the Edit menu's "Undo" scene event (id 3)
    bool redoEventRaised = false;  // the Edit menu's "Redo" scene event (id 4)
};

// Scene event ids the Edit menu raises for its "Undo" / "Redo" entries.
inline constexpr i32 kUndoSceneEvent = 3;
inline constexpr i32 kRedoSceneEvent = 4;

// Ctrl+Z undoes and Ctrl+Shift+Z redoes (Alt and Super not held) while the GUI
// is shown and no widget owns the keyboard; the menu's events always count.
UndoRequest undo_request_from_input(const UndoInput& input);

// What the history needs of its owner (the engine).
class UndoHost {
public:
    virtual ~UndoHost() = default;
    // The live project record; read every frame, assigned by in-place restores.
    virtual Config::ProjectSettings& getProjectSettings() = 0;
    // Deferred replacement of the whole project, recreating every scene.
    virtual void requestProjectSettings(const Config::ProjectSettings& settings) = 0;
    // Undo and redo asked for in this frame (see undo_request_from_input).
    virtual UndoRequest getUndoRequest() = 0;
    // Seconds on a monotonic clock: the merge window's time base.
    virtual r64 nowSeconds() = 0;
};

// One restorable state: the project as it was before an edit.
struct UndoStep;

class UndoHistory {
public:
    enum class StepKind : i32 {
        InPlace = 0, // assigned over the live record; running scenes keep their objects
        Rebuild = 1, // handed to requestProjectSettings; every scene is recreated
    };

    // Consecutive edits of the same mergeable fields merge within this window.
    static constexpr r64 kMergeWindowSeconds = 4.0;
    // Steps kept on each of the undo and redo stacks; the oldest go first.
    static constexpr i32 kMaxSteps = 64;

    struct New {
        // A fresh, empty history; empty handle when allocation fails.
        static UndoHistory create();
    };

    UndoHistory();
    ~UndoHistory();
    UndoHistory(UndoHistory&& other) noexcept;
    UndoHistory& operator=(UndoHistory&& other) noexcept;
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    // Drops the implementation (the handle becomes empty).
    void reset();

    // The per-frame step. The first call only snapshots the live project.
    void update(UndoHost& host);

    // A step that is pending (an edit still going on) does not count.
    bool canUndo() const;
    bool canRedo() const;

    // --- Inspection (tests, diagnostics) ---
    i32 undoCount() const;
    i32 redoCount() const;
    bool hasPendingStep() const;
    // Kind of the step that an undo (redo) would apply; InPlace when none.
    StepKind undoTopKind() const;
    StepKind redoTopKind() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

struct UndoStep {
    UndoHistory::StepKind kind = UndoHistory::StepKind::InPlace;
    Config::ProjectSettings settings;
};

// Merge key of one frame's retained changes: a hash of the set of distinct
// field descriptors, 0 only for an empty set. Repeating a field (the same field
// of two entities) does not change the key, and no pair of fields cancels out.
u64 undo_merge_key(const std::vector<const Config::FieldDescriptor*>& fields);

} // namespace Kavo
