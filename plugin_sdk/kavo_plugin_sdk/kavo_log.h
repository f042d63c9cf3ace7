#pragma once
// Logging of a plug-in library into the host's log. Every line goes through
// the host's plugin_log_ex (global table offset 24) with the format "%s", so
// percent signs in a message arrive unchanged. Lines before registration, or
// without a host log function, are lost. All filtering is the host's.
//
// Per library (hidden): each plug-in has its own sink and table pointer.

#include <cstdint>
#include <string>

namespace kavo_sdk {

enum class LogLevel : int32_t { trace = 0, debug = 1, info = 2, warning = 3, error = 4 };

// Installs the sink once per library. False when a sink is already registered
// (the library was registered twice).
bool start_logging(const void* globalFunctions);
// The stored global function table (null before registration).
const void* global_functions();

// One record: module path as tag, source file and line (empty/0 when absent).
void log_record(LogLevel level, const std::string& tag, const std::string& file, int32_t line,
                const std::string& message);
// printf-style convenience.
void log_format(LogLevel level, const char* tag, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// NUL-free text for the host: trailing NULs dropped; false when one remains inside.
bool to_c_text(const std::string& text, std::string* out);

} // namespace kavo_sdk

#define KAVO_SDK_LOG(level, tag, ...) ::kavo_sdk::log_format((level), (tag), __FILE__, __LINE__, __VA_ARGS__)
