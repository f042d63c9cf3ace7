// The process-wide logger core: filtering, line composition, the spdlog
// sinks, the GUI console copy and the bridge of the support modules.
#include "utils/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dup_filter_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/checked_cast.h"
#include "platform/loaded_modules.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/log_bridge.h"
#include "utils/log_file_sink.h"
#include "utils/path.h"

// Truncation to the fixed line buffers is intended: over-long messages and
// lines are cut at 32,767 characters.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace Kavo {

std::vector<LogFilter> log_default_filters() {
    // One entry per support library role, in this order; the two roots that
    // end in "::" must not match longer names that merely start the same.
    return {
        {"http2::", 2},         // HTTP/2 protocol
        {"event_listener", 2},  // readiness signalling of the HTTP client
        {"asio", 2},            // asynchronous I/O runtime
        {"actor", 2},           // actor framework
        {"websocket", 2},       // WebSocket
        {"web_server", 2},      // web server framework
        {"tls", 2},             // TLS (OpenSSL wrapper)
        {"socket", 2},          // non-blocking socket layer beneath the runtime
        {"http_client", 2},     // HTTP client
        {"http", 2},            // HTTP implementation
        {"net", 2},             // our network library: link, lltp, fec, p2p, tunnel
        {"rtsp::", 2},          // RTSP client
        {"wireguard", 4},       // WireGuard implementation
        {"plugin_sdk::gui", 2}, // immediate-mode GUI of the plug-in SDK
    };
}

namespace {

constexpr std::size_t kLineBufferSize = 32768;
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%eZ [%l] %v";

struct LogState {
    LogSettings settings;
    std::shared_ptr<spdlog::logger> logger;
    std::string file_path; // empty when the file could not be opened
    std::map<std::string, i32> filter_hits;
    LogConsole* console = nullptr;
    std::string last_message;
    i32 repeat_count = 1;
    bool force_new_entry = false;
};

// Exists from program start, before the state; guards everything below.
std::mutex g_mutex;
LogState* g_state = nullptr; // created once by log_init, never destroyed

// Warnings and errors logged before log_init (kavo.conf is read before the
// log file can be named, and what is wrong in it belongs in the file): held
// here, at most kMaxEarlyLines, and written to the file when it opens.
constexpr std::size_t kMaxEarlyLines = 256;
std::vector<std::pair<int, std::string>> g_early_lines;

// Composition buffers. Used only while g_mutex is held, so one pair serves
// every thread without taking 64 KiB of each thread's stack.
char g_message[kLineBufferSize];
char g_line[kLineBufferSize];

const char* base_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

// The level texts of file and console lines.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        static constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO", "WARN",
                                                     "ERROR", "CRIT",  "OFF"};
        const auto index = static_cast<std::size_t>(msg.level);
        const std::string_view name = index < 7 ? names[index] : std::string_view("OFF");
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\r\n");
    formatter->add_flag<LevelFlag>('l').set_pattern(kPattern);
    return formatter;
}

// Threshold for a lookup tag: exact match ends the walk, otherwise the last
// substring match wins. Counts a hit for the remembered filter.
i32 threshold_for(LogState& state, const char* lookup_tag) {
    i32 threshold = state.settings.level;
    const LogFilter* matched = nullptr;
    const std::size_t tag_length = std::strlen(lookup_tag);
    for (const LogFilter& filter : state.settings.filters) {
        if (filter.module.empty()) {
            continue;
        }
        if (filter.module.size() == tag_length &&
            std::memcmp(filter.module.data(), lookup_tag, tag_length) == 0) {
            threshold = filter.level;
            matched = &filter;
            break;
        }
        if (std::strstr(lookup_tag, filter.module.c_str()) != nullptr) {
            threshold = filter.level;
            matched = &filter;
        }
    }
    if (matched) {
        state.filter_hits[matched->module] += 1;
    }
    return threshold;
}

