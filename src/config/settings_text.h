#pragma once
// Renders a libconfig tree as text, byte for byte as libconfig's own writer
// does with the options of every settings file (semicolon separators, colon
// assignment for groups and other settings, tab width 4), into memory and
// several times faster: saving a project is dominated by this step.

#include <libconfig.h>

#include <string>

namespace Kavo::Config {

// Indentation of one nesting level in every settings file.
inline constexpr unsigned short kSettingsTabWidth = 4;

// The whole document below `root` (the root setting of a config_t).
void render_settings_text(const config_setting_t* root, std::string* out);

} // namespace Kavo::Config
