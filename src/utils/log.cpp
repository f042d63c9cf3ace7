// Minimal logger core: composes the line text and writes it to standard error.
// The full logger (settings, filters, file sink, GUI console) replaces this.
#include "utils/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "utils/kavo_assert.h"

namespace Kavo {

namespace {
std::mutex g_log_mutex;

const char* base_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}
} // namespace

void log_write(int level, const char* file, const char* function, int line, const char* tag, const char* format,
               va_list args) {
    (void)level;
    std::lock_guard<std::mutex> lock(g_log_mutex);
    static thread_local char message[32768];
    static thread_local char text[32768];
    vsnprintf(message, sizeof(message), format, args);
    if (!tag || !*tag) {
        tag = file;
    }
    char l1[1024];
    char l2[1024];
    if (line == -1) {
        snprintf(l1, sizeof(l1), "%s", base_name(file));
        snprintf(l2, sizeof(l2), "%s", tag);
    } else {
        snprintf(l1, sizeof(l1), "%s:%d", base_name(file), line);
        snprintf(l2, sizeof(l2), "%s:%d", tag, line);
    }
    if (std::strcmp(tag, file) == 0) {
        if (function) {
            snprintf(text, sizeof(text), "%s %s() %s", l2, function, message);
        } else {
            snprintf(text, sizeof(text), "%s %s", l2, message);
        }
    } else if (function) {
        snprintf(text, sizeof(text), "%s %s:%s() %s", tag, l1, function, message);
    } else {
        snprintf(text, sizeof(text), "%s %s %s", tag, l1, message);
    }
    fputs(text, stderr);
    fputs("\n", stderr);
}

#define KAVO_DEFINE_LEVEL(name, level)                                                                         \
    void name(const char* file, const char* function, int line, const char* format, ...) {                     \
        va_list args;                                                                                          \
        va_start(args, format);                                                                                \
        log_write(level, file, function, line, file, format, args);                                            \
        va_end(args);                                                                                          \
    }
KAVO_DEFINE_LEVEL(log_trace, 0)
KAVO_DEFINE_LEVEL(log_debug, 1)
KAVO_DEFINE_LEVEL(log_info, 2)
KAVO_DEFINE_LEVEL(log_warning, 3)
KAVO_DEFINE_LEVEL(log_error, 4)
#undef KAVO_DEFINE_LEVEL

void log_write_with_tag(int level, const char* file, const char* function, int line, const char* tag,
                        const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_write(level, file, function, line, tag, format, args);
    va_end(args);
}

void log_errno(const char* file, const char* function, int line) {
    int e = errno;
    char buffer[2048];
    snprintf(buffer, sizeof(buffer), "%s", strerror(e));
    log_error(file, function, line, "errno(%i): %s", e, buffer);
}

void log_init(const LogSettings*, const char*) {}
void log_update_settings(const LogSettings*) {}
void log_set_console(LogConsole*) {}
void log_clear_console() {}
void log_force_new_console_entry() {}
i32 log_filter_hits(const char*) { return 0; }

const char* log_level_name(int level) {
    static const char* names[] = {"Trace", "Debug", "Info", "Warn", "Error", "Critical", "None"};
    if (level < 0 || level > 6) {
        dump_core_and_abort("Bad Enum");
    }
    return names[level];
}

} // namespace Kavo
