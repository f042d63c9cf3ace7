// Scene parameter records that list captures, models and layouts: capture
// labels (id 33), the source entities of clone streams (20), remote stream
// sizes (32), the glTF model lists with their colliders (21, 31) and the
// items and padding of flexbox layouts (15, 28), rays on videos (27) and the
// decode history of hardware-decoding captures (5). Each returns the
// record's result code; the walk itself is plugin_api_scene_params.cpp.
// Payload fields are read and written with memcpy (the records promise no
// alignment beyond their own layout).
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/entity_settings.h"
#include "config/panorama_video_settings.h"
#include "entity/plugin_entity/plugin_call_context.h"
#include "utils/checked_cast.h"
#include "services/plugin_manager/plugin_application.h"
#include "utils/log.h"

namespace Kavo {
namespace {

template <typename T> T list_param_read(const KavoSceneParam_s* p, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const u8*>(p) + offset, sizeof(T));
    return value;
}

// The two-call list rule: without an array, *count = the list's length; with
// one, at most *count entries (none for a negative count) go through `write`,
// which may refuse one with its code, and *count becomes how many were written.
template <typename T, typename Write>
i32 write_counted_list(bool withArray, int32_t* count, const std::vector<T>& list, Write write) {
    const i32 total = KAVO_CAST(i32, list.size());
    if (!withArray) {
        *count = total;
        return KAVO_SCENE_PARAM_OK;
    }
    const i32 written = std::clamp(*count, 0, total);
    for (i32 i = 0; i < written; ++i) {
        if (const i32 code = write(i, list[static_cast<size_t>(i)]); code != KAVO_SCENE_PARAM_OK) {
            return code;
        }
    }
    *count = written;
    return KAVO_SCENE_PARAM_OK;
}

// --- glTF model records ----------------------------------------------------------

// Layout of one model record: id 21 without the uuid, id 31 with it.
struct ModelRecordLayout {
    size_t size;
    size_t uuidAt; // 0: none
    size_t slotsAt;
    size_t countAt;
    size_t dynamicAt;
};
constexpr ModelRecordLayout kModelRecord{6920, 0, 256, 6912, 6916};
constexpr ModelRecordLayout kModelRecordWithUuid{6936, 256, 272, 6928, 6932};
constexpr size_t kModelNameRoom = 256;
constexpr i32 kModelColliderSlots = 128;
constexpr size_t kColliderSlotBytes = 52;

// The model whose colliders and dynamic flag a model shows: the end of its
// chain of clone sources. A chain that names no model stops before that link;
// one that comes back to a model already passed stops there.
const Config::EntitySettings* model_collider_source(const std::vector<const Config::EntitySettings*>& models,
                                                    const Config::EntitySettings* model) {
    std::unordered_set<const Config::EntitySettings*> passed{model};
    for (;;) {
        const Uuid& next = model->typeData.gltf_model.clone_model;
        if (next.isNil()) {
            return model;
        }
        auto it = std::find_if(models.begin(), models.end(),
                               [&](const Config::EntitySettings* m) { return m->uuid == next; });
        if (it == models.end() || !passed.insert(*it).second) {
            return model;
        }
        model = *it;
    }
}

// One 52-byte collider slot: the kind (0 box, 1 cylinder; another kind leaves
// the first value as it was), offset, rotation (w, x, y, z), size, density and
// friction.
void write_collider_slot(u8* slot, const Config::GltfModelCollider& collider) {
    const i32 kind = static_cast<i32>(collider.collider_type);
    if (kind == 0 || kind == 1) {
        std::memcpy(slot, &kind, 4);
    }
    const r32 values[12] = {collider.offset.x,   collider.offset.y,   collider.offset.z, collider.rotation.w,
                            collider.rotation.x, collider.rotation.y, collider.rotation.z, collider.size.x,
                            collider.size.y,     collider.size.z,     collider.density,  collider.friction_coefficient};
    std::memcpy(slot + 4, values, sizeof(values));
}

void write_model_record(u8* record, const ModelRecordLayout& layout,
                        const std::vector<const Config::EntitySettings*>& models, const Config::EntitySettings& model) {
    const std::string name = model.id.empty() ? uuid_to_string(model.uuid) : model.id;
    const size_t n = std::min(name.size(), kModelNameRoom - 1);
    std::memcpy(record, name.data(), n);
    record[n] = 0;
    if (layout.uuidAt != 0) {
        std::memcpy(record + layout.uuidAt, model.uuid.bytes, 16);
    }
    const Config::EntitySettings* source = model_collider_source(models, &model);
    const std::vector<Config::GltfModelCollider>& colliders = source->typeData.gltf_model.colliders;
    const i32 total = KAVO_CAST(i32, colliders.size());
    for (i32 i = 0; i < std::min(total, kModelColliderSlots); ++i) {
        write_collider_slot(record + layout.slotsAt + kColliderSlotBytes * static_cast<size_t>(i),
                            colliders[static_cast<size_t>(i)]);
    }
    std::memcpy(record + layout.countAt, &total, 4); // the whole count, not capped at the slots
    record[layout.dynamicAt] = source->typeData.gltf_model.dynamic ? 1 : 0;
}

} // namespace

