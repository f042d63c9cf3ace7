#pragma once
// The plug-ins panel: bound libraries and what they registered (with a
// warning under every uuid shown twice), global instances, the plug-in
// folders, the hot reload switch; and one section per global instance.
// Render thread, inside an ImGui frame.

#include <string>
#include <vector>

namespace Kavo {

class GuiOpenFile;
class PluginManager;

struct PluginPanelLine {
    enum class Kind { heading, library, type, warning };
    Kind kind = Kind::heading;
    std::string text;
    std::string tooltip;
};

// The tree of program and project libraries with their entity and capture
// types; a uuid listed before (entity and capture uuids in one list) gets the
// three warning lines under it.
std::vector<PluginPanelLine> plugin_panel_lines(const PluginManager& manager);

// What the panel edits beside the manager (the application's and the
// project's settings; null pointers hide their rows).
struct PluginPanelInputs {
    std::string applicationName;                      // "Kavo Zirodava"
    std::string workingFolder;                        // first program folder
    std::string* additionalPluginPath = nullptr;      // application settings
    std::string projectPath;                          // "" without a project
    std::vector<std::string>* projectPaths = nullptr; // the project's plugin_dll_paths
    std::string projectFolder;                        // base the paths resolve against
    bool* hotReloading = nullptr;                     // application settings
    bool hotReloadAtStart = false;                    // the flag the engine took at start
    GuiOpenFile* folderDialog = nullptr;              // folder picker of the path fields
};

void draw_plugins_panel(PluginManager& manager, PluginPanelInputs& inputs, bool withSection);
void draw_global_entity_guis(PluginManager& manager);

} // namespace Kavo
