#pragma once
// What a recording entity's "Raw Recording (solo)" section needs of the
// program (the engine's recording manager): whether the project records, the
// mark of the entity that records alone, and the project it records into.
// Apart from the section (raw_recorder_panel.h) so that the recording
// manager, which answers it, does not depend on the GUI.
//
// Render thread only.

#include <string>

#include "config/project_settings.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class RawRecorderPanelHost {
public:
    virtual ~RawRecorderPanelHost() = default;
    // A project recording runs.
    virtual bool isRecording() const = 0;
    // True when an entity records alone; *isThisOne tells whether it is `entity`.
    virtual bool getSoloRecording(const Uuid& entity, bool* isThisOne) const = 0;
    virtual void setSoloRecording(bool set, const Uuid& entity) = 0;
    virtual Config::ProjectSettings& soloProjectSettings() = 0;
    // Folder of the open project file ending in "/", or "" without one.
    virtual std::string soloProjectFolder() = 0;
    // The application's `create_full_project_files`.
    virtual bool soloWriteDefaults() = 0;
    // Free bytes of the folder's disk; false when they cannot be read.
    virtual bool soloFreeDiskSpace(const std::string& folder, u64* bytes);
};

} // namespace Kavo