i32 scene_param_gltf_models(KavoSceneParam_s* p, PluginApplication* app, bool withUuid) {
    u8* records = list_param_read<u8*>(p, 16);
    int32_t* count = list_param_read<int32_t*>(p, 24);
    if (count == nullptr) {
        return KAVO_SCENE_PARAM_NULL;
    }
    const std::vector<const Config::EntitySettings*> models =
        app != nullptr ? app->gltfModels() : std::vector<const Config::EntitySettings*>{};
    const i32 total = KAVO_CAST(i32, models.size());
    if (records == nullptr) {
        *count = total;
        return KAVO_SCENE_PARAM_OK;
    }
    // The caller's records must match the models one to one.
    if (*count != total) {
        return KAVO_SCENE_PARAM_FAILED;
    }
    const ModelRecordLayout& layout = withUuid ? kModelRecordWithUuid : kModelRecord;
    for (size_t i = 0; i < models.size(); ++i) {
        write_model_record(records + layout.size * i, layout, models, *models[i]);
    }
    return KAVO_SCENE_PARAM_OK;
}

i32 scene_param_capture_label(KavoSceneParam_s* p, PluginApplication* app, const Uuid& self) {
    const char* sel = list_param_read<const char*>(p, 16);
    const u32 index = list_param_read<uint32_t>(p, 24);
    char* buf = list_param_read<char*>(p, 32);
    int32_t* len = list_param_read<int32_t*>(p, 40);
    if (len == nullptr) {
        return KAVO_SCENE_PARAM_NULL;
    }
    if (app == nullptr || sel == nullptr) {
        return KAVO_SCENE_PARAM_NOT_FOUND;
    }
    if (index > static_cast<u32>(INT32_MAX)) {
        return KAVO_SCENE_PARAM_NO_DATA;
    }
    bool found = false;
    std::string label;
    if (!app->captureLabel(sel, self, static_cast<i32>(index), &found, &label)) {
        return found ? KAVO_SCENE_PARAM_NO_DATA : KAVO_SCENE_PARAM_NOT_FOUND;
    }
    if (label.empty()) {
        return KAVO_SCENE_PARAM_NO_DATA;
    }
    // The two-call rule: the copy never runs past the room the plug-in gave.
    if (buf != nullptr && *len <= 0) {
        return KAVO_SCENE_PARAM_OUT_OF_RANGE;
    }
    two_call_text(label, buf, len);
    return KAVO_SCENE_PARAM_OK;
}

i32 scene_param_clone_source(KavoSceneParam_s* p, PluginApplication* app, const Uuid& self) {
    const char* sel = list_param_read<const char*>(p, 16);
    const i32 streamId = list_param_read<int32_t>(p, 24);
    u8* out = list_param_read<u8*>(p, 32);
    Config::PanoramaVideoSettings* s = app != nullptr && sel != nullptr ? app->panoramaVideoSettings(sel, self) : nullptr;
    if (s == nullptr) {
        return KAVO_SCENE_PARAM_NOT_FOUND;
    }
    for (const Config::PanoramaVideoStream& stream : s->streams) {
        const auto& capture = stream.typeData.video.capture;
        if (stream.id != streamId || stream.type != Config::PanoramaVideoStreamType::video ||
            capture.impl != Config::PanoramaVideoStreamCaptureVideoType::clone) {
            continue;
        }
        Uuid owner;
        if (!app->cloneSourceOwner(capture.implData.clone.clone_stream, self, &owner)) {
            return KAVO_SCENE_PARAM_NOT_FOUND;
        }
        if (out == nullptr) {
            return KAVO_SCENE_PARAM_NULL;
        }
        std::memcpy(out, owner.bytes, 16);
    }
    return KAVO_SCENE_PARAM_OK;
}

