// Scene parameter records that list captures and models: capture labels (id
// 33), the source entities of clone streams (20), remote stream sizes (32)
// and the glTF model lists with their colliders (21, 31). Each returns the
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
#include "math/checked_cast.h"
#include "services/plugin_manager/plugin_application.h"

namespace Kavo {
namespace {

template <typename T> T list_param_read(const KavoSceneParam_s* p, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const u8*>(p) + offset, sizeof(T));
    return value;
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
    const i32 total = KAVO_CAST(i32, sizes.size());
    if (entries == nullptr) {
        *count = total;
        return KAVO_SCENE_PARAM_OK;
    }
    // At most the room the plug-in gave; the count becomes what was written.
    const i32 written = std::clamp(*count, 0, total);
    for (i32 i = 0; i < written; ++i) {
        const PluginApplication::StreamSize& size = sizes[static_cast<size_t>(i)];
        const int32_t entry[3] = {size.streamId, size.width, size.height};
        std::memcpy(entries + 3 * i, entry, sizeof(entry));
    }
    *count = written;
    return KAVO_SCENE_PARAM_OK;
}

} // namespace Kavo
