#pragma once
// kavo_crash_handler::CrashInfo: what the server is told about the program, so
// that a dump can be matched to its build and graphics driver.

#include <string>

namespace kavo_crash_handler {

struct CrashInfo {
    std::string application_name;
    std::string git_hash;
    std::string build_time;
    std::string graphics_vendor;
    std::string graphics_renderer;
    std::string graphics_version;
    // The client always reports these fixed values.
    bool crashed_outside_kavo = false;
    std::string crashed_in = "unknown";
    std::string hostname = "unknown";

    // One compact JSON object (no spaces or line breaks), keys in the order
    // above; invalid UTF-8 in the texts becomes U+FFFD.
    std::string toJson() const;
};

} // namespace kavo_crash_handler
