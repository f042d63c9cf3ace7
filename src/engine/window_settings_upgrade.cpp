/*
 * Replaces the old flag with its rendering mode, overriding any mode already set; a second call
 * changes nothing.
 */
#include "engine/window_settings_upgrade.h"

namespace Kavo {

bool upgrade_legacy_window_settings(Config::KavoSettingsWindow& window) {
    if (!window.per_monitor_projections) {
        return false;
    }
    window.per_monitor_projections = false;
    window.rendering_mode = Config::RenderingMode::separate_projections;
    return true;
}

} // namespace Kavo
