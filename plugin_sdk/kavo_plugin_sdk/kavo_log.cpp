#include "kavo_plugin_sdk/kavo_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "kavo_plugin_abi.h"

namespace kavo_sdk {
namespace {
std::atomic<const KavoPluginGlobalFunctions_s*> g_table{nullptr};
std::atomic<bool> g_sinkRegistered{false};
} // namespace

bool start_logging(const void* globalFunctions) {
    bool expected = false;
    if (!g_sinkRegistered.compare_exchange_strong(expected, true)) {
        return false;
    }
    g_table.store(static_cast<const KavoPluginGlobalFunctions_s*>(globalFunctions));
    return true;
}

const void* global_functions() {
    return g_table.load();
}

bool to_c_text(const std::string& text, std::string* out) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\0') {
        --end;
    }
    if (text.find('\0') < end) {
        return false;
    }
    out->assign(text, 0, end);
    return true;
}

void log_record(LogLevel level, const std::string& tag, const std::string& file, int32_t line,
                const std::string& message) {
    const KavoPluginGlobalFunctions_s* table = g_table.load();
    if (table == nullptr || table->plugin_log_ex == nullptr) {
        return;
    }
    std::string cFile, cTag, cMessage;
    if (!to_c_text(file, &cFile)) {
        cFile = "Invalid log file, file name has internal null bytes";
    }
    if (!to_c_text(tag, &cTag)) {
        cTag = "Invalid log tag, tag has internal null bytes";
    }
    if (!to_c_text(message, &cMessage)) {
        cMessage = "Invalid log message, message has internal null bytes";
    }
    table->plugin_log_ex(static_cast<int32_t>(level), cFile.c_str(), nullptr, line, cTag.c_str(), "%s",
                         cMessage.c_str());
}

void log_format(LogLevel level, const char* tag, const char* file, int32_t line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
    if (size > 0) {
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
    }
    va_end(args);
    log_record(level, tag != nullptr ? tag : "", file != nullptr ? file : "", line,
               std::string(buffer.data(), size > 0 ? static_cast<size_t>(size) : 0));
}

} // namespace kavo_sdk
