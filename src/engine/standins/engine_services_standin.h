#pragma once
// Stand-ins for the small engine services, the change history and the
// library start-up that are built on their own branch. Same names and the
// operations the engine calls, nothing more; they go when that work lands.
//
//   BandwidthModeStore      holds the mode (0 High).
//   EntityMessages          nothing to clear yet.
//   ExclusiveStartScheduler grants nothing, holds nothing.
//   UndoHistory             records nothing (UndoHost is the real seam).
//   init_libraries          logs that no library is started.

#include <memory>

#include "config/project_settings.h"
#include "utils/types.h"

namespace Kavo {

class BandwidthModeStore {
public:
    struct New {
        static BandwidthModeStore create();
    };
    bool isValid() const { return valid_; }
    void reset() { valid_ = false; }
    void set(i32 mode) { mode_ = mode; }
    i32 get() const { return mode_; }

private:
    bool valid_ = false;
    i32 mode_ = 0;
};

class EntityMessages {
public:
    struct New {
        static EntityMessages create();
    };
    bool isValid() const { return valid_; }
    void reset() { valid_ = false; }
    void clear() {}

private:
    bool valid_ = false;
};

class ExclusiveStartScheduler {
public:
    struct New {
        static ExclusiveStartScheduler create();
    };
    bool isValid() const { return valid_; }
    void reset() { valid_ = false; }
    void update() {}

private:
    bool valid_ = false;
};

struct UndoRequest {
    bool undo = false;
    bool redo = false;
};

class UndoHost {
public:
    virtual ~UndoHost() = default;
    virtual Config::ProjectSettings& getProjectSettings() = 0;
    virtual void requestProjectSettings(const Config::ProjectSettings& settings) = 0;
    virtual UndoRequest getUndoRequest() = 0;
    virtual r64 nowSeconds() = 0;
};

class UndoHistory {
public:
    struct New {
        static UndoHistory create();
    };
    bool isValid() const { return valid_; }
    void reset() { valid_ = false; }
    void update(UndoHost& /*host*/) {}
    bool canUndo() const { return false; }
    bool canRedo() const { return false; }

private:
    bool valid_ = false;
};

bool init_libraries(bool headless);
void deinit_libraries(bool headless);

} // namespace Kavo