i32 scene_param_remote_stream_sizes(KavoSceneParam_s* p, PluginApplication* app, const Uuid& self) {
    const char* sel = list_param_read<const char*>(p, 16);
    int32_t* entries = list_param_read<int32_t*>(p, 24);
    int32_t* count = list_param_read<int32_t*>(p, 32);
    if (count == nullptr) {
        return KAVO_SCENE_PARAM_NULL;
    }
    std::vector<PluginApplication::StreamSize> sizes;
    if (app == nullptr || sel == nullptr || !app->remoteStreamSizes(sel, self, &sizes)) {
        return KAVO_SCENE_PARAM_NOT_FOUND;
    }
    return write_counted_list(entries != nullptr, count, sizes, [&](i32 i, const PluginApplication::StreamSize& size) {
        const int32_t entry[3] = {size.streamId, size.width, size.height};
        std::memcpy(entries + 3 * i, entry, sizeof(entry));
        return KAVO_SCENE_PARAM_OK;
    });
}

namespace {

// The flexbox entity's settings and laid-out items; false when the selector names none.
bool flexbox_of(KavoSceneParam_s* p, PluginApplication* app, const Uuid& self, Config::EntitySettings** settings,
                std::vector<PluginApplication::FlexboxItem>* items) {
    const char* sel = list_param_read<const char*>(p, 16);
    Config::EntitySettings* entity = app != nullptr && sel != nullptr ? app->entitySettings(sel, self) : nullptr;
    if (entity == nullptr || entity->type != Config::EntityType::flexbox) {
        return false;
    }
    *settings = entity;
    return items == nullptr || app->flexboxItems(sel, self, items);
}

} // namespace

i32 scene_param_flexbox_layout(KavoSceneParam_s* p, PluginApplication* app, const Uuid& self, bool set) {
    u8* padding = list_param_read<u8*>(p, 24);
    Config::EntitySettings* settings = nullptr;
    if (set) {
        if (list_param_read<const char*>(p, 16) == nullptr || padding == nullptr) {
            return KAVO_SCENE_PARAM_NULL;
        }
        if (!flexbox_of(p, app, self, &settings, nullptr)) {
            return KAVO_SCENE_PARAM_NOT_FOUND;
        }
        std::memcpy(&settings->typeData.flexbox.padding, padding, 16);
        return KAVO_SCENE_PARAM_OK;
    }
    u8* items = list_param_read<u8*>(p, 32);
    int32_t* count = list_param_read<int32_t*>(p, 40);
    if (count == nullptr) {
        return KAVO_SCENE_PARAM_NULL;
    }
    std::vector<PluginApplication::FlexboxItem> laid;
    if (!flexbox_of(p, app, self, &settings, &laid)) {
        return KAVO_SCENE_PARAM_NOT_FOUND;
    }
    if (items != nullptr) {
        if (padding == nullptr) {
            return KAVO_SCENE_PARAM_NULL;
        }
        std::memcpy(padding, &settings->typeData.flexbox.padding, 16);
    }
    // 16 bytes of box and four floats of layout each.
    return write_counted_list(items != nullptr, count, laid, [&](i32 i, const PluginApplication::FlexboxItem& item) {
        std::memcpy(items + 32 * i, item.box, 16);
        std::memcpy(items + 32 * i + 16, item.layout, 16);
        return KAVO_SCENE_PARAM_OK;
    });
}

i32 scene_param_flexbox_items(KavoSceneParam_s* p, PluginApplication* app, const Uuid& self) {
    u8* items = list_param_read<u8*>(p, 24);
    int32_t* count = list_param_read<int32_t*>(p, 32);
    if (count == nullptr) {
        return KAVO_SCENE_PARAM_NULL;
    }
    Config::EntitySettings* settings = nullptr;
    std::vector<PluginApplication::FlexboxItem> laid;
    if (!flexbox_of(p, app, self, &settings, &laid)) {
        return KAVO_SCENE_PARAM_NOT_FOUND;
    }
    // 16 bytes of box and the alignment code (0 start, 1 end, 2 centre, 3
    // baseline) each; an item aligned otherwise ends the copy with 4.
    return write_counted_list(items != nullptr, count, laid, [&](i32 i, const PluginApplication::FlexboxItem& item) {
        if (item.alignment < 0 || item.alignment > 3) {
            return KAVO_SCENE_PARAM_OUT_OF_RANGE;
        }
        std::memcpy(items + 20 * i, item.box, 16);
        std::memcpy(items + 20 * i + 16, &item.alignment, 4);
        return KAVO_SCENE_PARAM_OK;
    });
}

