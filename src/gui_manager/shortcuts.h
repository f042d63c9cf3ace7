#pragma once
// Kavo::Shortcuts: the program's global keyboard shortcuts (stored in the
// application settings' shortcut_settings): the per-frame handler, the
// "Keyboard Shortcuts" settings GUI and the text of a shortcut. Keeps no
// state of its own. Render thread only.

#include <memory>
#include <string>

#include "config/kavo_settings.h"

namespace Kavo {

class GuiHost;
class GuiManager;

// "Ctrl+Shift+A", "Alt+Enter", "PrintScreen"; empty for key -1. A key code
// outside GLFW's set is named "Unknown".
std::string shortcut_to_string(const Config::KeyboardShortcut& shortcut);

class Shortcuts {
public:
    static std::unique_ptr<Shortcuts> create() { return std::make_unique<Shortcuts>(); }
    // Runs the actions whose shortcut was pressed this frame.
    void update(GuiHost& host, GuiManager* gui);
    // The "Keyboard Shortcuts" tree node of the application settings.
    static void drawGui(Config::ShortcutSettings& settings);
};

} // namespace Kavo