void compose_line(const char* file, const char* function, int line, const char* tag, const char* message) {
    const char* base = base_name(file);
    char l1[1024];
    char l2[1024];
    if (line == -1) {
        std::snprintf(l1, sizeof(l1), "%s", base);
        std::snprintf(l2, sizeof(l2), "%s", tag);
    } else {
        std::snprintf(l1, sizeof(l1), "%s:%d", base, line);
        std::snprintf(l2, sizeof(l2), "%s:%d", tag, line);
    }
    if (std::strcmp(tag, file) == 0) {
        if (function) {
            std::snprintf(g_line, sizeof(g_line), "%s %s() %s", l2, function, message);
        } else {
            std::snprintf(g_line, sizeof(g_line), "%s %s", l2, message);
        }
    } else if (function) {
        std::snprintf(g_line, sizeof(g_line), "%s %s:%s() %s", tag, l1, function, message);
    } else {
        std::snprintf(g_line, sizeof(g_line), "%s %s %s", tag, l1, message);
    }
}

const char* console_prefix(int level) {
    switch (level) {
    case 0:
        return "[TRACE] %s";
    case 1:
        return "[DEBUG] %s";
    case 2:
        return "[INFO] %s";
    case 3:
        return "[WARN] %s";
    case 4:
        return "[ERROR] %s";
    default:
        return "[CRIT] %s";
    }
}

i32 console_kind(int level) {
    if (level <= 2) {
        return 0;
    }
    return level == 3 ? 1 : 2;
}

} // namespace

void log_write(int level, const char* file, const char* function, int line, const char* tag,
               const char* format, va_list args) {
    if (!file) {
        file = "";
    }
    std::unique_lock<std::mutex> lock(g_mutex);
    LogState* state = g_state;
    const char* lookup_tag = (tag && *tag) ? tag : file;
    const i32 threshold = state ? threshold_for(*state, lookup_tag) : 0;
    if (level < threshold) {
        return;
    }

    std::vsnprintf(g_message, sizeof(g_message), format ? format : "", args);
    compose_line(file, function, line, tag ? tag : "", g_message);

    if (!state) {
        // One line each: lines that ran together would be unreadable.
        std::fputs(g_line, stderr);
        std::fputc('\n', stderr);
        if (level >= 3 && level <= 5 && g_early_lines.size() < kMaxEarlyLines) {
            g_early_lines.emplace_back(level, g_line);
        }
        return;
    }

    const std::size_t message_length = std::strlen(g_message);
    if (state->last_message.size() == message_length &&
        std::memcmp(state->last_message.data(), g_message, message_length) == 0) {
        state->repeat_count += 1;
        if (state->console) {
            state->console->setNewestEntryCount(state->repeat_count);
        }
    } else {
        state->repeat_count = 1;
        state->last_message.assign(g_message, message_length);
    }
    if (state->force_new_entry) {
        state->repeat_count = 1;
        if (state->console) {
            state->console->setNewestEntryCount(1);
        }
        state->force_new_entry = false;
    }

    if (level >= 0 && level <= 5 && state->logger) {
        state->logger->log(static_cast<spdlog::level::level_enum>(level),
                           spdlog::string_view_t(g_line, std::strlen(g_line)));
    }

    if (state->console && state->repeat_count == 1) {
        if (level > 6 || level < 0) {
            // The abort logs through this core: release the mutex first.
            lock.unlock();
            dump_core_and_abort("Invalid enum value");
        }
        if (level != 6) {
            char entry[kLineBufferSize + 16];
            std::snprintf(entry, sizeof(entry), console_prefix(level), g_line);
            const std::string time = time_stamp_iso();
            state->console->addEntry(entry, time.c_str(), console_kind(level));
        }
    }
}

#define KAVO_DEFINE_LEVEL(name, level)                                                                       \
    void name(const char* file, const char* function, int line, const char* format, ...) {                   \
        va_list args;                                                                                        \
        va_start(args, format);                                                                              \
        log_write(level, file, function, line, file, format, args);                                          \
        va_end(args);                                                                                        \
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
    const int e = errno;
    char buffer[2048];
    std::snprintf(buffer, sizeof(buffer), "%s", std::strerror(e));
    log_error(file, function, line, "errno(%i): %s", e, buffer);
}

