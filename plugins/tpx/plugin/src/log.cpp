#include "log.h"

#include "kavo_plugin_sdk/kavo_log.h"
#include "utils/log_rate_limit.h"

#include <chrono>

#include <mutex>

namespace tpx {

namespace {

std::mutex g_observer_mutex;
std::function<void(Level, const std::string&, const std::string&)> g_observer;

} // namespace

void log(Level level, const char* tag, const std::string& message, std::source_location where) {
    kavo_sdk::log_record(static_cast<kavo_sdk::LogLevel>(static_cast<int>(level)), tag, where.file_name(),
                         static_cast<std::int32_t>(where.line()), message);
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    if (g_observer)
        g_observer(level, tag, message);
}

void log_limited(Kavo::LogRateLimit& limit, Level level, const char* tag, const std::string& message,
                 std::source_location where) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::uint64_t held = 0;
    if (limit.allow(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), &held))
        log(level, tag, message + Kavo::log_suppressed_note(held), where);
}

void set_log_observer(std::function<void(Level, const std::string&, const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    g_observer = std::move(observer);
}

} // namespace tpx
