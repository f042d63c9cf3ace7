#pragma once
// The window factory's first step: window settings saved by older versions
// mark per-monitor rendering with the flag per_monitor_projections; today
// that is the rendering mode separate_projections. The flag is cleared, so
// the next save writes the new form only.

#include "config/kavo_settings.h"

namespace Kavo {

// True when the settings were changed.
bool upgrade_legacy_window_settings(Config::KavoSettingsWindow& window);

} // namespace Kavo
