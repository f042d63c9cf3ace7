/*
 * Serializes a CrashInfo into the JSON text that CrashHandler sends as the payload of a crash
 * information message.
 */
#include "crash_handler/crash_info.h"

#include <nlohmann/json.hpp>

namespace kavo_crash_handler {

std::string CrashInfo::toJson() const {
    // ordered_json keeps insertion order, which the server's readers rely on.
    nlohmann::ordered_json j;
    j["application_name"] = application_name;
    j["git_hash"] = git_hash;
    j["build_time"] = build_time;
    j["graphics_vendor"] = graphics_vendor;
    j["graphics_renderer"] = graphics_renderer;
    j["graphics_version"] = graphics_version;
    j["crashed_outside_kavo"] = crashed_outside_kavo;
    j["crashed_in"] = crashed_in;
    j["hostname"] = hostname;
    // Indent -1 selects the single-line form. The replace handler is needed because the default
    // strict one throws on invalid UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace kavo_crash_handler
