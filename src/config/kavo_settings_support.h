#pragma once
// What the application core does with kavo.conf beyond loading and saving:
// the hand-over of the log group to the logger, the layout upgrade, the
// clamped configurator port, the decoded-picture total, and saving only when
// the live record changed.

#include <vector>

#include "config/kavo_settings.h"
#include "utils/log.h"

namespace Kavo::Config {

// Module root under which the WireGuard implementation logs; the upgrade adds
// a filter for it at error level.
inline constexpr const char* kWireguardLogModule = "wireguard";

// The plain copy of the log group that the logger takes (it sits below the
// settings layer and knows nothing of the generated records).
LogSettings to_log_settings(const KavoSettingsLog& log);

// Files of layout version 1 or less: sets version 2 and appends an error-level
// filter for the WireGuard module unless one names it exactly. True when the
// record changed (the caller then rewrites the file with every field).
bool upgrade_kavo_settings(KavoSettings* settings);

// configurator_port limited to 0..65535, the range a port can take.
u16 configurator_port(const KavoSettings& settings);

// Hands decoded_pictures_total_mib to the decoded-picture total
// (utils/picture_limits.h); at the start and at every update, so an edit or
// a reloaded file counts for the next picture.
void apply_decoded_pictures_total(const KavoSettings& settings);
// Hands max_document_records and max_document_settings to the settings-text
// bounds (settings_text_limits.h), at the same times: later documents are
// held to them.
void apply_document_bounds(const KavoSettings& settings);

// Writes `live` to `path` when it differs from `lastSaved`, and only after a
// successful write takes it as the new last-saved copy: a failed save stays
// pending and is retried on the next call.
enum class SaveResult { unchanged, saved, failed };

template <typename T>
SaveResult save_if_changed(const T& live, T* lastSaved, const char* path, bool writeDefaults) {
    std::vector<Change> changes;
    live.diff(*lastSaved, &changes);
    if (changes.empty()) {
        return SaveResult::unchanged;
    }
    if (!live.save(path, writeDefaults)) {
        return SaveResult::failed;
    }
    *lastSaved = live;
    return SaveResult::saved;
}

} // namespace Kavo::Config
