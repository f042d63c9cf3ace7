#include "engine/crash_handler_info.h"

#include "crash_handler/crash_handling.h"
#include "graphics/gl/global.h"
#include "utils/build_info.h"

namespace Kavo {

static crash_handling::AppInfo app_info(ApplicationType type) {
    crash_handling::AppInfo info{};
    info.application_name = application_type_name(type);
    info.build_time = build_time();
    info.git_hash = build_git_hash();
    info.graphics_vendor = gl_vendor_text;
    info.graphics_renderer = gl_renderer_text;
    info.graphics_version = gl_version_text;
    return info;
}

bool start_crash_handler(ApplicationType type) {
    const crash_handling::AppInfo info = app_info(type);
    return crash_handling::start(&info);
}

bool update_crash_handler_info(ApplicationType type) {
    const crash_handling::AppInfo info = app_info(type);
    return crash_handling::update_info(&info);
}

} // namespace Kavo
