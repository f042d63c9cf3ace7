#pragma once
// Kavo::RecordingManagerPanel: the "Raw Recording" tab of a recording
// manager: start and stop, the recordable entities with their rates, the
// destination folder, the recordings made here, the recording options, and
// on a player the controls of the remote streamer's recording. Apart from
// the manager, which records and answers its peer without the GUI.
//
// Render thread only.

#include "gui/gui_open_file.h"
#include "services/recording_manager/recording_manager.h"

namespace Kavo {

class RecordingManagerPanel {
public:
    // One frame of the tab.
    void draw(RecordingManager& manager);

private:
    void drawRemote(RecordingManager& manager);

    GuiOpenFile folderPicker_;
    // The player asks the streamer for its settings each time the remote
    // controls open.
    bool askForSettings_ = true;
};

} // namespace Kavo