i32 scene_param_ray_video_hits(KavoSceneParam_s* p, PluginApplication* app, const Uuid& self) {
    const char* sel = list_param_read<const char*>(p, 16);
    int32_t* count = list_param_read<int32_t*>(p, 48);
    u8* hits = list_param_read<u8*>(p, 56);
    r32 ray[6];
    std::memcpy(ray, reinterpret_cast<const u8*>(p) + 24, sizeof(ray));
    i32 kind = -1;
    i32 streams = 0;
    std::vector<PluginApplication::VideoRayHit> found;
    // The entity first (3), then the count pointer (8).
    i32 code = app != nullptr && sel != nullptr ? app->rayVideoHits(sel, self, ray, false, &kind, &streams, &found)
                                                : KAVO_SCENE_PARAM_NOT_FOUND;
    if (code != KAVO_SCENE_PARAM_OK) {
        return code;
    }
    if (count == nullptr) {
        return KAVO_SCENE_PARAM_NULL;
    }
    if (hits == nullptr) {
        *count = streams;
        return KAVO_SCENE_PARAM_OK;
    }
    if (kind == 1) {
        log_error("src/entity/plugin_entity", "plugin_get_scene_param", __LINE__,
                  "Equirectangular Video is not supported for the ray to video intersect api function");
        return KAVO_SCENE_PARAM_NOT_FOUND;
    }
    code = app->rayVideoHits(sel, self, ray, true, &kind, &streams, &found);
    if (code != KAVO_SCENE_PARAM_OK) {
        return code;
    }
    // One 32-byte record per hit entry, never more than the plug-in's count.
    const size_t room = static_cast<size_t>(std::max(*count, 0));
    for (size_t i = 0; i < std::min(room, found.size()); ++i) {
        const PluginApplication::VideoRayHit& hit = found[i];
        u8* record = hits + 32 * i;
        record[0] = hit.hit;
        const r32 values[7] = {hit.u, hit.v, hit.pixelU, hit.pixelV, hit.point[0], hit.point[1], hit.point[2]};
        std::memcpy(record + 4, values, sizeof(values));
    }
    return KAVO_SCENE_PARAM_OK;
}

namespace {
constexpr size_t kDecodeTableAt = 28;
constexpr size_t kDecodeTableEntries = 64;
constexpr size_t kDecodeTableEntryBytes = 8;
} // namespace

i32 scene_param_hw_decoder_table(KavoSceneParam_s* p, PluginApplication* app, const Uuid& self) {
    const char* sel = list_param_read<const char*>(p, 16);
    const u32 index = list_param_read<uint32_t>(p, 24);
    if (app == nullptr || sel == nullptr) {
        return KAVO_SCENE_PARAM_NOT_FOUND;
    }
    // No entity has that many captures: the index names a missing one.
    const i32 captureIndex = index > static_cast<u32>(INT32_MAX) ? INT32_MAX : static_cast<i32>(index);
    std::vector<PluginApplication::DecodedPicture> history;
    if (const i32 code = app->hwDecodeHistory(sel, self, captureIndex, &history);
        code != KAVO_SCENE_PARAM_OK) {
        return code;
    }
    // Oldest first, {u32 value, u8 frame status} per 8-byte entry; the last
    // three bytes of each entry stay as the plug-in left them.
    u8* table = reinterpret_cast<u8*>(p) + kDecodeTableAt;
    for (size_t i = 0; i < std::min(history.size(), kDecodeTableEntries); ++i) {
        const uint32_t value = history[i].value16;
        std::memcpy(table + kDecodeTableEntryBytes * i, &value, 4);
        table[kDecodeTableEntryBytes * i + 4] = history[i].frameStatus;
    }
    return KAVO_SCENE_PARAM_OK;
}

} // namespace Kavo
