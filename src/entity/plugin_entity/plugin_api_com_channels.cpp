// Host functions of the entities and com channel area: the uuids of entities
// and their parents, and messages of the render thread's frame on the com
// channels (ids are bare names, or a link uuid, ':' and the name; a bare name
// means every link). Every read copies into the plug-in's buffer.
#include <cstring>
#include <string>

#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "services/com_channel/com_channel_manager.h"
#include "services/plugin_manager/plugin_application.h"
#include "utils/log.h"

namespace Kavo {
namespace {

// Lets a plug-in look up entity uuids and exchange com channel messages, through functions that
// fill_channels stores in the update, draw and GUI records. The channel manager and the
// application are fetched from the call context on use, not cached. An id is split into link and
// name before it reaches the channel manager. Reads check the index against the current message
// count, then the size, and then copy, so the plug-in never receives a pointer into the channel's
// own storage.
ComChannelManager* channels() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().comChannelManager() : nullptr;
}

// A message id split into its link (nil: every link) and bare name.
struct ChannelId {
    Uuid link;
    std::string name;
};
// The id must not be null; the callers test it first. A failed split is no error: the whole text
// becomes the name.
ChannelId split_channel_id(const char* id) {
    ChannelId out;
    if (!split_link_uuid_and_message_id(id, &out.link, &out.name)) {
        // Set again so that the fallback does not depend on what the failed split left in the
        // link.
        out.link = Uuid::nil();
        out.name = id;
    }
    return out;
}

int32_t com_channel_max_message_size() {
    return ComChannelManager::getMaxMessageSize();
}

void com_channel_send_message_raw(const char* id, const void* data, int32_t size) {
    ComChannelManager* manager = channels();
    // Invalid arguments are dropped silently, while an oversized message is logged below. A size
    // equal to the maximum is still sent.
    if (manager == nullptr || id == nullptr || data == nullptr || size <= 0) {
        return;
    }
    const i32 max = ComChannelManager::getMaxMessageSize();
    if (size > max) {
        log_error("src/entity/plugin_entity", "plugin_com_channel_send_message", __LINE__,
                  "Com Channel message (%s) larger than max message size, message is dropped!, (Message size: %d, "
                  "Max: %d)",
                  id, size, max);
        return;
    }
    const ChannelId split = split_channel_id(id);
    manager->sendMessage(split.link, split.name.c_str(), static_cast<const u8*>(data), size);
}

int32_t com_channel_message_count(const char* id) {
    ComChannelManager* manager = channels();
    if (manager == nullptr || id == nullptr) {
        return 0;
    }
    const ChannelId split = split_channel_id(id);
    return manager->getMessageCount(split.link, split.name.c_str());
}

// Message `index` of this frame (an empty view when there is none).
ComChannelBytes message_at(ComChannelManager& manager, const char* id, i32 index) {
    const ChannelId split = split_channel_id(id);
    // The count is taken for the same link and name as the read, so an index is only meaningful
    // with the id it was counted for.
    if (index < 0 || index >= manager.getMessageCount(split.link, split.name.c_str())) {
        return {};
    }
    return manager.getMessage(split.link, split.name.c_str(), index);
}

bool com_channel_message(const char* id, int32_t index, void* buffer, int32_t size) {
    ComChannelManager* manager = channels();
    if (manager == nullptr || id == nullptr || buffer == nullptr || index < 0 || size < 1) {
        return false;
    }
    const ComChannelBytes bytes = message_at(*manager, id, index);
    // The size must match exactly: a 12-byte message read with size 16 fails and leaves the buffer
    // untouched. Use com_channel_var_size_msg when the length is not known.
    if (bytes.data == nullptr || bytes.size != size) {
        return false;
    }
    std::memcpy(buffer, bytes.data, static_cast<size_t>(size));
    return true;
}

// With three messages this reads index 2; with none it stops before the read.
bool com_channel_last_message(const char* id, void* buffer, int32_t size) {
    const i32 count = com_channel_message_count(id);
    return count > 0 && com_channel_message(id, count - 1, buffer, size);
}

// A null buffer asks for the length only. Otherwise *size is the buffer's capacity on entry and
// the message length on return. A missing message is reported as length 0 with a true result, not
// as a failure.
bool com_channel_var_size_msg(const char* id, int32_t index, void* buffer, int32_t* size) {
    ComChannelManager* manager = channels();
    if (manager == nullptr || id == nullptr || size == nullptr || index < 0) {
        return false;
    }
    const ComChannelBytes bytes = message_at(*manager, id, index); // none: size 0
    if (buffer == nullptr) {
        *size = bytes.size;
        return true;
    }
    // Too small a buffer fails with buffer and *size unchanged; the length has to be asked for
    // with a null buffer. A negative capacity fails here too, even for an empty message.
    if (bytes.size > *size) {
        return false;
    }
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (bytes.size > 0) {
        std::memcpy(buffer, bytes.data, static_cast<size_t>(bytes.size));
    }
    *size = bytes.size;
    return true;
}

// Unlike the indexed read, this returns false when there is no message, and *size then keeps its
// value.
bool com_channel_last_var_size_msg(const char* id, void* buffer, int32_t* size) {
    const i32 count = com_channel_message_count(id);
    return count > 0 && com_channel_var_size_msg(id, count - 1, buffer, size);
}

// Shared checks of the two uuid queries; lookup supplies the actual query. The array parameter is
// just a pointer, so the caller must provide 16 bytes.
template <typename Lookup> bool uuid_of(const char* entity, uint8_t out[16], Lookup lookup) {
    PluginManager* manager = plugin_call().manager;
    PluginApplication* app = manager != nullptr ? manager->host().application() : nullptr;
    Uuid uuid;
    // The null tests come before lookup because it receives *app by reference. On failure out is
    // not written.
    if (app == nullptr || entity == nullptr || out == nullptr || !lookup(*app, entity, &uuid)) {
        return false;
    }
    std::memcpy(out, uuid.bytes, 16);
    return true;
}

bool entity_uuid(const char* entity, uint8_t out[16]) {
    return uuid_of(entity, out, [](PluginApplication& app, const char* sel, Uuid* uuid) {
        // The caller's uuid goes along with the selector, so the answer may depend on which entity
        // asks.
        return app.entityUuid(sel, plugin_caller_uuid(), uuid);
    });
}

bool parent_uuid(const char* entity, uint8_t out[16]) {
    return uuid_of(entity, out, [](PluginApplication& app, const char* sel, Uuid* uuid) {
        return app.parentUuid(sel, plugin_caller_uuid(), uuid);
    });
}

template <typename Record> void fill_channels(Record& r) {
    r.com_channel_max_message_size = com_channel_max_message_size;
    r.com_channel_send_message_raw = com_channel_send_message_raw;
    r.com_channel_message_count = com_channel_message_count;
    r.com_channel_message = com_channel_message;
    r.com_channel_last_message = com_channel_last_message;
    r.com_channel_var_size_msg = com_channel_var_size_msg;
    r.com_channel_last_var_size_msg = com_channel_last_var_size_msg;
    r.entity_uuid = entity_uuid;
    r.parent_uuid = parent_uuid;
}

} // namespace

void fill_com_channel_functions(KavoPluginUpdateParams_s& r) {
    fill_channels(r);
}
void fill_com_channel_functions(KavoPluginDrawParams_s& r) {
    fill_channels(r);
}
void fill_com_channel_functions(KavoPluginGuiParams_s& r) {
    fill_channels(r);
}

} // namespace Kavo
