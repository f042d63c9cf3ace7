#pragma once
// Process-wide logging.
//
// Engine code logs through the KAVO_LOG_* macros, which pass the source file as
// compiled ("src/engine/engine.cpp"), the function and the line. The network
// side, the crash handler and other support modules log with a module path as
// tag through KAVO_TAG_LOG (or the record facade of utils/log_bridge.h).
//
// Each call is filtered by a threshold per tag (the settings' filters: an
// exact tag match first, else the last filter whose text occurs in the tag,
// else `level`), composed into one line and written to the daily log file
// "log_<app>_YYYY-MM-DD.txt" (set aside as ".1.txt", ".2.txt" ... when it
// reaches its size cap) and, when use_stderr is set, to a coloured
// console on standard error, as "2026-05-01T12:00:00.123Z [ERROR] <line>\r\n"
// in UTC. New lines are copied to the attached GUI console, which counts
// repeats. Before log_init() lines go to standard error unformatted.
//
// Any thread may log; one process-wide mutex serialises the core. Nothing
// called while it is held may log.

#include <cstdarg>
#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

enum class LogLevel : i32 {
    trace = 0,
    debug = 1,
    info = 2,
    warn = 3,
    error = 4,
    critical = 5,
    none = 6,
    last = 7
};

struct LogFilter {
    std::string module; // a tag, or a part of one
    i32 level = 2;
};

// The per-tag thresholds a fresh kavo.conf starts with: the module roots of
// the support libraries, in a fixed order (README.md lists what each is).
std::vector<LogFilter> log_default_filters();

// Plain copy of the `log` group of kavo.conf; the settings layer converts its
// generated record into this so that the logger stays below it.
struct LogSettings {
    i32 level = 2;
    std::string filename;
    bool use_stderr = true;
    bool use_syslog = false;
    std::vector<LogFilter> filters = log_default_filters();
    i32 retention_days = 30; // dated files kept, and age in days of old ones deleted at start
    // A day's file that reaches this size is set aside and a new one begun
    // (log_file_sink.h); not stored in kavo.conf.
    u64 max_file_bytes = u64{64} << 20;
};

// The GUI console the logger copies new lines to (implemented by the GUI).
class LogConsole {
public:
    virtual ~LogConsole() = default;
    // kind: 0 info, 1 warning, 2 error
    virtual void addEntry(const char* text, const char* time, i32 kind) = 0;
    virtual void setNewestEntryCount(i32 count) = 0;
};

// --- Level entry points: (file, function, line, printf format, ...) ---
void log_trace(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void log_debug(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void log_info(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void log_warning(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void log_error(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// --- Core ---
// function may be null; line -1 means "no line".
void log_write(int level, const char* file, const char* function, int line, const char* tag,
               const char* format, va_list args);
void log_write_with_tag(int level, const char* file, const char* function, int line, const char* tag,
                        const char* format, ...) __attribute__((format(printf, 6, 7)));
// Logs "errno(%i): %s" at error level.
void log_errno(const char* file, const char* function, int line);

// --- Lifecycle and settings ---
// Only the first call counts. app_tag: application name in lower case, spaces
// as '_'. A log file that cannot be opened is reported on standard error and
// the lines go to standard error instead; start-up goes on.
void log_init(const LogSettings* settings, const char* app_tag);
// Level and filters take effect at once; filename, use_stderr and
// retention_days at the next start. Clears the filter hit counts.
void log_update_settings(const LogSettings* settings);
void log_set_console(LogConsole* console);
void log_clear_console();
void log_force_new_console_entry();
i32 log_filter_hits(const char* module);
// "Trace" .. "None" for 0..6; any other value aborts with "Bad Enum".
const char* log_level_name(int level);
// Writes buffered lines out now. Warnings and errors are written at once;
// other lines wait at most 3 seconds for the library's flusher.
void log_flush();
// The crash handler's flush, on the crashing thread before the process ends:
// writes buffered lines out unless the logger is busy (the crashing thread may
// be the one holding it), in which case it gives up rather than wait.
void log_flush_after_crash();
// The log file in use (empty before log_init or when it could not be opened).
std::string log_file_path();

} // namespace Kavo

#define KAVO_LOG_TRACE(...) ::Kavo::log_trace(__FILE__, __func__, __LINE__, __VA_ARGS__)
#define KAVO_LOG_DEBUG(...) ::Kavo::log_debug(__FILE__, __func__, __LINE__, __VA_ARGS__)
#define KAVO_LOG_INFO(...) ::Kavo::log_info(__FILE__, __func__, __LINE__, __VA_ARGS__)
#define KAVO_LOG_WARN(...) ::Kavo::log_warning(__FILE__, __func__, __LINE__, __VA_ARGS__)
#define KAVO_LOG_ERROR(...) ::Kavo::log_error(__FILE__, __func__, __LINE__, __VA_ARGS__)
#define KAVO_LOG_ERRNO() ::Kavo::log_errno(__FILE__, __func__, __LINE__)

// Support-module logging: level 0..4, tag = module path ("net::link::receiver").
#define KAVO_TAG_LOG(level, tag, ...)                                                                        \
    ::Kavo::log_write_with_tag((level), __FILE__, nullptr, __LINE__, (tag), __VA_ARGS__)
