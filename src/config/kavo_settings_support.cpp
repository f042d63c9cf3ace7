#include "config/kavo_settings_support.h"

#include <algorithm>
#include <cstring>

#include "config/settings_text_limits.h"
#include "utils/picture_limits.h"

namespace Kavo::Config {

void apply_decoded_pictures_total(const KavoSettings& settings) {
    set_decoded_pictures_total(i64{settings.decoded_pictures_total_mib} << 20);
}

void apply_document_bounds(const KavoSettings& settings) {
    set_max_settings_list_records(static_cast<size_t>(settings.max_document_records));
    set_max_settings_total(static_cast<size_t>(settings.max_document_settings));
}

LogSettings to_log_settings(const KavoSettingsLog& log) {
    LogSettings out;
    out.level = static_cast<i32>(log.level);
    out.filename = log.filename;
    out.use_stderr = log.use_stderr;
    out.use_syslog = log.use_syslog;
    out.filters.clear();
    out.filters.reserve(log.filters.size());
    for (const FilterSetting& filter : log.filters) {
        out.filters.push_back(LogFilter{filter.module, static_cast<i32>(filter.level)});
    }
    out.retention_days = log.retention_days;
    return out;
}

bool upgrade_kavo_settings(KavoSettings* settings) {
    if (settings->config_version > 1) {
        return false;
    }
    settings->config_version = 2;
    std::vector<FilterSetting>& filters = settings->log.filters;
    const bool present = std::any_of(filters.begin(), filters.end(),
                                     [](const FilterSetting& f) { return f.module == kWireguardLogModule; });
    if (!present) {
        filters.push_back(FilterSetting{kWireguardLogModule, LogLevel::error});
    }
    return true;
}

u16 configurator_port(const KavoSettings& settings) {
    return static_cast<u16>(std::clamp(settings.configurator_port, 0, 65535));
}

} // namespace Kavo::Config