void log_init(const LogSettings* settings, const char* app_tag) {
    KAVO_ASSERT(settings != nullptr);
    KAVO_ASSERT(app_tag != nullptr);
    // Range checks first: they abort, and the abort logs through this core.
    const u16 max_files = KAVO_CAST(u16, settings->retention_days);
    const u32 retention_days = KAVO_CAST(u32, settings->retention_days);

    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_state) {
        return;
    }
    const std::string data_dir = get_user_data_dir();
    const std::string file_name =
        !settings->filename.empty() ? settings->filename : data_dir + "log_" + std::string(app_tag) + ".txt";

    auto* state = new LogState();
    state->settings = *settings;

    std::vector<spdlog::sink_ptr> sinks;
    spdlog::sink_ptr file_only;
    bool file_failed = false;
    std::string file_error;
    try {
        // New file at 00:00 local time, appended to, "<stem>_YYYY-MM-DD<ext>",
        // set aside at its size cap.
        auto file_sink = std::make_shared<LogFileSink>(file_name, settings->max_file_bytes, kLogFilePartsPerDay,
                                                       max_files);
        state->file_path = file_sink->filename();
        file_only = file_sink;
        sinks.push_back(std::move(file_sink));
        // The plug-in fault note is written from a signal handler, which
        // cannot use the logger: it appends to the file through its own
        // descriptor (the last one made is kept until the process ends).
        static int noteFd = -1;
        const int previous = noteFd;
        noteFd = ::open(state->file_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        platform::fault_note_set_log_file(noteFd);
        if (previous >= 0) {
            ::close(previous);
        }
    } catch (const spdlog::spdlog_ex& e) {
        file_failed = true;
        file_error = e.what();
    }

    spdlog::set_level(spdlog::level::trace);
    spdlog::set_formatter(make_formatter());
    spdlog::flush_every(std::chrono::seconds(3));

    // The console repeats only after 5 seconds of the same line; the file
    // gets every line.
    auto duplicate_filter = std::make_shared<spdlog::sinks::dup_filter_sink_mt>(std::chrono::seconds(5));
    if (settings->use_stderr || file_failed) {
        duplicate_filter->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
        sinks.push_back(duplicate_filter);
    }

    auto logger = std::make_shared<spdlog::logger>("KavoLogger", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->set_formatter(make_formatter());
    // Warnings and errors reach the file at once: a crash or a kill must not
    // take the lines that say what went wrong. The rest waits for the flusher.
    logger->flush_on(spdlog::level::warn);
    if (!spdlog::get("KavoLogger")) {
        spdlog::register_logger(logger);
    }
    state->logger = logger;
    g_state = state;
    const std::string held_file = state->file_path;
    // The early lines went to standard error when they were logged.
    if (file_only) {
        for (const auto& [level, text] : g_early_lines) {
            file_only->log(spdlog::details::log_msg("KavoLogger", static_cast<spdlog::level::level_enum>(level),
                                                    spdlog::string_view_t(text)));
        }
        file_only->flush();
    }
    g_early_lines.clear();
    g_early_lines.shrink_to_fit();
    lock.unlock();

    log::install();
    if (file_failed) {
        log_error(__FILE__, __func__, __LINE__,
                  "Cannot open log file %s (%s); logging to standard error only", file_name.c_str(),
                  file_error.c_str());
    }
    // 0 keeps every file, as the file sink reads it; the file just opened
    // is never among those deleted.
    path::delete_old_log_files(data_dir.c_str(), retention_days, app_tag, held_file.c_str());
}

void log_update_settings(const LogSettings* settings) {
    KAVO_ASSERT(settings != nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_state) {
        return;
    }
    g_state->settings = *settings;
    g_state->filter_hits.clear();
}

void log_set_console(LogConsole* console) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state) {
        g_state->console = console;
    }
}

void log_clear_console() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state) {
        g_state->console = nullptr;
    }
}

void log_force_new_console_entry() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state) {
        g_state->force_new_entry = true;
    }
}

i32 log_filter_hits(const char* module) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_state || !module) {
        return 0;
    }
    const auto it = g_state->filter_hits.find(module);
    return it == g_state->filter_hits.end() ? 0 : it->second;
}

