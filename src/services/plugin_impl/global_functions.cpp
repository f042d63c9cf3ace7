#include "services/plugin_impl/global_functions.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "services/com_channel/com_channel_manager.h"
#include "utils/log.h"
#include "utils/timer.h"
#include "utils/uuid.h"

namespace Kavo {
namespace {

std::atomic<ComChannelManagerThreadedApi*> g_comChannels{nullptr};

// "<link uuid>:<id>" names one link; a bare id every link (nil uuid).
void split_id(const char* text, Uuid* link, std::string* name) {
    if (!split_link_uuid_and_message_id(text, link, name)) {
        *link = Uuid::nil();
        *name = text;
    }
}

void log_plugin(int level, const char* fmt, va_list args) {
    log_write(level, "plugin", nullptr, -1, "plugin", fmt != nullptr ? fmt : "", args);
}

void plugin_log_info(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_plugin(2, fmt, args);
    va_end(args);
}
void plugin_log_warning(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_plugin(3, fmt, args);
    va_end(args);
}
void plugin_log_error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_plugin(4, fmt, args);
    va_end(args);
}
void plugin_log_ex(int32_t level, const char* file, const char* function, int32_t line, const char* tag,
                   const char* fmt, ...) {
    if (level < 0 || level > 5) {
        level = 4;
    }
    va_list args;
    va_start(args, fmt);
    log_write(level, file != nullptr ? file : "plugin", function, line, tag != nullptr ? tag : "plugin",
              fmt != nullptr ? fmt : "", args);
    va_end(args);
}

void no_operation_global() {}
bool returns_false() {
    return false;
}

void mat4_multiply(const KavoPluginMat4_s* a, const KavoPluginMat4_s* b, KavoPluginMat4_s* out) {
    if (a == nullptr || b == nullptr || out == nullptr) {
        return;
    }
    KavoPluginMat4_s result{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a->m[k * 4 + row] * b->m[column * 4 + k];
            }
            result.m[column * 4 + row] = sum;
        }
    }
    *out = result;
}

void com_channel_post_message(const char* id, const void* data, int32_t size) {
    ComChannelManagerThreadedApi* api = g_comChannels.load();
    if (api == nullptr || id == nullptr || data == nullptr || size <= 0) {
        return;
    }
    Uuid link;
    std::string name;
    split_id(id, &link, &name);
    api->sendMessage(link, name.c_str(), static_cast<const u8*>(data), size);
}

void com_channel_flush_messages() {
    if (ComChannelManagerThreadedApi* api = g_comChannels.load()) {
        api->flush();
    }
}

// Index of the first id matching the message, -1 when none does.
template <typename IdAt>
int32_t match_message(ComChannelManagerThreadedApi* api, const MessageData& message, int32_t count, IdAt idAt) {
    for (int32_t i = 0; i < count; ++i) {
        const char* id = idAt(i);
        if (id == nullptr) {
            continue;
        }
        Uuid link;
        std::string name;
        split_id(id, &link, &name);
        if ((link == Uuid::nil() || link == message.linkUuid) && api->isMessageId(message.messageId, name.c_str())) {
            return i;
        }
    }
    return -1;
}

// Waits for the first message that one of the ids matches; -1 on time-out.
template <typename IdAt, typename OnMatch>
int32_t wait_for_match(int32_t count, int32_t timeoutMs, IdAt idAt, OnMatch onMatch) {
    ComChannelManagerThreadedApi* api = g_comChannels.load();
    Timer timer;
    for (;;) {
        const r64 elapsed = timer.elapsedMillis();
        const i32 remaining = elapsed >= timeoutMs ? 0 : static_cast<i32>(timeoutMs - elapsed);
        MessageData message;
        if (api != nullptr && api->receiveMessage(&message, remaining)) {
            const int32_t index = match_message(api, message, count, idAt);
            if (index >= 0) {
                return onMatch(index, message);
            }
            continue; // not asked for: dropped
        }
        if (timer.elapsedMillis() >= timeoutMs) {
            return -1;
        }
        if (api == nullptr) {
            return -1;
        }
    }
}

// Null requests or buffer: -3 (0 would read as a match of request 0).
int32_t com_channel_wait_message(const KavoPluginComChannelRequest_s* requests, int32_t count, void* buffer,
                                 int32_t buffer_size, int32_t timeout_ms) {
    if (requests == nullptr || count <= 0 || buffer == nullptr) {
        return -3;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<i64>(requests[i].expected_size) > static_cast<i64>(buffer_size)) {
            return -2;
        }
    }
    return wait_for_match(
        count, timeout_ms, [&](int32_t i) { return requests[i].id; },
        [&](int32_t index, const MessageData& message) -> int32_t {
            if (static_cast<i64>(message.payload.size()) != static_cast<i64>(requests[index].expected_size)) {
                return -4;
            }
            if (message.payload.size() > 0) {
                std::memcpy(buffer, message.payload.data, static_cast<size_t>(message.payload.size()));
            }
            return index;
        });
}

int32_t com_channel_wait_message_var(const char* const* ids, int32_t count, void* buffer, int32_t buffer_size,
                                     int32_t* out_size, int32_t timeout_ms) {
    if (ids == nullptr || count <= 0 || buffer == nullptr || out_size == nullptr) {
        return -3;
    }
    return wait_for_match(
        count, timeout_ms, [&](int32_t i) { return ids[i]; },
        [&](int32_t index, const MessageData& message) -> int32_t {
            if (static_cast<i64>(message.payload.size()) > static_cast<i64>(buffer_size)) {
                return -2;
            }
            if (message.payload.size() > 0) {
                std::memcpy(buffer, message.payload.data, static_cast<size_t>(message.payload.size()));
            }
            *out_size = static_cast<int32_t>(message.payload.size());
            return index;
        });
}

} // namespace

void build_global_plugin_functions(KavoPluginGlobalFunctions_s* table, ComChannelManagerThreadedApi* comChannels) {
    std::memset(static_cast<void*>(table), 0, sizeof(*table));
    table->plugin_log_info = plugin_log_info;
    table->plugin_log_warning = plugin_log_warning;
    table->plugin_log_error = plugin_log_error;
    table->plugin_log_ex = plugin_log_ex;
    table->no_operation_global = no_operation_global;
    table->mat4_multiply = mat4_multiply;
    table->com_channel_post_message = com_channel_post_message;
    table->com_channel_flush_messages = com_channel_flush_messages;
    table->com_channel_wait_message = com_channel_wait_message;
    table->com_channel_wait_message_var = com_channel_wait_message_var;
    for (auto& slot : table->returns_false) {
        slot = returns_false;
    }
    g_comChannels.store(comChannels);
}

} // namespace Kavo
