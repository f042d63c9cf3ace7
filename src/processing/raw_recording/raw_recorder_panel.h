#pragma once
// The "Raw Recording (solo)" section of a recording entity's property panel:
// starts and stops a recording of that one entity (named "solo", into the
// entity's folder, else the project's default folder, else the project's
// own folder), edits the entity's recorder options while it does not record,
// and shows what the recorder has done (failure, dropped pictures, rate, free
// space of the folder's disk).
//
// A solo recording and a project recording exclude each other: the section
// offers no stop while the recording manager records the project, and no
// start while another entity records alone. The manager keeps the mark of the
// entity that records alone (RawRecorderPanelHost).
//
// Render thread only.

#include <string>

#include "config/entity_settings.h"
#include "config/project_settings.h"
#include "gui/gui_open_file.h"
#include "processing/raw_recording/raw_recorder.h"
#include "processing/raw_recording/raw_recorder_panel_host.h"
#include "utils/uuid.h"

namespace Kavo {

class RawRecorderPanel {
public:
    // The section as a tree node. Without a host (a program without a
    // recording manager) it shows the recorder's state and offers no start.
    void draw(RawRecorder& recorder, RawRecorderPanelHost* host, Config::EntitySettings& entity);

    // What "Start Recording" does: records the entity alone as "solo" into
    // its resolved folder with its own options, and marks it as the entity
    // that records alone. False (no mark) when the recording did not start.
    bool startSolo(RawRecorder& recorder, RawRecorderPanelHost& host, const Config::EntitySettings& entity);
    // What "Stop Recording" does: stops the recorder and clears the mark.
    void stopSolo(RawRecorder& recorder, RawRecorderPanelHost& host, const Config::EntitySettings& entity);

    // The folder of the last solo recording started here.
    const std::string& recordingFolder() const { return recordingFolder_; }

private:
    GuiOpenFile folderPicker_;
    std::string recordingFolder_;
};

} // namespace Kavo