const char* log_level_name(int level) {
    static const char* names[] = {"Trace", "Debug", "Info", "Warn", "Error", "Critical", "None"};
    if (level < 0 || level > 6) {
        dump_core_and_abort("Bad Enum");
    }
    return names[level];
}

void log_flush() {
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_state) {
            logger = g_state->logger;
        }
    }
    if (logger) {
        logger->flush();
    }
}

void log_flush_after_crash() {
    // The crashing thread may hold the logger's mutex (it crashed while
    // logging, or its caller did): then nothing is written rather than
    // waiting forever. try_lock takes no lock it cannot have at once.
    if (!g_mutex.try_lock()) {
        return;
    }
    std::shared_ptr<spdlog::logger> logger = g_state ? g_state->logger : nullptr;
    g_mutex.unlock();
    if (logger) {
        logger->flush();
    }
}

std::string log_file_path() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state ? g_state->file_path : std::string();
}

// --- Bridge of the support modules ---

namespace log {

namespace {
std::atomic<Logger*> g_logger{nullptr};
std::atomic<i32> g_max_level{static_cast<i32>(Level::info)};

bool is_notifier_chatter(const Metadata& metadata) {
    const std::string_view root = BridgeLogger::kNotifierRoot;
    return metadata.target.size() >= 6 && metadata.target.substr(0, root.size()) == root &&
           (metadata.level == Level::info || metadata.level == Level::debug ||
            metadata.level == Level::trace);
}

i32 core_level(Level level) {
    switch (level) {
    case Level::error:
        return 4;
    case Level::warn:
        return 3;
    case Level::info:
        return 2;
    case Level::debug:
        return 1;
    case Level::trace:
        return 0;
    }
    return 2;
}
} // namespace

bool set_logger(Logger* logger) {
    Logger* expected = nullptr;
    return g_logger.compare_exchange_strong(expected, logger);
}

Logger* logger() {
    return g_logger.load(std::memory_order_acquire);
}
void set_max_level(Level level) {
    g_max_level.store(static_cast<i32>(level));
}
Level max_level() {
    return static_cast<Level>(g_max_level.load());
}

bool BridgeLogger::enabled(const Metadata& metadata) const {
    return !is_notifier_chatter(metadata);
}

void BridgeLogger::log(const Record& record) {
    if (is_notifier_chatter(record.metadata)) {
        return;
    }
    write_line(core_level(record.metadata.level), record.file.value_or(std::string_view()),
               record.line.value_or(0), record.module_path.value_or(std::string_view()), record.message);
}

void install() {
    static BridgeLogger bridge;
    (void)set_logger(&bridge); // one installed already is fine
    set_max_level(Level::trace);
}

void write_line(i32 level, std::string_view file, u32 line, std::string_view tag, std::string_view message) {
    while (!tag.empty() && tag.back() == '\0') {
        tag.remove_suffix(1);
    }
    if (file.find('\0') != std::string_view::npos) {
        dump_core_and_abort("Invalid log file, file name has internal null bytes");
    }
    if (tag.find('\0') != std::string_view::npos) {
        dump_core_and_abort("Invalid log tag, tag has internal null bytes");
    }
    if (message.find('\0') != std::string_view::npos) {
        dump_core_and_abort("Invalid log message, message has internal null bytes");
    }
    const std::string file_text(file);
    const std::string tag_text(tag);
    const std::string message_text(message);
    log_write_with_tag(level, file_text.c_str(), nullptr, KAVO_CAST(i32, line), tag_text.c_str(), "%s",
                       message_text.c_str());
}

void emit(Level level, std::string_view module_path, const char* file, u32 line, const char* format, ...) {
    if (static_cast<i32>(level) > g_max_level.load(std::memory_order_relaxed) && logger()) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string message(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    message.resize(std::strlen(message.c_str()));
    Record record;
    record.metadata = Metadata{level, module_path};
    record.module_path = module_path;
    if (file) {
        record.file = std::string_view(file);
    }
    record.line = line;
    record.message = message;
    Logger* installed = logger();
    if (!installed) {
        // Before the core logger runs: straight to the core (standard error).
        BridgeLogger().log(record);
        return;
    }
    if (installed->enabled(record.metadata)) {
        installed->log(record);
    }
}

} // namespace log

} // namespace Kavo
